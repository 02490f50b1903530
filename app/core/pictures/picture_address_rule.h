#pragma once
// Which rule a picture's address is held to, told by the address itself. Only an address on the
// configured backend's own origin (its storage, where uploads and the official pictures live) is
// connected to under the backend's rule. Every other address is a stranger's, whoever named it and
// wherever it was kept (another account's row, the user's own settings, a banner, a theme, a slot,
// a redirect): it is held to the connected-address rule (nothing on this machine; a LAN device's
// own address only for the device heard there), the device pixel limit and the turns.

#include <optional>
#include <string>

namespace kestrune::pictures {

// Whether `address` is on the configured backend's own origin; false when no backend is set.
bool onBackendStorage(const std::string& address);

// The rule one hop to `url` is held to (the `announcedBy` of `mayFetchPictureFrom`): none (the
// backend's) on the backend's own origin; elsewhere the address of the device that was heard
// naming the picture (`heardFrom`), or an empty one (no address of its own) for everyone else.
std::optional<std::string> hopRule(const std::string& url, const std::optional<std::string>& heardFrom);

// Whether a picture at `address` is held to the strangers' pixel limit and turns: a device or
// another account named it, or it is not on the backend's own origin.
bool isStrangersPicture(const std::string& address, const std::optional<std::string>& heardFrom);

}  // namespace kestrune::pictures
