#include "ctl/ctl_args.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace ravex::ctl {

namespace {

// The options every command takes, read on the app itself so that they may
// stand before or after the command word.
struct CommonOption {
    const char* name;
    bool takesValue;
};

constexpr CommonOption kCommon[] = {
    {"com", true},   {"tcp", true},   {"addr", true},    {"kind", true},    {"json", false},
    {"trace", false}, {"help", false}, {"version", false}, {"archive", true},
    // Who signs in where the archive is controlled; the password never on the line.
    {"user", true},  {"password-file", true},
};

// Whether --name takes a value, for every option of the line's commands.
using Known = std::map<std::string, bool, std::less<>>;

Known KnownOptions(const std::vector<LineCommand>& commands) {
    Known known;
    for (const CommonOption& o : kCommon) {
        known[o.name] = o.takesValue;
    }
    for (const LineCommand& c : commands) {
        for (const std::string& name : c.values) {
            known.emplace(name, true);
        }
        for (const std::string& name : c.flags) {
            known.emplace(name, false);
        }
    }
    return known;
}

// The name of "--name" or "--name=value".
std::string LongName(const std::string& word) {
    const std::string name = word.substr(2);
    return name.substr(0, name.find('='));
}

bool IsLong(const std::string& word) { return word.rfind("--", 0) == 0 && word.size() > 2; }

const LineCommand* FindLineCommand(const std::vector<LineCommand>& commands, const std::string& name) {
    for (const LineCommand& c : commands) {
        if (c.name == name) {
            return &c;
        }
    }
    return nullptr;
}

bool Takes(const LineCommand* command, const std::string& name) {
    for (const CommonOption& o : kCommon) {
        if (name == o.name) {
            return true;
        }
    }
    if (command == nullptr) {
        return false;
    }
    return std::find(command->values.begin(), command->values.end(), name) != command->values.end() ||
           std::find(command->flags.begin(), command->flags.end(), name) != command->flags.end();
}

// The line as CLI11 is to read it. CLI11 reads a subcommand's options only
// after its name, and some forms otherwise than ravexctl always has; this
// pass settles them:
// - the command word goes first, so that its options may also stand before
//   it (the command word is the first word that is no option or value);
// - "--name=" is --name with an empty value (CLI11 would take the next word);
// - a flag written with "=" is an unknown option (CLI11 takes --json=true
//   for --json), and "--" is one too (CLI11 would drop it in a subcommand):
//   the words from there on are left out, it is reported in its turn;
// - an option of another command is joined with its value into one word,
//   so that CLI11 leaves it, whole and in its place, among the extras.
struct Line {
    std::vector<std::string> words;
    std::optional<std::string> stoppedAt;
};

Line Prepare(const std::vector<std::string>& words, const std::vector<LineCommand>& commands,
             const Known& known) {
    std::optional<std::size_t> commandAt;
    for (std::size_t i = 0; i < words.size() && !commandAt; ++i) {
        const std::string& word = words[i];
        if (word == "--") {
            break;
        }
        if (IsLong(word)) {
            const auto it = known.find(LongName(word));
            if (it != known.end() && it->second && word.find('=') == std::string::npos) {
                ++i;  // its value, whatever it looks like
            }
            continue;
        }
        if (word.size() > 1 && word[0] == '-') {
            continue;
        }
        commandAt = i;
    }
    const LineCommand* command =
        commandAt ? FindLineCommand(commands, words[*commandAt]) : nullptr;

    Line line;
    if (command != nullptr) {
        line.words.push_back(words[*commandAt]);
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (command != nullptr && commandAt && i == *commandAt) {
            continue;
        }
        const std::string& word = words[i];
        if (word == "--") {
            line.stoppedAt = word;
            break;
        }
        const auto it = IsLong(word) ? known.find(LongName(word)) : known.end();
        if (it == known.end()) {
            line.words.push_back(word);
            continue;
        }
        const std::string& name = it->first;
        const bool takesValue = it->second;
        const auto equals = word.find('=');
        if (!takesValue) {
            if (equals != std::string::npos) {
                line.stoppedAt = word;
                break;
            }
            line.words.push_back(word);
        } else if (!Takes(command, name)) {
            if (equals == std::string::npos && i + 1 < words.size() &&
                !(command != nullptr && i + 1 == *commandAt)) {
                line.words.push_back("--" + name + "=" + words[++i]);
            } else {
                line.words.push_back(word);
            }
        } else if (equals == std::string::npos) {
            line.words.push_back(word);
            if (i + 1 < words.size()) {
                line.words.push_back(words[++i]);
            }
        } else if (equals + 1 == word.size()) {
            line.words.push_back(word.substr(0, equals));
            line.words.emplace_back();
        } else {
            line.words.push_back(word);
        }
    }
    return line;
}

}  // namespace

