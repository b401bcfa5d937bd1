// ravexctl's command line: every option defined once, read with CLI11, and
// the command word. Options may stand before or after the command.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ravex::ctl {

// A wrong command line: the text goes to stderr with a hint, exit status 2.
struct UsageError {
    std::string text;
};

// What the command line holds, by option name without its dashes.
struct Args {
    std::string command;
    // "archive": its action ("list", "backup" …) and the words after it;
    // "collect": its words (the fleet file).
    std::string action;
    std::vector<std::string> operands;
    std::map<std::string, std::string> values;  // an option given twice keeps the last value
    std::set<std::string> flags;
    bool help = false;

    bool Has(const std::string& name) const { return values.count(name) != 0; }
    bool Flag(const std::string& name) const { return flags.count(name) != 0; }
    std::optional<std::string> Get(const std::string& name) const {
        const auto it = values.find(name);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    std::string Require(const std::string& name) const {
        if (auto value = Get(name)) {
            return *value;
        }
        throw UsageError{"missing --" + name};
    }
};

// The integer value of option --name; a UsageError for anything else.
int ParseInt(const std::string& name, const std::string& text);

// The link and the options that every command takes (--com, --json, --help …).
bool IsCommonOption(std::string_view name);

// Reads the command line. The first word that is no option is the command;
// any other such word, an unknown option or a value missing at the end is a
// UsageError, the first of them in the line. Whether the command exists and
// takes the options given is for the caller to say. `settingOptions` are
// the options of the setting commands (each takes a value), besides
// ravexctl's own.
Args ParseArgs(int argc, char** argv, const std::vector<std::string>& settingOptions = {});

}  // namespace ravex::ctl
