/*
 * Turns a theme's colours, durations and shadows and the window's responsive scale into one GTK 3
 * style sheet, returned as text. generateKitCss appends rules to a local Css writer from top to
 * bottom, taking text declarations from textStyleCss and the button colours from the variant
 * helpers. The order of the rules counts: between selectors of equal weight the later one wins, so
 * state rules stand after the looks they change. Some sizes are plain numbers and stay fixed,
 * others pass through the ResponsiveScale, so a change of scale or theme calls for a newly
 * generated sheet.
 */
#include "app/core/theme/kit_css_generator.h"

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <string_view>
#include <tuple>

#include "core/src/common/ascii_number.h"
#include "core/src/theme/kit_variants.h"

namespace kestrune {

namespace {

// Integer division drops what is below a millisecond: 1500 microseconds give "1ms" and 999 give
// "0ms". The buffer has room for any 64-bit value with its sign and unit.
std::string ms(std::chrono::microseconds d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lldms", static_cast<long long>(d.count() / 1000));
  return buf;
}

// Small writer so that each rule reads like the style sheet it produces.
class Css {
 public:
  // Writes one line of the form `selector { name: value; }` with the declarations in the order
  // given, which matters when one overrides another. Values are copied in unescaped, so each has
  // to be complete CSS, quotes included.
  Css& rule(std::string_view selector, std::initializer_list<std::pair<std::string_view, std::string>> decls) {
    out_ += selector;
    out_ += " {";
    for (const auto& [k, v] : decls) {
      out_ += ' ';
      out_ += k;
      out_ += ": ";
      out_ += v;
      out_ += ';';
    }
    out_ += " }\n";
    return *this;
  }
  // For blocks built from textStyleCss, which returns several declarations in one string and so
  // does not fit rule()'s pairs. The caller writes the selector and braces.
  Css& raw(std::string_view text) { out_ += text; out_ += '\n'; return *this; }
  std::string str() const { return out_; }

