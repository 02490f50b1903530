#include "tests/support/gtk_test_main.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdio>

#include "app/core/theme/font_registry.h"
#include "app/core/theme/theme_controller.h"

namespace kestrune::testing {

int RunGtkTests(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  kestrune::preloadFonts();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run under scripts/with_xvfb.sh\n");
    return 1;
  }
  Gtk::Main::init_gtkmm_internals();
  kestrune::ThemeController::instance().install();
  return RUN_ALL_TESTS();
}

}  // namespace kestrune::testing
