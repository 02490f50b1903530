/*
 * Checks the colours, offsets, widths and flags that the theme functions work out for buttons,
 * slot cards, tiles, navigation entries, text fields and image addresses. Most tests hand a
 * palette and a small input struct to one function and compare the result with palette fields or
 * literal values. Where a text has to be readable, they measure a contrast ratio instead, so a
 * palette colour may change as long as it still reads. Tests keep no state between them and can
 * run in any order; tables use SCOPED_TRACE so that a failure names its row.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/src/theme/kit_variants.h"

namespace kestrune {
namespace {

TEST(ElevatedButtonColors, VariantTableBothPalettes) {
  for (const AppColors* c : {&AppColors::dark(), &AppColors::light()}) {
    SCOPED_TRACE(c->isDark() ? "dark" : "light");
    // An empty optional is an expectation too: the variant must report no fill, border or depth at
    // all, not a transparent one. The rows fill the fields by position, so a new field has to keep
    // this order.
    struct Row { ElevatedVariant v; std::optional<Argb> fill; Argb fg; std::optional<BorderSpec> border; BorderSpec hi; std::optional<Argb> depth; };
    // The dark palette's accent and error fills are too bright under white text: they deepen.
    const Row rows[] = {
        {ElevatedVariant::filled, c->isDark() ? Argb(0xFFEB002E) : c->accent, c->white, BorderSpec{c->accentLight, 1.0}, {c->cyan, 1.5}, c->accentDark},
        {ElevatedVariant::tonal, c->surfaceRaised, c->textPrimary, std::nullopt, {c->cyan, 1.4}, std::nullopt},
        {ElevatedVariant::outlined, std::nullopt, c->textPrimary, BorderSpec{c->border, 1.0}, {c->cyan, 1.4}, std::nullopt},
        {ElevatedVariant::destructive, c->isDark() ? Argb(0xFFD13F36) : c->error, c->white, std::nullopt, {c->cyan, 1.5}, std::nullopt},
        {ElevatedVariant::contrast, c->textPrimary, c->background, std::nullopt, {c->accent, 1.5}, std::nullopt},
    };
    for (const auto& row : rows) {
      SCOPED_TRACE(static_cast<int>(row.v));
      const auto got = elevatedButtonColors(row.v, *c);
      // The outlined variant has no fill, so there is no backdrop to measure against, and reading
      // the empty optional would be undefined.
      if (got.fill) EXPECT_GE(contrastRatio(got.foreground, *got.fill), 4.5) << "the label reads on its fill";
      EXPECT_EQ(got.fill, row.fill);
      EXPECT_EQ(got.foreground, row.fg);
      EXPECT_EQ(got.border, row.border);
      EXPECT_EQ(got.highlightedBorder, row.hi);
      EXPECT_EQ(got.depth, row.depth);
    }
  }
  // The third argument carries a fill and a foreground of the caller's own. Both win over the
  // variant's colours, here even over the deepened fill of the dark palette.
  const auto over = elevatedButtonColors(ElevatedVariant::filled, AppColors::dark(),
                                         {Argb(0xFF00FF00), Argb(0xFF000000)});
  EXPECT_EQ(over.fill, Argb(0xFF00FF00));
  EXPECT_EQ(over.foreground, Argb(0xFF000000));
}

TEST(TextAndIconButtonColors, Variants) {
  const auto& d = AppColors::dark();
  const auto& l = AppColors::light();
  EXPECT_EQ(textButtonColor(TextButtonVariant::standard, d), d.accent);
  EXPECT_EQ(textButtonColor(TextButtonVariant::muted, l), l.textSecondary);
  EXPECT_EQ(textButtonColor(TextButtonVariant::destructive, l), l.error);
  // The tonal depth takes two ways: a fixed colour in the dark palette, the palette's borderStrong
  // in the light one.
  EXPECT_EQ(iconButtonColors(IconButtonVariant::tonal, d).depth, Argb(0xFF0A0D13));
  EXPECT_EQ(iconButtonColors(IconButtonVariant::tonal, l).depth, l.borderStrong);
  EXPECT_EQ(iconButtonColors(IconButtonVariant::ghost, d).foreground, d.textSecondary);
  // A colour given by the caller replaces the ghost button's foreground; the line above shows the
  // fallback, textSecondary.
  EXPECT_EQ(iconButtonColors(IconButtonVariant::ghost, d, Argb(0xFF123456)).foreground, Argb(0xFF123456));
  EXPECT_FALSE(iconButtonColors(IconButtonVariant::ghost, d).fill.has_value());
}

TEST(HoverVisual, RaisedEdgeLiftSinkAndReducedMotion) {
  HoverInputs in{.enabled = true, .reducedMotion = false, .raised = true, .pressDepth = 1.5};
  struct Row { const char* name; bool reduced; bool hovered; bool pressed; double shift, edge; };
  const Row rows[] = {
      {"rest", false, false, false, 0, 1.5},     {"hover", false, true, false, -0.5, 2.0},
      {"press", false, true, true, 1.5, 0},      {"reduced rest", true, false, false, 0, 1.5},
      {"reduced hover", true, true, false, 0, 1.5}, {"reduced press", true, true, true, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    in.reducedMotion = row.reduced;
    const auto v = hoverVisual(in, row.hovered, row.pressed);
    EXPECT_DOUBLE_EQ(v.shift, row.shift);
    EXPECT_DOUBLE_EQ(v.edgeOffset, row.edge);
  }
  // Copies the inputs as the last row left them, so reducedMotion is true here. A disabled control
  // ignores hover and press, and its edge is 0, not the 1.5 of a control at rest.
  HoverInputs off = in;
  off.enabled = false;
  const auto disabled = hoverVisual(off, true, true);
  EXPECT_EQ(disabled.shift, 0);
  EXPECT_EQ(disabled.edgeOffset, 0);
  // A control that is not raised answers by scale. When it is both hovered and pressed the press
  // wins, 0.98 over 1.02, and a pressDepth of 2.0 gives it no edge.
  HoverInputs text{.enabled = true, .raised = false, .pressDepth = 2.0, .hoverScale = 1.02, .pressScale = 0.98};
  EXPECT_DOUBLE_EQ(hoverVisual(text, true, false).scale, 1.02);
  EXPECT_DOUBLE_EQ(hoverVisual(text, true, true).scale, 0.98);
  EXPECT_DOUBLE_EQ(hoverVisual(text, true, true).edgeOffset, 0);
  EXPECT_EQ(defaultDepthColor(AppColors::dark()), Argb(0xFF06080C));
  // The light depth is derived from borderStrong at alpha 166 of 255, about 65 percent; the dark
  // one is a fixed opaque colour.
  EXPECT_EQ(defaultDepthColor(AppColors::light()), AppColors::light().borderStrong.withAlpha(166));
}

TEST(SlotCardModel, DerivedValues) {
  const auto& c = AppColors::dark();
  const Argb accent(0xFF00E676);
  // An active card with nothing else set. The blocks below copy it and change a field or two, so a
  // difference in the model comes from those fields.
  SlotCardInputs base{.isActive = true, .accentColor = accent};

  // On an active card a trimmed address with a lower-case https scheme gives an image. The prefix
  // "preset:" alone decides the preset kind, while the name after it must match exactly to get its
  // own glyph: "crown" does, "Crown" and "unknown" fall back to person. An idle card shows its
  // badge text even when an avatar is set. The glyph is compared for every kind, so it has to be
  // person where no preset matches.
  struct AvatarRow { std::optional<std::string> avatar; bool active; SlotAvatarKind kind; IconGlyph glyph; };
  const AvatarRow avatars[] = {
      {"  https://x.test/a.png ", true, SlotAvatarKind::image, MaterialIcons::person},
      {"HTTPS://x.test/a.png", true, SlotAvatarKind::person, MaterialIcons::person},
      {"preset:crown", true, SlotAvatarKind::preset, MaterialIcons::workspacePremium},
      {"preset:Crown", true, SlotAvatarKind::preset, MaterialIcons::person},
      {"preset:unknown", true, SlotAvatarKind::preset, MaterialIcons::person},
      {"", true, SlotAvatarKind::person, MaterialIcons::person},
      {std::nullopt, false, SlotAvatarKind::badgeText, MaterialIcons::person},
      {"https://x.test/a.png", false, SlotAvatarKind::badgeText, MaterialIcons::person},
  };
  for (const auto& row : avatars) {
    SCOPED_TRACE(row.avatar.value_or("<none>"));
    auto in = base;
    in.avatar = row.avatar;
    in.isActive = row.active;
    const auto m = slotCardModel(in, c);
    EXPECT_EQ(m.avatarKind, row.kind);
    EXPECT_EQ(m.avatarGlyph, row.glyph);
  }
  // The text handed on is the trimmed address, not the raw input.
  EXPECT_EQ(slotCardModel(SlotCardInputs{.avatar = "  https://a "}, c).avatarText, "https://a");

  auto banner = base;
  banner.bannerUrl = "https://x.test/b.png";
  EXPECT_TRUE(slotCardModel(banner, c).hasBanner);
  EXPECT_EQ(slotCardModel(banner, c).titleColor, c.white);
  // Selection outranks the banner's white title and also sets the outer border.
  banner.isSelected = true;
  EXPECT_EQ(slotCardModel(banner, c).titleColor, c.cyan);
  EXPECT_EQ(slotCardModel(banner, c).outerBorder, (BorderSpec{c.cyan, 1.5}));
  auto emptyBanner = base;
  // An empty address counts as no banner, so the title goes back to the palette's own text colour.
  emptyBanner.bannerUrl = "";
  EXPECT_FALSE(slotCardModel(emptyBanner, c).hasBanner);
  EXPECT_EQ(slotCardModel(emptyBanner, c).titleColor, c.textPrimary);

  // Without isActive the accent is ignored for the border: the card gets the neutral one at 1.1,
  // not the accent at 1.5 that a highlighted active card shows below.
  const auto empty = slotCardModel(SlotCardInputs{.accentColor = accent}, c);
  EXPECT_EQ(empty.outerBorder, (BorderSpec{c.border, 1.1}));
  EXPECT_EQ(empty.titleWeight, 500);
  EXPECT_EQ(empty.subtitleColor, c.textMuted);
  auto active = base;
  active.isHighlighted = true;
  EXPECT_EQ(slotCardModel(active, c).outerBorder, (BorderSpec{accent, 1.5}));

  // An action label outranks the trailing icon. An empty label counts as none, so the icon comes
  // back.
  auto trailing = base;
  trailing.hasTrailingIcon = true;
  trailing.actionLabel = "Invite";
  EXPECT_EQ(slotCardModel(trailing, c).trailing, SlotTrailing::actionPill);
  trailing.actionLabel = "";
  EXPECT_EQ(slotCardModel(trailing, c).trailing, SlotTrailing::icon);
  auto meta = base;
  // An empty text hides the line just as a missing one would; the first real text shows it.
  meta.meta = "";
  EXPECT_FALSE(slotCardModel(meta, c).showMeta);
  meta.meta = "12 ms";
  EXPECT_TRUE(slotCardModel(meta, c).showMeta);
  // An idle card kept for a phone that is away says so beside its grey name.
  auto kept = meta;
  kept.isActive = false;
  kept.meta = "Reserved · Offline";
  EXPECT_TRUE(slotCardModel(kept, c).showMeta) << "an idle card's state word is hidden";
}

// Every text of a banner card, measured where it is drawn: over the darkened picture (a white
// one is the worst) and over the card's fill that stands in until the picture arrives, at both ends
// of the gradient.
// The "P1" pill: the page colour on the player's colour where it reads (every dark-theme case),
// a deeper ink where not; every player colour of the board and both palettes' own.
TEST(SlotCardModel, BadgeTextReadsOnEveryPlayerColour) {
  for (const AppColors* c : {&AppColors::dark(), &AppColors::light()}) {
    for (Argb accent : {c->statusGreen, c->cyan, c->yellow, Argb(0xFFFF6B8B), Argb(0xFFA78BFA), Argb(0xFF38BDF8),
                        Argb(0xFFA3E635), Argb(0xFFF472B6)}) {
      SCOPED_TRACE(testing::Message() << (c->isDark() ? "dark " : "light ") << std::hex << accent.value);
      const Argb text = slotCardModel(SlotCardInputs{.isActive = true, .accentColor = accent}, *c).badgeTextColor;
      EXPECT_GE(contrastRatio(text, accent), 4.5);
      // Only the dark palette pins the ink itself. In the light one the ink may differ from accent
      // to accent, so the ratio above is the whole rule.
      if (c->isDark()) EXPECT_EQ(text, c->background);
    }
  }
}

// Rebuilds what the eye gets: black at the shade's opacity over the picture or fill, then the text
// over that. Both ends of the gradient are tried for the title, subtitle and meta texts, selected
// and not, since selection changes the title colour.
TEST(SlotCardModel, BannerTextsKeepTheirContrast) {
  for (const AppColors* c : {&AppColors::dark(), &AppColors::light()}) {
    for (bool selected : {false, true}) {
      SCOPED_TRACE(std::string(c->isDark() ? "dark" : "light") + (selected ? " selected" : ""));
      const auto m = slotCardModel(SlotCardInputs{.isActive = true, .isSelected = selected, .bannerUrl = "https://x.test/b.png",
                                                  .meta = "12 ms", .accentColor = c->accent},
                                   *c);
      // Without a banner the shades below would say nothing, so the test stops here.
      ASSERT_TRUE(m.hasBanner);
      // Never lighter than the design's gradient.
      EXPECT_GE(m.bannerShade.left, 0.74);
      EXPECT_GE(m.bannerShade.right, 0.50);
      EXPECT_LE(m.bannerShade.left, 1.0);
      for (double shade : {m.bannerShade.left, m.bannerShade.right})
        for (Argb picture : {Argb(0xFFFFFFFF), m.fill}) {
          // A white picture under a shade of 0.74 keeps 26 percent of its light, a grey of about
          // 66 of 255. At 0.50 it is about 128, a much harder backdrop for light text.
          const Argb backdrop = compositeOver(Argb(0xFF000000).withOpacity(shade), picture);
          // The text is laid over the backdrop before it is measured, because a translucent colour
          // reads as the mix of both and not as its raw value.
          for (auto [what, text] : {std::pair{"title", m.titleColor}, std::pair{"subtitle", m.subtitleColor}, std::pair{"meta", m.metaColor}})
            EXPECT_GE(contrastRatio(compositeOver(text, backdrop), backdrop), kBannerTextContrast)
                << what << " at shade " << shade << " over " << picture.css();
        }
    }
  }
  // Where the design's gradient is dark enough it stays as it is: white over a black fill.
  EXPECT_EQ(slotCardModel(SlotCardInputs{.isActive = true, .bannerUrl = "b"}, AppColors::dark()).bannerShade.left, 0.74);
}

TEST(Contrast, LuminanceAndRatio) {
  // The two ends of the scale: (1 + 0.05) / (0 + 0.05) = 21 for white on black, and 1 for a colour
  // on itself.
  EXPECT_NEAR(contrastRatio(Argb(0xFFFFFFFF), Argb(0xFF000000)), 21.0, 1e-9);
  EXPECT_NEAR(contrastRatio(Argb(0xFF777777), Argb(0xFF777777)), 1.0, 1e-9);
  EXPECT_NEAR(contrastRatio(Argb(0xFFFFFFFF), Argb(0xFF767676)), 4.54, 0.01);  // the usual grey on white
  // Alpha 0x80 is 128 of 255, so white over black gives 128 in each channel, and the result is
  // opaque because the lower colour is. An opaque upper colour hides the lower one completely.
  EXPECT_EQ(compositeOver(Argb(0x80FFFFFF), Argb(0xFF000000)), Argb(0xFF808080));
  EXPECT_EQ(compositeOver(Argb(0xFF123456), Argb(0xFFABCDEF)), Argb(0xFF123456));
}

TEST(KitGeometry, TileWidthTicksAndFlags) {
  const double inf = std::numeric_limits<double>::infinity();
  // A wide tile covers two columns and the gap between them: 2 * 148 + 10 = 306, or 2 * 100 + 10 =
  // 210 when a width is given. An infinite width has to stay infinite.
  EXPECT_DOUBLE_EQ(quickActionTileWidth(std::nullopt, false, 148, 10), 148);
  EXPECT_DOUBLE_EQ(quickActionTileWidth(std::nullopt, true, 148, 10), 306);
  EXPECT_DOUBLE_EQ(quickActionTileWidth(100.0, true, 148, 10), 210);
  EXPECT_EQ(quickActionTileWidth(inf, true, 148, 10), inf);

  // A tick lights up when it is less than 0.02 from the value: 0.019 away does, 0.02 does not.
  EXPECT_FALSE(isHighlightedTick(0.52, 0.5));
  EXPECT_TRUE(isHighlightedTick(0.519, 0.5));
  EXPECT_DOUBLE_EQ(tickFraction(50, 0, 100, false), 0.5);
  // Reversed, the fraction counts from the other end: 1 - 25 / 100 = 0.75. A range of zero length
  // gives 0 in place of a division by zero.
  EXPECT_DOUBLE_EQ(tickFraction(25, 0, 100, true), 0.75);
  EXPECT_DOUBLE_EQ(tickFraction(25, 0, 0, false), 0.0);

  // Country codes lead to the flag file of a language, in upper or lower case. A full tag such as
  // "pt-BR" is not taken apart and finds nothing, like the empty code.
  EXPECT_EQ(flagAssetPathForCode("GB"), "assets/flags/en.svg");
  EXPECT_EQ(flagAssetPathForCode("br"), "assets/flags/pt.svg");
  EXPECT_EQ(flagAssetPathForCode("pt-BR"), std::nullopt);
  EXPECT_EQ(flagAssetPathForCode(""), std::nullopt);
  EXPECT_EQ(MaterialIcons::close.utf8(), "\xEE\x97\x8D");
}

// A colour that falls short of a readable contrast moves towards black or white, as little as
// it takes; one that reads stays as designed.
TEST(Contrast, ReadableShadeMovesOnlyWhatFallsShort) {
  const auto& dark = AppColors::dark();
  const auto& light = AppColors::light();
  // Changes says whether the colour has to move. It is checked both ways, so a shade altered
  // without need fails as well as one left unreadable.
  struct Case {
    const char* name;
    Argb color, against;
    bool changes;
  };
  const Case cases[] = {
      {"dark accent under white", dark.accent, dark.white, true},
      {"light accent under white", light.accent, light.white, false},
      {"dark accent text on its tint", dark.accent, compositeOver(dark.accent.withOpacity(0.14), dark.surface), true},
      {"light accent text on its tint", light.accent, compositeOver(light.accent.withOpacity(0.14), light.surface), true},
      {"white on black", dark.white, dark.black, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both accents must move on their own tint but only the dark one under white. The tint is
    // flattened over the surface first, because the ratio needs the opaque colour that is really
    // behind the text.
    const Argb shade = readableShade(c.color, c.against);
    EXPECT_GE(contrastRatio(shade, c.against), 4.5);
    EXPECT_EQ(shade != c.color, c.changes);
    // The upper bound shows that the move stops soon after 4.5. It cannot hold for colours left
    // alone: white on black is at 21.
    if (c.changes) EXPECT_LT(contrastRatio(shade, c.against), 5.0) << "no further than it takes";
  }
  // Only the colour channels may move; a half-transparent input comes back with its alpha of 0x80.
  EXPECT_EQ(readableShade(Argb(0x80FF0032), Argb(0xFFFFFFFF)).a(), 0x80) << "the alpha stays";
}

// The flags are selected, then hovered. With both set the accent fill shows; hover alone only
// brings the text to textPrimary, and neither leaves the entry without a fill.
TEST(NavigationEntryColors, SelectedBeatsHover) {
  const auto& c = AppColors::light();
  EXPECT_EQ(navigationEntryColors(c, true, true).fill, c.accent);
  // Measured instead of compared with the accent, because the dark accent does not reach 4.5 under
  // white and has to be shaded first.
  const auto selectedDark = navigationEntryColors(AppColors::dark(), true, false);
  EXPECT_GE(contrastRatio(selectedDark.foreground, *selectedDark.fill), 4.5);
  EXPECT_EQ(navigationEntryColors(c, false, true).foreground, c.textPrimary);
  EXPECT_FALSE(navigationEntryColors(c, false, false).fill.has_value());
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

TEST(TextFieldBehaviour, PasswordEmailAndDisabledRules) {
  const std::vector<std::string> hints{"password"};
  // The arguments are: password field, requested input kind, hidden at the moment, enabled,
  // autofill hints. Only the third differs in the call for shown below.
  const auto hidden = textFieldBehaviour(true, std::nullopt, true, true, hints);
  EXPECT_TRUE(hidden.hidden);
  EXPECT_EQ(hidden.inputKind, InputKind::visiblePassword);
  EXPECT_FALSE(hidden.autocorrect);
  EXPECT_FALSE(hidden.suggestions);
  EXPECT_FALSE(hidden.smartDashes);
  EXPECT_FALSE(hidden.smartQuotes);
  const auto shown = textFieldBehaviour(true, std::nullopt, false, true, hints);
  EXPECT_FALSE(shown.hidden);
  // Revealing the password brings back smart dashes and quotes, but autocorrect and suggestions
  // stay off as long as the field holds a password.
  EXPECT_FALSE(shown.autocorrect);
  EXPECT_FALSE(shown.suggestions);
  EXPECT_TRUE(shown.smartDashes);
  EXPECT_TRUE(shown.smartQuotes);
  // An address must not be corrected into another word, yet suggestions may still be offered.
  const auto email = textFieldBehaviour(false, InputKind::emailAddress, false, true, {});
  EXPECT_FALSE(email.autocorrect);
  EXPECT_TRUE(email.suggestions);
  // With no kind requested a plain field falls back to text; the hidden password field above got
  // visiblePassword from the same empty request.
  EXPECT_EQ(textFieldBehaviour(false, std::nullopt, false, true, {}).inputKind, InputKind::text);
  EXPECT_TRUE(textFieldBehaviour(false, std::nullopt, false, true, {}).autocorrect);
  // A disabled field offers no hints even though the caller passed some.
  EXPECT_TRUE(textFieldBehaviour(false, std::nullopt, false, false, hints).autofillHints.empty());
  EXPECT_EQ(textFieldBehaviour(false, std::nullopt, false, true, hints).autofillHints, hints);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

TEST(WebImageAddress, TrimsAndNeedsLowerCaseScheme) {
  EXPECT_EQ(webImageAddress(std::string("  https://a.test/x.png \n")), "https://a.test/x.png");
  EXPECT_EQ(webImageAddress(std::string("http://a")), "http://a");
  EXPECT_EQ(webImageAddress(std::string("HTTPS://a.test/x.png")), std::nullopt);
  EXPECT_EQ(webImageAddress(std::string("/tmp/x.png")), std::nullopt);
  EXPECT_EQ(webImageAddress(std::string("")), std::nullopt);
  EXPECT_EQ(webImageAddress(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace kestrune
