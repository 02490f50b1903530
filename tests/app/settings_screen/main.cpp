// Kit views need GTK, the bundled fonts and the kit's style sheet before they are built.
#include "tests/app/kit/kit_test_support.h"

int main(int argc, char** argv) { return kestrune::testing_support::runKitTests(argc, argv); }
