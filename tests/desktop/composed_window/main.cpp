/*
 * Runs GoogleTest tests with GTK initialised.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Ends the process if no display opens.
  gtk_init(&argc, &argv);
  return RUN_ALL_TESTS();
}
