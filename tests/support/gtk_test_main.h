// The main() of test programs that build GTK views.
#pragma once

#include <functional>
#include <string_view>

namespace kestrune::testing {

// Sees every message GTK, GLib and the program write (domain, text), before it is written as
// usual; the log writer can be set once per process, and RunGtkTests sets it.
using LogWatcher = std::function<void(std::string_view domain, std::string_view message)>;
void addLogWatcher(LogWatcher watcher);

// Registers the bundled fonts, starts GTK (and gtkmm) and installs the application's style sheet,
// then runs every test. Exits with 1 when there is no display (run under scripts/with_xvfb.sh).
int RunGtkTests(int argc, char** argv);

}  // namespace kestrune::testing
