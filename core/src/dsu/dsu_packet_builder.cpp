/*
 * Lays out DSU replies and requests at fixed byte offsets, each one in the same order: header,
 * fields, then the CRC over the finished bytes. Port and motor replies share controllerReply, and
 * pad data shares the controller block with them through writeSharedControllerHeader. Most
 * builders rely on a zero-filled buffer for the bytes they skip; writePadDataResponse instead
 * fills a buffer the caller owns, whatever it held before.
 */
#include "core/src/dsu/dsu_packet_builder.h"

#include <span>

#include "core/src/dsu/dsu_packet_framing.h"
#include "core/src/dsu/wire_bytes.h"

namespace kestrune {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Wraps instead of clamping: 260 becomes 4 and -1 becomes 255.
constexpr std::uint8_t lowByte(std::int64_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

// Bytes 20..30 of every server reply that describes a controller.
void writeSharedControllerHeader(std::span<std::uint8_t> out, std::int64_t slot, bool connected, int model,
                                 int connectionType, int battery) {
  // The slot is written even for a disconnected controller, so the client can tell which slot the
  // reply is about.
  out[20] = lowByte(slot);
  if (!connected) return;  // the buffer is already zero behind the slot
  out[21] = 2;             // slot state: connected
  out[22] = lowByte(model);
  out[23] = lowByte(connectionType);
  const auto mac = DsuPacketBuilder::slotMac(slot);
  std::copy(mac.begin(), mac.end(), out.begin() + 24);
  out[30] = lowByte(battery);
}

// Fills six bytes from `at`: active flag, id, then x and y as two bytes each. The two touches thus
// occupy bytes 56..61 and 62..67.
void writeTouch(std::span<std::uint8_t> out, std::size_t at, const DsuTouchPoint& touch) {
  out[at] = touch.active ? 1 : 0;
  out[at + 1] = lowByte(touch.id);  // the id travels even for an inactive touch
  // Coordinates are 16-bit on the wire; an inactive touch reports the origin.
  auto coordinate = [&](int value) {
    // Clamping keeps an oversized coordinate at the edge: 70000 becomes 65535, where a plain cast
    // would wrap it to 4464.
    return touch.active ? static_cast<std::uint16_t>(wire::clampInt(value, 0, 0xFFFF)) : std::uint16_t{0};
  };
  wire::writeU16(out, at + 2, coordinate(touch.x));
  wire::writeU16(out, at + 4, coordinate(touch.y));
}

// Takes battery, connection type and model in the reverse order of writeSharedControllerHeader.
// All three are plain ints, so swapping them by mistake would still compile.
Bytes controllerReply(std::uint32_t type, int battery, int connectionType, int model, bool connected,
                      std::uint32_t serverId, std::int64_t slot, std::uint8_t byte31) {
  Bytes packet(32, 0);
  DsuPacketFraming::writeHeader(packet, dsu::kServerMagic, type, serverId);
  writeSharedControllerHeader(packet, slot, connected, model, connectionType, battery);
  // Written for a disconnected controller too, so the caller chooses a value that suits both
  // states.
  packet[31] = byte31;
  DsuPacketFraming::finalizeCrc(packet);
  return packet;
}

}  // namespace

// Only the last byte varies, which gives slots 0..3 distinct and stable addresses.
std::array<std::uint8_t, 6> DsuPacketBuilder::slotMac(std::int64_t slot) {
  return {0x4B, 0x45, 0x53, 0x54, 0x52, lowByte(slot)};
}

Bytes DsuPacketBuilder::buildVersionResponse(std::uint32_t serverId) {
  Bytes packet(dsu::kVersionResponseSize, 0);
  DsuPacketFraming::writeHeader(packet, dsu::kServerMagic, dsu::kTypeVersion, serverId);
  // The version takes bytes 20 and 21; the last two of the 24 bytes stay zero.
  wire::writeU16(packet, 20, dsu::kProtocolVersion);
  DsuPacketFraming::finalizeCrc(packet);
  return packet;
}

Bytes DsuPacketBuilder::buildPortInfoResponse(int battery, int connectionType, int model, bool connected,
                                              std::uint32_t serverId, std::int64_t slot) {
  return controllerReply(dsu::kTypePortInfo, battery, connectionType, model, connected, serverId, slot, 0);
}

Bytes DsuPacketBuilder::buildMotorInfoResponse(int battery, int connectionType, int model, bool connected,
                                               std::uint32_t serverId, std::int64_t slot) {
  return controllerReply(dsu::kTypeMotorInfo, battery, connectionType, model, connected, serverId, slot,
                         connected ? 2 : 0);
}

Bytes DsuPacketBuilder::buildPadDataResponse(std::uint64_t packetCounter, std::uint32_t serverId,
                                             std::int64_t slot, const DsuPadState& state) {
  Bytes packet(dsu::kPadDataResponseSize, 0);
  // The fixed-size span requires exactly kPadDataResponseSize bytes, which the allocation above
  // provides.
  writePadDataResponse(std::span<std::uint8_t, dsu::kPadDataResponseSize>(packet.data(), packet.size()), packetCounter,
                       serverId, slot, state);
  return packet;
}

void DsuPacketBuilder::writePadDataResponse(std::span<std::uint8_t, dsu::kPadDataResponseSize> whole,
                                            std::uint64_t packetCounter, std::uint32_t serverId, std::int64_t slot,
                                            const DsuPadState& state) {
  // Every byte below is written, so what the buffer held before does not show through.
  std::span<std::uint8_t> out(whole);
  DsuPacketFraming::writeHeader(out, dsu::kServerMagic, dsu::kTypePadData, serverId);
  // Passing true matters for a reused buffer: the disconnected path returns early and would leave
  // old bytes after the slot.
  writeSharedControllerHeader(out, slot, true, state.model(), state.connectionType(), state.battery());
  out[31] = 1;  // controller active
  // Only the low 32 bits travel, so the counter on the wire restarts at 0 after 4294967295.
  wire::writeU32(out, 32, static_cast<std::uint32_t>(packetCounter));

  const int b1 = state.buttons1() & 0xFF;
  const int b2 = state.buttons2() & 0xFF;
  out[36] = static_cast<std::uint8_t>(b1);
  out[37] = static_cast<std::uint8_t>(b2);
  out[38] = state.homePressed() ? 1 : 0;
  out[39] = state.touchButtonPressed() ? 1 : 0;
  out[40] = wire::clampByte(state.leftStickX());
  out[41] = wire::clampByte(state.leftStickY());
  out[42] = wire::clampByte(state.rightStickX());
  out[43] = wire::clampByte(state.rightStickY());

  // Emulators read pressure bytes for digital buttons; a pressed button reports full pressure.
  auto full = [](int bits, int mask) -> std::uint8_t { return (bits & mask) ? 255 : 0; };
  // Bytes 44..47 follow buttons1 from its highest bit down, and bytes 48..53 do the same for
  // buttons2.
  out[44] = full(b1, dsu::kDpadLeft);
  out[45] = full(b1, dsu::kDpadDown);
  out[46] = full(b1, dsu::kDpadRight);
  out[47] = full(b1, dsu::kDpadUp);
  out[48] = full(b2, dsu::kButtonY);
  out[49] = full(b2, dsu::kButtonB);
  out[50] = full(b2, dsu::kButtonA);
  out[51] = full(b2, dsu::kButtonX);
  out[52] = full(b2, dsu::kR1);
  out[53] = full(b2, dsu::kL1);
  // A phone with analog triggers sends their travel; one without only sets the digital bit.
  out[54] = state.analogR2() >= 1 ? wire::clampByte(state.analogR2()) : full(b2, dsu::kR2);
  // Any travel wins over the digital bit: a travel of 1 with L2 set sends 1, while 0 with L2 set
  // sends 255.
  out[55] = state.analogL2() >= 1 ? wire::clampByte(state.analogL2()) : full(b2, dsu::kL2);

  writeTouch(out, 56, state.touch1());
  writeTouch(out, 62, state.touch2());
  // The cast keeps the bit pattern, so a negative timestamp would go out as a very large unsigned
  // number.
  wire::writeU64(out, 68, static_cast<std::uint64_t>(state.motionTimestampUs()));
  const DsuVector3& accel = state.accelerometer();
  const DsuVector3& gyro = state.gyroscope();
  // Six 4-byte floats, acceleration before gyroscope, fill bytes 76..99 and so end the 100-byte
  // packet.
  wire::writeF32(out, 76, wire::finiteFloat(accel.x));
  wire::writeF32(out, 80, wire::finiteFloat(accel.y));
  wire::writeF32(out, 84, wire::finiteFloat(accel.z));
  wire::writeF32(out, 88, wire::finiteFloat(gyro.x));
  wire::writeF32(out, 92, wire::finiteFloat(gyro.y));
  wire::writeF32(out, 96, wire::finiteFloat(gyro.z));
  // Comes last because the checksum has to cover all the fields above.
  DsuPacketFraming::finalizeCrc(out);
}

Bytes DsuPacketBuilder::buildClientPadDataRequest(std::uint32_t clientId) {
  // Bytes 20..27 stay zero: registration flags 0 (every slot), slot 0, no MAC.
  Bytes packet(dsu::kClientPadDataRequestSize, 0);
  DsuPacketFraming::writeHeader(packet, dsu::kClientMagic, dsu::kTypePadData, clientId);
  DsuPacketFraming::finalizeCrc(packet);
  return packet;
}

// Intensity comes before the motor id in the parameters but after it on the wire, at byte 29.
// Bytes 20..27 stay zero, so the request names no particular slot.
Bytes DsuPacketBuilder::buildClientRumbleRequest(std::uint32_t clientId, std::int64_t intensity,
                                                 std::int64_t motorId) {
  Bytes packet(dsu::kClientRumbleRequestSize, 0);
  DsuPacketFraming::writeHeader(packet, dsu::kClientMagic, dsu::kTypeRumble, clientId);
  // Out-of-range values are clamped, not wrapped: a motor id of 256 becomes 255.
  packet[28] = wire::clampByte(motorId);
  packet[29] = wire::clampByte(intensity);
  DsuPacketFraming::finalizeCrc(packet);
  return packet;
}

}  // namespace kestrune
