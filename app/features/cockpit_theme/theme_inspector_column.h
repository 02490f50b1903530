#pragma once
// The theme studio's inspector: name and background fields, the two switches, the four shape and
// style choices, four corner-radius sliders and the accent and background swatches. Every control
// hands a changed copy of the edited theme to the studio's state holder.

#include <gtkmm.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "app/core/views/custom_inputs.h"
#include "app/core/views/kit_support.h"
#include "app/features/cockpit_theme/cockpit_theme_studio_cubit.h"
#include "app/features/cockpit_theme/theme_inspector_edits.h"

namespace kestrune {

// A style choice of a theme named in the user's language ("Classic Cross" for classicCross); the
// theme files keep the values' own names.
std::string themeStyleName(CockpitButtonShape value);
std::string themeStyleName(CockpitSurfaceStyle value);
std::string themeStyleName(CockpitDpadStyle value);
std::string themeStyleName(CockpitStickStyle value);

// Every view of type T below `root` (root included), in tree order; a match's own children are not
// searched.
template <class T>
std::vector<T*> widgetsOfType(Gtk::Widget& root) {
  if (auto* match = dynamic_cast<T*>(&root)) return {match};
  std::vector<T*> found;
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (auto* child : container->get_children()) {
      auto below = widgetsOfType<T>(*child);
      found.insert(found.end(), below.begin(), below.end());
    }
  }
  return found;
}

// The wrapping texts below `root` (a grouped row's title and subtitle) take as many lines as they
// need instead of being cut: the studio's columns are narrow in a small window.
void showRowTextsWhole(Gtk::Widget& root);

// A round colour swatch with hover and press feedback.
class ColorSwatchDot : public Gtk::DrawingArea {
 public:
  ColorSwatchDot(std::string hex, bool selected, std::function<void()> onTap);
  bool isSelected() const { return selected_; }
  void tap() {
    if (onTap_) onTap_();
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_button_release_event(GdkEventButton* event) override;
  bool on_enter_notify_event(GdkEventCrossing* event) override;
  bool on_leave_notify_event(GdkEventCrossing* event) override;

 private:
  std::string hex_;
  bool selected_;
  bool hovered_ = false;
  std::function<void()> onTap_;
  ClickArm click_;
};

class ThemeInspectorColumn : public Gtk::Box {
 public:
  ThemeInspectorColumn(std::shared_ptr<CockpitThemeStudioCubit> cubit, Glib::RefPtr<Gtk::EntryBuffer> nameController,
                       Glib::RefPtr<Gtk::EntryBuffer> backgroundController);
  void update(const CockpitThemeStudioState& state);

  CustomTextField& backgroundField() { return *backgroundField_; }

 private:
  void rebuildChoices(const CockpitThemeStudioState& state);
  void rebuildSwatches(const CockpitThemeStudioState& state);
  void edit(const CockpitThemeModel& theme) { cubit_->selectPreset(theme); }
  const CockpitThemeModel& current() const { return cubit_->state().editingTheme; }

  std::shared_ptr<CockpitThemeStudioCubit> cubit_;
  Gtk::ScrolledWindow scroll_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL};
  CustomTextField* nameField_ = nullptr;
  CustomTextField* backgroundField_ = nullptr;
  Gtk::Box choices_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box swatchBox_{Gtk::ORIENTATION_VERTICAL};
  std::array<CustomSlider*, 4> sliders_{};
  std::array<Gtk::Label*, 4> sliderLabels_{};
  std::string choicesKey_;
  std::string swatchesKey_;
};

}  // namespace kestrune
