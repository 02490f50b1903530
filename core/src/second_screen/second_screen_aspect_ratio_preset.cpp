/*
 * Resolves presets through one static table whose row position equals the enumeration value. Going
 * out, the value indexes the table; coming in, the matching row's index is cast back to a value.
 * Reordering only the rows or only the enumerators would therefore break both directions.
 */
#include "core/src/second_screen/second_screen_aspect_ratio_preset.h"

#include "core/src/second_screen/wire_enum_table.h"

namespace kestrune {
namespace {

struct PresetRow {
  std::string_view name;
  std::string_view label;
  std::optional<double> aspectRatio;
};

const std::array<PresetRow, 3>& presetRows() {
  static const std::array<PresetRow, 3> kRows{{
      {"auto", "Auto (Window)", std::nullopt},
      {"ratio4x3", "4:3 (DS / 3DS)", 4.0 / 3.0},
      {"ratio16x9", "16:9 (Wii U / PC)", 16.0 / 9.0},
  }};
  return kRows;
}

// Unchecked index: the value must be one of the three enumerators.
const PresetRow& row(SecondScreenAspectRatioPreset::Value value) { return presetRows()[static_cast<std::size_t>(value)]; }

}  // namespace

std::string_view SecondScreenAspectRatioPreset::label() const { return row(value_).label; }
std::optional<double> SecondScreenAspectRatioPreset::aspectRatio() const { return row(value_).aspectRatio; }
std::string_view SecondScreenAspectRatioPreset::name() const { return row(value_).name; }

std::string SecondScreenAspectRatioPreset::toString() const {
  return "SecondScreenAspectRatioPreset." + std::string(name());
}

// The match is case-sensitive, so "Ratio4x3" falls back to auto.
SecondScreenAspectRatioPreset SecondScreenAspectRatioPreset::fromName(std::optional<std::string_view> name) {
  return wire_enum::fromName(presetRows(), name, kDefault);
}

}  // namespace kestrune
