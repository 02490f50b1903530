#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/views/app_icon.h"
#include "app/core/views/custom_hover.h"
#include "core/src/theme/kit_variants.h"

namespace kestrune {

struct TextFieldOptions {
  Glib::RefPtr<Gtk::EntryBuffer> controller = {};  // holds the text; none: a new empty buffer
  std::string label = {};
  std::string hint = {};
  std::optional<IconGlyph> prefixIcon = {};
  bool obscureText = false;
  std::optional<InputKind> keyboardType = {};
  std::vector<std::string> autofillHints = {};
  bool enabled = true;
  bool autofocus = false;
  std::function<void(const std::string&)> onSubmitted = {};
  std::function<void(const std::string&)> onChanged = {};
};

// A captioned single-line field with an optional prefix glyph and, for passwords, a show/hide
// toggle. The frame is a box around a borderless entry so prefix and toggle sit inside it.
class CustomTextField : public Gtk::Box {
 public:
  explicit CustomTextField(TextFieldOptions options);
  ~CustomTextField() override;

  Gtk::Entry& entry() { return entry_; }
  Gtk::Box& frame() { return frame_; }
  Gtk::Label& caption() { return caption_; }
  // The hint inside the field: shown whenever the field is empty, also while it has the focus
  // (a GTK entry's own placeholder disappears on focus).
  bool isObscured() const { return obscured_; }
  // Inverts the hidden/shown flag (what a tap on the eye toggle does).
  void toggleObscured();

 private:
  // The entry with the hint over it, asking for the hint's whole width as its natural one: an
  // overlay's size is its main child's alone, and a narrower field cuts the hint.
  class HintLayer : public Gtk::Overlay {
   public:
    explicit HintLayer(Gtk::Label& hint) : hint_(hint) {}

   protected:
    void get_preferred_width_vfunc(int& minimum, int& natural) const override;

   private:
    Gtk::Label& hint_;
  };

  void applyBehaviour();
  void applySizes();
  void updateHint();
  TextFieldOptions options_;
  bool obscured_;
  Gtk::Label caption_;
  Gtk::Box frame_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Label hint_;
  HintLayer entryLayer_{hint_};
  Gtk::Entry entry_;
  std::unique_ptr<Gtk::Box> prefixBox_;
  std::unique_ptr<AppIcon> prefixIcon_;
  std::unique_ptr<Gtk::EventBox> toggleBox_;
  std::unique_ptr<AppIcon> toggleIcon_;
  sigc::connection themeChanged_;
};

// One choice of a segmented control, untyped (the template below maps values to indices).
struct SegmentSpec {
  std::string label = {};
  Gtk::Widget* leading = nullptr;  // e.g. a language flag; shown instead of the icon
  std::optional<IconGlyph> icon = {};
};

class SegmentedControlBase : public Gtk::Box {
 public:
  SegmentedControlBase(std::vector<SegmentSpec> options, int selectedIndex, std::function<void(int)> onChangedIndex,
                       bool wrap, bool expand);
  ~SegmentedControlBase() override;
  int selectedIndex() const { return selected_; }
  // Moves the selection without reporting it (the holder changed the value).
  void setSelectedIndex(int index);
  // For a choice that acts beyond the view (sends a layout to a phone, translates the program):
  // the arrow keys, Home and End move only the focus among the options, and Space or Enter on
  // one chooses it, so looking through the options sets none of them.
  void setArrowsMoveFocusOnly(bool only) { arrowsMoveFocusOnly_ = only; }

 protected:
  // One Tab stop for the whole group, at the chosen option; the arrow keys, Home and End move the
  // choice within it, as a group of radio buttons does (or only the focus, see above).
  bool on_focus(Gtk::DirectionType direction) override;
  bool on_key_press_event(GdkEventKey* event) override;

 private:
  void rebuild();
  std::vector<CustomHover*> options() const;
  // Reports a choice made by tap or key to the holder.
  void report(int index);
  std::vector<SegmentSpec> specs_;
  int selected_;
  int builtSelected_ = -1;  // the choice the options were last built with (-1: none built yet)
  std::function<void(int)> onChangedIndex_;
  bool wrap_, expand_;
  bool arrowsMoveFocusOnly_ = false;
  sigc::connection themeChanged_;
};

template <typename T>
struct CustomSegmentOption {
  T value = {};
  std::string label = {};
  Gtk::Widget* leading = nullptr;
  std::optional<IconGlyph> icon = std::nullopt;
};

// A row (or wrap) of pill-shaped choices; the caller keeps the value and rebuilds on change.
template <typename T>
class CustomSegmentedControl : public SegmentedControlBase {
 public:
  CustomSegmentedControl(std::vector<CustomSegmentOption<T>> options, const T& value,
                         std::function<void(const T&)> onChanged, bool wrap = false, bool expand = false)
      : SegmentedControlBase(specsOf(options), indexOf(options, value), mapper(options, std::move(onChanged)), wrap, expand),
        options_(std::move(options)) {}

 private:
  std::vector<CustomSegmentOption<T>> options_;

  static std::vector<SegmentSpec> specsOf(const std::vector<CustomSegmentOption<T>>& options) {
    std::vector<SegmentSpec> specs;
    for (const auto& o : options) specs.push_back({o.label, o.leading, o.icon});
    return specs;
  }
  static int indexOf(const std::vector<CustomSegmentOption<T>>& options, const T& value) {
    for (std::size_t i = 0; i < options.size(); ++i)
      if (options[i].value == value) return static_cast<int>(i);
    return -1;
  }
  static std::function<void(int)> mapper(const std::vector<CustomSegmentOption<T>>& options,
                                         std::function<void(const T&)> onChanged) {
    std::vector<T> values;
    for (const auto& o : options) values.push_back(o.value);
    return [values, onChanged](int i) {
      if (onChanged && i >= 0 && static_cast<std::size_t>(i) < values.size()) onChanged(values[static_cast<std::size_t>(i)]);
    };
  }
};

struct SliderOptions {
  double value = 0;
  std::function<void(double)> onChanged = {};
  std::function<void(double)> onChangeStart = {};
  std::function<void(double)> onChangeEnd = {};
  double min = 0, max = 1;
  int divisions = 0;  // 0 = continuous
  std::optional<double> highlightValue = {};
  double tickRadius = 2;
  double highlightedTickRadius = 4.5;
};

// The themed slider; shows the value clamped to min..max and can mark one tick.
class CustomSlider : public Gtk::Scale {
 public:
  explicit CustomSlider(SliderOptions options);
  // Fraction of the track where the highlighted tick sits; none when no tick is highlighted.
  std::optional<double> highlightPosition() const;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  SliderOptions options_;
  bool dragging_ = false;
};

}  // namespace kestrune
