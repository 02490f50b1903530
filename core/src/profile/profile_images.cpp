/*
 * Works out, from values alone, the size, name and storage path of a picked picture and the image
 * address behind a stored background choice. Rows from the backend are meant to pass through
 * cleanedListedBackgrounds first, because it settles the official flag that lookup, ownership and
 * the stored choice then rely on. A stored choice is turned back into an address in steps, ending
 * at a built-in preset when nothing before it fits.
 */
#include "core/src/profile/profile_images.h"

#include "core/src/common/ascii_number.h"
#include "core/src/common/stranger_intake.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/src/common/text_sanitize.h"
#include "core/src/protocol/room_models.h"

namespace kestrune {
namespace {

// Changes only A to Z, so the result does not depend on the locale and the bytes of multi-byte
// UTF-8 characters stay as they are.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Refusing slashes and the two dot names keeps an id to a single path segment: "a.b-1" passes,
// "a/b" and ".." do not.
bool isPlainFolderName(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

}  // namespace

std::string ProcessedProfileImage::sizeKbLabel() const {
  const double kb = static_cast<double>(bytes.size()) / 1024.0;
  // The branch is chosen before rounding: 10200 bytes are about 9.96 KB, so they take the
  // one-decimal form and read "10.0 KB".
  return (kb < 10 ? ascii::fixed(kb, 1) : ascii::fixed(std::round(kb), 0)) + " KB";
}

ImageBox fitIntoBox(int width, int height, ImageBox box) {
  // Guards the divisions below. A side under 1 becomes 1 and the other is returned unscaled, so 0
  // x 50 gives 1 x 50.
  if (width < 1 || height < 1) return {std::max(1, width), std::max(1, height)};
  // The smaller ratio keeps both sides inside the box, and 1.0 prevents enlargement. For 1920 x
  // 1200 in 960 x 540 the ratios are 0.5 and 0.45, which gives 864 x 540.
  const double scale = std::min({static_cast<double>(box.width) / width, static_cast<double>(box.height) / height, 1.0});
  // std::round rounds halves away from zero.
  return {std::max(1, static_cast<int>(std::round(width * scale))),
          std::max(1, static_cast<int>(std::round(height * scale)))};
}

std::string sourceExtensionOf(std::string_view fileName) {
  const std::string name = lower(text::trimmed(fileName));
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return "jpg";
  // A name that ends in a dot gives an empty string here, not "jpg".
  return name.substr(dot + 1);
}

std::string fileBaseName(std::string_view fileName) {
  const auto dot = fileName.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(fileName);
  return std::string(fileName.substr(0, dot));
}

std::string titleFromFileName(std::string_view fileName) {
  std::string title = fileBaseName(fileName);
  std::replace(title.begin(), title.end(), '_', ' ');
  return title;
}

std::string normalizedUploadExtension(std::string_view extension) {
  std::string ext = lower(text::trimmed(extension));
  ext.erase(std::remove(ext.begin(), ext.end(), '.'), ext.end());
  if (ext == "png" || ext == "gif") return ext;
  if (ext == "jpg" || ext == "jpeg") return "jpg";
  return "webp";
}

std::string uploadContentType(std::string_view normalizedExtension) {
  if (normalizedExtension == "png") return "image/png";
  if (normalizedExtension == "jpg") return "image/jpeg";
  if (normalizedExtension == "gif") return "image/gif";
  return "image/webp";
}

const char* uploadBucket(ProfileUploadKind kind) {
  return kind == ProfileUploadKind::avatar ? kAvatarBucket : kBackgroundBucket;
}

std::optional<std::string> profileUploadPath(ProfileUploadKind kind, const std::optional<std::string>& userId,
                                             std::int64_t millisSinceEpoch, std::size_t byteCount,
                                             std::string_view normalizedExtension) {
  // The id is checked before it is joined into the path, since the path is plain text
  // concatenation.
  if (!userId || !isPlainFolderName(*userId)) return std::nullopt;
  std::string name = kind == ProfileUploadKind::avatar ? "avatar_" : "";
  // Within a bucket, one user's uploads share a path only when time, size and extension all agree.
  name += std::to_string(millisSinceEpoch) + "_" + std::to_string(byteCount) + "." + std::string(normalizedExtension);
  return "users/" + *userId + "/" + name;
}

std::vector<ProfileBackgroundEntity> defaultOfficialBackgrounds(std::string_view backendBaseUrl) {
  std::vector<ProfileBackgroundEntity> list;
  int position = 0;
  for (auto value : PlayerCardBackgroundPreset::kValues) {
    const PlayerCardBackgroundPreset preset(value);
    ProfileBackgroundEntity entity;
    entity.id = entity.slug = std::string(preset.id());
    entity.title = std::string(preset.englishTitle());
    entity.imageUrl = preset.imageUrl(backendBaseUrl);
    entity.titleTr = std::string(preset.turkishTitle());
    entity.titleEn = std::string(preset.englishTitle());
    entity.titleJa = std::string(preset.japaneseTitle());
    entity.isOfficial = entity.isPublic = true;
    // The order of kValues sets the sort order, counted from 1.
    entity.sortOrder = ++position;
    list.push_back(std::move(entity));
  }
  return list;
}

std::optional<ProfileBackgroundEntity> findBackgroundByIdOrSlugOrUrl(const std::vector<ProfileBackgroundEntity>& list,
                                                                     std::string_view key) {
  const std::string k = text::trimmed(key);
  // An empty key must stop here, or it would match any row whose slug, id or address is empty.
  if (k.empty()) return std::nullopt;
  // An official background first: another account's row named like one never stands in for it.
  for (const bool official : {true, false}) {
    for (const auto& entity : list) {
      // Within one pass the order of the list decides, not which of the three fields matched.
      if (entity.isOfficial == official && (entity.slug == k || entity.id == k || entity.imageUrl == k)) return entity;
    }
  }
  return std::nullopt;
}

bool isWebAddress(std::string_view text) {
  const std::string t = text::trimmed(text);
  return t.rfind("http://", 0) == 0 || t.rfind("https://", 0) == 0;
}

std::string resolveBackgroundImageUrl(const std::vector<ProfileBackgroundEntity>& list,
                                      const std::optional<std::string>& backgroundId,
                                      const std::optional<std::string>& fallbackBannerUrl,
                                      std::string_view backendBaseUrl) {
  if (fallbackBannerUrl && isWebAddress(*fallbackBannerUrl)) return text::trimmed(*fallbackBannerUrl);
  const std::string id = text::trimmed(backgroundId.value_or(""));
  if (isWebAddress(id)) return id;
  if (auto entity = findBackgroundByIdOrSlugOrUrl(list, id)) {
    const std::string image = text::trimmed(entity->imageUrl);
    // A listed entity with a blank picture falls through to the preset instead of yielding an
    // empty address.
    if (!image.empty()) return image;
  }
  return PlayerCardBackgroundPreset::fromId(id).imageUrl(backendBaseUrl);
}

bool isBackgroundSelected(const ProfileBackgroundEntity& entity, const std::string& cardBackgroundId,
                          const std::string& bannerUrl) {
  return entity.slug == cardBackgroundId || entity.id == cardBackgroundId || entity.imageUrl == cardBackgroundId ||
         entity.imageUrl == bannerUrl;
}

std::string backgroundChoiceFor(const ProfileBackgroundEntity& entity) {
  // findBackgroundByIdOrSlugOrUrl finds either form again. A web address is also resolved without
  // the list, so such a choice still shows when its row is no longer listed.
  return entity.isOfficial ? entity.slug : entity.imageUrl;
}

BackgroundOwner backgroundOwner(const ProfileBackgroundEntity& entity, const std::optional<std::string>& userId) {
  if (entity.isOfficial) return BackgroundOwner::official;
  // A row with no owner whose id is its own picture address counts as added on this computer.
  const bool addedHere = !entity.ownerId && entity.id == entity.imageUrl;
  // The test for an empty userId keeps a user without an id from matching a row whose owner is an
  // empty string.
  const bool ownedByUser = entity.ownerId && userId && !userId->empty() && *entity.ownerId == *userId;
  return addedHere || ownedByUser ? BackgroundOwner::thisUser : BackgroundOwner::anotherAccount;
}

bool isBuiltInBackground(const ProfileBackgroundEntity& entity, std::string_view backendBaseUrl) {
  for (auto value : PlayerCardBackgroundPreset::kValues) {
    const PlayerCardBackgroundPreset preset(value);
    // Slug and picture must both agree, so a row that copies a preset's slug but shows another
    // picture is not built in.
    if (entity.slug == preset.id() && text::trimmed(entity.imageUrl) == preset.imageUrl(backendBaseUrl)) return true;
  }
  return false;
}

std::vector<ProfileBackgroundEntity> cleanedListedBackgrounds(std::vector<ProfileBackgroundEntity> rows,
                                                              std::string_view backendBaseUrl) {
  std::vector<ProfileBackgroundEntity> kept;
  for (auto& row : rows) {
    // The limit counts kept rows, so rows dropped for an empty address do not use it up.
    if (!intake::takesAnotherRow(kept.size())) break;
    // Any account may write a row that says it is official: only the program's own backgrounds are.
    if (row.isOfficial && !isBuiltInBackground(row, backendBaseUrl)) row.isOfficial = false;
    // Tested after the flag has been settled, so a row that has just lost it is cleaned as well.
    if (!row.isOfficial) {
      row.title = intake::title(row.title);
      for (auto* localized : {&row.titleTr, &row.titleEn, &row.titleJa}) {
        if (*localized) *localized = intake::title(**localized);
      }
      row.imageUrl = intake::address(row.imageUrl);
    }
    // Comes after the cleaning, because that step may leave the address empty.
    if (text::trimmed(row.imageUrl).empty()) continue;
    kept.push_back(std::move(row));
  }
  return kept;
}

}  // namespace kestrune
