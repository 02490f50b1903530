// Builds DSU datagrams: the server replies the desktop sends to emulators, and the client
// requests it sends to a phone's own DSU server. Every builder returns a buffer of exactly the
// packet's size with the CRC filled in; nothing here fails: out-of-range values are clamped
// (sticks, triggers, motor id, intensity) or cut to their low bits (slot, ids, counters, bytes).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/src/dsu/dsu_models.h"

namespace kestrune {

class DsuPacketBuilder {
 public:
  // 24-byte "DSUS" version reply (protocol 1001).
  static std::vector<std::uint8_t> buildVersionResponse(std::uint32_t serverId);

  // 32-byte "DSUS" controller-information reply for one slot. A disconnected slot carries only
  // its slot number in the controller header.
  static std::vector<std::uint8_t> buildPortInfoResponse(int battery, int connectionType, int model,
                                                         bool connected, std::uint32_t serverId,
                                                         std::int64_t slot);

  // 32-byte "DSUS" motor-information reply; reports two motors when the slot is connected.
  static std::vector<std::uint8_t> buildMotorInfoResponse(int battery, int connectionType, int model,
                                                          bool connected, std::uint32_t serverId,
                                                          std::int64_t slot);

  // 100-byte "DSUS" pad-data reply for a connected controller.
  static std::vector<std::uint8_t> buildPadDataResponse(std::uint64_t packetCounter, std::uint32_t serverId,
                                                        std::int64_t slot, const DsuPadState& state);
  // The same reply written over `out`, every byte of it: the relay fills one buffer again for each
  // frame it passes on.
  static void writePadDataResponse(std::span<std::uint8_t, dsu::kPadDataResponseSize> out,
                                   std::uint64_t packetCounter, std::uint32_t serverId, std::int64_t slot,
                                   const DsuPadState& state);

  // 28-byte "DSUC" pad-data subscription for every slot of a phone's DSU server.
  static std::vector<std::uint8_t> buildClientPadDataRequest(std::uint32_t clientId);

  // 30-byte "DSUC" rumble request; intensity and motor id are clamped into 0..255.
  static std::vector<std::uint8_t> buildClientRumbleRequest(std::uint32_t clientId, std::int64_t intensity,
                                                            std::int64_t motorId = 0);

  // The MAC the desktop reports for a slot: "KESTR" followed by the slot number. The room
  // compares a client's requested MAC against these.
  static std::array<std::uint8_t, 6> slotMac(std::int64_t slot);
};

}  // namespace kestrune
