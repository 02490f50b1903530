/*
 * Turns a studio layout into a template object and moves lists of templates to and from their
 * stored JSON. A new template takes its id and slug from one creation time, so two templates with
 * the same name still get different slugs when their times differ. Reading passes each stored
 * object through the same parser as backend rows and keeps the stored order.
 */
#include "core/src/layout/custom_layout_templates.h"

#include <glib.h>

namespace kestrune {

std::string CustomLayoutTemplates::slugBase(std::string_view name) {
  std::string slug;
  bool gap = false;
  for (const char raw : name) {
    const char c = (raw >= 'A' && raw <= 'Z') ? static_cast<char>(raw - 'A' + 'a') : raw;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      // The "-" is written only when a kept character follows, so a trailing run leaves none.
      // Bytes outside ASCII count as a gap too: "Café 2" gives "caf-2".
      if (gap && !slug.empty()) slug.push_back('-');
      gap = false;
      slug.push_back(c);
    } else {
      gap = true;
    }
  }
  return slug.empty() ? "custom-layout" : slug;
}

ControllerLayoutModel CustomLayoutTemplates::make(const std::string& name, FaceButtonStyle style,
                                                  const CockpitLayoutConfig& layout, bool isPublic,
                                                  std::int64_t createdMs, std::string description) {
  const std::string stamp = std::to_string(createdMs);
  ControllerLayoutModel model;
  model.id = "custom-" + stamp;
  model.slug = slugBase(name) + "-" + stamp;
  model.title = name;
  model.description = std::move(description);
  model.category = "custom";
  switch (style) {
    case FaceButtonStyle::xbox: model.consoleFamily = "xbox"; break;
    case FaceButtonStyle::playstation: model.consoleFamily = "playstation"; break;
    case FaceButtonStyle::nintendo:
    // The Wii Remote shares the nintendo family; buttonStyle and buttonMode still tell the two
    // apart.
    case FaceButtonStyle::wiiRemote: model.consoleFamily = "nintendo"; break;
  }
  model.buttonStyle = style;
  model.buttonMode = style == FaceButtonStyle::wiiRemote ? "wiimote_cluster" : "diamond_4btn";
  model.layoutData = layout;
  model.tags = {"custom", "desktop-studio"};
  model.isOfficial = false;
  model.isPublic = isPublic;
  model.downloadsCount = 0;
  model.likesCount = 0;
  return model;
}

std::vector<ControllerLayoutModel> CustomLayoutTemplates::read(const nlohmann::json& stored) {
  std::vector<ControllerLayoutModel> list;
  if (!stored.is_array()) return list;
  for (const auto& item : stored) {
    if (!item.is_object()) continue;
    // The row parser takes an ordered_json, so the item is converted first; an empty result costs
    // only this item and a warning.
    if (auto model = ControllerLayoutModel::fromSupabase(nlohmann::ordered_json(item))) {
      list.push_back(std::move(*model));
      continue;
    }
    g_log("kestrune-layout", G_LOG_LEVEL_WARNING, "Skipped a stored custom layout that could not be read");
  }
  return list;
}

nlohmann::json CustomLayoutTemplates::toStored(const std::vector<ControllerLayoutModel>& templates) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& t : templates) list.push_back(nlohmann::json(t.toJson()));
  return list;
}

}  // namespace kestrune
