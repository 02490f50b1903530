#include "app/core/util/stranger_pictures.h"

namespace kestrune::intake {

std::string pictureHolder(Door door, const std::string& sender) {
  // Only a device heard on one of this machine's networks has an address of its own.
  const bool ownAddress = door == Door::lanDevice || door == Door::deviceCardBackground;
  return ownAddress ? sender : std::string();
}

}  // namespace kestrune::intake
