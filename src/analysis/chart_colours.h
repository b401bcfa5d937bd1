// The colours of a history's chart, for the window's chart and the PDF
// report's alike, so that channel 1 is one colour wherever it is drawn. Plain
// RGB: the folders that draw make their own colour objects of them.
#pragma once

#include <array>

namespace ravex::analysis {

struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;
};

// Channel 1 and channel 2.
inline constexpr std::array<Rgb, 2> kChannelColours = {{{0x1f, 0x5f, 0xbf}, {0x2e, 0x8b, 0x3a}}};
// The limit lines, dashed: the upper red, the lower orange.
inline constexpr Rgb kUpperLimitColour{0xd0, 0x30, 0x30};
inline constexpr Rgb kLowerLimitColour{0xe0, 0x80, 0x10};
// One colour per label of a network, repeated after ten.
inline constexpr std::array<Rgb, 10> kLabelColours = {{{0x1f, 0x5f, 0xbf},
                                                       {0x2e, 0x8b, 0x3a},
                                                       {0x8e, 0x44, 0xad},
                                                       {0xb0, 0x5a, 0x00},
                                                       {0x00, 0x83, 0x8f},
                                                       {0x9c, 0x27, 0x5f},
                                                       {0x55, 0x6b, 0x2f},
                                                       {0x3f, 0x51, 0xb5},
                                                       {0x79, 0x55, 0x48},
                                                       {0x60, 0x7d, 0x8b}}};

}  // namespace ravex::analysis
