// gtest first: Xlib's macros (None, Bool, Status) break its headers.
#include "tests/app/helpers/gtk_test_main.h"

#include <X11/Xlib.h>

int main(int argc, char** argv) {
  XInitThreads();  // the capture worker uses Xlib beside the main thread
  return kestrune::test::runGtkTests(argc, argv);
}
