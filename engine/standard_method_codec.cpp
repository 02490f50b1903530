/*
 * Frames method calls and their replies as runs of values written by the message codec. A call is
 * the method name followed by the arguments; a reply starts with one raw byte that tells success
 * from error. Each message uses a single writer or reader throughout, so the codec's alignment
 * counts from the start of the whole message.
 */
#include "engine/standard_method_codec.h"

namespace kestrune::engine {

namespace {
constexpr uint8_t kSuccessEnvelope = 0;
constexpr uint8_t kErrorEnvelope = 1;
}  // namespace

// The codec is borrowed, not owned, and must outlive this object; null selects the shared default.
StandardMethodCodec::StandardMethodCodec(const StandardMessageCodec* codec)
    : codec_(codec ? codec : &StandardMessageCodec::Default()) {}

const StandardMethodCodec& StandardMethodCodec::Default() {
  static const StandardMethodCodec codec;
  return codec;
}

std::vector<uint8_t> StandardMethodCodec::EncodeMethodCall(const MethodCall& call) const {
  std::vector<uint8_t> out;
  ByteStreamWriter writer(out);
  codec_->WriteValue(writer, EncodableValue(call.method));
  codec_->WriteValue(writer, call.arguments);
  return out;
}

std::optional<MethodCall> StandardMethodCodec::DecodeMethodCall(const uint8_t* data,
                                                                size_t size) const {
  ByteStreamReader reader(data, data ? size : 0);
  EncodableValue name;
  EncodableValue arguments;
  // The name must be a string; any other type rejects the call before its arguments are read.
  if (!codec_->ReadValue(reader, name) || !name.Is<std::string>()) return std::nullopt;
  if (!codec_->ReadValue(reader, arguments) || reader.remaining() != 0) return std::nullopt;
  return MethodCall{std::get<std::string>(name), std::move(arguments)};
}

std::vector<uint8_t> StandardMethodCodec::EncodeSuccessEnvelope(const EncodableValue& result) const {
  std::vector<uint8_t> out;
  ByteStreamWriter writer(out);
  // This byte counts for alignment: a double result has its type at offset 1, padding at 2 to 7
  // and its value at 8.
  writer.WriteByte(kSuccessEnvelope);
  codec_->WriteValue(writer, result);
  return out;
}

std::vector<uint8_t> StandardMethodCodec::EncodeErrorEnvelope(
    const std::string& code, const std::optional<std::string>& message,
    const EncodableValue& details) const {
  std::vector<uint8_t> out;
  ByteStreamWriter writer(out);
  writer.WriteByte(kErrorEnvelope);
  codec_->WriteValue(writer, EncodableValue(code));
  // A missing message is written as null rather than left out, because the reader expects three
  // values in a fixed order.
  codec_->WriteValue(writer, message ? EncodableValue(*message) : EncodableValue());
  codec_->WriteValue(writer, details);
  return out;
}

std::optional<MethodEnvelope> StandardMethodCodec::DecodeEnvelope(const uint8_t* data,
                                                                  size_t size) const {
  ByteStreamReader reader(data, data ? size : 0);
  uint8_t kind = 0;
  // An empty reply has no kind byte, so it gives nullopt just as a malformed one does; a caller
  // that tells them apart must check the size itself.
  if (!reader.ReadByte(kind)) return std::nullopt;
  MethodEnvelope envelope;
  if (kind == kSuccessEnvelope) {
    envelope.success = true;
    if (!codec_->ReadValue(reader, envelope.result)) return std::nullopt;
  } else if (kind == kErrorEnvelope) {
    EncodableValue code;
    EncodableValue message;
    if (!codec_->ReadValue(reader, code) || !code.Is<std::string>()) return std::nullopt;
    if (!codec_->ReadValue(reader, message)) return std::nullopt;
    // A string or null is accepted here. Null leaves envelope.message untouched, and any other
    // type rejects the reply.
    if (message.Is<std::string>()) {
      envelope.message = std::get<std::string>(message);
    } else if (!message.IsNull()) {
      return std::nullopt;
    }
    if (!codec_->ReadValue(reader, envelope.details)) return std::nullopt;
    envelope.code = std::get<std::string>(code);
  } else {
    return std::nullopt;
  }
  if (reader.remaining() != 0) return std::nullopt;
  return envelope;
}

}  // namespace kestrune::engine
