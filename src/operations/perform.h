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
#include "operations/operations.h"

namespace ravex::operations {

// What the logger answered to one write, and the write as it is audited.
template <typename Answer>
struct Performed {
    Answer answer;
    Write write;
};

// Every write passes here on its way to the logger, named and with its
// values; `send` makes the one exchange. The functions below and the
// settings table's own writes (operations/settings.cpp) all call it.
template <typename Send>
auto Perform(Write write, Send send) -> Performed<decltype(send())> {
    auto answer = send();
    return {std::move(answer), std::move(write)};
}

// Addressed by `oldAddress`, whatever the logger's address.
Performed<bool> SetAddress(device::Logger& logger, int oldAddress, int newAddress);
// The answering logger's address; nothing when none answered.
Performed<std::optional<int>> WriteClock(device::Logger& logger, const protocol::ClockTime& time);
// The values must have passed CheckRecordParams.
Performed<bool> WriteRecordParams(device::Logger& logger, protocol::RecordUnit unit, int interval,
                                  int capacity);
Performed<bool> ClearHistory(device::Logger& logger);
Performed<bool> WriteSwitches(device::Logger& logger, protocol::SwitchGroup group,
                              protocol::SwitchStates states);
// Channel 1, then channel 2 (written when the logger has one channel). The
// values must have passed CheckLimits.
Performed<std::array<bool, 2>> WriteLimits(device::Logger& logger, protocol::LimitGroup group,
                                           int channelCount,
                                           const std::array<protocol::ChannelLimits, 2>& limits);
Performed<bool> WriteCurve(device::Logger& logger, protocol::CurveChannel channel,
                           const std::vector<std::string>& rows);
// The texts must have passed CheckZeroPointTexts.
Performed<bool> WriteZeroPoints(device::Logger& logger, std::string_view channel1Text,
                                std::string_view channel2Text);
// `request` is what BuildWriteGprsRequest made of `params` and did not refuse.
Performed<bool> WriteGprs(device::Logger& logger, const protocol::GprsParams& params,
                          const protocol::WriteGprsRequest& request);
// The rows must have passed CheckIdMapRows.
Performed<bool> WriteIdMap(device::Logger& logger, std::span<const protocol::IdMapRow> rows);
// The rows must have passed CheckLimitRows. A row out of order is refused
// before anything is sent: that answer's write was not made, nothing to audit.
Performed<device::LabelLimitsWrite> WriteLabelLimits(device::Logger& logger,
                                                     protocol::LimitKind kind,
                                                     std::span<const protocol::LimitRow> rows);

}  // namespace ravex::operations
