#pragma once

#include <string>

namespace kestrune {

// data/ui_assets of the bundle this library belongs to (beside its lib/). Asset keys
// ("assets/flags/en.svg") resolve against it.
std::string bundleUiAssetsDir();

// The fonts folder of the bundle this library belongs to (data/ui_assets/assets/fonts beside lib/).
std::string bundledFontsDir();

// Registers every font under `dir` with the application's fontconfig set. Call before GTK
// starts, so Pango's font map sees them. Returns false when the folder holds no usable font.
bool registerBundledFonts(const std::string& dir);

// Makes the three text families and the icon faces available (once per process); with the fonts
// bundled there is nothing to fetch. Returns whether the bundled fonts are registered.
bool preloadFonts();

}  // namespace kestrune
