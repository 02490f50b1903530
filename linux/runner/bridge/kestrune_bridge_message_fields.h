#pragma once
// Internal to the bridge: where each field of a host message lives inside its instance, so that
// equality, hashing, text form, encoding and decoding walk one table instead of eleven copies.

#include <glib-object.h>

#include <cstddef>
#include <cstdint>

#include "core/src/bridge/bridge_schema.h"

namespace kestrune_bridge::detail {

struct MessageBinding {
  const kestrune::bridge::BridgeMessageSchema* schema;
  GType (*get_type)();
  const size_t* offsets;       // one per schema field; a byte list's offset is its buffer pointer
  size_t bytes_length_offset;  // offset of the byte list's length (0 when the message has none)
};

const MessageBinding* BindingForTypeId(int type_id);
// Binding of the instance's type, or nullptr when it is not a bridge message.
const MessageBinding* BindingForInstance(gconstpointer instance);

template <typename T>
T& FieldAt(gpointer instance, size_t offset) {
  return *reinterpret_cast<T*>(static_cast<char*>(instance) + offset);
}
template <typename T>
const T& FieldAt(gconstpointer instance, size_t offset) {
  return *reinterpret_cast<const T*>(static_cast<const char*>(instance) + offset);
}

// A fresh instance with every field zero (the decoder fills it in).
gpointer NewEmptyMessage(const MessageBinding& binding);

}  // namespace kestrune_bridge::detail
