#pragma once
// The user's own layout templates: how one is made from the studio's working layout, and the
// stored form of the list (template objects, newest first, under one key of the state store).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/src/layout/controller_layout_model.h"

namespace kestrune {

struct CustomLayoutTemplates {
  static constexpr const char* kStoreKey = "kestrune_desktop_custom_layouts_v1";

  // "My Layout!!" -> "my-layout": lower case, every run of characters outside a-z and 0-9 one
  // "-", no "-" at either end; "custom-layout" when nothing is left.
  static std::string slugBase(std::string_view name);

  // A private or shared template of `layout`, created at `createdMs` (milliseconds since the epoch,
  // also its id "custom-<ms>" and the end of its slug). `name` is taken as it is (already trimmed).
  static ControllerLayoutModel make(const std::string& name, FaceButtonStyle style, const CockpitLayoutConfig& layout,
                                    bool isPublic, std::int64_t createdMs, std::string description);

  // The stored list. Anything but a list reads as empty; items that are not objects, and objects
  // that are not templates, are skipped on their own, so one bad item costs no other template.
  static std::vector<ControllerLayoutModel> read(const nlohmann::json& stored);
  static nlohmann::json toStored(const std::vector<ControllerLayoutModel>& templates);
};

}  // namespace kestrune
