// Every write a front end makes to a logger, named once: the operation, its
// audit name as the operator reads it, the names earlier versions stored for
// it, the Logger method that performs it, and one function per operation
// that makes the values its audit entry keeps. The window, its panels, the
// batch window, ravexctl's single and batch writes and collect all name and
// shape their writes here, so one write reads the same in the audit trail
// whichever front end made it.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "device/batch.h"
#include "device/logger.h"
#include "protocol/curve_requests.h"
#include "protocol/device_requests.h"
#include "protocol/domain.h"
#include "protocol/gprs_params.h"
#include "protocol/label_requests.h"

namespace ravex::operations {

// The values of an audit entry: numbers as numbers, the same keys from
// every front end. Numbers that travel in tenths are given as the logger
// receives them (truncated to tenths).
using Values = nlohmann::ordered_json;

// What the logger holds of a write's setting before it is written, in the
// shape of the write's values (`sent`, which tells the channels, rows and
// addresses read); nothing when the logger did not answer.
using BeforeReader = std::optional<Values> (*)(device::Logger& logger, const Values& sent);

// A name an earlier version stored for an operation. Where one old name
// stood for several operations, `key` names the stored value that tells
// them apart and `value` the one that means this operation.
struct OldName {
    const char* name = nullptr;
    const char* key = nullptr;
    const char* value = nullptr;
};

// An operation is one object with static storage, and a Write names it by
// its address: a setting that is written elsewhere defines its own next to
// itself (`constexpr OperationInfo kWriteFoo{"设置…", {}};`) and audits
// `Write{&kWriteFoo, values}` with no change here. The audit trail keeps its
// auditName, so two objects must never share one.
//
// The device::Logger method that performs an operation is named in one place
// only: the function that calls it and makes the operation's Write (for the
// operations below, perform.cpp).
//
// Controlled mode records what the logger held before a write: `readBefore`
// reads it; nullptr where it cannot be read (clearing the history, a
// setting defined elsewhere without a reader), recorded as "未知".
struct OperationInfo {
    const char* auditName;  // as the operator reads it in the audit trail
    OldName oldName;        // name == nullptr: it never had another
    BeforeReader readBefore = nullptr;
};

// The readers of the operations below (operations.cpp).
std::optional<Values> AddressBefore(device::Logger& logger, const Values& sent);
std::optional<Values> ClockBefore(device::Logger& logger, const Values& sent);
std::optional<Values> RecordBefore(device::Logger& logger, const Values& sent);
std::optional<Values> CalibrationSwitchesBefore(device::Logger& logger, const Values& sent);
std::optional<Values> AlarmSwitchesBefore(device::Logger& logger, const Values& sent);
std::optional<Values> ControlSwitchesBefore(device::Logger& logger, const Values& sent);
std::optional<Values> AlarmLimitsBefore(device::Logger& logger, const Values& sent);
std::optional<Values> ControlLimitsBefore(device::Logger& logger, const Values& sent);
std::optional<Values> CurveBefore(device::Logger& logger, const Values& sent);
std::optional<Values> ZeroPointsBefore(device::Logger& logger, const Values& sent);
std::optional<Values> GprsBefore(device::Logger& logger, const Values& sent);
std::optional<Values> PointCountBefore(device::Logger& logger, const Values& sent);
std::optional<Values> IdMapBefore(device::Logger& logger, const Values& sent);
std::optional<Values> TemperatureLimitsBefore(device::Logger& logger, const Values& sent);
std::optional<Values> HumidityLimitsBefore(device::Logger& logger, const Values& sent);

inline constexpr OperationInfo kSetAddress{"设置地址", {}, AddressBefore};
inline constexpr OperationInfo kWriteClock{"设置时钟", {}, ClockBefore};
inline constexpr OperationInfo kWriteRecordParams{"设置记录参数", {}, RecordBefore};
inline constexpr OperationInfo kClearHistory{"清除历史数据", {}};
inline constexpr OperationInfo kWriteCalibrationSwitches{"设置校准开关", {"设置开关", "group", "calib"},
                                                         CalibrationSwitchesBefore};
inline constexpr OperationInfo kWriteAlarmSwitches{"设置报警开关", {"设置开关", "group", "alarm"}, AlarmSwitchesBefore};
inline constexpr OperationInfo kWriteControlSwitches{"设置控制开关", {"设置开关", "group", "control"},
                                                     ControlSwitchesBefore};
inline constexpr OperationInfo kWriteAlarmLimits{"设置报警上下限", {}, AlarmLimitsBefore};
inline constexpr OperationInfo kWriteControlLimits{"设置控制上下限", {}, ControlLimitsBefore};
inline constexpr OperationInfo kWriteCurve{"设置校准曲线", {"写入校准曲线"}, CurveBefore};
inline constexpr OperationInfo kWriteZeroPoints{"设置零点矫正", {"写入零点"}, ZeroPointsBefore};
inline constexpr OperationInfo kWriteGprs{"设置GPRS参数", {}, GprsBefore};
inline constexpr OperationInfo kWritePointCount{"设置测试点总数", {"设置测点数"}, PointCountBefore};
inline constexpr OperationInfo kWriteIdMap{"设置地址ID映射", {"写入标签ID表"}, IdMapBefore};
inline constexpr OperationInfo kWriteTemperatureLimits{"设置温度上下限", {"写入标签上下限", "type", "temp"},
                                                       TemperatureLimitsBefore};
inline constexpr OperationInfo kWriteHumidityLimits{"设置湿度上下限", {"写入标签上下限", "type", "hum"},
                                                    HumidityLimitsBefore};

// The operations above, in that order; the old names ShownOperation knows
// are theirs.
std::span<const OperationInfo* const> Operations();

const OperationInfo* SwitchWrite(protocol::SwitchGroup group);
const OperationInfo* LimitWrite(protocol::LimitGroup group);
const OperationInfo* LabelLimitWrite(protocol::LimitKind kind);

Values AddressValues(int oldAddress, int newAddress);
// The time sent, as ISO-8601 local time: "2024-05-01T08:30:00".
Values ClockValues(const protocol::ClockTime& time);
Values RecordValues(protocol::RecordUnit unit, int interval, int capacity);
Values ClearHistoryValues();
Values SwitchValues(protocol::SwitchStates states);
// Channel 2 only on a two-channel logger: a one-channel logger is sent none.
Values LimitValues(const std::array<protocol::ChannelLimits, 2>& limits, int channelCount);
Values CurveValues(protocol::CurveChannel channel, std::span<const std::string> rows);
Values ZeroPointValues(std::string_view channel1Text, std::string_view channel2Text);
// Params that BuildWriteGprsRequest did not refuse.
Values GprsValues(const protocol::GprsParams& params);
// The rows that go out (the first 20).
Values IdMapValues(std::span<const protocol::IdMapRow> rows);
Values LabelLimitValues(std::span<const protocol::LimitRow> rows);

// One write as it is audited: `operation` points at an OperationInfo with
// static storage (one of the above, or one defined beside its setting).
struct Write {
    const OperationInfo* operation = nullptr;
    Values values;
    // The reason the operator gave; empty: none.
    std::string reason = {};
    // Controlled mode: what the logger held before (compact JSON of the
    // values' shape, or "未知"); nothing in open mode, which reads nothing extra.
    std::optional<std::string> valuesBefore = std::nullopt;
};

// What the logger holds before `write` as its audit entry keeps it: the
// operation's reader's values as compact JSON, "未知" where there is no
// reader or the logger did not answer.
inline constexpr const char kUnknownBefore[] = "未知";
std::string ValuesBefore(device::Logger& logger, const OperationInfo& operation, const Values& sent);

// The write a batch step makes of `batch` (which has that step's setting).
Write BatchWrite(device::BatchStep step, const device::BatchSettings& batch, int channelCount);

// A batch step's read back as its audit entry and ravexctl's lines give it:
// "2026-12-25 08:00:00", "5 minutes 3000", "30.5/-10.0 80.0/20.0", "on off";
// empty without a read back.
std::string ReadBackText(const device::ReadBack& readBack);

// An entry's operation as the operator should read it: a current name as it
// is; an old one with the name it has now beside it, "设置开关（现名
// 设置报警开关）", decided from the stored values where the old name stood
// for several, else naming each.
std::string ShownOperation(const std::string& stored, const std::string& valuesSent);

}  // namespace ravex::operations
