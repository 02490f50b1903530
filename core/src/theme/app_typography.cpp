/*
 * Builds text styles from fixed measures and a given colour, then spreads them over the slots of a
 * TextTheme.
 */
#include "core/src/theme/app_typography.h"

namespace kestrune {

namespace {
TextStyle make(const char* family, double size, int weight, double spacing, double linePx,
               bool tabular, Argb color) {
  // The line height is stored as a ratio: 30 px on a 24 px size gives 1.25. A later withSize(16)
  // therefore gets a 20 px line. The size must not be zero.
  return TextStyle{family, size, weight, spacing, linePx / size, tabular, color};
}
}  // namespace

TextStyle AppTypography::displayLg(Argb c) { return make(kFamilyDisplay, 24, 700, -0.48, 30, false, c); }
TextStyle AppTypography::headlineMd(Argb c) { return make(kFamilyDisplay, 16, 700, -0.16, 22, false, c); }
TextStyle AppTypography::titleMd(Argb c) { return make(kFamilyDisplay, 14, 700, -0.14, 19, false, c); }
TextStyle AppTypography::titleSm(Argb c) { return make(kFamilyDisplay, 13, 600, 0, 18, false, c); }
TextStyle AppTypography::bodyBold(Argb c) { return make(kFamilyBody, 11.5, 700, 0, 16, false, c); }
TextStyle AppTypography::bodyBase(Argb c) { return make(kFamilyBody, 11.5, 400, 0, 16, false, c); }
// 10 is below kMinReadableTextSize and is stored unchanged; readableTextSize() would turn it into
// 11.
TextStyle AppTypography::captionSm(Argb c) { return make(kFamilyBody, 10, 400, 0, 14, false, c); }
TextStyle AppTypography::labelMd(Argb c) { return make(kFamilyBody, 11, 600, 0.1, 15, false, c); }
TextStyle AppTypography::telemetryMonoMd(Argb c) { return make(kFamilyMono, 11, 700, 0.44, 15, true, c); }
TextStyle AppTypography::telemetryMonoSm(Argb c) { return make(kFamilyMono, 9.5, 600, 0.48, 13, true, c); }

TextTheme AppTypography::createTextTheme(Argb c) {
  // Ten styles fill twelve slots, as headlineMd and titleMd serve two each. labelMedium and
  // labelSmall take the monospaced styles, unlike labelLarge.
  TextTheme t;
  t.displayLarge = displayLg(c);
  t.headlineMedium = headlineMd(c);
  t.headlineSmall = headlineMd(c);
  t.titleLarge = titleMd(c);
  t.titleMedium = titleMd(c);
  t.titleSmall = titleSm(c);
  t.bodyLarge = bodyBold(c);
  t.bodyMedium = bodyBase(c);
  t.bodySmall = captionSm(c);
  t.labelLarge = labelMd(c);
  t.labelMedium = telemetryMonoMd(c);
  t.labelSmall = telemetryMonoSm(c);
  return t;
}

// The array bound is repeated in the header, so change both together; too few entries would leave
// ones with a null family.
const AppTypography::FontRequest AppTypography::kPreloadFirstStage[6] = {
    {kFamilyDisplay, 700}, {kFamilyDisplay, 600}, {kFamilyBody, 400},
    {kFamilyBody, 700},    {kFamilyMono, 700},    {kFamilyMono, 600}};
const AppTypography::FontRequest AppTypography::kPreloadSecondStage[1] = {{kFamilyBody, 500}};

}  // namespace kestrune
