/*
 * Bounds texts, counters and numbers that come from outside, with limits taken from Limits. The
 * text functions trim white space first, so leading blanks do not use up the byte limit, then let
 * text::CleanName repair the UTF-8, drop control and format characters and cut. Nothing is stored
 * between calls, so a caller counts its own rows and asks takesAnotherRow before each one.
 */
#include "core/src/common/stranger_intake.h"

#include <algorithm>
#include <cmath>

#include "core/src/common/text_sanitize.h"

namespace kestrune::intake {

std::string_view doorName(Door door) {
  switch (door) {
    case Door::lanDevice:
      return "a LAN device";
    case Door::relayDevice:
      return "a relay device";
    case Door::profileBackgroundRow:
      return "another account's profile background";
    case Door::cockpitThemeRow:
      return "another account's cockpit theme";
    case Door::layoutTemplateRow:
      return "another account's layout template";
    case Door::themePackage:
      return "a theme package";
    case Door::deviceCardBackground:
      return "a device's card background";
  }
  // Reached only by a Door value outside the named enumerators, such as one cast from a number.
  return "an unknown door";
}

std::string title(std::string_view text) { return text::CleanName(text::trim(text), Limits::kTitleBytes); }

std::string word(std::string_view text) { return text::CleanName(text::trim(text), Limits::kWordBytes); }

std::string deviceName(std::string_view text) {
  // Trimmed again after the cut, which may end on a blank.
  return text::trimmed(text::CleanName(text::trim(text), Limits::kDeviceNameBytes));
}

std::optional<std::string> deviceNameOrNone(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string cleaned = deviceName(*text);
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

std::optional<std::string> description(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string cleaned = text::CleanName(text::trim(*text), Limits::kDescriptionBytes);
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

std::vector<std::string> tags(const std::vector<std::string>& given) {
  std::vector<std::string> kept;
  for (const std::string& tag : given) {
    // Counts kept tags, so blank ones do not use up the limit; repeated tags each count.
    if (kept.size() == Limits::kMaxTags) break;
    std::string cleaned = word(tag);
    if (!cleaned.empty()) kept.push_back(std::move(cleaned));
  }
  return kept;
}

std::string address(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  // Checked before CleanName, which would shorten a long address instead of refusing it.
  if (trimmed.size() > Limits::kAddressBytes) return {};
  return text::CleanName(trimmed, Limits::kAddressBytes);
}

std::int64_t counter(std::int64_t value) { return std::max<std::int64_t>(value, 0); }

double clamped(double value, double low, double high, double fallback) {
  // Infinities also give the fallback, not the nearer bound; std::clamp would return a NaN
  // unchanged. It also needs low <= high.
  if (!std::isfinite(value)) return fallback;
  return std::clamp(value, low, high);
}

// With 199 rows taken another is allowed, with 200 none.
bool takesAnotherRow(std::size_t taken) { return taken < Limits::kMaxRows; }

}  // namespace kestrune::intake
