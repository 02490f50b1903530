#pragma once
// The visual theme of the phone's cockpit and its one JSON form, the theme manifest: the
// "theme.json" of a theme package, the "th" of a theme push, the stored settings value and the
// "theme_data" of a catalogue row.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/src/layout/cockpit_layout_config.h"

namespace kestrune {

enum class CockpitBackgroundType : std::uint8_t { solid, gradient, image };
enum class CockpitOverlayPattern : std::uint8_t { none, dotGrid, carbonFiber, scanlines, handheldShellBezel };
enum class CockpitButtonShape : std::uint8_t { circle, squircle, roundedRect, pill, diamond, octagon };
enum class CockpitSurfaceStyle : std::uint8_t { glass, flat, outlined, beveled, neonGlow };
enum class CockpitDpadStyle : std::uint8_t { classicCross, splitDirectional, circularDisc, roundedCross };
enum class CockpitStickStyle : std::uint8_t { telemetryRing, concaveCap, convexDome, arcadeBall, minimalRing };

// Member names as they travel ("glass"), and the "Type.member" text form.
std::string_view themeEnumName(CockpitBackgroundType v);
std::string_view themeEnumName(CockpitOverlayPattern v);
std::string_view themeEnumName(CockpitButtonShape v);
std::string_view themeEnumName(CockpitSurfaceStyle v);
std::string_view themeEnumName(CockpitDpadStyle v);
std::string_view themeEnumName(CockpitStickStyle v);
std::string themeEnumText(CockpitBackgroundType v);
std::string themeEnumText(CockpitOverlayPattern v);
std::string themeEnumText(CockpitButtonShape v);
std::string themeEnumText(CockpitSurfaceStyle v);
std::string themeEnumText(CockpitDpadStyle v);
std::string themeEnumText(CockpitStickStyle v);

// sRGB colour, 8 bits per channel, packed AARRGGBB.
struct CockpitColor {
  std::uint32_t argb = 0xFF000000u;
  double alpha() const { return ((argb >> 24) & 0xFF) / 255.0; }
  double red() const { return ((argb >> 16) & 0xFF) / 255.0; }
  double green() const { return ((argb >> 8) & 0xFF) / 255.0; }
  double blue() const { return (argb & 0xFF) / 255.0; }
  bool operator==(const CockpitColor&) const = default;
};

// "#RRGGBB" (opaque) or "#AARRGGBB", blanks around and one "#" allowed; anything else gives the
// fallback.
CockpitColor parseCockpitHexColor(const std::optional<std::string>& text, CockpitColor fallback);

struct CockpitShellScreenFrame {
  double left = 0.27;
  double top = 0.14;
  double width = 0.46;
  double height = 0.72;
  double borderRadius = 16;
  std::string bezelColorHex = "#111622";
  std::string innerFillColorHex = "#070A10";
  std::string borderColorHex = "#2A3448";
  std::optional<std::string> badgeLabel;

  nlohmann::ordered_json toJson() const;
  // Nothing when a key holds a value of the wrong JSON type.
  static std::optional<CockpitShellScreenFrame> fromJson(const nlohmann::ordered_json& object);
  PixelRect resolveRect(double canvasWidth, double canvasHeight) const;
  bool operator==(const CockpitShellScreenFrame&) const = default;
};

struct BackgroundChanges {
  std::optional<CockpitBackgroundType> type{};
  std::optional<std::string> primaryColorHex{};
  std::optional<std::string> imageUrl{};
  std::optional<std::string> localImagePath{};
  std::optional<CockpitShellScreenFrame> shellScreenFrame{};
  bool clearShellScreenFrame = false;  // wins over shellScreenFrame
};

struct CockpitCanvasBackgroundStyle {
  CockpitBackgroundType type = CockpitBackgroundType::gradient;
  std::string primaryColorHex = "#090C12";
  std::string secondaryColorHex = "#111726";
  std::string accentGlowColorHex = "#E11D48";
  std::optional<std::string> imageUrl;
  // This machine's file of an extracted package's background; set only by extraction.
  std::optional<std::string> localImagePath;
  double dimOpacity = 0.25;
  double blurSigma = 0;
  CockpitOverlayPattern overlayPattern = CockpitOverlayPattern::dotGrid;
  std::optional<CockpitShellScreenFrame> shellScreenFrame;

