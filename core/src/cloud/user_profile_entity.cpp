/*
 * Converts profile and card-background rows between JSON and structs, strictly on the way in. The
 * small readers throw DecodeError at the first bad key, and decodeObject turns that into a failed
 * ValueOrError, so callers of fromJson see a reason and not that exception. toJson writes null for
 * unset optional fields, which fromJson reads as unset again. Dates stay the text that was
 * received; parsing only checks them.
 */
#include "core/src/cloud/user_profile_entity.h"

#include <glib.h>

#include "core/src/pairing/text_util.h"

#include <cmath>
#include <stdexcept>

namespace kestrune {
namespace {

// A type of its own lets decodeObject catch bad row content alone, while other exceptions, such as
// a failed allocation, pass through.
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Null counts as non-text here, so it fails a required key where optionalText would accept it. An
// empty string passes.
std::string requiredText(const nlohmann::json& json, const char* key) {
  const auto it = json.find(key);
  if (it == json.end() || !it->is_string()) throw DecodeError(std::string("missing or non-text \"") + key + "\"");
  return it->get<std::string>();
}

std::optional<std::string> optionalText(const nlohmann::json& json, const char* key) {
  const auto it = json.find(key);
  if (it == json.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw DecodeError(std::string("\"") + key + "\" is not text");
  return it->get<std::string>();
}

// Only text that is present is checked; an absent or null date stays unset and does not fail the
// row.
std::optional<std::string> optionalDate(const nlohmann::json& json, const char* key) {
  auto text = optionalText(json, key);
  if (text && !isIso8601DateTime(*text)) throw DecodeError(std::string("\"") + key + "\" is not a date-time");
  return text;
}

// Absent and null read as false, but there is no coercion: 1 or "true" fails the row.
bool flag(const nlohmann::json& json, const char* key) {
  const auto it = json.find(key);
  if (it == json.end() || it->is_null()) return false;
  if (!it->is_boolean()) throw DecodeError(std::string("\"") + key + "\" is not a bool");
  return it->get<bool>();
}

nlohmann::ordered_json orderedJsonOrNull(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Runs fn only on an object and puts `what` before each reason, giving for instance: profile:
// missing or non-text "id". Checking the type first means an array is reported as such and not as
// a missing key.
template <class T, class Fn>
ValueOrError<T> decodeObject(const nlohmann::json& json, const char* what, Fn fn) {
  if (!json.is_object()) {
    std::string reason(what);  // appended in place: gcc 12 misreads `std::string(...) + "..."` at -O2
    reason += ": not an object";
    return ValueOrError<T>::failure(std::move(reason));
  }
  try {
    return ValueOrError<T>::success(fn());
  } catch (const DecodeError& error) {
    return ValueOrError<T>::failure(std::string(what) + ": " + error.what());
  }
}

}  // namespace

bool isIso8601DateTime(const std::string& text) {
  // Serves as the default zone for text without an offset; with a null default GLib would refuse
  // such text.
  GTimeZone* utc = g_time_zone_new_utc();
  GDateTime* parsed = g_date_time_new_from_iso8601(text.c_str(), utc);
  // A GLib date-time holds its own reference to its zone, so this one can be dropped before the
  // result is tested, which covers both return paths.
  g_time_zone_unref(utc);
  if (parsed == nullptr) return false;
  g_date_time_unref(parsed);
  return true;
}

ValueOrError<UserProfileEntity> UserProfileEntity::fromJson(const nlohmann::json& json) {
  return decodeObject<UserProfileEntity>(json, "profile", [&] {
    UserProfileEntity row;
    row.id = requiredText(json, "id");
    row.email = optionalText(json, "email");
    row.displayName = optionalText(json, "display_name");
    row.avatarUrl = optionalText(json, "avatar_url");
    row.bannerUrl = optionalText(json, "banner_url");
    // Matches the default in the struct, so change the two together.
    row.cardBackgroundId = optionalText(json, "card_background_id").value_or("cyber_nebula");
    row.firebaseAppInstanceId = optionalText(json, "firebase_app_instance_id");
    row.fcmToken = optionalText(json, "fcm_token");
    row.lastPlatform = optionalText(json, "last_platform");
    row.updatedAt = optionalDate(json, "updated_at");
    row.createdAt = optionalDate(json, "created_at");
    return row;
  });
}

nlohmann::ordered_json UserProfileEntity::toJson() const {
  nlohmann::ordered_json json;
  json["id"] = id;
  json["email"] = orderedJsonOrNull(email);
  json["display_name"] = orderedJsonOrNull(displayName);
  json["avatar_url"] = orderedJsonOrNull(avatarUrl);
  json["banner_url"] = orderedJsonOrNull(bannerUrl);
  json["card_background_id"] = cardBackgroundId;
  json["firebase_app_instance_id"] = orderedJsonOrNull(firebaseAppInstanceId);
  json["fcm_token"] = orderedJsonOrNull(fcmToken);
  json["last_platform"] = orderedJsonOrNull(lastPlatform);
  json["updated_at"] = orderedJsonOrNull(updatedAt);
  json["created_at"] = orderedJsonOrNull(createdAt);
  return json;
}

ValueOrError<ProfileBackgroundEntity> ProfileBackgroundEntity::fromJson(const nlohmann::json& json) {
  return decodeObject<ProfileBackgroundEntity>(json, "background", [&] {
    ProfileBackgroundEntity row;
    row.id = requiredText(json, "id");
    row.slug = requiredText(json, "slug");
    row.title = requiredText(json, "title");
    row.imageUrl = requiredText(json, "image_url");
    row.titleTr = optionalText(json, "title_tr");
    row.titleEn = optionalText(json, "title_en");
    row.titleJa = optionalText(json, "title_ja");
    row.ownerId = optionalText(json, "owner_id");
    row.isOfficial = flag(json, "is_official");
    row.isPublic = flag(json, "is_public");
    const auto sort = json.find("sort_order");
    if (sort != json.end() && !sort->is_null()) {
      if (!sort->is_number()) throw DecodeError("\"sort_order\" is not a number");
      const double value = sort->get<double>();
      // Checked before the cast, because converting a double beyond the range of long long is
      // undefined. The bound also lies below 2^53, about 9.007e15, up to which a double holds each
      // whole number exactly.
      if (!std::isfinite(value) || std::fabs(value) > 9.0e15) throw DecodeError("\"sort_order\" is out of range");
      // The fraction is cut toward zero: 12.9 gives 12 and -12.9 gives -12. An absent or null key
      // skips this and keeps the struct's 100.
      row.sortOrder = static_cast<long long>(std::trunc(value));
    }
    row.createdAt = optionalDate(json, "created_at");
    return row;
  });
}

ValueOrError<std::vector<ProfileBackgroundEntity>> ProfileBackgroundEntity::listFromJson(const nlohmann::json& json) {
  using Result = ValueOrError<std::vector<ProfileBackgroundEntity>>;
  if (!json.is_array()) return Result::failure("background list: not an array");
  std::vector<ProfileBackgroundEntity> rows;
  for (const auto& item : json) {
    if (!item.is_object()) continue;
    auto row = fromJson(item);
    // The first bad row ends the read and its reason is passed on unchanged, without the row's
    // position; rows already read are dropped.
    if (!row) return Result::failure(row.error);
    rows.push_back(std::move(*row.value));
  }
  return Result::success(std::move(rows));
}

nlohmann::ordered_json ProfileBackgroundEntity::toJson() const {
  nlohmann::ordered_json json;
  json["id"] = id;
  json["slug"] = slug;
  json["title"] = title;
  json["image_url"] = imageUrl;
  json["title_tr"] = orderedJsonOrNull(titleTr);
  json["title_en"] = orderedJsonOrNull(titleEn);
  json["title_ja"] = orderedJsonOrNull(titleJa);
  json["owner_id"] = orderedJsonOrNull(ownerId);
  json["is_official"] = isOfficial;
  json["is_public"] = isPublic;
  json["sort_order"] = sortOrder;
  json["created_at"] = orderedJsonOrNull(createdAt);
  return json;
}

std::string ProfileBackgroundEntity::localizedTitle(const std::string& languageCode) const {
  // Stays null for a language without a column of its own. Codes are compared exactly, so "en-US"
  // or "EN" falls through to the plain title.
  const std::optional<std::string>* own = nullptr;
  if (languageCode == "tr") own = &titleTr;
  if (languageCode == "en") own = &titleEn;
  if (languageCode == "ja") own = &titleJa;
  if (own && *own) {
    // A translation that trims to nothing counts as missing. A usable one is returned trimmed,
    // whereas the plain title is returned as stored.
    const auto text = text::trim(**own);
    if (!text.empty()) return std::string(text);
  }
  return title;
}

}  // namespace kestrune
