/*
 * Turns cockpit layouts into JSON and back, supplies the preset layouts they build on, and holds
 * the tables that describe each element. A stored layout is read on top of its preset: every value
 * it lacks comes from the preset's canvas, and from the built-in placement when no preset can be
 * read. Presets come from files below an asset root, which preloadPresets has to set first; until
 * then fromPreset yields an empty layout. The preset cache is the only state that changes, and a
 * mutex guards it. Layouts, canvases and placements are values, and editing one returns a changed
 * copy.
 */
#include "core/src/layout/cockpit_layout_config.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <glib.h>

#include "core/src/cockpit_theme/theme_text_source.h"
#include "core/src/common/bounded_json.h"
#include "core/src/layout/json_values.h"
#include "core/src/layout/layout_numbers.h"
#include "core/src/common/log_domains.h"

namespace kestrune {
namespace {

using Json = nlohmann::ordered_json;
using K = CockpitElementSpecKind;


// CockpitCanvasLayout::fromJson walks this list, so its order becomes the order of a decoded
// canvas's entries and of the keys written from them. An element left out here would be neither
// decoded nor found by name.
constexpr std::array<CockpitElementId, kCockpitElementCount> kAllElements{
    CockpitElementId::leftStick, CockpitElementId::rightStick, CockpitElementId::dpad,
    CockpitElementId::faceButtons, CockpitElementId::l2, CockpitElementId::l1,
    CockpitElementId::r1, CockpitElementId::r2, CockpitElementId::l3, CockpitElementId::r3,
    CockpitElementId::back, CockpitElementId::home, CockpitElementId::start,
    CockpitElementId::menuButton, CockpitElementId::touchpad, CockpitElementId::touchClick,
};

// Indexed by the numeric value of the id, so the order must follow the enumeration. The texts are
// also the keys of a stored canvas: after a rename, placements saved under the old key are no
// longer found and fall back.
constexpr std::array<std::string_view, kCockpitElementCount> kElementNames{
    "leftStick", "rightStick", "dpad", "faceButtons", "l2", "l1", "r1", "r2",
    "l3", "r3", "back", "home", "start", "menuButton", "touchpad", "touchClick",
};

// Members not passed here keep their defaults until buildSpecs fills them in.
CockpitElementSpec makeSpec(K kind, std::string_view label, bool canHide = true, bool touchpadOnly = false) {
  CockpitElementSpec s{kind, label, canHide, touchpadOnly};
  return s;
}

// The position in this list is the id's numeric value, because spec() indexes the table with it. A
// new element needs its row at the matching place, plus its entry in kAllElements and
// kElementNames.
std::array<CockpitElementSpec, kCockpitElementCount> buildSpecs() {
  std::array<CockpitElementSpec, kCockpitElementCount> s{
      makeSpec(K::thumbstick, "LEFT STICK (LS)"),
      makeSpec(K::thumbstick, "RIGHT STICK (RS)"),
      makeSpec(K::dpad, "D-PAD"),
      makeSpec(K::faceButtonCluster, "ACTION BUTTONS"),
      makeSpec(K::shoulderButton, "L2 / LT / ZL"),
      makeSpec(K::shoulderButton, "L1 / LB / L"),
      makeSpec(K::shoulderButton, "R1 / RB / R"),
      makeSpec(K::shoulderButton, "R2 / RT / ZR"),
      makeSpec(K::stickClick, "L3"),
      makeSpec(K::stickClick, "R3"),
      makeSpec(K::systemButton, "BACK / SELECT"),
      makeSpec(K::systemButton, "HOME / GUIDE"),
      makeSpec(K::systemButton, "START / MENU"),
      makeSpec(K::hudMenu, "HUD MENU [\u2022\u2022\u2022]", /*canHide=*/false),
      makeSpec(K::touchpadSurface, "CENTER TOUCHPAD", true, /*touchpadOnly=*/true),
      makeSpec(K::touchpadClick, "TOUCHPAD CLICK", true, /*touchpadOnly=*/true),
  };
  // Sets the less common members by id rather than by position, so each line shows which element
  // it belongs to.
  auto at = [&](CockpitElementId id) -> CockpitElementSpec& { return s[static_cast<std::size_t>(id)]; };
  at(CockpitElementId::leftStick).left = true;
  at(CockpitElementId::leftStick).shortLabel = "LS";
  at(CockpitElementId::rightStick).shortLabel = "RS";
  // Shoulder masks are bits of the second DSU button byte, stick clicks bits of the first.
  at(CockpitElementId::l2).shoulderSlot = ShoulderButtonSlot::l2;
  at(CockpitElementId::l2).dsuMask = 0x01;
  at(CockpitElementId::l2).leftTrigger = true;
  at(CockpitElementId::l1).shoulderSlot = ShoulderButtonSlot::l1;
  at(CockpitElementId::l1).dsuMask = 0x04;
  at(CockpitElementId::r1).shoulderSlot = ShoulderButtonSlot::r1;
  at(CockpitElementId::r1).dsuMask = 0x08;
  at(CockpitElementId::r2).shoulderSlot = ShoulderButtonSlot::r2;
  at(CockpitElementId::r2).dsuMask = 0x02;
  at(CockpitElementId::r2).rightTrigger = true;
  at(CockpitElementId::l3).shortLabel = "L3";
  // The same value as R2's mask without a clash, since the two are bits of different bytes.
  at(CockpitElementId::l3).dsuMask = 0x02;
  at(CockpitElementId::r3).shortLabel = "R3";
  at(CockpitElementId::r3).dsuMask = 0x04;
  at(CockpitElementId::back).systemRole = SystemButtonRole::back;
  at(CockpitElementId::home).systemRole = SystemButtonRole::home;
  at(CockpitElementId::start).systemRole = SystemButtonRole::start;
  return s;
}

// Built on the first call, which the language makes thread-safe for a local static, and unchanged
// afterwards, so references handed out by spec() stay valid while the program runs.
const std::array<CockpitElementSpec, kCockpitElementCount>& specs() {
  static const auto table = buildSpecs();
  return table;
}

// ---- preset cache -------------------------------------------------------------------------

struct PresetCache {
  // Guards both members below. It is not recursive, so nothing that calls basePreset may run while
  // it is held.
  std::mutex mutex;
  // Keyed by the file-backed presets only; `custom` is mapped to its base before any lookup.
  std::map<ControllerStickLayoutPreset, CockpitLayoutConfig> layouts;
  // Unset until preloadPresets runs, and while it is unset no preset file is read on demand.
  std::optional<std::filesystem::path> assetRoot;
};

PresetCache& presetCache() {
  static PresetCache cache;
  return cache;
}

// A custom layout has no file of its own, so the asymmetric preset fills its gaps.
ControllerStickLayoutPreset baseOf(ControllerStickLayoutPreset p) {
  return p == ControllerStickLayoutPreset::custom ? ControllerStickLayoutPreset::asymmetric : p;
}

// Preset files are small; anything far larger is not one of ours.
constexpr std::uintmax_t kMaxPresetFileBytes = 1 << 20;

// Gives none for a missing path, a directory, a file above 1 MiB (1,048,576 bytes still pass) or
// one that cannot be opened. The size is checked before any content is loaded. An empty file gives
// an empty text, which is left to the JSON reader to judge.
std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxPresetFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (!in.good() && !in.eof()) return std::nullopt;
  return text.str();
}

// A preset file's layout: its own "preset" key is ignored, canvases decode without fallback.
std::optional<CockpitLayoutConfig> layoutFromPresetText(const std::string& text,
                                                        ControllerStickLayoutPreset preset,
                                                        std::string* error) {
  // Decodes the file here instead of through CockpitLayoutConfig::fromJson, which asks basePreset
  // for a fallback and would lead straight back to this function.
  auto read = jsonv::readJson<Json>(text);
  if (!read) {
    // `error` may be null; a caller that does not report the reason passes nullptr.
    if (error) *error = read.error;
    return std::nullopt;
  }
  const Json& j = *read.value;
  if (!j.is_object()) {
    if (error) *error = "not a JSON object";
    return std::nullopt;
  }
  CockpitLayoutConfig layout;
  // The label comes from the caller, so a layout always carries the preset it was requested as,
  // whatever the file says.
  layout.preset = preset;
  const Json* version = jsonv::member(j, "version");
  // A version that is missing or not a number reads as 1 and does not reject the file.
  layout.version = version && version->is_number() ? jsonv::saturateToInt(jsonv::truncatedInt(*version)) : 1;
  if (const Json* o = jsonv::member(j, "orientation")) {
    // An orientation of the wrong type rejects the whole file, while an unknown text is accepted
    // and reads as landscape.
    if (!o->is_string()) {
      if (error) *error = "\"orientation\" is not a text";
      return std::nullopt;
    }
    layout.orientation = cockpit_orientation::fromName(o->get_ref<const std::string&>());
  }
  // A canvas that is missing or not an object stays without entries, and placementOf then answers
  // with the default placement. One that is present gets an entry for every element.
  auto canvas = [&](const char* key, bool touchpad) {
    auto it = j.find(key);
    return it != j.end() && it->is_object() ? CockpitCanvasLayout::fromJson(*it, touchpad)
                                            : CockpitCanvasLayout{};
  };
  layout.touchpadLayout = canvas("touchpadLayout", true);
  layout.touchpadlessLayout = canvas("touchpadlessLayout", false);
  return layout;
}

// The cached base preset, or the preset file read now (and cached when it reads well).
std::optional<CockpitLayoutConfig> basePreset(ControllerStickLayoutPreset requested) {
  // From here on `custom` is the asymmetric preset, both as cache key and as the label of the
  // layout returned.
  const auto preset = baseOf(requested);
  auto& cache = presetCache();
  std::optional<std::filesystem::path> root;
  {
    // Held only for the lookup and the copy of the root, so reading a file does not block other
    // callers. Two callers that miss together may both read the same file; the later result then
    // replaces the earlier.
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.layouts.find(preset); it != cache.layouts.end()) return it->second;
    root = cache.assetRoot;
  }
  auto key = stick_layout_preset::assetPath(preset);
  if (!key) return std::nullopt;
  // Only against the asset root, never the working directory: what a desktop program finds
  // there is not ours.
  if (!root) return std::nullopt;
  std::optional<std::string> text = readSmallFile(*root / *key);
  if (!text) return std::nullopt;
  // A failure is silent and not remembered: the caller goes on without a preset, and the next
  // request tries the file again.
  auto layout = layoutFromPresetText(*text, preset, nullptr);
  if (!layout) return std::nullopt;
  std::lock_guard lock(cache.mutex);
  cache.layouts.insert_or_assign(preset, *layout);
  return layout;
}

