// GTK up (bundled fonts first) on a display the capture worker may use from its own thread.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <X11/Xlib.h>

#include "app/core/theme/font_registry.h"
#include "app/core/theme/theme_controller.h"

int main(int argc, char** argv) {
  XInitThreads();
  testing::InitGoogleTest(&argc, argv);
  kestrune::preloadFonts();
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "no display: run under scripts/with_xvfb.sh\n");
    return 1;
  }
  Gtk::Main::init_gtkmm_internals();
  kestrune::ThemeController::instance().install();
  return RUN_ALL_TESTS();
}