 private:
  std::string out_;
};

// The sides follow the CSS order, clockwise from the top: pad(8, 14, 8, 14) means 8 above and
// below and 14 at the left and right.
std::string pad(double top, double right, double bottom, double left) {
  return ascii::cssPx(top) + " " + ascii::cssPx(right) + " " + ascii::cssPx(bottom) + " " + ascii::cssPx(left);
}

}  // namespace

// Returns bare declarations without braces, closed by a semicolon, so callers can append more; a
// `font-weight: 600;` added behind it in the same block wins over the weight written here. The
// size comes from the argument, passed through readableTextSize, and not from the style. No colour
// is written, so callers that need one add it.
std::string textStyleCss(const TextStyle& s, double sizePx) {
  std::string out = "font-family: \"" + s.family + "\"; font-size: " + ascii::cssPx(readableTextSize(sizePx)) +
                    "; font-weight: " + std::to_string(s.weight) +
                    "; letter-spacing: " + ascii::cssPx(s.letterSpacing) + ";";
  // Tabular figures give every digit the same width, so a changing reading does not shift the text
  // around it.
  if (s.tabularFigures) out += " font-feature-settings: \"tnum\";";
  return out;
}

// Visible outside this source, so code that paints its own ring can take the same colour as the
// outline-color rule below.
Argb focusRingColor(const AppColors& colors) { return colors.cyan; }

std::string generateKitCss(const AppTheme& theme, const ResponsiveScale& k) {
  const AppColors& c = theme.colors();
  // Accent fills that carry white text (selected segments and entries, filled buttons): the dark
  // palette's bright accent gives white only 4:1, so those fills take a deeper shade of it.
  const Argb accentUnderWhite = readableShade(c.accent, c.white);
  const AppDurations& d = theme.durations();
  const Argb ink = c.textPrimary;
  const bool motion = !d.isReducedMotion();
  // Expands a comma-separated list into one entry per property, all with the same duration and
  // curve: "border-color,box-shadow" at 150 ms becomes "border-color 150ms <curve>, box-shadow
  // 150ms <curve>". The list is written without spaces, since the parts are not trimmed.
  auto transition = [&](std::string_view props, std::chrono::microseconds dur, MotionCurve curve) {
    // Reduced motion writes an explicit `none`, so the property is still present in the rule and
    // also switches off a transition that the base theme gives the same control.
    if (!motion) return std::string("none");
    std::string out;
    std::string_view rest = props;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      const auto prop = rest.substr(0, comma);
      if (!out.empty()) out += ", ";
      out += std::string(prop) + " " + ms(dur) + " " + cssTimingFunction(curve);
      // The last property has no comma behind it, and `rest` must then become empty to end the
      // loop. Without the test, npos + 1 would wrap to 0 and the same property would be read again
      // for ever.
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return out;
  };
  auto font = [&](const TextStyle& s, double size) { return textStyleCss(s, size); };

  Css css;
  css.raw("/* generated from the design tokens */");

  // Base: window background, default text, the standard controls' component looks.
  css.rule("window.kit-window, .kit-background", {{"background-color", c.background.css()},
                                                  {"color", c.textPrimary.css()}});
  // The base font sits on the window alone and reaches its widgets by inheritance, so every class
  // rule below (one class beats one element name) sets its own style over it.
  css.raw("window.kit-window { " + font(AppTypography::bodyBase(ink), AppTypography::bodyBase(ink).size) + " }");
  // The heading classes write their sizes straight through cssPx, without the readableTextSize
  // step of textStyleCss. The spacing is tied to the size and has to be changed with it: 24 ×
  // -0.02 = -0.48, 16 × -0.01 = -0.16 and 14 × -0.01 = -0.14.
  css.rule(".text-displayLg", {{"font-family", "\"Space Grotesk\""}, {"font-size", ascii::cssPx(24)}, {"font-weight", "700"}, {"letter-spacing", ascii::cssPx(-0.48)}});
  css.rule(".text-headlineMd", {{"font-family", "\"Space Grotesk\""}, {"font-size", ascii::cssPx(16)}, {"font-weight", "700"}, {"letter-spacing", ascii::cssPx(-0.16)}});
  css.rule(".text-titleMd", {{"font-family", "\"Space Grotesk\""}, {"font-size", ascii::cssPx(14)}, {"font-weight", "700"}, {"letter-spacing", ascii::cssPx(-0.14)}});
  css.rule(".text-titleSm", {{"font-family", "\"Space Grotesk\""}, {"font-size", ascii::cssPx(13)}, {"font-weight", "600"}});
  // The sizes given from here on are what readableTextSize receives, not necessarily the pixels
  // that reach the sheet.
  css.raw(".text-bodyBold { " + font(AppTypography::bodyBold(ink), 11.5) + " }");
  css.raw(".text-bodyBase { " + font(AppTypography::bodyBase(ink), 11.5) + " }");
  css.raw(".text-captionSm { " + font(AppTypography::captionSm(ink), 10) + " }");
  css.raw(".text-labelMd { " + font(AppTypography::labelMd(ink), 11) + " }");
  css.raw(".text-telemetryMonoMd { " + font(AppTypography::telemetryMonoMd(ink), 11) + " }");
  css.raw(".text-telemetryMonoSm { " + font(AppTypography::telemetryMonoSm(ink), 9.5) + " }");
  // The text classes above carry no colour, so a label combines one of them with one of these.
  // Kept apart, any text style can go with any ink.
  css.rule(".color-textPrimary", {{"color", c.textPrimary.css()}});
  css.rule(".color-textSecondary", {{"color", c.textSecondary.css()}});
  css.rule(".color-textMuted", {{"color", c.textMuted.css()}});
  css.rule(".color-accent", {{"color", c.accent.css()}});

  // GTK 3 shows a tooltip in a toplevel of its own, outside window.kit-window, so the base font
  // and the window-scoped rules do not reach it. Its selectors therefore stand unscoped, and its
  // label gets font and colour of its own.
  css.rule("tooltip, tooltip.background", {{"background-color", c.panel.css()}, {"border", "1px solid " + c.border.css()},
                                          {"border-radius", ascii::cssPx(6)}, {"box-shadow", "none"}});
  css.raw("tooltip label { " + font(AppTypography::captionSm(ink), 10) + " color: " + c.textPrimary.css() + "; }");
  // The minimum applies in both directions, so the same rule serves horizontal and vertical
  // dividers; the layout stretches the long side.
  css.rule("separator.kit-divider", {{"background-color", c.borderSubtle.css()}, {"min-height", "1px"}, {"min-width", "1px"}});
  // Switch: fixed off-track colours in each brightness, accent when on.
  const Argb trackOff = theme.light ? Argb(0xFFCBD5E1) : Argb(0xFF1E2432);
  // These literals put alpha first: the leading FF makes both off-state colours opaque.
  const Argb thumbOff = theme.light ? Argb(0xFFFFFFFF) : Argb(0xFF8C96A8);
  // The background image is cleared along with the colour because a base theme may paint its fill
  // as an image, which would cover background-color. A radius of 9999 exceeds half of any real
  // height and is cut down to it, which gives round ends at every size.
  css.rule("switch.kit-switch", {{"background-color", trackOff.css()}, {"background-image", "none"},
                                 {"border", "1px solid " + c.borderStrong.css()}, {"border-radius", ascii::cssPx(9999)},
                                 {"box-shadow", "none"}, {"transition", transition("background-color", d.fast, d.standardCurve)}});
  // Changes the border's colour alone; width and style still come from the rule above, so the
  // switch keeps its size when it is turned on.
  css.rule("switch.kit-switch:checked", {{"background-color", c.accent.css()}, {"border-color", c.accentLight.css()}});
  css.rule("switch.kit-switch slider", {{"background-color", thumbOff.css()}, {"background-image", "none"}, {"border", "none"},
                                        {"box-shadow", "none"}, {"border-radius", ascii::cssPx(9999)}, {"min-width", ascii::cssPx(16)}, {"min-height", ascii::cssPx(16)}});
  css.rule("switch.kit-switch:checked slider", {{"background-color", c.white.css()}});

  // Standard GTK controls used outside the kit get the component looks too: suggested-action
  // buttons as elevated buttons, plain buttons as outlined ones, flat buttons as text buttons.
  css.rule("window.kit-window button.suggested-action", {{"background-color", accentUnderWhite.css()}, {"background-image", "none"},
                                                        {"color", c.white.css()}, {"border", "1px solid " + c.accentLight.css()},
                                                        {"border-radius", ascii::cssPx(8)}, {"box-shadow", "none"}, {"text-shadow", "none"},
                                                        {"padding", pad(8, 14, 8, 14)}, {"min-height", ascii::cssPx(34 - 16)}, {"min-width", ascii::cssPx(48 - 28)}});
  // Hover and press lay a translucent film over the fill as a background image, which is painted
  // above background-color, so the fill itself stays as it is. The :active rule has to follow
  // :hover: a button pressed with the pointer is in both states, and the two selectors weigh the
  // same.
  css.rule("window.kit-window button.suggested-action:hover", {{"background-image", "image(" + c.white.withOpacity(0.08).css() + ")"},
                                                              {"box-shadow", shadowListCss(theme.shadows().sm)}});
  css.rule("window.kit-window button.suggested-action:active", {{"background-image", "image(" + c.white.withOpacity(0.10).css() + ")"},
                                                               {"box-shadow", shadowListCss(theme.shadows().md)}});
  // Font and colour are set on the label node itself, because a value inherited from the button
  // loses to any rule that matches the label directly.
  css.raw("window.kit-window button.suggested-action label { " + font(AppTypography::bodyBold(ink), 11.5) + " color: " + c.white.css() + "; }");
  // GTK's min-height and min-width measure the content without padding, so the padding is taken
  // off the wanted size: 30 - (7 + 7) = 16 high and 40 - (12 + 12) = 16 wide. The suggested-action
  // and flat buttons do the same with 34 - 16 and 24 - 8, so a new padding needs a new
  // subtraction. The hover and active rules repeat both exclusions; otherwise their film would
  // also land on flat and suggested buttons.
  css.rule("window.kit-window button.text-button:not(.suggested-action):not(.flat)",
           {{"background-color", c.surface.css()}, {"background-image", "none"}, {"color", c.textPrimary.css()},
            {"border", "1px solid " + c.border.css()}, {"border-radius", ascii::cssPx(8)}, {"box-shadow", "none"}, {"text-shadow", "none"},
            {"padding", pad(7, 12, 7, 12)}, {"min-height", ascii::cssPx(30 - 14)}, {"min-width", ascii::cssPx(40 - 24)}});
  css.rule("window.kit-window button.text-button:not(.suggested-action):not(.flat):hover",
           {{"background-image", "image(" + c.textPrimary.withOpacity(0.08).css() + ")"}});
  css.rule("window.kit-window button.text-button:not(.suggested-action):not(.flat):active",
           {{"background-image", "image(" + c.textPrimary.withOpacity(0.10).css() + ")"}});
  css.rule("window.kit-window button.flat", {{"color", c.textSecondary.css()}, {"border-radius", ascii::cssPx(6)}, {"padding", pad(4, 8, 4, 8)},
                                            {"min-height", ascii::cssPx(24 - 8)}, {"min-width", ascii::cssPx(32 - 16)}});
  css.rule("window.kit-window button.flat:hover", {{"background-image", "image(" + c.textSecondary.withOpacity(0.08).css() + ")"}});
  // Entries marked kit-entry are left out here and in the two rules below, so that this frame is
  // not drawn inside the kit's own text field.
  css.rule("window.kit-window entry:not(.kit-entry)", {{"background-color", c.surface.css()}, {"background-image", "none"},
                                                     {"color", c.textPrimary.css()}, {"border", "1px solid " + c.border.css()},
                                                     {"border-radius", ascii::cssPx(8)}, {"box-shadow", "none"}, {"padding", pad(9, 12, 9, 12)}});
  // The second pixel of the focus mark is an inset shadow, which takes no room in the layout, so
  // the text does not move when the entry gains focus.
  css.rule("window.kit-window entry:not(.kit-entry):focus", {{"border-color", c.accent.css()},
                                                           {"box-shadow", "inset 0 0 0 1px " + c.accent.withOpacity(0.3).css()}});
  // Weighs as much as the :focus rule and stands after it, so an entry in error keeps its error
  // border while focused. The focus shadow remains, as this rule does not touch it.
  css.rule("window.kit-window entry.error:not(.kit-entry)", {{"border-color", c.error.css()}});
  // GTK's own controls draw their focus as an outline, once the keyboard is in use: the kit's
  // ring (the custom-drawn controls paint the same one), instead of the base theme's faint dashes.
  css.rule("window.kit-window button, window.kit-window switch, window.kit-window checkbutton, "
           "window.kit-window radiobutton, window.kit-window scale, window.kit-window row, window.kit-window combobox",
           {{"outline-color", focusRingColor(c).css()}, {"outline-style", "solid"}, {"outline-width", ascii::cssPx(2)},
            {"outline-offset", ascii::cssPx(-2)}, {"-gtk-outline-radius", ascii::cssPx(6)}});
  // The kit's switches and sliders get the ring round the whole control (ringWholeControl): GTK
  // would draw it on the knob or the thin track.
  {
    // Each part is listed twice, bare and under window.kit-window. The outline rule above,
    // `window.kit-window switch`, has one class and two element names and would beat a bare
    // `switch.kit-switch` with one of each; the prefixed form has two classes and wins. The bare
    // form covers windows without that class.
    std::string parts;
    for (const char* part : {"switch.kit-switch", "switch.kit-switch slider", "scale.kit-slider", "scale.kit-slider contents",
                             "scale.kit-slider trough", "scale.kit-slider highlight", "scale.kit-slider slider"}) {
      // The first pass yields "switch.kit-switch, window.kit-window switch.kit-switch"; later
      // passes put a comma in front, so the list has none at either end.
      parts += std::string(parts.empty() ? "" : ", ") + part + ", window.kit-window " + part;
    }
    css.rule(parts, {{"outline-style", "none"}});
  }
  css.rule("window.kit-window separator:not(.kit-divider)", {{"background-color", c.borderSubtle.css()}, {"min-height", "1px"}, {"min-width", "1px"}});
  css.rule("window.kit-window menubar, window.kit-window headerbar", {{"background-color", c.panel.css()}, {"background-image", "none"},
                                                                     {"box-shadow", "none"}, {"min-height", ascii::cssPx(32)}});

  // Elevated buttons: fill, border and radius per variant; the depth edge is drawn by the hover
  // wrapper.
  css.rule(".kit-elevated-button", {{"min-height", ascii::cssPx(k.h(30))}, {"padding", pad(k.h(6.5), k.w(12), k.h(6.5), k.w(12))},
                                    {"border-radius", ascii::cssPx(8)}, {"border", "1px solid transparent"},
                                    {"transition", transition("background-color,border-color,color", d.standard, d.standardCurve)}});
  css.raw(".kit-elevated-button label { " + font(AppTypography::labelMd(ink), k.spMin(11)) + " font-weight: 600; }");
  // Ties each style class to its variant. A variant without an entry here would get only the
  // shared rule above, with no colours of its own, and the class names have to match those the
  // buttons set.
  for (auto [cls, variant] : {std::pair{"filled", ElevatedVariant::filled}, std::pair{"tonal", ElevatedVariant::tonal},
                              std::pair{"outlined", ElevatedVariant::outlined}, std::pair{"destructive", ElevatedVariant::destructive},
                              std::pair{"contrast", ElevatedVariant::contrast}}) {
    const auto colors = elevatedButtonColors(variant, c);
    const std::string sel = std::string(".kit-elevated-button.") + cls;
    // Fill and border are optional in a variant. A missing border becomes a transparent one of 1px
    // and not `none`, so the button keeps the outer size of a neighbour with a visible 1px border.
    css.rule(sel, {{"background-color", colors.fill ? colors.fill->css() : "transparent"},
                   {"color", colors.foreground.css()},
                   {"border", colors.border ? ascii::cssPx(colors.border->width) + " solid " + colors.border->color.css()
                                            : std::string("1px solid transparent")}});
    // Label and icon are coloured directly, for the same reason as in the suggested-action rule:
    // inheritance would yield to any rule that matches them.
    css.rule(sel + " label, " + sel + " .kit-icon", {{"color", colors.foreground.css()}});
    // One class more than the variant's rule, so it replaces that border wherever it stands. The
    // width comes from the variant too, and a width other than the resting one changes the
    // button's size.
    css.rule(sel + ".highlighted", {{"border", ascii::cssPx(colors.highlightedBorder.width) + " solid " + colors.highlightedBorder.color.css()}});
  }

  // Text buttons.
  css.rule(".kit-text-button", {{"padding", pad(6, 10, 6, 10)}, {"border-radius", ascii::cssPx(8)}, {"background-color", "transparent"}});
  css.raw(".kit-text-button label { " + font(AppTypography::labelMd(ink), 11) + " font-weight: 600; }");
  // The text button itself has no colour per variant; the variant shows in the label and icon
  // alone, so both selectors are needed to keep them in one colour.
  css.rule(".kit-text-button.standard label, .kit-text-button.standard .kit-icon", {{"color", textButtonColor(TextButtonVariant::standard, c).css()}});
  css.rule(".kit-text-button.muted label, .kit-text-button.muted .kit-icon", {{"color", textButtonColor(TextButtonVariant::muted, c).css()}});
  css.rule(".kit-text-button.destructive label, .kit-text-button.destructive .kit-icon", {{"color", textButtonColor(TextButtonVariant::destructive, c).css()}});

  // Icon buttons.
  const auto tonalIcon = iconButtonColors(IconButtonVariant::tonal, c);
  // The transparent border reserves its pixel for both kinds: the tonal rule only colours it, so
  // tonal and ghost buttons come out the same size.
  css.rule(".kit-icon-button", {{"padding", ascii::cssPx(k.r(6))}, {"border-radius", ascii::cssPx(8)}, {"border", "1px solid transparent"}});
  // Unlike the elevated buttons above, fill and border are used here without a fallback, so
  // iconButtonColors has to supply both for the tonal variant.
  css.rule(".kit-icon-button.tonal", {{"background-color", tonalIcon.fill->css()}, {"border-color", tonalIcon.border->color.css()}});
  css.rule(".kit-icon-button.tonal .kit-icon", {{"color", tonalIcon.foreground.css()}});
  css.rule(".kit-icon-button.ghost .kit-icon", {{"color", c.textSecondary.css()}});

  // Surfaces.
  css.rule(".kit-surface-card", {{"background-color", c.surface.css()}, {"border", "1px solid " + c.border.css()},
                                 {"border-radius", ascii::cssPx(12)}, {"padding", pad(k.h(12), k.w(14), k.h(12), k.w(14))}});
  css.raw(".kit-status-line label { " + font(AppTypography::bodyBase(ink), 11.5) + " font-weight: 500; }");

  // Dialog.
  css.rule(".kit-dialog-scrim", {{"background-color", Argb(0x8A000000).css()}});
  css.rule(".kit-dialog", {{"background-color", c.surface.css()}, {"border", "1px solid " + c.border.css()},
                           {"border-radius", ascii::cssPx(14)}, {"box-shadow", shadowListCss(theme.shadows().lg)}});
  css.rule(".kit-dialog-body", {{"padding", ascii::cssPx(k.r(16))}});
  // With a button row the body's bottom padding moves below the row, which stays outside the
  // scrolled part.
  css.rule(".kit-dialog-body.with-footer", {{"padding-bottom", "0"}});
  css.rule(".kit-dialog-footer", {{"padding", pad(0, k.r(16), k.r(16), k.r(16))}});
  // Both minimums take the same scaled value, so the tile stays square at every scale.
  css.rule(".kit-dialog-icon-tile", {{"background-color", c.surfaceRaised.css()}, {"border-radius", ascii::cssPx(8)},
                                     {"min-width", ascii::cssPx(k.r(34))}, {"min-height", ascii::cssPx(k.r(34))}});
  css.raw(".kit-dialog-title { " + font(AppTypography::titleMd(ink), 14) + " color: " + c.textPrimary.css() + "; }");
  // A form's heading (sign-in, sign-up): sized here, so it follows the window's scale as the sheet
  // does, whenever the form was built; never below the dialog titles beside it.
  css.raw(".kit-dialog-title.kit-form-title { font-size: " + ascii::cssPx(readableTextSize(std::max(k.spMin(20), 14.0))) + "; }");
  css.raw(".kit-dialog-subtitle { " + font(AppTypography::captionSm(ink), 10) + " color: " + c.textSecondary.css() + "; }");
  css.raw(".kit-dialog-message { " + font(AppTypography::bodyBase(ink), 11.5) + " color: " + c.textSecondary.css() + "; }");

  // Text field: caption above a framed row of [prefix][entry][toggle].
  css.raw(".kit-text-field-caption { " + font(AppTypography::labelMd(ink), 11) + " font-weight: 600; color: " + c.textPrimary.css() + "; }");
  // The frame draws background and border for the whole row, and the entry inside is stripped bare
  // below. Its states come from the classes focused, error and disabled, not from :focus, because
  // it is the entry inside that takes the keyboard; the widget's code has to set and clear them.
  css.rule(".kit-text-field", {{"background-color", c.surface.css()}, {"border", "1px solid " + c.border.css()}, {"border-radius", ascii::cssPx(8)},
                               {"transition", transition("border-color,box-shadow", d.fast, d.standardCurve)}});
  // GTK 3 draws whole-pixel borders: the extra 0.3/0.4 of the focus outline is an inset shadow.
  css.rule(".kit-text-field.focused", {{"border-color", c.accent.css()}, {"box-shadow", "inset 0 0 0 1px " + c.accent.withOpacity(0.3).css()}});
  css.rule(".kit-text-field.error", {{"border-color", c.error.css()}});
  // Two state classes outweigh either one alone. Without this rule a focused field in error would
  // show the error border with the accent-coloured shadow of the focused rule.
  css.rule(".kit-text-field.error.focused", {{"border-color", c.error.css()}, {"box-shadow", "inset 0 0 0 1px " + c.error.withOpacity(0.4).css()}});
  // Opacity acts on the frame with everything in it, so text, icons and border fade together and
  // need no disabled colours.
  css.rule(".kit-text-field.disabled", {{"opacity", "0.6"}});
  // Everything the base theme draws on an entry is removed, or a second frame would appear inside
  // the field's own. The zero min-height lifts the theme's minimum, so the height follows from the
  // text and the scaled padding.
  css.rule(".kit-text-field entry", {{"background-color", "transparent"}, {"background-image", "none"}, {"border", "none"},
                                     {"box-shadow", "none"}, {"outline-style", "none"}, {"min-height", "0"},
                                     {"padding", pad(k.h(11), k.w(12), k.h(11), k.w(12))}, {"color", c.textPrimary.css()},
                                     {"caret-color", c.accent.css()}});
  // A second rule for the same selector: it adds the font to the declarations above and replaces
  // none of them.
  css.raw(".kit-text-field entry { " + font(AppTypography::bodyBase(ink), 11.5) + " }");
  // A many-line field (a pasted theme) in the same frame: the frame is its border.
  css.rule(".kit-text-field textview, .kit-text-field textview text",
           {{"background-color", "transparent"}, {"background-image", "none"}, {"color", c.textPrimary.css()},
            {"caret-color", c.accent.css()}, {"outline-style", "none"}});
  css.rule(".kit-text-field textview", {{"padding", pad(k.h(6), k.w(8), k.h(6), k.w(8))}});
  // The accent is laid on at 35% so the field shows through, and the text colour is set again
  // because a base theme commonly gives selected text a colour of its own.
  css.rule(".kit-text-field entry selection", {{"background-color", c.accent.withOpacity(0.35).css()}, {"color", c.textPrimary.css()}});
  css.rule(".kit-text-field entry placeholder, .kit-text-field entry.dim-label", {{"color", c.textSecondary.css()}});
  // The hint lies over the entry, its text where the entry's text starts.
  css.rule(".kit-text-field .kit-text-field-hint", {{"padding", pad(0, k.w(12), 0, k.w(12))}, {"color", c.textSecondary.css()}});
  // Same style and size as the entry's font, and the same horizontal padding in the rule above.
  // The hint and the typed text line up only while these stay equal, so change them together.
  css.raw(".kit-text-field .kit-text-field-hint { " + font(AppTypography::bodyBase(ink), 11.5) + " }");
  css.rule(".kit-text-field .kit-field-icon", {{"min-width", ascii::cssPx(k.w(38))}, {"min-height", ascii::cssPx(k.h(36))}});
  css.rule(".kit-text-field .kit-field-icon .kit-icon", {{"color", c.textSecondary.css()}});

  // Segmented control.
  css.rule(".kit-segmented", {{"background-color", c.surfaceSunken.css()}, {"border", "1px solid " + c.borderSubtle.css()},
                              {"border-radius", ascii::cssPx(8)}, {"padding", ascii::cssPx(k.r(2.5))}});
  // The transparent border holds the place of the one a selected segment shows, so selecting does
  // not shift the labels. The colours fade, but border-radius is not in the transition list, so
  // the selected shape appears at once.
  css.rule(".kit-segment", {{"min-height", ascii::cssPx(k.h(26))}, {"padding", pad(k.h(4.5), k.w(8), k.h(4.5), k.w(8))},
                            {"border-radius", ascii::cssPx(k.r(6))}, {"border", "1px solid transparent"}, {"background-color", "transparent"},
                            {"transition", transition("background-color,border-color,color", d.standard, d.standardCurve)}});
  css.raw(".kit-segment label { " + font(AppTypography::labelMd(ink), k.spMin(10)) + " font-weight: 500; color: " + c.textSecondary.css() + "; }");
  css.rule(".kit-segment .kit-icon", {{"color", c.textSecondary.css()}});
  // Uses the deeper accent and not c.accent, because the white label and icon of the next two
  // rules lie on it.
  css.rule(".kit-segment.selected", {{"background-color", accentUnderWhite.css()}, {"border-color", c.accentLight.css()}, {"border-radius", ascii::cssPx(k.r(8))}});
  // The additional class lets this beat the resting label rule in both weight and colour; the
  // family and size set there still apply.
  css.rule(".kit-segment.selected label", {{"font-weight", "600"}, {"color", c.white.css()}});
  css.rule(".kit-segment.selected .kit-icon", {{"color", c.white.css()}});

  // Slider.
  css.rule("scale.kit-slider", {{"padding", "0"}, {"min-height", ascii::cssPx(22)}});
  css.rule("scale.kit-slider trough", {{"min-height", ascii::cssPx(3)}, {"border-radius", ascii::cssPx(2)}, {"border", "none"},
                                       {"background-color", c.borderSubtle.css()}, {"background-image", "none"}, {"box-shadow", "none"}});
  // Has the same height and radius as the trough, so the filled part covers it exactly. A change
  // to one needs the same change to the other.
  css.rule("scale.kit-slider highlight", {{"background-color", c.accent.css()}, {"background-image", "none"}, {"border", "none"},
                                          {"min-height", ascii::cssPx(3)}, {"border-radius", ascii::cssPx(2)}});
  // The negative margin lets an 11px knob sit on a 3px trough: 11 - 4 - 4 = 3, so it asks for no
  // more height than the trough has and stands out 4px on either side. A new knob size needs a new
  // margin, or the trough grows with it.
  css.rule("scale.kit-slider slider", {{"min-width", ascii::cssPx(11)}, {"min-height", ascii::cssPx(11)}, {"margin", ascii::cssPx(-4)}, {"border-radius", ascii::cssPx(9999)},
                                       {"background-color", c.textPrimary.css()}, {"background-image", "none"}, {"border", "none"},
                                       {"box-shadow", "0 1px 2px " + Argb(0x66000000).css()}});
  // box-shadow is a single property, so the halo replaces the resting shadow and does not add to
  // it; that is why the :active rule below lists halo and drop shadow together. The halo makes the
  // knob 11 + 2 × 6.5 = 24px across.
  css.rule("scale.kit-slider slider:hover", {{"box-shadow", "0 0 0 " + ascii::cssPx(6.5) + " " + c.accentGlow.css()}});
  css.rule("scale.kit-slider slider:active", {{"box-shadow", "0 0 0 " + ascii::cssPx(6.5) + " " + c.accentGlow.css() + ", 0 2px 6px " + Argb(0x66000000).css()}});

  // Console chrome.
  css.rule(".kit-header-bar", {{"background-color", c.panel.css()}, {"border-bottom", "1px solid " + c.borderSubtle.css()}});
  css.rule(".kit-header-bar-content", {{"padding", pad(0, k.w(12), 0, k.w(12))}});
  css.rule(".kit-telemetry-chip", {{"background-color", c.surface.css()}, {"border", "1px solid " + c.borderSubtle.css()},
                                   {"border-radius", ascii::cssPx(k.r(6))}, {"padding", pad(k.h(3.5), k.w(8), k.h(3.5), k.w(8))}});
  // A class named hovered, not the :hover state: the look changes only while the widget's code has
  // the class set. The navigation entries below work the same way.
  css.rule(".kit-telemetry-chip.hovered", {{"background-color", c.surfaceRaised.css()}});
  css.raw(".kit-telemetry-chip label { " + font(AppTypography::telemetryMonoSm(ink), 9.5) + " font-weight: 600; }");
  css.rule(".kit-telemetry-chip.hovered label, .kit-telemetry-chip.hovered .kit-icon", {{"color", c.textPrimary.css()}});

  // Navigation rail and sidebar entries.
  css.rule(".kit-navigation-rail", {{"background-color", c.surface.css()}, {"border-right", "1px solid " + c.borderSubtle.css()},
                                    {"padding", pad(k.h(12), k.w(10), k.h(12), k.w(10))}});
  // Navigation and sidebar entries get the same set of rules and differ in padding alone. The
  // class names carry their leading dot here, unlike the button loop above. The paddings are all
  // written as doubles because the list needs a single tuple type: a plain 11 would not compile.
  for (auto [cls, padV, padH] : {std::tuple{".kit-navigation-item", 8.5, 11.0}, std::tuple{".kit-sidebar-item", 8.0, 10.0}}) {
    const std::string sel = cls;
    css.rule(sel, {{"padding", pad(k.h(padV), k.w(padH), k.h(padV), k.w(padH))}, {"border-radius", ascii::cssPx(k.r(9))},
                   {"background-color", "transparent"},
                   {"transition", transition("background-color", d.standard, MotionCurve::easeOutCubic)}});
    // The entry's own transition covers its background only, so the label needs one for its
    // colour. Sharing duration and curve keeps text and fill in step; with reduced motion both
    // become `none`.
    css.raw(sel + " label { " + font(AppTypography::bodyBase(ink), 11.5) + " font-weight: 500; color: " + c.textSecondary.css() +
            "; transition: " + transition("color", d.standard, MotionCurve::easeOutCubic) + "; }");
    css.rule(sel + " .kit-icon", {{"color", c.textSecondary.css()}});
    css.rule(sel + ".hovered", {{"background-color", c.surfaceRaised.css()}});
    css.rule(sel + ".hovered label, " + sel + ".hovered .kit-icon", {{"color", c.textPrimary.css()}});
    // Stands after the hovered rules, which weigh the same, so an entry that is both selected and
    // hovered keeps the accent fill with white text and icon.
    css.rule(sel + ".selected", {{"background-color", accentUnderWhite.css()}});
    css.rule(sel + ".selected label", {{"color", c.white.css()}, {"font-weight", "600"}});
    css.rule(sel + ".selected .kit-icon", {{"color", c.white.css()}});
  }

  // Grouped list.
  css.raw(".kit-grouped-list-header label.kit-grouped-list-title { " + font(AppTypography::labelMd(ink), 11) + " color: " + c.textSecondary.css() + "; }");
  // Only the icon is accented; the title beside it keeps the secondary colour from the rule above.
  css.rule(".kit-grouped-list-header .kit-icon", {{"color", c.accent.css()}});
  css.rule(".kit-grouped-list-panel", {{"background-color", c.surface.css()}, {"border-radius", ascii::cssPx(12)}});
  css.rule(".kit-grouped-list-panel.bordered", {{"border", "1px solid " + c.borderSubtle.css()}});
  // The left border starts at zero width and is widened by the selected rule below. Its colour can
  // fade, but its width is not in the transition list, so the bar takes its place at once.
  css.rule(".kit-grouped-row", {{"background-color", "transparent"}, {"border-left", "0 solid transparent"},
                                {"transition", transition("background-color,border-color", d.standard, d.standardCurve)}});
  // GTK 3 does not clip children to the panel's rounded corners: the end rows round their own.
  css.rule(".kit-grouped-list-panel > :first-child .kit-grouped-row, .kit-grouped-list-panel > .kit-grouped-row:first-child",
           {{"border-top-left-radius", ascii::cssPx(11)}, {"border-top-right-radius", ascii::cssPx(11)}});
  // The radius of 11 is the panel's 12 less its 1px border, so both curves run parallel. One
  // selector finds a row inside the panel's end child, the other a row that is itself the end
  // child. A lone row is both first and last and gets all four corners from the two rules.
  css.rule(".kit-grouped-list-panel > :last-child .kit-grouped-row, .kit-grouped-list-panel > .kit-grouped-row:last-child",
           {{"border-bottom-left-radius", ascii::cssPx(11)}, {"border-bottom-right-radius", ascii::cssPx(11)}});
  css.rule(".kit-grouped-row.selected", {{"background-color", c.surfaceRaised.css()}, {"border-left", "2.5px solid " + c.accent.css()}});
  // The padding depends on the kind of row, so a row needs one of these kind classes beside
  // kit-grouped-row; the shared rule sets none.
  css.rule(".kit-grouped-row.standard, .kit-grouped-row.radio, .kit-grouped-row.segmented",
           {{"padding", pad(k.h(8.5), k.w(12), k.h(8.5), k.w(12))}});
  css.rule(".kit-grouped-row.switch", {{"padding", pad(k.h(7.5), k.w(12), k.h(7.5), k.w(12))}});
  css.rule(".kit-grouped-row.slider", {{"padding", pad(k.h(8), k.w(12), k.h(4), k.w(12))}});
  css.raw(".kit-row-title { " + font(AppTypography::bodyBase(ink), 11.5) + " font-weight: 600; color: " + c.textPrimary.css() + "; }");
  // The longer selector outweighs the title's own 600, so a selected row's title turns bolder
  // without any change to the label.
  css.rule(".kit-grouped-row.selected .kit-row-title", {{"font-weight", "700"}});
  css.raw(".kit-row-subtitle { " + font(AppTypography::captionSm(ink), 10) + " color: " + c.textSecondary.css() + "; }");
  css.rule(".kit-leading-badge", {{"min-width", ascii::cssPx(k.r(28))}, {"min-height", ascii::cssPx(k.r(28))}, {"border-radius", ascii::cssPx(k.r(7))},
                                  {"background-color", c.surfaceRaised.css()}, {"border", "1px solid " + c.borderSubtle.css()}});
  css.rule(".kit-leading-badge .kit-icon", {{"color", c.textSecondary.css()}});
  // Recolours the fill and border of the badge above. Size, radius and border width stay with the
  // resting rule, so nothing moves when a badge becomes active.
  css.rule(".kit-leading-badge.active", {{"background-color", c.background.css()}, {"border-color", c.accent.css()}});
  css.rule(".kit-leading-badge.active .kit-icon", {{"color", c.accent.css()}});
  css.rule(".kit-value-pill", {{"background-color", c.surfaceRaised.css()}, {"border-radius", ascii::cssPx(k.r(5))},
                               {"padding", pad(k.h(2), k.w(6), k.h(2), k.w(6))}});
  // The dark palette's bright accent reads under 4.5:1 on the raised surface: a deeper shade then.
  css.raw(".kit-value-pill label { " + font(AppTypography::telemetryMonoSm(ink), 9.5) + " font-weight: 700; color: " +
          readableShade(c.accent, c.surfaceRaised).css() + "; }");
  // The mark is an icon, so its state is shown through the icon's colour. The selected rule has
  // one class more and wins whatever the order.
  css.rule(".kit-radio-mark .kit-icon", {{"color", c.textMuted.css()}});
  css.rule(".kit-radio-mark.selected .kit-icon", {{"color", c.accent.css()}});
  return css.str();
}

}  // namespace kestrune
