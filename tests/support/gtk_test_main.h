// The main() of test programs that build GTK views.
#pragma once

namespace kestrune::testing {

// Registers the bundled fonts, starts GTK (and gtkmm) and installs the application's style sheet,
// then runs every test. Exits with 1 when there is no display (run under scripts/with_xvfb.sh).
int RunGtkTests(int argc, char** argv);

}  // namespace kestrune::testing
