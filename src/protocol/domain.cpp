#include "protocol/domain.h"

namespace ravex::protocol {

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

ClockTime ClockTimeFromTm(const std::tm& tm) {
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

ClockTime LocalClockTime(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    return ClockTimeFromTm(local);
}

}  // namespace ravex::protocol