// Integers count as numbers too; a missing key or any other type gives the fallback. The range is
// not checked here but in create.
double readNumberOr(const Json& object, const char* key, double fallback) {
  auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : fallback;
}

}  // namespace

// ---- enumerations -------------------------------------------------------------------------

namespace cockpit_orientation {
std::string_view name(CockpitOrientation o) {
  return o == CockpitOrientation::portrait ? "portrait" : "landscape";
}
// No text, an unknown text or different capitals all read as landscape.
CockpitOrientation fromName(std::optional<std::string_view> name) {
  return name && *name == "portrait" ? CockpitOrientation::portrait : CockpitOrientation::landscape;
}
}  // namespace cockpit_orientation

namespace stick_layout_preset {
// These texts are what a stored layout holds under "preset"; changing one makes layouts saved with
// the old text read as asymmetric.
std::string_view name(ControllerStickLayoutPreset p) {
  switch (p) {
    case ControllerStickLayoutPreset::asymmetric: return "asymmetric";
    case ControllerStickLayoutPreset::symmetricBottom: return "symmetricBottom";
    case ControllerStickLayoutPreset::symmetricTop: return "symmetricTop";
    case ControllerStickLayoutPreset::custom: return "custom";
  }
  return "asymmetric";
}
std::optional<ControllerStickLayoutPreset> fromName(std::string_view text) {
  // Compares against name(), so the spelling lives in one place, but a new preset must be added to
  // this list or its text is not recognised.
  for (auto p : {ControllerStickLayoutPreset::asymmetric, ControllerStickLayoutPreset::symmetricBottom,
                 ControllerStickLayoutPreset::symmetricTop, ControllerStickLayoutPreset::custom}) {
    if (name(p) == text) return p;
  }
  return std::nullopt;
}
// Paths are relative to the asset root. `custom` has none, which is why callers map it to its base
// or leave it out before using the result.
std::optional<std::string_view> assetPath(ControllerStickLayoutPreset p) {
  switch (p) {
    case ControllerStickLayoutPreset::asymmetric: return "assets/layouts/asymmetric.json";
    case ControllerStickLayoutPreset::symmetricBottom: return "assets/layouts/symmetric_bottom.json";
    case ControllerStickLayoutPreset::symmetricTop: return "assets/layouts/symmetric_top.json";
    case ControllerStickLayoutPreset::custom: break;
  }
  return std::nullopt;
}
}  // namespace stick_layout_preset

