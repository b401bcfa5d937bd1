#include "ctl/ctl_args.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <optional>
#include <vector>

namespace ravex::ctl {

namespace {

struct OptionDef {
    const char* name;
    bool takesValue;
    bool common = false;  // taken by every command
};

// The options of ravexctl besides those only the settings take (those come
// from the settings table); the commands name the ones they take.
constexpr OptionDef kOptions[] = {
    {"com", true, true},
    {"tcp", true, true},
    {"addr", true, true},
    {"kind", true, true},
    {"json", false, true},
    {"trace", false, true},
    {"help", false, true},
    {"version", false, true},
    {"archive", true, true},
    {"no-archive", false},
    {"unit", true},
    {"interval", true},
    {"capacity", true},
    {"yes", false},
    {"group", true},
    {"ch1", true},
    {"ch2", true},
    {"old", true},
    {"new", true},
    {"format", true},
    {"output", true},
    {"accept-bad-checksum", false},
    {"logger-id", true},
    {"logger", true},
    {"address", true},
    {"from", true},
    {"to", true},
    {"quick", false},
    {"wait", true},
    {"addresses", true},
    {"write-clock", false},
    {"record", false},
    {"limits", false},
    {"switches", false},
    {"name", true},
    {"lower1", true},
    {"upper1", true},
    {"lower2", true},
    {"upper2", true},
    {"dh", true},
    {"company", true},
    {"location", true},
    {"responsible", true},
};

const OptionDef* FindOption(std::string_view name) {
    for (const OptionDef& o : kOptions) {
        if (name == o.name) {
            return &o;
        }
    }
    return nullptr;
}

// An option of this command line: ravexctl's own or a setting's.
struct LineOption {
    std::string name;
    bool takesValue;
};

using LineOptions = std::vector<LineOption>;

LineOptions OptionsWith(const std::vector<std::string>& settingOptions) {
    LineOptions all;
    for (const OptionDef& o : kOptions) {
        all.push_back({o.name, o.takesValue});
    }
    for (const std::string& name : settingOptions) {
        if (FindOption(name) == nullptr) {
            bool known = false;
            for (const LineOption& o : all) {
                known = known || o.name == name;
            }
            if (!known) {
                all.push_back({name, true});
            }
        }
    }
    return all;
}

const LineOption* FindIn(const LineOptions& options, std::string_view name) {
    for (const LineOption& o : options) {
        if (name == o.name) {
            return &o;
        }
    }
    return nullptr;
}

// The name of "--name" or "--name=value".
std::string LongName(const std::string& word) {
    const std::string name = word.substr(2);
    return name.substr(0, name.find('='));
}

// The line as CLI11 is to read it. Two forms CLI11 reads otherwise than
// ravexctl always has are settled here: "--name=" is --name with an empty
// value (CLI11 would take the next word for it), and a flag written with
// "=" is an unknown option (CLI11 takes --json=true for --json). The words
// from the first such flag on are left out; it is reported in its turn.
struct Line {
    std::vector<std::string> words;
    std::optional<std::string> flagWithValue;
};

Line Prepare(const std::vector<std::string>& words, const LineOptions& options) {
    Line line;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        line.words.push_back(word);
        if (word == "--") {
            break;  // no option after it, and it is an error itself
        }
        const LineOption* option =
            word.rfind("--", 0) == 0 ? FindIn(options, LongName(word)) : nullptr;
        if (option == nullptr) {
            continue;
        }
        const auto equals = word.find('=');
        if (!option->takesValue) {
            if (equals != std::string::npos) {
                line.words.pop_back();
                line.flagWithValue = word;
                break;
            }
        } else if (equals == std::string::npos) {
            // Its value is the next word, whatever it looks like.
            if (i + 1 < words.size()) {
                line.words.push_back(words[++i]);
            }
        } else if (equals + 1 == word.size()) {
            line.words.back().pop_back();
            line.words.emplace_back();
        }
    }
    return line;
}

}  // namespace

int ParseInt(const std::string& name, const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) {
        throw UsageError{"--" + name + " wants an integer, not '" + text + "'"};
    }
    return value;
}

bool IsCommonOption(std::string_view name) {
    const OptionDef* option = FindOption(name);
    return option != nullptr && option->common;
}

Args ParseArgs(int argc, char** argv, const std::vector<std::string>& settingOptions) {
    const LineOptions options = OptionsWith(settingOptions);
    CLI::App app;
    // --help is read like any flag; CLI11's own would print its help and
    // stop before the rest of the line is checked. -h is no option to CLI11
    // (it would read -hx as -h and -x): it is picked out of the other words.
    app.set_help_flag();
    // Words that are no option of ours stay in remaining(), in their order.
    app.allow_extras();
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    for (const LineOption& o : options) {
        const std::string flag = "--" + o.name;
        if (o.takesValue) {
            app.add_option(flag);  // the value is the next word, whatever it looks like
        } else {
            app.add_flag(flag);
        }
    }

    const Line line = Prepare(std::vector<std::string>(argv + 1, argv + argc), options);
    // CLI11 takes the words last first and leaves those it has not reached.
    std::vector<std::string> pending(line.words.rbegin(), line.words.rend());
    std::optional<std::string> stoppedAt = line.flagWithValue;
    try {
        app.parse(pending);
    } catch (const CLI::ArgumentMismatch&) {
        // An option without its value: the last word.
        stoppedAt = line.words.back();
    } catch (const CLI::Error& e) {
        throw UsageError{e.what()};
    }

    // The words before the one CLI11 stopped at come first.
    Args args;
    for (const std::string& word : app.remaining()) {
        if (word == "-h") {
            args.help = true;
            continue;
        }
        if (word.rfind("--", 0) == 0 && word.size() > 2) {
            throw UsageError{"unknown option --" + LongName(word)};
        }
        if (word.size() > 1 && word[0] == '-') {
            throw UsageError{"unknown option " + word};
        }
        if (args.command == "archive") {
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
        const std::string name = LongName(*stoppedAt);
        const LineOption* option = FindIn(options, name);
        if (option != nullptr && option->takesValue) {
            throw UsageError{"--" + name + " needs a value"};
        }
        throw UsageError{"unknown option --" + name};
    }

    for (const LineOption& o : options) {
        const CLI::Option* option = app.get_option("--" + o.name);
        if (option->count() == 0) {
            continue;
        }
        if (o.takesValue) {
            args.values[o.name] = option->results().back();
        } else if (o.name == "help") {
            args.help = true;
        } else {
            args.flags.insert(o.name);
        }
    }
    return args;
}

}  // namespace ravex::ctl
