// The application library's entry point, called by the engine once its view is realized.
#pragma once

#include <string>
#include <vector>

#include "engine/engine_context.h"

extern "C" __attribute__((visibility("default"))) int kestrune_app_main(
    const KestruneEngineContext* context);

// Called by the host before kestrune_app_main: the window as the user left it (saved size,
// maximised, theme surface). Only reads the saved records.
extern "C" __attribute__((visibility("default"))) int kestrune_app_initial_window(
    KestruneInitialWindow* window);

namespace kestrune::app {

// The command line after the program name, as the application was started with it.
const std::vector<std::string>& EntrypointArguments();

}  // namespace kestrune::app
