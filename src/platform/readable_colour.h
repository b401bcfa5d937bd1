// Colours the program sets itself (the clock line, the live values, a failed
// frame), kept readable on whatever palette the desktop gives: the program's
// colours were chosen for a light window, and a dark theme would otherwise
// draw dark blue on dark grey.
#pragma once

#include <QColor>

namespace ravex::platform {

// The contrast ratio of two colours, 1 to 21, as the web's accessibility
// guidelines define it (relative luminance of the sRGB values).
double ContrastRatio(const QColor& a, const QColor& b);

// Text at least this far from its background reads as body text.
inline constexpr double kReadableContrast = 4.5;
// On a light background a colour that keeps at least this contrast stays as
// it always was (the red clock line is 3.5:1 on light grey).
inline constexpr double kKeptContrastOnLight = 3.0;

// `wanted` as it is where it reads on `background`; otherwise the same hue
// and saturation, lightened on a dark background or darkened on a light one,
// just far enough for kReadableContrast (or as far as black or white go).
QColor ReadableColour(const QColor& wanted, const QColor& background);

}  // namespace ravex::platform
