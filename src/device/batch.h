// One set of values written to many loggers on one line, each read back and
// compared: the PC's clock, the recording parameters, the alarm and control
// limits and switches. Every address gets a result for every setting asked
// for, so that nothing is skipped without it showing.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "link/link.h"
#include "protocol/device_requests.h"
#include "protocol/domain.h"

namespace ravex::device {

struct RecordSetting {
    protocol::RecordUnit unit = protocol::RecordUnit::Minutes;
    int interval = 10;
    int capacity = 0;
};

struct BatchSettings {
    // The PC's time: written once to address 0 (every logger on the line
    // takes it), then read back from each.
    std::optional<protocol::ClockTime> clock;
    std::optional<RecordSetting> record;
    std::optional<std::array<protocol::ChannelLimits, 2>> alarmLimits;
    std::optional<std::array<protocol::ChannelLimits, 2>> controlLimits;
    std::optional<protocol::SwitchStates> alarmSwitches;
    std::optional<protocol::SwitchStates> controlSwitches;
    // How far a clock read back may be from the time sent.
    int clockToleranceSeconds = 120;
};

enum class BatchStep { Clock, Record, AlarmLimits, ControlLimits, AlarmSwitches, ControlSwitches };

enum class StepOutcome {
    Took,        // written (or, for the clock, sent) and read back as asked
    Refused,     // the logger answered the write, but did not take it
    NoAnswer,    // the logger did not answer the write at all
    Differs,     // acknowledged, but the logger reads back something else
    NoReadBack,  // acknowledged, but the read back got no answer
    NotRun,      // the batch was cancelled before this logger
};

// Each channel's limits read back, channel 1 first; a channel whose read got
// no answer ends the list.
struct LimitsReadBack {
    std::vector<protocol::LimitTenths> channels;
    bool operator==(const LimitsReadBack&) const = default;
};
// Each channel's switch read back, channel 1 first, as many as the logger has.
struct SwitchesReadBack {
    std::vector<bool> channels;
    bool operator==(const SwitchesReadBack&) const = default;
};
// What a step read back from the logger, as values; nothing without a read back.
using ReadBack = std::variant<std::monostate, protocol::ClockTime, protocol::RecordParamsReading,
                              LimitsReadBack, SwitchesReadBack>;

struct StepResult {
    BatchStep step = BatchStep::Clock;
    StepOutcome outcome = StepOutcome::NotRun;
    ReadBack readBack;
    bool HasReadBack() const { return !std::holds_alternative<std::monostate>(readBack); }
};

struct LoggerResult {
    int address = 0;
    std::vector<StepResult> steps;  // in BatchStep order, the settings asked for
    bool Ok() const;
};

// How a batch ended. PortFailed: the line could not be opened (it is
// missing, refused or held by somebody else), so nothing was sent; the failure
// is recorded for the port diagnosis (link::TakePortOpenFailure).
enum class BatchEnd { Done, PortFailed };

struct BatchProgress {
    int address = 0;
    int done = 0;
    int total = 0;
};

// The settings `batch` asks for, in the order they are written.
std::vector<BatchStep> AskedSteps(const BatchSettings& batch);

// The settings' checks (record parameters, limits) must have passed before.
// `channelCount` is the operator's logger kind's. `progress` (may be empty)
// after each logger; `cancel` (may be null) before each logger. The line is
// held (link::PortHold) for the whole batch, so no other program writes in
// between; when it cannot be held, or cannot be opened later on, the batch
// stops there and what was not sent is NotRun (`end` says PortFailed).
std::vector<LoggerResult> ApplyBatch(const link::LinkSettings& settings,
                                     std::span<const int> addresses, int channelCount,
                                     const BatchSettings& batch,
                                     const std::function<void(const BatchProgress&)>& progress = {},
                                     const std::atomic<bool>* cancel = nullptr,
                                     BatchEnd* end = nullptr);

// "1,2,5-9" → 1 2 5 6 7 8 9 in the order given, each once; nothing for a
// text that is not such a list of addresses 1..255.
std::optional<std::vector<int>> ParseAddressList(std::string_view text);

}  // namespace ravex::device