  nlohmann::ordered_json toJson() const;
  static std::optional<CockpitCanvasBackgroundStyle> fromJson(const nlohmann::ordered_json& object);
  CockpitColor primaryColor() const;
  CockpitColor secondaryColor() const;
  CockpitCanvasBackgroundStyle copyWith(const BackgroundChanges& changes) const;
  bool operator==(const CockpitCanvasBackgroundStyle&) const = default;
};

// Override of one element; an unset field means the theme's value applies.
struct CockpitElementThemeStyle {
  std::optional<CockpitButtonShape> shape{};
  std::optional<CockpitSurfaceStyle> surfaceStyle{};
  std::optional<double> borderRadius{};
  std::optional<std::string> fillColorHex{};
  std::optional<std::string> pressedFillColorHex{};
  std::optional<std::string> borderColorHex{};
  std::optional<std::string> pressedBorderColorHex{};
  std::optional<std::string> labelColorHex{};
  std::optional<std::string> glowColorHex{};
  std::optional<double> borderWidth{};
  std::optional<double> opacity{};
  std::optional<std::string> normalImageAsset{};
  std::optional<std::string> pressedImageAsset{};
  // Files of an extracted package on this machine; set only by extraction.
  std::optional<std::string> resolvedNormalImagePath{};
  std::optional<std::string> resolvedPressedImagePath{};

