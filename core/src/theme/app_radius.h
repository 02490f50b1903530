#pragma once

#include <vector>

#include "core/src/theme/app_colors.h"

namespace kestrune {

// Circular corner radii of one rounded rectangle, in logical pixels.
struct CornerRadii {
  double topLeft = 0, topRight = 0, bottomRight = 0, bottomLeft = 0;

  static constexpr CornerRadii all(double r) { return {r, r, r, r}; }
  static constexpr CornerRadii top(double r) { return {r, r, 0, 0}; }

  CornerRadii lerp(const CornerRadii& other, double t) const;
  friend bool operator==(const CornerRadii&, const CornerRadii&) = default;
};

struct AppRadius {
  CornerRadii none, xs, sm, md, lg, xl, xxl, pill, full, topXxl, topXl, topLg;

  static const AppRadius& defaults();
  AppRadius lerp(const AppRadius* other, double t) const;
  friend bool operator==(const AppRadius&, const AppRadius&) = default;
};

struct BoxShadow {
  Argb color;
  double offsetX = 0, offsetY = 0, blurRadius = 0, spreadRadius = 0;

  BoxShadow scaled(double factor) const;
  // "x y blur spread colour" for a GTK CSS box-shadow list.
  std::string css() const;
  friend bool operator==(const BoxShadow&, const BoxShadow&) = default;
};

using ShadowList = std::vector<BoxShadow>;

struct AppShadows {
  ShadowList sm, md, lg, accent, accentGlow, cyanGlow, greenGlow;

  static const AppShadows& light();
  static const AppShadows& dark();
  AppShadows lerp(const AppShadows* other, double t) const;
  friend bool operator==(const AppShadows&, const AppShadows&) = default;
};

// Pairwise interpolation; a shadow without a partner grows from (or shrinks to) nothing.
ShadowList lerpShadows(const ShadowList& a, const ShadowList& b, double t);
std::string shadowListCss(const ShadowList& list);

}  // namespace kestrune
