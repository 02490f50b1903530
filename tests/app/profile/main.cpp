// The image codecs are reached through gdkmm, which GTK's start registers.
#include "tests/support/gtk_test_main.h"

int main(int argc, char** argv) { return kestrune::testing::RunGtkTests(argc, argv); }
