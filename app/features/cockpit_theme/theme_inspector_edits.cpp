/*
 * Turns the value of an inspector control into a changed copy of a theme, and a theme back into
 * the text or number a control shows. The functions keep no state and leave the theme passed in as
 * it is; an edit names just the fields it changes and lets copyWith carry over the rest. The
 * corner-radius functions are all keyed by the same enum, so a new radius needs a case in range,
 * reading and writing alike.
 */
#include "app/features/cockpit_theme/theme_inspector_edits.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/src/common/ascii_number.h"
#include "core/src/common/text_sanitize.h"

namespace kestrune::theme_inspector {
std::optional<CockpitThemeModel> withName(const CockpitThemeModel& theme, std::string_view text) {
  const std::string title = text::trimmed(text);
  if (title.empty()) return std::nullopt;
  std::string slug;
  // A gap is only remembered here and written once another kept character arrives, so runs
  // collapse and neither end gets an underscore: " Neon -- Blue! " gives the title "Neon -- Blue!"
  // and the slug "neon_blue".
  bool pendingGap = false;
  for (char c : title) {
    const unsigned char u = static_cast<unsigned char>(ascii::toLower(c));
    if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) {
      if (pendingGap && !slug.empty()) slug.push_back('_');
      pendingGap = false;
      slug.push_back(static_cast<char>(u));
    } else {
      pendingGap = true;
    }
  }
  ThemeChanges changes{.title = title};
  if (!slug.empty()) changes.slug = slug;
  return theme.copyWith(changes);
}

std::optional<std::string> localPathOfBackgroundField(std::string_view text) {
  const std::string value = text::trimmed(text);
  if (value.empty() || value.starts_with("http")) return std::nullopt;
  return value;
}

CockpitThemeModel withBackgroundField(const CockpitThemeModel& theme, std::string_view text) {
  const std::string value = text::trimmed(text);
  BackgroundChanges changes;
  changes.type = value.empty() ? CockpitBackgroundType::gradient : CockpitBackgroundType::image;
  if (value.starts_with("http")) {
    changes.imageUrl = value;
  } else if (!value.empty()) {
    changes.localImagePath = value;
  }
  return theme.copyWith({.background = theme.background.copyWith(changes)});
}

CockpitThemeModel withFaceShape(const CockpitThemeModel& theme, CockpitButtonShape shape) {
  // 48 is the top of the face-button slider, so leaving circle turns its 999 into 16, while 20 or
  // exactly 48 is carried over to the new shape.
  double radius = theme.faceButtonRadius > 48 ? 16 : theme.faceButtonRadius;
  if (shape == CockpitButtonShape::circle) radius = 999;
  return theme.copyWith({.faceButtonRadius = radius, .faceButtonShape = shape});
}

RadiusSlider radiusRange(RadiusField field) {
  switch (field) {
    case RadiusField::faceButton: return {2, 48};
    case RadiusField::dpad: return {2, 32};
    case RadiusField::shoulder: return {4, 36};
    case RadiusField::touchpad: return {4, 36};
  }
  return {0, 1};
}

double radiusOf(const CockpitThemeModel& theme, RadiusField field) {
  switch (field) {
    case RadiusField::faceButton: return theme.faceButtonRadius;
    case RadiusField::dpad: return theme.dpadRadius;
    case RadiusField::shoulder: return theme.shoulderRadius;
    case RadiusField::touchpad: return theme.touchpadRadius;
  }
  return 0;
}

// Stores the value as given; the range is not applied here, so a caller that wants a bounded
// radius has to pass one.
CockpitThemeModel withRadius(const CockpitThemeModel& theme, RadiusField field, double value) {
  switch (field) {
    case RadiusField::faceButton: return theme.copyWith({.faceButtonRadius = value});
    case RadiusField::dpad: return theme.copyWith({.dpadRadius = value});
    case RadiusField::shoulder: return theme.copyWith({.shoulderRadius = value});
    case RadiusField::touchpad: return theme.copyWith({.touchpadRadius = value});
  }
  return theme;
}

std::string radiusLabel(const CockpitThemeModel& theme, RadiusField field) {
  const RadiusSlider range = radiusRange(field);
  // Clamped for display only: a circle's 999 reads "48 px" while the theme keeps 999. Halves round
  // away from zero, so 12.5 reads "13 px".
  const double shown = std::clamp(radiusOf(theme, field), range.min, range.max);
  return std::to_string(static_cast<long long>(std::llround(shown))) + " px";
}

std::string backgroundFieldText(const CockpitThemeModel& theme) {
  if (theme.background.localImagePath) return *theme.background.localImagePath;
  if (theme.background.imageUrl) return *theme.background.imageUrl;
  return {};
}

bool sameHex(std::string_view a, std::string_view b) {
  return ascii::equalsIgnoreCase(a, b);
}

}  // namespace kestrune::theme_inspector
