/*
 * Builds the settings and measured data of one simulated logger in the raw form used on the wire:
 * tenths, BCD stamps and split count bytes. The constructor fills in defaults by kind, and the
 * generators then replace the record or label history with sine and cosine values, so the same
 * kind, start and arguments give the same data. The generators without a start time read the
 * logger's clock, the PC's local time plus a stored offset, and count back from it. Label setup
 * has to come before label history, because the number of labels fixes the block layout.
 */
#include "sim/logger_state.h"

#include <cmath>

#include "protocol/frame.h"

namespace ravex::sim {

namespace {

// Local wall-clock time as seconds of a UTC calendar: adding an offset to it
// and converting back with gmtime never meets a daylight-saving jump.
std::int64_t LocalWallSeconds(std::time_t pcNow) {
    std::tm local{};
    localtime_r(&pcNow, &local);
    // timegm reads the local fields as if they were UTC, so on a PC at UTC+2 the instant 12:00 UTC
    // comes out as 14:00 on this scale. The result is only comparable with WallSeconds, not with a
    // real time_t.
    return static_cast<std::int64_t>(timegm(&local));
}

std::int64_t WallSeconds(const ClockTime& t) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    return static_cast<std::int64_t>(timegm(&tm));
}

ClockTime FromWallSeconds(std::int64_t seconds) {
    const auto s = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&s, &tm);
    return ClockTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

ClockTime AddMinutes(const ClockTime& t, std::int64_t minutes) {
    return FromWallSeconds(WallSeconds(t) + minutes * 60);
}

// Rounds to the nearest tenth instead of truncating, since 18.2 * 10.0 need not be exactly 182 in
// binary. The rounded value has to fit 16 bits, so the range is -3276.8 to 3276.7.
std::int16_t Tenths(double value) { return static_cast<std::int16_t>(std::lround(value * 10.0)); }

}  // namespace

BcdStamp MakeBcdStamp(const ClockTime& t) {
    return {protocol::EncodeBcd(t.year - 2000), protocol::EncodeBcd(t.month), protocol::EncodeBcd(t.day),
            protocol::EncodeBcd(t.hour), protocol::EncodeBcd(t.minute)};
}

LoggerState::LoggerState(LoggerKind loggerKind) : kind(loggerKind) {
    auto& s = *this;

    // Identity curves: temperature slots 1-15 at -40.0 .. 100.0, humidity
    // slots 1-11 at 0.0 .. 100.0, the rest unused.
    for (int k = 0; k < 15; ++k) {
        s.curves[0][k] = static_cast<std::int16_t>(-400 + 100 * k);
    }
    for (int k = 0; k < 11; ++k) {
        s.curves[1][k] = static_cast<std::int16_t>(100 * k);
    }

    s.alarmLimits[0] = {Tenths(-20.0), Tenths(50.0)};
    s.controlLimits[0] = {Tenths(-10.0), Tenths(40.0)};
    s.liveValues[0] = Tenths(23.5);
    switch (kind) {
        case LoggerKind::SingleTemperature:
            break;
        case LoggerKind::DualTemperature:
            s.alarmLimits[1] = {Tenths(-20.0), Tenths(50.0)};
            s.controlLimits[1] = {Tenths(-10.0), Tenths(40.0)};
            s.liveValues[1] = Tenths(18.2);
            break;
        case LoggerKind::TemperatureHumidity:
        case LoggerKind::Gprs:
        case LoggerKind::Label:
            s.alarmLimits[1] = {Tenths(20.0), Tenths(80.0)};
            s.controlLimits[1] = {Tenths(30.0), Tenths(70.0)};
            s.liveValues[1] = Tenths(55.0);
            break;
    }

    // Server 192.168.1.10:8080, instrument ID 1, sending off, no phones, no name.
    auto& g = s.gprsBlock;
    g[0] = 192;
    g[1] = 168;
    g[2] = 1;
    g[3] = 10;
    protocol::PutLe16(&g[4], 8080);
    protocol::PutLe16(&g[6], 1);

    // Only this kind starts with labels; a later SetUpLabels replaces the three and does not add
    // to them.
    if (kind == LoggerKind::Label) {
        s.SetUpLabels(3);
    }
}

ClockTime LoggerState::ClockAt(std::time_t pcNow) const {
    return FromWallSeconds(LocalWallSeconds(pcNow) + clockOffsetSeconds);
}

void LoggerState::SetClockAt(const ClockTime& t, std::time_t pcNow) {
    // Only the difference is kept, so the clock goes on running with the PC: set to 12:00:00 while
    // the PC shows 11:58:00, the offset is 120, and ten seconds later ClockAt gives 12:00:10.
    clockOffsetSeconds = WallSeconds(t) - LocalWallSeconds(pcNow);
}

int LoggerState::Capacity() const { return protocol::DecodeSignMagnitude16(capacityHigh, capacityLow); }