namespace cockpit_element {
const std::array<CockpitElementId, kCockpitElementCount>& all() { return kAllElements; }
// Plain indexing without a range check: the id must be one of the enumeration's elements.
std::string_view name(CockpitElementId id) { return kElementNames[static_cast<std::size_t>(id)]; }
std::optional<CockpitElementId> fromName(std::string_view text) {
  for (auto id : kAllElements) {
    if (name(id) == text) return id;
  }
  return std::nullopt;
}
const CockpitElementSpec& spec(CockpitElementId id) { return specs()[static_cast<std::size_t>(id)]; }
}  // namespace cockpit_element

namespace face_button_style {
// Three styles have fixed labels; the Wii Remote's is looked up as a theme text, with the English
// words handed along.
std::string shortLabel(FaceButtonStyle style) {
  switch (style) {
    case FaceButtonStyle::xbox: return "ABXY";
    case FaceButtonStyle::nintendo: return "BAYX";
    case FaceButtonStyle::playstation: return "\u25B3\u25CB\u2715\u25A1";
    case FaceButtonStyle::wiiRemote: break;
  }
  return themeText("cockpitThemes.wiiRemoteShortLabel", "Wii Remote");
}

std::string_view shoulderLabelFor(FaceButtonStyle style, ShoulderButtonSlot slot) {
  // Rows by style, columns l2, l1, r1, r2 (the slot order).
  static constexpr std::array<std::array<std::string_view, 4>, 4> kLabels{{
      {"LT", "LB", "RB", "RT"},
      {"ZL", "L", "R", "ZR"},
      {"L2", "L1", "R1", "R2"},
      {"Z", "C", "1", "2"},
  }};
  // Both enumerations serve directly as indexes, so reordering either one without the table would
  // mix up the labels. The row for LT, LB, RB, RT, for example, is reached only by the style whose
  // value is 0.
  return kLabels[static_cast<std::size_t>(style)][static_cast<std::size_t>(slot)];
}
}  // namespace face_button_style

