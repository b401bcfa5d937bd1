/*
 * Turns a TOML file into a list of checked FleetLogger records, or into one message about the
 * first fault met. ReadFleetFile hands the path to a Reader, whose Read probes and parses the
 * file, checks the top level, has Logger read each table and then compares the results in pairs.
 * The small readers check one value each and either return it converted or call Fail. Fail throws
 * a FleetError, which ReadFleetFile catches and returns as text, so a caller gets the whole fleet
 * or none of it.
 */
#include "ctl/fleet_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <set>
#include <utility>

#include <toml.hpp>

#include "protocol/frame.h"
#include "protocol/text_field.h"

namespace ravex::ctl {

namespace {

// Serves only the message about an unknown key. The branches in Logger decide what is accepted, so
// a new key has to go into both places.
constexpr const char* kKnownKeys[] = {"name",   "com",           "tcp",    "address", "kind",   "sync_clock",
                                      "report", "report_period", "lower1", "upper1",  "lower2", "upper2",
                                      "dh"};
constexpr std::int64_t kHighestCom = 999;

// Carries a finished message up through the nested readers. It does not derive from
// std::exception, so a handler for that type does not catch it.
struct FleetError {
    std::string text;
};

class Reader {
public:
    explicit Reader(std::string path) : path_(std::move(path)) {}

    // The readers count on this not returning: Kind ends with a call to it instead of a return,
    // and the code after each check goes on as if the value were good.
    [[noreturn]] void Fail(std::uint_least32_t line, const std::string& text) const {
        throw FleetError{path_ + ":" + std::to_string(line) + ": " + text};
    }
    [[noreturn]] void Fail(const toml::value& at, const std::string& text) const {
        Fail(at.location().line(), text);
    }

    // A name as the archive, the report's file name and one result line can
    // take it: well-formed UTF-8 without control characters, at most 200 characters.
    std::string Name(const toml::value& v) const {
        if (!v.is_string()) {
            Fail(v, "'name' wants a text");
        }
        const std::string name = v.as_string().str;
        if (name.empty()) {
            Fail(v, "'name' is empty");
        }
        if (!protocol::Utf16FromUtf8(name)) {
            Fail(v, "'name' is not UTF-8 text");
        }
        // The bytes are read as unsigned because UTF-8 text beyond ASCII has bytes from 0x80 up.
        // Where plain char is signed, 0xE5 would be -27, fall below 0x20 and have a Chinese name
        // refused as a control character.
        for (const unsigned char c : name) {
            if (c < 0x20 || c == 0x7F) {
                Fail(v, "'name' holds a control character");
            }
        }
        // The archive takes no longer name, and a report's header could not hold one.
        if (const auto problem = protocol::CheckHeaderField(name)) {
            if (*problem == protocol::FieldProblem::TooLong) {
                Fail(v, "'name' is longer than " + std::to_string(protocol::kHeaderFieldMaxChars) +
                            " characters");
            }
            Fail(v, "'name' holds a control character");
        }
        return name;
    }

    int Integer(const toml::value& v, const char* key, std::int64_t lowest, std::int64_t highest) const {
        // The type is tested first, since as_integer needs an integer value, and the range before
        // the cast to int, so the cast cannot cut anything off. With com = 1000 the message reads
        // "'com' wants a whole number from 1 to 999".
        if (!v.is_integer() || v.as_integer() < lowest || v.as_integer() > highest) {
            Fail(v, std::string("'") + key + "' wants a whole number from " + std::to_string(lowest) +
                        " to " + std::to_string(highest));
        }
        return static_cast<int>(v.as_integer());
    }

    HostPort Tcp(const toml::value& v) const {
        const std::string wanted = "'tcp' wants \"HOST:PORT\" with a port from 1 to 65535";
        if (!v.is_string()) {
            Fail(v, wanted);
        }
        const auto target = ParseHostPort(v.as_string().str);
        if (!target || target->port < 1 || target->port > 65535) {
            Fail(v, wanted);
        }
        // Unlike a name, a host may not hold a space either, hence <= 0x20 here and < 0x20 there.
        for (const unsigned char c : target->host) {
            if (c <= 0x20 || c == 0x7F) {
                Fail(v, wanted);
            }
        }
        return *target;
    }

    // A limit or ΔH: a finite number, whole or not (TOML's inf and nan are
    // numbers to it, not to a report).
    double Number(const toml::value& v, const std::string& key) const {
        double value = 0.0;
        if (v.is_integer()) {
            value = static_cast<double>(v.as_integer());
        } else if (v.is_floating()) {
            value = v.as_floating();
        } else {
            Fail(v, "'" + key + "' wants a number");
        }
        // This has to come before the range checks in Logger: nan compares false with everything,
        // so neither "below the minimum or above the maximum" nor "dh <= 0" would stop it.
        if (!std::isfinite(value)) {
            Fail(v, "'" + key + "' wants a finite number");
        }
        return value;
    }

