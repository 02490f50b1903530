/*
 * Builds the column of controls that edit the studio's theme and keeps them in step with the
 * cubit's state. The text fields and radius sliders are made once in the constructor; update()
 * then moves the sliders in place, and rebuilds the choice rows or the colour swatches only when a
 * key string made from the values they show has changed. A theme control's handler derives a new
 * theme from current() at the moment of the action and hands it to edit(), while the two switches
 * call the cubit directly. The text fields are not touched by update(), because their text lives
 * in buffers passed in by the creator.
 */
#include "app/features/cockpit_theme/theme_inspector_column.h"

#include "core/src/common/ascii_number.h"
#include "core/src/common/text_sanitize.h"

#include <glib.h>

#include <cmath>

#include "app/core/theme/theme_controller.h"
#include "app/core/views/custom_grouped_list.h"
#include "app/core/views/kit_support.h"
#include "app/core/views/wrap_box.h"
#include "core/src/localization/app_strings.h"
#include "core/src/theme/app_typography.h"

namespace kestrune {
namespace ti = theme_inspector;

namespace {

Gtk::Widget* findNamed(Gtk::Widget& root, const std::string& name) { return findWidgetByName(root, name); }

// A rebuild may start from a tap inside one of the children: they leave at once and are destroyed
// once that handler has returned.
void clear(Gtk::Box& box) { discardChildrenLater(box); }

// CSS takes only a point as decimal separator, so the size is written as fixed-point text and must
// not go through locale formatting.
Gtk::Label* sectionLabel(const std::string& text) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->set_xalign(0);
  addClasses(*label, {"kit-row-subtitle"});
  overrideWidgetCss(*label, "font-size: " + ascii::fixed(readableTextSize(NumericPaddingExtension::spMin(9.5)), 6) +
                                "px; font-weight: 800;");
  return label;
}

// The choices of one style row, named in the user's language.
template <typename E>
std::vector<CustomSegmentOption<E>> enumOptions(std::initializer_list<E> values) {
  // The options keep the order of the given list, which is the order of the segments, and a value
  // left out of the list cannot be picked in that row.
  std::vector<CustomSegmentOption<E>> options;
  for (E v : values) options.push_back({v, themeStyleName(v)});
  return options;
}

// Covers the state that rebuildChoices reads, so equal keys mean the rows on screen are still
// right. The two flags are written as 0 or 1: with a screen frame and embedding off, the key
// starts with "10", followed by the four style names. A new row that shows another value must add
// that value here, or it will keep showing the old one.
std::string choicesKeyOf(const CockpitThemeStudioState& s) {
  const auto& t = s.editingTheme;
  return std::to_string(t.background.shellScreenFrame.has_value()) + std::to_string(s.embedCurrentLayout) +
         std::string(themeEnumName(t.faceButtonShape)) + "/" + std::string(themeEnumName(t.surfaceStyle)) + "/" +
         std::string(themeEnumName(t.dpadStyle)) + "/" + std::string(themeEnumName(t.stickStyle));
}

}  // namespace

namespace {
// "layoutStudio." + `group` + the value's name with its first letter in upper case
// ("layoutStudio.dpadClassicCross").
template <typename E>
std::string styleNameIn(std::string_view group, E value) {
  // The name is copied because its first letter is changed, and it must not be empty since front()
  // is used unchecked. g_ascii_toupper ignores the locale, so the text key comes out the same
  // under Turkish casing rules, for example.
  std::string name(themeEnumName(value));
  name.front() = static_cast<char>(g_ascii_toupper(name.front()));
  return AppStrings::byKey("layoutStudio." + std::string(group) + name);
}
}  // namespace

// The argument's type selects the overload and with it the key group, which lets enumOptions stay
// one template for the four enums.
std::string themeStyleName(CockpitButtonShape value) { return styleNameIn("shape", value); }
std::string themeStyleName(CockpitSurfaceStyle value) { return styleNameIn("surface", value); }
std::string themeStyleName(CockpitDpadStyle value) { return styleNameIn("dpad", value); }
std::string themeStyleName(CockpitStickStyle value) { return styleNameIn("stick", value); }

