/*
 * Defines icon glyphs as compile-time pairs of code point and font family, with named constants
 * for them. AppIcons takes its glyphs from one pack through the alias current, so they carry the
 * solid family, while the constants in MaterialIcons go through g() and carry the rounded one. A
 * glyph only points at its family name, so copying it is cheap and it owns nothing. To draw one,
 * its utf8() text has to be set in its family, as the code point means little in another font.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// The family names are string literals with static storage, so the pointers kept in glyphs stay
// valid for the whole run.
inline constexpr const char* kFontAwesomeSolidFamily = "FontAwesomeSolid";
inline constexpr const char* kMaterialRoundFamily = "Material Icons Round";

// One glyph of an icon font: a code point in a family.
struct IconGlyph {
  // char32_t holds any Unicode code point in one unit, so values above 0xFFFF need no surrogate
  // pair.
  char32_t codePoint = 0;
  // Not owned: a family set here must outlive the glyph and its copies. It must not be null,
  // because the comparison below builds a string_view from it.
  const char* family = kMaterialRoundFamily;

  std::string utf8() const;
  // Families compare by text, not by address, since equal literals in different places may have
  // different addresses; a defaulted comparison would test the pointers. The same code point in
  // two families makes two different glyphs.
  friend bool operator==(const IconGlyph& a, const IconGlyph& b) {
    return a.codePoint == b.codePoint && std::string_view(a.family) == b.family;
  }
};

// The solid icon pack behind the navigation tabs; glyphs of it are taken only from here.
struct FontAwesomeIconPack {
  // The family is spelled out in each entry because the member default is the rounded font;
  // without it the number would be looked up there.
  static constexpr IconGlyph settings {0xF013, kFontAwesomeSolidFamily};
  static constexpr IconGlyph palette {0xF53F, kFontAwesomeSolidFamily};
  // Not forwarded by AppIcons. MaterialIcons::remove is a separate glyph with another code point
  // in the other family.
  static constexpr IconGlyph remove {0xF068, kFontAwesomeSolidFamily};
  static constexpr IconGlyph home {0xF015, kFontAwesomeSolidFamily};
  static constexpr IconGlyph gamepad {0xF11B, kFontAwesomeSolidFamily};
  static constexpr IconGlyph quickActions {0xF84C, kFontAwesomeSolidFamily};
  static constexpr IconGlyph telemetry {0xF0C3, kFontAwesomeSolidFamily};
};

// Names glyphs by their place in the interface, not by their picture. To change packs, point
// current at a type that has the same six member names used below; a missing one then fails to
// compile.
struct AppIcons {
  using current = FontAwesomeIconPack;
  static constexpr IconGlyph settings = current::settings;
  static constexpr IconGlyph palette = current::palette;
  static constexpr IconGlyph launchpadTab = current::home;
  static constexpr IconGlyph layoutStudioTab = current::gamepad;
  static constexpr IconGlyph quickActionsTab = current::quickActions;
  static constexpr IconGlyph telemetryLabTab = current::telemetry;
};

// Rounded glyphs of the standard icon font used by the kit.
namespace MaterialIcons {
// Being constexpr, it lets the constants below be built at compile time, so other static data can
// use them without depending on initialisation order. The codes passed to it here lie in Unicode's
// private use area, 0xE000 to 0xF8FF, and so take three bytes each in UTF-8.
constexpr IconGlyph g(char32_t cp) { return {cp, kMaterialRoundFamily}; }
inline constexpr IconGlyph close = g(0xE5CD);
inline constexpr IconGlyph remove = g(0xE15B);
inline constexpr IconGlyph cropSquare = g(0xE3C6);
inline constexpr IconGlyph filterNone = g(0xE3E0);
inline constexpr IconGlyph checkCircle = g(0xE86C);
inline constexpr IconGlyph radioButtonOff = g(0xE836);
inline constexpr IconGlyph sensors = g(0xE51E);
inline constexpr IconGlyph sportsEsports = g(0xEA28);
inline constexpr IconGlyph bolt = g(0xEA0B);
inline constexpr IconGlyph workspacePremium = g(0xE7AF);
inline constexpr IconGlyph rocketLaunch = g(0xEB9B);
inline constexpr IconGlyph person = g(0xE7FD);
inline constexpr IconGlyph playArrow = g(0xE037);
inline constexpr IconGlyph visibility = g(0xE8F4);
inline constexpr IconGlyph visibilityOff = g(0xE8F5);
inline constexpr IconGlyph settings = g(0xE8B8);
inline constexpr IconGlyph home = g(0xE88A);
inline constexpr IconGlyph translate = g(0xE8E2);
inline constexpr IconGlyph speed = g(0xE9E4);
inline constexpr IconGlyph darkMode = g(0xE51C);
inline constexpr IconGlyph tune = g(0xE429);
inline constexpr IconGlyph wifi = g(0xE63E);
inline constexpr IconGlyph info = g(0xE88E);
inline constexpr IconGlyph warning = g(0xE002);
inline constexpr IconGlyph deleteForever = g(0xE872);
inline constexpr IconGlyph add = g(0xE145);
inline constexpr IconGlyph chevronRight = g(0xE5CC);
inline constexpr IconGlyph systemUpdate = g(0xE62A);
inline constexpr IconGlyph restartAlt = g(0xF053);
inline constexpr IconGlyph download = g(0xF090);
inline constexpr IconGlyph qrCode2 = g(0xE00A);
// The outline form is a code point of its own, not a style of the plain glyph: error is 0xE000 and
// errorOutline 0xE001.
inline constexpr IconGlyph errorOutline = g(0xE001);
inline constexpr IconGlyph infoOutline = g(0xE88F);
// Account screens and the profile section.
inline constexpr IconGlyph login = g(0xEA77);
inline constexpr IconGlyph logout = g(0xE9BA);
inline constexpr IconGlyph alternateEmail = g(0xE0E6);
inline constexpr IconGlyph lock = g(0xE897);
inline constexpr IconGlyph mail = g(0xE158);
inline constexpr IconGlyph personAdd = g(0xE7FE);
inline constexpr IconGlyph shield = g(0xE9E0);
inline constexpr IconGlyph badge = g(0xEA67);
inline constexpr IconGlyph explore = g(0xE87A);
inline constexpr IconGlyph arrowBack = g(0xE5C4);
inline constexpr IconGlyph edit = g(0xE3C9);
inline constexpr IconGlyph addPhotoAlternate = g(0xE43E);
inline constexpr IconGlyph verifiedUser = g(0xE8E8);
inline constexpr IconGlyph manageAccounts = g(0xF02E);
inline constexpr IconGlyph folderOpen = g(0xE2C8);
// The word public is a C++ keyword and cannot name a constant by itself.
inline constexpr IconGlyph publicGlobe = g(0xE80B);
inline constexpr IconGlyph aspectRatio = g(0xE85B);
inline constexpr IconGlyph wifiTethering = g(0xE1E2);
inline constexpr IconGlyph deleteForeverOutline = g(0xE92B);
inline constexpr IconGlyph error = g(0xE000);
// The quick deck's actions, library groups and editor.
inline constexpr IconGlyph playCircleFilled = g(0xE038);
inline constexpr IconGlyph skipNext = g(0xE044);
inline constexpr IconGlyph skipPrevious = g(0xE045);
inline constexpr IconGlyph volumeUp = g(0xE050);
inline constexpr IconGlyph volumeDown = g(0xE04D);
inline constexpr IconGlyph volumeOff = g(0xE04F);
inline constexpr IconGlyph micOff = g(0xE02B);
inline constexpr IconGlyph screenshot = g(0xF056);
inline constexpr IconGlyph replay = g(0xE042);
inline constexpr IconGlyph fiberManualRecord = g(0xE061);
inline constexpr IconGlyph layers = g(0xE53B);
inline constexpr IconGlyph swapHoriz = g(0xE8D4);
inline constexpr IconGlyph desktopWindows = g(0xE30C);
inline constexpr IconGlyph save = g(0xE161);
inline constexpr IconGlyph restore = g(0xE8B3);
inline constexpr IconGlyph monitorHeart = g(0xEAA2);
inline constexpr IconGlyph viewCarousel = g(0xE8EB);
inline constexpr IconGlyph speaker = g(0xE32D);
inline constexpr IconGlyph apps = g(0xE5C3);
inline constexpr IconGlyph sync = g(0xE627);
inline constexpr IconGlyph accessibility = g(0xE84E);
inline constexpr IconGlyph expandMore = g(0xE5CF);
inline constexpr IconGlyph check = g(0xE5CA);
inline constexpr IconGlyph gridView = g(0xE9B0);
// The theme studio.
inline constexpr IconGlyph fileOpen = g(0xEAF3);
inline constexpr IconGlyph archive = g(0xE149);
inline constexpr IconGlyph cloudUpload = g(0xE2C3);
inline constexpr IconGlyph sendToMobile = g(0xF05C);
inline constexpr IconGlyph phonelinkRing = g(0xE0DD);
inline constexpr IconGlyph refresh = g(0xE5D5);
inline constexpr IconGlyph tv = g(0xE333);
inline constexpr IconGlyph dashboard = g(0xE871);
}  // namespace MaterialIcons

// "assets/flags/<code>.svg" for the nine languages; whole codes only, any case.
std::optional<std::string> flagAssetPathForCode(std::string_view code);

}  // namespace kestrune
