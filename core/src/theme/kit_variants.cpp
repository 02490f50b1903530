/*
 * Turns control state and a colour set into plain values for drawing: colours, borders, shifts,
 * widths and text field flags. The functions keep no state, so a caller asks again whenever an
 * input changes. Several fills and inks pass through readableShade(), while text over a banner is
 * kept legible by darkening the picture with darkEnough().
 */
#include "core/src/theme/kit_variants.h"

#include <cmath>

#include "core/src/common/text_sanitize.h"

namespace kestrune {

namespace {
// substr() cuts the length to what is there, so a string shorter than the prefix compares unequal.
// Case counts.
bool beginsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// An empty string counts as absent, just like an unset one.
bool present(const std::optional<std::string>& s) { return s && !s->empty(); }

// Whether every text colour stays readable over a white picture under black at `shade`.
bool readableOnBanner(const std::vector<Argb>& texts, double shade) {
  // White is the brightest picture possible and so the worst case for light text; a darker picture
  // only leaves more contrast.
  const Argb backdrop = compositeOver(Argb(0xFF000000).withOpacity(shade), Argb(0xFFFFFFFF));
  // A translucent text lets the backdrop through, so contrast is measured on the blended colour.
  // An empty list counts as readable.
  for (Argb text : texts)
    if (contrastRatio(compositeOver(text, backdrop), backdrop) < kBannerTextContrast) return false;
  return true;
}

// The design's opacity, raised in small steps until the texts are readable (at most opaque).
double darkEnough(double designed, const std::vector<Argb>& texts) {
  // A designed 0.60 that fails is tried again at 0.61, 0.62 and so on. The cap at 1.0 ends the
  // loop even if no shade is enough.
  double shade = designed;
  while (shade < 1.0 && !readableOnBanner(texts, shade)) shade = std::min(1.0, shade + 0.01);
  return shade;
}
}  // namespace

// The overrides apply to the filled variant alone. A given background is used as it is; otherwise
// the accent is shaded against the foreground in use, so a custom text colour can change the fill
// too.
ButtonColors elevatedButtonColors(ElevatedVariant v, const AppColors& c,
                                  const FilledOverrides& o) {
  switch (v) {
    case ElevatedVariant::filled:
      // White on the dark palette's accent reads at 4:1 only: the fill deepens until the text reads.
      return {o.background.value_or(readableShade(c.accent, o.foreground.value_or(c.white))), o.foreground.value_or(c.white),
              BorderSpec{c.accentLight, 1.0}, BorderSpec{c.cyan, 1.5}, c.accentDark};
    case ElevatedVariant::tonal:
      return {c.surfaceRaised, c.textPrimary, std::nullopt, BorderSpec{c.cyan, 1.4}, std::nullopt};
    case ElevatedVariant::outlined:
      return {std::nullopt, c.textPrimary, BorderSpec{c.border, 1.0}, BorderSpec{c.cyan, 1.4},
              std::nullopt};
    case ElevatedVariant::destructive:
      return {readableShade(c.error, c.white), c.white, std::nullopt, BorderSpec{c.cyan, 1.5}, std::nullopt};
    case ElevatedVariant::contrast:
      return {c.textPrimary, c.background, std::nullopt, BorderSpec{c.accent, 1.5}, std::nullopt};
  }
  // Reached only when v matches no case above.
  return {};
}

Argb textButtonColor(TextButtonVariant v, const AppColors& c) {
  switch (v) {
    case TextButtonVariant::standard: return toColorScheme(c).primary;
    case TextButtonVariant::muted: return c.textSecondary;
    case TextButtonVariant::destructive: return toColorScheme(c).error;
  }
  return c.accent;
}

// ghostColor has no effect on the tonal variant.
ButtonColors iconButtonColors(IconButtonVariant v, const AppColors& c,
                              std::optional<Argb> ghostColor) {
  if (v == IconButtonVariant::tonal)
    return {c.surfaceRaised, c.textPrimary, BorderSpec{c.border, 1.0}, BorderSpec{c.cyan, 1.5},
            c.isDark() ? Argb(0xFF0A0D13) : c.borderStrong};
  return {std::nullopt, ghostColor.value_or(c.textSecondary), std::nullopt,
          BorderSpec{c.cyan, 1.5}, std::nullopt};
}

// A press wins over a hover, since both usually hold at once. With pressDepth 2, a raised control
// rests on an edge of 2; hovering shifts it by -0.5 and deepens the edge to 2.5, so the foot stays
// in place.
HoverVisual hoverVisual(const HoverInputs& in, bool hovered, bool pressed) {
  HoverVisual v;
  if (!in.enabled) return v;  // a disabled control neither moves nor stands on an edge
  if (!in.reducedMotion) {
    if (pressed) v.shift = in.pressDepth;
    else if (hovered) v.shift = -0.5;
    if (pressed) v.scale = in.pressScale;
    else if (hovered) v.scale = in.hoverScale;
  }
  // A press drops the edge even under reduced motion, where shift and scale stay at their
  // defaults, so the press still shows.
  if (in.raised && !pressed)
    v.edgeOffset = (hovered && !in.reducedMotion) ? in.pressDepth + 0.5 : in.pressDepth;
  return v;
}

Argb defaultDepthColor(const AppColors& c) {
  return c.isDark() ? Argb(0xFF06080C) : c.borderStrong.withOpacity(0.65);
}

// Selection wins over hovering, so a selected entry looks the same under the pointer.
EntryColors navigationEntryColors(const AppColors& c, bool selected, bool hovered) {
  if (selected) return {readableShade(c.accent, c.white), c.white};
  if (hovered) return {c.surfaceRaised, c.textPrimary};
  return {std::nullopt, c.textSecondary};
}

// The match is exact and case-sensitive; an unknown preset falls back to the person glyph.
IconGlyph presetAvatarGlyph(std::string_view t) {
  if (t == "preset:cyber") return MaterialIcons::sensors;
  if (t == "preset:gamepad") return MaterialIcons::sportsEsports;
  if (t == "preset:bolt") return MaterialIcons::bolt;
  if (t == "preset:crown") return MaterialIcons::workspacePremium;
  if (t == "preset:rocket") return MaterialIcons::rocketLaunch;
  return MaterialIcons::person;
}

SlotCardModel slotCardModel(const SlotCardInputs& in, const AppColors& c) {
  SlotCardModel m;
  // An inactive slot shows no banner even when an address is set.
  m.hasBanner = in.isActive && present(in.bannerUrl);
  // Trimmed before the prefix tests, so blanks around an address or preset do not hide it.
  m.avatarText = text::trimmedAscii(in.avatar.value_or(""));
  const bool isImage = in.isActive && (beginsWith(m.avatarText, "http://") ||
                                       beginsWith(m.avatarText, "https://"));
  const bool isPreset = in.isActive && beginsWith(m.avatarText, "preset:");
  if (isImage) m.avatarKind = SlotAvatarKind::image;
  else if (isPreset) { m.avatarKind = SlotAvatarKind::preset; m.avatarGlyph = presetAvatarGlyph(m.avatarText); }
  else if (in.isActive) m.avatarKind = SlotAvatarKind::person;
  else m.avatarKind = SlotAvatarKind::badgeText;

  m.fill = in.isSelected ? c.surfaceSunken : c.surface;
  // Selection decides the colour first, then activity. A highlight only widens the border and
  // leaves its colour alone.
  m.outerBorder.color = in.isSelected ? c.cyan : (in.isActive ? in.accentColor : c.border);
  m.outerBorder.width = (in.isSelected || in.isHighlighted) ? 1.5 : 1.1;
  m.avatarFill = in.isActive ? c.surfaceRaised : c.background;
  // The players' own colours are bright: the page colour on them reads in the dark theme, and
  // deepens to a dark ink where a light page colour would not.
  m.badgeTextColor = readableShade(c.background, in.accentColor);
  m.avatarBorder = in.isActive ? BorderSpec{in.accentColor, 1.4} : BorderSpec{c.borderSubtle, 1.0};

  // Over a banner's darkened picture the bright cyan reads in both themes.
  if (in.isSelected) m.titleColor = m.hasBanner ? AppColors::dark().cyan : c.cyan;
  else if (m.hasBanner) m.titleColor = c.white;
  else if (in.isActive) m.titleColor = c.textPrimary;
  else m.titleColor = c.textSecondary;
  m.titleWeight = (in.isActive || in.isSelected) ? 700 : 500;

  // White is used on a banner whatever the palette, because the shade over the picture is black in
  // both themes.
  if (m.hasBanner) m.subtitleColor = Argb(0xFFFFFFFF).withOpacity(0.84);
  else m.subtitleColor = in.isActive ? c.textSecondary : c.textMuted;
  // An idle card's meta is its state in words (a slot kept for a phone that is away): shown too,
  // or the card would differ from an empty one by its grey alone.
  m.showMeta = present(in.meta);
  m.metaColor = m.hasBanner ? Argb(0xFFFFFFFF).withOpacity(0.82) : c.textSecondary;

  // This must follow the title, subtitle and meta colours, which the shade is tested against. A
  // hidden meta is left out so that it cannot darken the picture. Each side starts from its own
  // designed value.
  if (m.hasBanner) {
    std::vector<Argb> texts{m.titleColor, m.subtitleColor};
    if (m.showMeta) texts.push_back(m.metaColor);
    m.bannerShade = {darkEnough(BannerShade{}.left, texts), darkEnough(BannerShade{}.right, texts)};
  }

  // An action label wins over a trailing icon when both are given.
  if (present(in.actionLabel)) m.trailing = SlotTrailing::actionPill;
  else if (in.hasTrailingIcon) m.trailing = SlotTrailing::icon;
  m.trailingIconColor = m.hasBanner ? Argb(0xFFFFFFFF).withOpacity(0.90) : c.textSecondary;
  return m;
}

double quickActionTileWidth(std::optional<double> width, bool isWide, double base148w,
                            double gap10w) {
  const double base = width.value_or(base148w);
  if (std::isinf(base) && base > 0) return base;
  // A wide tile covers two columns and the gap between them: with base 148 and gap 10 it is 306,
  // level with two single tiles.
  return isWide ? 2 * base + gap10w : base;
}

// The tolerance absorbs rounding: 0.51 matches 0.5 and 0.53 does not. Ticks less than 0.04 apart
// could both match.
bool isHighlightedTick(double t, double p) { return std::fabs(t - p) < 0.02; }

double tickFraction(double tickX, double left, double width, bool rtl) {
  // Written as a negation so that a NaN width returns here as well as zero and negative ones.
  if (!(width > 0)) return 0.0;
  // With left 10 and width 200, a tick at 60 gives 0.25 left to right and 0.75 right to left.
  // Positions outside the track give values outside 0..1.
  return rtl ? (left + width - tickX) / width : (tickX - left) / width;
}

// Returns the trimmed address; unset, empty and other schemes give nullopt.
std::optional<std::string> webImageAddress(const std::optional<std::string>& address) {
  std::string t = text::trimmedAscii(address.value_or(""));
  if (beginsWith(t, "http://") || beginsWith(t, "https://")) return t;
  return std::nullopt;
}

TextFieldBehaviour textFieldBehaviour(bool obscureText, std::optional<InputKind> keyboardType, bool obscureToggle,
                                      bool enabled, const std::vector<std::string>& autofillHints) {
  TextFieldBehaviour b;
  // Both flags are needed: with obscureText set and obscureToggle clear, the field is not hidden,
  // yet suggestions and autocorrect stay off and the default kind stays visiblePassword.
  b.hidden = obscureText && obscureToggle;
  b.inputKind = keyboardType.value_or(obscureText ? InputKind::visiblePassword : InputKind::text);
  // An unset keyboardType compares unequal to emailAddress, so plain fields keep autocorrect.
  b.autocorrect = !(obscureText || keyboardType == InputKind::emailAddress);
  b.suggestions = !obscureText;
  b.smartDashes = !b.hidden;
  b.smartQuotes = !b.hidden;
  // A disabled field keeps the default hints instead of the caller's.
  if (enabled) b.autofillHints = autofillHints;
  return b;
}

}  // namespace kestrune
