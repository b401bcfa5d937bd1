/*
 * Turns the text of single options into typed values for the commands. Each parser takes the
 * option's name only to put it in the UsageError it throws, so no caller gets a value back for a
 * text that was refused.
 */
#include "ctl/ctl_values.h"

#include <cerrno>
#include <cstdlib>

namespace ravex::ctl {

using namespace ravex::protocol;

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
    // strtod alone would take "0x1F", "inf" or " 5" whole; the character set refuses them. The end
    // check refuses a number with a tail, such as "5-3".
    if (text.empty() || end != text.c_str() + text.size() ||
        text.find_first_not_of("0123456789+-.eE") != std::string::npos) {
        throw UsageError{"--" + name + " wants decimal numbers, not '" + text + "'"};
    }
}

ChannelLimits ParseLimitPair(const std::string& name, const std::string& text) {
    // Split at the first colon: "30:10:5" leaves "10:5" as the lower limit, which CheckDecimal
    // refuses.
    const auto colon = text.find(':');
    if (colon == std::string::npos) {
        throw UsageError{"--" + name + " wants UPPER:LOWER, not '" + text + "'"};
    }
    const std::string upper = text.substr(0, colon);
    const std::string lower = text.substr(colon + 1);
    CheckDecimal(name, upper);
    CheckDecimal(name, lower);
    return ParseChannelLimits(upper, lower);
}

LoggerKind KindOf(const Args& args) {
    // Built from kAllLoggerKinds, so a kind added there is accepted and listed here too.
    std::vector<std::pair<const char*, LoggerKind>> kinds;
    for (const LoggerKind kind : kAllLoggerKinds) {
        kinds.emplace_back(LoggerKindName(kind), kind);
    }
    return Choose<LoggerKind>("kind", args.Get("kind").value_or("th"), kinds);
}

RecordUnit RecordUnitOf(const Args& args) {
    return Choose<RecordUnit>("unit", args.Require("unit"),
                              {{"hours", RecordUnit::Hours}, {"minutes", RecordUnit::Minutes}});
}

}  // namespace ravex::ctl
