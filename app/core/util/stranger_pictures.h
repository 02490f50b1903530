#pragma once
// The picture side of the stranger intake (core/src/common/stranger_intake.h): how a picture whose
// address a stranger named is fetched. Such an address is held to the connected-address rule of
// the LAN path (`mayFetchPictureFrom` on its text, `mayConnectForDevice` on every address connected
// to, after every redirect and through a proxy): no loopback, link-local, private or mapped
// address in any spelling, except a LAN device's own address; and to the device pixel limit. An
// address on the backend's own origin (its storage, where uploads and the official pictures live)
// is the backend's, and keeps the backend's rule.

#include <optional>
#include <string>

#include "core/src/common/stranger_intake.h"

namespace kestrune::intake {

// Who the picture at `address`, named at `door`, is held to: the `announcedBy` of its picture
// request. The sender's address for a LAN device (its own picture server may be reached), empty for
// every other stranger (no address of its own: none on this machine or its networks is reached),
// none for an address on the origin of `backendUrl`.
std::optional<std::string> pictureHolder(Door door, const std::string& address, const std::string& sender,
                                         const std::string& backendUrl);

// The same with the configured backend's address.
std::optional<std::string> pictureHolder(Door door, const std::string& address, const std::string& sender = {});

}  // namespace kestrune::intake
