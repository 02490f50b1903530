#pragma once
// The host's bridge codec: the engine's standard codec plus the type ids 129..144.
//   enumeration (129..133): id byte, then the index as a standard integer;
//   message (134..144): id byte, then a standard list of the fields in wire order.
// Host integers go out in whatever width the standard codec picks; both widths are read.
//
// In engine values a bridge enumeration is a CustomEncodableValue{id, shared EncodableValue
// holding the index}, and a message a CustomEncodableValue{id, shared reference to the
// GObject}; use the helpers below instead of building them by hand.

#include <glib-object.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/encodable_value.h"
#include "engine/standard_message_codec.h"

namespace kestrune_bridge {

class KestruneBridgeMessageCodec : public kestrune::engine::StandardMessageCodec {
 public:
  KestruneBridgeMessageCodec() = default;

  void WriteValue(kestrune::engine::ByteStreamWriter& writer,
                  const kestrune::engine::EncodableValue& value) const override;
  bool ReadValueOfType(uint8_t type, kestrune::engine::ByteStreamReader& reader,
                       kestrune::engine::EncodableValue& out, int depth) const override;

  // DecodeMessage with the bridge's own error text: a payload that cannot become a message
  // fails with "Invalid data received for MessageData"; other faults keep the standard text.
  std::optional<kestrune::engine::EncodableValue> Decode(const std::vector<uint8_t>& bytes,
                                                         std::string* error = nullptr) const;
};

// A custom value holding a new reference to `message` (a bridge message of any type), or null
// when `message` is null.
kestrune::engine::EncodableValue MessageValue(gpointer message);
// A custom value of enumeration `type_id` (129..133) holding `index`.
kestrune::engine::EncodableValue EnumValue(int type_id, int64_t index);
// The message object inside `value` when it is a custom value of `type_id`, borrowed from it;
// nullptr otherwise.
gpointer MessageFromValue(const kestrune::engine::EncodableValue& value, int type_id);
// The index inside `value` when it is a custom value of enumeration `type_id`.
std::optional<int64_t> EnumFromValue(const kestrune::engine::EncodableValue& value, int type_id);

}  // namespace kestrune_bridge
