/*
 * Turns an EncodableValue into bytes and back. Each value is a type byte followed by its payload,
 * and lists and maps hold complete values of the same form, so both directions recurse. WriteValue
 * picks the type byte from the variant's alternative and hands the payload to ByteStreamWriter;
 * ReadValue takes the type byte and ReadValueOfType reads the matching payload through
 * ByteStreamReader. Padding depends on the offset from the start of the message, so both sides
 * must go through the same sequence of sizes, padding and items. A failed read returns false up
 * through every level, and DecodeMessage turns that into nullopt.
 */
#include "engine/standard_message_codec.h"

#include <glib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

namespace kestrune::engine {

namespace {

// A size below 254 is its own single byte. These two values instead announce that a 16-bit or
// 32-bit size follows.
constexpr uint8_t kSize16Marker = 254;
constexpr uint8_t kSize32Marker = 255;

// Copies the value's bytes and reverses them on big-endian hosts, so the message is the same
// everywhere: the int32 0x01020304 is stored as 04 03 02 01.
template <typename T>
void AppendLittleEndian(std::vector<uint8_t>& out, T value) {
  static_assert(std::is_trivially_copyable_v<T>);
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  if constexpr (G_BYTE_ORDER == G_BIG_ENDIAN) {
    for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
  }
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

// The counterpart of AppendLittleEndian. On a short message it returns false before touching
// `out`, so the caller's value stays as it was.
template <typename T>
bool ReadLittleEndian(ByteStreamReader& reader, T& out) {
  uint8_t bytes[sizeof(T)];
  if (!reader.ReadBytes(bytes, sizeof(T))) return false;
  if constexpr (G_BYTE_ORDER == G_BIG_ENDIAN) {
    for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
  }
  std::memcpy(&out, bytes, sizeof(T));
  return true;
}

// size, padding, then items of a fixed width
template <typename T>
void WriteTypedList(ByteStreamWriter& writer, const std::vector<T>& items, size_t alignment) {
  writer.WriteSize(static_cast<uint32_t>(items.size()));
  // Padding goes after the size, not before it. An int64 list at the start of a message has its
  // type at offset 0, a short size at 1, zeros at 2 to 7 and its first item at 8.
  writer.WriteAlignment(alignment);
  for (const T& item : items) {
    if constexpr (std::is_same_v<T, int32_t>) {
      writer.WriteInt32(item);
    } else if constexpr (std::is_same_v<T, int64_t>) {
      writer.WriteInt64(item);
    } else if constexpr (std::is_same_v<T, float>) {
      writer.WriteFloat32(item);
    } else {
      writer.WriteFloat64(item);
    }
  }
}

template <typename T>
bool ReadTypedList(ByteStreamReader& reader, size_t alignment, EncodableValue& out) {
  uint32_t count = 0;
  // Same order as WriteTypedList: size, then padding. The length check below has to come after
  // both, because padding also uses up remaining bytes.
  if (!reader.ReadSize(count) || !reader.ReadAlignment(alignment)) return false;
  // Check the whole length before allocating: a hostile size must not reserve gigabytes.
  if (static_cast<uint64_t>(count) * sizeof(T) > reader.remaining()) return false;
  std::vector<T> items(count);
  for (T& item : items) {
    if (!ReadLittleEndian(reader, item)) return false;
  }
  out = EncodableValue(std::move(items));
  return true;
}

}  // namespace

// ---- writer -------------------------------------------------------------------------------

void ByteStreamWriter::WriteByte(uint8_t value) { out_.push_back(value); }
void ByteStreamWriter::WriteInt32(int32_t value) { AppendLittleEndian(out_, value); }
void ByteStreamWriter::WriteInt64(int64_t value) { AppendLittleEndian(out_, value); }
void ByteStreamWriter::WriteFloat32(float value) { AppendLittleEndian(out_, value); }
void ByteStreamWriter::WriteFloat64(double value) { AppendLittleEndian(out_, value); }

void ByteStreamWriter::WriteBytes(const uint8_t* data, size_t size) {
  if (size == 0) return;
  // A block that needs a larger buffer gets room for the small fields that usually follow it:
  // otherwise the next byte written doubles the buffer and copies the block once more.
  constexpr size_t kRoomAfterBlock = 256;
  if (out_.capacity() - out_.size() < size) {
    // With 2 bytes used, a capacity of 16 and a block of 1000, this reserves max(1258, 32) = 1258.
    // The doubled capacity is the lower bound, so that many small appends do not reallocate each
    // time.
    out_.reserve(std::max(out_.size() + size + kRoomAfterBlock, 2 * out_.capacity()));
  }
  out_.insert(out_.end(), data, data + size);
}

// Adds zeros up to the next multiple of `alignment`, and nothing when already on one: at size 9
// with alignment 8, 7 zeros bring it to 16. `alignment` must not be zero.
void ByteStreamWriter::WriteAlignment(size_t alignment) {
  size_t mod = out_.size() % alignment;
  if (mod != 0) out_.insert(out_.end(), alignment - mod, 0);
}

// Picks the shortest form: 253 is one byte, 300 becomes 254, 0x2C, 0x01, and 65536 becomes 255 and
// four bytes. The value 254 itself already needs the 16-bit form, as its single byte would be read
// as the marker.
void ByteStreamWriter::WriteSize(uint32_t size) {
  if (size < kSize16Marker) {
    WriteByte(static_cast<uint8_t>(size));
  } else if (size <= std::numeric_limits<uint16_t>::max()) {
    WriteByte(kSize16Marker);
    AppendLittleEndian(out_, static_cast<uint16_t>(size));
  } else {
    WriteByte(kSize32Marker);
    AppendLittleEndian(out_, size);
  }
}

// ---- reader -------------------------------------------------------------------------------

bool ByteStreamReader::ReadByte(uint8_t& out) { return ReadBytes(&out, 1); }
bool ByteStreamReader::ReadInt32(int32_t& out) { return ReadLittleEndian(*this, out); }
bool ByteStreamReader::ReadInt64(int64_t& out) { return ReadLittleEndian(*this, out); }
bool ByteStreamReader::ReadFloat32(float& out) { return ReadLittleEndian(*this, out); }
bool ByteStreamReader::ReadFloat64(double& out) { return ReadLittleEndian(*this, out); }

bool ByteStreamReader::ReadBytes(uint8_t* out, size_t n) {
  // Comparing with remaining() rather than adding to position_ avoids overflow for a huge `n`, and
  // keeps position_ from ever passing size_.
  if (n > remaining()) return false;
  // An empty message may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n > 0) std::memcpy(out, data_ + position_, n);
  position_ += n;
  return true;
}

// Skips what WriteAlignment added, judged by position_ alone; the padding bytes themselves are not
// looked at. This matches the writer as long as the reader was started at the first byte of the
// message.
bool ByteStreamReader::ReadAlignment(size_t alignment) {
  size_t mod = position_ % alignment;
  if (mod == 0) return true;
  size_t pad = alignment - mod;
  if (pad > remaining()) return false;
  position_ += pad;
  return true;
}

bool ByteStreamReader::ReadSize(uint32_t& out) {
  uint8_t first = 0;
  if (!ReadByte(first)) return false;
  // Anything below the first marker is the size itself. The wider forms are accepted for small
  // sizes too, so a peer need not choose the shortest.
  if (first < kSize16Marker) {
    out = first;
    return true;
  }
  if (first == kSize16Marker) {
    uint16_t value = 0;
    if (!ReadLittleEndian(*this, value)) return false;
    out = value;
    return true;
  }
  return ReadLittleEndian(*this, out);
}

// ---- codec --------------------------------------------------------------------------------

StandardMessageCodec::~StandardMessageCodec() = default;

// One immutable instance, built on the first call and shared by every caller for the rest of the
// process.
const StandardMessageCodec& StandardMessageCodec::Default() {
  static const StandardMessageCodec codec;
  return codec;
}

std::vector<uint8_t> StandardMessageCodec::EncodeMessage(const EncodableValue& value) const {
  std::vector<uint8_t> out;
  // The writer keeps a reference to `out`, which starts empty, so alignment counts from the first
  // byte of this message.
  ByteStreamWriter writer(out);
  WriteValue(writer, value);
  return out;
}

std::optional<EncodableValue> StandardMessageCodec::DecodeMessage(const uint8_t* data, size_t size,
                                                                  std::string* error) const {
  // Null data counts as an empty message whatever `size` says. It then fails below, since even a
  // null value needs its type byte.
  ByteStreamReader reader(data, data ? size : 0);
  EncodableValue value;
  if (!ReadValue(reader, value)) {
    if (error) {
      *error = "Malformed message: truncated, unknown type or too deeply nested (near byte " +
               std::to_string(reader.position()) + ")";
    }
    return std::nullopt;
  }
  // A complete value followed by more bytes is refused, so two values joined together do not pass
  // as the first one.
  if (reader.remaining() != 0) {
    if (error) {
      *error = "Malformed message: " + std::to_string(reader.remaining()) +
               " unexpected bytes after the value";
    }
    return std::nullopt;
  }
  return value;
}

// Writes the type byte, then the payload that ReadValueOfType expects for it; a change to one
// needs the same change in the other.
void StandardMessageCodec::WriteValue(ByteStreamWriter& writer, const EncodableValue& value) const {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          writer.WriteByte(static_cast<uint8_t>(StandardType::kNull));
        } else if constexpr (std::is_same_v<T, bool>) {
          writer.WriteByte(static_cast<uint8_t>(v ? StandardType::kTrue : StandardType::kFalse));
        } else if constexpr (std::is_same_v<T, int64_t>) {
          // Values from -2147483648 to 2147483647 take 5 bytes and 2147483648 takes 9. With
          // always_int64_ set, even 1 is written in the long form.
          if (!always_int64_ && v >= std::numeric_limits<int32_t>::min() &&
              v <= std::numeric_limits<int32_t>::max()) {
            writer.WriteByte(static_cast<uint8_t>(StandardType::kInt32));
            writer.WriteInt32(static_cast<int32_t>(v));
          } else {
            writer.WriteByte(static_cast<uint8_t>(StandardType::kInt64));
            writer.WriteInt64(v);
          }
        } else if constexpr (std::is_same_v<T, double>) {
          writer.WriteByte(static_cast<uint8_t>(StandardType::kFloat64));
          // At the start of a message the type byte is at offset 0, so 7 zeros follow and the
          // double fills offsets 8 to 15. The int64 case above has no such padding, and the reader
          // relies on that difference.
          writer.WriteAlignment(8);
          writer.WriteFloat64(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          writer.WriteByte(static_cast<uint8_t>(StandardType::kString));
          writer.WriteSize(static_cast<uint32_t>(v.size()));
          writer.WriteBytes(reinterpret_cast<const uint8_t*>(v.data()), v.size());
        } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
          writer.WriteByte(static_cast<uint8_t>(StandardType::kUInt8List));
          writer.WriteSize(static_cast<uint32_t>(v.size()));
          writer.WriteBytes(v.data(), v.size());
        } else if constexpr (std::is_same_v<T, std::vector<int32_t>>) {
          writer.WriteByte(static_cast<uint8_t>(StandardType::kInt32List));
          WriteTypedList(writer, v, 4);
        } else if constexpr (std::is_same_v<T, std::vector<int64_t>>) {
          writer.WriteByte(static_cast<uint8_t>(StandardType::kInt64List));
          WriteTypedList(writer, v, 8);
        } else if constexpr (std::is_same_v<T, std::vector<double>>) {
          writer.WriteByte(static_cast<uint8_t>(StandardType::kFloat64List));
          WriteTypedList(writer, v, 8);
        } else if constexpr (std::is_same_v<T, std::vector<float>>) {
          writer.WriteByte(static_cast<uint8_t>(StandardType::kFloat32List));
          WriteTypedList(writer, v, 4);
        } else if constexpr (std::is_same_v<T, EncodableList>) {
          writer.WriteByte(static_cast<uint8_t>(StandardType::kList));
          writer.WriteSize(static_cast<uint32_t>(v.size()));
          // The call is virtual, so a subclass also gets to handle its own values when they sit
          // inside a list or a map.
          for (const EncodableValue& item : v) WriteValue(writer, item);
        } else if constexpr (std::is_same_v<T, EncodableMap>) {
          writer.WriteByte(static_cast<uint8_t>(StandardType::kMap));
          writer.WriteSize(static_cast<uint32_t>(v.size()));
          // Key and value alternate, and the size counts pairs, not values.
          for (const auto& [key, item] : v) {
            WriteValue(writer, key);
            WriteValue(writer, item);
          }
        } else {
          static_assert(std::is_same_v<T, CustomEncodableValue>);
          // Only a codec extension knows how to write its own values; writing null keeps the
          // message well formed so the peer can still read the rest.
          g_log("kestrune-engine", G_LOG_LEVEL_WARNING,
                "custom value of type %u has no codec extension; written as null", v.type_id);
          writer.WriteByte(static_cast<uint8_t>(StandardType::kNull));
        }
      },
      value.variant());
}

