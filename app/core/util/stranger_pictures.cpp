#include "app/core/util/stranger_pictures.h"

#include "app/core/cloud/backend_config.h"

namespace kestrune::intake {

std::optional<std::string> pictureHolder(Door door, const std::string& address, const std::string& sender,
                                         const std::string& backendUrl) {
  if (!backendUrl.empty() && isSameBackendOrigin(backendUrl, address)) return std::nullopt;
  // Only a device heard on one of this machine's networks has an address of its own.
  const bool ownAddress = door == Door::lanDevice || door == Door::deviceCardBackground;
  return ownAddress ? sender : std::string();
}

std::optional<std::string> pictureHolder(Door door, const std::string& address, const std::string& sender) {
  return pictureHolder(door, address, sender, resolveBackendConfig().url);
}

}  // namespace kestrune::intake