// ---- swatch ---------------------------------------------------------------------------------------

ColorSwatchDot::ColorSwatchDot(std::string hex, bool selected, std::function<void()> onTap)
    : hex_(std::move(hex)), selected_(selected), onTap_(std::move(onTap)) {
  set_name("theme_swatch_" + hex_);
  // The 4 extra pixels leave a 2 pixel margin on each side, which on_draw takes off again. If 24
  // units resolve to 24 pixels, the widget asks for 28 and the circle's path has a radius of 11,
  // or 12 under the pointer; half of the 2.2 wide selection line still fits inside the 14
  // available.
  const int size = static_cast<int>(std::lround(Len::r(24).resolve()));
  set_size_request(size + 4, size + 4);
  // GTK delivers only the events in a widget's mask; without these the click and hover handlers
  // below could stay silent.
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
  set_tooltip_text(hex_);
  nameForAssistiveTechnologies(*this, hex_);
  // The keyboard runs the same tap() as the mouse. Corner radii of half the side turn the square's
  // outline into a circle around the dot.
  makeKeyboardControl(*this, [this] { tap(); }, CornerRadii::all((size + 4) / 2.0));
}

bool ColorSwatchDot::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width(), h = get_allocated_height();
  const double radius = std::min(w, h) / 2 - 2;
  const CockpitColor color = parseCockpitHexColor(hex_, CockpitColor{0xFFE11D48u});
  const double grow = hovered_ ? 1.0 : 0.0;
  cr->arc(w / 2, h / 2, radius + grow - 1, 0, 2 * M_PI);
  cr->set_source_rgba(color.red(), color.green(), color.blue(), color.alpha());
  // Keeps the circle's path after filling, so that the stroke below follows the same edge.
  cr->fill_preserve();
  cr->set_source_rgba(1, 1, 1, selected_ ? 1.0 : 0.24);
  cr->set_line_width(selected_ ? 2.2 : 1.0);
  cr->stroke();
  return false;  // the focus ring is painted after
}

// A press only arms click_; the tap waits for the release, where click_ decides whether the two
// make a click on this dot.
bool ColorSwatchDot::on_button_press_event(GdkEventButton* event) {
  click_.press(event);
  return false;
}

bool ColorSwatchDot::on_button_release_event(GdkEventButton* event) {
  if (click_.release(event, *this)) tap();
  return true;
}

bool ColorSwatchDot::on_enter_notify_event(GdkEventCrossing*) {
  hovered_ = true;
  setPointerCursor(get_window() ? get_window()->gobj() : nullptr, true);
  queue_draw();
  return false;
}

bool ColorSwatchDot::on_leave_notify_event(GdkEventCrossing*) {
  hovered_ = false;
  queue_draw();
  return false;
}

// ---- column ---------------------------------------------------------------------------------------

void showRowTextsWhole(Gtk::Widget& root) {
  // Walks the widget tree from the root down. Only labels that already wrap are changed: the line
  // limit and the ellipsis go, and a word wider than the row may break inside itself. Single-line
  // labels keep their settings.
  if (auto* label = dynamic_cast<Gtk::Label*>(&root); label && label->get_line_wrap()) {
    label->set_lines(-1);
    label->set_ellipsize(Pango::ELLIPSIZE_NONE);
    label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  }
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (Gtk::Widget* child : container->get_children()) showRowTextsWhole(*child);
  }
}

