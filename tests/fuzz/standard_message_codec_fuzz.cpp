// Feeds arbitrary bytes to the standard decoders. Whatever decodes must re-encode to bytes that
// decode again to the same encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/standard_message_codec.h"
#include "engine/standard_method_codec.h"

using kestrune::engine::StandardMessageCodec;
using kestrune::engine::StandardMethodCodec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const StandardMessageCodec codec;
  if (auto value = codec.DecodeMessage(data, size)) {
    std::vector<uint8_t> once = codec.EncodeMessage(*value);
    auto again = codec.DecodeMessage(once);
    if (!again || codec.EncodeMessage(*again) != once) abort();
  }
  const StandardMethodCodec& methods = StandardMethodCodec::Default();
  methods.DecodeMethodCall(data, size);
  methods.DecodeEnvelope(data, size);
  return 0;
}
