// Precompiled header of the pure core: the standard library, GLib and JSON.
#pragma once

#include <cmake/pch/std.h>

#include <glib.h>
#include <nlohmann/json.hpp>
