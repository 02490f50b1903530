/*
 * Builds the rows of a grouped settings list and the panel that stacks them. A row factory creates
 * the item, fills frame_ (through headLine() for all kinds but custom) and then calls finish(),
 * which puts frame_ into the row, inside a CustomHover when the row can be tapped. On the way the
 * helpers store pointers to the parts they make, and the setters use these to change a live row
 * without building it again. CustomGroupedList takes finished rows or other widgets, links the
 * radio rows into one choice group and packs them all under an optional header.
 */
#include "app/core/views/custom_grouped_list.h"

#include <cmath>
#include <cstdio>

#include "core/src/common/ascii_number.h"
#include "app/core/views/accessible_names.h"
#include "app/core/views/accessible_states.h"
#include "app/core/views/app_icon.h"
#include "app/core/views/kit_support.h"
#include "app/core/views/phrase_lines.h"
#include "app/core/theme/theme_controller.h"

namespace kestrune {

namespace {

const char* kindClass(GroupedRowKind k) {
  switch (k) {
    case GroupedRowKind::standard: return "standard";
    case GroupedRowKind::switchRow: return "switch";
    case GroupedRowKind::radio: return "radio";
    case GroupedRowKind::slider: return "slider";
    case GroupedRowKind::segmented: return "segmented";
    case GroupedRowKind::custom: return "custom";
  }
  // Reached only by a value outside the enumerators, which is then styled as a standard row.
  return "standard";
}
}  // namespace

// The style classes go on frame_, not on the outer box. frame_ has no parent yet: until finish()
// packs it, nothing put into it can appear.
CustomGroupedListItem::CustomGroupedListItem(GroupedRowKind kind, bool selected)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), kind_(kind), selected_(selected) {
  set_name("custom_grouped_list_item");
  addClasses(frame_, {"kit-grouped-row", kindClass(kind)});
  setClass(frame_, "selected", selected);
}

// Call it once, after the content is in: title_ is filled by textBlock(), so an earlier call would
// find no name for the row. An empty onTap leaves hover_ null, and the row then has no hover look,
// no tap and no Tab stop of its own.
void CustomGroupedListItem::finish(std::function<void()> onTap) {
  onTap_ = std::move(onTap);
  if (onTap_) {
    hover_ = Gtk::make_managed<CustomHover>(HoverOptions{onTap_, 1.2, false, std::nullopt, false, 1.0, 1.0, CornerRadii::all(8)});
    hover_->add(frame_);
    // With an empty title the wrapper keeps the naming its constructor set up, after the text it
    // shows.
    if (!title_.empty()) nameForAssistiveTechnologies(*hover_, title_);
    pack_start(*hover_, Gtk::PACK_EXPAND_WIDGET);
  } else {
    pack_start(frame_, Gtk::PACK_EXPAND_WIDGET);
  }
  show_all();
}

// A ready-made view wins over a glyph and leaves badge_ and badgeIcon_ null, so setSwitchValue()
// won't restyle it. Without a view the glyph must be set, because it is dereferenced below;
// headLine() checks that one of the two is there.
Gtk::Widget* CustomGroupedListItem::leadingBadge(const RowLeading& leading, Argb accent, bool active) {
  if (leading.view) {
    leading.view->set_valign(Gtk::ALIGN_CENTER);
    return leading.view;
  }
  auto* badge = Gtk::make_managed<Gtk::Box>();
  badge->set_name("custom_grouped_list_leading_badge");
  badge->get_style_context()->add_class("kit-leading-badge");
  setClass(*badge, "active", active);
  badge->set_valign(Gtk::ALIGN_CENTER);
  const auto& c = ThemeController::instance().colors();
  // Only an accent that differs from the theme's, such as a radio row's activeColor, needs its own
  // border rule; otherwise the "active" class is enough.
  if (active && accent != c.accent) overrideWidgetCss(*badge, "border-color: " + accent.css() + ";");
  // The glyph's own colour comes first, then the accent while the row is active. With neither, the
  // icon gets no colour and AppIcon falls back to its default.
  std::optional<Argb> color = leading.glyphColor;
  if (!color && active) color = accent;
  auto* icon = Gtk::make_managed<AppIcon>(*leading.glyph, Len::r(15), color);
  badge_ = badge;
  badgeIcon_ = icon;
  badgeGlyphColor_ = leading.glyphColor;
  icon->set_halign(Gtk::ALIGN_CENTER);
  icon->set_valign(Gtk::ALIGN_CENTER);
  badge->pack_start(*icon, Gtk::PACK_EXPAND_WIDGET);
  return badge;
}

