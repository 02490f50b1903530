// The main() of test programs that have none of their own: the program adopts the locale its
// environment names before its tests run, as the host program does when it starts GTK. Run under
// LANG=de_DE.UTF-8 (scripts/run_tests.sh does), the tests see what a German desktop does to numbers
// and words the C library formats, parses or folds.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (std::setlocale(LC_ALL, "") == nullptr) {
    // A locale pass (LC_ALL set) that silently ran in C would prove nothing.
    const char* all = std::getenv("LC_ALL");
    std::fprintf(stderr, "the locale the environment names (LC_ALL=%s, LANG=%s) is not generated here\n",
                 all ? all : "", std::getenv("LANG") ? std::getenv("LANG") : "");
    if (all != nullptr && *all != '\0') return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
