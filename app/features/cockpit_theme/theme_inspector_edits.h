#pragma once
// What each control of the theme inspector makes of the edited theme. Every edit returns a changed
// copy; the studio's state holder takes it as the new edited theme.

#include <optional>
#include <string>
#include <string_view>

#include "core/src/cockpit_theme/cockpit_theme_models.h"

namespace kestrune::theme_inspector {

// The name field: the trimmed text becomes the title and, lower-cased with every run of other
// characters than a-z and 0-9 turned into one "_" (none at either end), the slug; when no letter
// or digit is left the slug stays. Blank text changes nothing.
std::optional<CockpitThemeModel> withName(const CockpitThemeModel& theme, std::string_view text);

// The background field on Enter: a web address ("http...") becomes the image address, any other
// non-empty text the local image path, and the background's type follows (image, or gradient for
// an empty field). A reference the text does not set keeps its value.
CockpitThemeModel withBackgroundField(const CockpitThemeModel& theme, std::string_view text);
// The local path the background field names, if any (the file the user chose).
std::optional<std::string> localPathOfBackgroundField(std::string_view text);

// Circle stores radius 999; any other shape keeps the radius, or 16 when it was above 48.
CockpitThemeModel withFaceShape(const CockpitThemeModel& theme, CockpitButtonShape shape);

enum class RadiusField { faceButton, dpad, shoulder, touchpad };
struct RadiusSlider {
  double min;
  double max;
};
RadiusSlider radiusRange(RadiusField field);
double radiusOf(const CockpitThemeModel& theme, RadiusField field);
CockpitThemeModel withRadius(const CockpitThemeModel& theme, RadiusField field, double value);
// The slider's value text: the field's value within the range, rounded, then " px".
std::string radiusLabel(const CockpitThemeModel& theme, RadiusField field);

// The label text the fields hold for a theme: its title, and its background's local image path,
// else its image address, else nothing.
std::string backgroundFieldText(const CockpitThemeModel& theme);

inline constexpr const char* kAccentSwatches[] = {"#E11D48", "#F59E0B", "#06B6D4", "#10B981",
                                                  "#8B5CF6", "#3B82F6", "#EC4899", "#FACC15"};
inline constexpr const char* kBackgroundSwatches[] = {"#090C12", "#151922", "#1E1B4B", "#0F172A",
                                                      "#18181B", "#27272A", "#31102F", "#042F2E"};
// Hex texts compared ignoring case.
bool sameHex(std::string_view a, std::string_view b);

}  // namespace kestrune::theme_inspector
