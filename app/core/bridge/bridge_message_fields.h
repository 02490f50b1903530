/*
 * Converts bridge messages to and from engine values by walking the tuple of member pointers each
 * message declares, so one set of templates serves them all. Outgoing, a message is copied into a
 * custom value and later flattened into a list, one entry per field; incoming, the list is checked
 * and copied back field by field. A compile-time comparison with the schema tables is offered as
 * well. A custom value's type id decides what its untyped object is cast to, so id and object type
 * must always be set together.
 */
#pragma once
// Internal to the application's bridge: generic walks over a message's kFields.

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "app/core/bridge/kestrune_native_bridge_messages.h"
#include "engine/encodable_value.h"

namespace kestrune::app::bridge_detail {

using kestrune::bridge::BridgeFieldKind;
using kestrune::engine::CustomEncodableValue;
using kestrune::engine::EncodableList;
using kestrune::engine::EncodableValue;

template <typename T>
struct MemberType;
// Picks the field's type out of a member pointer, so an int64_t C::* yields int64_t.
template <typename C, typename T>
struct MemberType<T C::*> {
  using type = T;
};

// The wire kind of a member type; used to check kFields against the shared field table.
template <typename T>
constexpr BridgeFieldKind KindOf() {
  // Whatever is not listed here falls through to kEnum, so a new kind of field needs its own
  // branch before the last one.
  if constexpr (std::is_same_v<T, int64_t>) return BridgeFieldKind::kInt64;
  else if constexpr (std::is_same_v<T, double>) return BridgeFieldKind::kDouble;
  else if constexpr (std::is_same_v<T, bool>) return BridgeFieldKind::kBool;
  else if constexpr (std::is_same_v<T, std::string>) return BridgeFieldKind::kString;
  else if constexpr (std::is_same_v<T, std::optional<std::string>>) return BridgeFieldKind::kNullableString;
  else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) return BridgeFieldKind::kBytes;
  else return BridgeFieldKind::kEnum;
}

// The lookup result is dereferenced unchecked; in a constant expression, a type id without a
// schema entry therefore stops the build instead of failing at run time.
template <typename M>
constexpr const kestrune::bridge::BridgeMessageSchema& SchemaOf() {
  return *kestrune::bridge::FindBridgeMessage(M::kTypeId);
}

// Fields that are not enumerations give 0, so their schema entry must carry an enum_type_id of 0
// to match.
template <typename T>
constexpr int EnumTypeIdOf() {
  if constexpr (BridgeEnum<T>) {
    return BridgeEnumTraits<T>::kTypeId;
  } else {
    return 0;
  }
}

// The const has to come off the tuple first: an element of a const tuple is a const member
// pointer, which the MemberType specialization does not match.
template <typename M, size_t I>
using FieldType = typename MemberType<std::tuple_element_t<I, std::remove_cv_t<decltype(M::kFields)>>>::type;

template <typename M, size_t... I>
constexpr bool FieldsMatchSchema(std::index_sequence<I...>) {
  constexpr auto& fields = SchemaOf<M>().fields;
  return ((KindOf<FieldType<M, I>>() == fields[I].kind && EnumTypeIdOf<FieldType<M, I>>() == fields[I].enum_type_id) &&
          ...);
}

template <typename M>
constexpr bool FieldsMatchSchema() {
  constexpr size_t n = std::tuple_size_v<decltype(M::kFields)>;
  // The sizes are compared first, and the short circuit keeps fields[I] from being evaluated past
  // the end of a shorter schema.
  return n == SchemaOf<M>().fields.size() && FieldsMatchSchema<M>(std::make_index_sequence<n>{});
}

// Calls fn(index, member pointer) for every field in wire order.
template <typename M, typename Fn>
void ForEachField(Fn&& fn) {
  std::apply(
      [&](auto... members) {
        // The comma fold runs left to right, so index 0 always goes with the first member listed
        // in kFields.
        size_t index = 0;
        (fn(index++, members), ...);
      },
      M::kFields);
}

// Calls fn(index, member pointer) in order until it returns false; returns whether all passed.
template <typename M, typename Fn>
bool AllFields(Fn&& fn) {
  return std::apply(
      [&](auto... members) {
        size_t index = 0;
        // The fold over && stops at the first false, so later fields are not visited.
        return (fn(index++, members) && ...);
      },
      M::kFields);
}

// ---- custom values ------------------------------------------------------------------------

