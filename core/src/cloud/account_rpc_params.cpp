#include "core/src/cloud/account_rpc_params.h"

namespace kestrune {

nlohmann::ordered_json UpsertUserProfileRpcParams::toJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  if (displayName) json["p_display_name"] = *displayName;
  if (avatarUrl) json["p_avatar_url"] = *avatarUrl;
  if (bannerUrl) json["p_banner_url"] = *bannerUrl;
  if (cardBackgroundId) json["p_card_background_id"] = *cardBackgroundId;
  if (lastPlatform) json["p_last_platform"] = *lastPlatform;
  return json;
}

}  // namespace kestrune
