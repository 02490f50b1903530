#pragma once

#include <cstdint>
#include <string>

namespace kestrune {

// A 32-bit colour in #AARRGGBB order (alpha first), as the design writes it.
struct Argb {
  std::uint32_t value = 0;

  constexpr Argb() = default;
  constexpr explicit Argb(std::uint32_t v) : value(v) {}

  constexpr std::uint8_t a() const { return static_cast<std::uint8_t>(value >> 24); }
  constexpr std::uint8_t r() const { return static_cast<std::uint8_t>(value >> 16); }
  constexpr std::uint8_t g() const { return static_cast<std::uint8_t>(value >> 8); }
  constexpr std::uint8_t b() const { return static_cast<std::uint8_t>(value); }
  constexpr double alphaF() const { return a() / 255.0; }

  constexpr Argb withAlpha(std::uint8_t alpha) const {
    return Argb((value & 0x00FFFFFFu) | (static_cast<std::uint32_t>(alpha) << 24));
  }
  // Multiplies the alpha channel by `opacity` (0..1).
  Argb withOpacity(double opacity) const;

  // "rgba(r,g,b,a)" for GTK CSS.
  std::string css() const;

  friend constexpr bool operator==(Argb x, Argb y) { return x.value == y.value; }
};

// Channel-wise linear interpolation (alpha, red, green, blue), rounded to the nearest step.
Argb lerpArgb(Argb from, Argb to, double t);

// `top` painted with its own opacity over the opaque `bottom`; the result is opaque.
Argb compositeOver(Argb top, Argb bottom);
// Relative luminance of an opaque sRGB colour, 0 (black) to 1 (white).
double relativeLuminance(Argb color);
// Contrast ratio of two opaque colours, 1 to 21 (the ratio the usual readability thresholds
// such as 4.5:1 for body text are written in).
double contrastRatio(Argb a, Argb b);
// `color` moved in small steps towards black or white, whichever stands out more from `against`,
// until the two read at `minimum` (4.5:1, what body text needs); unchanged when they already do.
// For the few designed pairs that fall short: the dark palette's bright accent under white text
// (4:1) and an accent text on its own tint.
Argb readableShade(Argb color, Argb against, double minimum = 4.5);

enum class Brightness { dark, light };

// The palette: a brightness and 29 colours. Two constant palettes exist.
struct AppColors {
  Brightness brightness = Brightness::dark;
  Argb background, surface, surfaceSunken, surfaceRaised, panel, surfaceHighest;
  Argb borderSubtle, border, borderStrong;
  Argb textPrimary, textSecondary, textMuted;
  Argb accent, accentDark, accentLight;
  Argb cyan, green, yellow, error, inkDark, accentGlow;
  Argb statusAccent, statusGreen, statusRed, statusCyan, statusYellow;
  Argb white, black, grey;

  static const AppColors& dark();
  static const AppColors& light();

  bool isDark() const { return brightness == Brightness::dark; }

  // Interpolates towards `other`; with no other the receiver is returned unchanged.
  AppColors lerp(const AppColors* other, double t) const;

  friend bool operator==(const AppColors&, const AppColors&) = default;
};

// The colour roles of the toolkit-independent scheme the theme derives from a palette.
struct AppColorScheme {
  Brightness brightness = Brightness::dark;
  Argb primary, onPrimary, primaryContainer, onPrimaryContainer;
  Argb primaryFixed, primaryFixedDim, onPrimaryFixed, onPrimaryFixedVariant;
  Argb secondary, onSecondary, secondaryContainer, onSecondaryContainer;
  Argb secondaryFixed, secondaryFixedDim, onSecondaryFixed, onSecondaryFixedVariant;
  Argb tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
  Argb tertiaryFixed, tertiaryFixedDim, onTertiaryFixed, onTertiaryFixedVariant;
  Argb error, onError, errorContainer, onErrorContainer;
  Argb surface, onSurface, surfaceDim, surfaceBright;
  Argb surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
      surfaceContainerHighest;
  Argb onSurfaceVariant, outline, outlineVariant, inverseSurface, onInverseSurface, inversePrimary,
      surfaceTint;
};

AppColorScheme toColorScheme(const AppColors& colors);

}  // namespace kestrune