Args ParseArgs(int argc, char** argv, const std::vector<LineCommand>& commands) {
    const Known known = KnownOptions(commands);
    CLI::App app;
    // --help is read like any flag; CLI11's own would print its help and
    // stop before the rest of the line is checked. -h is no option to CLI11
    // (it would read -hx as -h and -x): it is picked out of the other words.
    app.set_help_flag();
    // Words that are no option of the command stay in remaining(), in their
    // order: every subcommand hands them to the app.
    app.allow_extras();
    // An operand named like a command is an operand, not a second command.
    app.require_subcommand(0, 1);
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    for (const CommonOption& o : kCommon) {
        const std::string flag = std::string("--") + o.name;
        if (o.takesValue) {
            app.add_option(flag);  // the value is the next word, whatever it looks like
        } else {
            app.add_flag(flag);
        }
    }
    for (const LineCommand& c : commands) {
        CLI::App* sub = app.add_subcommand(c.name);
        sub->set_help_flag();
        sub->fallthrough();  // the common options, and the extras, go to the app
        for (const std::string& name : c.values) {
            sub->add_option("--" + name)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        }
        for (const std::string& name : c.flags) {
            sub->add_flag("--" + name);
        }
    }

    const Line line = Prepare(std::vector<std::string>(argv + 1, argv + argc), commands, known);
    // CLI11 takes the words last first and leaves those it has not reached.
    std::vector<std::string> pending(line.words.rbegin(), line.words.rend());
    std::optional<std::string> stoppedAt = line.stoppedAt;
    try {
        app.parse(pending);
    } catch (const CLI::ArgumentMismatch&) {
        // An option without its value: the last word.
        stoppedAt = line.words.back();
    } catch (const CLI::Error& e) {
        throw UsageError{e.what()};
    }

    Args args;
    const CLI::App* sub = nullptr;
    for (const CLI::App* s : app.get_subcommands()) {
        sub = s;
        args.command = s->get_name();
    }
    // The words before the one CLI11 stopped at come first.
    for (const std::string& word : app.remaining()) {
        if (word == "-h") {
            args.help = true;
            continue;
        }
        if (IsLong(word)) {
            const std::string name = LongName(word);
            const auto it = known.find(name);
            if (it == known.end()) {
                throw UsageError{"unknown option --" + name};
            }
            if (it->second && word.find('=') == std::string::npos) {
                throw UsageError{"--" + name + " needs a value"};
            }
            // Another command's option: the dispatcher says this one takes none.
            args.foreign.push_back(name);
            continue;
        }
        if (word.size() > 1 && word[0] == '-') {
            throw UsageError{"unknown option " + word};
        }
        if (args.command == "archive" || args.command == "keys" || args.command == "users" ||
            (args.command == "report" && (!args.action.empty() || word == "verify"))) {
            if (args.action.empty()) {
                args.action = word;
            } else {
                args.operands.push_back(word);
            }
            continue;
        }
        if (args.command == "collect") {
            args.operands.push_back(word);  // the fleet file; the command says how many
            continue;
        }
        if (!args.command.empty()) {
            throw UsageError{"unexpected argument '" + word + "'"};
        }
        args.command = word;
    }
    if (stoppedAt) {
        const std::string name = stoppedAt->size() > 2 ? LongName(*stoppedAt) : "";
        const auto it = known.find(name);
        if (it != known.end() && it->second) {
            throw UsageError{"--" + name + " needs a value"};
        }
        throw UsageError{"unknown option --" + name};
    }

    const auto take = [&args](const CLI::App& from, const std::string& name, bool takesValue) {
        const CLI::Option* option = from.get_option_no_throw("--" + name);
        if (option == nullptr || option->count() == 0) {
            return;
        }
        if (takesValue) {
            args.values[name] = option->results().back();
        } else if (name == "help") {
            args.help = true;
        } else {
            args.flags.insert(name);
        }
    };
    for (const CommonOption& o : kCommon) {
        take(app, o.name, o.takesValue);
    }
    if (sub != nullptr) {
        const LineCommand* c = FindLineCommand(commands, args.command);
        for (const std::string& name : c->values) {
            take(*sub, name, true);
        }
        for (const std::string& name : c->flags) {
            take(*sub, name, false);
        }
    }
    return args;
}

}  // namespace ravex::ctl
