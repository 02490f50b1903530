// The controller presets a test starts from.
#pragma once

#include "core/src/layout/cockpit_layout_config.h"
#include "tests/support/temp_dir.h"

namespace kestrune::testing {

// No preset known, as in a program that has not loaded its assets: the presets are loaded from an
// empty folder, which replaces what an earlier test loaded with nothing (a warning per preset).
inline void forgetCockpitPresets() {
  TempDir empty("kestrune-no-presets-");
  CockpitLayoutConfig::preloadPresets(empty.path());
}

}  // namespace kestrune::testing