// The cubit must not be null, as its state is read before the constructor ends.
ThemeInspectorColumn::ThemeInspectorColumn(std::shared_ptr<CockpitThemeStudioCubit> cubit,
                                           Glib::RefPtr<Gtk::EntryBuffer> nameController,
                                           Glib::RefPtr<Gtk::EntryBuffer> backgroundController)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), cubit_(std::move(cubit)) {
  set_name("theme_inspector");
  content_.set_spacing(static_cast<int>(Len::h(10).resolve()));
  content_.set_margin_end(6);

  auto* heading = Gtk::make_managed<Gtk::Label>(AppStrings::themeStudioInspectorHeaderTitle());
  heading->set_name("theme_inspector_heading");
  wrapInsteadOfEllipsis(*heading, Gtk::JUSTIFY_LEFT);
  addClasses(*heading, {"kit-row-title"});
  overrideWidgetCss(*heading, "font-weight: 800;");
  content_.pack_start(*heading, Gtk::PACK_SHRINK);

  // The title is applied on each change, compared after trimming: typing a space after "Neon" in a
  // theme titled "Neon" makes no edit.
  nameField_ = Gtk::make_managed<CustomTextField>(TextFieldOptions{
      .controller = std::move(nameController),
      .label = AppStrings::themeStudioThemeTitleLabel(),
      .onChanged = [this](const std::string& text) {
        // The field following the theme (another one chosen, imported) is no edit of it: choosing
        // a built-in would otherwise give it a slug made from its title.
        if (text::trimmed(text) == current().title) return;
        // withName may return nothing for a text; the theme then keeps its title while the field
        // shows what was typed.
        if (auto theme = ti::withName(current(), text)) edit(*theme);
      }});
  nameField_->set_name("theme_name_field");
  content_.pack_start(*nameField_, Gtk::PACK_SHRINK);

  // Applied on submit and not on each change, so a half-typed path does not enter the theme.
  backgroundField_ = Gtk::make_managed<CustomTextField>(TextFieldOptions{
      .controller = std::move(backgroundController),
      .label = AppStrings::themeStudioBgImageFieldLabel(),
      .hint = AppStrings::themeStudioBgImageFieldHint(),
      .onSubmitted = [this](const std::string& text) {
        // A file typed here is the user's own choice: it may travel in exports.
        if (auto path = ti::localPathOfBackgroundField(text)) cubit_->allowUserPickedBackground(*path);
        // Runs for whatever was submitted; only the permission above depends on the text naming a
        // local path.
        edit(ti::withBackgroundField(current(), text));
      }});
  backgroundField_->set_name("theme_background_field");
  content_.pack_start(*backgroundField_, Gtk::PACK_SHRINK);

  // Packed while still empty to fix its place between the fields and the sliders; rebuilds replace
  // only what is inside it.
  content_.pack_start(choices_, Gtk::PACK_SHRINK);

  // The sliders stay for the column's life and follow the state in place, so a drag is never cut
  // off by a rebuild.
  const std::pair<ti::RadiusField, std::string> sliderRows[] = {
      {ti::RadiusField::faceButton, AppStrings::themeStudioSliderFaceRadius()},
      {ti::RadiusField::dpad, AppStrings::themeStudioSliderDpadRadius()},
      {ti::RadiusField::shoulder, AppStrings::themeStudioSliderShoulderRadius()},
      {ti::RadiusField::touchpad, AppStrings::themeStudioSliderTouchpadRadius()},
  };
  std::vector<Gtk::Widget*> rows;
  const CockpitThemeModel& theme = current();
  for (const auto& [sliderField, title] : sliderRows) {
    // A plain copy, because a C++17 lambda cannot capture a structured binding.
    const ti::RadiusField field = sliderField;
    const ti::RadiusSlider range = ti::radiusRange(field);
    auto* row = CustomGroupedListItem::slider(
        {.title = title}, ti::radiusLabel(theme, field),
        SliderOptions{.value = std::clamp(ti::radiusOf(theme, field), range.min, range.max),
                      .onChanged = [this, field](double value) { edit(ti::withRadius(current(), field, value)); },
                      .min = range.min,
                      .max = range.max});
    // The enum's number is the index into both arrays, and update() casts the index back to the
    // enum. The RadiusField values must therefore count up from 0 and stay within the arrays.
    const auto index = static_cast<std::size_t>(field);
    row->set_name(std::string("theme_slider_row_") + std::to_string(index));
    // Finds the value label through the row's inner structure: the first child of the named pill
    // box. update() skips an entry that is null.
    if (auto* pill = dynamic_cast<Gtk::Box*>(findNamed(*row, "custom_grouped_list_value_pill"))) {
      auto children = pill->get_children();
      if (!children.empty()) sliderLabels_[index] = dynamic_cast<Gtk::Label*>(children.front());
    }
    const auto found = widgetsOfType<CustomSlider>(*row);
    sliders_[index] = found.empty() ? nullptr : found.front();
    rows.push_back(row);
  }
  content_.pack_start(*Gtk::make_managed<CustomGroupedList>(rows), Gtk::PACK_SHRINK);
  content_.pack_start(swatchBox_, Gtk::PACK_SHRINK);

  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll_.add(content_);
  scroll_.set_vexpand(true);
  pack_start(scroll_, Gtk::PACK_EXPAND_WIDGET);
  // Has to come last: it uses the slider arrays filled above and gives the two still empty boxes
  // their first rows.
  update(cubit_->state());
}

