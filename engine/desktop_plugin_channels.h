// The channels of the six desktop plugins, shared by their host halves and application halves.
// Each plugin answers method calls (standard method codec) on its channel and reports events by
// calling methods on its events channel, which the application half handles.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/encodable_value.h"

namespace kestrune::engine::plugins {

inline constexpr const char kWindowManagerChannel[] = "kestrune/window_manager";
inline constexpr const char kWindowManagerEventsChannel[] = "kestrune/window_manager/events";
inline constexpr const char kSystemTrayChannel[] = "kestrune/system_tray";
inline constexpr const char kSystemTrayEventsChannel[] = "kestrune/system_tray/events";
inline constexpr const char kScreenInfoChannel[] = "kestrune/screen_info";
inline constexpr const char kUrlOpenerChannel[] = "kestrune/url_opener";
inline constexpr const char kFileChooserChannel[] = "kestrune/file_chooser";
inline constexpr const char kDeepLinksChannel[] = "kestrune/deep_links";
inline constexpr const char kDeepLinksEventsChannel[] = "kestrune/deep_links/events";

// The scheme of the program's own links ("kestrune://pair?...").
inline constexpr const char kDeepLinkScheme[] = "kestrune";

// The entry of `map` under the text key `key`, or null (also when `map` is not a map).
inline const EncodableValue* FindEntry(const EncodableValue& map, std::string_view key) {
  const auto* entries = map.GetIf<EncodableMap>();
  if (!entries) return nullptr;
  for (const auto& [k, v] : *entries) {
    const auto* name = k.GetIf<std::string>();
    if (name && *name == key) return &v;
  }
  return nullptr;
}

template <typename T>
T EntryOr(const EncodableValue& map, std::string_view key, T fallback) {
  const EncodableValue* value = FindEntry(map, key);
  if (!value) return fallback;
  if (const T* typed = value->GetIf<T>()) return *typed;
  if constexpr (std::is_same_v<T, double>) {
    if (const auto* whole = value->GetIf<int64_t>()) return static_cast<double>(*whole);
  }
  if constexpr (std::is_same_v<T, int64_t>) {
    if (const auto* real = value->GetIf<double>()) return static_cast<int64_t>(*real);
  }
  return fallback;
}

}  // namespace kestrune::engine::plugins
