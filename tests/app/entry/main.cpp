#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstring>

namespace kestrune::entry_test {
int runStoreChild();
}

int main(int argc, char** argv) {
  // The termination test starts this program again as the process it stops.
  if (argc > 1 && std::strcmp(argv[1], "--store-child") == 0) {
    gtk_init(&argc, &argv);
    return kestrune::entry_test::runStoreChild();
  }
  ::testing::InitGoogleTest(&argc, argv);
  gtk_init(&argc, &argv);
  return RUN_ALL_TESTS();
}