    protocol::LoggerKind Kind(const toml::value& v) const {
        std::string names;
        if (v.is_string()) {
            for (const protocol::LoggerKind kind : protocol::kAllLoggerKinds) {
                if (v.as_string().str == protocol::LoggerKindName(kind)) {
                    return kind;
                }
            }
        }
        // Reached both by a value that is no text and by a text that names no kind; either way the
        // message lists every accepted name.
        for (const protocol::LoggerKind kind : protocol::kAllLoggerKinds) {
            names += (names.empty() ? "" : " | ") + std::string(protocol::LoggerKindName(kind));
        }
        Fail(v, "'kind' wants one of " + names);
    }

    // Reads one table in two stages. The loop checks each key by itself, in file order; what
    // depends on several keys waits until the loop is done, because 'report' or 'kind' may stand
    // below the keys that need them. `number` counts the tables from 1 and is used only in
    // messages.
    FleetLogger Logger(const toml::value& table, int number) const {
        if (!table.is_table()) {
            Fail(table, "'logger' wants [[logger]] tables");
        }
        // The keys in the order of the file, so that the first fault is named first.
        std::vector<std::pair<std::string, const toml::value*>> keys;
        // Pointers are enough here, as the table outlives this call. toml11's own table does not
        // promise the order of the file, so the positions stored with the values have to restore
        // it.
        for (const auto& [key, value] : table.as_table()) {
            keys.emplace_back(key, &value);
        }
        std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
            return std::pair(a.second->location().line(), a.second->location().column()) <
                   std::pair(b.second->location().line(), b.second->location().column());
        });
        FleetLogger logger;
        logger.line = static_cast<int>(table.location().line());
        bool hasName = false;
        // A missing address cannot be seen in the record, whose address starts as 1, so a flag
        // keeps track of the key itself.
        bool hasAddress = false;
        const toml::value* reportOnlyAt = nullptr;  // the first key that means something only to a report
        std::string reportOnlyKey;
        const toml::value* channel2At = nullptr;  // the first of lower2, upper2
        std::string channel2Key;
        // Keeps the first such key only. The loop runs in file order, so the later message points
        // at the topmost one.
        const auto reportOnly = [&](const std::string& key, const toml::value& v) {
            if (reportOnlyAt == nullptr) {
                reportOnlyAt = &v;
                reportOnlyKey = key;
            }
        };
        for (const auto& [key, valuePtr] : keys) {
            const toml::value& v = *valuePtr;
            if (key == "name") {
                logger.name = Name(v);
                hasName = true;
            } else if (key == "com") {
                logger.com = Integer(v, "com", 1, kHighestCom);
            } else if (key == "tcp") {
                logger.tcp = Tcp(v);
            } else if (key == "address") {
                logger.address = Integer(v, "address", 1, 255);
                hasAddress = true;
            } else if (key == "kind") {
                logger.kind = Kind(v);
            } else if (key == "sync_clock") {
                if (!v.is_boolean()) {
                    Fail(v, "'sync_clock' wants true or false");
                }
                logger.syncClock = v.as_boolean();
            } else if (key == "report") {
                if (!v.is_string() || (v.as_string().str != "pdf" && v.as_string().str != "xlsx")) {
                    Fail(v, "'report' wants \"pdf\" or \"xlsx\"");
                }
                logger.report = v.as_string().str == "pdf" ? ReportFormat::Pdf : ReportFormat::Xlsx;
            } else if (key == "report_period") {
                const std::string word = v.is_string() ? v.as_string().str : std::string();
                if (word == "day") {
                    logger.reportPeriod = ReportPeriod::Day;
                } else if (word == "week") {
                    logger.reportPeriod = ReportPeriod::Week;
                } else if (word == "month") {
                    logger.reportPeriod = ReportPeriod::Month;
                } else if (word == "all") {
                    logger.reportPeriod = ReportPeriod::All;
                } else {
                    Fail(v, "'report_period' wants \"day\", \"week\", \"month\" or \"all\"");
                }
                reportOnly(key, v);
            } else if (key == "lower1" || key == "upper1" || key == "lower2" || key == "upper2") {
                // The key's last character picks the channel and its first the side: "upper2" sets
                // limits[1].upper, "lower1" sets limits[0].lower.
                const std::size_t channel = key.back() == '1' ? 0 : 1;
                analysis::Limits& limits = logger.limits[channel];
                const double limit = Number(v, key);
                // A limit no record value can reach would stretch the chart's axis to nothing.
                if (limit < protocol::kTenthsMin || limit > protocol::kTenthsMax) {
                    Fail(v, "'" + key + "' wants a value from -3276.8 to 3276.7, as a record can hold");
                }
                (key[0] == 'l' ? limits.lower : limits.upper) = limit;
                // Tested after every limit, but it can only fail once both sides of the channel
                // are set. With lower1 = 8 above upper1 = 2 the fault is reported at upper1, the
                // later of the two. Equal limits pass.
                if (limits.lower && limits.upper && *limits.lower > *limits.upper) {
                    Fail(v, "'lower" + std::to_string(channel + 1) + "' is above 'upper" +
                                std::to_string(channel + 1) + "'");
                }
                if (channel == 1 && channel2At == nullptr) {
                    channel2At = &v;
                    channel2Key = key;
                }
                reportOnly(key, v);
            } else if (key == "dh") {
                const double dh = Number(v, key);
                if (dh <= 0.0) {
                    Fail(v, "'dh' wants kJ/mol above 0");
                }
                logger.dh = dh;
                reportOnly(key, v);
            } else {
                std::string known;
                for (const char* k : kKnownKeys) {
                    known += (known.empty() ? "" : ", ") + std::string(k);
                }
                Fail(v, "unknown key '" + key + "' in logger " + std::to_string(number) + " (known: " +
                            known + ")");
            }
        }
        const std::string which = "logger " + std::to_string(number);
        if (!hasName) {
            Fail(table, which + " has no 'name'");
        }
        if (!hasAddress) {
            Fail(table, which + " ('" + logger.name + "') has no 'address'");
        }
        // One of the two is enough and both together are allowed; Read then tells lines apart by
        // the TCP endpoint.
        if (!logger.com && !logger.tcp) {
            Fail(table, which + " ('" + logger.name + "') has neither 'com' nor 'tcp'");
        }
        // A period or limits without a report would be dropped without a word.
        if (reportOnlyAt != nullptr && !logger.report) {
            Fail(*reportOnlyAt,
                 "'" + reportOnlyKey + "' without 'report' in " + which + " ('" + logger.name + "')");
        }
        // Judged by the final kind, which is the record's default of temperature and humidity when
        // the file names none. It cannot be tested inside the loop, where lower2 may come before
        // kind.
        if (channel2At != nullptr && !protocol::HasChannel2(protocol::ChannelCount(logger.kind))) {
            Fail(*channel2At, "'" + channel2Key + "' for the one-channel " + which + " ('" + logger.name + "')");
        }
        return logger;
    }

