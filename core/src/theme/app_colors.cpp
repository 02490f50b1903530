/*
 * Defines the dark and light palettes, blends between them and derives a wider set of colour roles
 * from either. The colour arithmetic is layered: compositeOver and readableShade build on the
 * channel blend of lerpArgb, and contrastRatio rests on relativeLuminance. The two palettes are
 * shared constants handed out by reference, while blends and schemes are new values. A palette
 * blended by AppColors::lerp can go on to toColorScheme, which picks its dark or light branch from
 * the brightness chosen in the blend.
 */
#include "core/src/theme/app_colors.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "core/src/common/ascii_number.h"

namespace kestrune {

namespace {

// Halves round away from zero: 10 to 20 at 0.25 is 12.5 and gives 13. The clamp covers a t outside
// 0..1, where 200 to 250 at 2 would reach 300 and wrap in the cast.
std::uint8_t lerpChannel(std::uint8_t a, std::uint8_t b, double t) {
  const double v = a + (static_cast<double>(b) - a) * t;
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// A colour left unassigned here still compiles and stays 0, which is fully transparent black.
constexpr AppColors makeDark() {
  AppColors c;
  c.brightness = Brightness::dark;
  c.background = Argb(0xFF0B0D12);
  c.surface = Argb(0xFF141821);
  c.surfaceSunken = Argb(0xFF0E1117);
  c.surfaceRaised = Argb(0xFF1E2432);
  c.panel = Argb(0xFF0F1219);
  c.surfaceHighest = Argb(0xFF272F40);
  c.borderSubtle = Argb(0xFF1E2433);
  c.border = Argb(0xFF222836);
  c.borderStrong = Argb(0xFF2E3648);
  c.textPrimary = Argb(0xFFF2F5FA);
  c.textSecondary = Argb(0xFF8C96A8);
  c.textMuted = Argb(0xFF848EA0);
  c.accent = Argb(0xFFFF0032);
  c.accentDark = Argb(0xFFCC0028);
  c.accentLight = Argb(0xFFFF335B);
  c.cyan = Argb(0xFF00F0FF);
  c.green = Argb(0xFF00E676);
  c.yellow = Argb(0xFFFFD600);
  c.error = Argb(0xFFFF4D42);
  c.inkDark = Argb(0xFF0B0D12);
  // The accent's red, green and blue at alpha 0x29, about 16% opacity. It is a separate literal,
  // as is statusAccent, so a new accent has to be entered in all three places.
  c.accentGlow = Argb(0x29FF0032);
  c.statusAccent = Argb(0xFFFF0032);
  c.statusGreen = Argb(0xFF00E676);
  c.statusRed = Argb(0xFFFF4D42);
  c.statusCyan = Argb(0xFF00F0FF);
  c.statusYellow = Argb(0xFFFFD600);
  c.white = Argb(0xFFFFFFFF);
  c.black = Argb(0xFF000000);
  c.grey = Argb(0xFF444444);
  return c;
}

constexpr AppColors makeLight() {
  AppColors c;
  c.brightness = Brightness::light;
  c.background = Argb(0xFFF4F6F9);
  c.surface = Argb(0xFFFFFFFF);
  c.surfaceSunken = Argb(0xFFE5E9F0);
  c.surfaceRaised = Argb(0xFFD8DEE9);
  c.panel = Argb(0xFFFFFFFF);
  c.surfaceHighest = Argb(0xFFCBD5E1);
  c.borderSubtle = Argb(0xFFCBD5E1);
  c.border = Argb(0xFFCBD5E1);
  c.borderStrong = Argb(0xFF94A3B8);
  c.textPrimary = Argb(0xFF0F172A);
  c.textSecondary = Argb(0xFF475569);
  c.textMuted = Argb(0xFF526075);
  c.accent = Argb(0xFFD3002A);
  c.accentDark = Argb(0xFFA5001F);
  c.accentLight = Argb(0xFFB50024);
  c.cyan = Argb(0xFF006870);
  c.green = Argb(0xFF006B36);
  c.yellow = Argb(0xFF865600);
  c.error = Argb(0xFFBA1A1A);
  c.inkDark = Argb(0xFF0F172A);
  c.accentGlow = Argb(0x24D3002A);
  c.statusAccent = Argb(0xFFD3002A);
  c.statusGreen = Argb(0xFF006B36);
  c.statusRed = Argb(0xFFD3002A);
  c.statusCyan = Argb(0xFF006870);
  c.statusYellow = Argb(0xFF865600);
  c.white = Argb(0xFFFFFFFF);
  c.black = Argb(0xFF000000);
  c.grey = Argb(0xFF444444);
  return c;
}

// Member list used by lerp so that adding a colour is one line.
constexpr Argb AppColors::*kColorMembers[] = {
    &AppColors::background,   &AppColors::surface,        &AppColors::surfaceSunken,
    &AppColors::surfaceRaised, &AppColors::panel,         &AppColors::surfaceHighest,
    &AppColors::borderSubtle, &AppColors::border,         &AppColors::borderStrong,
    &AppColors::textPrimary,  &AppColors::textSecondary,  &AppColors::textMuted,
    &AppColors::accent,       &AppColors::accentDark,     &AppColors::accentLight,
    &AppColors::cyan,         &AppColors::green,          &AppColors::yellow,
    &AppColors::error,        &AppColors::inkDark,        &AppColors::accentGlow,
    &AppColors::statusAccent, &AppColors::statusGreen,    &AppColors::statusRed,
    &AppColors::statusCyan,   &AppColors::statusYellow,   &AppColors::white,
    &AppColors::black,        &AppColors::grey,
};
// Catches a list edited without its count. A colour added to AppColors but not listed still
// compiles, and lerp would then keep the receiver's colour for it.
static_assert(std::size(kColorMembers) == 29);

}  // namespace

// Scales the alpha already present instead of replacing it: alpha 128 at 0.5 gives 64. With the
// factor held to 0..1 the result never exceeds the old alpha and fits a byte.
Argb Argb::withOpacity(double opacity) const {
  const double o = std::clamp(opacity, 0.0, 1.0);
  return withAlpha(static_cast<std::uint8_t>(std::lround(a() * o)));
}

std::string Argb::css() const {
  return "rgba(" + std::to_string(r()) + "," + std::to_string(g()) + "," + std::to_string(b()) + "," +
         ascii::general(alphaF(), 4) + ")";
}

// The channels are widened before shifting because a byte promotes to signed int, where an alpha
// of 128 or more shifted by 24 would not fit.
Argb lerpArgb(Argb from, Argb to, double t) {
  return Argb((static_cast<std::uint32_t>(lerpChannel(from.a(), to.a(), t)) << 24) |
              (static_cast<std::uint32_t>(lerpChannel(from.r(), to.r(), t)) << 16) |
              (static_cast<std::uint32_t>(lerpChannel(from.g(), to.g(), t)) << 8) |
              lerpChannel(from.b(), to.b(), t));
}

// Uses the top's alpha as the blend position. Both ends are made opaque first, so the blended
// alpha stays 255. White at alpha 128 over black gives 128 in each colour channel.
Argb compositeOver(Argb top, Argb bottom) {
  return lerpArgb(bottom.withAlpha(0xFF), top.withAlpha(0xFF), top.alphaF());
}

// Channels are linearised before weighting because sRGB values are not proportional to light. The
// weights add up to 1, so white gives 1. Alpha is ignored, so a translucent colour has to go
// through compositeOver first.
double relativeLuminance(Argb color) {
  auto linear = [](std::uint8_t channel) {
    const double v = channel / 255.0;
    // Channel values up to 10 take the straight segment (10 / 255 is about 0.039); from 11 on the
    // power curve applies.
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(color.r()) + 0.7152 * linear(color.g()) + 0.0722 * linear(color.b());
}

// Ordering by luminance makes the arguments interchangeable. The 0.05 terms keep the divisor above
// zero: white against black is 1.05 / 0.05 = 21.
double contrastRatio(Argb a, Argb b) {
  const double la = relativeLuminance(a), lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Contrast is measured with the colour opaque and its own alpha is put back at the end, so a
// translucent colour may read weaker on screen than the minimum asked for.
Argb readableShade(Argb color, Argb against, double minimum) {
  const Argb opaque = color.withAlpha(0xFF);
  const Argb target = contrastRatio(Argb(0xFF000000), against) > contrastRatio(Argb(0xFFFFFFFF), against)
                          ? Argb(0xFF000000)
                          : Argb(0xFFFFFFFF);
  Argb shade = opaque;
  // Tests before each 2% step, so it stops at the first shade that reaches the minimum. Blending
  // from the original colour each time keeps rounding errors from adding up. Step 50 is pure black
  // or white, returned even if the minimum is still not met.
  for (int step = 1; step <= 50 && contrastRatio(shade, against) < minimum; ++step) {
    shade = lerpArgb(opaque, target, step / 50.0);
  }
  return shade.withAlpha(color.a());
}

const AppColors& AppColors::dark() {
  static constexpr AppColors palette = makeDark();
  return palette;
}

const AppColors& AppColors::light() {
  static constexpr AppColors palette = makeLight();
  return palette;
}

AppColors AppColors::lerp(const AppColors* other, double t) const {
  if (other == nullptr) return *this;
  AppColors out = *this;
  // A NaN t takes the other's brightness, as t >= 0.5 does.
  out.brightness = (std::isnan(t) || t >= 0.5) ? other->brightness : brightness;
  // Halfway from dark to light, the background channels 11, 13, 18 and 244, 246, 249 blend to 128,
  // 130, 134. Brightness cannot blend, so it has already switched to light at that point.
  for (auto member : kColorMembers) out.*member = lerpArgb(this->*member, other->*member, t);
  return out;
}

// Roles taken from the same palette entry in both modes are set first, the rest in the branches. A
// new role needs a value in both branches, or it stays transparent black in one mode.
AppColorScheme toColorScheme(const AppColors& c) {
  AppColorScheme s;
  s.brightness = c.brightness;
  s.primary = c.accent;
  s.onPrimary = c.white;
  s.secondary = c.cyan;
  s.tertiary = c.green;
  s.error = c.error;
  s.onError = c.white;
  s.surface = c.surface;
  s.onSurface = c.textPrimary;
  s.surfaceContainerHigh = c.surfaceRaised;
  s.surfaceContainerHighest = c.surfaceHighest;
  s.onSurfaceVariant = c.textSecondary;
  s.outline = c.borderStrong;
  s.outlineVariant = c.borderSubtle;
  // Inverse surfaces swap text and ground: the text colour becomes the surface, and each branch
  // picks a ground colour to write on it.
  s.inverseSurface = c.textPrimary;
  s.surfaceTint = c.accent;
  // The literals below do not follow the palette. Across a blended transition they jump when the
  // brightness flips, while the roles copied from the palette move gradually.
  if (c.isDark()) {
    s.primaryContainer = c.accentDark;
    s.onPrimaryContainer = c.white;
    s.primaryFixed = Argb(0xFFFFDAD7);
    s.primaryFixedDim = Argb(0xFFFFB3AF);
    s.onPrimaryFixed = Argb(0xFF410005);
    s.onPrimaryFixedVariant = Argb(0xFF930018);
    s.onSecondary = Argb(0xFF00363A);
    s.secondaryContainer = Argb(0xFF004F54);
    s.onSecondaryContainer = c.cyan;
    s.secondaryFixed = Argb(0xFF7DF4FF);
    s.secondaryFixedDim = Argb(0xFF00DBE9);
    s.onSecondaryFixed = Argb(0xFF002022);
    s.onSecondaryFixedVariant = Argb(0xFF004F54);
    s.onTertiary = Argb(0xFF003918);
    s.tertiaryContainer = Argb(0xFF005226);
    s.onTertiaryContainer = c.green;
    s.tertiaryFixed = Argb(0xFF62FF96);
    s.tertiaryFixedDim = c.green;
    s.onTertiaryFixed = Argb(0xFF00210B);
    s.onTertiaryFixedVariant = Argb(0xFF005226);
    s.errorContainer = Argb(0xFF93000A);
    s.onErrorContainer = Argb(0xFFFFDAD6);
    // In the dark palette the containers grow lighter from lowest to highest: background, sunken,
    // surface, then the raised and highest tones set above.
    s.surfaceDim = c.background;
    s.surfaceBright = c.surfaceHighest;
    s.surfaceContainerLowest = c.background;
    s.surfaceContainerLow = c.surfaceSunken;
    s.surfaceContainer = c.surface;
    s.onInverseSurface = c.background;
    s.inversePrimary = Argb(0xFFD3002A);
  } else {
    s.primaryContainer = Argb(0xFFFFDAD8);
    s.onPrimaryContainer = Argb(0xFF410006);
    s.primaryFixed = Argb(0xFFFFDAD8);
    s.primaryFixedDim = Argb(0xFFFFB3B0);
    s.onPrimaryFixed = Argb(0xFF410006);
    s.onPrimaryFixedVariant = Argb(0xFF93001A);
    s.onSecondary = c.white;
    s.secondaryContainer = Argb(0xFF8FEEFC);
    s.onSecondaryContainer = Argb(0xFF004F56);
    s.secondaryFixed = Argb(0xFF92F1FE);
    s.secondaryFixedDim = Argb(0xFF75D5E2);
    s.onSecondaryFixed = Argb(0xFF001F23);
    s.onSecondaryFixedVariant = Argb(0xFF004F56);
    s.onTertiary = c.white;
    s.tertiaryContainer = Argb(0xFFB7F397);
    s.onTertiaryContainer = Argb(0xFF00210B);
    s.tertiaryFixed = Argb(0xFFC4E7FF);
    s.tertiaryFixedDim = Argb(0xFF80D0FC);
    s.onTertiaryFixed = Argb(0xFF001E2C);
    s.onTertiaryFixedVariant = Argb(0xFF004C69);
    s.errorContainer = Argb(0xFFFFDAD6);
    s.onErrorContainer = Argb(0xFF93000A);
    // The light order runs the other way, from the white surface at lowest to darker tones at
    // highest.
    s.surfaceDim = c.surfaceSunken;
    s.surfaceBright = c.surface;
    s.surfaceContainerLowest = c.surface;
    s.surfaceContainerLow = c.background;
    s.surfaceContainer = c.surfaceSunken;
    s.onInverseSurface = c.surface;
    s.inversePrimary = Argb(0xFFFFB3B0);
  }
  return s;
}

}  // namespace kestrune
