/*
 * Builds the kit's elevated, text and icon buttons on top of CustomHover, which is given the
 * corner radius, press depth, raised edge and tap action. Each constructor fills a content box,
 * tags it with a variant class for the style sheet and dims the button when it has no action to
 * run. Colours that the style sheet cannot know, such as a caller's own fill, are written as
 * widget CSS. Elevated and icon buttons listen to the theme to renew colours, depth and lengths;
 * the text button uses fixed pixel sizes and connects to nothing.
 */
#include "app/core/views/custom_buttons.h"

#include <cmath>

#include "core/src/common/ascii_number.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/views/kit_support.h"

namespace kestrune {

namespace {
// The returned word must match a class in the style sheet. A variant added to the enum without a
// case here falls through to "filled".
const char* variantClass(ElevatedVariant v) {
  switch (v) {
    case ElevatedVariant::filled: return "filled";
    case ElevatedVariant::tonal: return "tonal";
    case ElevatedVariant::outlined: return "outlined";
    case ElevatedVariant::destructive: return "destructive";
    case ElevatedVariant::contrast: return "contrast";
  }
  return "filled";
}
const char* variantClass(TextButtonVariant v) {
  switch (v) {
    case TextButtonVariant::standard: return "standard";
    case TextButtonVariant::muted: return "muted";
    case TextButtonVariant::destructive: return "destructive";
  }
  return "standard";
}

// A button's words are all shown: a button squeezed below its one-line width takes more lines
// (between words where they fit) rather than cutting its text. It asks for no more least width
// than before, so no row of buttons makes the window wider.
void prepareLabel(Gtk::Label& label, const std::string& text) {
  label.set_text(text);
  wrapInsteadOfEllipsis(label, Gtk::JUSTIFY_CENTER);
}
}  // namespace

// Changes the look alone: taps, keys and focus stay as they were, so the caller must withhold the
// action itself.
void applyEnabledOpacity(Gtk::Widget& widget, bool enabled) {
  // Set at once: the controls are rebuilt by their callers, so there is no earlier value to fade.
  widget.set_opacity(enabled ? 1.0 : kDisabledOpacity);
}

CustomElevatedButton::CustomElevatedButton(ElevatedVariant variant, ElevatedButtonOptions options,
                                           FilledOverrides overrides)
    : CustomHover(HoverOptions{}), variant_(variant), options_(std::move(options)), overrides_(overrides) {
  const auto colors = elevatedButtonColors(variant_, ThemeController::instance().colors(), overrides_);
  setPressDepth(1.5);
  setBorderRadius(CornerRadii::all(8));
  setHighlighted(options_.highlighted);
  // Asking for a raised button is not enough: the variant must also have a depth colour, otherwise
  // it stays flat.
  setRaised(options_.raised && colors.depth.has_value(), colors.depth);

  addClasses(content_, {"kit-elevated-button", variantClass(variant_)});
  setClass(content_, "highlighted", options_.highlighted);
  content_.set_halign(Gtk::ALIGN_FILL);
  content_.set_valign(Gtk::ALIGN_FILL);
  // The height is a minimum, rounded to whole pixels: 37.5 becomes 38. The width of -1 is left to
  // the layout.
  if (options_.height) content_.set_size_request(-1, static_cast<int>(std::lround(*options_.height)));

  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  row->set_halign(Gtk::ALIGN_CENTER);
  row->set_valign(Gtk::ALIGN_CENTER);
  // While loading, the ring stands in for the label and both icons. label_ is neither filled nor
  // packed then, so label() returns an empty label.
  if (options_.isLoading) {
    // The ring takes the button's text colour: in the theme's primary colour it would vanish on
    // the accent fill of the filled variant.
    spinner_ = std::make_unique<CustomLoadingIndicator>(Len::r(16), Len::r(16), colors.foreground);
    row->pack_start(*spinner_, Gtk::PACK_SHRINK);
  } else {
    if (options_.leadingIcon) {
      leading_ = std::make_unique<AppIcon>(*options_.leadingIcon, Len::r(15));
      leading_->set_margin_end(static_cast<int>(std::lround(NumericPaddingExtension::w(6))));
      row->pack_start(*leading_, Gtk::PACK_SHRINK);
    }
    prepareLabel(label_, options_.label);
    row->pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
    if (options_.trailingIcon) {
      trailing_ = std::make_unique<AppIcon>(*options_.trailingIcon, Len::r(15));
      trailing_->set_margin_start(static_cast<int>(std::lround(NumericPaddingExtension::w(6))));
      row->pack_start(*trailing_, Gtk::PACK_SHRINK);
    }
  }
  content_.pack_start(*row, Gtk::PACK_EXPAND_WIDGET);
  add(content_);
  set_hexpand(options_.expand);
  // Without expand the button keeps its natural width at the start of its space instead of filling
  // it.
  set_halign(options_.expand ? Gtk::ALIGN_FILL : Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_START);
  if (options_.tooltip) set_tooltip_text(*options_.tooltip);

  // While loading the action is withheld.
  if (isEnabled()) setOnTap(options_.onPressed);
  if (options_.isLoading && options_.onPressed) {
    // Busy with what it was pressed for: it keeps its place in the Tab round, so a press made from
    // the keyboard leaves the focus on it (built anew, busy) while it works; keys do nothing then.
    set_can_focus(true);
    // The label has no text while loading, so assistive technologies get the name from the
    // options.
    if (auto accessible = get_accessible()) {
      accessible->set_role(Atk::ROLE_PUSH_BUTTON);
      accessible->set_name(options_.label);
    }
  }
  // A loading button counts as not enabled, so it is dimmed to 0.45 as well.
  applyEnabledOpacity(*this, isEnabled());
  applyColors();
  show_all();
  themeChanged_ = ThemeController::instance().signal_changed().connect([this] {
    applyColors();
    applySizes();
  });
}

CustomElevatedButton::~CustomElevatedButton() { themeChanged_.disconnect(); }

bool CustomElevatedButton::isEnabled() const { return options_.onPressed && !options_.isLoading; }

// Runs at construction and on each theme change. The depth is renewed for every variant, but the
// rest is for a filled button with a colour of its own.
void CustomElevatedButton::applyColors() {
  const auto colors = elevatedButtonColors(variant_, ThemeController::instance().colors(), overrides_);
  setRaised(options_.raised && colors.depth.has_value(), colors.depth);
  // Other buttons take their colours from the variant class. One override is enough to go on: with
  // a background alone, both fill and text colour are still written, the text in the foreground
  // that elevatedButtonColors() returns. fill must hold a colour for the filled variant.
  if (variant_ != ElevatedVariant::filled || (!overrides_.background && !overrides_.foreground)) return;
  overrideWidgetCss(content_, "background-color: " + colors.fill->css() + ";");
  overrideWidgetCss(label_, "color: " + colors.foreground.css() + ";");
  // The CSS above covers the content box's fill and the label's text; icons are coloured through
  // their own setter.
  if (leading_) leading_->setColor(colors.foreground);
  if (trailing_) trailing_->setColor(colors.foreground);
}

// The gaps were resolved to pixels at construction and have to be resolved again. Rounding is to
// the nearest pixel, so 7.5 gives 8.
void CustomElevatedButton::applySizes() {
  const int gap = static_cast<int>(std::lround(NumericPaddingExtension::w(6)));
  if (leading_) leading_->set_margin_end(gap);
  if (trailing_) trailing_->set_margin_start(gap);
}

// The hover values are positional and must follow the field order of HoverOptions. The options
// themselves are not kept: what is needed later lives in the widgets and the tap action.
CustomTextButton::CustomTextButton(TextButtonVariant variant, TextButtonOptions options)
    : CustomHover(HoverOptions{{}, 2.0, false, std::nullopt, false, 1.02, 0.98, CornerRadii::all(8)}),
      variant_(variant) {
  addClasses(content_, {"kit-text-button", variantClass(variant_)});
  content_.set_halign(Gtk::ALIGN_FILL);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  row->set_halign(Gtk::ALIGN_CENTER);
  if (options.icon) {
    icon_ = std::make_unique<AppIcon>(*options.icon, Len::px(16));
    icon_->set_margin_end(6);
    row->pack_start(*icon_, Gtk::PACK_SHRINK);
  }
  prepareLabel(label_, options.label);
  row->pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
  content_.pack_start(*row, Gtk::PACK_EXPAND_WIDGET);
  add(content_);
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_START);
  // An empty function is passed on as it is, and the line below dims the button in that case.
  setOnTap(options.onPressed);
  applyEnabledOpacity(*this, static_cast<bool>(options.onPressed));
  show_all();
}

