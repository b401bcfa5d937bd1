/*
 * Maps logger kinds to texts and finds a kind again from its name or index, then turns calendar
 * dates and C time values into plain numbers. Both lookups walk kAllLoggerKinds and compare with
 * the forward mapping, so a kind missing from that array cannot be found. No function keeps state.
 */
#include "protocol/domain.h"

namespace ravex::protocol {

const char* LoggerKindCaption(LoggerKind kind) {
    switch (kind) {
        case LoggerKind::SingleTemperature:
            return "单温";
        case LoggerKind::TemperatureHumidity:
            return "温湿";
        case LoggerKind::DualTemperature:
            return "双温";
        case LoggerKind::Gprs:
            return "GPRS";
        case LoggerKind::Label:
            return "标签";
    }
    return "?";
}

// ParseLoggerKind compares against these strings, so changing one also changes the input it
// accepts.
const char* LoggerKindName(LoggerKind kind) {
    switch (kind) {
        case LoggerKind::SingleTemperature:
            return "single";
        case LoggerKind::TemperatureHumidity:
            return "th";
        case LoggerKind::DualTemperature:
            return "dual";
        case LoggerKind::Gprs:
            return "gprs";
        case LoggerKind::Label:
            return "label";
    }
    return "?";
}

// The match is exact, letter case included: "th" is found, "TH" gives nullopt.
std::optional<LoggerKind> ParseLoggerKind(std::string_view name) {
    for (const LoggerKind kind : kAllLoggerKinds) {
        if (name == LoggerKindName(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

std::optional<LoggerKind> LoggerKindFromIndex(int index) {
    for (const LoggerKind kind : kAllLoggerKinds) {
        if (LoggerKindIndex(kind) == index) {
            return kind;
        }
    }
    return std::nullopt;
}

namespace {

// Integer division in C++ rounds toward zero. This steps down when a remainder is left and the
// signs differ: -1 by 12 gives -1, not 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0)))
        --q;
    return q;
}

}  // namespace

std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
    // The year must be carried first, while month still has its original value: month 14 of 2009
    // becomes February 2010, month 0 December 2008.
    year += FloorDiv(month - 1, 12);
    month -= 12 * FloorDiv(month - 1, 12);  // 1..12
    if (month <= 2)
        --year;
    const std::int64_t cycle = FloorDiv(year, 400);        // 400 years: 146097 days
    const std::int64_t yearOfCycle = year - cycle * 400;   // 0..399
    const std::int64_t monthFromMarch = (month + 9) % 12;  // March 0 .. February 11
    // March..July and August..December have 153 days each: 31 30 31 30 31.
    const std::int64_t dayOfYear = (153 * monthFromMarch + 2) / 5 + day - 1;
    const std::int64_t dayOfCycle =
        yearOfCycle * 365 + yearOfCycle / 4 - yearOfCycle / 100 + dayOfYear;
    // 719468: the days from 0000-03-01 to 1970-01-01.
    return cycle * 146097 + dayOfCycle - 719468;
}

ClockTime ClockTimeFromTm(const std::tm& tm) {
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

ClockTime LocalClockTime(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    return ClockTimeFromTm(local);
}

}  // namespace ravex::protocol
