// The vocabulary of logger writes: one name per operation, the names older
// versions stored shown beside today's, and the value objects.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "operations/operations.h"

namespace ravex::operations {
namespace {

// std::set::insert reports false in its second member when the name is already in the set, so a
// repeated audit name fails at the later of the two operations and is printed with "twice".
TEST(Vocabulary, EachOperationHasItsOwnNameAndNoOldNameIsOneOfToday) {
    std::set<std::string> names;
    for (const OperationInfo* info : Operations()) {
        EXPECT_TRUE(names.insert(info->auditName).second) << info->auditName << " twice";
    }
    // A second pass, because the set must hold every operation's name first: checked during the
    // filling loop, an old name equal to the name of an operation listed further on would go
    // unnoticed.
    for (const OperationInfo* info : Operations()) {
        // An operation without a former name has a null pointer here. The test keeps it from
        // reaching count(), which would build a std::string from it.
        if (info->oldName.name != nullptr) {
            EXPECT_EQ(names.count(info->oldName.name), 0u) << info->oldName.name;
        }
    }
}

// ShownOperation gets the stored name and the stored values as JSON text. A name it does not know
// as old comes back unchanged; an old one keeps its stored form and gains the present name in
// brackets. Where one old name was split, a field of the values picks the new one: group "alarm"
// leads to 设置报警开关 and type "hum" to 设置湿度上下限. Text that is no JSON, an array or a field of the
// wrong type must not fail but list the candidates.
TEST(Vocabulary, AnOldNameIsShownWithTodaysBesideIt) {
    struct Case {
        const char* stored;
        const char* values;
        const char* shown;
    };
    const Case cases[] = {
        // today's names and entries that are no logger write stay as they are
        {"设置报警开关", R"({"channel1":true,"channel2":false})", "设置报警开关"},
        {"下载历史数据", R"({"records":5})", "下载历史数据"},
        {"命名", "", "命名"},
        // one old name, one operation
        {"写入零点", R"({"ch1":"0.5","ch2":"-2.25"})", "写入零点（现名 设置零点矫正）"},
        {"写入校准曲线", R"({"ch":"1","points":"1,2"})", "写入校准曲线（现名 设置校准曲线）"},
        {"设置测点数", R"({"count":"3"})", "设置测点数（现名 设置测试点总数）"},
        {"写入标签ID表", R"({"entries":"4:1"})", "写入标签ID表（现名 设置地址ID映射）"},
        // one old name for several: the stored values tell which
        {"设置开关", R"({"group":"alarm","ch1":"on","ch2":"off"})", "设置开关（现名 设置报警开关）"},
        {"设置开关", R"({"addresses":"1-3","group":"control","ch1":"on"})", "设置开关（现名 设置控制开关）"},
        {"设置开关", R"({"group":"calib","ch1":"on"})", "设置开关（现名 设置校准开关）"},
        {"写入标签上下限", R"({"type":"temp","entries":"90:10"})", "写入标签上下限（现名 设置温度上下限）"},
        {"写入标签上下限", R"({"type":"hum","entries":"90:10"})", "写入标签上下限（现名 设置湿度上下限）"},
        // ... and where they do not, each is named
        {"设置开关", R"({"group":"nonsense"})", "设置开关（现名 设置校准开关、设置报警开关或设置控制开关）"},
        {"设置开关", "not json", "设置开关（现名 设置校准开关、设置报警开关或设置控制开关）"},
        {"写入标签上下限", R"({"type":1})", "写入标签上下限（现名 设置温度上下限或设置湿度上下限）"},
        {"写入标签上下限", R"(["type","temp"])", "写入标签上下限（现名 设置温度上下限或设置湿度上下限）"},
    };
    // Several rows share a stored name and differ only in their values, so a failure prints both.
    for (const Case& c : cases) {
        EXPECT_EQ(ShownOperation(c.stored, c.values), c.shown) << c.stored << " " << c.values;
    }
}

// The value builders turn typed text and doubles into JSON numbers. The comparison is made on the
// dumped text, so it also fixes the order of the keys and tells 1.0 from 1 and 5 from "5".
TEST(Vocabulary, ValuesAreTypedAsTheLoggerTakesThem) {
    struct Case {
        Values values;
        const char* json;
    };
    // 30.55 becomes 30.5 and 79.99 becomes 79.9; rounding would give 80.0 for the second. The same
    // array serves the one-channel row, where its second element has to be left out.
    const std::array<protocol::ChannelLimits, 2> limits{{{30.55, -10.0}, {80.0, 79.99}}};
    // "1" has to come out as 1.0, because points are kept in tenths even when whole, and -40.07 as
    // -40.0, cut toward zero.
    const std::string rows[] = {"1", "-40.07", "100.0"};
    // The blank before the 5 is dropped when the text is turned into a number.
    const protocol::IdMapRow ids[] = {{"4", "65535"}, {" 5", "2"}};
    const Case cases[] = {
        {ClockValues({2024, 5, 1, 8, 3, 9}), R"({"clock":"2024-05-01T08:03:09"})"},
        {RecordValues(protocol::RecordUnit::Hours, 5, 2000), R"({"unit":"hours","interval":5,"capacity":2000})"},
        // tenths truncated toward zero, as the frames carry them
        {LimitValues(limits, 2),
         R"({"channel1":{"upper":30.5,"lower":-10.0},"channel2":{"upper":80.0,"lower":79.9}})"},
        // a one-channel logger is sent no channel 2
        {LimitValues(limits, 1), R"({"channel1":{"upper":30.5,"lower":-10.0}})"},
        {CurveValues(protocol::CurveChannel::Channel2, rows), R"({"channel":2,"points":[1.0,-40.0,100.0]})"},
        {ZeroPointValues("0.5", "-2.25"), R"({"channel1":0.5,"channel2":-2.2})"},
        {SwitchValues({true, false}), R"({"channel1":true,"channel2":false})"},
        {IdMapValues(ids), R"({"rows":[{"address":4,"id":65535},{"address":5,"id":2}]})"},
        {ClearHistoryValues(), "{}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.values.dump(), c.json);
    }
}

TEST(Vocabulary, GprsValuesCarryItsTextsAsUtf8) {
    protocol::GprsParams p;
    p.serverIp = {10, 1, 2, 254};
    // Port and device id are texts here and numbers in the audit entry, so the leading zero goes:
    // "05020" is stored as 5020.
    p.port = "05020";
    p.deviceId = "777";
    // Half a surrogate pair has no UTF-8 form. It is replaced by U+FFFD, the bytes EF BF BD, which
    // keeps the stored text valid UTF-8.
    p.phones = {u"13800138000", u"", u"\xD83D"};  // a lone surrogate
    // The last character lies beyond U+FFFF, so it takes two UTF-16 units here and has to become
    // one sequence of four bytes, F0 9F A7 8A.
    p.alarmName = u"冷库\U0001F9CA";
    EXPECT_EQ(GprsValues(p).dump(),
              "{\"serverIp\":\"10.1.2.254\",\"port\":5020,\"deviceId\":777,\"sendEnabled\":false,"
              "\"phones\":[\"13800138000\",\"\",\"\xEF\xBF\xBD\"],\"alarmName\":\"冷库\xF0\x9F\xA7\x8A\","
              "\"useDomain\":false,\"domain\":\"\"}");
}

TEST(Vocabulary, ABatchStepIsAuditedAsTheSingleWrite) {
    device::BatchSettings batch;
    batch.clock = protocol::ClockTime{2026, 12, 25, 8, 0, 0};
    batch.record = device::RecordSetting{protocol::RecordUnit::Minutes, 10, 3000};
    // Both channels are filled, but the test passes a channel count of 1, so 80 and 10 must not
    // show up in the audited values.
    batch.alarmLimits = std::array<protocol::ChannelLimits, 2>{{{30, 2}, {80, 10}}};
    batch.controlSwitches = protocol::SwitchStates{true, false};
    const struct {
        device::BatchStep step;
        const OperationInfo* operation;
        Values values;
    } cases[] = {
        {device::BatchStep::Clock, &kWriteClock, ClockValues(*batch.clock)},
        {device::BatchStep::Record, &kWriteRecordParams, RecordValues(protocol::RecordUnit::Minutes, 10, 3000)},
        {device::BatchStep::AlarmLimits, &kWriteAlarmLimits, LimitValues(*batch.alarmLimits, 1)},
        {device::BatchStep::ControlSwitches, &kWriteControlSwitches, SwitchValues({true, false})},
    };
    for (const auto& c : cases) {
        const Write write = BatchWrite(c.step, batch, 1);
        // The pointers are compared, not the names: the step has to yield the very operation
        // object that the single write uses.
        EXPECT_EQ(write.operation, c.operation) << c.operation->auditName;
        EXPECT_EQ(write.values, c.values) << c.operation->auditName;
    }
}

// The read back as ravexctl prints it and the audit entries keep it, whichever
// front end ran the batch.
TEST(Vocabulary, ABatchReadBackReadsAsBefore) {
    using protocol::LimitTenths;
    // Limits are held in tenths and printed upper/lower: 305 and -100 give 30.5/-10.0. The -5 must
    // print as -0.5, although dividing it by ten as an integer gives 0 and loses the sign. A
    // missing second channel leaves no trailing blank.
    const struct {
        device::ReadBack readBack;
        const char* text;
    } cases[] = {
        {std::monostate{}, ""},
        {protocol::ClockTime{2026, 12, 25, 8, 0, 5}, "2026-12-25 08:00:05"},
        {protocol::RecordParamsReading{protocol::RecordUnit::Minutes, 5, 3000}, "5 minutes 3000"},
        {protocol::RecordParamsReading{protocol::RecordUnit::Hours, 2, -32767}, "2 hours -32767"},
        {device::LimitsReadBack{{LimitTenths{305, -100}, LimitTenths{800, 5}}}, "30.5/-10.0 80.0/0.5"},
        // channel 2 did not answer: channel 1 is still shown
        {device::LimitsReadBack{{LimitTenths{-5, -400}}}, "-0.5/-40.0"},
        {device::SwitchesReadBack{{true, false}}, "on off"},
        {device::SwitchesReadBack{{false}}, "off"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadBackText(c.readBack), c.text);
    }
}

}  // namespace
}  // namespace ravex::operations
