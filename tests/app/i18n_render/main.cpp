#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdio>

// Labels need a display and GTK's font settings, so GTK starts before any test.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "i18n_render: no display (run under scripts/with_xvfb.sh)\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
