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

// Blends two source rows into one, byte by byte; a plain loop the compiler turns into vector code.
void VerticalBlend(const uint8_t* top, const uint8_t* bottom, uint32_t weight, size_t bytes, uint8_t* out) {
  const uint16_t w = static_cast<uint16_t>(weight);
  const uint16_t iw = static_cast<uint16_t>(256 - weight);
  for (size_t i = 0; i < bytes; ++i) {
    out[i] = static_cast<uint8_t>((top[i] * iw + bottom[i] * w + 128) >> 8);
  }
}

void HorizontalRow4(const uint8_t* line, const std::vector<Tap>& taps, uint8_t* out) {
  const size_t n = taps.size();
  for (size_t i = 0; i < n; ++i) {
    uint32_t a;
    uint32_t b;
    std::memcpy(&a, line + static_cast<size_t>(taps[i].first) * 4, 4);
    std::memcpy(&b, line + static_cast<size_t>(taps[i].second) * 4, 4);
    const uint32_t blended = Blend4(a, b, taps[i].weight);
    std::memcpy(out + i * 4, &blended, 4);
  }
}

void HorizontalRow3(const uint8_t* line, const std::vector<Tap>& taps, uint8_t* out) {
  const size_t n = taps.size();
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* a = line + static_cast<size_t>(taps[i].first) * 3;
    const uint8_t* b = line + static_cast<size_t>(taps[i].second) * 3;
    const uint32_t w = taps[i].weight;
    for (size_t c = 0; c < 3; ++c) {
      out[i * 3 + c] = static_cast<uint8_t>((a[c] * (256 - w) + b[c] * w + 128) >> 8);
    }
  }
}

// Rows first: the vertical blend runs over whole contiguous rows, so the gathering horizontal step
// only runs once per output pixel.
void Scale(const PixelView& src, int width, int height, uint8_t* out, std::vector<uint8_t>& line) {
  const std::vector<Tap> xs = MakeTaps(src.width, width);
  const std::vector<Tap> ys = MakeTaps(src.height, height);
  const size_t channels = static_cast<size_t>(src.channels);
  const size_t source_bytes = static_cast<size_t>(src.width) * channels;
  const size_t out_stride = static_cast<size_t>(width) * channels;
  line.resize(source_bytes);
  for (int y = 0; y < height; ++y) {
    const Tap& ty = ys[static_cast<size_t>(y)];
    const uint8_t* top = src.data + static_cast<size_t>(ty.first) * src.stride;
    const uint8_t* bottom = src.data + static_cast<size_t>(ty.second) * src.stride;
    const uint8_t* blended = top;
    if (ty.weight != 0 && ty.first != ty.second) {
      VerticalBlend(top, bottom, ty.weight, source_bytes, line.data());
      blended = line.data();
    }
    uint8_t* dst = out + static_cast<size_t>(y) * out_stride;
    if (channels == 4) {
      HorizontalRow4(blended, xs, dst);
    } else {
      HorizontalRow3(blended, xs, dst);
    }
  }
}

}  // namespace

bool ScaleBilinear(const PixelView& source, int width, int height, std::vector<uint8_t>& out,
                   std::vector<uint8_t>& scratch) {
  if (source.data == nullptr || source.width < 1 || source.height < 1 || width < 1 || height < 1) return false;
  if (source.channels != 3 && source.channels != 4) return false;
  out.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(source.channels));
  Scale(source, width, height, out.data(), scratch);
  return true;
}

}  // namespace kestrune_bridge
