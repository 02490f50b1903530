#pragma once
// The phone's on-screen controller layout: sixteen elements placed on two canvases (with and
// without touchpad), its JSON form, the base presets and the pixel geometry of an element.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrune {

enum class CockpitOrientation : std::uint8_t { landscape, portrait };

namespace cockpit_orientation {
std::string_view name(CockpitOrientation o);
// "portrait" gives portrait; anything else, absence included, landscape.
CockpitOrientation fromName(std::optional<std::string_view> name);
}  // namespace cockpit_orientation

enum class ControllerStickLayoutPreset : std::uint8_t { asymmetric, symmetricBottom, symmetricTop, custom };

namespace stick_layout_preset {
std::string_view name(ControllerStickLayoutPreset p);
std::optional<ControllerStickLayoutPreset> fromName(std::string_view name);
// Asset key of the preset's file ("assets/layouts/asymmetric.json"); custom has none.
std::optional<std::string_view> assetPath(ControllerStickLayoutPreset p);
}  // namespace stick_layout_preset

enum class CockpitElementId : std::uint8_t {
  leftStick, rightStick, dpad, faceButtons, l2, l1, r1, r2, l3, r3, back, home, start,
  menuButton, touchpad, touchClick,
};
inline constexpr std::size_t kCockpitElementCount = 16;

enum class CockpitElementSpecKind : std::uint8_t {
  thumbstick, dpad, faceButtonCluster, shoulderButton, stickClick, systemButton, hudMenu,
  touchpadSurface, touchpadClick,
};

enum class ShoulderButtonSlot : std::uint8_t { l2, l1, r1, r2 };
enum class SystemButtonRole : std::uint8_t { back, home, start };

// The fixed description of one element. Fields that a kind does not use stay at their defaults.
struct CockpitElementSpec {
  CockpitElementSpecKind kind;
  std::string_view label;
  bool canHide;
  bool touchpadOnly;
  bool left = false;                 // thumbstick: the left stick
  std::string_view shortLabel = {};  // thumbstick, stick click
  ShoulderButtonSlot shoulderSlot = ShoulderButtonSlot::l2;
  std::uint8_t dsuMask = 0;          // shoulder: second DSU button byte; stick click: first byte
  bool leftTrigger = false;
  bool rightTrigger = false;
  SystemButtonRole systemRole = SystemButtonRole::back;
};

namespace cockpit_element {
const std::array<CockpitElementId, kCockpitElementCount>& all();
std::string_view name(CockpitElementId id);
std::optional<CockpitElementId> fromName(std::string_view name);
const CockpitElementSpec& spec(CockpitElementId id);
}  // namespace cockpit_element

enum class FaceButtonStyle : std::uint8_t { xbox, nintendo, playstation, wiiRemote };

namespace face_button_style {
std::string shortLabel(FaceButtonStyle style);
std::string_view shoulderLabelFor(FaceButtonStyle style, ShoulderButtonSlot slot);
}  // namespace face_button_style

struct CanvasSize {
  double width = 0;
  double height = 0;
};

struct PixelSize {
  double width = 0;
  double height = 0;
};

struct PixelRect {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
  double right() const { return left + width; }
  double bottom() const { return top + height; }
  bool operator==(const PixelRect&) const = default;
};

// Named changes for CockpitElementPlacement::copyWith; unset fields keep their value.
struct PlacementChanges {
  std::optional<double> x{}, y{}, scale{}, widthScale{}, heightScale{};
  std::optional<bool> visible{};
  std::optional<double> aspectRatio{};
  bool clearAspectRatio = false;  // wins over aspectRatio
};

// One element on one canvas. Always built through create(), which clamps the numbers into their
// ranges; aspectRatio is kept as given and bounded where it is written or used.
struct CockpitElementPlacement {
  double x = 0.5;
  double y = 0.5;
  double scale = 1.0;
  double widthScale = 1.0;
  double heightScale = 1.0;
  bool visible = true;
  std::optional<double> aspectRatio;

