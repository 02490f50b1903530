#include "core/src/common/text_sanitize.h"

#include <glib.h>

namespace kestrune::text {
namespace {

// Works byte by byte, so it also serves text that was not repaired: in UTF-8 the C0 controls and
// DEL are single bytes and U+0080..U+009F are written as C2 80..C2 9F.
std::string DropControl(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) continue;
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// `text` must be valid UTF-8.
std::string DropFormat(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const gchar* end = text.data() + text.size();
  for (const gchar* p = text.data(); p < end; p = g_utf8_next_char(p)) {
    const size_t len = static_cast<size_t>(g_utf8_next_char(p) - p);
    if (g_unichar_type(g_utf8_get_char(p)) != G_UNICODE_FORMAT) out.append(p, len);
  }
  return out;
}

}  // namespace

std::string Sanitize(std::string_view text, const SanitizeOptions& options) {
  std::string out;
  if (options.zero_byte == SanitizeOptions::ZeroByte::kEndsText) {
    out.assign(text.substr(0, text.find('\0')));
  } else {
    out.reserve(text.size());
    for (char ch : text) {
      if (ch != '\0') out.push_back(ch);
    }
  }
  if ((options.repair_utf8 || options.drop_format) && !out.empty()) {
    gchar* valid = g_utf8_make_valid(out.data(), static_cast<gssize>(out.size()));
    out.assign(valid);
    g_free(valid);
  }
  if (options.drop_control) out = DropControl(out);
  if (options.drop_format) out = DropFormat(out);
  if (out.size() > options.max_bytes) {
    // Step back over continuation bytes so the cut never splits a character.
    size_t cut = options.max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

std::string CleanName(std::string_view text, size_t max_bytes) {
  return Sanitize(text, {.zero_byte = SanitizeOptions::ZeroByte::kDrop,
                         .repair_utf8 = true,
                         .drop_control = true,
                         .drop_format = true,
                         .max_bytes = max_bytes});
}

namespace {

// UTF-8 forms of the white space beyond ASCII.
constexpr std::string_view kWideSpaces[] = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
    "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F",
    "\u3000", "\uFEFF",
};

// Bytes of the white space `s` starts (or, `front` false, ends) with; 0 when none.
std::size_t spaceAt(std::string_view s, bool front) {
  if (s.empty()) return 0;
  if (std::string_view(" \t\n\v\f\r").find(front ? s.front() : s.back()) != std::string_view::npos) return 1;
  for (std::string_view space : kWideSpaces) {
    if (front ? s.starts_with(space) : s.ends_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

std::string_view trim(std::string_view s) {
  while (std::size_t n = spaceAt(s, true)) s.remove_prefix(n);
  while (std::size_t n = spaceAt(s, false)) s.remove_suffix(n);
  return s;
}

}  // namespace kestrune::text
