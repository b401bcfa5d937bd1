// ravexctl's command line, read with CLI11: each command a subcommand with
// its own options, the common ones on the app. Options may stand before or
// after the command word.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "operations/option_values.h"

namespace ravex::ctl {

// A wrong command line: the text goes to stderr with a hint, exit status 2.
using operations::UsageError;

// What the command line holds, by option name without its dashes.
struct Args {
    std::string command;
    // "archive", "keys": its action ("list", "backup", "init" …) and the words after it;
    // "collect": its words (the fleet file).
    std::string action;
    std::vector<std::string> operands;
    std::map<std::string, std::string> values;  // an option given twice keeps the last value
    std::set<std::string> flags;
    std::vector<std::string> foreign;  // options of other commands, in the line's order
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
using operations::ParseInt;

// A command as the command line knows it: its own options besides the
// common ones, those that take a value and the flags.
struct LineCommand {
    std::string name;
    std::vector<std::string> values;
    std::vector<std::string> flags;
};

// Reads the command line. The first word that is no option is the command;
// any other such word, an unknown option or a value missing at the end is a
// UsageError, the first of them in the line. An option of another command
// is left in `foreign` for the caller to refuse, as it is an unknown command.
Args ParseArgs(int argc, char** argv, const std::vector<LineCommand>& commands);

}  // namespace ravex::ctl
