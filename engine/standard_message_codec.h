// The standard message codec: the byte format both sides of every channel speak.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/encodable_value.h"

namespace kestrune::engine {

// Appends little-endian data to a message buffer. Alignment is measured from the start of the
// buffer, which is the start of the message.
class ByteStreamWriter {
 public:
  explicit ByteStreamWriter(std::vector<uint8_t>& out) : out_(out) {}

  void WriteByte(uint8_t value);
  void WriteInt32(int32_t value);
  void WriteInt64(int64_t value);
  void WriteFloat32(float value);
  void WriteFloat64(double value);
  void WriteBytes(const uint8_t* data, size_t size);
  void WriteAlignment(size_t alignment);
  void WriteSize(uint32_t size);

 private:
  std::vector<uint8_t>& out_;
};

// Reads little-endian data from a message. Every read checks the remaining length first and
// returns false (consuming nothing) instead of reading past the end.
class ByteStreamReader {
 public:
  ByteStreamReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool ReadByte(uint8_t& out);
  bool ReadInt32(int32_t& out);
  bool ReadInt64(int64_t& out);
  bool ReadFloat32(float& out);
  bool ReadFloat64(double& out);
  bool ReadBytes(uint8_t* out, size_t n);
  bool ReadAlignment(size_t alignment);
  bool ReadSize(uint32_t& out);

  size_t position() const { return position_; }
  size_t remaining() const { return size_ - position_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// Type bytes of the standard format.
enum class StandardType : uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kFloat64 = 6,
  kString = 7,
  kUInt8List = 8,
  kInt32List = 9,
  kInt64List = 10,
  kFloat64List = 11,
  kList = 12,
  kMap = 13,
  kFloat32List = 14,
};

class StandardMessageCodec {
 public:
  // Hostile input cannot nest deeper than this and so cannot exhaust the stack.
  static constexpr int kMaxDepth = 64;

  explicit StandardMessageCodec(bool always_int64 = false) : always_int64_(always_int64) {}
  virtual ~StandardMessageCodec();

  std::vector<uint8_t> EncodeMessage(const EncodableValue& value) const;
  // Exactly one value; bytes left over after it are an error. Malformed input gives nullopt and,
  // when asked for, the reason in *error.
  std::optional<EncodableValue> DecodeMessage(const uint8_t* data, size_t size,
                                              std::string* error = nullptr) const;
  std::optional<EncodableValue> DecodeMessage(const std::vector<uint8_t>& data,
                                              std::string* error = nullptr) const {
    return DecodeMessage(data.data(), data.size(), error);
  }

  // Extension hooks: a subclass handles the type ids it owns and calls these for the rest.
  virtual void WriteValue(ByteStreamWriter& writer, const EncodableValue& value) const;
  virtual bool ReadValueOfType(uint8_t type, ByteStreamReader& reader, EncodableValue& out,
                               int depth) const;
  // Reads the type byte, then the value. False on malformed input or nesting past kMaxDepth.
  bool ReadValue(ByteStreamReader& reader, EncodableValue& out, int depth = 0) const;

  bool always_int64() const { return always_int64_; }

  // The codec without extensions, writing integers in their narrowest form.
  static const StandardMessageCodec& Default();

 private:
  bool always_int64_;
};

}  // namespace kestrune::engine
