#include "linux/runner/linux_bridge/jpeg_strip_stitcher.h"

#include <algorithm>
#include <optional>

namespace kestrune_bridge {
namespace {

// Where a strip's parts lie: its header up to and including the start-of-scan segment, and the
// entropy-coded data between that and the closing end-of-image marker.
struct StripLayout {
  size_t scan_start = 0;   // offset of the start-of-scan marker
  size_t header_end = 0;   // first byte of entropy-coded data
  size_t height_at = 0;    // offset of the frame header's 16-bit height
  int height = 0;
  int width = 0;
  int mcu_width = 0;
  int mcu_height = 0;
};

int ReadBigEndian16(std::span<const uint8_t> bytes, size_t at) { return (bytes[at] << 8) | bytes[at + 1]; }

std::optional<StripLayout> ReadStripLayout(std::span<const uint8_t> jpeg) {
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
  if (jpeg[jpeg.size() - 2] != 0xFF || jpeg[jpeg.size() - 1] != 0xD9) return std::nullopt;
  StripLayout layout;
  bool have_frame = false;
  size_t at = 2;
  while (at + 4 <= jpeg.size()) {
    if (jpeg[at] != 0xFF) return std::nullopt;
    const uint8_t marker = jpeg[at + 1];
    const size_t length = static_cast<size_t>(ReadBigEndian16(jpeg, at + 2));
    if (length < 2 || at + 2 + length > jpeg.size()) return std::nullopt;
    const std::span<const uint8_t> body = jpeg.subspan(at + 4, length - 2);
    if (marker == 0xC0) {
      // Baseline frame header: precision, height, width, components (id, sampling, table).
      if (have_frame || body.size() < 6) return std::nullopt;
      const size_t components = body[5];
      if (body[0] != 8 || (components != 1 && components != 3) || body.size() != 6 + 3 * components) {
        return std::nullopt;
      }
      int h_max = 1;
      int v_max = 1;
      for (size_t c = 0; c < components; ++c) {
        h_max = std::max(h_max, body[6 + 3 * c + 1] >> 4);
        v_max = std::max(v_max, body[6 + 3 * c + 1] & 0x0F);
      }
      layout.height_at = at + 5;
      layout.height = ReadBigEndian16(jpeg, layout.height_at);
      layout.width = ReadBigEndian16(jpeg, at + 7);
      layout.mcu_width = 8 * h_max;
      layout.mcu_height = 8 * v_max;
      if (layout.height < 1 || layout.width < 1) return std::nullopt;
      have_frame = true;
    } else if (marker == 0xDA) {
      if (!have_frame) return std::nullopt;
      layout.scan_start = at;
      layout.header_end = at + 2 + length;
      // A single scan over every component: a baseline encoder's only scan.
      return layout.header_end <= jpeg.size() - 2 ? std::optional<StripLayout>(layout) : std::nullopt;
    } else if (marker == 0xDD || (marker >= 0xC1 && marker <= 0xCF && marker != 0xC4)) {
      // A restart interval of the strip's own, or a frame that is not baseline (progressive,
      // arithmetic coding, lossless...): not joinable.
      return std::nullopt;
    } else if (marker < 0xC0 || (marker >= 0xD0 && marker <= 0xD9)) {
      return std::nullopt;  // a marker without a length where only segments belong
    }
    at += 2 + length;
  }
  return std::nullopt;
}

// The header with its height bytes left out: equal for strips of one encoding.
bool SameHeaderButHeight(std::span<const uint8_t> a, const StripLayout& la, std::span<const uint8_t> b,
                         const StripLayout& lb) {
  if (la.header_end != lb.header_end || la.height_at != lb.height_at) return false;
  return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(la.height_at), b.begin()) &&
         std::equal(a.begin() + static_cast<std::ptrdiff_t>(la.height_at + 2),
                    a.begin() + static_cast<std::ptrdiff_t>(la.header_end),
                    b.begin() + static_cast<std::ptrdiff_t>(la.height_at + 2));
}

}  // namespace

int JpegStripRows(int height, int max_strips, int mcu_height) {
  if (height < 1 || mcu_height < 1) return std::max(height, 1);
  if (max_strips < 2) return height;
  const int mcu_rows = (height + mcu_height - 1) / mcu_height;
  const int rows_per_strip = (mcu_rows + max_strips - 1) / max_strips;
  return std::min(height, rows_per_strip * mcu_height);
}

bool StitchJpegStrips(std::span<const std::span<const uint8_t>> strips, std::vector<uint8_t>& out) {
  out.clear();
  if (strips.empty()) return false;
  std::vector<StripLayout> layouts;
  layouts.reserve(strips.size());
  for (const std::span<const uint8_t> strip : strips) {
    const std::optional<StripLayout> layout = ReadStripLayout(strip);
    if (!layout) return false;
    layouts.push_back(*layout);
  }
  if (strips.size() == 1) {
    out.assign(strips[0].begin(), strips[0].end());
    return true;
  }
  const StripLayout& first = layouts[0];
  if (first.height % first.mcu_height != 0) return false;
  int total_height = 0;
  size_t total_bytes = first.header_end + 6 + 2;
  for (size_t i = 0; i < strips.size(); ++i) {
    const StripLayout& layout = layouts[i];
    if (!SameHeaderButHeight(strips[0], first, strips[i], layout)) return false;
    const bool last = i + 1 == strips.size();
    if (last ? layout.height > first.height : layout.height != first.height) return false;
    total_height += layout.height;
    total_bytes += strips[i].size() - 2 - layout.header_end + 2;
  }
  const int mcus_per_row = (first.width + first.mcu_width - 1) / first.mcu_width;
  const long interval = static_cast<long>(mcus_per_row) * (first.height / first.mcu_height);
  if (total_height > 0xFFFF || interval < 1 || interval > 0xFFFF) return false;

  out.reserve(total_bytes);
  const std::span<const uint8_t> head = strips[0];
  out.insert(out.end(), head.begin(), head.begin() + static_cast<std::ptrdiff_t>(first.scan_start));
  out[first.height_at] = static_cast<uint8_t>(total_height >> 8);
  out[first.height_at + 1] = static_cast<uint8_t>(total_height & 0xFF);
  // Define Restart Interval: one strip's MCUs.
  const uint8_t restart_interval[] = {0xFF, 0xDD, 0x00, 0x04, static_cast<uint8_t>(interval >> 8),
                                      static_cast<uint8_t>(interval & 0xFF)};
  out.insert(out.end(), std::begin(restart_interval), std::end(restart_interval));
  out.insert(out.end(), head.begin() + static_cast<std::ptrdiff_t>(first.scan_start),
             head.begin() + static_cast<std::ptrdiff_t>(first.header_end));
  for (size_t i = 0; i < strips.size(); ++i) {
    if (i > 0) {
      out.push_back(0xFF);
      out.push_back(static_cast<uint8_t>(0xD0 + ((i - 1) & 7)));  // RST0..RST7 in turn
    }
    const std::span<const uint8_t> strip = strips[i];
    out.insert(out.end(), strip.begin() + static_cast<std::ptrdiff_t>(layouts[i].header_end), strip.end() - 2);
  }
  out.push_back(0xFF);
  out.push_back(0xD9);
  return true;
}

}  // namespace kestrune_bridge
