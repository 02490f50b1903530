#include "core/src/cloud/account_rpc_params.h"

namespace kestrune {

nlohmann::ordered_json UpsertUserProfileRpcParams::toJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  if (displayName) json["p_display_name"] = *displayName;
  if (avatarUrl) json["p_avatar_url"] = *avatarUrl;
  if (bannerUrl) json["p_banner_url"] = *bannerUrl;
  // Always sent: the backend finds the function by the names of the parameters it is given, and
  // this one has no default there.
  json["p_card_background_id"] = cardBackgroundId ? nlohmann::ordered_json(*cardBackgroundId) : nullptr;
  if (lastPlatform) json["p_last_platform"] = *lastPlatform;
  return json;
}

}  // namespace kestrune
