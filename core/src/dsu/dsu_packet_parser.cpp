/*
 * Checks raw datagrams and turns them into typed requests and packets. A client request is cut to
 * the length its header declares, a server packet to the fixed size of its type; the CRC is
 * checked over that cut and the fields are read from it alone. parseServerPacket looks at the type
 * and hands the whole datagram to the parser for that kind. Those parsers check magic, type and
 * CRC again through serverFrame, so each can also be called directly.
 */
#include "core/src/dsu/dsu_packet_parser.h"

#include <cmath>

#include "core/src/dsu/dsu_packet_framing.h"
#include "core/src/dsu/wire_bytes.h"

namespace kestrune {
namespace {

using PacketView = std::span<const std::uint8_t>;

// The leading `size` bytes of a server packet of the given type, CRC-checked over exactly those
// bytes; anything behind them is not the sender's packet.
std::optional<PacketView> serverFrame(PacketView datagram, std::uint32_t type, std::size_t size) {
  // The size test comes first because the reads below need the bytes to be there. The length
  // declared at byte 6 plays no part: a 104-byte pad-data datagram is judged by its first 100
  // bytes.
  if (datagram.size() < size) return std::nullopt;
  PacketView frame = datagram.first(size);
  if (wire::readU32(frame, 0) != dsu::kServerMagic || wire::readU32(frame, 16) != type) return std::nullopt;
  if (!DsuPacketFraming::verifyCrc(frame)) return std::nullopt;
  return frame;
}

// Packets of which the desktop keeps only the sender id.
template <typename Packet>
std::optional<Packet> senderOnly(PacketView datagram, std::uint32_t type, std::size_t size) {
  const auto frame = serverFrame(datagram, type, size);
  if (!frame) return std::nullopt;
  return Packet{wire::readU32(*frame, 12)};
}

// Motion samples from a phone: a non-finite value would poison every emulator downstream.
double finiteSample(PacketView frame, std::size_t at) {
  const float value = wire::readF32(frame, at);
  // NaN and the infinities become 0.0 for this one axis; the rest of the packet is kept.
  return std::isfinite(value) ? static_cast<double>(value) : 0.0;
}

// A touch takes six bytes: a flag, one byte, and two 16-bit values. The records at 56 and 62
// therefore lie back to back and end at 68, where the timestamp starts.
DsuTouchPoint readTouch(PacketView frame, std::size_t at) {
  return DsuTouchPoint{frame[at] != 0, frame[at + 1], wire::readU16(frame, at + 2), wire::readU16(frame, at + 4)};
}

// The caller must have made sure of at least 22 bytes. The MAC fills bytes 22..27, so a packet
// under 28 bytes leaves request.mac as it was.
void readIdentification(PacketView copy, DsuClientRequest& request) {
  request.registrationFlags = copy[20];
  request.slot = copy[21];
  if (copy.size() >= 28) std::copy(copy.begin() + 22, copy.begin() + 28, request.mac.begin());
}

}  // namespace

std::optional<DsuClientRequest> DsuPacketParser::parseClientRequest(PacketView datagram) {
  if (datagram.size() < 20 || wire::readU32(datagram, 0) != dsu::kClientMagic) return std::nullopt;
  const std::size_t payloadLength = wire::readU16(datagram, 6);
  // Under 4 bytes of payload the message type at 16..19 would fall outside the cut. A request
  // declaring 12 needs 28 bytes; with 27 it is dropped, with 40 the last 12 are ignored.
  if (payloadLength < 4 || datagram.size() < payloadLength + dsu::kHeaderSize) return std::nullopt;
  const PacketView copy = datagram.first(payloadLength + dsu::kHeaderSize);
  if (!DsuPacketFraming::verifyCrc(copy)) return std::nullopt;

  DsuClientRequest request;
  request.messageType = wire::readU32(copy, 16);
  switch (request.messageType) {
    case dsu::kTypePortInfo:
      if (copy.size() > 23) {
        // Taken as signed, so a count of 0xFFFFFFFF reads as -1 and clamps to no slots.
        const auto declared = static_cast<std::int32_t>(wire::readU32(copy, 20));
        const auto count = static_cast<std::size_t>(wire::clampInt(declared, 0, 4));
        std::vector<int> slots;
        // The declared count is also bounded by the bytes present: 4 declared in a 26-byte packet
        // gives the two slots at 24 and 25.
        for (std::size_t i = 0; i < count && 24 + i < copy.size(); ++i) slots.push_back(copy[24 + i]);
        // With no slot read, request.slots keeps its initial value.
        if (!slots.empty()) request.slots = std::move(slots);
      }
      break;
    case dsu::kTypePadData:
    case dsu::kTypeMotorInfo:
      // A request too short for flags and slot is still accepted, with those fields at their
      // initial values.
      if (copy.size() > 21) readIdentification(copy, request);
      break;
    case dsu::kTypeRumble:
      // Unlike the types above, a short rumble request is refused, as motor id and intensity are
      // its last two bytes.
      if (copy.size() < dsu::kClientRumbleRequestSize) return std::nullopt;
      readIdentification(copy, request);
      request.motorId = copy[28];
      request.intensity = copy[29];
      break;
    default:
      // An unknown type still gives a request, holding just the type; the caller decides what to
      // do with it.
      break;
  }
  return request;
}

std::optional<DsuParsedVersionPacket> DsuPacketParser::parseServerVersionPacket(PacketView datagram) {
  return senderOnly<DsuParsedVersionPacket>(datagram, dsu::kTypeVersion, dsu::kVersionResponseSize);
}

std::optional<DsuParsedPortInfoPacket> DsuPacketParser::parseServerPortInfoPacket(PacketView datagram) {
  return senderOnly<DsuParsedPortInfoPacket>(datagram, dsu::kTypePortInfo, dsu::kPortInfoResponseSize);
}

std::optional<DsuParsedMotorInfoPacket> DsuPacketParser::parseServerMotorInfoPacket(PacketView datagram) {
  return senderOnly<DsuParsedMotorInfoPacket>(datagram, dsu::kTypeMotorInfo, dsu::kMotorInfoResponseSize);
}

std::optional<DsuParsedPadPacket> DsuPacketParser::parseServerPadPacket(PacketView datagram) {
  const auto found = serverFrame(datagram, dsu::kTypePadData, dsu::kPadDataResponseSize);
  if (!found) return std::nullopt;
  const PacketView f = *found;
  // The analog button bytes 44..53 and the slot, state and MAC bytes carry nothing the desktop
  // needs: the digital bits say the same.
  DsuPadState::Fields s;
  s.model = f[22];
  s.connectionType = f[23];
  s.battery = f[30];
  s.buttons1 = f[36];
  s.buttons2 = f[37];
  s.homePressed = f[38] != 0;
  s.touchButtonPressed = f[39] != 0;
  s.leftStickX = f[40];
  s.leftStickY = f[41];
  s.rightStickX = f[42];
  s.rightStickY = f[43];
  s.analogR2 = f[54];
  s.analogL2 = f[55];
  s.touch1 = readTouch(f, 56);
  s.touch2 = readTouch(f, 62);
  s.motionTimestampUs = static_cast<std::int64_t>(wire::readU64(f, 68));
  s.accelerometer = {finiteSample(f, 76), finiteSample(f, 80), finiteSample(f, 84)};
  s.gyroscope = {finiteSample(f, 88), finiteSample(f, 92), finiteSample(f, 96)};
  return DsuParsedPadPacket{wire::readU32(f, 12), DsuPadState(s)};
}

std::optional<DsuServerPacket> DsuPacketParser::parseServerPacket(PacketView datagram) {
  if (datagram.size() < 20 || wire::readU32(datagram, 0) != dsu::kServerMagic) return std::nullopt;
  // Wraps the optional of one packet kind into the optional of the common type; an empty one stays
  // empty.
  auto widen = [](auto parsed) -> std::optional<DsuServerPacket> {
    if (!parsed) return std::nullopt;
    return DsuServerPacket{*std::move(parsed)};
  };
  switch (wire::readU32(datagram, 16)) {
    case dsu::kTypeVersion: return widen(parseServerVersionPacket(datagram));
    case dsu::kTypePortInfo: return widen(parseServerPortInfoPacket(datagram));
    case dsu::kTypePadData: return widen(parseServerPadPacket(datagram));
    case dsu::kTypeMotorInfo: return widen(parseServerMotorInfoPacket(datagram));
    default: return std::nullopt;
  }
}

}  // namespace kestrune
