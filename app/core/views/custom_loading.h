#pragma once

#include <gtkmm.h>

#include <optional>

#include "app/core/views/kit_support.h"

namespace kestrune {

// An indeterminate ring (stroke 3, the theme's primary colour) centred in a width x height box.
// Under reduced motion the ring stands still.
class CustomLoadingIndicator : public Gtk::DrawingArea {
 public:
  CustomLoadingIndicator(Len width, Len height, std::optional<Argb> color = std::nullopt);
  ~CustomLoadingIndicator() override;
  // Rotation phase in 0..1 (for the painted frame).
  double phase() const { return phase_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_map() override;
  void on_unmap() override;

 private:
  void applySize();
  Len width_, height_;
  std::optional<Argb> color_;
  double phase_ = 0.0;
  guint tickId_ = 0;
  sigc::connection themeChanged_;
};

// The global loading layer: an empty box of zero size, never covering the screens below it.
class CustomLoadingOverlay : public Gtk::Box {
 public:
  CustomLoadingOverlay();
};

}  // namespace kestrune
