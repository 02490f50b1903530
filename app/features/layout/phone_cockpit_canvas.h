#pragma once
// The layout studio's phone: one drawing area that paints the phone body, the grid with the snap
// guides, and every visible element of the edited layout where it stands; the mouse picks the
// topmost element under it, drags it, and resizes the touchpad by its four edge handles. It keeps
// no layout of its own: every paint and every gesture reads the editor's current state.

#include <gtkmm.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/core/state/stream_subscription.h"
#include "app/features/layout/layout_editor_cubit.h"
#include "core/src/theme/app_colors.h"

namespace kestrune {

// Where the phone sits in an area of the given size: centred, as large as fits, 13:6 in landscape
// and 6:13 in portrait. Element fractions are of this rectangle.
PixelRect phoneRectIn(double areaWidth, double areaHeight, CockpitOrientation orientation);

enum class CanvasEdge { left, right, top, bottom };

class PhoneCockpitCanvas : public Gtk::DrawingArea {
 public:
  explicit PhoneCockpitCanvas(std::shared_ptr<LayoutEditorCubit> editor);
  ~PhoneCockpitCanvas() override;

  // Paints `state` into an area of the given size (what a draw of the widget does).
  void paint(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height, const LayoutEditorState& state);

  // The touchpad edge handle under a point of the area, when the touchpad is selected and shown.
  std::optional<CanvasEdge> handleAt(double x, double y, const LayoutEditorState& state) const;
  // The topmost element under a point of the area.
  std::optional<CockpitElementId> elementAt(double x, double y, const LayoutEditorState& state) const;
  // The phone rectangle for the widget's current size.
  PixelRect phoneRect() const;

  // True while a drag or resize runs; emitted when it starts and ends.
  bool gestureActive() const { return gesture_.has_value(); }
  sigc::signal<void(bool)>& signal_gesture_changed() { return gestureChanged_; }
  // How long the last paint took, in microseconds.
  std::int64_t lastPaintMicros() const { return lastPaintMicros_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  // The arrow keys move the selected element (Shift: in finer steps), as a drag of that length.
  bool on_key_press_event(GdkEventKey* event) override;

 private:
  struct Gesture {
    std::optional<CockpitElementId> element;
    std::optional<CanvasEdge> edge;
    bool started = false;
    double lastDx = 0, lastDy = 0;
  };

  void onDragBegin(double x, double y);
  void onDragUpdate(double dx, double dy);
  void onDragEnd(double dx, double dy);
  void finishGesture();
  void updateCursor(double x, double y);
  void paintBackdrop(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height, const PixelRect& phone);
  void paintGuides(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h, const LayoutEditorState& state);
  void paintElement(const Cairo::RefPtr<Cairo::Context>& cr, CockpitElementId id, const PixelRect& r,
                    const LayoutEditorState& state);
  void paintFaceCluster(const Cairo::RefPtr<Cairo::Context>& cr, const PixelRect& r, FaceButtonStyle style,
                        Argb outline);
  void paintLabel(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& text, double cx, double cy,
                  double maxWidth, double maxHeight, double size, Argb color, bool iconFont = false);
  void paintCap(const Cairo::RefPtr<Cairo::Context>& cr, double cx, double cy, double d, Argb ring,
                const std::string& label);

  std::shared_ptr<LayoutEditorCubit> editor_;
  StreamSubscription subscription_;
  Glib::RefPtr<Gtk::GestureDrag> drag_;
  std::optional<Gesture> gesture_;
  sigc::signal<void(bool)> gestureChanged_;
  std::int64_t lastPaintMicros_ = 0;
  // Phone body, grid lines and side bar for the last size; the guides are drawn over it each time.
  Cairo::RefPtr<Cairo::ImageSurface> backdrop_;
  double backdropWidth_ = 0, backdropHeight_ = 0;
  PixelRect backdropPhone_;
  Argb backdropAccent_;
  std::map<std::string, Glib::RefPtr<Pango::Layout>> labels_;
  std::string cursorName_;
};

}  // namespace kestrune