template <BridgeEnum E>
EncodableValue EnumToValue(E value) {
  // The index is widened to int64_t because EnumFromValue and the codec look for exactly that type
  // inside the object.
  return EncodableValue(CustomEncodableValue{
      BridgeEnumTraits<E>::kTypeId,
      std::make_shared<EncodableValue>(EncodableValue(static_cast<int64_t>(static_cast<int>(value))))});
}

template <BridgeEnum E>
std::optional<E> EnumFromValue(const EncodableValue& value) {
  const auto* custom = value.GetIf<CustomEncodableValue>();
  // Matching the id is what makes the cast below valid: under an enumeration id the object is an
  // EncodableValue holding the index.
  if (custom == nullptr || custom->type_id != BridgeEnumTraits<E>::kTypeId || custom->object == nullptr) {
    return std::nullopt;
  }
  const auto* index = static_cast<const EncodableValue*>(custom->object.get())->GetIf<int64_t>();
  return index != nullptr ? EnumFromIndex<E>(*index) : std::nullopt;
}

template <typename M>
EncodableValue MessageToValue(const M& message) {
  // The message is copied, so the value does not depend on the caller's object; the shared pointer
  // to void still destroys it as an M.
  return EncodableValue(CustomEncodableValue{M::kTypeId, std::shared_ptr<void>(std::make_shared<M>(message))});
}

// The pointer refers to the object owned by the value, so copy the message if it must outlive that
// value. A value of another type gives null.
template <typename M>
const M* MessageFromValue(const EncodableValue& value) {
  const auto* custom = value.GetIf<CustomEncodableValue>();
  if (custom == nullptr || custom->type_id != M::kTypeId) return nullptr;
  return static_cast<const M*>(custom->object.get());
}

// ---- field lists --------------------------------------------------------------------------

template <typename T>
EncodableValue FieldToValue(const T& field) {
  if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return field ? EncodableValue(*field) : EncodableValue();
  } else if constexpr (KindOf<T>() == BridgeFieldKind::kEnum) {
    return EnumToValue(field);
  } else {
    return EncodableValue(field);
  }
}

template <typename T>
bool FieldFromValue(const EncodableValue& entry, T& field) {
  if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    if (entry.IsNull()) {
      field.reset();
      return true;
    }
    const auto* s = entry.GetIf<std::string>();
    if (s == nullptr) return false;
    field = *s;
    return true;
  } else if constexpr (KindOf<T>() == BridgeFieldKind::kEnum) {
    const std::optional<T> value = EnumFromValue<T>(entry);
    if (!value) return false;
    field = *value;
    return true;
  } else {
    // A real must arrive as a real and an integer as an integer: no kind is taken for another.
    const auto* v = entry.GetIf<T>();
    if (v == nullptr) return false;
    field = *v;
    return true;
  }
}

template <typename M>
EncodableList MessageToList(const M& message) {
  EncodableList list;
  list.reserve(std::tuple_size_v<decltype(M::kFields)>);
  ForEachField<M>([&](size_t, auto member) { list.push_back(FieldToValue(message.*member)); });
  return list;
}

// Entries past the message's fields are ignored; a missing or mistyped entry fails.
template <typename M>
std::optional<M> MessageFromList(const EncodableList& list) {
  // Checked before the walk so that list[index] stays in range: a message of three fields rejects
  // a list of two.
  if (list.size() < std::tuple_size_v<decltype(M::kFields)>) return std::nullopt;
  M message;
  // A failure can leave the message half filled, which is why it is dropped rather than returned.
  const bool ok = AllFields<M>([&](size_t index, auto member) { return FieldFromValue(list[index], message.*member); });
  if (!ok) return std::nullopt;
  return message;
}

// Calls fn(M*) for the message type whose id is `type_id`; false when there is none.
template <typename Fn, size_t I = 0>
bool WithMessageType(int type_id, Fn&& fn) {
  if constexpr (I == std::tuple_size_v<BridgeMessageTypes>) {
    return false;
  } else {
    using M = std::tuple_element_t<I, BridgeMessageTypes>;
    // The id is compared at run time, but fn is compiled for each message type; the null pointer
    // only carries the type and must not be dereferenced.
    if (M::kTypeId == type_id) {
      fn(static_cast<M*>(nullptr));
      return true;
    }
    return WithMessageType<Fn, I + 1>(type_id, std::forward<Fn>(fn));
  }
}

}  // namespace kestrune::app::bridge_detail
