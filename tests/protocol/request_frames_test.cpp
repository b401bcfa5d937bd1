// Every request the main window's commands send, byte for byte.
#include "protocol/device_requests.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace ravex::protocol;

namespace ravex::commands {
namespace {

// One request and the bytes it must produce. The name becomes part of the test's name, so it may
// hold only letters, digits and underscores and must be unique within its table. The builder is
// stored as a callable, so the frame is built when the test runs, not when the table is set up.
struct RequestCase {
    const char* name;
    std::function<Bytes()> build;
    Bytes expected;
};

// The fixture has no state of its own; it only hands the current case to the test body.
class CommandRequest : public ::testing::TestWithParam<RequestCase> {};

// This one body serves the tables below, so a new request needs a new row and no new test.
TEST_P(CommandRequest, HasTheExpectedBytes) {
    EXPECT_EQ(GetParam().build(), GetParam().expected);
}

// The logger's address is byte 1: 200 is 0xC8, 257 leaves 0x01 and -1 leaves 0xFF. When an address
// is set, the frame goes to the old one and carries the new one as data, so 256 is sent as 0x00.
// The clock write takes no address and goes to 0.
const RequestCase kIdentityAndClock[] = {
    {"ReadVersionAt200", [] { return BuildReadVersionRequest(200); },
     {0xC1, 0xC8, 0x10, 0x00, 0x00, 0x55, 0xEE}},
    // The address edit's integer goes out as its low 8 bits.
    {"ReadVersionAt257", [] { return BuildReadVersionRequest(257); },
     {0xC1, 0x01, 0x10, 0x00, 0x00, 0x55, 0x27}},
    {"ReadVersionAtMinus1", [] { return BuildReadVersionRequest(-1); },
     {0xC1, 0xFF, 0x10, 0x00, 0x00, 0x55, 0x25}},
    {"ReadClockAt200", [] { return BuildReadClockRequest(200); },
     {0xC1, 0xC8, 0x07, 0x00, 0x00, 0x55, 0xE5}},
    {"ReadClockAt1", [] { return BuildReadClockRequest(1); },
     {0xC1, 0x01, 0x07, 0x00, 0x00, 0x55, 0x1E}},
    {"SetAddress1To5", [] { return BuildSetAddressRequest(1, 5); },
     {0xC1, 0x01, 0x02, 0x00, 0x01, 0x05, 0x55, 0x1F}},
    {"SetAddress1To256", [] { return BuildSetAddressRequest(1, 256); },
     {0xC1, 0x01, 0x02, 0x00, 0x01, 0x00, 0x55, 0x1A}},
    {"WriteClock20121130235958",
     [] { return BuildWriteClockRequest({2012, 11, 30, 23, 59, 58}); },
     {0xC1, 0x00, 0x0F, 0x00, 0x06, 0x12, 0x11, 0x30, 0x23, 0x59, 0x58, 0x55, 0x52}},
    {"WriteClock20990101000000", [] { return BuildWriteClockRequest({2099, 1, 1, 0, 0, 0}); },
     {0xC1, 0x00, 0x0F, 0x00, 0x06, 0x99, 0x01, 0x01, 0x00, 0x00, 0x00, 0x55, 0xC6}},
};

// The unit shows in the data length: minutes send three bytes, hours send four with a closing
// 0x00. The capacity follows the interval low byte first, so 5000 = 0x1388 goes out as 88 13 and
// 300 = 0x012C as 2C 01.
const RequestCase kRecordParams[] = {
    {"ReadAt1", [] { return BuildReadRecordParamsRequest(1); },
     {0xC1, 0x01, 0x09, 0x00, 0x00, 0x55, 0x20}},
    {"Write30Minutes5000",
     [] { return BuildWriteRecordParamsRequest(1, RecordUnit::Minutes, 30, 5000); },
     {0xC1, 0x01, 0x08, 0x00, 0x03, 0x1E, 0x88, 0x13, 0x55, 0xDB}},
    {"Write12Hours300", [] { return BuildWriteRecordParamsRequest(1, RecordUnit::Hours, 12, 300); },
     {0xC1, 0x01, 0x08, 0x00, 0x04, 0x0C, 0x2C, 0x01, 0x00, 0x55, 0x5C}},
    // No upper bound: bit 15 of the magnitude lands in the sign bit.
    {"Write30Minutes40000",
     [] { return BuildWriteRecordParamsRequest(1, RecordUnit::Minutes, 30, 40000); },
     {0xC1, 0x01, 0x08, 0x00, 0x03, 0x1E, 0x40, 0x9C, 0x55, 0x1C}},
    {"ClearAt1", [] { return BuildClearHistoryRequest(1); },
     {0xC1, 0x01, 0x0A, 0x00, 0x00, 0x55, 0x21}},
};

// Group and direction together select the command, the write code being one below the read code:
// 05 and 06, 0D and 0E, 13 and 14. The data byte holds channel 1 in bit 0 and channel 2 in bit 1,
// so {false, true} is 0x02.
const RequestCase kSwitches[] = {
    {"ReadCalibration", [] { return BuildReadSwitchRequest(SwitchGroup::Calibration, 1); },
     {0xC1, 0x01, 0x06, 0x00, 0x00, 0x55, 0x1D}},
    {"ReadAlarm", [] { return BuildReadSwitchRequest(SwitchGroup::Alarm, 1); },
     {0xC1, 0x01, 0x0E, 0x00, 0x00, 0x55, 0x25}},
    {"ReadControl", [] { return BuildReadSwitchRequest(SwitchGroup::Control, 1); },
     {0xC1, 0x01, 0x14, 0x00, 0x00, 0x55, 0x2B}},
    {"WriteCalibrationChannel2Only",
     [] { return BuildWriteSwitchRequest(SwitchGroup::Calibration, 1, {false, true}); },
     {0xC1, 0x01, 0x05, 0x00, 0x01, 0x02, 0x55, 0x1F}},
    {"WriteCalibrationChannel1OnlyAt42",
     [] { return BuildWriteSwitchRequest(SwitchGroup::Calibration, 42, {true, false}); },
     {0xC1, 0x2A, 0x05, 0x00, 0x01, 0x01, 0x55, 0x47}},
    {"WriteAlarmBoth", [] { return BuildWriteSwitchRequest(SwitchGroup::Alarm, 1, {true, true}); },
     {0xC1, 0x01, 0x0D, 0x00, 0x01, 0x03, 0x55, 0x28}},
    {"WriteControlNone",
     [] { return BuildWriteSwitchRequest(SwitchGroup::Control, 1, {false, false}); },
     {0xC1, 0x01, 0x13, 0x00, 0x01, 0x00, 0x55, 0x2B}},
};

// The channel number travels in byte 3, which is 0 in the other tables. These builders refuse
// nothing, so range and order have to be checked with CheckLimits before a frame is built.
const RequestCase kLimits[] = {
    {"ReadAlarmChannel1", [] { return BuildReadLimitsRequest(LimitGroup::Alarm, 1, 1); },
     {0xC1, 0x01, 0x0C, 0x01, 0x00, 0x55, 0x24}},
    {"ReadAlarmChannel2", [] { return BuildReadLimitsRequest(LimitGroup::Alarm, 1, 2); },
     {0xC1, 0x01, 0x0C, 0x02, 0x00, 0x55, 0x25}},
    {"ReadControlChannel1", [] { return BuildReadLimitsRequest(LimitGroup::Control, 1, 1); },
     {0xC1, 0x01, 0x16, 0x01, 0x00, 0x55, 0x2E}},
    // Lower limit first, then upper, each low byte first.
    {"WriteAlarmChannel1",
     [] { return BuildWriteLimitsRequest(LimitGroup::Alarm, 1, 1, {25.0, -20.0}); },
     {0xC1, 0x01, 0x0B, 0x01, 0x04, 0x38, 0xFF, 0xFA, 0x00, 0x55, 0x58}},
    {"WriteControlChannel2",
     [] { return BuildWriteLimitsRequest(LimitGroup::Control, 1, 2, {25.0, -20.0}); },
     {0xC1, 0x01, 0x15, 0x02, 0x04, 0x38, 0xFF, 0xFA, 0x00, 0x55, 0x63}},
    // Typed texts become tenths truncated toward zero: 25.37 -> 253, -0.15 -> -1.
    {"WriteTypedTextsTruncate",
     [] {
         // The parsed texts go straight to the builder: 25.37 becomes 253 = 0x00FD and -0.15
         // becomes -1 = 0xFFFF. Rounding would have given 254 for the first.
         return BuildWriteLimitsRequest(LimitGroup::Alarm, 1, 1, ParseChannelLimits("25.37", "-0.15"));
     },
     {0xC1, 0x01, 0x0B, 0x01, 0x04, 0xFF, 0xFF, 0xFD, 0x00, 0x55, 0x22}},
    // No range check: 5000.0 keeps the low 16 bits of 50000.
    {"WriteOutOfRangeWraps",
     [] { return BuildWriteLimitsRequest(LimitGroup::Alarm, 1, 2, {5000.0, -3276.8}); },
     {0xC1, 0x01, 0x0B, 0x02, 0x04, 0x00, 0x80, 0x50, 0xC3, 0x55, 0xBB}},
};

// A read without channel or data, so bytes 3 and 4 are both 0. The sum C1 + 01 + 01 + 55 is 0x118,
// which leaves the checksum 0x18.
const RequestCase kLiveValues[] = {
    {"ReadAt1", [] { return BuildReadLiveValuesRequest(1); },
     {0xC1, 0x01, 0x01, 0x00, 0x00, 0x55, 0x18}},
};

// Without this function GoogleTest would number the cases, and a failure would show an index
// instead of the request.
std::string CaseName(const ::testing::TestParamInfo<RequestCase>& info) { return info.param.name; }

// Each table needs its own instantiation, or its cases do not run. The first argument is the
// prefix of the test name, as in IdentityAndClock/CommandRequest.HasTheExpectedBytes/ReadClockAt1,
// and lets one table be selected with a filter.
INSTANTIATE_TEST_SUITE_P(IdentityAndClock, CommandRequest, ::testing::ValuesIn(kIdentityAndClock),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(RecordParams, CommandRequest, ::testing::ValuesIn(kRecordParams), CaseName);
INSTANTIATE_TEST_SUITE_P(Switches, CommandRequest, ::testing::ValuesIn(kSwitches), CaseName);
INSTANTIATE_TEST_SUITE_P(Limits, CommandRequest, ::testing::ValuesIn(kLimits), CaseName);
INSTANTIATE_TEST_SUITE_P(LiveValues, CommandRequest, ::testing::ValuesIn(kLiveValues), CaseName);

}  // namespace
}  // namespace ravex::commands
