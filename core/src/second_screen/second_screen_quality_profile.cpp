/*
 * Maps each quality profile to its frame rate, target size, JPEG quality and labels through one
 * constant table. The accessors index it by value, and fromName turns a matching row's position
 * back into a value, so a profile added or moved in the enumeration needs the same change in the
 * rows.
 */
#include "core/src/second_screen/second_screen_quality_profile.h"

#include "core/src/second_screen/wire_enum_table.h"

namespace kestrune {
namespace {

// Rows are filled by position and four neighbouring fields are int, so swapped numbers still
// compile.
struct ProfileRow {
  std::string_view name;
  int fps;
  int targetWidth;
  int targetHeight;
  int jpegQuality;
  std::string_view turkishLabel;
  std::string_view englishLabel;
};

// One row per profile, in enumeration order.
constexpr std::array<ProfileRow, 3> kRows{{
    {"eco20Fps", 20, 854, 540, 76, "Eco (20 FPS · 540p)", "Eco (20 FPS · 540p)"},
    {"balanced30Fps", 30, 1280, 720, 85, "Dengeli (30 FPS · 720p HD)", "Balanced (30 FPS · 720p HD)"},
    {"smooth60Fps", 60, 1280, 720, 88, "Akıcı (60 FPS · 720p HD)", "Smooth (60 FPS · 720p HD)"},
}};

const ProfileRow& row(SecondScreenQualityProfile::Value value) { return kRows[static_cast<std::size_t>(value)]; }

}  // namespace

int SecondScreenQualityProfile::fps() const { return row(value_).fps; }
int SecondScreenQualityProfile::targetWidth() const { return row(value_).targetWidth; }
int SecondScreenQualityProfile::targetHeight() const { return row(value_).targetHeight; }
int SecondScreenQualityProfile::jpegQuality() const { return row(value_).jpegQuality; }
std::string_view SecondScreenQualityProfile::turkishLabel() const { return row(value_).turkishLabel; }
std::string_view SecondScreenQualityProfile::englishLabel() const { return row(value_).englishLabel; }
std::string_view SecondScreenQualityProfile::name() const { return row(value_).name; }

std::string SecondScreenQualityProfile::toString() const {
  return "SecondScreenQualityProfile." + std::string(name());
}

// Only the wire name is compared: "eco20Fps" finds row 0, while the label "Eco (20 FPS · 540p)"
// gives the default.
SecondScreenQualityProfile SecondScreenQualityProfile::fromName(std::optional<std::string_view> name) {
  return wire_enum::fromName(kRows, name, kDefault);
}

}  // namespace kestrune
