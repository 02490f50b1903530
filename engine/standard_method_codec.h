// Method calls and their result envelopes over the standard message codec.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/encodable_value.h"
#include "engine/standard_message_codec.h"

namespace kestrune::engine {

struct MethodCall {
  std::string method;
  EncodableValue arguments;
};

// A decoded reply: success with a result, or an error with code, optional message and details.
struct MethodEnvelope {
  bool success = false;
  EncodableValue result;
  std::string code;
  std::optional<std::string> message;
  EncodableValue details;
};

class StandardMethodCodec {
 public:
  // Without a codec the standard one is used. The codec must outlive this object.
  explicit StandardMethodCodec(const StandardMessageCodec* codec = nullptr);

  // call = method name (string value) followed by the arguments (one value)
  std::vector<uint8_t> EncodeMethodCall(const MethodCall& call) const;
  std::optional<MethodCall> DecodeMethodCall(const uint8_t* data, size_t size) const;
  std::optional<MethodCall> DecodeMethodCall(const std::vector<uint8_t>& data) const {
    return DecodeMethodCall(data.data(), data.size());
  }

  // success = byte 0, result; error = byte 1, code, message (string or null), details
  std::vector<uint8_t> EncodeSuccessEnvelope(const EncodableValue& result) const;
  std::vector<uint8_t> EncodeErrorEnvelope(const std::string& code,
                                           const std::optional<std::string>& message,
                                           const EncodableValue& details) const;
  // nullopt for anything but a well-formed envelope (an empty reply included).
  std::optional<MethodEnvelope> DecodeEnvelope(const uint8_t* data, size_t size) const;
  std::optional<MethodEnvelope> DecodeEnvelope(const std::vector<uint8_t>& data) const {
    return DecodeEnvelope(data.data(), data.size());
  }

  const StandardMessageCodec& message_codec() const { return *codec_; }

  static const StandardMethodCodec& Default();

 private:
  const StandardMessageCodec* codec_;
};

}  // namespace kestrune::engine
