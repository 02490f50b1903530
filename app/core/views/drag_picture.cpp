/*
 * Draws a widget into an ARGB surface and hands it to GTK as a drag's icon. setDragPicture asks
 * the widget's screen whether it is composited, and dragPicture picks a faded or an opaque
 * rendering from the answer.
 */
#include "app/core/views/drag_picture.h"

#include <algorithm>

#include "app/core/theme/theme_controller.h"
#include "app/core/views/kit_support.h"

namespace kestrune {

Cairo::RefPtr<Cairo::ImageSurface> dragPicture(Gtk::Widget& widget, double opacity, bool composited, int hotX, int hotY) {
  const int w = std::max(1, widget.get_allocated_width());
  const int h = std::max(1, widget.get_allocated_height());
  auto picture = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w, h);
  auto cr = Cairo::Context::create(picture);
  if (composited) {
    // The group applies the opacity once to the finished picture, so overlapping parts do not show
    // through each other.
    cr->push_group();
    gtk_widget_draw(widget.gobj(), cr->cobj());
    cr->pop_group_to_source();
    cr->paint_with_alpha(opacity);
  } else {
    setSourceArgb(cr, ThemeController::instance().colors().background.withAlpha(0xFF));
    cr->paint();
    gtk_widget_draw(widget.gobj(), cr->cobj());
  }
  picture->flush();
  // The negative offset puts the grabbed point under the pointer.
  cairo_surface_set_device_offset(picture->cobj(), -std::clamp(hotX, 0, w), -std::clamp(hotY, 0, h));
  return picture;
}

void setDragPicture(Gtk::Widget& widget, const Glib::RefPtr<Gdk::DragContext>& context, double opacity, int hotX,
                    int hotY) {
  auto screen = widget.get_screen();
  const bool composited = screen && screen->is_composited();
  auto picture = dragPicture(widget, opacity, composited, hotX, hotY);
  gtk_drag_set_icon_surface(context->gobj(), picture->cobj());
}

}  // namespace kestrune
