#pragma once
// Layout templates: a named cockpit layout users pick in the layout studio. Seven official ones
// are built in; community ones are rows of the backend table "controller_layouts"; the user's own
// are kept locally in the same object form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/src/common/stranger_intake.h"
#include "core/src/layout/cockpit_layout_config.h"

namespace kestrune {

namespace face_button_style {
// Row form: "xbox", "nintendo", "playstation", "wii_remote".
std::string_view rowName(FaceButtonStyle style);
// Lenient, case-insensitive reader of the row form and its aliases (ps, switch, snes, nes,
// wiiremote, wiimote, wii); anything else, absence included, gives xbox.
FaceButtonStyle fromRowName(std::optional<std::string_view> text);
}  // namespace face_button_style

struct ControllerLayoutModel {
  std::string id;
  std::string slug;
  std::string title;
  std::optional<std::string> description;
  std::string category = "community";
  std::string consoleFamily = "generic";
  FaceButtonStyle buttonStyle = FaceButtonStyle::xbox;
  std::string buttonMode = "diamond_4btn";
  CockpitLayoutConfig layoutData = CockpitLayoutConfig::fromPreset(ControllerStickLayoutPreset::asymmetric);
  std::vector<std::string> tags;
  bool isOfficial = false;
  bool isPublic = true;
  std::int64_t downloadsCount = 0;
  std::int64_t likesCount = 0;

  // Reads a backend row or a locally stored toJson object. Nothing when a text, bool or number
  // key holds a value of another JSON type; a missing or unusable layout gives the asymmetric one.
  static std::optional<ControllerLayoutModel> fromSupabase(const nlohmann::ordered_json& row);
  // The row a save writes: no id, no counters, no author (a public save adds "author_id").
  nlohmann::ordered_json toSupabase() const;
  // The local form: "id", the row keys, then the two counters.
  nlohmann::ordered_json toJson() const;

  bool operator==(const ControllerLayoutModel&) const = default;
};

// Bounds on what a template another account published may bring into the studio: the stranger
// intake's.
using CommunityLayoutLimits = intake::Limits;

// A template read from another account's row, made fit to show and to apply: every text valid
// UTF-8 without control or format characters (bidirectional overrides, embeddings and isolates
// among them) and cut to its bound; the layout's numbers within the ranges the studio edits in;
// counters not negative; never marked official (any account can write a row).
ControllerLayoutModel cleanedCommunityLayout(ControllerLayoutModel model);

struct ControllerLayoutCatalog {
  // The seven official templates, built anew so their texts are in the current language.
  static std::vector<ControllerLayoutModel> builtInLayouts();
  // The title a template shows under its slug in the current language: the catalogue's for a
  // built-in layout or stick preset, else the one it was saved with (a user's own name).
  static std::string titleFor(const std::string& slug, const std::string& savedTitle);
};

}  // namespace kestrune
