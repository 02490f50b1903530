#pragma once

#include <optional>
#include <string>

#include "core/src/theme/app_colors.h"

namespace kestrune {

inline constexpr const char* kFamilyDisplay = "Space Grotesk";
inline constexpr const char* kFamilyBody = "Inter";
inline constexpr const char* kFamilyMono = "JetBrains Mono";

struct TextStyle {
  std::string family;
  double size = 0;           // logical pixels
  int weight = 400;
  double letterSpacing = 0;  // logical pixels
  double height = 1.0;       // line height as a multiple of the size
  bool tabularFigures = false;
  Argb color;

  TextStyle withWeight(int w) const { TextStyle s = *this; s.weight = w; return s; }
  TextStyle withSize(double px) const { TextStyle s = *this; s.size = px; return s; }
  TextStyle withColor(Argb c) const { TextStyle s = *this; s.color = c; return s; }
  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

// Slots of the text theme; unset slots keep the toolkit's defaults.
struct TextTheme {
  std::optional<TextStyle> displayLarge, headlineMedium, headlineSmall, titleLarge, titleMedium,
      titleSmall, bodyLarge, bodyMedium, bodySmall, labelLarge, labelMedium, labelSmall;
};

// No text is drawn smaller than this (logical pixels), at any density and window size: the
// smaller styles and the density's scaling stop here.
inline constexpr double kMinReadableTextSize = 11;
inline double readableTextSize(double size) { return size < kMinReadableTextSize ? kMinReadableTextSize : size; }

struct AppTypography {
  static TextStyle displayLg(Argb color);
  static TextStyle headlineMd(Argb color);
  static TextStyle titleMd(Argb color);
  static TextStyle titleSm(Argb color);
  static TextStyle bodyBold(Argb color);
  static TextStyle bodyBase(Argb color);
  static TextStyle captionSm(Argb color);
  static TextStyle labelMd(Argb color);
  static TextStyle telemetryMonoMd(Argb color);
  static TextStyle telemetryMonoSm(Argb color);

  static TextTheme createTextTheme(Argb color);

  // The six family/weight pairs warmed at start, then the one of the second stage.
  struct FontRequest { const char* family; int weight; };
  static const FontRequest kPreloadFirstStage[6];
  static const FontRequest kPreloadSecondStage[1];
};

}  // namespace kestrune