// ---- placement ----------------------------------------------------------------------------

CockpitElementPlacement CockpitElementPlacement::create(double x, double y, double scale,
                                                        double widthScale, double heightScale,
                                                        bool visible,
                                                        std::optional<double> aspectRatio) {
  // Brings the numbers into range: x = 1.3 becomes 0.98 and scale = 0.1 becomes 0.5. The aspect
  // ratio is stored as given and is limited to 0.5..3.0 only where it is used or written.
  CockpitElementPlacement p;
  p.x = clampBounded(x, 0.02, 0.98);
  p.y = clampBounded(y, 0.02, 0.98);
  p.scale = clampBounded(scale, 0.5, 1.8);
  p.widthScale = clampBounded(widthScale, 0.4, 2.5);
  p.heightScale = clampBounded(heightScale, 0.4, 2.5);
  p.visible = visible;
  p.aspectRatio = aspectRatio;
  return p;
}

CockpitElementPlacement CockpitElementPlacement::copyWith(const PlacementChanges& c) const {
  // Clearing wins over a ratio given in the same call; with neither, the current ratio stays.
  std::optional<double> aspect = c.clearAspectRatio ? std::nullopt : (c.aspectRatio ? c.aspectRatio : aspectRatio);
  // Going through create limits the untouched values again as well, not just the changed ones.
  return create(c.x.value_or(x), c.y.value_or(y), c.scale.value_or(scale),
                c.widthScale.value_or(widthScale), c.heightScale.value_or(heightScale),
                c.visible.value_or(visible), aspect);
}

