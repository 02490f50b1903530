#include "linux/runner/linux_bridge/image_scaler.h"

#include <algorithm>
#include <cstring>

namespace kestrune_bridge {
namespace {

// Weights are in 1/256 steps: a weight w takes w/256 of the second tap.
struct Tap {
  int first = 0;
  int second = 0;
  uint32_t weight = 0;
};

std::vector<Tap> MakeTaps(int source_size, int target_size) {
  std::vector<Tap> taps(static_cast<size_t>(target_size));
  const double ratio = static_cast<double>(source_size) / target_size;
  for (int i = 0; i < target_size; ++i) {
    // Pixel centres line up, as in most toolkits' bilinear scaling.
    double pos = (i + 0.5) * ratio - 0.5;
    pos = std::clamp(pos, 0.0, static_cast<double>(source_size - 1));
    const int first = static_cast<int>(pos);
    const int second = std::min(first + 1, source_size - 1);
    taps[static_cast<size_t>(i)] = {first, second, static_cast<uint32_t>((pos - first) * 256.0 + 0.5)};
  }
  return taps;
}

// Blends two 4-byte pixels held in 32-bit words, two channels per multiply.
inline uint32_t Blend4(uint32_t a, uint32_t b, uint32_t w) {
  const uint32_t iw = 256 - w;
  const uint32_t rb = ((a & 0x00ff00ffu) * iw + (b & 0x00ff00ffu) * w + 0x00800080u) >> 8;
  const uint32_t ga = (((a >> 8) & 0x00ff00ffu) * iw + ((b >> 8) & 0x00ff00ffu) * w + 0x00800080u) >> 8;
  return (rb & 0x00ff00ffu) | ((ga & 0x00ff00ffu) << 8);
}

void HorizontalRow4(const uint8_t* row, const std::vector<Tap>& taps, uint32_t* out) {
  const size_t n = taps.size();
  for (size_t i = 0; i < n; ++i) {
    uint32_t a;
    uint32_t b;
    std::memcpy(&a, row + static_cast<size_t>(taps[i].first) * 4, 4);
    std::memcpy(&b, row + static_cast<size_t>(taps[i].second) * 4, 4);
    out[i] = Blend4(a, b, taps[i].weight);
  }
}

void Scale4(const PixelView& src, int width, int height, uint8_t* out, std::vector<uint32_t>& scratch) {
  const std::vector<Tap> xs = MakeTaps(src.width, width);
  const std::vector<Tap> ys = MakeTaps(src.height, height);
  const size_t w = static_cast<size_t>(width);
  scratch.resize(2 * w);
  uint32_t* rows[2] = {scratch.data(), scratch.data() + w};
  int cached[2] = {-1, -1};  // source row held in rows[0], rows[1]
  for (int y = 0; y < height; ++y) {
    const Tap& ty = ys[static_cast<size_t>(y)];
    if (cached[0] != ty.first) {
      if (cached[1] == ty.first) {
        // Moving down the picture, the old second row is usually the new first one.
        std::swap(rows[0], rows[1]);
        std::swap(cached[0], cached[1]);
      } else {
        HorizontalRow4(src.data + static_cast<size_t>(ty.first) * src.stride, xs, rows[0]);
        cached[0] = ty.first;
      }
    }
    if (cached[1] != ty.second) {
      HorizontalRow4(src.data + static_cast<size_t>(ty.second) * src.stride, xs, rows[1]);
      cached[1] = ty.second;
    }
    uint32_t* dst = reinterpret_cast<uint32_t*>(out + static_cast<size_t>(y) * w * 4);
    const uint32_t wy = ty.weight;
    const uint32_t* r0 = rows[0];
    const uint32_t* r1 = rows[1];
    for (size_t x = 0; x < w; ++x) dst[x] = Blend4(r0[x], r1[x], wy);
  }
}

void Scale3(const PixelView& src, int width, int height, uint8_t* out) {
  const std::vector<Tap> xs = MakeTaps(src.width, width);
  const std::vector<Tap> ys = MakeTaps(src.height, height);
  for (int y = 0; y < height; ++y) {
    const Tap& ty = ys[static_cast<size_t>(y)];
    const uint8_t* r0 = src.data + static_cast<size_t>(ty.first) * src.stride;
    const uint8_t* r1 = src.data + static_cast<size_t>(ty.second) * src.stride;
    uint8_t* dst = out + static_cast<size_t>(y) * static_cast<size_t>(width) * 3;
    for (int x = 0; x < width; ++x) {
      const Tap& tx = xs[static_cast<size_t>(x)];
      const size_t a = static_cast<size_t>(tx.first) * 3;
      const size_t b = static_cast<size_t>(tx.second) * 3;
      for (int c = 0; c < 3; ++c) {
        const uint32_t top = r0[a + c] * (256 - tx.weight) + r0[b + c] * tx.weight;
        const uint32_t bottom = r1[a + c] * (256 - tx.weight) + r1[b + c] * tx.weight;
        dst[x * 3 + c] = static_cast<uint8_t>((top * (256 - ty.weight) + bottom * ty.weight + 32768) >> 16);
      }
    }
  }
}

}  // namespace

bool ScaleBilinear(const PixelView& source, int width, int height, std::vector<uint8_t>& out,
                   std::vector<uint32_t>& scratch) {
  if (source.data == nullptr || source.width < 1 || source.height < 1 || width < 1 || height < 1) return false;
  if (source.channels != 3 && source.channels != 4) return false;
  out.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(source.channels));
  if (source.channels == 4) {
    Scale4(source, width, height, out.data(), scratch);
  } else {
    Scale3(source, width, height, out.data());
  }
  return true;
}

}  // namespace kestrune_bridge
