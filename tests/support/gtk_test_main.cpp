#include "tests/support/gtk_test_main.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/core/theme/font_registry.h"
#include "app/core/theme/theme_controller.h"

namespace kestrune::testing {

namespace {

// GTK warns "Theme parsing error" for a style sheet it rejects (in part) when nobody listens to the
// provider's "parsing-error": a widget's CSS with "10,50px" in it, written under a comma locale. Such
// a warning fails the test that loaded the sheet, whatever else the test looks at.
void failOnRejectedStyleSheets(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if (message != nullptr && std::strstr(message, "Theme parsing error") != nullptr &&
      ::testing::UnitTest::GetInstance()->current_test_info() != nullptr) {
    ADD_FAILURE() << "GTK rejected a style sheet: " << message;
  }
  g_log_default_handler(domain, level, message, nullptr);
}

}  // namespace

int RunGtkTests(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // gtk_init adopts the locale the environment names, and falls back to C with a warning when it is
  // not generated; a locale pass (LC_ALL set) that silently ran in C would prove nothing.
  const char* all = std::getenv("LC_ALL");
  if (std::setlocale(LC_ALL, "") == nullptr && all != nullptr && *all != '\0') {
    std::fprintf(stderr, "the locale LC_ALL=%s is not generated here\n", all);
    return 1;
  }
  g_log_set_handler("Gtk", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
                    failOnRejectedStyleSheets, nullptr);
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
