#include "tests/support/gtk_test_main.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/theme/font_registry.h"
#include "app/core/theme/theme_controller.h"

namespace kestrune::testing {

namespace {

std::vector<LogWatcher>& logWatchers() {
  static std::vector<LogWatcher> watchers;
  return watchers;
}

// Every message GTK and GLib write (GTK logs structured, past g_log_set_handler's handlers) passes
// the watchers, then is written as before. GTK warns "Theme parsing error" for a style sheet it
// rejects (in part) when nobody listens to the provider's "parsing-error": a widget's CSS with
// "10,50px" in it, written under a comma locale. Such a warning fails the test that loaded it,
// whatever else the test looks at.
GLogWriterOutput watchedWriter(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
  std::string_view domain, message;
  for (gsize i = 0; i < count; ++i) {
    const std::string_view key = fields[i].key;
    if (fields[i].length >= 0 || fields[i].value == nullptr) continue;
    if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
    if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
  }
  if (domain == "Gtk" && message.find("Theme parsing error") != std::string_view::npos &&
      ::testing::UnitTest::GetInstance()->current_test_info() != nullptr) {
    ADD_FAILURE() << "GTK rejected a style sheet: " << message;
  }
  for (const LogWatcher& watcher : logWatchers()) watcher(domain, message);
  return g_log_writer_default(level, fields, count, data);
}

}  // namespace

void addLogWatcher(LogWatcher watcher) { logWatchers().push_back(std::move(watcher)); }

int RunGtkTests(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // gtk_init adopts the locale the environment names, and falls back to C with a warning when it is
  // not generated; a locale pass (LC_ALL set) that silently ran in C would prove nothing.
  const char* all = std::getenv("LC_ALL");
  if (std::setlocale(LC_ALL, "") == nullptr && all != nullptr && *all != '\0') {
    std::fprintf(stderr, "the locale LC_ALL=%s is not generated here\n", all);
    return 1;
  }
  g_log_set_writer_func(watchedWriter, nullptr, nullptr);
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
