// The values of ravexctl's options, read the same way by every command that
// takes them: a single-logger write and a batch of the same setting refuse
// the same texts with the same words.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ctl/ctl_args.h"
#include "protocol/device_requests.h"
#include "protocol/domain.h"

namespace ravex::ctl {

// The value of `choices` that `text` names; a UsageError listing them otherwise.
template <typename T>
T Choose(const std::string& name, const std::string& text,
         const std::vector<std::pair<const char*, T>>& choices) {
    std::string names;
    for (const auto& [word, value] : choices) {
        if (text == word) {
            return value;
        }
        names += names.empty() ? word : std::string("|") + word;
    }
    throw UsageError{"--" + name + " wants " + names + ", not '" + text + "'"};
}

// on or off.
bool ParseOnOff(const std::string& name, const std::string& text);

// A decimal number as a whole (the window would take the number it starts
// with). inf, nan and hex are no numbers; a decimal too large for a double
// (1e400) is one, which the range checks then refuse.
void CheckDecimal(const std::string& name, const std::string& text);

// UPPER:LOWER of --ch1 / --ch2, read the way the window reads its edits.
protocol::ChannelLimits ParseLimitPair(const std::string& name, const std::string& text);

// --kind (default th).
protocol::LoggerKind KindOf(const Args& args);

// --unit hours|minutes.
protocol::RecordUnit RecordUnitOf(const Args& args);

}  // namespace ravex::ctl
