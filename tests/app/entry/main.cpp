#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstring>
#include <string>

namespace kestrune::entry_test {
int runStoreChild();
int runAccountChild(const std::string& phase);
}

int main(int argc, char** argv) {
  // The termination test starts this program again as the process it stops.
  if (argc > 1 && std::strcmp(argv[1], "--store-child") == 0) {
    gtk_init(&argc, &argv);
    return kestrune::entry_test::runStoreChild();
  }
  // The backend account test starts it as the program, once per run.
  if (argc > 2 && std::strcmp(argv[1], "--account-child") == 0) {
    gtk_init(&argc, &argv);
    return kestrune::entry_test::runAccountChild(argv[2]);
  }
  ::testing::InitGoogleTest(&argc, argv);
  gtk_init(&argc, &argv);
  return RUN_ALL_TESTS();
}
