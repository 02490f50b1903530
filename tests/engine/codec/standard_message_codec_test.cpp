/*
 * Checks the binary message format from both sides: values must survive encoding and decoding, and
 * chosen values must give exact bytes. Two small helpers build a fresh codec for each call, so no
 * state passes between cases. Further tests cover size headers, alignment padding, malformed input
 * and the nesting limit. The last part derives a codec that adds one type of its own and hands
 * everything else to the base, which shows that the base calls back into the overrides for nested
 * values.
 */
#include "engine/standard_message_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrune::engine {
namespace {

using B = std::vector<uint8_t>;

// The flag chooses the width of single integers and those inside general lists.
std::vector<uint8_t> Encode(const EncodableValue& v, bool always_int64 = false) {
  return StandardMessageCodec(always_int64).EncodeMessage(v);
}

// Reads with the default codec whatever flag the writer used, because the type byte in the message
// tells the integer's width.
std::optional<EncodableValue> Decode(const B& bytes, std::string* error = nullptr) {
  return StandardMessageCodec().DecodeMessage(bytes, error);
}

TEST(StandardMessageCodec, RoundTripsEveryKind) {
  struct Case {
    const char* name;
    EncodableValue value;
  };
  // The integer cases sit on the edges of the 32-bit range and beyond, where the encoder has to
  // change width. The typed lists are separate kinds from the general list and must come back as
  // the same kind.
  const std::vector<Case> cases = {
      {"null", EncodableValue()},
      {"true", EncodableValue(true)},
      {"false", EncodableValue(false)},
      {"int zero", EncodableValue(0)},
      {"int32 min", EncodableValue(int64_t{std::numeric_limits<int32_t>::min()})},
      {"int32 max", EncodableValue(int64_t{std::numeric_limits<int32_t>::max()})},
      {"int64 above int32", EncodableValue(int64_t{1} << 40)},
      {"int64 min", EncodableValue(std::numeric_limits<int64_t>::min())},
      {"double", EncodableValue(-3.25)},
      {"double infinity", EncodableValue(std::numeric_limits<double>::infinity())},
      {"empty string", EncodableValue("")},
      {"utf-8 string", EncodableValue("Grüße, 世界")},
      {"bytes", EncodableValue(B{0, 1, 254, 255})},
      {"empty bytes", EncodableValue(B{})},
      {"int32 list", EncodableValue(std::vector<int32_t>{-1, 0, 7})},
      {"int64 list", EncodableValue(std::vector<int64_t>{std::numeric_limits<int64_t>::max(), -2})},
      {"float64 list", EncodableValue(std::vector<double>{0.5, -1e300})},
      {"float32 list", EncodableValue(std::vector<float>{1.5f, -2.25f, 3.0f})},
      {"empty list", EncodableValue(EncodableList{})},
      {"mixed list", EncodableValue(EncodableList{EncodableValue(), true, 3, "x", 2.5,
                                                  EncodableList{EncodableValue(B{9})}})},
      {"map keeps order", EncodableValue(EncodableMap{{"b", 1}, {"a", EncodableList{}},
                                                      {3, EncodableMap{{EncodableValue(), 1.0}}}})},
  };
  for (const Case& c : cases) {
    // Both writer settings must give back an equal value, so the width on the wire is not visible
    // to the reader.
    for (bool wide : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (wide ? " (always int64)" : ""));
      B bytes = Encode(c.value, wide);
      std::string error;
      std::optional<EncodableValue> back = Decode(bytes, &error);
      ASSERT_TRUE(back.has_value()) << error;
      EXPECT_EQ(*back, c.value);
    }
  }
}

// Integers are written low byte first after their type byte, 3 for four bytes and 4 for eight. A
// value takes the short form when it fits in 32 bits, unless the long form is requested.
TEST(StandardMessageCodec, IntegerWidths) {
  EXPECT_EQ(Encode(EncodableValue(5)), (B{3, 5, 0, 0, 0}));
  EXPECT_EQ(Encode(EncodableValue(-1)), (B{3, 0xff, 0xff, 0xff, 0xff}));
  // 2 to the power 32 is one more than four bytes can hold, so its single set bit lands in the
  // fifth data byte.
  EXPECT_EQ(Encode(EncodableValue(int64_t{1} << 32)), (B{4, 0, 0, 0, 0, 1, 0, 0, 0}));
  // the application asks for the 8-byte form everywhere
  EXPECT_EQ(Encode(EncodableValue(5), true), (B{4, 5, 0, 0, 0, 0, 0, 0, 0}));
  // The list's type byte and its count of 1 stay one byte each; only the item is widened.
  EXPECT_EQ(Encode(EncodableValue(EncodableList{7}), true), (B{12, 1, 4, 7, 0, 0, 0, 0, 0, 0, 0}));
  // either width reads as the same 64-bit value
  EXPECT_EQ(*Decode(B{3, 0xfe, 0xff, 0xff, 0xff}), EncodableValue(int64_t{-2}));
  EXPECT_EQ(*Decode(B{4, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}),
            EncodableValue(int64_t{-2}));
}