  static CockpitElementPlacement create(double x, double y, double scale, double widthScale,
                                        double heightScale, bool visible,
                                        std::optional<double> aspectRatio = std::nullopt);
  static CockpitElementPlacement defaults() { return {}; }

  CockpitElementPlacement copyWith(const PlacementChanges& changes) const;
  nlohmann::ordered_json toJson() const;
  // Lenient merge: numbers and bools of the right type replace the fallback's values.
  static CockpitElementPlacement fromJsonWithFallback(const nlohmann::ordered_json& object,
                                                      const CockpitElementPlacement& fallback);

  // Pixel geometry on a canvas of W x H logical pixels.
  PixelSize resolvePixelSize(CockpitElementId id, CanvasSize canvas, bool touchpadCanvas) const;
  PixelRect resolveRect(CockpitElementId id, CanvasSize canvas, bool touchpadCanvas) const;
  CockpitElementPlacement resizeEdge(CanvasSize canvas, CockpitElementId id, bool touchpadCanvas,
                                     double topDelta, double leftDelta, double rightDelta,
                                     double bottomDelta) const;

  bool operator==(const CockpitElementPlacement&) const = default;
};

// One canvas: placements in insertion order, which is also the order of its JSON object.
class CockpitCanvasLayout {
 public:
  using Entry = std::pair<CockpitElementId, CockpitElementPlacement>;

  CockpitCanvasLayout() = default;
  explicit CockpitCanvasLayout(std::vector<Entry> entries);

  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  const CockpitElementPlacement* find(CockpitElementId id) const;
  // The stored placement or the default one.
  CockpitElementPlacement placementOf(CockpitElementId id) const;
  // An existing entry keeps its position, a new one goes last; an element that cannot be hidden
  // is stored visible.
  CockpitCanvasLayout updateElement(CockpitElementId id, const CockpitElementPlacement& placement) const;

  nlohmann::ordered_json toJson() const;
  // Always yields all sixteen elements in enumeration order.
  static CockpitCanvasLayout fromJson(const nlohmann::ordered_json& object, bool touchpadCanvas,
                                      const CockpitCanvasLayout* fallbackLayout = nullptr);

  // Same entries, whatever their order.
  bool operator==(const CockpitCanvasLayout& other) const;

 private:
  std::vector<Entry> entries_;
};

struct CockpitLayoutConfig {
  int version = 1;
  ControllerStickLayoutPreset preset = ControllerStickLayoutPreset::asymmetric;
  CockpitOrientation orientation = CockpitOrientation::landscape;
  CockpitCanvasLayout touchpadLayout;
  CockpitCanvasLayout touchpadlessLayout;

  nlohmann::ordered_json toJson() const;
  // Nothing only when "orientation" is present but not a text; everything else is lenient.
  static std::optional<CockpitLayoutConfig> fromJson(const nlohmann::ordered_json& object);
  // The cached preset, else its file read now, else the empty layout (custom counts as asymmetric).
  static CockpitLayoutConfig fromPreset(ControllerStickLayoutPreset preset);
  // Reads the three preset files below `assetRoot` (the folder that asset keys resolve against)
  // into the cache, in place of what an earlier root gave, and remembers the root for later reads.
  // A file that is missing or bad is logged and skipped. Returns how many presets were loaded.
  static int preloadPresets(const std::filesystem::path& assetRoot);

  CockpitLayoutConfig updateElement(CockpitElementId id, const CockpitElementPlacement& placement,
                                    bool touchpadCanvas) const;
  CockpitLayoutConfig copyWith(CockpitOrientation newOrientation) const;

  static CockpitLayoutConfig emptyLayout();
  static CockpitLayoutConfig wiiRemotePortrait();

  bool operator==(const CockpitLayoutConfig&) const = default;
};

}  // namespace kestrune
