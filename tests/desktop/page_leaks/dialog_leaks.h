// The dialog runs of the page-leak program (dialog_leaks_test.cpp): the program started with
// `--show-dialog NAME` shows that one dialog in the composed application and ends.
#pragma once

#include <string>

namespace kestrune::desktop_test {

inline constexpr const char* kShowDialogArgument = "--show-dialog";

// Composes the application, opens the dialog `name`, closes it and ends the application; returns
// the process's exit status (0, or 2 no such dialog, 3 it did not show, 4 no home page).
int showDialogAndEnd(const std::string& name);

}  // namespace kestrune::desktop_test
