#pragma once
// The picture a drag carries under the pointer: the dragged view as it is drawn.

#include <gtkmm.h>

namespace kestrune {

// `widget` drawn for a drag icon, held at `hotX`, `hotY` (the point grabbed). On a composited
// screen it is a little see-through (`opacity`); without a compositor the icon's window has no
// alpha channel, and whatever the view leaves see-through (its rounded corners, a parent's
// background it does not paint) would come out black: there it is opaque, on the window's
// background colour.
Cairo::RefPtr<Cairo::ImageSurface> dragPicture(Gtk::Widget& widget, double opacity, bool composited, int hotX, int hotY);

// Sets that picture as the drag's icon, for the screen the widget is on.
void setDragPicture(Gtk::Widget& widget, const Glib::RefPtr<Gdk::DragContext>& context, double opacity, int hotX,
                    int hotY);

}  // namespace kestrune
