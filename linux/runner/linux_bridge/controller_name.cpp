#include "linux/runner/linux_bridge/controller_name.h"

#include <glib.h>

namespace kestrune_bridge {

std::string SanitizeControllerName(std::string_view name, size_t max_bytes) {
  // A zero byte would end the kernel's copy early; drop it like any other control character.
  std::string bytes;
  bytes.reserve(name.size());
  for (char ch : name) {
    if (ch != '\0') bytes.push_back(ch);
  }
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out;
  for (const gchar* p = valid; *p != '\0'; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (g_unichar_iscntrl(c) || g_unichar_type(c) == G_UNICODE_FORMAT) continue;
    const size_t len = static_cast<size_t>(g_utf8_next_char(p) - p);
    if (out.size() + len > max_bytes) break;
    out.append(p, len);
  }
  g_free(valid);
  return out;
}

}  // namespace kestrune_bridge
