#include <gtest/gtest.h>

#include <X11/Xlib.h>

int main(int argc, char** argv) {
  // The capture worker uses Xlib beside the test's own thread.
  XInitThreads();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
