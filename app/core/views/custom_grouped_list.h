#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/views/custom_hover.h"
#include "app/core/views/custom_inputs.h"
#include "core/src/theme/kit_variants.h"

namespace kestrune {

// The leading part of a row: a glyph (drawn in a badge) or any other small view.
struct RowLeading {
  std::optional<IconGlyph> glyph = std::nullopt;
  std::optional<Argb> glyphColor = std::nullopt;  // the glyph view's own colour, kept whatever the state
  Gtk::Widget* view = nullptr;
};

enum class GroupedRowKind { standard, switchRow, radio, slider, segmented, custom };

// One row of a grouped list. Built through the static factories; stateless like the rest of the
// kit: actions report changes and the caller builds the row again with the new value.
class CustomGroupedListItem : public Gtk::Box {
 public:
  struct Common {
    std::string title = {};
    std::optional<std::string> subtitle = std::nullopt;
    RowLeading leading = {};
  };

  // The title and the subtitle wrap into as many lines as they need: a row never cuts its texts.
  static CustomGroupedListItem* standard(Common common, bool isSelected = false, Gtk::Widget* trailing = nullptr,
                                         std::function<void()> onTap = {});
  static CustomGroupedListItem* switchRow(Common common, bool value, std::function<void(bool)> onChanged);
  template <typename T>
  static CustomGroupedListItem* radio(Common common, const T& value, const T& groupValue,
                                      std::function<void(const T&)> onChanged, std::optional<Argb> activeColor = std::nullopt) {
    return radioRow(std::move(common), value == groupValue, [value, onChanged] { if (onChanged) onChanged(value); }, activeColor);
  }
  static CustomGroupedListItem* slider(Common common, std::string valueLabel, SliderOptions slider);
  template <typename T>
  static CustomGroupedListItem* segmented(Common common, std::vector<CustomSegmentOption<T>> options, const T& value,
                                          std::function<void(const T&)> onChanged, bool wrap = false) {
    auto* control = Gtk::make_managed<CustomSegmentedControl<T>>(std::move(options), value, std::move(onChanged), wrap, !wrap);
    return segmentedRow(std::move(common), *control);
  }
  static CustomGroupedListItem* custom(Gtk::Widget& child, Insets padding);

  GroupedRowKind kind() const { return kind_; }
  bool isSelected() const { return selected_; }
  CustomHover* hover() { return hover_; }

  // The live control of a segmented row (null for other kinds), for updating a row in place while
  // its holder changes; the setters below do the same for switch and slider rows without reporting
  // a change.
  SegmentedControlBase* segmentedControl() { return segmented_; }
  // Sets the switch (and the leading badge's on/off look) without reporting a change.
  void setSwitchValue(bool value);
  void setSliderValue(double value, const std::string& label);
  // The subtitle's text, in place (rows built without a subtitle keep none).
  void setSubtitle(const std::string& text);

 private:
  CustomGroupedListItem(GroupedRowKind kind, bool selected);
  static CustomGroupedListItem* radioRow(Common common, bool selected, std::function<void()> onTap,
                                         std::optional<Argb> activeColor);
  static CustomGroupedListItem* segmentedRow(Common common, SegmentedControlBase& control);
  void finish(std::function<void()> onTap);
  Gtk::Widget* leadingBadge(const RowLeading& leading, Argb accent, bool active);
  Gtk::Box* textBlock(const Common& common);
  std::string title_;  // what assistive technologies read for the row
  // Leading badge, text block and an optional trailing view: the first line every kind shares.
  Gtk::Box* headLine(const Common& common, Argb accent, bool active, Gtk::Widget* trailing);

  GroupedRowKind kind_;
  bool selected_;
  Gtk::Box frame_{Gtk::ORIENTATION_VERTICAL};
  CustomHover* hover_ = nullptr;
  std::function<void()> onTap_;
  Gtk::Widget* badge_ = nullptr;
  AppIcon* badgeIcon_ = nullptr;
  std::optional<Argb> badgeGlyphColor_;
  Gtk::Switch* switch_ = nullptr;
  sigc::connection switchChanged_;
  CustomSlider* slider_ = nullptr;
  Gtk::Label* valueLabel_ = nullptr;
  Gtk::Label* titleLabel_ = nullptr;
  Gtk::Label* subtitle_ = nullptr;
  SegmentedControlBase* segmented_ = nullptr;
};

struct GroupedListOptions {
  double radius = 12;
  std::optional<std::string> title = {};
  std::optional<IconGlyph> icon = {};
  Gtk::Widget* action = nullptr;
  std::optional<Argb> backgroundColor = {};
  bool bordered = false;
};

// A settings-style group: optional header line above a rounded panel of rows.
class CustomGroupedList : public Gtk::Box {
 public:
  CustomGroupedList(std::vector<Gtk::Widget*> items, GroupedListOptions options = {});

 private:
  Gtk::Box panel_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box* header_ = nullptr;
};

}  // namespace kestrune
