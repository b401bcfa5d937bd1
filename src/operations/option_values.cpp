/*
 * Turns option texts into values and throws a UsageError that names the option and quotes the text
 * when it cannot be read. A limit pair is split first and both halves pass the decimal check
 * before the protocol parser sees them.
 */
#include "operations/option_values.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>

namespace ravex::operations {

int ParseInt(const std::string& name, const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars skips no blanks and takes no leading plus, so "+5" is refused. "12x" yields 12
    // but leaves ptr short of end, and a number beyond int sets ec.
    if (text.empty() || ec != std::errc() || ptr != end) {
        throw UsageError{"--" + name + " wants an integer, not '" + text + "'"};
    }
    return value;
}

bool ParseOnOff(const std::string& name, const std::string& text) {
    if (text == "on") {
        return true;
    }
    if (text == "off") {
        return false;
    }
    throw UsageError{"--" + name + " wants on or off, not '" + text + "'"};
}

void CheckDecimal(const std::string& name, const std::string& text) {
    char* end = nullptr;
    errno = 0;
    (void)std::strtod(text.c_str(), &end);
    // strtod skips leading blanks, so " 1" is read to its end and only the character list turns it
    // away.
    if (text.empty() || end != text.c_str() + text.size() ||
        text.find_first_not_of("0123456789+-.eE") != std::string::npos) {
        throw UsageError{"--" + name + " wants decimal numbers, not '" + text + "'"};
    }
}

protocol::ChannelLimits ParseLimitPair(const std::string& name, const std::string& text) {
    // The first colon splits: "5:3:1" leaves "3:1" as the lower half, which CheckDecimal refuses,
    // as it does the empty half of ":3".
    const auto colon = text.find(':');
    if (colon == std::string::npos) {
        throw UsageError{"--" + name + " wants UPPER:LOWER, not '" + text + "'"};
    }
    const std::string upper = text.substr(0, colon);
    const std::string lower = text.substr(colon + 1);
    CheckDecimal(name, upper);
    CheckDecimal(name, lower);
    return protocol::ParseChannelLimits(upper, lower);
}

}  // namespace ravex::operations
