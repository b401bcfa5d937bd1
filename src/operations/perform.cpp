/*
 * Makes each logger write as one call to the Perform template, handing it the operation, the
 * values to audit and a lambda that holds the Logger call. Perform runs the lambda only once
 * WriteRefusal has found nothing, so the wrappers hold no permission checks of their own. The
 * lambdas capture by reference, which works because Perform calls them before it returns.
 */
#include "operations/perform.h"

#include <utility>

namespace ravex::operations {

accounts::Right RightOf(const OperationInfo& operation) {
    // The comparison is by address: `operation` must be the kClearHistory object itself, as a copy
    // with equal contents would need only WriteSettings.
    return &operation == &kClearHistory ? accounts::Right::ClearHistory : accounts::Right::WriteSettings;
}

std::optional<std::string> WriteRefusal(const Acting& by, accounts::Right right) {
    // The right is asked before the reason, so an actor who lacks both is told about the right.
    if (auto refusal = by.Refusal(right)) {
        return refusal;
    }
    if (by.Controlled() && !HasReason(by.reason)) {
        return std::string(kMsgReasonRequired);
    }
    return std::nullopt;
}

std::optional<std::string> BatchRefusal(const Acting& by) {
    // The plain right is tested alone first, then WriteRefusal tests the batch right and the
    // reason. An actor with neither right therefore gets the WriteSettings refusal.
    if (auto refusal = by.Refusal(accounts::Right::WriteSettings)) {
        return refusal;
    }
    return WriteRefusal(by, accounts::Right::BatchSettings);
}

Performed<bool> SetAddress(const Acting& by, device::Logger& logger, int oldAddress, int newAddress) {
    // The values are built before Perform is entered, so a refused write still carries them for
    // its audit entry.
    return Perform(by, logger, {&kSetAddress, AddressValues(oldAddress, newAddress)},
                   [&] { return logger.SetAddress(oldAddress, newAddress); });
}

Performed<std::optional<int>> WriteClock(const Acting& by, device::Logger& logger, const protocol::ClockTime& time) {
    return Perform(by, logger, {&kWriteClock, ClockValues(time)},
                   [&] { return logger.WriteClock(time); });
}

Performed<bool> WriteRecordParams(const Acting& by, device::Logger& logger, protocol::RecordUnit unit, int interval,
                                  int capacity) {
    return Perform(by, logger, {&kWriteRecordParams, RecordValues(unit, interval, capacity)},
                   [&] { return logger.WriteRecordParams(unit, interval, capacity); });
}

Performed<bool> ClearHistory(const Acting& by, device::Logger& logger) {
    return Perform(by, logger, {&kClearHistory, ClearHistoryValues()},
                   [&] { return logger.ClearHistory(); });
}

Performed<bool> WriteSwitches(const Acting& by, device::Logger& logger, protocol::SwitchGroup group,
                              protocol::SwitchStates states) {
    // SwitchWrite and the Logger call take the same `group`, which keeps the audited operation in
    // step with the switches written.
    return Perform(by, logger, {SwitchWrite(group), SwitchValues(states)},
                   [&] { return logger.WriteSwitches(group, states); });
}

// After a refusal both flags are false, because Perform value-initialises the answer. Callers must
// look at `refusal` first, or they would report a failure of the logger.
Performed<std::array<bool, 2>> WriteLimits(const Acting& by, device::Logger& logger, protocol::LimitGroup group,
                                           int channelCount,
                                           const std::array<protocol::ChannelLimits, 2>& limits) {
    return Perform(by, logger, {LimitWrite(group), LimitValues(limits, channelCount)},
                   [&] { return logger.WriteLimits(group, channelCount, limits); });
}

Performed<bool> WriteCurve(const Acting& by, device::Logger& logger, protocol::CurveChannel channel,
                           const std::vector<std::string>& rows) {
    return Perform(by, logger, {&kWriteCurve, CurveValues(channel, rows)},
                   [&] { return logger.WriteCurve(channel, rows); });
}

Performed<bool> WriteZeroPoints(const Acting& by, device::Logger& logger, std::string_view channel1Text,
                                std::string_view channel2Text) {
    return Perform(by, logger, {&kWriteZeroPoints, ZeroPointValues(channel1Text, channel2Text)},
                   [&] { return logger.WriteZeroPoints(channel1Text, channel2Text); });
}

Performed<bool> WriteGprs(const Acting& by, device::Logger& logger, const protocol::GprsParams& params,
                          const protocol::WriteGprsRequest& request) {
    // `params` fills only the audited values, while `request.frame` is what goes out, so both must
    // describe the same change. A request with its own refusal ends as a false answer with
    // Performed's `refusal` empty: to the caller it looks like a failed exchange.
    return Perform(by, logger, {&kWriteGprs, GprsValues(params)}, [&] {
        // A refused request has no frame: nothing goes out.
        return !request.refusal && logger.WriteGprs(request.frame);
    });
}

Performed<bool> WriteIdMap(const Acting& by, device::Logger& logger, std::span<const protocol::IdMapRow> rows) {
    return Perform(by, logger, {&kWriteIdMap, IdMapValues(rows)},
                   [&] { return logger.WriteIdMap(rows); });
}

Performed<device::LabelLimitsWrite> WriteLabelLimits(const Acting& by, device::Logger& logger,
                                                     protocol::LimitKind kind,
                                                     std::span<const protocol::LimitRow> rows) {
    return Perform(by, logger, {LabelLimitWrite(kind), LabelLimitValues(rows)},
                   [&] { return logger.WriteLabelLimits(kind, rows); });
}

}  // namespace ravex::operations
