// Precompiled header of the engine layer: the standard library and GTK's C interface.
#pragma once

#include <cmake/pch/std.h>

#include <glib.h>
#include <gtk/gtk.h>
