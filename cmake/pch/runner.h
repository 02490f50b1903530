// Precompiled header of the host program's code: the standard library, GLib and GTK's C interface.
#pragma once

#include <cmake/pch/std.h>

#include <glib.h>
#include <gtk/gtk.h>
