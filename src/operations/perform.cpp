#include "operations/perform.h"

#include <utility>

namespace ravex::operations {

Performed<bool> SetAddress(device::Logger& logger, int oldAddress, int newAddress) {
    return Perform({&kSetAddress, AddressValues(oldAddress, newAddress)},
                   [&] { return logger.SetAddress(oldAddress, newAddress); });
}

Performed<std::optional<int>> WriteClock(device::Logger& logger, const protocol::ClockTime& time) {
    return Perform({&kWriteClock, ClockValues(time)},
                   [&] { return logger.WriteClock(time); });
}

Performed<bool> WriteRecordParams(device::Logger& logger, protocol::RecordUnit unit, int interval,
                                  int capacity) {
    return Perform({&kWriteRecordParams, RecordValues(unit, interval, capacity)},
                   [&] { return logger.WriteRecordParams(unit, interval, capacity); });
}

Performed<bool> ClearHistory(device::Logger& logger) {
    return Perform({&kClearHistory, ClearHistoryValues()},
                   [&] { return logger.ClearHistory(); });
}

Performed<bool> WriteSwitches(device::Logger& logger, protocol::SwitchGroup group,
                              protocol::SwitchStates states) {
    return Perform({SwitchWrite(group), SwitchValues(states)},
                   [&] { return logger.WriteSwitches(group, states); });
}

Performed<std::array<bool, 2>> WriteLimits(device::Logger& logger, protocol::LimitGroup group,
                                           int channelCount,
                                           const std::array<protocol::ChannelLimits, 2>& limits) {
    return Perform({LimitWrite(group), LimitValues(limits, channelCount)},
                   [&] { return logger.WriteLimits(group, channelCount, limits); });
}

Performed<bool> WriteCurve(device::Logger& logger, protocol::CurveChannel channel,
                           const std::vector<std::string>& rows) {
    return Perform({&kWriteCurve, CurveValues(channel, rows)},
                   [&] { return logger.WriteCurve(channel, rows); });
}

Performed<bool> WriteZeroPoints(device::Logger& logger, std::string_view channel1Text,
                                std::string_view channel2Text) {
    return Perform({&kWriteZeroPoints, ZeroPointValues(channel1Text, channel2Text)},
                   [&] { return logger.WriteZeroPoints(channel1Text, channel2Text); });
}

Performed<bool> WriteGprs(device::Logger& logger, const protocol::GprsParams& params,
                          const protocol::WriteGprsRequest& request) {
    return Perform({&kWriteGprs, GprsValues(params)}, [&] {
        // A refused request has no frame: nothing goes out.
        return !request.refusal && logger.WriteGprs(request.frame);
    });
}

Performed<bool> WriteIdMap(device::Logger& logger, std::span<const protocol::IdMapRow> rows) {
    return Perform({&kWriteIdMap, IdMapValues(rows)},
                   [&] { return logger.WriteIdMap(rows); });
}

Performed<device::LabelLimitsWrite> WriteLabelLimits(device::Logger& logger,
                                                     protocol::LimitKind kind,
                                                     std::span<const protocol::LimitRow> rows) {
    return Perform({LabelLimitWrite(kind), LabelLimitValues(rows)},
                   [&] { return logger.WriteLabelLimits(kind, rows); });
}

}  // namespace ravex::operations
