/*
 * Sorts picture addresses by one origin check against the backend configuration, which is asked
 * for again on each call.
 */
#include "app/core/pictures/picture_address_rule.h"

#include "app/core/cloud/backend_config.h"

namespace kestrune::pictures {

bool onBackendStorage(const std::string& address) {
  const std::string backend = resolveBackendConfig().url;
  return !backend.empty() && isSameBackendOrigin(backend, address);
}

std::optional<std::string> hopRule(const std::string& url, const std::optional<std::string>& heardFrom) {
  if (onBackendStorage(url)) return std::nullopt;
  // An empty string, not none: none would put this hop under the backend's rule.
  return heardFrom.value_or(std::string());
}

bool isStrangersPicture(const std::string& address, const std::optional<std::string>& heardFrom) {
  return heardFrom.has_value() || !onBackendStorage(address);
}

}  // namespace kestrune::pictures