// Brings the controls in line with a state and may be called again with the same one, which then
// rebuilds nothing.
void ThemeInspectorColumn::update(const CockpitThemeStudioState& state) {
  const CockpitThemeModel& theme = state.editingTheme;
  for (std::size_t i = 0; i < sliders_.size(); ++i) {
    const auto field = static_cast<ti::RadiusField>(i);
    const ti::RadiusSlider range = ti::radiusRange(field);
    const double shown = std::clamp(ti::radiusOf(theme, field), range.min, range.max);
    // Only a user's move reports a value, so showing the clamped value is no edit (a circle keeps
    // its 999).
    if (sliders_[i] && std::abs(sliders_[i]->get_value() - shown) > 1e-9) sliders_[i]->set_value(shown);
    // Set even when the slider stays put, since two radii beyond the same end of the range share a
    // position but can differ in their text.
    if (sliderLabels_[i]) sliderLabels_[i]->set_text(ti::radiusLabel(theme, field));
  }
  // Dragging a radius slider changes neither key as long as shape, styles and colours stay the
  // same, so the rows below and above it are left alone.
  const std::string choices = choicesKeyOf(state);
  if (choices != choicesKey_) {
    // Stored before rebuilding, so an update with the same values that arrives during the rebuild
    // does not start another.
    choicesKey_ = choices;
    rebuildChoices(state);
  }
  const std::string swatches = theme.primaryAccentColorHex + "/" + theme.background.primaryColorHex;
  if (swatches != swatchesKey_) {
    swatchesKey_ = swatches;
    rebuildSwatches(state);
  }
}

