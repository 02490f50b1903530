/*
 * These tests pin the byte layout that the codec gives method calls and reply envelopes. The first
 * test compares exact bytes for a few small values and sends others through encode and decode. The
 * second feeds in broken input and expects an empty optional each time. Both use the shared
 * Default() codec.
 */
#include "engine/standard_method_codec.h"

#include <gtest/gtest.h>

namespace kestrune::engine {
namespace {

using B = std::vector<uint8_t>;

TEST(StandardMethodCodec, CallsAndEnvelopesRoundTrip) {
  const StandardMethodCodec& codec = StandardMethodCodec::Default();

  B call_bytes = codec.EncodeMethodCall({"hide", EncodableValue()});
  // A call is the encoded name followed directly by the encoded arguments: 7 marks a string, 4 is
  // its length, and the last 0 is the null argument, which is written rather than left out.
  EXPECT_EQ(call_bytes, (B{7, 4, 'h', 'i', 'd', 'e', 0}));
  std::optional<MethodCall> call =
      codec.DecodeMethodCall(codec.EncodeMethodCall({"setSize", EncodableList{800, 600.5}}));
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->method, "setSize");
  EXPECT_EQ(call->arguments, EncodableValue(EncodableList{800, 600.5}));

  // The marker 6 sits at offset 1, so six zero bytes fill offsets 2 to 7 and the eight-byte value
  // starts at 8.
  B success = codec.EncodeSuccessEnvelope(EncodableValue(1.5));
  // the float is aligned counting the envelope byte
  EXPECT_EQ(B(success.begin(), success.begin() + 8), (B{0, 6, 0, 0, 0, 0, 0, 0}));
  std::optional<MethodEnvelope> ok = codec.DecodeEnvelope(success);
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(ok->success);
  EXPECT_EQ(ok->result, EncodableValue(1.5));

  std::optional<MethodEnvelope> error =
      codec.DecodeEnvelope(codec.EncodeErrorEnvelope("busy", "try later", EncodableList{1}));
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->success);
  EXPECT_EQ(error->code, "busy");
  EXPECT_EQ(error->message, "try later");
  EXPECT_EQ(error->details, EncodableValue(EncodableList{1}));

  B bare_error = codec.EncodeErrorEnvelope("busy", std::nullopt, EncodableValue());
  // Message and details each take a 0 when absent, so the three parts of an error keep their
  // places.
  EXPECT_EQ(bare_error, (B{1, 7, 4, 'b', 'u', 's', 'y', 0, 0}));
  EXPECT_FALSE(codec.DecodeEnvelope(bare_error)->message.has_value());
}

TEST(StandardMethodCodec, RejectsMalformedCallsAndEnvelopes) {
  const StandardMethodCodec& codec = StandardMethodCodec::Default();
  const std::vector<std::pair<const char*, B>> calls = {
      {"empty", {}},
      {"name not a string", {3, 1, 0, 0, 0, 0}},
      {"missing arguments", {7, 1, 'x'}},
      {"trailing bytes", {7, 1, 'x', 0, 0}},
  };
  for (const auto& [name, bytes] : calls) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(codec.DecodeMethodCall(B(bytes)).has_value());
  }
  // The bytes {0, 0} would be a valid success holding null, so {0} stops one byte short and {0, 0,
  // 0} has one too many.
  const std::vector<std::pair<const char*, B>> envelopes = {
      {"empty reply", {}},
      {"unknown kind", {2, 0}},
      {"success without value", {0}},
      {"code not a string", {1, 0, 0, 0}},
      {"message neither string nor null", {1, 7, 1, 'c', 1, 0}},
      {"error without details", {1, 7, 1, 'c', 0}},
      {"trailing bytes", {0, 0, 0}},
  };
  for (const auto& [name, bytes] : envelopes) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(codec.DecodeEnvelope(B(bytes)).has_value());
  }
}

}  // namespace
}  // namespace kestrune::engine