  nlohmann::ordered_json toJson() const;
  static std::optional<CockpitElementThemeStyle> fromJson(const nlohmann::ordered_json& object);
  bool operator==(const CockpitElementThemeStyle&) const = default;
};

struct ResolvedCockpitElementVisuals {
  CockpitButtonShape shape;
  CockpitSurfaceStyle surfaceStyle;
  double borderRadius;
  CockpitColor fillColor;
  CockpitColor pressedFillColor;
  CockpitColor borderColor;
  CockpitColor pressedBorderColor;
  CockpitColor labelColor;
  CockpitColor glowColor;
  double borderWidth;
  double opacity;
  std::optional<std::string> normalImagePath;
  std::optional<std::string> pressedImagePath;
  bool operator==(const ResolvedCockpitElementVisuals&) const = default;
};

using CockpitElementOverrides = std::vector<std::pair<CockpitElementId, CockpitElementThemeStyle>>;

// Named changes for CockpitThemeModel::copyWith; unset fields keep their value, nothing is
// cleared and nothing re-clamped.
struct ThemeChanges {
  std::optional<CockpitCanvasBackgroundStyle> background{};
  std::optional<std::string> description{};
  std::optional<std::int64_t> downloadsCount{};
  std::optional<double> dpadRadius{};
  std::optional<CockpitDpadStyle> dpadStyle{};
  std::optional<CockpitElementOverrides> elementOverrides{};
  std::optional<CockpitLayoutConfig> embeddedLayout{};
  std::optional<double> faceButtonRadius{};
  std::optional<CockpitButtonShape> faceButtonShape{};
  std::optional<bool> isOfficial{};
  std::optional<bool> isPublic{};
  std::optional<std::int64_t> likesCount{};
  std::optional<std::string> localExtractedDir{};
  std::optional<std::string> localPreviewImagePath{};
  std::optional<std::string> packageDownloadUrl{};
  std::optional<std::string> previewImageUrl{};
  std::optional<std::string> primaryAccentColorHex{};
  std::optional<double> shoulderRadius{};
  std::optional<std::string> slug{};
  std::optional<CockpitStickStyle> stickStyle{};
  std::optional<CockpitSurfaceStyle> surfaceStyle{};
  std::optional<std::string> title{};
  std::optional<double> touchpadRadius{};
};

struct CockpitThemeModel {
  std::string id = "default_telemetry";
  std::string slug = "default_telemetry";
  std::string title = "Kestrune Carbon";
  std::string authorName = "Kestrune Community";
  std::string category = "community";
  std::optional<std::string> description;
  std::int64_t version = 1;
  std::optional<std::string> previewImageUrl;
  std::optional<std::string> localPreviewImagePath;  // set only by extraction
  std::optional<std::string> packageDownloadUrl;
  CockpitCanvasBackgroundStyle background;
  CockpitSurfaceStyle surfaceStyle = CockpitSurfaceStyle::glass;
  CockpitButtonShape faceButtonShape = CockpitButtonShape::circle;
  double faceButtonRadius = 999;
  CockpitDpadStyle dpadStyle = CockpitDpadStyle::classicCross;
  double dpadRadius = 10;
  CockpitStickStyle stickStyle = CockpitStickStyle::telemetryRing;
  double shoulderRadius = 12;
  double systemButtonRadius = 10;
  double touchpadRadius = 18;
  std::string buttonFillColorHex = "#141923";
  std::string buttonPressedFillColorHex = "#232C3D";
  std::string buttonBorderColorHex = "#2E3A4E";
  std::string primaryAccentColorHex = "#E11D48";
  std::string labelColorHex = "#F1F5F9";
  double borderWidth = 1.4;
  double buttonOpacity = 0.92;
  bool useColorCodedFaceButtons = true;
  std::string northButtonColorHex = "#F59E0B";
  std::string southButtonColorHex = "#10B981";
  std::string eastButtonColorHex = "#EF4444";
  std::string westButtonColorHex = "#3B82F6";
  CockpitElementOverrides elementOverrides;
  std::optional<CockpitLayoutConfig> embeddedLayout;
  std::vector<std::string> tags;
  bool isOfficial = false;
  bool isPublic = true;
  std::int64_t downloadsCount = 0;
  std::int64_t likesCount = 0;
  std::optional<std::string> localExtractedDir;  // set only by extraction
  // Listed from another account's public row (not this user's, never a built-in): shown as shared
  // by another account. Set only by the theme list.
  bool sharedByAnotherAccount = false;

  nlohmann::ordered_json toManifestJson() const;
  nlohmann::ordered_json toJson() const { return toManifestJson(); }
  // The catalogue row a publish writes ("cockpit_themes"); "author_id" only when one is given.
  nlohmann::ordered_json toSupabaseRow(const std::optional<std::string>& authorId = std::nullopt) const;
  // Reads a manifest or a whole catalogue row (whose "theme_data" holds the manifest). Nothing
  // when a typed key holds a value of the wrong JSON type. Local-path keys are never taken from
  // the input: only package extraction sets them.
  static std::optional<CockpitThemeModel> fromJson(const nlohmann::ordered_json& json);

  CockpitThemeModel copyWith(const ThemeChanges& changes) const;
  std::string localizedTitle() const;

  CockpitColor buttonFillColor() const;
  CockpitColor buttonPressedFillColor() const;
  CockpitColor buttonBorderColor() const;
  CockpitColor primaryAccentColor() const;
  CockpitColor labelColor() const;
  CockpitColor northButtonColor() const;
  CockpitColor southButtonColor() const;
  CockpitColor eastButtonColor() const;
  CockpitColor westButtonColor() const;

  const CockpitElementThemeStyle* overrideFor(CockpitElementId id) const;
  ResolvedCockpitElementVisuals resolveElementVisuals(CockpitElementId id) const;

  // The six official themes, texts in the current language.
  static std::vector<CockpitThemeModel> builtInThemes();

  bool operator==(const CockpitThemeModel&) const = default;
};

}  // namespace kestrune
