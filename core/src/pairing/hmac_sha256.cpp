#include "core/src/pairing/hmac_sha256.h"

#include <glib.h>

#include <memory>

namespace kestrune {
namespace {
struct HmacUnref {
  void operator()(GHmac* hmac) const { g_hmac_unref(hmac); }
};
}  // namespace

std::span<const std::uint8_t> asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Sha256Digest hmacSha256(std::span<const std::uint8_t> key, std::initializer_list<std::span<const std::uint8_t>> parts) {
  static constexpr std::uint8_t kEmpty = 0;
  // GHmac wants a non-null key pointer even for an empty key.
  std::unique_ptr<GHmac, HmacUnref> hmac(
      g_hmac_new(G_CHECKSUM_SHA256, key.empty() ? &kEmpty : key.data(), key.size()));
  for (const auto& part : parts) {
    // A negative length would mean "NUL-terminated" to GLib, so never pass one.
    if (!part.empty()) g_hmac_update(hmac.get(), part.data(), static_cast<gssize>(part.size()));
  }
  Sha256Digest digest{};
  gsize length = digest.size();
  g_hmac_get_digest(hmac.get(), digest.data(), &length);
  return digest;
}

bool constantTimeEquals(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  // volatile keeps the compiler from turning the loop into an early-exit comparison.
  volatile std::uint8_t difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference = difference | (a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace kestrune
