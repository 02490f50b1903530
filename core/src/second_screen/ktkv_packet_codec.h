// Cuts one JPEG frame of the second screen into UDP datagrams for the viewer phones, and reads a
// datagram's header back. Each datagram is a 16-byte header followed by at most 1200 payload
// bytes (integers little-endian):
//   0 "KTKV" | 4 u32 frame id | 8 u16 fragment index | 10 u16 fragment count
//   12 u16 frame width | 14 u16 frame height | 16 payload: bytes index*1200 .. of the JPEG
// A frame has at most 256 fragments (307,200 bytes); the phone reassembles by frame id.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrune {

struct KtkvFragment {
  std::uint32_t frameId = 0;
  int index = 0;
  int count = 0;
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> payload;  // points into the parsed datagram
};

class KtkvPacketCodec {
 public:
  static constexpr std::uint32_t kMagic = 0x564B544B;  // "KTKV"
  static constexpr std::size_t kHeaderSize = 16;
  static constexpr std::size_t kMaxPayload = 1200;
  static constexpr std::size_t kMaxFragments = 256;
  static constexpr std::size_t kMaxFrameBytes = kMaxPayload * kMaxFragments;

  // The datagrams of one frame in index order. Empty for an empty frame and for a frame of more
  // than 307,200 bytes: the caller must then send something smaller rather than nothing at all.
  // Width and height are clamped into 1..65535; the frame id keeps its low 32 bits.
  static std::vector<std::vector<std::uint8_t>> encodeFrame(std::int64_t frameId, std::span<const std::uint8_t> jpeg,
                                                            std::int64_t width, std::int64_t height);

  // The header of one datagram, with a view of its payload; nullopt for anything that is not a
  // well-formed fragment (wrong magic, short, index not below count, count 0 or above 256,
  // payload above 1200 bytes).
  static std::optional<KtkvFragment> parseFragment(std::span<const std::uint8_t> datagram);
};

}  // namespace kestrune