// Besides building the labels it records title_, titleLabel_ and subtitle_, which finish(),
// slider() and setSubtitle() rely on. A subtitle that is present but empty still gets a label, so
// its text can be set later.
Gtk::Box* CustomGroupedListItem::textBlock(const Common& common) {
  auto* block = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  block->set_valign(Gtk::ALIGN_CENTER);
  title_ = common.title;
  auto* title = Gtk::make_managed<Gtk::Label>(common.title);
  title->get_style_context()->add_class("kit-row-title");
  title->set_name("custom_grouped_list_title");
  title->set_xalign(0.0);
  titleLabel_ = title;
  // A long title takes more lines: the row grows, the text stays whole.
  wrapInsteadOfEllipsis(*title, Gtk::JUSTIFY_LEFT);
  block->pack_start(*title, Gtk::PACK_SHRINK);
  if (common.subtitle) {
    auto* sub = Gtk::make_managed<Gtk::Label>(*common.subtitle);
    sub->get_style_context()->add_class("kit-row-subtitle");
    // Whole in as many lines as it needs, however narrow the panel (a permission's description
    // in German takes four).
    wrapInsteadOfEllipsis(*sub, Gtk::JUSTIFY_LEFT);
    sub->set_margin_top(px(Len::h(2)));
    block->pack_start(*sub, Gtk::PACK_SHRINK);
    subtitle_ = sub;
  }
  return block;
}

Gtk::Box* CustomGroupedListItem::headLine(const Common& common, Argb accent, bool active,
                                          Gtk::Widget* trailing) {
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  if (common.leading.glyph || common.leading.view) {
    auto* badge = leadingBadge(common.leading, accent, active);
    badge->set_margin_end(px(Len::w(10)));
    line->pack_start(*badge, Gtk::PACK_SHRINK);
  }
  // The text takes all the spare width, which pushes the trailing view to the far end of the row.
  line->pack_start(*textBlock(common), Gtk::PACK_EXPAND_WIDGET);
  if (trailing) {
    trailing->set_margin_start(px(Len::w(8)));
    trailing->set_valign(Gtk::ALIGN_CENTER);
    line->pack_start(*trailing, Gtk::PACK_SHRINK);
  }
  return line;
}

CustomGroupedListItem* CustomGroupedListItem::standard(Common common, bool isSelected, Gtk::Widget* trailing,
                                                       std::function<void()> onTap) {
  // The constructor is private, so make_managed could not call it. The row is managed all the
  // same: the container it is packed into takes ownership.
  auto* row = Gtk::manage(new CustomGroupedListItem(GroupedRowKind::standard, isSelected));
  const auto& c = ThemeController::instance().colors();
  row->frame_.pack_start(*row->headLine(common, c.accent, isSelected, trailing), Gtk::PACK_EXPAND_WIDGET);
  row->finish(std::move(onTap));
  return row;
}

// Both ways to flip the value end in the switch's active property: a row tap sets it, and its
// change signal calls onChanged. One flip therefore reports once, whichever part was clicked.
CustomGroupedListItem* CustomGroupedListItem::switchRow(Common common, bool value, std::function<void(bool)> onChanged) {
  auto* row = Gtk::manage(new CustomGroupedListItem(GroupedRowKind::switchRow, false));
  const auto& c = ThemeController::instance().colors();
  auto* sw = Gtk::make_managed<Gtk::Switch>();
  sw->set_name("custom_grouped_list_switch");
  sw->get_style_context()->add_class("kit-switch");
  ringWholeControl(*sw, 3);
  // Set before the signal is connected, so building a row that starts switched on reports nothing.
  sw->set_active(value);
  row->switch_ = sw;
  // The connection is kept so that setSwitchValue() can block it.
  row->switchChanged_ =
      sw->property_active().signal_changed().connect([sw, onChanged] { if (onChanged) onChanged(sw->get_active()); });
  row->frame_.pack_start(*row->headLine(common, c.accent, value, sw), Gtk::PACK_EXPAND_WIDGET);
  // A tap anywhere on the row flips the value exactly as the switch does. The keyboard stops once,
  // on the switch (a real switch to assistive technologies, named by the row's title).
  row->finish([sw] { sw->set_active(!sw->get_active()); });
  // hover_ can't be null here, as finish() was given an action. CustomHover makes itself focusable
  // whenever it has one, so this must come after finish(), and a later setOnTap() on the wrapper
  // would undo it.
  row->hover_->set_can_focus(false);
  nameForAssistiveTechnologies(*sw, common.title);
  return row;
}

