// Feeds arbitrary bytes to both ends' bridge decoders. Whatever decodes must encode again to bytes
// that decode to the same encoding; nothing may read past the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/core/bridge/bridge_message_codec.h"
#include "linux/runner/bridge/kestrune_bridge_message_codec.h"

namespace {

template <typename Codec, typename Decode>
void CheckStable(const Codec& codec, Decode decode, const uint8_t* data, size_t size) {
  std::optional<kestrune::engine::EncodableValue> value = decode(data, size);
  if (!value) return;
  const std::vector<uint8_t> once = codec.EncodeMessage(*value);
  std::optional<kestrune::engine::EncodableValue> again = decode(once.data(), once.size());
  if (!again || codec.EncodeMessage(*again) != once) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const kestrune_bridge::KestruneBridgeMessageCodec host;
  CheckStable(host, [](const uint8_t* d, size_t n) { return host.Decode(std::vector<uint8_t>(d, d + n)); }, data,
              size);
  const kestrune::app::BridgeMessageCodec& application = kestrune::app::BridgeMessageCodec::Instance();
  CheckStable(application, [&](const uint8_t* d, size_t n) { return application.DecodeMessage(d, n); }, data, size);
  return 0;
}
