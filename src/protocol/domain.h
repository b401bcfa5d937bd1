// The words the program, ravexctl and the simulator share about a logger:
// what kind it is, how it is reached, its clock, its recording unit.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

namespace ravex::protocol {

// In the order of the main window's kind selector (combo 1098).
enum class LoggerKind { SingleTemperature, TemperatureHumidity, DualTemperature, Gprs, Label };

inline constexpr LoggerKind kAllLoggerKinds[] = {
    LoggerKind::SingleTemperature, LoggerKind::TemperatureHumidity, LoggerKind::DualTemperature,
    LoggerKind::Gprs, LoggerKind::Label};

// "single", "th", "dual", "gprs", "label": the names on command lines and in files.
const char* LoggerKindName(LoggerKind kind);
// The kind's text in the kind combo, as the windows and the reports show it:
// "单温", "温湿", "双温", "GPRS", "标签".
const char* LoggerKindCaption(LoggerKind kind);
std::optional<LoggerKind> ParseLoggerKind(std::string_view name);

// The kind at a position of the kind selector; nothing outside 0..4.
std::optional<LoggerKind> LoggerKindFromIndex(int index);
constexpr int LoggerKindIndex(LoggerKind kind) {
    return static_cast<int>(kind);
}

// A single-temperature logger has one channel; every other kind two.
constexpr int ChannelCount(LoggerKind kind) {
    return kind == LoggerKind::SingleTemperature ? 1 : 2;
}
// Channel 2 is read, checked, written and shown only on two-channel loggers.
constexpr bool HasChannel2(int channelCount) {
    return channelCount > 1;
}
// A label network keeps its history per label and answers label commands.
constexpr bool IsLabelNetwork(LoggerKind kind) {
    return kind == LoggerKind::Label;
}

// How the operator reaches the logger: a COM port, or TCP to an address and port.
enum class LinkKind { Serial, Tcp };

// Wall-clock fields in local time, year in full (2009, not 9).
struct ClockTime {
    int year = 2000;
    int month = 1;  // 1..12
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    bool operator==(const ClockTime&) const = default;
};
ClockTime ClockTimeFromTm(const std::tm& tm);
// Days since 1970-01-01 of a proleptic Gregorian date. A month outside
// 1..12 carries into the year; a day beyond its month runs into the next.
// The year is counted from March so that February's leap day ends it.
std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day);
// `when` in local time.
ClockTime LocalClockTime(std::time_t when);

// The unit of the recording interval: radio 1018 hours, radio 1019 minutes
// (the values of m_nRecordUnit).
enum class RecordUnit : int { Hours = 0, Minutes = 1 };

}  // namespace ravex::protocol
