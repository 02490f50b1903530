#pragma once
// What the profile section shows and stores, decided without any view: the line under the player's
// name, the sign-in row's title, what saving the edit dialog writes and whether an added
// background's address is acceptable.

#include <cstdint>
#include <optional>
#include <string>

#include <vector>

#include "core/src/cloud/auth_state.h"
#include "core/src/cloud/user_profile_entity.h"

namespace kestrune {

// The player's card as the settings record and the account give it.
struct ProfileCardView {
  std::string displayName;         // never empty: the placeholder when nothing else is known
  bool displayNameIsPlaceholder = false;
  std::string initials;
  std::optional<std::string> avatarUrl;  // only a web address
  std::optional<std::string> bannerUrl;  // as stored
  std::string cardBackgroundId;
};

// Who the picture at `address` is held to (the `announcedBy` of its request): another account's
// background in `listed` passes the stranger intake (on the backend's storage too, see
// app/core/util/stranger_pictures.h); the user's own, an official one and an address no listed
// background has keep the backend's rule (none).
std::optional<std::string> backgroundPictureHolder(const std::vector<ProfileBackgroundEntity>& listed,
                                                   const std::string& address, const std::optional<std::string>& userId);

// While signed in: the e-mail, else "UID: <id>"; signed out: the account sync invitation.
std::string profileCardSubtitle(const AuthState& auth);
// Signed in while the backend cannot be reached: "offline, retrying" with the local time the account
// last synced (when known in this run); none otherwise. The account row and the card show it.
std::optional<std::string> accountOfflineLine(const AuthState& auth);
// A moment as the offline line shows it: the local time of day, with the date when not today.
std::string syncTimeText(std::int64_t unixSeconds, std::int64_t nowUnixSeconds);

// Signed in: the e-mail, else the display name; signed out: the sign-in invitation.
std::string profileSignInRowTitle(const AuthState& auth, const std::string& displayName);

// What saving the edit dialog writes: only non-empty values, and never the placeholder name the
// dialog was filled with when the user left it as it was.
struct ProfileEdit {
  std::optional<std::string> displayName;
  std::optional<std::string> avatarUrl;
  bool changesSomething() const { return displayName || avatarUrl; }
};
ProfileEdit profileEditToSave(const std::string& typedName, const std::string& avatarUrl,
                              const ProfileCardView& shown);

// An image address a background may point to: https (plain http only to this machine).
bool isAcceptableImageAddress(const std::string& address);

// Why a picture the user names at `address` would never be fetched, in the words the dialog shows:
// not a web address the program takes, or one on this computer (loopback, off the backend's own
// storage); none when it would be.
std::optional<std::string> imageAddressRefusal(const std::string& address);

}  // namespace kestrune