bool StandardMessageCodec::ReadValue(ByteStreamReader& reader, EncodableValue& out,
                                     int depth) const {
  // Tested before a byte is read. The outermost value has depth 0, so a list at depth 64 is still
  // accepted when empty, but an entry in it would be at depth 65 and fails the whole message.
  if (depth > kMaxDepth) return false;
  uint8_t type = 0;
  if (!reader.ReadByte(type)) return false;
  return ReadValueOfType(type, reader, out, depth);
}

// Expects the type byte to be consumed already. `out` is assigned only once the payload has been
// read in full, so a failure leaves it unchanged.
bool StandardMessageCodec::ReadValueOfType(uint8_t type, ByteStreamReader& reader,
                                           EncodableValue& out, int depth) const {
  switch (static_cast<StandardType>(type)) {
    case StandardType::kNull:
      out = EncodableValue();
      return true;
    case StandardType::kTrue:
      out = EncodableValue(true);
      return true;
    case StandardType::kFalse:
      out = EncodableValue(false);
      return true;
    case StandardType::kInt32: {
      int32_t v = 0;
      if (!reader.ReadInt32(v)) return false;
      // Widened, so callers find int64_t in the variant whichever of the two integer forms was
      // sent.
      out = EncodableValue(static_cast<int64_t>(v));
      return true;
    }
    case StandardType::kInt64: {
      int64_t v = 0;
      if (!reader.ReadInt64(v)) return false;
      out = EncodableValue(v);
      return true;
    }
    case StandardType::kFloat64: {
      double v = 0;
      if (!reader.ReadAlignment(8) || !reader.ReadFloat64(v)) return false;
      out = EncodableValue(v);
      return true;
    }
    case StandardType::kString:
    case StandardType::kUInt8List: {
      uint32_t size = 0;
      // The size is checked against the bytes left before the vector is allocated, so a short
      // message cannot ask for a huge buffer.
      if (!reader.ReadSize(size) || size > reader.remaining()) return false;
      std::vector<uint8_t> bytes(size);
      if (!reader.ReadBytes(bytes.data(), size)) return false;
      if (type == static_cast<uint8_t>(StandardType::kString)) {
        // Built from the whole range, so zero bytes inside the string are kept.
        out = EncodableValue(std::string(bytes.begin(), bytes.end()));
      } else {
        out = EncodableValue(std::move(bytes));
      }
      return true;
    }
    case StandardType::kInt32List:
      return ReadTypedList<int32_t>(reader, 4, out);
    case StandardType::kInt64List:
      return ReadTypedList<int64_t>(reader, 8, out);
    case StandardType::kFloat64List:
      return ReadTypedList<double>(reader, 8, out);
    case StandardType::kFloat32List:
      return ReadTypedList<float>(reader, 4, out);
    case StandardType::kList: {
      uint32_t count = 0;
      // every entry takes at least its type byte
      if (!reader.ReadSize(count) || count > reader.remaining()) return false;
      EncodableList items;
      items.reserve(count);
      for (uint32_t i = 0; i < count; ++i) {
        EncodableValue item;
        // One level deeper for each nested value; this is what lets ReadValue stop at kMaxDepth.
        // One bad entry rejects the whole list.
        if (!ReadValue(reader, item, depth + 1)) return false;
        items.push_back(std::move(item));
      }
      out = EncodableValue(std::move(items));
      return true;
    }
    case StandardType::kMap: {
      uint32_t count = 0;
      // Each pair needs at least two type bytes. The product is taken in 64 bits because a count
      // of 0x80000000 doubled in 32 bits would wrap to 0 and pass the check.
      if (!reader.ReadSize(count) || static_cast<uint64_t>(count) * 2 > reader.remaining()) {
        return false;
      }
      EncodableMap entries;
      entries.reserve(count);
      for (uint32_t i = 0; i < count; ++i) {
        EncodableValue key;
        EncodableValue item;
        if (!ReadValue(reader, key, depth + 1) || !ReadValue(reader, item, depth + 1)) {
          return false;
        }
        // Pairs are appended in message order and keys are not compared, so a repeated key stays
        // as a second entry.
        entries.emplace_back(std::move(key), std::move(item));
      }
      out = EncodableValue(std::move(entries));
      return true;
    }
  }
  // Type 5, a gap in the enum, ends up here. A subclass with its own types must handle them before
  // passing the rest on to this method.
  return false;  // a type byte this codec does not know
}

}  // namespace kestrune::engine