CustomIconButton::CustomIconButton(IconButtonVariant variant, IconButtonOptions options, std::optional<Argb> ghostColor)
    : CustomHover(HoverOptions{}), variant_(variant), options_(std::move(options)) {
  const auto colors = iconButtonColors(variant_, ThemeController::instance().colors(), ghostColor);
  setBorderRadius(CornerRadii::all(8));
  setPressDepth(options_.raised ? 1.5 : 1.0);
  setRaised(options_.raised && colors.depth.has_value(), colors.depth);
  addClasses(content_, {"kit-icon-button", variant_ == IconButtonVariant::tonal ? "tonal" : "ghost"});
  // Without a ghostColor the icon keeps the CSS colour of its view, and so follows the style
  // sheet.
  icon_ = std::make_unique<AppIcon>(options_.icon, options_.size.value_or(Len::r(16)), ghostColor);
  icon_->set_halign(Gtk::ALIGN_CENTER);
  icon_->set_valign(Gtk::ALIGN_CENTER);
  content_.pack_start(*icon_, Gtk::PACK_EXPAND_WIDGET);
  // Used once now and again on each theme change. It renews the depth as well as the padding, and
  // leaves the padding to the style sheet when the options give none. ghostColor is captured by
  // value because the parameter is gone by then.
  auto applyPadding = [this, ghostColor] {
    const auto c = iconButtonColors(variant_, ThemeController::instance().colors(), ghostColor);
    setRaised(options_.raised && c.depth.has_value(), c.depth);
    if (options_.padding)
      overrideWidgetCss(content_, "padding: " + ascii::fixed(options_.padding->resolve(), 6) + "px;");
  };
  applyPadding();
  themeChanged_ = ThemeController::instance().signal_changed().connect(applyPadding);
  add(content_);
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_START);
  // The button has no text, so the tooltip doubles as its name for assistive technologies; without
  // a tooltip no name is set here.
  if (options_.tooltip) {
    set_tooltip_text(*options_.tooltip);
    nameForAssistiveTechnologies(*this, *options_.tooltip);
  }
  setOnTap(options_.onPressed);
  applyEnabledOpacity(*this, static_cast<bool>(options_.onPressed));
  show_all();
}

CustomIconButton::~CustomIconButton() { themeChanged_.disconnect(); }

}  // namespace kestrune
