/*
 * Writes a set of settings to several loggers on one line and reads each back to see whether it
 * took. ApplyBatch holds the port for the whole run, sends the clock once for all and then takes
 * the loggers one after another through Record, Limits and Switches, each of which writes, reads
 * back and returns a StepResult. A silent or refusing logger does not stop the batch; a port that
 * cannot be opened does, and a cancel does between loggers. Either way the result has an entry for
 * every address, with the steps not reached marked as not run. ParseAddressList, which stands
 * apart, turns a text into such addresses.
 */
#include "device/batch.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <utility>

#include "device/logger.h"
#include "link/port_doctor.h"
#include "link/port_hold.h"
#include "protocol/frame.h"

namespace ravex::device {

namespace {

using protocol::ChannelLimits;

// Seconds since 1970-01-01 of a civil time (no time zone: the logger's clock
// and the PC's local time are compared as they read).
long long Seconds(const protocol::ClockTime& t) {
    // 1970-01-02 00:01:05 gives 86400 + 60 + 5 = 86465. The fields are not checked: 00:165 adds up
    // to the same as 02:45, which is why ApplyBatch also asks IsRealClockTime.
    return protocol::DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 +
           t.second;
}

// A limit as the logger keeps it: tenths, truncated toward zero.
long long Tenths(double value) {
    // 2.57 gives 25 and -2.57 gives -25. The nudge of 1e-9 away from zero keeps a product that
    // falls just short of a whole number through floating-point rounding, such as 22.9999999999,
    // from being cut to 22 instead of 23.
    return static_cast<long long>(std::trunc(value * 10.0 + (value >= 0 ? 1e-9 : -1e-9)));
}

bool SameLimit(std::int16_t read, double sent) { return read == Tenths(sent); }

// Expects a channelCount of 1 or 2, as `limits` has two entries. The outcome is Took only if both
// sides of every channel read back as sent.
StepResult Limits(Logger& logger, protocol::LimitGroup group, int channelCount,
                  const std::array<ChannelLimits, 2>& limits) {
    StepResult r;
    r.step =
        group == protocol::LimitGroup::Alarm ? BatchStep::AlarmLimits : BatchStep::ControlLimits;
    // A limit write has no refusal: an unanswered write is all that fails.
    const auto written = logger.WriteLimits(group, channelCount, limits);
    // Both entries have to be true, whatever channelCount is.
    if (!written[0] || !written[1]) {
        r.outcome = StepOutcome::NoAnswer;
        return r;
    }
    const auto read = logger.ReadLimits(group, channelCount);
    LimitsReadBack readBack;
    bool same = true;
    // A mismatch does not end the loop, so the read-back shows all channels even when the first
    // one already differs.
    for (int c = 0; c < channelCount; ++c) {
        const auto& channel = read[static_cast<std::size_t>(c)];
        if (!channel) {
            // What channel 1 read back still shows.
            if (!readBack.channels.empty()) {
                r.readBack = std::move(readBack);
            }
            r.outcome = StepOutcome::NoReadBack;
            return r;
        }
        readBack.channels.push_back(*channel);
        const ChannelLimits& sent = limits[static_cast<std::size_t>(c)];
        same =
            same && SameLimit(channel->upper, sent.upper) && SameLimit(channel->lower, sent.lower);
    }
    r.readBack = std::move(readBack);
    r.outcome = same ? StepOutcome::Took : StepOutcome::Differs;
    return r;
}

// The write carries both channels' states at once, but for a one-channel logger the second is
// neither shown nor compared: a different channel2 in the answer still counts as Took.
StepResult Switches(Logger& logger, protocol::SwitchGroup group, protocol::SwitchStates states,
                    int channelCount) {
    StepResult r;
    r.step = group == protocol::SwitchGroup::Alarm ? BatchStep::AlarmSwitches
                                                   : BatchStep::ControlSwitches;
    if (!logger.WriteSwitches(group, states)) {
        r.outcome = StepOutcome::NoAnswer;
        return r;
    }
    const auto read = logger.ReadSwitches(group);
    if (!read) {
        r.outcome = StepOutcome::NoReadBack;
        return r;
    }
    SwitchesReadBack& readBack = r.readBack.emplace<SwitchesReadBack>();
    readBack.channels.push_back(read->channel1);
    if (channelCount > 1) {
        readBack.channels.push_back(read->channel2);
    }
    const bool same = read->channel1 == states.channel1 &&
                      (channelCount < 2 || read->channel2 == states.channel2);
    r.outcome = same ? StepOutcome::Took : StepOutcome::Differs;
    return r;
}

// After an exchange that failed: whether the line itself could not be
// opened. The failure is put back for the front end's port diagnosis.
bool PortFailed() {
    const std::optional<link::PortOpenFailure> failure = link::TakePortOpenFailure();
    if (!failure) {
        return false;
    }
    link::RecordPortOpenFailure(*failure);
    return true;
}

// Separates three failures: no reply to the write (NoAnswer), a reply that says no (Refused), and
// an accepted write whose value could not be read again (NoReadBack).
StepResult Record(Logger& logger, const RecordSetting& want) {
    StepResult r{BatchStep::Record, StepOutcome::NoAnswer, {}};
    const auto took = logger.WriteRecordParamsReply(want.unit, want.interval, want.capacity);
    if (!took) {
        return r;
    }
    if (!*took) {
        r.outcome = StepOutcome::Refused;
        return r;
    }
    // Set in advance; it stands unless the read below succeeds and replaces it.
    r.outcome = StepOutcome::NoReadBack;
    if (const auto read = logger.ReadRecordParams()) {
        r.readBack = *read;
        const bool same = read->unit == want.unit && read->interval == want.interval &&
                          read->capacity == want.capacity;
        r.outcome = same ? StepOutcome::Took : StepOutcome::Differs;
    }
    return r;
}

}  // namespace

// A logger without any steps counts as fine, as nothing failed. A step that was not run counts
// against it.
bool LoggerResult::Ok() const {
    for (const StepResult& s : steps) {
        if (s.outcome != StepOutcome::Took) {
            return false;
        }
    }
    return true;
}

// The order here has to be the order in which ApplyBatch runs the steps, since its notRun fills in
// the missing ones by position.
std::vector<BatchStep> AskedSteps(const BatchSettings& batch) {
    std::vector<BatchStep> asked;
    if (batch.clock)
        asked.push_back(BatchStep::Clock);
    if (batch.record)
        asked.push_back(BatchStep::Record);
    if (batch.alarmLimits)
        asked.push_back(BatchStep::AlarmLimits);
    if (batch.controlLimits)
        asked.push_back(BatchStep::ControlLimits);
    if (batch.alarmSwitches)
        asked.push_back(BatchStep::AlarmSwitches);
    if (batch.controlSwitches)
        asked.push_back(BatchStep::ControlSwitches);
    return asked;
}

std::vector<LoggerResult> ApplyBatch(const link::LinkSettings& settings,
                                     std::span<const int> addresses, int channelCount,
                                     const BatchSettings& batch,
                                     const std::function<void(const BatchProgress&)>& progress,
                                     const std::atomic<bool>* cancel, BatchEnd* end) {
    std::vector<LoggerResult> results;
    results.reserve(addresses.size());
    BatchEnd ending = BatchEnd::Done;
    // The steps asked for, in their order; a logger not reached lists them as not run.
    const std::vector<BatchStep> asked = AskedSteps(batch);
    // The steps already in the result are taken as the first ones of `asked`. With Clock, Record
    // and AlarmLimits asked and the batch stopped at Record, the result holds two steps and only
    // AlarmLimits is added as not run.
    const auto notRun = [&](LoggerResult& result) {
        for (std::size_t i = result.steps.size(); i < asked.size(); ++i) {
            result.steps.push_back({asked[i], StepOutcome::NotRun, {}});
        }
    };
    // Every way out goes through here, once, as it moves the results away. Results are stored in
    // the order of the addresses, so results.size() is the index of the first logger not reached.
    const auto finish = [&] {
        for (std::size_t i = results.size(); i < addresses.size(); ++i) {
            LoggerResult result;
            result.address = addresses[i];
            notRun(result);
            results.push_back(std::move(result));
        }
        if (end != nullptr) {
            *end = ending;
        }
        // `results` is captured by reference, so without the move this would return a copy.
        return std::move(results);
    };

    // PortFailed looks at a recorded failure, so one left from before this batch would be taken
    // for a failure of this line.
    link::ClearPortOpenFailure();
    // Declared outside the block so that the hold stays in scope until the function returns. With
    // no addresses, or a cancel before the start, the port is not touched.
    link::PortHold hold;
    if (!addresses.empty() && !(cancel != nullptr && cancel->load())) {
        hold = link::PortHold::For(settings);
        if (!hold.Held()) {
            // Nothing has gone out. A COM port's failure is recorded for the
            // port diagnosis by the hold itself.
            ending = BatchEnd::PortFailed;
            return finish();
        }
    }

    // The clock goes to address 0 once, for the whole line.
    const auto clockSent = std::chrono::steady_clock::now();
    if (batch.clock && !addresses.empty() && !(cancel != nullptr && cancel->load())) {
        Logger any(settings, addresses.front());
        // A failed write alone does not end the batch, only one with a port that could not be
        // opened. Otherwise the clock read back from each logger decides.
        if (!any.WriteClock(*batch.clock) && PortFailed()) {
            ending = BatchEnd::PortFailed;
            return finish();
        }
    }

    int done = 0;
    for (const int address : addresses) {
        // Looked at between loggers only, so a logger once begun gets all its steps. A cancel
        // leaves `ending` at Done; the steps marked as not run show where it stopped.
        if (cancel != nullptr && cancel->load()) {
            break;
        }
        LoggerResult result;
        result.address = address;
        Logger logger(settings, address);
        // Each step in turn; one that met a line that cannot be opened sent
        // nothing when nothing answered, and ends the batch.
        const auto step = [&](StepResult r) {
            // The port is asked about only after a step that did not take. A refusal or a failed
            // read-back keeps its outcome even if the port is gone, because the write before it
            // did go out.
            if (r.outcome != StepOutcome::Took && PortFailed()) {
                if (r.outcome == StepOutcome::NoAnswer) {
                    r.outcome = StepOutcome::NotRun;
                }
                ending = BatchEnd::PortFailed;
            }
            result.steps.push_back(std::move(r));
            return ending == BatchEnd::Done;
        };
        bool going = true;
        if (batch.clock) {
            StepResult r{BatchStep::Clock, StepOutcome::NoReadBack, {}};
            if (const auto read = logger.ReadClock()) {
                r.readBack = *read;
                // The time since the clock was sent is added to the value sent. If 12:00:00 went
                // out and this logger is read 7 seconds later, 12:00:07 is expected, and a
                // tolerance of 2 accepts 12:00:05 to 12:00:09. Without it, loggers late in a long
                // list would seem to run ahead.
                const long long elapsed = std::chrono::duration_cast<std::chrono::seconds>(
                                              std::chrono::steady_clock::now() - clockSent)
                                              .count();
                const long long expected = Seconds(*batch.clock) + elapsed;
                // A clock that names no real time (month 13, minute 165) has not
                // taken the one sent, however its fields would add up.
                r.outcome =
                    protocol::IsRealClockTime(*read) &&
                            std::llabs(Seconds(*read) - expected) <= batch.clockToleranceSeconds
                        ? StepOutcome::Took
                        : StepOutcome::Differs;
            }
            going = step(r);
        }
        // `going` turns false only when the port failed. After a step that merely differs or gets
        // no answer, the following ones are still tried.
        if (going && batch.record) {
            going = step(Record(logger, *batch.record));
        }
        if (going && batch.alarmLimits) {
            going = step(
                Limits(logger, protocol::LimitGroup::Alarm, channelCount, *batch.alarmLimits));
        }
        if (going && batch.controlLimits) {
            going = step(
                Limits(logger, protocol::LimitGroup::Control, channelCount, *batch.controlLimits));
        }
        if (going && batch.alarmSwitches) {
            going = step(
                Switches(logger, protocol::SwitchGroup::Alarm, *batch.alarmSwitches, channelCount));
        }
        if (going && batch.controlSwitches) {
            going = step(Switches(logger, protocol::SwitchGroup::Control, *batch.controlSwitches,
                                  channelCount));
        }
        notRun(result);
        results.push_back(std::move(result));
        if (!going) {
            break;
        }
        // Counts loggers taken to their end, whatever their outcomes. The one at which the port
        // failed is neither counted nor reported as progress.
        ++done;
        if (progress) {
            progress({address, done, static_cast<int>(addresses.size())});
        }
    }
    return finish();
}

// Takes numbers and ranges separated by commas and keeps the order of first mention, without
// repeats: "5,1-3,2" gives 5, 1, 2, 3. One bad part refuses the whole text.
std::optional<std::vector<int>> ParseAddressList(std::string_view text) {
    std::vector<int> out;
    std::vector<bool> seen(256, false);
    // The number has to fill its part completely, as from_chars stops at the first character it
    // cannot use: "7x" and "7 " are refused. An empty part fails too, and with it an empty text,
    // "1," and "1,,2".
    auto number = [](std::string_view part, int& value) {
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        return ec == std::errc() && end == part.data() + part.size() && value >= 1 && value <= 255;
    };
    while (true) {
        const auto comma = text.find(',');
        const std::string_view part = text.substr(0, comma);
        // Only the first dash splits the part. In "1-2-3" the second half is "2-3", which is no
        // number, and in "-5" the first half is empty; both are refused.
        const auto dash = part.find('-');
        int first = 0;
        int last = 0;
        if (dash == std::string_view::npos) {
            if (!number(part, first))
                return std::nullopt;
            last = first;
        } else if (!number(part.substr(0, dash), first) || !number(part.substr(dash + 1), last) ||
                   first > last) {
            return std::nullopt;
        }
        for (int a = first; a <= last; ++a) {
            // `number` allows 1 to 255 only, so the index stays within the 256 flags.
            if (!seen[static_cast<std::size_t>(a)]) {
                seen[static_cast<std::size_t>(a)] = true;
                out.push_back(a);
            }
        }
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

}  // namespace ravex::device
