# Sourced by the scripts that run GoogleTest programs: clears every variable that would make a
# program run part of its cases, other ones or stop early. GoogleTest reads GTEST_* and, when
# GTEST_FILTER is unset, takes its filter from TESTBRIDGE_TEST_ONLY (and its fail-fast flag from
# TESTBRIDGE_TEST_RUNNER_FAIL_FAST); XML_OUTPUT_FILE and TEST_PREMATURE_EXIT_FILE move its reports.
# Callers set GTEST_OUTPUT themselves after this.
clear_gtest_environment() {
  local name
  while read -r name; do unset "$name"; done < <(compgen -e | grep -E '^(GTEST_|TESTBRIDGE_)')
  unset XML_OUTPUT_FILE TEST_PREMATURE_EXIT_FILE
}
