#pragma once

#include <string>

namespace kestrune {

// The fonts folder of the running bundle (data/ui_assets/assets/fonts beside lib/), or the one
// under $KESTRUNE_BUNDLE_DIR when that is set.
std::string bundledFontsDir();

// Registers every font under `dir` with the application's fontconfig set. Call before GTK
// starts, so Pango's font map sees them. Returns false when the folder holds no usable font.
bool registerBundledFonts(const std::string& dir);

}  // namespace kestrune
