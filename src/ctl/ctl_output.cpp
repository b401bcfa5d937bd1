/*
 * Turns date texts of fixed layout into local ISO times for printing. Both converters share one
 * parser for the first 16 characters, which checks every digit before any number is read. A stamp
 * is already local and keeps its clock reading, while a UTC text goes through timegm and
 * localtime_r and may change hour or date. Text that doesn't fit yields nothing, and UtcTimeValue
 * then falls back to the raw string.
 */
#include "ctl/ctl_output.h"

#include <ctime>

namespace ravex::ctl {

using nlohmann::ordered_json;

namespace {

bool IsDigits(const std::string& text, std::size_t from, std::size_t count) {
    if (from + count > text.size()) {
        return false;
    }
    for (std::size_t k = from; k < from + count; ++k) {
        if (text[k] < '0' || text[k] > '9') {
            return false;
        }
    }
    return true;
}

// Call only after IsDigits has passed the same range: std::stoi throws on text without a leading
// number.
int At(const std::string& text, std::size_t from, std::size_t count) {
    return std::stoi(text.substr(from, count));
}

// "YYYY-MM-DD?HH:MM" with `separator` between date and time, then what follows.
bool ReadDateTime(const std::string& text, char separator, std::tm& tm) {
    if (text.size() < 16 || !IsDigits(text, 0, 4) || text[4] != '-' || !IsDigits(text, 5, 2) ||
        text[7] != '-' || !IsDigits(text, 8, 2) || text[10] != separator || !IsDigits(text, 11, 2) ||
        text[13] != ':' || !IsDigits(text, 14, 2)) {
        return false;
    }
    // Clearing leaves the seconds at 0 for a text that ends at the minutes.
    tm = {};
    tm.tm_year = At(text, 0, 4) - 1900;
    tm.tm_mon = At(text, 5, 2) - 1;
    tm.tm_mday = At(text, 8, 2);
    tm.tm_hour = At(text, 11, 2);
    tm.tm_min = At(text, 14, 2);
    return tm.tm_mon >= 0 && tm.tm_mon < 12 && tm.tm_mday >= 1 && tm.tm_mday <= 31 && tm.tm_hour < 24 &&
           tm.tm_min < 60;
}

}  // namespace

std::optional<std::string> LocalIsoFromStamp(const std::string& stamp) {
    std::tm tm{};
    if (stamp.size() != 16 || !ReadDateTime(stamp, ' ', tm)) {
        return std::nullopt;
    }
    return LocalIsoTime(protocol::ClockTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, 0});
}

std::optional<std::string> LocalIsoFromUtc(const std::string& utc) {
    std::tm tm{};
    if (!ReadDateTime(utc, 'T', tm) && !ReadDateTime(utc, ' ', tm)) {
        return std::nullopt;
    }
    // k marks the first character not yet accepted, just past the minutes.
    std::size_t k = 16;
    if (k < utc.size() && utc[k] == ':') {
        if (!IsDigits(utc, k + 1, 2)) {
            return std::nullopt;
        }
        tm.tm_sec = At(utc, k + 1, 2);
        k += 3;
        if (k < utc.size() && utc[k] == '.') {
            // Fraction digits are skipped, not rounded: "08:30:59.9" stays at second 59.
            ++k;
            while (k < utc.size() && utc[k] >= '0' && utc[k] <= '9') ++k;
        }
    }
    if (k < utc.size() && utc[k] == 'Z') {
        ++k;
    }
    // Anything left over, such as "+02:00", rejects the text. Second 60 passes, and timegm carries
    // it into the next minute.
    if (k != utc.size() || tm.tm_sec > 60) {
        return std::nullopt;
    }
    const std::time_t at = timegm(&tm);
    std::tm local{};
    if (at == static_cast<std::time_t>(-1) || localtime_r(&at, &local) == nullptr) {
        return std::nullopt;
    }
    // The offset is the one in force at that instant, so it follows summer time. At UTC+8, 08:30
    // UTC gives 16:30 with 28800 seconds.
    return IsoTimeWithOffset(protocol::ClockTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                                 local.tm_hour, local.tm_min, local.tm_sec},
                             local.tm_gmtoff);
}

Shown UtcTimeValue(const std::string& utc) {
    if (utc.empty()) {
        return MissingValue("");
    }
    const auto iso = LocalIsoFromUtc(utc);
    return {iso ? ordered_json(*iso) : ordered_json(utc), utc};
}

}  // namespace ravex::ctl