// Limits every number again, so a placement that did not pass through create is still written in
// range. Rounding makes the stored value slightly coarser than the one in memory: x = 0.123456 is
// written as 0.1235, so a placement read back need not equal the one saved.
Json CockpitElementPlacement::toJson() const {
  Json j = Json::object();
  j["x"] = roundDecimalHalfAway(clampBounded(x, 0.02, 0.98), 4);
  j["y"] = roundDecimalHalfAway(clampBounded(y, 0.02, 0.98), 4);
  j["scale"] = roundDecimalHalfAway(clampBounded(scale, 0.5, 1.8), 2);
  j["widthScale"] = roundDecimalHalfAway(clampBounded(widthScale, 0.4, 2.5), 3);
  j["heightScale"] = roundDecimalHalfAway(clampBounded(heightScale, 0.4, 2.5), 3);
  j["visible"] = visible;
  // Without a ratio the key is left out, and a reader then takes the ratio of its fallback.
  if (aspectRatio) j["aspectRatio"] = roundDecimalHalfAway(clampBounded(*aspectRatio, 0.5, 3.0), 4);
  return j;
}

CockpitElementPlacement CockpitElementPlacement::fromJsonWithFallback(const Json& object,
                                                                      const CockpitElementPlacement& fallback) {
  // Anything but an object gives the fallback untouched. In an object each key falls back on its
  // own, so one wrongly typed value does not discard the others.
  if (!object.is_object()) return fallback;
  auto visibleIt = object.find("visible");
  bool visible = visibleIt != object.end() && visibleIt->is_boolean() ? visibleIt->get<bool>() : fallback.visible;
  auto aspectIt = object.find("aspectRatio");
  std::optional<double> aspect = aspectIt != object.end() && aspectIt->is_number()
                                     ? std::optional<double>(aspectIt->get<double>())
                                     : fallback.aspectRatio;
  return create(readNumberOr(object, "x", fallback.x), readNumberOr(object, "y", fallback.y),
                readNumberOr(object, "scale", fallback.scale),
                readNumberOr(object, "widthScale", fallback.widthScale),
                readNumberOr(object, "heightScale", fallback.heightScale), visible, aspect);
}

// ---- canvas -------------------------------------------------------------------------------

CockpitCanvasLayout::CockpitCanvasLayout(std::vector<Entry> entries) : entries_(std::move(entries)) {}

// The pointer leads into this canvas's own entries, so it must not outlive the canvas. Null means
// there is no entry.
const CockpitElementPlacement* CockpitCanvasLayout::find(CockpitElementId id) const {
  for (const auto& [key, placement] : entries_) {
    if (key == id) return &placement;
  }
  return nullptr;
}

// A missing element looks the same as one at the default placement; use find where the difference
// matters.
CockpitElementPlacement CockpitCanvasLayout::placementOf(CockpitElementId id) const {
  const auto* p = find(id);
  return p ? *p : CockpitElementPlacement::defaults();
}

