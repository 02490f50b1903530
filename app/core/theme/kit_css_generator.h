#pragma once

#include <string>

#include "core/src/theme/app_theme.h"
#include "core/src/theme/numeric_padding_extension.h"

namespace kestrune {

// The application's one style sheet, generated from the tokens: colours of the palette, lengths
// scaled for the window and density, transitions off under reduced motion.
std::string generateKitCss(const AppTheme& theme, const ResponsiveScale& scale);

// The keyboard focus ring's colour: the palette's cyan, apart from the accent red that also marks
// errors and the close button, and readable on both palettes' backgrounds and surfaces.
Argb focusRingColor(const AppColors& colors);

// "font-family: ...; font-size: ...; ..." for one text style (size given separately, in px).
std::string textStyleCss(const TextStyle& style, double sizePx);

}  // namespace kestrune
