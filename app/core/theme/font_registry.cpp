/*
 * Finds the bundle's folders from the path of the loaded library and registers the fonts there
 * with fontconfig's current configuration. preloadFonts runs the chain: library path, assets
 * folder, fonts folder, then scan rules and fonts. A step that finds nothing yields an empty
 * string, which registerBundledFonts answers with a warning and false.
 */
#include "app/core/theme/font_registry.h"

#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <glib.h>

#include <memory>

#define G_LOG_DOMAIN_THEME "kestrune-theme"

namespace kestrune {

namespace {

// Scan-time renames: the Space Grotesk subsets carry the family "Space Grotesk Light" for every
// weight, and the solid icon face is asked for by the name the icon pack uses.
constexpr const char* kScanRules = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <match target="scan">
    <test name="family"><string>Space Grotesk Light</string></test>
    <edit name="family" mode="assign_replace"><string>Space Grotesk</string></edit>
  </match>
  <match target="scan">
    <test name="family"><string>Font Awesome 7 Free</string></test>
    <edit name="family" mode="prepend"><string>FontAwesomeSolid</string></edit>
  </match>
</fontconfig>
)";

struct GFree { void operator()(void* p) const { g_free(p); } };
using GString_ = std::unique_ptr<char, GFree>;

}  // namespace

std::string bundleUiAssetsDir() {
  // This library's own file lies in the bundle's lib/.
  Dl_info info{};
  // dladdr names the shared object that holds this function's address. A library at
  // /opt/app/lib/x.so gives /opt/app/lib/../data/ui_assets; the folder's existence is not checked
  // here.
  if (dladdr(reinterpret_cast<void*>(&bundleUiAssetsDir), &info) && info.dli_fname) {
    GString_ libDir(g_path_get_dirname(info.dli_fname));
    GString_ p(g_build_filename(libDir.get(), "..", "data", "ui_assets", nullptr));
    return p.get();
  }
  return {};
}

std::string bundledFontsDir() {
  const std::string assets = bundleUiAssetsDir();
  if (assets.empty()) return {};
  GString_ p(g_build_filename(assets.c_str(), "assets", "fonts", nullptr));
  return p.get();
}

bool preloadFonts() {
  // The static is initialised once, even with several threads calling, and a failed first attempt
  // is remembered too: later calls return false without trying again.
  static const bool registered = registerBundledFonts(bundledFontsDir());
  return registered;
}

bool registerBundledFonts(const std::string& dir) {
  if (dir.empty() || !g_file_test(dir.c_str(), G_FILE_TEST_IS_DIR)) {
    g_log(G_LOG_DOMAIN_THEME, G_LOG_LEVEL_WARNING, "bundled fonts folder missing: %s", dir.c_str());
    return false;
  }
  FcConfig* config = FcConfigGetCurrent();
  // Has to precede adding the folder: scan rules act while font files are being read, so loaded
  // later they would not rename these families. A refusal only warns, and the fonts are still
  // added under their own names.
  if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kScanRules), FcTrue))
    g_log(G_LOG_DOMAIN_THEME, G_LOG_LEVEL_WARNING, "font scan rules were not accepted");
  if (!FcConfigAppFontAddDir(config, reinterpret_cast<const FcChar8*>(dir.c_str()))) {
    g_log(G_LOG_DOMAIN_THEME, G_LOG_LEVEL_WARNING, "no fonts registered from %s", dir.c_str());
    return false;
  }
  return true;
}

}  // namespace kestrune