CockpitCanvasLayout CockpitCanvasLayout::updateElement(CockpitElementId id,
                                                       const CockpitElementPlacement& placement) const {
  CockpitElementPlacement stored = placement;
  // An element that may not be hidden is made visible again here, so an edit cannot remove the HUD
  // menu.
  if (!cockpit_element::spec(id).canHide && !stored.visible) stored = stored.copyWith({.visible = true});
  std::vector<Entry> copy = entries_;
  auto it = std::find_if(copy.begin(), copy.end(), [&](const Entry& e) { return e.first == id; });
  // A known element keeps its position and a new one goes to the end, which leaves the order of
  // the written keys stable across edits.
  if (it != copy.end()) {
    it->second = stored;
  } else {
    copy.emplace_back(id, stored);
  }
  return CockpitCanvasLayout(std::move(copy));
}

Json CockpitCanvasLayout::toJson() const {
  Json j = Json::object();
  for (const auto& [id, placement] : entries_) j[std::string(cockpit_element::name(id))] = placement.toJson();
  return j;
}

// Gives exactly one entry per element, whatever the object holds; keys that name no element are
// dropped. Each entry begins with a start placement, over which the object's values are laid.
CockpitCanvasLayout CockpitCanvasLayout::fromJson(const Json& object, bool touchpadCanvas,
                                                  const CockpitCanvasLayout* fallbackLayout) {
  std::vector<Entry> entries;
  entries.reserve(kCockpitElementCount);
  for (auto id : kAllElements) {
    const auto& spec = cockpit_element::spec(id);
    CockpitElementPlacement start;
    // With a fallback its placement decides everything, visibility included. The rule that hides
    // touchpad-only elements on a canvas without a touchpad applies only when there is no
    // fallback, and a "visible" in the object still overrides it.
    if (fallbackLayout) {
      start = fallbackLayout->placementOf(id);
    } else if (!touchpadCanvas && spec.touchpadOnly) {
      start = CockpitElementPlacement::defaults().copyWith({.visible = false});
    }
    CockpitElementPlacement placement = start;
    // The type is tested before find and again before the iterator is used, so a value that is not
    // an object simply yields the start placements.
    auto it = object.is_object() ? object.find(cockpit_element::name(id)) : object.end();
    if (object.is_object() && it != object.end() && it->is_object()) {
      placement = CockpitElementPlacement::fromJsonWithFallback(*it, start);
      // The HUD menu is the phone's only way back to its settings: it can never be hidden.
      if (!spec.canHide) placement = placement.copyWith({.visible = true});
    }
    entries.emplace_back(id, placement);
  }
  return CockpitCanvasLayout(std::move(entries));
}

// Order does not matter: a canvas edited by appending equals one decoded in table order if the
// placements match. With distinct ids, equal sizes and a match for each entry are enough.
bool CockpitCanvasLayout::operator==(const CockpitCanvasLayout& other) const {
  if (entries_.size() != other.entries_.size()) return false;
  for (const auto& [id, placement] : entries_) {
    const auto* theirs = other.find(id);
    if (theirs == nullptr || !(*theirs == placement)) return false;
  }
  return true;
}

// ---- layout -------------------------------------------------------------------------------

Json CockpitLayoutConfig::toJson() const {
  Json j = Json::object();
  j["version"] = version;
  j["preset"] = stick_layout_preset::name(preset);
  j["orientation"] = cockpit_orientation::name(orientation);
  j["touchpadLayout"] = touchpadLayout.toJson();
  j["touchpadlessLayout"] = touchpadlessLayout.toJson();
  return j;
}

