#include "linux/runner/linux_bridge/image_scaler.h"

#include <pixman.h>

#include <algorithm>
#include <bit>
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

// Sixteen bytes, and the same widened to sixteen 16-bit lanes for the arithmetic. Written with the
// compiler's vector types (SSE2 on any x86-64): gcc at -O2, as the release is built, leaves plain
// byte loops scalar, and scaling a full-HD window to 720p took about 6 ms that way (1.2 ms now).
using Bytes16 = uint8_t __attribute__((vector_size(16)));
using Lanes16 = uint16_t __attribute__((vector_size(32)));

// a * (256 - w) + b * w, rounded, per lane: at most 255 * 256 + 128, so 16 bits hold it.
inline Bytes16 Mix16(Bytes16 a, Bytes16 b, const Lanes16& weight) {
  const Lanes16 mixed = (__builtin_convertvector(a, Lanes16) * (256 - weight) +
                         __builtin_convertvector(b, Lanes16) * weight + 128) >> 8;
  return __builtin_convertvector(mixed, Bytes16);
}

// Blends two source rows into one.
void VerticalBlend(const uint8_t* top, const uint8_t* bottom, uint32_t weight, size_t bytes, uint8_t* out) {
  const Lanes16 w = Lanes16{} + static_cast<uint16_t>(weight);
  size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    Bytes16 a;
    Bytes16 b;
    std::memcpy(&a, top + i, 16);
    std::memcpy(&b, bottom + i, 16);
    const Bytes16 mixed = Mix16(a, b, w);
    std::memcpy(out + i, &mixed, 16);
  }
  for (; i < bytes; ++i) {
    out[i] = static_cast<uint8_t>((top[i] * (256 - weight) + bottom[i] * weight + 128) >> 8);
  }
}

// Four output pixels at a time: their first and second taps gathered into two vectors (built from
// the four words directly: words stored to memory and read back as one vector would stall on every
// read) and blended with the four weights spread over their channels.
using Words4 = uint32_t __attribute__((vector_size(16)));

void HorizontalRow4(const uint8_t* line, const std::vector<Tap>& taps, const std::vector<Lanes16>& weights,
                    uint8_t* out) {
  const auto pixel = [line](int at) {
    uint32_t p;
    std::memcpy(&p, line + static_cast<size_t>(at) * 4, 4);
    return p;
  };
  const size_t n = taps.size();
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const Tap* t = &taps[i];
    const Words4 a = {pixel(t[0].first), pixel(t[1].first), pixel(t[2].first), pixel(t[3].first)};
    const Words4 b = {pixel(t[0].second), pixel(t[1].second), pixel(t[2].second), pixel(t[3].second)};
    const Bytes16 mixed = Mix16(std::bit_cast<Bytes16>(a), std::bit_cast<Bytes16>(b), weights[i / 4]);
    std::memcpy(out + i * 4, &mixed, 16);
  }
  for (; i < n; ++i) {
    const uint32_t blended = Blend4(pixel(taps[i].first), pixel(taps[i].second), taps[i].weight);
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
// only runs once per output pixel. Output rows [first_row, end_row) of the whole picture go to `out`
// from its start.
void Scale(const PixelView& src, int width, int height, int first_row, int end_row, uint8_t* out,
           std::vector<uint8_t>& line) {
  const std::vector<Tap> xs = MakeTaps(src.width, width);
  const std::vector<Tap> ys = MakeTaps(src.height, height);
  const size_t channels = static_cast<size_t>(src.channels);
  const size_t source_bytes = static_cast<size_t>(src.width) * channels;
  const size_t out_stride = static_cast<size_t>(width) * channels;
  line.resize(source_bytes);
  // Each group of four output pixels' weights, one per channel.
  std::vector<Lanes16> weights(xs.size() / 4);
  for (size_t i = 0; i + 4 <= xs.size(); i += 4) {
    for (size_t k = 0; k < 16; ++k) weights[i / 4][k] = static_cast<uint16_t>(xs[i + k / 4].weight);
  }
  for (int y = first_row; y < end_row; ++y) {
    const Tap& ty = ys[static_cast<size_t>(y)];
    const uint8_t* top = src.data + static_cast<size_t>(ty.first) * src.stride;
    const uint8_t* bottom = src.data + static_cast<size_t>(ty.second) * src.stride;
    const uint8_t* blended = top;
    if (ty.weight != 0 && ty.first != ty.second) {
      VerticalBlend(top, bottom, ty.weight, source_bytes, line.data());
      blended = line.data();
    }
    uint8_t* dst = out + static_cast<size_t>(y - first_row) * out_stride;
    if (channels == 4) {
      HorizontalRow4(blended, xs, weights, dst);
    } else {
      HorizontalRow3(blended, xs, dst);
    }
  }
}

// A source with pixels and a target of at least one pixel.
bool ScalableSizes(const PixelView& source, int width, int height) {
  return source.data != nullptr && source.width >= 1 && source.height >= 1 && width >= 1 && height >= 1;
}

// Output rows [first_row, first_row + row_count) of a `height`-row target, into `out`.
bool RowsWithinTarget(const uint8_t* out, int height, int first_row, int row_count) {
  return out != nullptr && first_row >= 0 && row_count >= 1 && row_count <= height - first_row;
}

}  // namespace

