/*
 * Turns the bridge's GObject messages and enumerations into standard codec values and bytes, and
 * back. On the way out, WriteValue emits an id byte and then a plain list that FieldsToList builds
 * from the message's field table. On the way in, ReadValueOfType reads the payload first, and
 * FieldsFromList checks it against the same table before a message is handed on. Decode wraps the
 * inherited DecodeMessage and uses a per-thread flag, raised by ReadValueOfType, to choose the
 * error text. The free functions at the end wrap and unwrap custom values.
 */
#undef G_LOG_DOMAIN  // GLib's default, when a unity batch or a precompiled header set it first
#define G_LOG_DOMAIN "kestrune-bridge"

#include "linux/runner/bridge/kestrune_bridge_message_codec.h"

#include <climits>
#include <memory>

#include "core/src/bridge/bridge_schema.h"
#include "linux/runner/bridge/kestrune_bridge_message_fields.h"

namespace kestrune_bridge {

using kestrune::bridge::BridgeFieldKind;
using kestrune::engine::ByteStreamReader;
using kestrune::engine::ByteStreamWriter;
using kestrune::engine::CustomEncodableValue;
using kestrune::engine::EncodableList;
using kestrune::engine::EncodableValue;
using kestrune::engine::StandardMessageCodec;
using detail::FieldAt;
using detail::MessageBinding;

namespace {

// Set by the reader when a message payload was read but could not become a message, so that
// Decode can report the bridge's own text. Decoding is synchronous and per thread.
thread_local bool g_invalid_message_data = false;

// List position is wire position, so offsets[i] must belong to schema field i. Enumeration fields
// become nested custom values and get their own id byte when the list is written.
EncodableList FieldsToList(gconstpointer message, const MessageBinding& b) {
  EncodableList list;
  list.reserve(b.schema->fields.size());
  for (size_t i = 0; i < b.schema->fields.size(); ++i) {
    const auto& field = b.schema->fields[i];
    const size_t off = b.offsets[i];
    switch (field.kind) {
      case BridgeFieldKind::kInt64:
        list.emplace_back(FieldAt<int64_t>(message, off));
        break;
      case BridgeFieldKind::kDouble:
        list.emplace_back(FieldAt<double>(message, off));
        break;
      case BridgeFieldKind::kBool:
        list.emplace_back(FieldAt<int>(message, off) != 0);
        break;
      case BridgeFieldKind::kString:
      case BridgeFieldKind::kNullableString: {
        const gchar* s = FieldAt<gchar*>(message, off);
        if (s != nullptr) {
          list.emplace_back(std::string(s));
        } else if (field.kind == BridgeFieldKind::kNullableString) {
          list.emplace_back();
        } else {
          list.emplace_back(std::string());  // a required text is never sent as null
        }
        break;
      }
      case BridgeFieldKind::kBytes: {
        const uint8_t* bytes = FieldAt<uint8_t*>(message, off);
        const size_t length = FieldAt<size_t>(message, b.bytes_length_offset);
        // A null buffer goes out as an empty byte list, not as null. FieldsFromList turns an empty
        // list back into a null buffer, so the pair round-trips.
        list.emplace_back(bytes != nullptr ? std::vector<uint8_t>(bytes, bytes + length) : std::vector<uint8_t>());
        break;
      }
      case BridgeFieldKind::kEnum:
        list.push_back(EnumValue(field.enum_type_id, FieldAt<int>(message, off)));
        break;
    }
  }
  return list;
}

// Fills a fresh message from its field list; nullptr when the list does not fit the message.
// Entries past the message's fields are ignored.
gpointer FieldsFromList(const EncodableValue& payload, const MessageBinding& b) {
  const auto* list = std::get_if<EncodableList>(&payload);
  // The size is checked before anything is allocated. For a message of five fields, a list of four
  // is refused and a list of six is accepted.
  if (list == nullptr || list->size() < b.schema->fields.size()) return nullptr;
  gpointer message = detail::NewEmptyMessage(b);
  for (size_t i = 0; i < b.schema->fields.size(); ++i) {
    const auto& field = b.schema->fields[i];
    const EncodableValue& entry = (*list)[i];
    const size_t off = b.offsets[i];
    bool ok = true;
    switch (field.kind) {
      case BridgeFieldKind::kInt64:
        if (const auto* v = std::get_if<int64_t>(&entry)) FieldAt<int64_t>(message, off) = *v; else ok = false;
        break;
      case BridgeFieldKind::kDouble:
        // Kinds are matched strictly, without conversion: an integer 1 sent where a double belongs
        // fails the whole message.
        if (const auto* v = std::get_if<double>(&entry)) FieldAt<double>(message, off) = *v; else ok = false;
        break;
      case BridgeFieldKind::kBool:
        if (const auto* v = std::get_if<bool>(&entry)) FieldAt<int>(message, off) = *v ? TRUE : FALSE; else ok = false;
        break;
      case BridgeFieldKind::kString:
      case BridgeFieldKind::kNullableString:
        // Texts are read back as C strings: one holding a NUL would be cut short there (a key
        // name "a\0; rm" read as "a"), so the message is refused instead.
        if (const auto* v = std::get_if<std::string>(&entry)) {
          if (v->find('\0') != std::string::npos) {
            ok = false;
            // This leaves the switch only; the shared check after it releases the message.
            break;
          }
          FieldAt<gchar*>(message, off) = g_strndup(v->data(), v->size());
        } else {
          // Null is accepted for nullable text alone, and the field then keeps the null pointer it
          // was created with.
          ok = field.kind == BridgeFieldKind::kNullableString && std::holds_alternative<std::monostate>(entry);
        }
        break;
      case BridgeFieldKind::kBytes:
        if (const auto* v = std::get_if<std::vector<uint8_t>>(&entry)) {
          if (!v->empty()) {
            FieldAt<uint8_t*>(message, off) = static_cast<uint8_t*>(g_memdup2(v->data(), v->size()));
            // Only a message with a byte list has a usable length offset. In the other bindings it
            // is 0, and a write there would land on the GObject header.
            FieldAt<size_t>(message, b.bytes_length_offset) = v->size();
          }
        } else {
          ok = false;
        }
        break;
      // The entry must carry exactly this field's enumeration id. A bare integer, or a value of
      // another enumeration, gives no index and fails the message.
      case BridgeFieldKind::kEnum: {
        // Out-of-range indices pass (the consumers reject what they do not know), but an index
        // that does not even fit the C enumeration is refused instead of being truncated into a
        // different, valid-looking value.
        const std::optional<int64_t> index = EnumFromValue(entry, field.enum_type_id);
        if (index && *index >= INT_MIN && *index <= INT_MAX) {
          FieldAt<int>(message, off) = static_cast<int>(*index);
        } else {
          ok = false;
        }
        break;
      }
    }
    if (!ok) {
      // This drops the sole reference, so dispose frees the texts and bytes already copied for
      // earlier fields.
      g_object_unref(message);
      return nullptr;
    }
  }
  return message;
}

}  // namespace

void KestruneBridgeMessageCodec::WriteValue(ByteStreamWriter& writer, const EncodableValue& value) const {
  const auto* custom = std::get_if<CustomEncodableValue>(&value);
  if (custom == nullptr || !kestrune::bridge::IsBridgeTypeId(custom->type_id)) {
    StandardMessageCodec::WriteValue(writer, value);
    return;
  }
  writer.WriteByte(custom->type_id);
  if (kestrune::bridge::IsBridgeEnumTypeId(custom->type_id)) {
    const auto* payload = static_cast<const EncodableValue*>(custom->object.get());
    // A missing payload is written as null because the reader expects a value after the id byte.
    WriteValue(writer, payload != nullptr ? *payload : EncodableValue());
    return;
  }
  // Both lookups return pointers into one table, so comparing addresses is enough to tell whether
  // the object's real type matches the id.
  const MessageBinding* binding = detail::BindingForTypeId(custom->type_id);
  gconstpointer message = custom->object.get();
  if (message == nullptr || detail::BindingForInstance(message) != binding) {
    // A custom value whose object is not the message its id names: write null rather than
    // reading fields that are not there.
    g_warning("Bridge value of type %d does not hold its message; sent as null", custom->type_id);
    WriteValue(writer, EncodableValue());
    return;
  }
  WriteValue(writer, EncodableValue(FieldsToList(message, *binding)));
}

bool KestruneBridgeMessageCodec::ReadValueOfType(uint8_t type, ByteStreamReader& reader, EncodableValue& out,
                                                 int depth) const {
  if (!kestrune::bridge::IsBridgeTypeId(type)) {
    return StandardMessageCodec::ReadValueOfType(type, reader, out, depth);
  }
  EncodableValue payload;
  // The type byte is already consumed here. A failure in the standard reader leaves the flag
  // alone, while a nested message that fails has raised it itself.
  if (!ReadValue(reader, payload, depth + 1)) return false;
  if (kestrune::bridge::IsBridgeEnumTypeId(type)) {
    // The payload is kept without checking that it is an integer. An enumeration id followed by a
    // text still decodes, and EnumFromValue later reports no index for it.
    out = EncodableValue(CustomEncodableValue{type, std::make_shared<EncodableValue>(std::move(payload))});
    return true;
  }
  gpointer message = FieldsFromList(payload, *detail::BindingForTypeId(type));
  if (message == nullptr) {
    g_invalid_message_data = true;
    return false;
  }
  // The shared pointer takes over the reference made by g_object_new, so no extra g_object_ref is
  // needed.
  out = EncodableValue(CustomEncodableValue{type, std::shared_ptr<void>(message, g_object_unref)});
  return true;
}

std::optional<EncodableValue> KestruneBridgeMessageCodec::Decode(const std::vector<uint8_t>& bytes,
                                                                  std::string* error) const {
  // A failed DecodeMessage called directly on this thread can leave the flag raised, which would
  // mislabel the next standard error.
  g_invalid_message_data = false;
  std::string standard_error;
  std::optional<EncodableValue> value = DecodeMessage(bytes.data(), bytes.size(), &standard_error);
  if (!value && error != nullptr) {
    *error = g_invalid_message_data ? std::string(kestrune::bridge::kInvalidMessageDataText) : standard_error;
  }
  g_invalid_message_data = false;
  return value;
}

// Takes its own reference, so the caller keeps and must still release the one it had. An object
// that is not a bridge message gives null too.
EncodableValue MessageValue(gpointer message) {
  const MessageBinding* binding = detail::BindingForInstance(message);
  if (binding == nullptr) return EncodableValue();
  return EncodableValue(
      CustomEncodableValue{binding->schema->type_id, std::shared_ptr<void>(g_object_ref(message), g_object_unref)});
}

// The index is not range-checked. The id is narrowed to one byte, which leaves 129..133 unchanged.
EncodableValue EnumValue(int type_id, int64_t index) {
  return EncodableValue(
      CustomEncodableValue{static_cast<uint8_t>(type_id), std::make_shared<EncodableValue>(EncodableValue(index))});
}

gpointer MessageFromValue(const EncodableValue& value, int type_id) {
  const auto* custom = std::get_if<CustomEncodableValue>(&value);
  if (custom == nullptr || custom->type_id != type_id || !kestrune::bridge::IsBridgeMessageTypeId(type_id)) {
    return nullptr;
  }
  gpointer message = custom->object.get();
  // The id alone does not prove what the untyped pointer holds, so the instance's type is checked
  // as well. A null object has no binding and so gives nullptr.
  return detail::BindingForInstance(message) == detail::BindingForTypeId(type_id) ? message : nullptr;
}

std::optional<int64_t> EnumFromValue(const EncodableValue& value, int type_id) {
  const auto* custom = std::get_if<CustomEncodableValue>(&value);
  if (custom == nullptr || custom->type_id != type_id || !kestrune::bridge::IsBridgeEnumTypeId(type_id)) {
    return std::nullopt;
  }
  // The stored pointer is untyped; this cast is valid only because the id check above limits it to
  // enumerations, whose object is a shared EncodableValue.
  const auto* payload = static_cast<const EncodableValue*>(custom->object.get());
  if (payload == nullptr) return std::nullopt;
  const auto* index = std::get_if<int64_t>(payload);
  if (index == nullptr) return std::nullopt;
  return *index;
}

}  // namespace kestrune_bridge
