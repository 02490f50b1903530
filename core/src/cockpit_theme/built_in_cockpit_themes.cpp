// The six official cockpit themes. They need no backend and no files: they open every theme
// catalogue, and the first is the default theme.

#include "core/src/cockpit_theme/cockpit_theme_models.h"
#include "core/src/localization/app_strings.h"

namespace kestrune {
namespace {

// One theme as a flat row holding what differs between the built-in themes; themeFromRow adds what
// they share. Rows are filled by position, so adding, removing or moving a field means the same
// change in each row. Swapping two neighbours of one type, such as two colours, still compiles.
struct BuiltInThemeRow {
  const char* id;
  const char* englishTitle;
  const char* englishDescription;
  const char* category;
  // Colours are kept as text and parsed only when used, where a mistyped one silently gives a
  // fallback colour. Six digits mean an opaque colour.
  const char* bgPrimary;
  const char* bgSecondary;
  const char* bgAccentGlow;
  double dimOpacity;
  CockpitOverlayPattern overlay;
  CockpitSurfaceStyle surface;
  CockpitButtonShape faceShape;
  // 999 stands for fully rounded. For circle faces resolveElementVisuals uses 999 whatever is
  // written here, so the number matters only for other shapes, such as 18 for the squircle and 8
  // for the octagon.
  double faceRadius;
  CockpitDpadStyle dpadStyle;
  double dpadRadius;
  CockpitStickStyle stickStyle;
  double shoulderRadius;
  double systemButtonRadius;
  double touchpadRadius;
  const char* fill;
  const char* pressedFill;
  const char* border;
  const char* accent;
  const char* label;
  double borderWidth;
  bool colorCoded;
  // The four colours go by position on the pad, not by button letter. They are filled in even
  // where colorCoded is false.
  const char* north;
  const char* south;
  const char* east;
  const char* west;
  std::vector<std::string> tags;
};

using O = CockpitOverlayPattern;
using S = CockpitSurfaceStyle;
using B = CockpitButtonShape;
using D = CockpitDpadStyle;
using T = CockpitStickStyle;

// Builds the table on the first call and hands out the same one afterwards. The tags are vectors,
// which is why this is a function-local static and not a compile-time constant.
const std::vector<BuiltInThemeRow>& builtInThemeRows() {
  // The order matters: the default theme comes first, and the 3DS shell must stay second because
  // builtInThemes reaches it by index.
  static const std::vector<BuiltInThemeRow> table{
      {"default_telemetry", "Kestrune Carbon Telemetry",
       "Precision obsidian glass cockpit with crimson telemetry accents and high-contrast tactical controls.",
       "official", "#090C12", "#111726", "#E11D48", 0.25, O::dotGrid, S::glass, B::circle, 999,
       D::classicCross, 10, T::telemetryRing, 12, 10, 18, "#141923", "#232C3D", "#2E3A4E", "#E11D48",
       "#F1F5F9", 1.4, true, "#F59E0B", "#10B981", "#EF4444", "#3B82F6",
       {"official", "telemetry", "dark", "glass"}},
      {"nintendo_3ds_shell", "Nintendo 3DS Metallic Shell",
       "Authentic dual-screen handheld shell with a 4:3 touch bezel in the center, concave Circle Pad, "
       "metallic housing, and classic cross D-Pad.",
       "handheld", "#0F2937", "#08151E", "#06B6D4", 0.15, O::handheldShellBezel, S::beveled, B::circle, 999,
       D::classicCross, 5, T::concaveCap, 16, 20, 12, "#1E293B", "#0284C7", "#475569", "#38BDF8",
       "#F8FAFC", 1.4, false, "#F59E0B", "#10B981", "#EF4444", "#3B82F6",
       {"official", "3ds", "nintendo", "handheld", "shell"}},
      {"dualsense_edge_pearl", "DualSense Edge Pearl",
       "PlayStation 5 DualSense Edge inspired theme with split directional D-Pad, frosted squircle buttons, "
       "and cobalt blue lightbar glow.",
       "console", "#0B0F1B", "#172036", "#3B82F6", 0.2, O::carbonFiber, S::glass, B::squircle, 18,
       D::splitDirectional, 12, T::convexDome, 16, 20, 22, "#1E2538", "#2563EB", "#475569", "#3B82F6",
       "#F8FAFC", 1.4, false, "#F59E0B", "#10B981", "#EF4444", "#3B82F6",
       {"official", "playstation", "dualsense", "ps5"}},
      {"cyberpunk_nightcity", "Night City Neon 2077",
       "High-voltage cyberpunk interface with octagonal buttons, circular fighting D-Pad, scanline CRT "
       "overlay, and acid yellow / cyan neon edges.",
       "cyber", "#09070E", "#181124", "#FACC15", 0.22, O::scanlines, S::neonGlow, B::octagon, 8,
       D::circularDisc, 24, T::telemetryRing, 6, 4, 8, "#14111F", "#422006", "#FACC15", "#06B6D4",
       "#FEF08A", 1.8, true, "#FACC15", "#06B6D4", "#F43F5E", "#A855F7",
       {"official", "cyberpunk", "neon", "sci-fi"}},
      {"snes_classic_pal", "SNES Classic 16-Bit",
       "Retro 16-bit Super Nintendo shell styling with tactile beveled 4-color buttons, sharp cross D-Pad, "
       "and slanted pill Start/Select buttons.",
       "handheld", "#1F2128", "#2B2E38", "#8B5CF6", 0.15, O::dotGrid, S::beveled, B::circle, 999,
       D::classicCross, 4, T::concaveCap, 20, 24, 12, "#323642", "#4B5263", "#646D82", "#A78BFA",
       "#F8FAFC", 1.6, true, "#3B82F6", "#F59E0B", "#EF4444", "#10B981",
       {"official", "snes", "retro", "16bit"}},
      {"wii_remote_gloss_white", "Wii Remote Gloss White",
       "Glossy white Wii Remote shell aesthetic with blue HOME LED ring and vertical A/B + 1/2 button layout.",
       "retro", "#F3F6FA", "#DDE5F0", "#00A8E8", 0.08, O::dotGrid, S::beveled, B::circle, 999,
       D::classicCross, 6, T::concaveCap, 16, 999, 12, "#FFFFFF", "#E0F2FE", "#B8C6D8", "#00A8E8",
       "#2B3A4A", 1.8, false, "#F59E0B", "#10B981", "#EF4444", "#3B82F6",
       {"official", "wii", "wiimote", "portrait", "retro"}},
  };
  return table;
}

// Places the controls around the lower touch screen that builtInThemes draws for the 3DS shell.
// There are two complete canvases, one with a touchpad and one without, and each lists the same
// elements, so a change to one usually needs a look at the other.
CockpitLayoutConfig handheldShellLayout() {
  using E = CockpitElementId;
  // Keeps the tables short: position and scale vary, the two 1s are the same for each element, and
  // most entries are visible with no aspect of their own.
  auto p = [](double x, double y, double s, bool visible = true, std::optional<double> aspect = std::nullopt) {
    return CockpitElementPlacement::create(x, y, s, 1, 1, visible, aspect);
  };
  CockpitLayoutConfig layout;
  layout.version = 1;
  layout.preset = ControllerStickLayoutPreset::custom;
  layout.orientation = CockpitOrientation::landscape;
  // The touchpad sits at 0.5, 0.5, the middle of the shell's screen frame, and alone gets a fixed
  // 4:3 aspect. Most side controls mirror each other, as l1 at 0.1 and r1 at 0.9. The stick clicks
  // and touch click are hidden but still have a place.
  layout.touchpadLayout = CockpitCanvasLayout({
      {E::leftStick, p(0.13, 0.36, 0.95)},
      {E::dpad, p(0.13, 0.72, 0.92)},
      {E::faceButtons, p(0.87, 0.48, 0.98)},
      {E::rightStick, p(0.82, 0.22, 0.56)},
      {E::l1, p(0.1, 0.08, 1)},
      {E::l2, p(0.22, 0.08, 0.85)},
      {E::r2, p(0.78, 0.08, 0.85)},
      {E::r1, p(0.9, 0.08, 1)},
      {E::touchpad, p(0.5, 0.5, 1.05, true, 4.0 / 3.0)},
      {E::back, p(0.36, 0.91, 0.85)},
      {E::home, p(0.5, 0.91, 0.9)},
      {E::start, p(0.64, 0.91, 0.85)},
      {E::l3, p(0.22, 0.91, 0.8, false)},
      {E::r3, p(0.78, 0.91, 0.8, false)},
      {E::touchClick, p(0.5, 0.08, 0.8, false)},
      {E::menuButton, p(0.5, 0.07, 0.9)},
  });
  // The touchpad stays in the list but hidden, and several controls grow a little in return: the
  // left stick goes from 0.95 to 1 and the D-pad from 0.92 to 0.95.
  layout.touchpadlessLayout = CockpitCanvasLayout({
      {E::leftStick, p(0.14, 0.36, 1)},
      {E::dpad, p(0.14, 0.74, 0.95)},
      {E::faceButtons, p(0.86, 0.5, 1)},
      {E::rightStick, p(0.81, 0.22, 0.58)},
      {E::l1, p(0.1, 0.08, 1)},
      {E::l2, p(0.23, 0.08, 0.88)},
      {E::r2, p(0.77, 0.08, 0.88)},
      {E::r1, p(0.9, 0.08, 1)},
      {E::back, p(0.36, 0.91, 0.85)},
      {E::home, p(0.5, 0.91, 0.9)},
      {E::start, p(0.64, 0.91, 0.85)},
      {E::l3, p(0.22, 0.91, 0.8, false)},
      {E::r3, p(0.78, 0.91, 0.8, false)},
      {E::touchpad, p(0.5, 0.5, 1, false)},
      {E::touchClick, p(0.5, 0.82, 1, false)},
      {E::menuButton, p(0.5, 0.07, 0.9)},
  });
  return layout;
}

// Builds a fresh model from a row. The language is applied here and not in the table, so models
// made before a language change keep their old title and description until builtInThemes is called
// again.
CockpitThemeModel themeFromRow(const BuiltInThemeRow& r) {
  CockpitThemeModel t;
  t.id = r.id;
  // Slug and id are the same text, so localizedTitle, which looks up by slug, finds the same title
  // as the lookup by id below.
  t.slug = r.id;
  t.authorName = "Kestrune Official";
  t.category = r.category;
  t.version = 1;
  t.isOfficial = true;
  t.isPublic = true;
  t.background.type = CockpitBackgroundType::gradient;
  t.background.primaryColorHex = r.bgPrimary;
  t.background.secondaryColorHex = r.bgSecondary;
  t.background.accentGlowColorHex = r.bgAccentGlow;
  t.background.dimOpacity = r.dimOpacity;
  t.background.blurSigma = 0;
  t.background.overlayPattern = r.overlay;
  t.surfaceStyle = r.surface;
  t.faceButtonShape = r.faceShape;
  t.faceButtonRadius = r.faceRadius;
  t.dpadStyle = r.dpadStyle;
  t.dpadRadius = r.dpadRadius;
  t.stickStyle = r.stickStyle;
  t.shoulderRadius = r.shoulderRadius;
  t.systemButtonRadius = r.systemButtonRadius;
  t.touchpadRadius = r.touchpadRadius;
  t.buttonFillColorHex = r.fill;
  t.buttonPressedFillColorHex = r.pressedFill;
  t.buttonBorderColorHex = r.border;
  t.primaryAccentColorHex = r.accent;
  t.labelColorHex = r.label;
  t.borderWidth = r.borderWidth;
  // Shared by all built-in themes, and equal to the value fromJson assumes when a manifest leaves
  // the key out.
  t.buttonOpacity = 0.92;
  t.useColorCodedFaceButtons = r.colorCoded;
  t.northButtonColorHex = r.north;
  t.southButtonColorHex = r.south;
  t.eastButtonColorHex = r.east;
  t.westButtonColorHex = r.west;
  t.tags = r.tags;
  // Texts follow the current language; the English ones stand in when the catalogue has none.
  t.title = AppStrings::cockpitThemeTitle(r.id, r.englishTitle);
  t.description = AppStrings::cockpitThemeDescription(r.id, std::string_view(r.englishDescription));
  return t;
}

}  // namespace

// Returns new models by value, so a caller may change its copies without touching the shared
// table.
std::vector<CockpitThemeModel> CockpitThemeModel::builtInThemes() {
  std::vector<CockpitThemeModel> themes;
  // Keeps the table's order, on which the fixed index below depends.
  for (const auto& row : builtInThemeRows()) themes.push_back(themeFromRow(row));
  // The 3DS shell draws a lower touch screen in its centre and brings the layout that fits it.
  CockpitShellScreenFrame frame;
  // These are fractions of the canvas, turned into pixels by resolveRect. They centre the frame:
  // 0.27 + 0.46 leaves 0.27 on the right, and 0.14 + 0.72 leaves 0.14 below.
  frame.left = 0.27;
  frame.top = 0.14;
  frame.width = 0.46;
  frame.height = 0.72;
  frame.borderRadius = 14;
  frame.bezelColorHex = "#16222E";
  frame.innerFillColorHex = "#070B10";
  frame.borderColorHex = "#0EA5E9";
  frame.badgeLabel = "NINTENDO 3DS \u00B7 LOWER TOUCH SCREEN";
  // Index 1 is the nintendo_3ds_shell row. Putting another row before it would give the frame and
  // the layout to the wrong theme.
  themes[1].background.shellScreenFrame = frame;
  themes[1].embeddedLayout = handheldShellLayout();
  return themes;
}

}  // namespace kestrune