bool ScaleBilinear(const PixelView& source, int width, int height, std::vector<uint8_t>& out,
                   std::vector<uint8_t>& scratch) {
  if (!ScalableSizes(source, width, height) || (source.channels != 3 && source.channels != 4)) return false;
  out.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(source.channels));
  Scale(source, width, height, 0, height, out.data(), scratch);
  return true;
}

bool ScaleBilinearRows(const PixelView& source, int width, int height, int first_row, int row_count, uint8_t* out,
                       std::vector<uint8_t>& scratch) {
  if (!ScalableSizes(source, width, height) || (source.channels != 3 && source.channels != 4)) return false;
  if (!RowsWithinTarget(out, height, first_row, row_count)) return false;
  Scale(source, width, height, first_row, first_row + row_count, out, scratch);
  return true;
}

bool ScaleBilinearRows32(const PixelView& source, int width, int height, int first_row, int row_count, uint8_t* out) {
  if (!ScalableSizes(source, width, height)) return false;
  if (source.channels != 4 || source.stride % 4 != 0 || source.stride > static_cast<size_t>(INT32_MAX)) return false;
  if (!RowsWithinTarget(out, height, first_row, row_count)) return false;
  // Both sides as a8r8g8b8 with the SRC operator: the four bytes are blended alike and nothing is
  // converted, so any 32-bit channel order comes out as it went in.
  pixman_image_t* from = pixman_image_create_bits(PIXMAN_a8r8g8b8, source.width, source.height,
                                                  reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(source.data)),
                                                  static_cast<int>(source.stride));
  pixman_image_t* to = pixman_image_create_bits(PIXMAN_a8r8g8b8, width, row_count, reinterpret_cast<uint32_t*>(out),
                                                width * 4);
  bool ok = from != nullptr && to != nullptr;
  if (ok) {
    // Destination pixel centres map onto source positions by the size ratio (pixel centres lined
    // up, as ScaleBilinear); the edges repeat their outermost pixels.
    pixman_transform_t transform;
    pixman_transform_init_scale(&transform, pixman_double_to_fixed(static_cast<double>(source.width) / width),
                                pixman_double_to_fixed(static_cast<double>(source.height) / height));
    ok = pixman_image_set_transform(from, &transform) &&
         pixman_image_set_filter(from, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    if (ok) {
      pixman_image_set_repeat(from, PIXMAN_REPEAT_PAD);
      pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, first_row, 0, 0, 0, 0, width, row_count);
    }
  }
  if (to != nullptr) pixman_image_unref(to);
  if (from != nullptr) pixman_image_unref(from);
  return ok;
}

}  // namespace kestrune_bridge