// Gives none for a value that is not an object or an orientation that is not a text. Other
// unusable parts are replaced by a fallback.
std::optional<CockpitLayoutConfig> CockpitLayoutConfig::fromJson(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  CockpitLayoutConfig layout;
  if (auto it = object.find("preset"); it != object.end() && it->is_string()) {
    // An unknown preset text reads as asymmetric, which also selects the canvases that fill the
    // gaps below.
    layout.preset = stick_layout_preset::fromName(it->get_ref<const std::string&>())
                        .value_or(ControllerStickLayoutPreset::asymmetric);
  }
  const Json* t = nullptr;
  const Json* l = nullptr;
  if (auto it = object.find("touchpadLayout"); it != object.end() && it->is_object()) t = &*it;
  if (auto it = object.find("touchpadlessLayout"); it != object.end() && it->is_object()) l = &*it;
  // A layout with one canvas uses it for both. If only "touchpadlessLayout" is present, the
  // touchpad canvas is decoded from the same object but filled from the preset's touchpad canvas.
  // With neither, both pointers stay null and the preset's canvases are taken whole.
  if (!t) t = l;
  if (!l) l = t;
  if (const Json* v = jsonv::member(object, "version"); v && v->is_number()) {
    layout.version = jsonv::saturateToInt(jsonv::truncatedInt(*v));
  }
  if (const Json* o = jsonv::member(object, "orientation")) {
    if (!o->is_string()) return std::nullopt;
    layout.orientation = cockpit_orientation::fromName(o->get_ref<const std::string&>());
  }
  // None when the preset cannot be read; decoding then goes on with the built-in placements. For
  // `custom` this is the asymmetric preset, while the layout keeps its own `custom` label.
  const std::optional<CockpitLayoutConfig> base = basePreset(layout.preset);
  const CockpitCanvasLayout* baseTouchpad = base ? &base->touchpadLayout : nullptr;
  const CockpitCanvasLayout* baseTouchpadless = base ? &base->touchpadlessLayout : nullptr;
  layout.touchpadLayout = t ? CockpitCanvasLayout::fromJson(*t, true, baseTouchpad)
                            : (base ? base->touchpadLayout : CockpitCanvasLayout{});
  layout.touchpadlessLayout = l ? CockpitCanvasLayout::fromJson(*l, false, baseTouchpadless)
                                : (base ? base->touchpadlessLayout : CockpitCanvasLayout{});
  return layout;
}

// Asking for `custom` returns the asymmetric preset under its own label. If no preset can be read,
// the result has no entries at all.
CockpitLayoutConfig CockpitLayoutConfig::fromPreset(ControllerStickLayoutPreset preset) {
  auto layout = basePreset(preset);
  return layout ? *layout : emptyLayout();
}

// Returns how many of the three presets loaded, 0 to 3. An unusable file is logged and skipped
// without stopping the rest.
int CockpitLayoutConfig::preloadPresets(const std::filesystem::path& assetRoot) {
  auto& cache = presetCache();
  {
    // The presets come from this root from now on: what an earlier root gave goes.
    std::lock_guard lock(cache.mutex);
    // Root and layouts change under one lock, so no caller sees the new root together with layouts
    // of the old one.
    cache.assetRoot = assetRoot;
    cache.layouts.clear();
  }
  int loaded = 0;
  for (auto preset : {ControllerStickLayoutPreset::asymmetric, ControllerStickLayoutPreset::symmetricBottom,
                      ControllerStickLayoutPreset::symmetricTop}) {
    // The optional can be dereferenced because the loop names only presets that have a path;
    // `custom` must stay out of it.
    const std::string key(*stick_layout_preset::assetPath(preset));
    // Packaged location first (a bundle that keeps assets per package), then the plain key.
    std::optional<std::string> text = readSmallFile(assetRoot / "packages/kestrune_core" / key);
    // Only this preload looks in the packaged folder first. The later read in basePreset tries the
    // plain key alone.
    if (!text) text = readSmallFile(assetRoot / key);
    if (!text) {
      g_log(log_domain::kLayout, G_LOG_LEVEL_WARNING, "Preset layout %s could not be read; skipped", key.c_str());
      continue;
    }
    std::string error;
    auto layout = layoutFromPresetText(*text, preset, &error);
    if (!layout) {
      g_log(log_domain::kLayout, G_LOG_LEVEL_WARNING, "Preset layout %s is unusable (%s); skipped", key.c_str(),
            error.c_str());
      continue;
    }
    // Taken anew for each layout, after the file has been read and decoded, so other callers wait
    // only for the insertion.
    std::lock_guard lock(cache.mutex);
    cache.layouts.insert_or_assign(preset, std::move(*layout));
    ++loaded;
  }
  return loaded;
}

