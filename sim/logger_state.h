// The state of one simulated logger: everything the program can read or write,
// kept the way the logger holds it on the wire (raw tenths, raw count bytes,
// BCD time stamps), so that odd values survive a round trip unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/domain.h"

namespace ravex::sim {

using protocol::ClockTime;
using protocol::LoggerKind;
using protocol::RecordUnit;

// Five BCD bytes: year - 2000, month, day, hour, minute.
using BcdStamp = std::array<std::uint8_t, 5>;
BcdStamp MakeBcdStamp(const ClockTime& t);

// Lower and upper limit of one channel or label, raw tenths.
struct RawLimits {
    std::int16_t lower = 0;
    std::int16_t upper = 0;
    bool operator==(const RawLimits&) const = default;
};

struct StoredRecord {
    BcdStamp stamp{};
    std::int16_t channel1 = 0;  // raw tenths
    std::int16_t channel2 = 0;
    bool operator==(const StoredRecord&) const = default;
};

struct LabelIdEntry {
    std::uint8_t address = 0;
    std::uint16_t id = 0;
    bool operator==(const LabelIdEntry&) const = default;
};

inline constexpr int kCurveSlots = 20;
inline constexpr int kGprsBlockSize = 90;

struct LoggerState {
    // A temperature-humidity logger with plausible settings.
    LoggerState() : LoggerState(LoggerKind::TemperatureHumidity) {}
    // A logger of that kind with plausible settings and live values; a label
    // network logger comes with three labels.
    explicit LoggerState(LoggerKind kind);

    LoggerKind kind = LoggerKind::TemperatureHumidity;
    std::uint8_t address = 1;

    char hardwareMajor = '1';
    char hardwareMinor = '0';
    char softwareMajor = '2';
    char softwareMinor = '3';

    // The logger's clock runs with the PC's local time, shifted by this many
    // seconds; the write-clock command sets it.
    std::int64_t clockOffsetSeconds = 0;

    std::uint8_t recordInterval = 10;
    RecordUnit recordUnit = RecordUnit::Minutes;
    // Kept as the two bytes the logger stores, so that 40000 comes back the way
    // the logger would report it (sign bit set).
    std::uint8_t capacityLow = 0x80;   // 16000
    std::uint8_t capacityHigh = 0x3E;

    std::array<RawLimits, 2> alarmLimits{};    // index 0: channel 1
    std::array<RawLimits, 2> controlLimits{};
    std::uint8_t alarmSwitches = 0;      // bit 0 channel 1, bit 1 channel 2
    std::uint8_t controlSwitches = 0;
    std::uint8_t calibSwitches = 0;

    std::array<std::array<std::int16_t, kCurveSlots>, 2> curves{};  // raw tenths per slot
    std::array<std::int16_t, 2> zeroPoints{};
    std::array<std::int16_t, 2> liveValues{};

    std::array<std::uint8_t, kGprsBlockSize> gprsBlock{};

    std::uint8_t labelPointCount = 0;
    std::vector<LabelIdEntry> labelIds;       // no limit here, so tests can go past 20
    std::vector<RawLimits> labelTempLimits;
    std::vector<RawLimits> labelHumLimits;

    std::vector<StoredRecord> history;        // oldest first
    // Label network history: blocks of 5 * (L + 1) bytes, per label ch1, ch2,
    // alarm byte, then the block's BCD stamp.
    std::vector<std::uint8_t> labelHistory;

    // Raw replacements for what the logger announces, to provoke bad replies.
    std::optional<std::uint16_t> announcedHistoryCount;      // 0x17 count field (low at 5, high at 6)
    std::optional<std::uint16_t> announcedLabelHistorySize;  // 0x26 size field
    std::map<std::uint8_t, std::uint8_t> ackByteOverride;    // command -> byte 5 of its write ack
    std::map<std::uint8_t, std::uint8_t> countByteOverride;  // command -> byte 4 of its reply

    int ChannelCount() const { return kind == LoggerKind::SingleTemperature ? 1 : 2; }

    ClockTime ClockAt(std::time_t pcNow) const;
    ClockTime Clock() const { return ClockAt(std::time(nullptr)); }
    void SetClockAt(const ClockTime& t, std::time_t pcNow);
    void SetClock(const ClockTime& t) { SetClockAt(t, std::time(nullptr)); }

    int Capacity() const;          // sign-magnitude decoding of the two bytes
    void SetCapacity(int records); // sign-magnitude encoding, no range check

    int IntervalMinutes() const {
        return recordUnit == RecordUnit::Hours ? recordInterval * 60 : recordInterval;
    }

    // n records from `start`, `intervalMinutes` apart, with values that look
    // like a room: the second channel follows the kind (0 for one channel).
    // `phase` starts the values that many records into their swing, so that
    // loggers sharing a line (phase from the address) store different values.
    void GenerateHistory(int n, const ClockTime& start, int intervalMinutes, int phase = 0);
    // n records ending about now at the logger's own interval.
    void GenerateHistory(int n, int phase = 0);

    // `count` labels at addresses 1..count with IDs 1001.., default limits.
    void SetUpLabels(int count);
    // `blocks` blocks for the labels of the ID table; `phase` as above.
    void GenerateLabelHistory(int blocks, const ClockTime& start, int intervalMinutes, int phase = 0);
    void GenerateLabelHistory(int blocks, int phase = 0);

    int LabelCount() const { return static_cast<int>(labelIds.size()); }
    int LabelBlockSize() const { return 5 * (LabelCount() + 1); }
};

}  // namespace ravex::sim
