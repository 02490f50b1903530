#pragma once

#include <functional>
#include <memory>

namespace kestrune {

class AppUpdateCubit;

// What a feature may ask of the running application without knowing the shell that composes it.
// The shell (app/shell) installs the real handlers when it starts and removes them when it goes.

// Ends the application the shell's way (pending state written first). Without an installed
// handler it only writes the pending state.
void quitApplication();
void installApplicationQuit(std::function<void()> quit);

// The self-updater's holder, which the root view owns; null while there is no root view.
std::shared_ptr<AppUpdateCubit> currentAppUpdate();
void installAppUpdateSource(std::function<std::shared_ptr<AppUpdateCubit>()> source);

}  // namespace kestrune