CockpitLayoutConfig CockpitLayoutConfig::updateElement(CockpitElementId id,
                                                       const CockpitElementPlacement& placement,
                                                       bool touchpadCanvas) const {
  CockpitLayoutConfig copy = *this;
  // An edited layout no longer matches its preset file, so it is relabelled. Read back later, its
  // gaps are filled from the asymmetric preset, whichever preset it began as.
  copy.preset = ControllerStickLayoutPreset::custom;
  auto& canvas = touchpadCanvas ? copy.touchpadLayout : copy.touchpadlessLayout;
  canvas = canvas.updateElement(id, placement);
  return copy;
}

// Marks the copy as custom even when the orientation given is the one it already has.
CockpitLayoutConfig CockpitLayoutConfig::copyWith(CockpitOrientation newOrientation) const {
  CockpitLayoutConfig copy = *this;
  copy.orientation = newOrientation;
  copy.preset = ControllerStickLayoutPreset::custom;
  return copy;
}

CockpitLayoutConfig CockpitLayoutConfig::emptyLayout() { return CockpitLayoutConfig{}; }

CockpitLayoutConfig CockpitLayoutConfig::wiiRemotePortrait() {
  using E = CockpitElementId;
  // Visibility comes before the axis factors here, unlike in create, because most entries set only
  // the first three or four values.
  auto p = [](double x, double y, double s, bool visible = true, double ws = 1, double hs = 1) {
    return CockpitElementPlacement::create(x, y, s, ws, hs, visible);
  };
  // Every element is listed, the eight hidden ones too, so each has a sensible spot when it is
  // switched on and no gap is filled from a preset. The face buttons are stretched to 1.25 * 1.05
  // = 1.3125 of their base width and 1.25 * 1.45 = 1.8125 of their base height, which makes a tall
  // column.
  CockpitCanvasLayout canvas({
      {E::l1, p(0.22, 0.06, 0.95)},
      {E::l2, p(0.5, 0.06, 0.95)},
      {E::menuButton, p(0.82, 0.06, 0.95)},
      {E::dpad, p(0.5, 0.22, 1.15)},
      {E::back, p(0.22, 0.42, 0.95)},
      {E::home, p(0.5, 0.42, 1.0)},
      {E::start, p(0.78, 0.42, 0.95)},
      {E::faceButtons, p(0.5, 0.69, 1.25, true, 1.05, 1.45)},
      {E::r1, p(0.8, 0.14, 1.0, false)},
      {E::r2, p(0.8, 0.22, 1.0, false)},
      {E::l3, p(0.2, 0.88, 1.0, false)},
      {E::r3, p(0.8, 0.88, 1.0, false)},
      {E::leftStick, p(0.25, 0.75, 1.0, false)},
      {E::rightStick, p(0.75, 0.75, 1.0, false)},
      {E::touchpad, p(0.5, 0.14, 1.0, false)},
      {E::touchClick, p(0.5, 0.3, 1.0, false)},
  });
  CockpitLayoutConfig layout;
  layout.version = 1;
  layout.preset = ControllerStickLayoutPreset::custom;
  layout.orientation = CockpitOrientation::portrait;
  // Both canvases are the same, so the placements do not depend on whether the touchpad canvas is
  // in use.
  layout.touchpadLayout = canvas;
  layout.touchpadlessLayout = canvas;
  return layout;
}

}  // namespace kestrune
