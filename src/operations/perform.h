// One function per logger write that performs it and names it: it calls the
// one Logger method and gives back what the logger answered together with
// the write to audit. Every front end writes through these, so a check that
// must stand in front of every write has one place to go (Perform in
// perform.cpp). The arguments are checked by the front end first, as the
// Logger methods expect them; no message is made here.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device/logger.h"
#include "operations/acting.h"
#include "operations/operations.h"

namespace ravex::operations {

// What the logger answered to one write, and the write as it is audited.
// A refused write sent nothing: `answer` is its default, `refusal` says why
// (the caller shows it and audits it as the write's result).
template <typename Answer>
struct Performed {
    Answer answer;
    Write write;
    std::optional<std::string> refusal = std::nullopt;
};

// In controlled mode a change needs its reason.
inline constexpr const char kMsgReasonRequired[] = "修改设置必须填写原因";

// Why `by` may not make a write needing `right`: nobody signed in, the
// role lacks the right, or, in controlled mode, no reason given; nothing
// where it may go out. For the writes that do not pass Perform (a batch's
// steps, collect's clock), asked before anything is sent.
std::optional<std::string> WriteRefusal(const Acting& by, accounts::Right right);
// As above for a batch: the right to write settings and to write them in a batch.
std::optional<std::string> BatchRefusal(const Acting& by);

// The right a write of `operation` needs: ClearHistory for clearing the
// history, WriteSettings for every other.
accounts::Right RightOf(const OperationInfo& operation);

// The result text of a write: the refusal where it was refused, else `shown`.
template <typename Answer>
std::string Told(const Performed<Answer>& done, std::string shown) {
    return done.refusal ? *done.refusal : std::move(shown);
}

// Every write passes here on its way to the logger, named and with its
// values; `send` makes the one exchange. The functions below and the
// settings table's own writes (operations/settings.cpp) all call it. The
// actor's right and, in controlled mode, the reason are checked before
// anything is sent, and what the logger holds is read first in controlled
// mode only: open mode's exchanges are exactly the write's own.
template <typename Send>
auto Perform(const Acting& by, device::Logger& logger, Write write, Send send) -> Performed<decltype(send())> {
    write.reason = by.reason;
    if (auto refusal = WriteRefusal(by, RightOf(*write.operation))) {
        return {{}, std::move(write), std::move(refusal)};
    }
    if (by.Controlled()) {
        write.valuesBefore = ValuesBefore(logger, *write.operation, write.values);
    }
    auto answer = send();
    return {std::move(answer), std::move(write), std::nullopt};
}

// Addressed by `oldAddress`, whatever the logger's address.
Performed<bool> SetAddress(const Acting& by, device::Logger& logger, int oldAddress, int newAddress);
// The answering logger's address; nothing when none answered.
Performed<std::optional<int>> WriteClock(const Acting& by, device::Logger& logger, const protocol::ClockTime& time);
// The values must have passed CheckRecordParams.
Performed<bool> WriteRecordParams(const Acting& by, device::Logger& logger, protocol::RecordUnit unit, int interval,
                                  int capacity);
Performed<bool> ClearHistory(const Acting& by, device::Logger& logger);
Performed<bool> WriteSwitches(const Acting& by, device::Logger& logger, protocol::SwitchGroup group,
                              protocol::SwitchStates states);
// Channel 1, then channel 2 (written when the logger has one channel). The
// values must have passed CheckLimits.
Performed<std::array<bool, 2>> WriteLimits(const Acting& by, device::Logger& logger, protocol::LimitGroup group,
                                           int channelCount,
                                           const std::array<protocol::ChannelLimits, 2>& limits);
Performed<bool> WriteCurve(const Acting& by, device::Logger& logger, protocol::CurveChannel channel,
                           const std::vector<std::string>& rows);
// The texts must have passed CheckZeroPointTexts.
Performed<bool> WriteZeroPoints(const Acting& by, device::Logger& logger, std::string_view channel1Text,
                                std::string_view channel2Text);
// `request` is what BuildWriteGprsRequest made of `params` and did not refuse.
Performed<bool> WriteGprs(const Acting& by, device::Logger& logger, const protocol::GprsParams& params,
                          const protocol::WriteGprsRequest& request);
// The rows must have passed CheckIdMapRows.
Performed<bool> WriteIdMap(const Acting& by, device::Logger& logger, std::span<const protocol::IdMapRow> rows);
// The rows must have passed CheckLimitRows. A row out of order is refused
// before anything is sent: that answer's write was not made, nothing to audit.
Performed<device::LabelLimitsWrite> WriteLabelLimits(const Acting& by, device::Logger& logger,
                                                     protocol::LimitKind kind,
                                                     std::span<const protocol::LimitRow> rows);

}  // namespace ravex::operations