// Reached through radio(), which passes a non-empty action even when its onChanged is empty. Such
// a row still takes taps and focus but reports nothing.
CustomGroupedListItem* CustomGroupedListItem::radioRow(Common common, bool selected, std::function<void()> onTap,
                                                       std::optional<Argb> activeColor) {
  auto* row = Gtk::manage(new CustomGroupedListItem(GroupedRowKind::radio, selected));
  const auto& c = ThemeController::instance().colors();
  const Argb active = activeColor.value_or(c.accent);
  auto* mark = Gtk::make_managed<AppIcon>(selected ? MaterialIcons::checkCircle : MaterialIcons::radioButtonOff, Len::r(17),
                                          selected ? active : c.textMuted);
  mark->set_name("custom_grouped_list_radio_mark");
  row->frame_.pack_start(*row->headLine(common, active, selected, mark), Gtk::PACK_EXPAND_WIDGET);
  row->finish(std::move(onTap));
  // The mark is drawn: a screen reader hears the chosen row from its states.
  if (row->hover_) announceAsChoice(*row->hover_, selected, /*inList=*/true);
  return row;
}

// The label in the pill is the caller's text and does not follow the thumb by itself;
// setSliderValue() updates the two together.
CustomGroupedListItem* CustomGroupedListItem::slider(Common common, std::string valueLabel, SliderOptions sliderOptions) {
  auto* row = Gtk::manage(new CustomGroupedListItem(GroupedRowKind::slider, false));
  const auto& c = ThemeController::instance().colors();
  auto* pill = Gtk::make_managed<Gtk::Box>();
  pill->set_name("custom_grouped_list_value_pill");
  pill->get_style_context()->add_class("kit-value-pill");
  row->valueLabel_ = Gtk::make_managed<Gtk::Label>(valueLabel);
  pill->pack_start(*row->valueLabel_, Gtk::PACK_SHRINK);
  row->frame_.pack_start(*row->headLine(common, c.accent, false, pill), Gtk::PACK_SHRINK);
  auto* slider = Gtk::make_managed<CustomSlider>(std::move(sliderOptions));
  row->slider_ = slider;
  // Read by the row's title, which captions it.
  if (row->titleLabel_) captionControl(*row->titleLabel_, *slider);
  slider->set_size_request(-1, px(Len::h(22)));
  slider->set_margin_top(px(Len::h(2)));
  row->frame_.pack_start(*slider, Gtk::PACK_SHRINK);
  // No row action: pointer and keyboard input belong to the slider alone.
  row->finish({});
  return row;
}

void CustomGroupedListItem::setSwitchValue(bool value) {
  if (!switch_) return;
  // After a user's flip the switch already holds the new value when the holder calls this, but the
  // badge still shows the old one. That is why the badge is updated outside this check.
  if (switch_->get_active() != value) {
    switchChanged_.block();
    switch_->set_active(value);
    switchChanged_.unblock();
  }
  // The badge lights up with the switch, as a row built with this value shows it.
  if (badge_ && badgeIcon_) {
    setClass(*badge_, "active", value);
    const auto& c = ThemeController::instance().colors();
    // The same order of colours as in leadingBadge(): a glyph with its own colour keeps it, and
    // one without gets the accent when on and no colour when off.
    badgeIcon_->setColor(badgeGlyphColor_ ? badgeGlyphColor_ : (value ? std::optional<Argb>(c.accent) : std::nullopt));
  }
}

// GTK clamps the value to the slider's range, but it is not snapped to the divisions: that happens
// only in the slider's change-value handler.
void CustomGroupedListItem::setSliderValue(double value, const std::string& label) {
  // set_value reports through value-changed only; the row's handler listens to change-value (user
  // moves), so a value set here never comes back as a change.
  if (slider_) slider_->set_value(value);
  if (valueLabel_) valueLabel_->set_text(label);
}

void CustomGroupedListItem::setSubtitle(const std::string& text) {
  if (subtitle_ && subtitle_->get_text() != text) subtitle_->set_text(text);
}

