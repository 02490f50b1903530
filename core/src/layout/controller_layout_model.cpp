/*
 * Builds the list of ready-made controller templates and converts templates to and from database
 * rows and JSON. A built-in entry takes its layout from a base preset, from one of the coordinate
 * tables below, or from the fixed Wii Remote layout; the tables pass through the ordinary layout
 * JSON reader. Rows enter through fromSupabase, which does not call cleanedCommunityLayout, so
 * bounding the content of a community template is a separate step for the caller. Nothing is
 * cached here, but the layouts rest on the preset cache: before preloadPresets has filled it,
 * fromPreset reads the file on the spot or yields the empty layout.
 */
#include "core/src/layout/controller_layout_model.h"

#include <algorithm>
#include <array>

#include <glib.h>

#include "core/src/common/stranger_intake.h"
#include "core/src/layout/json_values.h"
#include "core/src/localization/app_strings.h"

namespace kestrune {
namespace {

using Json = nlohmann::ordered_json;

// Indexed by the numeric value of FaceButtonStyle, so the order must follow that enum. fromRowName
// has to recognise each of these spellings, or a written row would read back as xbox.
constexpr std::array<std::string_view, 4> kStyleRowNames{"xbox", "nintendo", "playstation", "wii_remote"};

// x, y, scale and visibility of one element on one canvas.
struct Spot {
  double x, y, scale;
  // A table entry with three numbers is therefore shown; only a fourth value of H hides it.
  bool visible = true;
};

// One row per element, in element order: touchpad canvas, then touchpadless canvas.
struct TemplateRow {
  Spot touchpad;
  Spot touchpadless;
};

using TemplateTable = std::array<TemplateRow, kCockpitElementCount>;
constexpr bool H = false;  // hidden

// Rows are matched to elements by position alone; the names at the line ends are not checked. A
// row left out would still compile, shift the later elements by one and leave a zeroed last row.
// Hidden elements keep real coordinates because those are written to the layout too: leftStick
// sits at 0.145, 0.52, exactly where the visible dpad is, so showing it without moving it would
// overlap the dpad.
constexpr TemplateTable kSnesClassic{{
    {{0.145, 0.52, 1.0, H}, {0.18, 0.52, 1.0, H}},     // leftStick
    {{0.855, 0.52, 1.0, H}, {0.82, 0.52, 1.0, H}},     // rightStick
    {{0.145, 0.52, 1.12}, {0.18, 0.52, 1.35}},         // dpad
    {{0.855, 0.52, 1.12}, {0.82, 0.52, 1.35}},         // faceButtons
    {{0.05, 0.075, 1.0, H}, {0.05, 0.08, 1.0, H}},     // l2
    {{0.14, 0.075, 1.1}, {0.15, 0.08, 1.2}},           // l1
    {{0.86, 0.075, 1.1}, {0.85, 0.08, 1.2}},           // r1
    {{0.95, 0.075, 1.0, H}, {0.95, 0.08, 1.0, H}},     // r2
    {{0.365, 0.915, 1.0, H}, {0.18, 0.9, 1.0, H}},     // l3
    {{0.635, 0.915, 1.0, H}, {0.82, 0.9, 1.0, H}},     // r3
    {{0.365, 0.075, 1.0}, {0.43, 0.82, 1.1}},          // back
    {{0.468, 0.075, 1.0}, {0.44, 0.08, 0.85}},         // home
    {{0.571, 0.075, 1.0}, {0.57, 0.82, 1.1}},          // start
    {{0.655, 0.075, 1.0}, {0.56, 0.08, 0.95}},         // menuButton
    {{0.5, 0.495, 1.0}, {0.5, 0.5, 1.0, H}},           // touchpad
    {{0.5, 0.915, 1.0}, {0.5, 0.9, 1.0, H}},           // touchClick
}};

// Differs from the table above mainly in hiding l1 and r1 as well, which leaves no shoulder button
// visible. On the touchpadless canvas the dpad and face buttons grow to 1.4, against 1.15 beside
// the touchpad.
constexpr TemplateTable kNesRetro{{
    {{0.145, 0.52, 1.0, H}, {0.2, 0.55, 1.0, H}},      // leftStick
    {{0.855, 0.52, 1.0, H}, {0.8, 0.55, 1.0, H}},      // rightStick
    {{0.145, 0.52, 1.15}, {0.2, 0.55, 1.4}},           // dpad
    {{0.855, 0.52, 1.15}, {0.8, 0.55, 1.4}},           // faceButtons
    {{0.05, 0.075, 1.0, H}, {0.05, 0.08, 1.0, H}},     // l2
    {{0.14, 0.075, 1.0, H}, {0.15, 0.08, 1.0, H}},     // l1
    {{0.86, 0.075, 1.0, H}, {0.85, 0.08, 1.0, H}},     // r1
    {{0.95, 0.075, 1.0, H}, {0.95, 0.08, 1.0, H}},     // r2
    {{0.365, 0.915, 1.0, H}, {0.2, 0.9, 1.0, H}},      // l3
    {{0.635, 0.915, 1.0, H}, {0.8, 0.9, 1.0, H}},      // r3
    {{0.365, 0.075, 1.0}, {0.42, 0.85, 1.1}},          // back
    {{0.468, 0.075, 1.0}, {0.44, 0.08, 0.85}},         // home
    {{0.571, 0.075, 1.0}, {0.58, 0.85, 1.1}},          // start
    {{0.655, 0.075, 1.0}, {0.56, 0.08, 0.95}},         // menuButton
    {{0.5, 0.495, 1.0}, {0.5, 0.5, 1.0, H}},           // touchpad
    {{0.5, 0.915, 1.0}, {0.5, 0.9, 1.0, H}},           // touchClick
}};

// Both sticks are visible here, unlike in the two tables above. Hidden on both canvases are l1,
// l3, r3 and back, so r1 has no visible counterpart on the left.
constexpr TemplateTable kGamecubeClassic{{
    {{0.135, 0.365, 1.0}, {0.14, 0.42, 1.05}},         // leftStick
    {{0.84, 0.785, 0.92}, {0.66, 0.74, 0.88}},         // rightStick
    {{0.16, 0.785, 0.92}, {0.32, 0.74, 0.88}},         // dpad
    {{0.865, 0.365, 1.04}, {0.85, 0.42, 1.15}},        // faceButtons
    {{0.08, 0.075, 1.0}, {0.1, 0.09, 1.0}},            // l2
    {{0.215, 0.075, 1.0, H}, {0.15, 0.08, 1.0, H}},    // l1
    {{0.785, 0.075, 0.95}, {0.72, 0.09, 0.92}},        // r1
    {{0.92, 0.075, 1.0}, {0.9, 0.09, 1.0}},            // r2
    {{0.365, 0.915, 1.0, H}, {0.16, 0.92, 1.0, H}},    // l3
    {{0.635, 0.915, 1.0, H}, {0.7, 0.92, 1.0, H}},     // r3
    {{0.365, 0.075, 1.0, H}, {0.35, 0.5, 1.0, H}},     // back
    {{0.43, 0.075, 0.95}, {0.44, 0.08, 0.85}},         // home
    {{0.54, 0.075, 0.95}, {0.5, 0.48, 1.0}},           // start
    {{0.64, 0.075, 1.0}, {0.56, 0.08, 0.95}},          // menuButton
    {{0.5, 0.495, 1.0}, {0.5, 0.5, 1.0, H}},           // touchpad
    {{0.5, 0.915, 1.0}, {0.5, 0.9, 1.0, H}},           // touchClick
}};

// The template as the layout JSON it is kept in: custom preset, landscape, placements with only
// x, y, scale and visible, so the remaining numbers come from the asymmetric base preset.
CockpitLayoutConfig templateLayout(const TemplateTable& table) {
  Json touchpad = Json::object();
  Json touchpadless = Json::object();
  for (std::size_t i = 0; i < table.size(); ++i) {
    // The index picks both the table row and the element, so this line is what ties row order to
    // CockpitElementId. For i = 2 the name is that of dpad and the row is the third one.
    const std::string name(cockpit_element::name(cockpit_element::all()[i]));
    auto spot = [](const Spot& s) {
      Json j = Json::object();
      j["x"] = s.x;
      j["y"] = s.y;
      j["scale"] = s.scale;
      j["visible"] = s.visible;
      return j;
    };
    touchpad[name] = spot(table[i].touchpad);
    touchpadless[name] = spot(table[i].touchpadless);
  }
  // No "orientation" key is written: an absent one reads as landscape, and fromJson fails only
  // when the key is present but not a text.
  Json layout = Json::object();
  layout["version"] = 1;
  layout["preset"] = "custom";
  layout["touchpadLayout"] = std::move(touchpad);
  layout["touchpadlessLayout"] = std::move(touchpadless);
  // The argument of value_or is evaluated even when fromJson succeeds, so each call also fetches
  // the asymmetric preset, which can mean a file read if it is not cached.
  return CockpitLayoutConfig::fromJson(layout).value_or(CockpitLayoutConfig::fromPreset(ControllerStickLayoutPreset::asymmetric));
}

// Shared constructor of the built-in entries. It marks each one official and public and leaves the
// two counters at the model's defaults. The parameters are taken by value and moved into the
// model.
ControllerLayoutModel official(std::string id, std::string slug, std::string title, std::string description,
                               std::string category, std::string family, FaceButtonStyle style,
                               std::string mode, CockpitLayoutConfig layout, std::vector<std::string> tags) {
  ControllerLayoutModel m;
  m.id = std::move(id);
  m.slug = std::move(slug);
  m.title = std::move(title);
  m.description = std::move(description);
  m.category = std::move(category);
  m.consoleFamily = std::move(family);
  m.buttonStyle = style;
  m.buttonMode = std::move(mode);
  m.layoutData = std::move(layout);
  m.tags = std::move(tags);
  m.isOfficial = true;
  m.isPublic = true;
  return m;
}

}  // namespace

// Works on its own copy, so the caller's model stays as it was unless it is moved in. buttonStyle
// and isPublic pass through unchanged; the style is already limited to the enum by fromRowName.
ControllerLayoutModel cleanedCommunityLayout(ControllerLayoutModel model) {
  model.id = intake::word(model.id);
  model.slug = intake::word(model.slug);
  model.title = intake::title(model.title);
  model.description = intake::description(model.description);
  model.category = intake::word(model.category);
  model.consoleFamily = intake::word(model.consoleFamily);
  model.buttonMode = intake::word(model.buttonMode);
  model.tags = intake::tags(model.tags);
  // The layout's own writer bounds every number to the studio's ranges (positions, scales, the
  // touchpad's aspect ratio); read back, the template holds only such numbers.
  if (auto bounded = CockpitLayoutConfig::fromJson(model.layoutData.toJson())) model.layoutData = std::move(*bounded);
  // fromSupabase keeps whatever is_official the row holds, so the flag is cleared here and a
  // community template never comes out marked as built in.
  model.isOfficial = false;
  model.downloadsCount = intake::counter(model.downloadsCount);
  model.likesCount = intake::counter(model.likesCount);
  return model;
}

namespace face_button_style {

// The style must be one of the four enumerators, since the index is not checked. The view points
// at static text and stays valid after the call.
std::string_view rowName(FaceButtonStyle style) { return kStyleRowNames[static_cast<std::size_t>(style)]; }

// Matching ignores ASCII case but is otherwise exact: "Switch" gives nintendo, while " ps" with
// its leading space falls through to xbox, as do unknown and absent texts.
FaceButtonStyle fromRowName(std::optional<std::string_view> text) {
  if (!text) return FaceButtonStyle::xbox;
  // The length is passed because a string_view need not end in a zero byte. The GLib lowering
  // ignores the locale, so "WII" becomes "wii" even under Turkish rules. The returned buffer
  // belongs to this function and is freed once copied.
  gchar* lowered = g_ascii_strdown(text->data(), static_cast<gssize>(text->size()));
  const std::string s = lowered;
  g_free(lowered);
  if (s == "playstation" || s == "ps") return FaceButtonStyle::playstation;
  if (s == "nintendo" || s == "switch" || s == "snes" || s == "nes") return FaceButtonStyle::nintendo;
  if (s == "wii_remote" || s == "wiiremote" || s == "wiimote" || s == "wii") return FaceButtonStyle::wiiRemote;
  return FaceButtonStyle::xbox;
}

}  // namespace face_button_style

// Reads one row with a different strictness per field. A wrong type in a plain text, flag,
// counter, button_style or description rejects the whole row, while layout_data or tags of the
// wrong type are ignored and leave the default. Keys that are absent also leave the model's
// defaults, so a sparse row is accepted.
std::optional<ControllerLayoutModel> ControllerLayoutModel::fromSupabase(const Json& row) {
  // The depth check comes first, before any nested value is handed to the layout reader or to
  // textForm.
  if (!row.is_object() || !jsonv::withinDepth(row)) return std::nullopt;
  ControllerLayoutModel m;
  // The three helpers below only record a mismatch here; the row is turned down once, after the
  // last field has been read.
  bool ok = true;
  auto text = [&](const char* key, std::string& field) {
    if (const Json* v = jsonv::member(row, key)) {
      if (v->is_string()) field = v->get<std::string>();
      else ok = false;
    }
  };
  auto flag = [&](const char* key, bool& field) {
    if (const Json* v = jsonv::member(row, key)) {
      if (v->is_boolean()) field = v->get<bool>();
      else ok = false;
    }
  };
  auto count = [&](const char* key, std::int64_t& field) {
    if (const Json* v = jsonv::member(row, key)) {
      // Fractional numbers count as valid too and go through truncatedInt; a number written as
      // text, such as "12", rejects the row.
      if (v->is_number()) field = jsonv::truncatedInt(*v);
      else ok = false;
    }
  };

  if (const Json* layout = jsonv::member(row, "layout_data"); layout && layout->is_object()) {
    // A layout whose orientation is not a text is unusable; the template then takes the default.
    if (auto read = CockpitLayoutConfig::fromJson(*layout)) m.layoutData = std::move(*read);
  }
  if (const Json* style = jsonv::member(row, "button_style")) {
    if (!style->is_string()) return std::nullopt;
    m.buttonStyle = face_button_style::fromRowName(style->get_ref<const std::string&>());
  }
  if (const Json* tags = jsonv::member(row, "tags"); tags && tags->is_array()) {
    // Tags that are not strings are turned into text instead of failing the row, so the number of
    // tags stays the same.
    for (const Json& tag : *tags) m.tags.push_back(jsonv::textForm(tag));
  }
  text("id", m.id);
  text("slug", m.slug);
  text("title", m.title);
  // Handled apart from the text helper because the field is optional: an absent description stays
  // unset, which toSupabase later relies on to leave the key out.
  if (const Json* d = jsonv::member(row, "description")) {
    if (!d->is_string()) return std::nullopt;
    m.description = d->get<std::string>();
  }
  text("category", m.category);
  text("console_family", m.consoleFamily);
  text("button_mode", m.buttonMode);
  flag("is_official", m.isOfficial);
  flag("is_public", m.isPublic);
  count("downloads_count", m.downloadsCount);
  count("likes_count", m.likesCount);
  if (!ok) return std::nullopt;
  return m;
}

// Leaves out id, downloads_count and likes_count, so writing a row never sends values for them;
// toJson adds them. The keys must match those fromSupabase reads.
Json ControllerLayoutModel::toSupabase() const {
  Json j = Json::object();
  j["slug"] = slug;
  j["title"] = title;
  if (description) j["description"] = *description;
  j["category"] = category;
  j["console_family"] = consoleFamily;
  j["button_style"] = face_button_style::rowName(buttonStyle);
  j["button_mode"] = buttonMode;
  j["layout_data"] = layoutData.toJson();
  j["tags"] = tags;
  j["is_official"] = isOfficial;
  j["is_public"] = isPublic;
  return j;
}

Json ControllerLayoutModel::toJson() const {
  Json j = Json::object();
  j["id"] = id;
  // Kept in a named variable because items() only refers to the object; iterating over
  // toSupabase().items() directly could leave the loop reading a destroyed temporary.
  const Json row = toSupabase();
  for (const auto& [key, value] : row.items()) j[key] = value;
  j["downloads_count"] = downloadsCount;
  j["likes_count"] = likesCount;
  return j;
}

// Rebuilds the list on each call, fetching titles and descriptions from AppStrings and layouts
// from the preset cache anew. The caller owns the result and can change it freely. Each slug must
// stay unique and stable, since titleFor finds an entry by it.
std::vector<ControllerLayoutModel> ControllerLayoutCatalog::builtInLayouts() {
  using P = ControllerStickLayoutPreset;
  using S = FaceButtonStyle;
  std::vector<ControllerLayoutModel> list;
  list.push_back(official("built-in-asymmetric", "asymmetric-modern", AppStrings::catalogAsymmetricTitle(),
                          AppStrings::catalogAsymmetricDesc(), "modern", "xbox", S::xbox, "diamond_4btn",
                          CockpitLayoutConfig::fromPreset(P::asymmetric), {"official", "xbox", "asymmetric", "modern"}));
  list.push_back(official("built-in-ps", "playstation-dualsense", AppStrings::catalogSymmetricBottomTitle(),
                          AppStrings::catalogSymmetricBottomDesc(), "modern", "playstation", S::playstation,
                          "diamond_4btn", CockpitLayoutConfig::fromPreset(P::symmetricBottom),
                          {"official", "playstation", "dualsense", "symmetric"}));
  list.push_back(official("built-in-deck", "steam-deck-top", AppStrings::catalogSymmetricTopTitle(),
                          AppStrings::catalogSymmetricTopDesc(), "modern", "generic", S::xbox, "diamond_4btn",
                          CockpitLayoutConfig::fromPreset(P::symmetricTop),
                          {"official", "steam-deck", "wii-u", "symmetric-top"}));
  list.push_back(official("built-in-snes", "snes-classic", AppStrings::catalogSnesTitle(),
                          AppStrings::catalogSnesDesc(), "retro", "nintendo", S::nintendo, "diamond_4btn",
                          templateLayout(kSnesClassic), {"official", "retro", "snes", "nintendo", "16-bit"}));
  list.push_back(official("built-in-nes", "nes-retro", AppStrings::catalogNesTitle(), AppStrings::catalogNesDesc(),
                          "retro", "nintendo", S::nintendo, "inline_2btn", templateLayout(kNesRetro),
                          {"official", "retro", "nes", "8-bit", "arcade"}));
  list.push_back(official("built-in-gamecube", "gamecube-classic", AppStrings::catalogGamecubeTitle(),
                          AppStrings::catalogGamecubeDesc(), "retro", "nintendo", S::nintendo, "gamecube_cluster",
                          templateLayout(kGamecubeClassic), {"official", "retro", "gamecube", "nintendo", "c-stick"}));
  list.push_back(official("built-in-wii-remote", "wii_remote_portrait", AppStrings::wiiRemoteLayoutTitle(),
                          AppStrings::wiiRemoteLayoutDesc(), "retro", "nintendo", S::wiiRemote, "wiimote_cluster",
                          CockpitLayoutConfig::wiiRemotePortrait(),
                          {"official", "retro", "wii", "wiimote", "portrait", "dikey", "nintendo"}));
  return list;
}

// Built-in slugs win over preset names, and the saved title is used only when neither matches. For
// "nes-retro" the result is the current catalogNesTitle(), whatever title was saved with it. The
// comparison is exact, including case and the choice of hyphen or underscore.
std::string ControllerLayoutCatalog::titleFor(const std::string& slug, const std::string& savedTitle) {
  for (const ControllerLayoutModel& layout : builtInLayouts()) {
    if (layout.slug == slug) return layout.title;
  }
  // The label is chosen by the enum's number (asymmetric 0, symmetricBottom 1, symmetricTop 2,
  // custom 3), so reordering ControllerStickLayoutPreset would change which label is shown.
  if (auto preset = stick_layout_preset::fromName(slug)) return AppStrings::stickPresetLabel(static_cast<int>(*preset));
  return savedTitle;
}

}  // namespace kestrune
