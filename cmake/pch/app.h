// Precompiled header of the application library and the host program: the standard library,
// GLib/GIO, gtkmm and JSON, which nearly every screen pulls in (a screen file expands to some
// 340,000 lines without it).
#pragma once

#include <cmake/pch/std.h>

#include <gio/gio.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <gtkmm.h>
#include <nlohmann/json.hpp>