CustomGroupedListItem* CustomGroupedListItem::segmentedRow(Common common, SegmentedControlBase& control) {
  auto* row = Gtk::manage(new CustomGroupedListItem(GroupedRowKind::segmented, false));
  row->segmented_ = &control;
  // Without a title the whole head line is left out, along with any subtitle and leading part, and
  // setSubtitle() then does nothing.
  if (!common.title.empty()) {
    const auto& c = ThemeController::instance().colors();
    auto* line = row->headLine(common, c.accent, false, nullptr);
    line->set_margin_bottom(px(Len::h(6)));
    row->frame_.pack_start(*line, Gtk::PACK_SHRINK);
  }
  control.set_halign(Gtk::ALIGN_FILL);
  row->frame_.pack_start(control, Gtk::PACK_SHRINK);
  row->finish({});
  return row;
}

CustomGroupedListItem* CustomGroupedListItem::custom(Gtk::Widget& child, Insets padding) {
  auto* row = Gtk::manage(new CustomGroupedListItem(GroupedRowKind::custom, false));
  // CSS reads the four values clockwise from the top: top, right, bottom, left.
  overrideWidgetCss(row->frame_, "padding: " + ascii::cssPx(padding.top) + " " + ascii::cssPx(padding.right) + " " +
                                      ascii::cssPx(padding.bottom) + " " + ascii::cssPx(padding.left) + ";");
  row->frame_.pack_start(child, Gtk::PACK_EXPAND_WIDGET);
  row->finish({});
  return row;
}

CustomGroupedList::CustomGroupedList(std::vector<Gtk::Widget*> items, GroupedListOptions options)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  set_name("custom_grouped_list");
  get_style_context()->add_class("kit-grouped-list");
  // An icon alone makes no header; it shows only beside a title or an action.
  if (options.title || options.action) {
    header_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    header_->set_name("custom_grouped_list_header");
    header_->get_style_context()->add_class("kit-grouped-list-header");
    header_->set_margin_start(px(Len::w(2)));
    header_->set_margin_end(px(Len::w(2)));
    header_->set_margin_bottom(px(Len::h(6)));
    if (options.icon) {
      auto* icon = Gtk::make_managed<AppIcon>(*options.icon, Len::r(13));
      icon->set_margin_end(px(Len::w(5)));
      icon->set_valign(Gtk::ALIGN_CENTER);
      header_->pack_start(*icon, Gtk::PACK_SHRINK);
    }
    // Created even when there is only an action: the empty caption fills the width and keeps the
    // action at the far end.
    auto* caption = Gtk::make_managed<Gtk::Label>(options.title.value_or(""));
    caption->get_style_context()->add_class("kit-grouped-list-title");
    caption->set_name("custom_grouped_list_caption");
    // A long caption (a narrow panel's) takes more lines.
    wrapInsteadOfEllipsis(*caption, Gtk::JUSTIFY_LEFT);
    header_->pack_start(*caption, Gtk::PACK_EXPAND_WIDGET);
    if (options.action) header_->pack_start(*options.action, Gtk::PACK_SHRINK);
    pack_start(*header_, Gtk::PACK_SHRINK);
  }
  panel_.get_style_context()->add_class("kit-grouped-list-panel");
  setClass(panel_, "bordered", options.bordered);
  std::string css;
  if (options.backgroundColor) css += "background-color: " + options.backgroundColor->css() + ";";
  // A radius of 12, the default of GroupedListOptions, adds no rule and leaves the corners to the
  // stylesheet.
  if (options.radius != 12) css += " border-radius: " + ascii::fixed(options.radius, 6) + "px;";
  if (!css.empty()) overrideWidgetCss(panel_, css);
  // The rows that are options of one choice (a list of languages) form its group.
  std::vector<Gtk::Widget*> choices;
  // Only radio rows pass this test, since radioRow() marks their wrapper as a choice. Rows without
  // a wrapper and widgets that aren't rows are skipped here but still packed below.
  for (Gtk::Widget* item : items) {
    auto* row = dynamic_cast<CustomGroupedListItem*>(item);
    if (row && row->hover() && isChoice(*row->hover())) choices.push_back(row->hover());
  }
  if (choices.size() > 1) groupChoices(choices);
  for (std::size_t i = 0; i < items.size(); ++i) {
    panel_.pack_start(*items[i], Gtk::PACK_SHRINK);
    // Dividers go between items, not after the last: three items get two, after indexes 0 and 1,
    // since 2 + 1 < 3 is false.
    if (options.bordered && i + 1 < items.size()) {
      auto* divider = Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL);
      divider->get_style_context()->add_class("kit-divider");
      divider->set_name("custom_grouped_list_divider");
      panel_.pack_start(*divider, Gtk::PACK_SHRINK);
    }
  }
  pack_start(panel_, Gtk::PACK_SHRINK);
  show_all();
}

}  // namespace kestrune
