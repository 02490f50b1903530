/*
 * Sorts the English text of a failed update into a kind and turns that kind into a sentence in the
 * user's language. The text is lower-cased once and run through substring tests in a fixed order
 * where the first match decides, so moving a test can change the answer. Text that matches nothing
 * still gets a general reason.
 */
#include "app/core/update/update_failure.h"

#include <charconv>

#include "core/src/common/ascii_number.h"
#include "core/src/localization/app_strings.h"

namespace kestrune {

namespace {

bool mentionsAny(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) {
    if (text.find(part) != std::string_view::npos) return true;
  }
  return false;
}

// "HTTP 404" (the updater's own words for an error answer): the status, or 0.
int httpStatusIn(std::string_view text) {
  const size_t at = text.find("http ");
  if (at == std::string_view::npos) return 0;
  // The match covers five characters, so at + 5 is at most the length and substr() cannot throw;
  // near the end it just returns fewer characters.
  const std::string_view digits = text.substr(at + 5, 3);
  int status = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
  // All three characters must be consumed: "http 404" gives 404, "http 40" stops after two and
  // gives 0, and "http 099" parses as 99 and gives 0 too.
  return error == std::errc() && end == digits.data() + 3 && status >= 100 ? status : 0;
}

}  // namespace

UpdateFailure classifyUpdateFailure(std::string_view raw) {
  // The phrases below must be written in lower case to match.
  const std::string text = ascii::lower(raw);
  using K = UpdateFailureKind;
  // The package's own checks first: their texts may name a download too.
  if (mentionsAny(text, {"checksum", "signature", "sha-256", "sha256"})) return {K::integrity};
  if (mentionsAny(text, {"no space left", "disk full", "quota exceeded", "could not be written"})) return {K::diskFull};
  if (mentionsAny(text, {"permission denied", "not permitted", "read-only file system", "access denied"})) {
    return {K::permission};
  }
  // The timers in update_fetch.cpp word their errors "No answer within ..." and "The download
  // stalled ...", so keep both sides in step.
  if (mentionsAny(text, {"timed out", "timeout", "no answer within", "stalled"})) return {K::timedOut};
  // Comes before the connection phrases because "Could not connect: Connection refused" contains
  // both.
  if (text.find("refused") != std::string::npos) return {K::refused};
  if (const int status = httpStatusIn(text)) return {K::httpStatus, status};
  if (mentionsAny(text, {"unreachable", "could not connect", "can't connect", "cannot connect", "error resolving",
                         "could not resolve", "name or service not known", "name resolution", "no route to host",
                         "network is down", "connection reset", "connection closed", "offline"})) {
    return {K::noConnection};
  }
  return {K::other};
}

std::string updateFailureReason(std::string_view raw) {
  const UpdateFailure failure = classifyUpdateFailure(raw);
  switch (failure.kind) {
    case UpdateFailureKind::noConnection: return AppStrings::desktopUpdateFailNoConnection();
    case UpdateFailureKind::timedOut: return AppStrings::desktopUpdateFailTimedOut();
    case UpdateFailureKind::refused: return AppStrings::desktopUpdateFailRefused();
    case UpdateFailureKind::httpStatus: return AppStrings::desktopUpdateFailHttpStatus(failure.httpStatus);
    case UpdateFailureKind::integrity: return AppStrings::desktopUpdateFailIntegrity();
    case UpdateFailureKind::diskFull: return AppStrings::desktopUpdateFailDiskFull();
    case UpdateFailureKind::permission: return AppStrings::desktopUpdateFailPermission();
    case UpdateFailureKind::other: break;
  }
  return AppStrings::desktopUpdateFailOther();
}

}  // namespace kestrune
