/*
 * Builds request frames, checks reply frames, and converts between numbers, their byte encodings
 * and their text. One checksum routine serves both directions and covers everything before the
 * checksum byte, the end mark included. Tenths, sign-magnitude and BCD each have an encoder and a
 * matching decoder. The text parsers come in two tempers: the decimal one reports whether the
 * whole text was a number, the integer one always yields a value. Nothing here keeps state between
 * calls.
 */
#include "protocol/frame.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

namespace ravex::protocol {

// The sum modulo 256, so 0xF0 + 0x20 = 0x110 gives 0x10. A count of zero gives 0.
std::uint8_t ComputeFrameChecksum(const std::uint8_t* bytes, int count) {
    unsigned sum = 0;
    for (int i = 0; i < count; ++i) {
        sum += bytes[i];
    }
    return static_cast<std::uint8_t>(sum & 0xFF);
}

// The length test comes first because the end mark is read at length - 2; three bytes are the
// least that hold start, end mark and checksum separately.
bool IsValidReplyFrame(const std::uint8_t* bytes, int length) {
    if (bytes == nullptr || length < 3) {
        return false;
    }
    return bytes[0] == kReplyStart && bytes[length - 2] == kEndMark &&
           bytes[length - 1] == ComputeFrameChecksum(bytes, length - 1);
}

// Seven bytes surround the parameters: start, address, command, selector and count before them,
// end mark and checksum after. The checksum must be added last, since it sums all that is already
// in the frame.
std::vector<std::uint8_t> BuildRequestFrame(std::uint8_t address, CommandCode command,
                                            std::uint8_t selector,
                                            std::span<const std::uint8_t> params,
                                            int announcedCount) {
    std::vector<std::uint8_t> frame;
    frame.reserve(params.size() + kFrameOverhead);
    frame.push_back(kRequestStart);
    frame.push_back(address);
    frame.push_back(ToByte(command));
    frame.push_back(selector);
    // A negative announcedCount means the real parameter count. Any other value changes only the
    // count byte, not the parameters sent, and just its low eight bits go out: 260 is sent as 4.
    const auto count = announcedCount >= 0 ? announcedCount : static_cast<int>(params.size());
    frame.push_back(static_cast<std::uint8_t>(count & 0xFF));
    frame.insert(frame.end(), params.begin(), params.end());
    frame.push_back(kEndMark);
    frame.push_back(ComputeFrameChecksum(frame.data(), static_cast<int>(frame.size())));
    return frame;
}

// The cast to a signed 16-bit value makes the high bit a sign: 0xFF 0xFB is -5, so -0.5.
double DecodeTenths16(std::uint8_t high, std::uint8_t low) {
    const auto raw = static_cast<std::int16_t>(static_cast<std::uint16_t>((high << 8) | low));
    return raw / 10.0;
}

// Digits beyond the tenths are cut off, not rounded. Values out of range wrap modulo 65536, and
// infinity or NaN gives 0; FitsTenths16 tells beforehand whether a value fits.
std::uint16_t EncodeTenths16(double value) {
    // Near the top of the double range the product itself overflows.
    const double tenths = std::trunc(value * 10.0);
    if (!std::isfinite(tenths)) {
        return 0;
    }
    // fmod keeps the low 16 bits of any finite integer without overflowing a cast.
    const double wrapped = std::fmod(tenths, 65536.0);
    // fmod keeps the sign, so the cast goes through a signed type before masking: -0.5 becomes -5,
    // then 0xFFFB.
    const auto n = static_cast<std::int64_t>(wrapped);
    return static_cast<std::uint16_t>(static_cast<std::uint64_t>(n) & 0xFFFF);
}

// Tests the truncated tenths, the same number EncodeTenths16 stores, so the limits are -3276.8 and
// 3276.7.
bool FitsTenths16(double value) {
    const double tenths = std::trunc(value * 10.0);
    return std::isfinite(tenths) && tenths >= -32768.0 && tenths <= 32767.0;
}

// Bit 7 of the high byte is the sign and the other 15 bits the magnitude, unlike the two's
// complement of the tenths: -300 is 0x012C with the sign added, 0x81 0x2C. Magnitudes up to 32767
// survive the round trip.
void EncodeSignMagnitude16(int value, std::uint8_t& high, std::uint8_t& low) {
    // Work in unsigned so that INT_MIN has a magnitude too.
    const unsigned magnitude =
        value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    low = static_cast<std::uint8_t>(magnitude % 256);
    high = static_cast<std::uint8_t>((magnitude / 256) % 256);
    if (value < 0) {
        high = static_cast<std::uint8_t>(high | 0x80);
    }
}

int DecodeSignMagnitude16(std::uint8_t high, std::uint8_t low) {
    const int magnitude = ((high & 0x7F) << 8) | low;
    return (high & 0x80) != 0 ? -magnitude : magnitude;
}

// Tens go in the high nibble and units in the low one: 59 becomes 0x59. Two decimal digits need a
// value in 0..99.
std::uint8_t EncodeBcd(int value) {
    return static_cast<std::uint8_t>((((value / 10) << 4) | (value % 10)) & 0xFF);
}

// Nibbles above 9 are not rejected: 0xFF gives 165.
int DecodeBcd(std::uint8_t byte) { return (byte >> 4) * 10 + (byte & 0x0F); }

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the longest decimal floating-point prefix of `s` (sign, digits,
// point, digits, exponent); 0 when no number starts there.
std::size_t DecimalPrefixLength(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        ++i;
    }
    std::size_t digits = 0;
    while (i < s.size() && IsDigit(s[i])) {
        ++i;
        ++digits;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && IsDigit(s[i])) {
            ++i;
            ++digits;
        }
    }
    // A lone sign or point is no number, though "5." and ".5" are.
    if (digits == 0) {
        return 0;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) {
            ++j;
        }
        // The exponent counts only if a digit follows; for "1.5e" the prefix stays "1.5" and the
        // "e" is left over.
        if (j < s.size() && IsDigit(s[j])) {
            while (j < s.size() && IsDigit(s[j])) {
                ++j;
            }
            i = j;
        }
    }
    return i;
}

