/*
 * Turns account state, card data and typed text into the strings and decisions the profile views
 * show or store, with free functions that keep nothing between calls. Names and addresses are
 * trimmed before they are judged or compared, so blanks around them do not change the outcome. An
 * address is checked in two steps: its form first, then whether a picture may be fetched from it.
 */
#include "app/features/profile/profile_section_presenter.h"

#include <glib.h>

#include "app/core/cloud/backend_config.h"
#include "app/core/pictures/image_cache.h"
#include "app/core/pictures/picture_address_rule.h"
#include "app/core/util/stranger_pictures.h"
#include "core/src/profile/profile_images.h"
#include "core/src/common/text_sanitize.h"
#include "core/src/localization/app_string_accessors.h"

namespace kestrune {

std::string profileCardSubtitle(const AuthState& auth) {
  if (!auth.isAuthenticated) return AppStringAccessors::vantorAccountSyncSubtitle();
  if (auth.userEmail && !auth.userEmail->empty()) return *auth.userEmail;
  return "UID: " + auth.userId.value_or("");
}

std::string syncTimeText(std::int64_t unixSeconds, std::int64_t nowUnixSeconds) {
  GDateTime* at = g_date_time_new_from_unix_local(unixSeconds);
  GDateTime* now = g_date_time_new_from_unix_local(nowUnixSeconds);
  // GLib gives null for a time it cannot represent, and either call may fail alone, so whichever
  // succeeded is released before the empty result.
  if (!at || !now) {
    if (at) g_date_time_unref(at);
    if (now) g_date_time_unref(now);
    return {};
  }
  // The day of the year alone would match across years: 1 February is day 32 in each.
  const bool today = g_date_time_get_year(at) == g_date_time_get_year(now) &&
                     g_date_time_get_day_of_year(at) == g_date_time_get_day_of_year(now);
  gchar* text = g_date_time_format(at, today ? "%H:%M" : "%Y-%m-%d %H:%M");
  std::string result = text ? text : "";
  g_free(text);
  g_date_time_unref(at);
  g_date_time_unref(now);
  return result;
}

std::optional<std::string> accountOfflineLine(const AuthState& auth) {
  if (!auth.isAuthenticated || !auth.accountOffline) return std::nullopt;
  if (!auth.lastSyncAt) return AppStringAccessors::settingsAccountOffline();
  // g_get_real_time() counts microseconds, while syncTimeText takes seconds.
  const std::int64_t now = g_get_real_time() / G_USEC_PER_SEC;
  return AppStringAccessors::settingsAccountOfflineSince(syncTimeText(*auth.lastSyncAt, now));
}

std::string profileSignInRowTitle(const AuthState& auth, const std::string& displayName) {
  if (!auth.isAuthenticated) return AppStringAccessors::settingsProfileSignInButton();
  if (auth.userEmail && !auth.userEmail->empty()) return *auth.userEmail;
  return displayName;
}

ProfileEdit profileEditToSave(const std::string& typedName, const std::string& avatarUrl,
                              const ProfileCardView& shown) {
  ProfileEdit edit;
  const std::string name = text::trimmed(typedName);
  const std::string avatar = text::trimmed(avatarUrl);
  // An empty name stays unset, so saving cannot erase the stored one. The placeholder's text is
  // dropped only while the card shows it as a placeholder.
  if (!name.empty() && !(shown.displayNameIsPlaceholder && name == shown.displayName)) edit.displayName = name;
  if (!avatar.empty()) edit.avatarUrl = avatar;
  return edit;
}

bool isAcceptableImageAddress(const std::string& address) {
  const std::string a = text::trimmed(address);
  // A result from checkBackendUrl is a refusal, so acceptance is its absence.
  return !a.empty() && !checkBackendUrl(a);
}

std::optional<std::string> imageAddressRefusal(const std::string& address) {
  if (!isAcceptableImageAddress(address)) return AppStringAccessors::profileBackgroundsInvalidUrlError();
  const std::string a = text::trimmed(address);
  if (!mayFetchPictureFrom(a, pictures::hopRule(a, std::nullopt))) return AppStringAccessors::profileBackgroundsLocalAddressError();
  return std::nullopt;
}

std::optional<std::string> backgroundPictureHolder(const std::vector<ProfileBackgroundEntity>& listed,
                                                   const std::string& address, const std::optional<std::string>& userId) {
  const std::string wanted = text::trimmed(address);
  std::optional<std::string> holder;
  for (const auto& entity : listed) {
    if (text::trimmed(entity.imageUrl) != wanted) continue;
    // One entry that is not another account's settles the matter wherever it stands in the list,
    // so the loop returns at once and a holder found earlier is dropped.
    if (backgroundOwner(entity, userId) != BackgroundOwner::anotherAccount) return std::nullopt;
    holder = intake::pictureHolder(intake::Door::profileBackgroundRow);
  }
  return holder;
}

}  // namespace kestrune
