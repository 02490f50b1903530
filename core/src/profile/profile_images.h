#pragma once
// The rules for player-card backgrounds and avatars that need no image codec, network or clock:
// the list of official backgrounds, how a stored choice becomes an image address, how a picked
// image is fitted into its box, and where an upload goes in the backend's storage.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/cloud/user_profile_entity.h"

namespace kestrune {

// A picked image ready for upload.
struct ProcessedProfileImage {
  std::vector<std::uint8_t> bytes;
  std::string fileName;
  std::string extension;  // "jpg" or "gif"
  int width = 0;
  int height = 0;

  // The size in KB: one decimal below 10, a whole number from 10 on ("3.4 KB", "120 KB").
  std::string sizeKbLabel() const;
};

// The box a picked image is fitted into.
struct ImageBox {
  int width = 0;
  int height = 0;
};
inline constexpr ImageBox kBackgroundImageBox{960, 540};
inline constexpr ImageBox kAvatarImageBox{256, 256};
// A GIF at most this long is uploaded as it is (it keeps its animation).
inline constexpr std::size_t kGifPassThroughBytes = 2'621'440;

// The size of a w x h image fitted into `box`, never enlarged, each side at least 1 (rounded half
// away from zero).
ImageBox fitIntoBox(int width, int height, ImageBox box);

// The lower-cased text after the last "." of the trimmed file name, or "jpg" when it has none.
std::string sourceExtensionOf(std::string_view fileName);
// The file name up to its last "." (the whole name when it has none or only a leading one).
std::string fileBaseName(std::string_view fileName);
// A title made from a picked file's name: its base name with every "_" replaced by a space.
std::string titleFromFileName(std::string_view fileName);

// An upload's extension: trimmed, lower-cased, dots removed; png, gif, jpg (also jpeg), anything
// else webp.
std::string normalizedUploadExtension(std::string_view extension);
// "image/png", "image/jpeg", "image/gif" or "image/webp" for a normalised extension.
std::string uploadContentType(std::string_view normalizedExtension);

enum class ProfileUploadKind { background, avatar };
inline constexpr const char* kBackgroundBucket = "profile-backgrounds";
inline constexpr const char* kAvatarBucket = "profile-avatars";
const char* uploadBucket(ProfileUploadKind kind);

// Where an upload of `byteCount` bytes goes inside its bucket: "users/<uid>/<millis>_<n>.<ext>" for a
// background, "users/<uid>/avatar_<millis>_<n>.<ext>" for an avatar. Only a signed-in user uploads,
// and only into a folder of their own: none without a user id, or with one that is not a plain
// name (it must not reach another folder).
std::optional<std::string> profileUploadPath(ProfileUploadKind kind, const std::optional<std::string>& userId,
                                             std::int64_t millisSinceEpoch, std::size_t byteCount,
                                             std::string_view normalizedExtension);

// The five official backgrounds, their images under `backendBaseUrl`.
std::vector<ProfileBackgroundEntity> defaultOfficialBackgrounds(std::string_view backendBaseUrl);

// The first official entity whose slug, id or image address equals the trimmed key, else the first
// other one; none for an empty key.
std::optional<ProfileBackgroundEntity> findBackgroundByIdOrSlugOrUrl(const std::vector<ProfileBackgroundEntity>& list,
                                                                     std::string_view key);

// True when the trimmed text begins with "http://" or "https://".
bool isWebAddress(std::string_view text);

// The image address for a stored card choice, first match wins: the fallback banner when it is a
// web address; the id when it is one (a custom background is stored by its address); the listed
// entity's image; the official preset the id names (cyber_nebula when none).
std::string resolveBackgroundImageUrl(const std::vector<ProfileBackgroundEntity>& list,
                                      const std::optional<std::string>& backgroundId,
                                      const std::optional<std::string>& fallbackBannerUrl,
                                      std::string_view backendBaseUrl);

// A tile is selected when its slug, id or image equals the stored choice, or its image equals the
// banner shown on the card.
bool isBackgroundSelected(const ProfileBackgroundEntity& entity, const std::string& cardBackgroundId,
                          const std::string& bannerUrl);
// What choosing a tile stores: the slug of an official background, the image address of any other.
std::string backgroundChoiceFor(const ProfileBackgroundEntity& entity);

// Whether a background is one of the program's own (the defaults): the slug of one and that one's
// picture on the backend's storage.
bool isBuiltInBackground(const ProfileBackgroundEntity& entity, std::string_view backendBaseUrl);

// Whose a listed background is. The program's own backgrounds are official (a listed row is kept
// official only when it is one, see `cleanedListedBackgrounds`); one added on this computer, or one
// the signed-in account owns, is this user's; any other row is another account's, and passes the
// stranger intake.
enum class BackgroundOwner { official, thisUser, anotherAccount };
BackgroundOwner backgroundOwner(const ProfileBackgroundEntity& entity, const std::optional<std::string>& userId);

// A background row as the backend lists it, made fit to show. A row that says it is official but
// is not one of the program's own backgrounds (`isBuiltInBackground` under `backendBaseUrl`) is
// not: any account may write the flag. One that is not official has its titles cleaned and bounded
// like another account's layout template and its picture address cleaned (a row whose address is
// then empty is not listed). At most intake::Limits::kMaxRows rows are taken from one list.
std::vector<ProfileBackgroundEntity> cleanedListedBackgrounds(std::vector<ProfileBackgroundEntity> rows,
                                                              std::string_view backendBaseUrl);

}  // namespace kestrune
