#pragma once
// The account's profile row and the card-background row as the backend's functions answer them,
// decoded strictly: a required key missing, a key of the wrong type or a date that does not parse
// fails the whole row.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/src/common/value_or_error.h"

namespace kestrune {

struct UserProfileEntity {
  std::string id;
  std::optional<std::string> email;
  std::optional<std::string> displayName;
  std::optional<std::string> avatarUrl;
  std::optional<std::string> bannerUrl;
  std::string cardBackgroundId = "cyber_nebula";
  std::optional<std::string> firebaseAppInstanceId;
  std::optional<std::string> fcmToken;
  std::optional<std::string> lastPlatform;
  std::optional<std::string> updatedAt;  // ISO-8601, checked when decoded
  std::optional<std::string> createdAt;

  static ValueOrError<UserProfileEntity> fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const UserProfileEntity&) const = default;
};

struct ProfileBackgroundEntity {
  std::string id;
  std::string slug;
  std::string title;
  std::string imageUrl;
  std::optional<std::string> titleTr;
  std::optional<std::string> titleEn;
  std::optional<std::string> titleJa;
  std::optional<std::string> ownerId;
  bool isOfficial = false;
  bool isPublic = false;
  long long sortOrder = 100;
  std::optional<std::string> createdAt;

  static ValueOrError<ProfileBackgroundEntity> fromJson(const nlohmann::json& json);
  // A list answer: items that are not objects are skipped; one bad row fails the list.
  static ValueOrError<std::vector<ProfileBackgroundEntity>> listFromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  // The title in `languageCode` where the row has one (tr, en, ja), else `title`.
  std::string localizedTitle(const std::string& languageCode) const;
  bool operator==(const ProfileBackgroundEntity&) const = default;
};

// True when `text` is an ISO-8601 date-time the backend could have written.
bool isIso8601DateTime(const std::string& text);

}  // namespace kestrune
