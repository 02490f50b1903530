#pragma once
// One baseline JPEG from JPEGs of horizontal strips of a picture, so that the strips can be encoded
// side by side on several threads.
//
// Every strip is encoded on its own as a whole baseline JPEG with the same encoder settings
// (standard Huffman tables, same quality and sampling). A strip's entropy-coded data then starts
// with fresh DC predictions and ends on a byte boundary, which is exactly what follows a restart
// marker in one JPEG of the whole picture whose restart interval is a strip's MCU count. The joined
// picture is therefore the one a single encoder gives with that restart interval, down to every
// decoded pixel, and any baseline decoder reads it.

#include <cstdint>
#include <span>
#include <vector>

namespace kestrune_bridge {

// Rows per strip for a picture `height` rows tall cut into at most `max_strips` strips of whole MCU
// rows (`mcu_height` pixels: 16 for 4:2:0, 8 without vertical subsampling); the last strip takes
// what is left. At least one MCU row, and the whole height when max_strips < 2.
int JpegStripRows(int height, int max_strips, int mcu_height);

// Joins the strips, top to bottom, into `out`. Each strip must be a baseline JPEG (SOF0) without a
// restart interval of its own; all strips must have the same header but for the height; all but
// the last must be the same height, a whole number of MCU rows, and the last no taller. One strip is
// copied as it is. False when the strips do not fit together so (out is then cleared): the caller
// encodes the picture in one piece instead.
bool StitchJpegStrips(std::span<const std::span<const uint8_t>> strips, std::vector<uint8_t>& out);

}  // namespace kestrune_bridge
