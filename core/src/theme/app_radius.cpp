/*
 * Holds the corner radius set and the light and dark shadow sets, blends sets of either kind, and
 * writes shadows as CSS text. A blend works downwards: a set blends its members, and these blend
 * their numbers with mix() and their colours with lerpArgb(). The shared sets are built on first
 * call and returned by const reference; blends are new values.
 */
#include "core/src/theme/app_radius.h"

#include <algorithm>
#include <cstdio>

#include "core/src/common/ascii_number.h"

namespace kestrune {

namespace {
// t is not clamped. At 0 the result is a; at 1 it can miss b by a rounding error.
double mix(double a, double b, double t) { return a + (b - a) * t; }
}  // namespace

CornerRadii CornerRadii::lerp(const CornerRadii& o, double t) const {
  return {mix(topLeft, o.topLeft, t), mix(topRight, o.topRight, t),
          mix(bottomRight, o.bottomRight, t), mix(bottomLeft, o.bottomLeft, t)};
}

const AppRadius& AppRadius::defaults() {
  // The values fill the members in declaration order, so reordering AppRadius would silently give
  // names other radii.
  static const AppRadius set{CornerRadii::all(0),    CornerRadii::all(4),    CornerRadii::all(8),
                             CornerRadii::all(12),   CornerRadii::all(16),   CornerRadii::all(24),
                             CornerRadii::all(32),   CornerRadii::all(9999), CornerRadii::all(9999),
                             CornerRadii::top(32),   CornerRadii::top(24),   CornerRadii::top(16)};
  return set;
}

AppRadius AppRadius::lerp(const AppRadius* o, double t) const {
  if (o == nullptr) return *this;
  return {none.lerp(o->none, t), xs.lerp(o->xs, t),       sm.lerp(o->sm, t),
          md.lerp(o->md, t),     lg.lerp(o->lg, t),       xl.lerp(o->xl, t),
          xxl.lerp(o->xxl, t),   pill.lerp(o->pill, t),   full.lerp(o->full, t),
          topXxl.lerp(o->topXxl, t), topXl.lerp(o->topXl, t), topLg.lerp(o->topLg, t)};
}

// The colour keeps its alpha and only the lengths change, so factor 0 leaves a shadow with zero
// lengths, not an invisible colour.
BoxShadow BoxShadow::scaled(double f) const {
  return {color, offsetX * f, offsetY * f, blurRadius * f, spreadRadius * f};
}

std::string BoxShadow::css() const {
  return ascii::general(offsetX) + "px " + ascii::general(offsetY) + "px " + ascii::general(blurRadius) + "px " +
         ascii::general(spreadRadius) + "px " + color.css();
}

ShadowList lerpShadows(const ShadowList& a, const ShadowList& b, double t) {
  ShadowList out;
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (i < a.size() && i < b.size()) {
      out.push_back({lerpArgb(a[i].color, b[i].color, t), mix(a[i].offsetX, b[i].offsetX, t),
                     mix(a[i].offsetY, b[i].offsetY, t), mix(a[i].blurRadius, b[i].blurRadius, t),
                     mix(a[i].spreadRadius, b[i].spreadRadius, t)});
    } else if (i < a.size()) {
      out.push_back(a[i].scaled(1.0 - t));
    } else {
      out.push_back(b[i].scaled(t));
    }
  }
  return out;
}

std::string shadowListCss(const ShadowList& list) {
  // CSS needs the keyword here, since an empty value would make the declaration invalid.
  if (list.empty()) return "none";
  std::string out;
  for (const auto& s : list) {
    if (!out.empty()) out += ", ";
    out += s.css();
  }
  return out;
}

const AppShadows& AppShadows::light() {
  // Entries read colour, x, y, blur, spread, with alpha in the colour's top byte: 0x14 is 20 of
  // 255, about 8 percent. The three glows have no offset and a spread of 1, so they surround the
  // box evenly.
  static const AppShadows set{
      {{Argb(0x140F172A), 0, 1, 3, 0}, {Argb(0x0A0F172A), 0, 1, 2, 0}},
      {{Argb(0x140F172A), 0, 4, 12, 0}},
      {{Argb(0x1F0F172A), 0, 8, 24, 0}},
      {{Argb(0x24D3002A), 0, 2, 8, 0}},
      {{Argb(0x2ED3002A), 0, 0, 12, 1}},
      {{Argb(0x2E00838F), 0, 0, 12, 1}},
      {{Argb(0x2E008744), 0, 0, 12, 1}},
  };
  return set;
}

const AppShadows& AppShadows::dark() {
  static const AppShadows set{
      {{Argb(0x99000000), 0, 2, 8, 0}},
      {{Argb(0xB3000000), 0, 6, 16, 0}},
      {{Argb(0xD9000000), 0, 12, 32, 0}},
      {{Argb(0x4DFF0032), 0, 2, 12, 0}},
      {{Argb(0x4DFF0032), 0, 0, 14, 1}},
      {{Argb(0x4D00F0FF), 0, 0, 14, 1}},
      {{Argb(0x4D00E676), 0, 0, 14, 1}},
  };
  return set;
}

AppShadows AppShadows::lerp(const AppShadows* o, double t) const {
  if (o == nullptr) return *this;
  return {lerpShadows(sm, o->sm, t),           lerpShadows(md, o->md, t),
          lerpShadows(lg, o->lg, t),           lerpShadows(accent, o->accent, t),
          lerpShadows(accentGlow, o->accentGlow, t), lerpShadows(cyanGlow, o->cyanGlow, t),
          lerpShadows(greenGlow, o->greenGlow, t)};
}

}  // namespace kestrune