void ThemeInspectorColumn::rebuildChoices(const CockpitThemeStudioState& state) {
  clear(choices_);
  const CockpitThemeModel& theme = state.editingTheme;
  using S = CockpitButtonShape;
  using F = CockpitSurfaceStyle;
  using D = CockpitDpadStyle;
  using K = CockpitStickStyle;
  // The state is used only for what the rows show at first. The handlers capture this and read
  // current() when they run, so a change made through one row is not undone by a later tap in
  // another.
  std::vector<Gtk::Widget*> rows{
      CustomGroupedListItem::switchRow({.title = AppStrings::themeStudioHandheldBezelToggleTitle(),
                                        .subtitle = AppStrings::themeStudioHandheldBezelToggleSub(),
                                        .leading = {.glyph = MaterialIcons::tv}},
                                       theme.background.shellScreenFrame.has_value(),
                                       [this](bool on) { cubit_->toggleHandheldScreenBezel(on); }),
      CustomGroupedListItem::switchRow({.title = AppStrings::themeStudioEmbedLayoutToggleTitle(),
                                        .leading = {.glyph = MaterialIcons::dashboard}},
                                       state.embedCurrentLayout,
                                       [this](bool on) { cubit_->setEmbedCurrentLayout(on); }),
      CustomGroupedListItem::segmented<S>(
          {.title = AppStrings::themeStudioSectionFaceShape()},
          enumOptions<S>({S::circle, S::squircle, S::roundedRect, S::pill, S::diamond, S::octagon}),
          theme.faceButtonShape, [this](const S& shape) { edit(ti::withFaceShape(current(), shape)); }, true),
      CustomGroupedListItem::segmented<F>(
          {.title = AppStrings::themeStudioSectionSurfaceStyle()},
          enumOptions<F>({F::glass, F::flat, F::outlined, F::beveled, F::neonGlow}), theme.surfaceStyle,
          [this](const F& style) { edit(current().copyWith({.surfaceStyle = style})); }, true),
      CustomGroupedListItem::segmented<D>(
          {.title = AppStrings::themeStudioSectionDpadStyle()},
          enumOptions<D>({D::classicCross, D::splitDirectional, D::circularDisc, D::roundedCross}), theme.dpadStyle,
          [this](const D& style) { edit(current().copyWith({.dpadStyle = style})); }, true),
      CustomGroupedListItem::segmented<K>(
          {.title = AppStrings::themeStudioSectionStickStyle()},
          enumOptions<K>({K::telemetryRing, K::concaveCap, K::convexDome, K::arcadeBall, K::minimalRing}),
          theme.stickStyle, [this](const K& style) { edit(current().copyWith({.stickStyle = style})); }, true),
  };
  // Needed on every rebuild, because the new rows bring new labels with their own line limits.
  for (Gtk::Widget* row : rows) showRowTextsWhole(*row);
  choices_.pack_start(*Gtk::make_managed<CustomGroupedList>(rows), Gtk::PACK_SHRINK);
  // GTK 3 widgets start hidden, so rows added after the column was shown would not appear without
  // this.
  choices_.show_all();
}

// Builds a titled row of dots for the accent colour and one for the background colour. The dot
// matching the theme's colour is drawn as selected; a colour outside the list leaves its row with
// none.
void ThemeInspectorColumn::rebuildSwatches(const CockpitThemeStudioState& state) {
  clear(swatchBox_);
  swatchBox_.set_spacing(6);
  auto addRow = [this](const std::string& title, const auto& swatches, const std::string& currentHex,
                       std::function<CockpitThemeModel(const std::string&)> apply) {
    swatchBox_.pack_start(*sectionLabel(title), Gtk::PACK_SHRINK);
    auto* flow = Gtk::make_managed<WrapBox>(2, 2);
    for (const char* hex : swatches) {
      // The callback keeps the bare pointer and its own copy of apply, as both are used long after
      // addRow has returned. The swatch lists must therefore hold strings that outlive the dots.
      flow->add(*Gtk::make_managed<ColorSwatchDot>(hex, ti::sameHex(hex, currentHex), [this, apply, hex] {
        edit(apply(hex));
      }));
    }
    swatchBox_.pack_start(*flow, Gtk::PACK_SHRINK);
  };
  const CockpitThemeModel& theme = state.editingTheme;
  addRow(AppStrings::themeStudioSectionAccentColor(), ti::kAccentSwatches, theme.primaryAccentColorHex,
         [this](const std::string& hex) { return current().copyWith({.primaryAccentColorHex = hex}); });
  addRow(AppStrings::themeStudioSectionBgColor(), ti::kBackgroundSwatches, theme.background.primaryColorHex,
         [this](const std::string& hex) {
           // The colour sits inside the nested background, so that is copied with one field
           // replaced and the rest of it, such as the screen frame, is carried over.
           const auto& t = current();
           return t.copyWith({.background = t.background.copyWith({.primaryColorHex = hex})});
         });
  swatchBox_.show_all();
}

}  // namespace kestrune