    std::vector<FleetLogger> Read() const {
        // toml11 names the file as it was given.
        {
            // Opening the file once beforehand gives a missing or unreadable file a plain message
            // of its own. The block closes the stream again before toml11 opens the path.
            std::ifstream probe(path_, std::ios::binary);
            if (!probe) {
                throw FleetError{"cannot read the fleet file " + path_};
            }
        }
        toml::value file;
        try {
            file = toml::parse(path_);
        } catch (const toml::syntax_error& e) {
            throw FleetError{e.what()};
        } catch (const std::exception& e) {
            throw FleetError{e.what()};
        }
        std::vector<FleetLogger> loggers;
        // Stray top-level keys are refused before the tables are read, so a misspelt [[loger]] is
        // named as an unknown key instead of ending in "no [[logger]] table".
        for (const auto& [key, value] : file.as_table()) {
            if (key != "logger") {
                Fail(value, "unknown key '" + key + "' (a fleet file holds [[logger]] tables)");
            }
        }
        if (!file.contains("logger")) {
            Fail(1, "no [[logger]] table");
        }
        const toml::value& list = file.at("logger");
        // Single brackets, [logger], make one table and not an array of tables, and are refused
        // here. The elements of the array are checked in Logger.
        if (!list.is_array()) {
            Fail(list, "'logger' wants [[logger]] tables");
        }
        int number = 0;
        for (const toml::value& table : list.as_array()) {
            loggers.push_back(Logger(table, ++number));
        }
        // Each logger is compared with all those before it, so the later one gets the blame and
        // the earlier one is cited by its line. Three loggers make three comparisons.
        for (std::size_t i = 0; i < loggers.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                const FleetLogger& a = loggers[j];
                const FleetLogger& b = loggers[i];
                if (a.name == b.name) {
                    Fail(b.line, "the name '" + b.name + "' is taken by the logger of line " +
                                     std::to_string(a.line));
                }
                // Hosts are compared as they are written, without resolving them.
                const bool sameTcp = a.tcp && b.tcp && a.tcp->host == b.tcp->host && a.tcp->port == b.tcp->port;
                // As soon as one side has a TCP endpoint, only the endpoints count: two loggers
                // with com = 1 but different endpoints are on different lines, and so are one with
                // an endpoint and one without. If neither has one, both have a com, as Logger made
                // sure, and the numbers decide. The same address on different lines is fine.
                const bool sameLine = a.tcp || b.tcp ? sameTcp : a.com == b.com;
                if (sameLine && a.address == b.address) {
                    Fail(b.line, "'" + b.name + "' is the logger of line " + std::to_string(a.line) +
                                     " ('" + a.name + "'): same line and address");
                }
            }
        }
        return loggers;
    }

private:
    std::string path_;
};

}  // namespace

// The alternative held tells the outcome: the vector means that every check passed, the string is
// the message of the first one that failed.
std::variant<std::vector<FleetLogger>, std::string> ReadFleetFile(const std::string& path) {
    try {
        return Reader(path).Read();
    } catch (const FleetError& e) {
        return e.text;
    }
}

}  // namespace ravex::ctl
