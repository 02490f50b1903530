// Theme manifests arrive from phones, catalogue rows and pasted text. Whatever the reader accepts,
// the manifest it writes must read back to the same theme.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/src/cockpit_theme/cockpit_theme_models.h"
#include "core/src/common/bounded_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  using Json = nlohmann::ordered_json;
  auto json = jsonv::readJson<Json>(std::span<const std::uint8_t>(data, size));
  if (!json) return 0;
  auto theme = CockpitThemeModel::fromJson(*json.value);
  if (!theme) return 0;
  for (auto id : cockpit_element::all()) (void)theme->resolveElementVisuals(id);
  const std::string written = theme->toManifestJson().dump(-1, ' ', false, Json::error_handler_t::replace);
  auto reread = CockpitThemeModel::fromJson(Json::parse(written, nullptr, false));
  if (!reread) std::abort();
  auto again = CockpitThemeModel::fromJson(Json::parse(reread->toManifestJson().dump(-1, ' ', false, Json::error_handler_t::replace), nullptr, false));
  if (!again || !(*again == *reread)) std::abort();
  if (theme->embeddedLayout) {
    for (auto id : cockpit_element::all()) {
      const auto placement = theme->embeddedLayout->touchpadLayout.placementOf(id);
      (void)placement.resizeEdge({845, 390}, id, true, -3, 5, 7, -9);
    }
  }
  return 0;
}
