/*
 * Hands the command line to runGtkTests and returns its result as the exit status.
 */
#include "tests/app/helpers/gtk_test_main.h"

int main(int argc, char** argv) { return kestrune::test::runGtkTests(argc, argv); }
