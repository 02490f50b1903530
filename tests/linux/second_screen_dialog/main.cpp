#include <X11/Xlib.h>

#include "tests/support/gtk_test_main.h"

int main(int argc, char** argv) {
  XInitThreads();  // the capture worker uses Xlib beside the main thread
  return kestrune::testing::RunGtkTests(argc, argv);
}
