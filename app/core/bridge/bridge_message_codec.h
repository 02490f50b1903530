#pragma once
// The application's bridge codec: the standard codec writing every integer in its 8-byte form,
// plus the bridge's type ids.
//   enumeration (129..133): id byte, then the index (an absent value reads as null; an index the
//     enumeration does not have fails the read);
//   message (134..144): id byte, then the list of its fields; a payload that is not a list, is
//     short, or holds an entry of another kind than its field's fails the read.
// Helpers to put messages and enumerations into engine values are at the end.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/bridge/kestrune_native_bridge_messages.h"
#include "app/core/bridge/bridge_message_fields.h"
#include "engine/standard_message_codec.h"

namespace kestrune::app {

class BridgeMessageCodec : public kestrune::engine::StandardMessageCodec {
 public:
  BridgeMessageCodec() : StandardMessageCodec(/*always_int64=*/true) {}

  void WriteValue(kestrune::engine::ByteStreamWriter& writer,
                  const kestrune::engine::EncodableValue& value) const override;
  bool ReadValueOfType(uint8_t type, kestrune::engine::ByteStreamReader& reader,
                       kestrune::engine::EncodableValue& out, int depth) const override;

  // The one instance the bridge clients share; the codec has no state.
  static const BridgeMessageCodec& Instance();
};

using bridge_detail::EnumFromValue;
using bridge_detail::EnumToValue;
using bridge_detail::MessageFromValue;
using bridge_detail::MessageToValue;

}  // namespace kestrune::app
