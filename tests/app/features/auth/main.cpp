// GTK must be up (with the bundled fonts registered first) before the account screens are built.
#include "tests/support/gtk_test_main.h"

int main(int argc, char** argv) { return kestrune::testing::RunGtkTests(argc, argv); }
