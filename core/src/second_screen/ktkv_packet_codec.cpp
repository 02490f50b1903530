/*
 * Splits a JPEG frame into self-describing datagrams and checks such datagrams one at a time.
 * Neither direction keeps state: encodeFrame repeats the frame's id, fragment count and size in
 * each header, so a fragment makes sense in whatever order it arrives, and parseFragment neither
 * joins fragments nor compares them. The byte offsets in the two functions must change together.
 */
#include "core/src/second_screen/ktkv_packet_codec.h"

#include <algorithm>

#include "core/src/dsu/wire_bytes.h"

namespace kestrune {

std::vector<std::vector<std::uint8_t>> KtkvPacketCodec::encodeFrame(std::int64_t frameId,
                                                                    std::span<const std::uint8_t> jpeg,
                                                                    std::int64_t width, std::int64_t height) {
  std::vector<std::vector<std::uint8_t>> datagrams;
  const std::size_t n = jpeg.size();
  if (n == 0) return datagrams;
  // Rounds up: 2500 bytes give (2500 + 1199) / 1200 = 3 fragments, carrying 1200, 1200 and 100
  // bytes.
  const std::size_t count = (n + kMaxPayload - 1) / kMaxPayload;
  if (count > kMaxFragments) return datagrams;

  const auto id = static_cast<std::uint32_t>(frameId);
  const auto w = static_cast<std::uint16_t>(wire::clampInt(width, 1, 65535));
  const auto h = static_cast<std::uint16_t>(wire::clampInt(height, 1, 65535));
  datagrams.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t begin = i * kMaxPayload;
    const std::size_t length = std::min(kMaxPayload, n - begin);
    std::vector<std::uint8_t>& datagram = datagrams.emplace_back(kHeaderSize + length);
    std::span<std::uint8_t> out(datagram);
    wire::writeU32(out, 0, kMagic);
    wire::writeU32(out, 4, id);
    wire::writeU16(out, 8, static_cast<std::uint16_t>(i));
    wire::writeU16(out, 10, static_cast<std::uint16_t>(count));
    wire::writeU16(out, 12, w);
    wire::writeU16(out, 14, h);
    std::copy_n(jpeg.begin() + static_cast<std::ptrdiff_t>(begin), length, datagram.begin() + kHeaderSize);
  }
  return datagrams;
}

std::optional<KtkvFragment> KtkvPacketCodec::parseFragment(std::span<const std::uint8_t> datagram) {
  // Must come before the header reads, which reach byte 15. A bare 16-byte header passes and
  // yields an empty payload.
  if (datagram.size() < kHeaderSize || datagram.size() > kHeaderSize + kMaxPayload) return std::nullopt;
  if (wire::readU32(datagram, 0) != kMagic) return std::nullopt;
  KtkvFragment fragment;
  fragment.frameId = wire::readU32(datagram, 4);
  fragment.index = wire::readU16(datagram, 8);
  fragment.count = wire::readU16(datagram, 10);
  fragment.width = wire::readU16(datagram, 12);
  fragment.height = wire::readU16(datagram, 14);
  // After this check the index lies in 0..255 and below the count.
  if (fragment.count < 1 || static_cast<std::size_t>(fragment.count) > kMaxFragments ||
      fragment.index >= fragment.count) {
    return std::nullopt;
  }
  fragment.payload = datagram.subspan(kHeaderSize);
  return fragment;
}

}  // namespace kestrune