// Sizes up to 253 take one byte. From 254 the first byte is a marker: 254 announces a two-byte
// size and 255 a four-byte one. So 254 itself needs the longer form, and 65536 becomes 255, 0, 0,
// 1, 0.
TEST(StandardMessageCodec, SizeBoundaries) {
  struct Case {
    uint32_t length;
    B header;  // type byte + size
  };
  const std::vector<Case> cases = {
      {253, {7, 253}},
      {254, {7, 254, 254, 0}},
      {65535, {7, 254, 0xff, 0xff}},
      {65536, {7, 255, 0, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    EncodableValue value(std::string(c.length, 'k'));
    B bytes = Encode(value);
    // Stops the test if the length is wrong, so the header slice on the next line stays inside the
    // buffer.
    ASSERT_EQ(bytes.size(), c.header.size() + c.length);
    EXPECT_EQ(B(bytes.begin(), bytes.begin() + c.header.size()), c.header);
    EXPECT_EQ(*Decode(bytes), value);
    // the same sizes for a list of values
    EncodableValue list(EncodableList(c.length, EncodableValue(true)));
    EXPECT_EQ(*Decode(Encode(list)), list);
  }
}

// Padding is counted from the first byte of the whole message, not from the value, so the same
// double can take a different number of bytes depending on what precedes it.
TEST(StandardMessageCodec, AlignsFloatsFromStartOfMessage) {
  // list header (2 bytes), true (1 byte), then the double's type byte at offset 3; its data
  // starts at the next multiple of 8
  B expected = {12, 2, 1, 6, 0, 0, 0, 0};
  double half = 0.5;
  // The double's bytes are copied as the host stores them, which matches the message on a
  // little-endian machine.
  const auto* raw = reinterpret_cast<const uint8_t*>(&half);
  expected.insert(expected.end(), raw, raw + 8);
  EncodableValue value(EncodableList{true, 0.5});
  EXPECT_EQ(Encode(value), expected);
  EXPECT_EQ(*Decode(expected), value);

  // typed lists pad after their size: float32 to 4, float64 and int64 to 8
  EXPECT_EQ(Encode(EncodableValue(EncodableList{"ab", std::vector<float>{1.0f}})),
            (B{12, 2, 7, 2, 'a', 'b', 14, 1, 0x00, 0x00, 0x80, 0x3f}));
  // The list header, the true, the type byte and the size fill offsets 0 to 4, so three zero bytes
  // bring the first item to offset 8.
  B int64_list = Encode(EncodableValue(EncodableList{true, std::vector<int64_t>{1}}));
  EXPECT_EQ(int64_list, (B{12, 2, 1, 10, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));

  // every odd starting offset still decodes
  for (size_t prefix = 0; prefix < 9; ++prefix) {
    SCOPED_TRACE(prefix);
    EncodableValue v(EncodableList{std::string(prefix, 'x'), 1.25, std::vector<double>{2.5},
                                   std::vector<float>{3.5f}, std::vector<int32_t>{4}});
    EXPECT_EQ(*Decode(Encode(v)), v);
  }
}

TEST(StandardMessageCodec, RejectsMalformedInputWithoutReadingPastTheEnd) {
  struct Case {
    const char* name;
    B bytes;
  };
  // The cases cut a message short in each part: type, size, padding, data or item. The huge sizes
  // also guard the arithmetic: 0x7fffffff doubles need about 17 billion bytes, which would wrap in
  // 32 bits. In the last case the first null is a complete value, so the second byte must make the
  // message fail.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"unknown type 5", {5}},
      {"unknown type 15", {15}},
      {"extension type without extension", {129, 0}},
      {"truncated int32", {3, 1, 2, 3}},
      {"truncated int64", {4, 1, 2, 3, 4, 5, 6, 7}},
      {"double without padding", {6, 0, 0}},
      {"double truncated after padding", {6, 0, 0, 0, 0, 0, 0, 0, 1, 2}},
      {"string size past end", {7, 5, 'a', 'b'}},
      {"string u16 size truncated", {7, 254, 1}},
      {"string u32 size past end", {7, 255, 0xff, 0xff, 0xff, 0xff}},
      {"bytes size past end", {8, 3, 1}},
      {"int32 list items past end", {9, 2, 0, 0, 1, 0, 0, 0}},
      {"float64 list huge size", {11, 255, 0xff, 0xff, 0xff, 0x7f}},
      {"list count past end", {12, 3, 0, 0}},
      {"list huge count", {12, 255, 0xff, 0xff, 0xff, 0xff, 0}},
      {"map missing value", {13, 1, 7, 1, 'k'}},
      {"list with unknown item", {12, 1, 99}},
      {"trailing bytes", {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    // decode from an exactly sized heap copy so the address sanitizer sees any overread
    B heap(c.bytes);
    EXPECT_FALSE(Decode(heap, &error).has_value());
    // A rejection must also say why; an empty error text counts as a failure.
    EXPECT_FALSE(error.empty());
  }
}

TEST(StandardMessageCodec, CapsNestingDepth) {
  // Builds the given number of one-item lists around a null, two bytes per level plus one, so
  // 100000 levels take only 200001 bytes.
  auto nested = [](int depth) {
    B bytes;
    for (int i = 0; i < depth; ++i) {
      bytes.push_back(12);
      bytes.push_back(1);
    }
    bytes.push_back(0);
    return bytes;
  };
  // The limit itself is still accepted. The far deeper message must be refused by counting, since
  // following it by recursion could exhaust the stack.
  EXPECT_TRUE(Decode(nested(StandardMessageCodec::kMaxDepth)).has_value());
  EXPECT_FALSE(Decode(nested(100000)).has_value());
}

// A codec extension owning one type id, the way the bridge codec extends this one.
class PointCodec : public StandardMessageCodec {
 public:
  static constexpr uint8_t kPoint = 130;
  struct Point {
    int64_t x;
    int64_t y;
  };
  using StandardMessageCodec::StandardMessageCodec;

  // The base calls this for nested items too, so a point inside a list is recognised. Values that
  // are not points go to the base unchanged.
  void WriteValue(ByteStreamWriter& writer, const EncodableValue& value) const override {
    const auto* custom = value.GetIf<CustomEncodableValue>();
    // The type id is what tells which type the untyped object pointer refers to, so it is compared
    // before the cast below.
    if (!custom || custom->type_id != kPoint) {
      StandardMessageCodec::WriteValue(writer, value);
      return;
    }
    const auto* p = static_cast<const Point*>(custom->object.get());
    writer.WriteByte(kPoint);
    // The payload is an ordinary two-item list, so its integers follow this codec's width setting
    // and the reader can use the standard decoding.
    StandardMessageCodec::WriteValue(writer, EncodableValue(EncodableList{p->x, p->y}));
  }

  // The type byte has already been read when this is called. Returning false makes the whole
  // message fail, not just this value.
  bool ReadValueOfType(uint8_t type, ByteStreamReader& reader, EncodableValue& out,
                       int depth) const override {
    if (type != kPoint) return StandardMessageCodec::ReadValueOfType(type, reader, out, depth);
    EncodableValue fields;
    // One level deeper, so a point's payload counts towards the nesting limit like any other
    // nested value.
    if (!ReadValue(reader, fields, depth + 1)) return false;
    const auto* list = fields.GetIf<EncodableList>();
    // The size is checked before the items are indexed, and their types before the pointers below
    // are followed. Integers of either width pass, since both are read as 64-bit values.
    if (!list || list->size() != 2 || !(*list)[0].Is<int64_t>() || !(*list)[1].Is<int64_t>()) {
      return false;
    }
    out = CustomEncodableValue{
        kPoint, std::make_shared<Point>(Point{*(*list)[0].GetIf<int64_t>(),
                                              *(*list)[1].GetIf<int64_t>()})};
    return true;
  }
};

TEST(StandardMessageCodec, ExtensionHandlesItsOwnTypesInsideStandardValues) {
  PointCodec codec(true);
  auto point = std::make_shared<PointCodec::Point>(PointCodec::Point{3, -4});
  EncodableValue value(EncodableList{"p", CustomEncodableValue{PointCodec::kPoint, point}});
  B bytes = codec.EncodeMessage(value);
  // Eight bytes reach from the outer list over the string "p" to the point's type byte and the
  // start of its own list of two, which proves the override ran for a nested item.
  EXPECT_EQ(B(bytes.begin(), bytes.begin() + 8), (B{12, 2, 7, 1, 'p', 130, 12, 2}));

  std::optional<EncodableValue> back = codec.DecodeMessage(bytes);
  ASSERT_TRUE(back.has_value());
  const auto& custom = std::get<CustomEncodableValue>(std::get<EncodableList>(*back)[1]);
  EXPECT_EQ(custom.type_id, PointCodec::kPoint);
  // Checks the second field, a negative one, so a swapped order or a lost sign would show.
  EXPECT_EQ(static_cast<PointCodec::Point*>(custom.object.get())->y, -4);

  // a payload the extension rejects, and an id nobody owns, fail the whole message
  EXPECT_FALSE(codec.DecodeMessage(B{130, 12, 1, 3, 1, 0, 0, 0}).has_value());
  // The derived codec passes id 131 on to the base, which does not know it either.
  EXPECT_FALSE(codec.DecodeMessage(B{131, 0}).has_value());
  // the plain codec writes a custom value it does not own as null, keeping the message readable
  EXPECT_EQ(StandardMessageCodec().EncodeMessage(value).back(), 0);
}

}  // namespace
}  // namespace kestrune::engine
