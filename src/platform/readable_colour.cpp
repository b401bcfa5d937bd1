#include "platform/readable_colour.h"

#include <algorithm>
#include <cmath>

namespace ravex::platform {

namespace {

double Linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& c) {
    const QColor rgb = c.toRgb();
    return 0.2126 * Linear(rgb.redF()) + 0.7152 * Linear(rgb.greenF()) +
           0.0722 * Linear(rgb.blueF());
}

// The luminance at which black and white text have the same contrast.
constexpr double kMiddleLuminance = 0.1791;

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableColour(const QColor& wanted, const QColor& background) {
    const bool lightBackground = Luminance(background) >= kMiddleLuminance;
    const double ratio = ContrastRatio(wanted, background);
    if (ratio >= kReadableContrast || (lightBackground && ratio >= kKeptContrastOnLight &&
                                       Luminance(wanted) < Luminance(background))) {
        return wanted;
    }
    float hue = 0;
    float saturation = 0;
    float lightness = 0;
    float alpha = 1;
    wanted.toHsl().getHslF(&hue, &saturation, &lightness, &alpha);
    if (hue < 0) {  // a grey has no hue
        hue = 0;
        saturation = 0;
    }
    // Steps of one level of an 8-bit channel: the first that reads is the
    // colour closest to the one asked for.
    constexpr int kSteps = 255;
    QColor candidate = wanted;
    for (int step = 1; step <= kSteps; ++step) {
        const float shift = static_cast<float>(step) / kSteps;
        const float l = lightBackground ? std::max(0.0f, lightness - shift)
                                        : std::min(1.0f, lightness + shift);
        candidate = QColor::fromHslF(hue, saturation, l, alpha).toRgb();
        if (ContrastRatio(candidate, background) >= kReadableContrast || l <= 0.0f || l >= 1.0f) {
            break;
        }
    }
    return candidate;
}

}  // namespace ravex::platform
