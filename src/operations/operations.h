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
#include "protocol/curve_requests.h"
#include "protocol/device_requests.h"
#include "protocol/domain.h"
#include "protocol/gprs_params.h"
#include "protocol/label_requests.h"

namespace ravex::operations {

enum class Operation {
    SetAddress,
    WriteClock,
    WriteRecordParams,
    ClearHistory,
    WriteCalibrationSwitches,
    WriteAlarmSwitches,
    WriteControlSwitches,
    WriteAlarmLimits,
    WriteControlLimits,
    WriteCurve,
    WriteZeroPoints,
    WriteGprs,
    WritePointCount,
    WriteIdMap,
    WriteTemperatureLimits,
    WriteHumidityLimits,
};

// A name an earlier version stored for an operation. Where one old name
// stood for several operations, `key` names the stored value that tells
// them apart and `value` the one that means this operation.
struct OldName {
    const char* name = nullptr;
    const char* key = nullptr;
    const char* value = nullptr;
};

// The device::Logger method that performs an operation is named in one place
// only: the function of operations/perform.h that calls it and makes the
// operation's Write (perform.cpp).
struct OperationInfo {
    Operation operation;
    const char* auditName;  // as the operator reads it in the audit trail
    OldName oldName;        // name == nullptr: it never had another
};

// Every operation, in the order of the enum.
std::span<const OperationInfo> Operations();
const OperationInfo& InfoOf(Operation operation);
const char* AuditName(Operation operation);

Operation SwitchWrite(protocol::SwitchGroup group);
Operation LimitWrite(protocol::LimitGroup group);
Operation LabelLimitWrite(protocol::LimitKind kind);

// The values of an audit entry: numbers as numbers, the same keys from
// every front end. Numbers that travel in tenths are given as the logger
// receives them (truncated to tenths).
using Values = nlohmann::ordered_json;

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
Values PointCountValues(int count);
// The rows that go out (the first 20).
Values IdMapValues(std::span<const protocol::IdMapRow> rows);
Values LabelLimitValues(std::span<const protocol::LimitRow> rows);

// One write as it is audited.
struct Write {
    Operation operation;
    Values values;
};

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
