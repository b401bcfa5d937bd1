// The values of a setting command's options, read the same way by every
// front end that runs the command and by ravexctl's batch: the same texts
// are refused with the same words.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "protocol/device_requests.h"
#include "protocol/domain.h"

namespace ravex::operations {

// A wrong option or value: ravexctl shows the text with a hint and exits 2;
// a window shows it as the value it cannot take.
struct UsageError {
    std::string text;
};

// The integer value of option --name; a UsageError for anything else.
int ParseInt(const std::string& name, const std::string& text);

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

}  // namespace ravex::operations
