#include <gtest/gtest.h>

#include <string>

#include "tests/desktop/page_leaks/dialog_leaks.h"

int main(int argc, char** argv) {
  // A dialog run (dialog_leaks_test.cpp) is one of this program's own starts, not a test run.
  if (argc == 3 && std::string(argv[1]) == kestrune::desktop_test::kShowDialogArgument) {
    return kestrune::desktop_test::showDialogAndEnd(argv[2]);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