void LoggerState::SetCapacity(int records) {
    protocol::EncodeSignMagnitude16(records, capacityHigh, capacityLow);
}

void LoggerState::GenerateHistory(int n, const ClockTime& start, int intervalMinutes, int phase) {
    // Cleared before the count is checked, so zero or a negative n leaves an empty history and not
    // the previous one.
    history.clear();
    if (n <= 0) {
        return;
    }
    history.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        StoredRecord r;
        r.stamp = MakeBcdStamp(AddMinutes(start, static_cast<std::int64_t>(i) * intervalMinutes));
        // A slow daily swing with a little ripple, different per channel.
        const double k = static_cast<double>(i) + phase;
        // One full swing takes 2 * pi * 24, about 151 records, which at the default 10 minutes is
        // roughly 25 hours.
        const double swing = k / 24.0;
        r.channel1 = Tenths(21.0 + 4.0 * std::sin(swing) + 0.3 * std::sin(k * 1.7));
        switch (kind) {
            case LoggerKind::SingleTemperature:
                r.channel2 = 0;
                break;
            case LoggerKind::DualTemperature:
                r.channel2 = Tenths(-18.0 + 1.5 * std::cos(swing));
                break;
            default:
                r.channel2 = Tenths(55.0 + 12.0 * std::cos(swing) + 0.5 * std::sin(k * 2.3));
                break;
        }
        history.push_back(r);
    }
}

void LoggerState::GenerateHistory(int n, int phase) {
    // An interval of 0 would give all records the same stamp, so one minute takes its place.
    const int interval = IntervalMinutes() > 0 ? IntervalMinutes() : 1;
    const ClockTime now = Clock();
    // The first record lies n intervals back and the last one interval back: 6 records at 10
    // minutes run from 60 to 10 minutes before now.
    GenerateHistory(n, AddMinutes(now, -static_cast<std::int64_t>(n) * interval), interval, phase);
}

// Refills the three tables together so that index i means the same label in each. The point count
// and the addresses are single bytes, so count has to stay within 0 to 255.
void LoggerState::SetUpLabels(int count) {
    labelIds.clear();
    labelTempLimits.clear();
    labelHumLimits.clear();
    for (int i = 0; i < count; ++i) {
        labelIds.push_back({static_cast<std::uint8_t>(i + 1), static_cast<std::uint16_t>(1001 + i)});
        labelTempLimits.push_back({Tenths(-20.0), Tenths(50.0)});
        labelHumLimits.push_back({Tenths(20.0), Tenths(80.0)});
    }
    labelPointCount = static_cast<std::uint8_t>(count);
}

void LoggerState::GenerateLabelHistory(int blocks, const ClockTime& start, int intervalMinutes, int phase) {
    labelHistory.clear();
    if (blocks <= 0) {
        return;
    }
    const int labels = LabelCount();
    labelHistory.reserve(static_cast<std::size_t>(blocks) * static_cast<std::size_t>(LabelBlockSize()));
    for (int b = 0; b < blocks; ++b) {
        for (int j = 0; j < labels; ++j) {
            const double swing = (b + phase) / 24.0 + j * 0.7;
            const std::int16_t t = Tenths(4.0 + 3.0 * std::sin(swing) + j * 0.5);
            const std::int16_t h = Tenths(60.0 + 10.0 * std::cos(swing));
            std::uint8_t alarm = 0;
            // The ID table decides how many labels there are; a label beyond the end of the limit
            // table gets alarm 0.
            if (j < static_cast<int>(labelTempLimits.size())) {
                const auto& lim = labelTempLimits[static_cast<std::size_t>(j)];
                alarm = (t < lim.lower || t > lim.upper) ? 1 : 0;
            }
            std::uint8_t field[2];
            // The cast keeps the two's complement bits, so -0.5 degrees, raw -5, is stored as
            // 0xFFFB.
            protocol::PutLe16(field, static_cast<std::uint16_t>(t));
            labelHistory.insert(labelHistory.end(), field, field + 2);
            protocol::PutLe16(field, static_cast<std::uint16_t>(h));
            labelHistory.insert(labelHistory.end(), field, field + 2);
            labelHistory.push_back(alarm);
        }
        const auto stamp =
            MakeBcdStamp(AddMinutes(start, static_cast<std::int64_t>(b) * intervalMinutes));
        labelHistory.insert(labelHistory.end(), stamp.begin(), stamp.end());
    }
}

void LoggerState::GenerateLabelHistory(int blocks, int phase) {
    const int interval = IntervalMinutes() > 0 ? IntervalMinutes() : 1;
    const ClockTime now = Clock();
    GenerateLabelHistory(blocks, AddMinutes(now, -static_cast<std::int64_t>(blocks) * interval),
                         interval, phase);
}

}  // namespace ravex::sim