// Converts a prefix found above. Locale-independent (the point is always the
// decimal separator); out-of-range values become infinity or zero as strtod's.
double ConvertDecimal(std::string_view number) {
    bool negative = false;
    // from_chars takes no leading plus, so the sign is removed here and applied at the end.
    if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
        negative = number.front() == '-';
        number.remove_prefix(1);
    }
    double magnitude = 0.0;
    const auto [ptr, ec] =
        std::from_chars(number.data(), number.data() + number.size(), magnitude,
                        std::chars_format::general);
    // from_chars reports overflow and underflow with the same code and leaves magnitude untouched,
    // so the two must be told apart here.
    if (ec == std::errc::result_out_of_range) {
        // Decide overflow from the decimal exponent of the first non-zero digit.
        long exponent = 0;
        const auto e = number.find_first_of("eE");
        if (e != std::string_view::npos) {
            // strtol needs a terminated string, which a view does not promise; hence the copy.
            exponent = std::strtol(std::string(number.substr(e + 1)).c_str(), nullptr, 10);
            // strtol saturates; keep the sum below from overflowing.
            exponent = std::clamp(exponent, -1000000L, 1000000L);
        }
        const auto mantissa = number.substr(0, e);
        const auto point = mantissa.find('.');
        const auto intPart = mantissa.substr(0, point);
        const auto firstNonZero = intPart.find_first_not_of('0');
        long leading = 0;
        if (firstNonZero != std::string_view::npos) {
            leading = static_cast<long>(intPart.size() - firstNonZero);
        } else if (point != std::string_view::npos) {
            const auto frac = mantissa.substr(point + 1);
            const auto firstFraction = frac.find_first_not_of('0');
            // Zeros after the point lower the exponent: "0.001e400" has leading -2, and 400 - 2 is
            // above 0, so it overflows to infinity.
            leading = firstFraction == std::string_view::npos ? -1000000L
                                                              : -static_cast<long>(firstFraction);
        }
        magnitude = exponent + leading > 0 ? HUGE_VAL : 0.0;
    }
    (void)ptr;
    return negative ? -magnitude : magnitude;
}

}  // namespace

// value is written even when the result is false: "12abc" stores 12 and returns false. Only blanks
// may surround the number.
bool ParseDecimalText(std::string_view text, double& value) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    const char first = i < text.size() ? text[i] : '\0';
    const auto rest = text.substr(i);
    const auto prefix = DecimalPrefixLength(rest);
    value = prefix == 0 ? 0.0 : ConvertDecimal(rest.substr(0, prefix));
    // Zero is accepted only when the text starts with the digit 0. This refuses empty text,
    // non-numbers and underflow such as "1e-999", but also "-0" and ".0".
    if (value == 0.0 && first != '0') {
        return false;
    }
    i += prefix;
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    return i == text.size();
}

// Reads as far as the digits go and ignores the rest: "12abc" gives 12, and text without digits
// gives 0. Values too large stop at INT_MAX or INT_MIN.
int ParseEditInteger(std::string_view text) {
    std::size_t i = 0;
    // The C library's white space in the "C" locale.
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long magnitude = 0;
    // One more than INT_MAX, so that INT_MIN's magnitude fits. Capping at every digit keeps the
    // multiplication by 10 from overflowing, however long the text.
    constexpr long long kLimit = static_cast<long long>(INT_MAX) + 1;
    while (i < text.size() && IsDigit(text[i])) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > kLimit) {
            magnitude = kLimit;
        }
        ++i;
    }
    if (negative) {
        return static_cast<int>(-magnitude);
    }
    return magnitude > INT_MAX ? INT_MAX : static_cast<int>(magnitude);
}

}  // namespace ravex::protocol
