#pragma once
// The picture side of the stranger intake (core/src/common/stranger_intake.h): how a picture whose
// address a stranger named is fetched. Such an address is held to the connected-address rule of
// the LAN path (`mayFetchPictureFrom` on its text, `mayConnectForDevice` on every address connected
// to, after every redirect and through a proxy): no loopback, link-local, private or mapped
// address in any spelling, except a LAN device's own address; and to the device pixel limit, the
// turns and the per-source budgets of the picture cache (app/core/pictures/image_cache.h). An address
// on the backend's own origin (its storage, where uploads and the official pictures live) is
// connected to under the backend's rule, and its picture is held to all the rest.

#include <optional>
#include <string>

#include "core/src/common/stranger_intake.h"

namespace kestrune::intake {

// Who a picture named at `door` is held to: the `announcedBy` of its picture request. The sender's
// address for a LAN device (its own picture server may be reached), empty for every other stranger
// (no address of its own: none on this machine or its networks is reached).
std::string pictureHolder(Door door, const std::string& sender = {});

}  // namespace kestrune::intake
