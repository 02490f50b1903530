/*
 * Extends the standard codec in both directions by wrapping bridge values around data that codec
 * already handles. Writing emits the type id, then recurses with an index or a field list; reading
 * takes the payload first and only then rebuilds the enumeration or message from it. Enumerations
 * nested in a message pass through the same two overrides, so the two directions must stay mirror
 * images.
 */
#include "app/core/bridge/bridge_message_codec.h"

namespace kestrune::app {

using kestrune::engine::ByteStreamReader;
using kestrune::engine::ByteStreamWriter;
using kestrune::engine::CustomEncodableValue;
using kestrune::engine::EncodableList;
using kestrune::engine::EncodableValue;

void BridgeMessageCodec::WriteValue(ByteStreamWriter& writer, const EncodableValue& value) const {
  const auto* custom = value.GetIf<CustomEncodableValue>();
  // A custom value without an object goes to the base codec too, since both paths below
  // dereference the object.
  if (custom == nullptr || !kestrune::bridge::IsBridgeTypeId(custom->type_id) || custom->object == nullptr) {
    StandardMessageCodec::WriteValue(writer, value);
    return;
  }
  writer.WriteByte(custom->type_id);
  if (kestrune::bridge::IsBridgeEnumTypeId(custom->type_id)) {
    WriteValue(writer, *static_cast<const EncodableValue*>(custom->object.get()));
    return;
  }
  bridge_detail::WithMessageType(custom->type_id, [&](auto* tag) {
    using M = std::remove_pointer_t<decltype(tag)>;
    WriteValue(writer, EncodableValue(bridge_detail::MessageToList(*static_cast<const M*>(custom->object.get()))));
  });
}

bool BridgeMessageCodec::ReadValueOfType(uint8_t type, ByteStreamReader& reader, EncodableValue& out,
                                         int depth) const {
  if (!kestrune::bridge::IsBridgeTypeId(type)) return StandardMessageCodec::ReadValueOfType(type, reader, out, depth);
  EncodableValue payload;
  // The payload is itself a tagged value, so it is read recursively, with this wrapper counted as
  // one more nesting level.
  if (!ReadValue(reader, payload, depth + 1)) return false;
  if (const auto* enum_schema = kestrune::bridge::FindBridgeEnum(type)) {
    if (payload.IsNull()) {
      out = EncodableValue();
      return true;
    }
    const auto* index = payload.GetIf<int64_t>();
    // With three values, index 2 passes and index 3 fails the read.
    if (index == nullptr || *index < 0 || static_cast<uint64_t>(*index) >= enum_schema->values.size()) return false;
    out = EncodableValue(CustomEncodableValue{type, std::make_shared<EncodableValue>(std::move(payload))});
    return true;
  }
  const auto* list = payload.GetIf<EncodableList>();
  if (list == nullptr) return false;
  // Stays false when no message type matches the id or when the fields do not convert.
  bool ok = false;
  bridge_detail::WithMessageType(type, [&](auto* tag) {
    using M = std::remove_pointer_t<decltype(tag)>;
    if (std::optional<M> message = bridge_detail::MessageFromList<M>(*list)) {
      out = bridge_detail::MessageToValue(*message);
      ok = true;
    }
  });
  return ok;
}

const BridgeMessageCodec& BridgeMessageCodec::Instance() {
  static const BridgeMessageCodec codec;
  return codec;
}

}  // namespace kestrune::app
