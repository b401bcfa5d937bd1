// The functions that perform the logger writes, over the simulator on a real
// pty: what the logger holds afterwards, what it answered, and the write each
// hands back to be audited (its operation and value object).
#include "operations/perform.h"
#include "operations/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "protocol/gprs_params.h"
#include "support/sim_fixture.h"

namespace ravex::operations {
namespace {

using namespace ravex::protocol;

// Open mode's actor, the PC's user with every right (only the archive makes one).
const Acting& OpenMode() {
    // Built on the first call and kept for the rest of the run, so the reference handed out stays
    // valid wherever a case uses it.
    static const Acting by = Acting::As(archive::Archive::ActorWithoutArchive());
    return by;
}

// What one case made: the logger's answer boiled down to "done" and the write.
struct Made {
    // The functions answer with different types: a bool, an address, one flag per channel or a
    // struct. Each case reduces its own answer to this flag, so that one loop can check them all.
    bool done = false;
    Write write;
};

// Callers pass a named variable, so p is a copy, and moving the write out of it leaves the
// caller's object as it was.
template <typename Answer>
Made Of(Performed<Answer> p, bool done) {
    return {done, std::move(p.write)};
}

// Each test talks to the simulated logger through a device::Logger from MakeLogger(), after
// Reset() has put the simulator into a known state. The two belong together: both use address 9,
// and changing one of them alone would leave the requests addressed to another logger.
class PerformTest : public test::SimFixture {
  protected:
    void SetUp() override {
        SimFixture::SetUp();
        endpoint_ = std::make_unique<test::FixedEndpoint>(Endpoint());
    }
    void Reset() {
        // A default Fault replaces one set earlier, so a simulator told to stay silent answers
        // again.
        Sim().SetFault(std::nullopt, sim::Fault{});
        Sim().WithState([](sim::LoggerState& s) {
            // Assigning a whole new state drops everything earlier cases wrote, not just the
            // fields set below.
            s = sim::LoggerState(LoggerKind::TemperatureHumidity);
            // The address case moves the logger to 12; without this line the cases after it would
            // look for address 9 in vain.
            s.address = 9;
            s.SetUpLabels(3);
            // Gives the clearing case records to remove, so that an empty history afterwards shows
            // the effect of the write.
            s.GenerateHistory(5);
        });
    }
    // The logger gets a bare pointer to the endpoint, which the fixture owns. It must therefore
    // not outlive the fixture; the tests keep their loggers as local variables.
    device::Logger MakeLogger() {
        return device::Logger(link::LinkSettings{LinkKind::Serial, kCom, endpoint_.get()}, 9);
    }

    std::unique_ptr<test::FixedEndpoint> endpoint_;
};

// Every row runs one write against a freshly reset simulator and is then checked from three sides:
// the answer was a success, the write handed back names the expected operation and values, and the
// simulator's state holds what was sent. Many rows also compare a neighbouring setting with its
// state before the write, which catches a write that lands in the wrong group or channel.
TEST_F(PerformTest, EachWriteReachesTheLoggerAndNamesItselfForTheAudit) {
    struct Case {
        const char* name;
        // Takes a logger and returns the reduced result; the arguments of the write are fixed
        // inside each lambda and have to agree with the operation, values and holds of the same
        // row.
        std::function<Made(device::Logger&)> perform;
        const OperationInfo* operation;
        const char* values;
        // what the logger holds afterwards, beside what it held before
        std::function<void(const sim::LoggerState&, const sim::LoggerState&)> holds;
    };
    // The lambdas capture these inputs by reference, so they are declared before the table and
    // live as long as it does.
    const std::vector<std::string> curveRows = {"1.25", "-40", "99.9"};
    const IdMapRow idRows[] = {{"7", "4242"}, {"8", "65535"}};
    const LimitRow labelRows[] = {{"30.5", "-10"}, {"25", "2.5"}};
    GprsParams gprs;
    gprs.serverIp = {10, 1, 2, 3};
    gprs.port = "5000";
    gprs.deviceId = "77";
    gprs.sendEnabled = true;
    gprs.phones[0] = u"13800000000";
    gprs.alarmName = u"冷库";
    const Case cases[] = {
        {"address",
         [](device::Logger& l) {
             auto p = SetAddress(OpenMode(), l, 9, 12);
             return Of(p, p.answer);
         },
         &kSetAddress, R"({"old":9,"new":12})",
         [](const sim::LoggerState& s, const sim::LoggerState&) { EXPECT_EQ(s.address, 12); }},
        {"clock",
         [](device::Logger& l) {
             auto p = WriteClock(OpenMode(), l, {2030, 1, 2, 3, 4, 5});
             return Of(p, p.answer == 9);  // the answering logger's own address
         },
         &kWriteClock, R"({"clock":"2030-01-02T03:04:05"})",
         [](const sim::LoggerState& s, const sim::LoggerState&) {
             // Seconds are not compared: a clock that has run on since the write still matches, as
             // the written second 5 leaves 55 seconds before the minute changes.
             const ClockTime c = s.Clock();
             // The fields are gathered into two arrays to be compared at once. The outer
             // parentheses are needed because the macro would otherwise split its arguments at the
             // commas inside the braces.
             EXPECT_EQ((std::array{c.year, c.month, c.day, c.hour, c.minute}),
                       (std::array{2030, 1, 2, 3, 4}));
         }},
        {"record",
         [](device::Logger& l) {
             auto p = WriteRecordParams(OpenMode(), l, RecordUnit::Hours, 3, 2000);
             return Of(p, p.answer);
         },
         &kWriteRecordParams, R"({"unit":"hours","interval":3,"capacity":2000})",
         [](const sim::LoggerState& s, const sim::LoggerState&) {
             EXPECT_EQ(s.recordUnit, RecordUnit::Hours);
             EXPECT_EQ(s.recordInterval, 3);
             EXPECT_EQ(s.Capacity(), 2000);
         }},
        {"clear",
         [](device::Logger& l) {
             auto p = ClearHistory(OpenMode(), l);
             return Of(p, p.answer);
         },
         &kClearHistory, "{}",
         [](const sim::LoggerState& s, const sim::LoggerState&) {
             EXPECT_TRUE(s.history.empty());
         }},
        {"control switches",
         [](device::Logger& l) {
             auto p = WriteSwitches(OpenMode(), l, SwitchGroup::Control, {false, true});
             return Of(p, p.answer);
         },
         &kWriteControlSwitches, R"({"channel1":false,"channel2":true})",
         [](const sim::LoggerState& s, const sim::LoggerState& before) {
             // Channel 1 is bit 0 and channel 2 is bit 1, so {false, true} gives 0x02. The two
             // switch cases below give 0x01 for {true, false} and 0x03 for both on.
             EXPECT_EQ(s.controlSwitches, 0x02);
             EXPECT_EQ(s.alarmSwitches,
                       before.alarmSwitches);  // the other groups stay as they were
         }},
        {"calibration switches",
         [](device::Logger& l) {
             auto p = WriteSwitches(OpenMode(), l, SwitchGroup::Calibration, {true, false});
             return Of(p, p.answer);
         },
         &kWriteCalibrationSwitches, R"({"channel1":true,"channel2":false})",
         [](const sim::LoggerState& s, const sim::LoggerState& before) {
             EXPECT_EQ(s.calibSwitches, 0x01);
             EXPECT_EQ(s.controlSwitches, before.controlSwitches);
         }},
        {"alarm switches",
         [](device::Logger& l) {
             auto p = WriteSwitches(OpenMode(), l, SwitchGroup::Alarm, {true, true});
             return Of(p, p.answer);
         },
         &kWriteAlarmSwitches, R"({"channel1":true,"channel2":true})",
         [](const sim::LoggerState& s, const sim::LoggerState& before) {
             EXPECT_EQ(s.alarmSwitches, 0x03);
             EXPECT_EQ(s.calibSwitches, before.calibSwitches);
         }},
        {"control limits",
         [](device::Logger& l) {
             auto p = WriteLimits(OpenMode(), l, LimitGroup::Control, 2, {{{25.0, 2.0}, {70.0, 30.0}}});
             return Of(p, p.answer[0] && p.answer[1]);
         },
         &kWriteControlLimits,
         R"({"channel1":{"upper":25.0,"lower":2.0},"channel2":{"upper":70.0,"lower":30.0}})",
         [](const sim::LoggerState& s, const sim::LoggerState& before) {
             // The simulator holds lower before upper, in tenths, while the write takes upper
             // before lower: {25.0, 2.0} is found as {20, 250}.
             EXPECT_EQ(s.controlLimits[0], (sim::RawLimits{20, 250}));
             EXPECT_EQ(s.controlLimits[1], (sim::RawLimits{300, 700}));
             EXPECT_EQ(s.alarmLimits, before.alarmLimits);
         }},
        {"alarm limits",
         [](device::Logger& l) {
             auto p = WriteLimits(OpenMode(), l, LimitGroup::Alarm, 2, {{{30.55, -10.0}, {80.0, 20.0}}});
             return Of(p, p.answer[0] && p.answer[1]);
         },
         &kWriteAlarmLimits,
         R"({"channel1":{"upper":30.5,"lower":-10.0},"channel2":{"upper":80.0,"lower":20.0}})",
         [](const sim::LoggerState& s, const sim::LoggerState& before) {
             // 30.55 is cut to 305 tenths, not rounded to 306, and the audited value 30.5 says the
             // same, so the audit entry shows what was really sent.
             EXPECT_EQ(s.alarmLimits[0], (sim::RawLimits{-100, 305}));
             EXPECT_EQ(s.alarmLimits[1], (sim::RawLimits{200, 800}));
             EXPECT_EQ(s.controlLimits, before.controlLimits);
         }},
        {"curve",
         [&curveRows](device::Logger& l) {
             auto p = WriteCurve(OpenMode(), l, CurveChannel::Channel2, curveRows);
             return Of(p, p.answer);
         },
         &kWriteCurve, R"({"channel":2,"points":[1.2,-40.0,99.9]})",
         [](const sim::LoggerState& s, const sim::LoggerState& before) {
             // Index 1 is channel 2. The text 1.25 is cut to 12 tenths, which agrees with the 1.2
             // in the audited points; channel 1's curve at index 0 has to stay untouched.
             EXPECT_EQ(s.curves[1][0], 12);
             EXPECT_EQ(s.curves[1][1], -400);
             EXPECT_EQ(s.curves[1][2], 999);
             EXPECT_EQ(s.curves[0], before.curves[0]);
         }},
        {"zero points",
         [](device::Logger& l) {
             auto p = WriteZeroPoints(OpenMode(), l, "0.5", "-2.25");
             return Of(p, p.answer);
         },
         &kWriteZeroPoints, R"({"channel1":0.5,"channel2":-2.2})",
         [](const sim::LoggerState& s, const sim::LoggerState&) {
             // Cutting goes toward zero for negative values too: -2.25 is -22 tenths, where
             // rounding down would give -23.
             EXPECT_EQ(s.zeroPoints, (std::array<std::int16_t, 2>{5, -22}));
         }},
        {"gprs",
         [&gprs](device::Logger& l) {
             // The request is built by the caller and passed beside the parameters. Both must come
             // from the same GprsParams, or the audited values would differ from what is sent.
             auto p = WriteGprs(OpenMode(), l, gprs, BuildWriteGprsRequest(gprs));
             return Of(p, p.answer);
         },
         &kWriteGprs,
         R"({"serverIp":"10.1.2.3","port":5000,"deviceId":77,"sendEnabled":true,)"
         R"("phones":["13800000000","",""],"alarmName":"冷库","useDomain":false,"domain":""})",
         [&gprs](const sim::LoggerState& s, const sim::LoggerState&) {
             // The block holds what the request carries after its header.
             const Bytes frame = BuildWriteGprsRequest(gprs).frame;
             // The length is asserted first because the next line takes iterators into the frame;
             // a shorter frame would put them past its end.
             ASSERT_EQ(frame.size(), 97u);
             // Skips the five bytes of the header and takes exactly one block, so whatever follows
             // the block in the frame is not compared.
             const Bytes block(frame.begin() + 5, frame.begin() + 5 + sim::kGprsBlockSize);
             EXPECT_EQ(Bytes(s.gprsBlock.begin(), s.gprsBlock.end()), block);
         }},
        // A setting the table performs itself, run as a window runs it.
        {"point count",
         [](device::Logger& l) {
             // The setting is looked up by name and asks for its options through the callback. The
             // callback knows only "count" and returns nullopt for any other; the text "2" ends up
             // as the number 2 in the values and in the logger.
             SettingRun run = RunSetting("label-count-write", OpenMode(), l, LoggerKind::Label, [](const std::string& option) {
                 return option == "count" ? std::optional<std::string>("2") : std::nullopt;
             });
             // RunSetting reports through a status and not an answer, so kOk is what counts as
             // done here.
             return Made{run.status == FunctionSettingCall::kOk, std::move(*run.write)};
         },
         &kWritePointCount, R"({"count":2})",
         [](const sim::LoggerState& s, const sim::LoggerState&) {
             EXPECT_EQ(s.labelPointCount, 2);
         }},
        {"id map",
         [&idRows](device::Logger& l) {
             auto p = WriteIdMap(OpenMode(), l, idRows);
             return Of(p, p.answer);
         },
         &kWriteIdMap, R"({"rows":[{"address":7,"id":4242},{"address":8,"id":65535}]})",
         [](const sim::LoggerState& s, const sim::LoggerState&) {
             // An assertion rather than an expectation, since the lines below index the first two
             // entries and must not run on a shorter list.
             ASSERT_GE(s.labelIds.size(), 2u);
             EXPECT_EQ(s.labelIds[0], (sim::LabelIdEntry{7, 4242}));
             EXPECT_EQ(s.labelIds[1], (sim::LabelIdEntry{8, 65535}));
         }},
        {"temperature limits",
         [&labelRows](device::Logger& l) {
             auto p = WriteLabelLimits(OpenMode(), l, LimitKind::Temperature, labelRows);
             // The answer carries a refusal and a written flag, and success needs both: no refusal
             // and written set.
             return Of(p, !p.answer.refusal && p.answer.written);
         },
         &kWriteTemperatureLimits,
         R"({"rows":[{"upper":30.5,"lower":-10.0},{"upper":25.0,"lower":2.5}]})",
         [](const sim::LoggerState& s, const sim::LoggerState& before) {
             ASSERT_GE(s.labelTempLimits.size(), 2u);
             EXPECT_EQ(s.labelTempLimits[0], (sim::RawLimits{-100, 305}));
             EXPECT_EQ(s.labelTempLimits[1], (sim::RawLimits{25, 250}));
             // Temperature and humidity rows have the same form and only the LimitKind tells them
             // apart, so each case also checks that the other table did not change.
             EXPECT_EQ(s.labelHumLimits, before.labelHumLimits);
         }},
        {"humidity limits",
         [&labelRows](device::Logger& l) {
             auto p = WriteLabelLimits(OpenMode(), l, LimitKind::Humidity, labelRows);
             return Of(p, !p.answer.refusal && p.answer.written);
         },
         &kWriteHumidityLimits,
         R"({"rows":[{"upper":30.5,"lower":-10.0},{"upper":25.0,"lower":2.5}]})",
         [](const sim::LoggerState& s, const sim::LoggerState& before) {
             ASSERT_GE(s.labelHumLimits.size(), 2u);
             EXPECT_EQ(s.labelHumLimits[0], (sim::RawLimits{-100, 305}));
             EXPECT_EQ(s.labelHumLimits[1], (sim::RawLimits{25, 250}));
             EXPECT_EQ(s.labelTempLimits, before.labelTempLimits);
         }},
    };
    // The table is where each operation is bound to the function (and so the
    // Logger method) that performs it: every operation there, once.
    for (const OperationInfo* info : Operations()) {
        // Operations are matched by address. A count of 0 means an operation was added to
        // Operations() without a row here, and 2 that it has two rows; either fails.
        const auto made = std::count_if(std::begin(cases), std::end(cases),
                                        [&](const Case& c) { return c.operation == info; });
        EXPECT_EQ(made, 1) << info->auditName;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        // Taken after Reset() and before the write, so that any difference seen by holds comes
        // from the write.
        const sim::LoggerState before = Sim().StateCopy();
        device::Logger logger = MakeLogger();
        const Made made = c.perform(logger);
        EXPECT_TRUE(made.done);
        EXPECT_EQ(made.write.operation, c.operation);
        // Parsing and dumping the expected text evens out its spacing. Key order and the form of
        // numbers still count, so 25 would not pass for 25.0.
        EXPECT_EQ(made.write.values.dump(), Values::parse(c.values).dump());
        // Open mode reads nothing before and keeps no reason.
        EXPECT_EQ(made.write.valuesBefore, std::nullopt);
        EXPECT_EQ(made.write.reason, "");
        c.holds(Sim().StateCopy(), before);
    }
}

// The shape of a value: its keys, the shape of an array's first element,
// the kind of a scalar. What a logger held before a write must read as the
// write's own values do.
std::string Shape(const Values& v) {
    // Keys are joined in their stored order, so order is part of the shape: {"count":2} gives
    // "{count:number,}".
    if (v.is_object()) {
        std::string out = "{";
        for (const auto& [key, item] : v.items()) {
            out += key + ":" + Shape(item) + ",";
        }
        return out + "}";
    }
    if (v.is_array()) {
        // Only the first element is looked at, so lists of different length have the same shape.
        // An empty list gives "[]" and does not match one with elements.
        return v.empty() ? "[]" : "[" + Shape(v.front()) + "]";
    }
    // Whole and fractional numbers are not told apart, so 5 and 5.0 have the same shape.
    if (v.is_number()) {
        return "number";
    }
    return v.is_boolean() ? "bool" : v.is_string() ? "string" : "null";
}

// Controlled mode records what each write replaces. Every operation's
// reader, against the simulator: before the write it gives the shape of the
// write's values, and after it, for the settings read back as written, the
// very values; where the logger does not answer, "未知". Clearing the
// history replaces nothing that could be read.
TEST_F(PerformTest, EveryOperationReadsWhatItReplacesInTheShapeOfItsValues) {
    struct Case {
        const OperationInfo* operation;
        const char* sent;
        // The rows ignore the Values argument and spell out their inputs again, so a change to
        // sent needs the same change in the lambda beside it.
        std::function<void(device::Logger&, const Values&)> write;  // the same values, written
        // When true, the loop runs write and expects the reader to return sent exactly; when
        // false, only the shape is checked and write is not called.
        bool readsBackAsWritten;
    };
    const std::vector<std::string> curveRows = {"1.25", "-40", "99.9"};
    const IdMapRow idRows[] = {{"7", "4242"}, {"8", "65535"}};
    const LimitRow labelRows[] = {{"30.5", "-10"}, {"25", "2.5"}};
    GprsParams gprs;
    gprs.serverIp = {10, 1, 2, 3};
    gprs.port = "5000";
    gprs.deviceId = "77";
    gprs.phones[0] = u"13800000000";
    const auto none = [](device::Logger&, const Values&) {};
    // The order matters in one place: the end of the test takes cases[2] for the record
    // parameters, so new rows belong after the third.
    const Case cases[] = {
        {&kSetAddress, R"({"old":9,"new":12})", none, false},
        {&kWriteClock, R"({"clock":"2030-01-02T03:04:05"})",
         [](device::Logger& l, const Values&) { (void)WriteClock(OpenMode(), l, {2030, 1, 2, 3, 4, 5}); }, false},
        {&kWriteRecordParams, R"({"unit":"hours","interval":3,"capacity":2000})",
         [](device::Logger& l, const Values&) { (void)WriteRecordParams(OpenMode(), l, RecordUnit::Hours, 3, 2000); },
         true},
        {&kClearHistory, "{}", none, false},
        {&kWriteCalibrationSwitches, R"({"channel1":true,"channel2":false})",
         [](device::Logger& l, const Values&) { (void)WriteSwitches(OpenMode(), l, SwitchGroup::Calibration, {true, false}); },
         true},
        {&kWriteAlarmSwitches, R"({"channel1":false,"channel2":true})",
         [](device::Logger& l, const Values&) { (void)WriteSwitches(OpenMode(), l, SwitchGroup::Alarm, {false, true}); },
         true},
        {&kWriteControlSwitches, R"({"channel1":true,"channel2":true})",
         [](device::Logger& l, const Values&) { (void)WriteSwitches(OpenMode(), l, SwitchGroup::Control, {true, true}); },
         true},
        {&kWriteAlarmLimits, R"({"channel1":{"upper":30.5,"lower":-10.0},"channel2":{"upper":80.0,"lower":20.0}})",
         [](device::Logger& l, const Values&) {
             (void)WriteLimits(OpenMode(), l, LimitGroup::Alarm, 2, {{{30.5, -10.0}, {80.0, 20.0}}});
         },
         true},
        {&kWriteControlLimits, R"({"channel1":{"upper":5.0,"lower":1.0}})",
         [](device::Logger& l, const Values&) { (void)WriteLimits(OpenMode(), l, LimitGroup::Control, 1, {{{5.0, 1.0}, {}}}); },
         true},
        {&kWriteCurve, R"({"channel":2,"points":[1.2,-40.0,99.9]})",
         [&curveRows](device::Logger& l, const Values&) {
             (void)WriteCurve(OpenMode(), l, CurveChannel::Channel2, curveRows);
         },
         true},
        {&kWriteZeroPoints, R"({"channel1":0.5,"channel2":-2.2})",
         [](device::Logger& l, const Values&) { (void)WriteZeroPoints(OpenMode(), l, "0.5", "-2.25"); }, true},
        {&kWriteGprs,
         R"({"serverIp":"10.1.2.3","port":5000,"deviceId":77,"sendEnabled":false,)"
         R"("phones":["13800000000","",""],"alarmName":"","useDomain":false,"domain":""})",
         [&gprs](device::Logger& l, const Values&) { (void)WriteGprs(OpenMode(), l, gprs, BuildWriteGprsRequest(gprs)); },
         true},
        {&kWritePointCount, R"({"count":2})",
         [](device::Logger& l, const Values&) {
             (void)RunSetting("label-count-write", OpenMode(), l, LoggerKind::Label, [](const std::string& option) {
                 return option == "count" ? std::optional<std::string>("2") : std::nullopt;
             });
         },
         true},
        {&kWriteIdMap, R"({"rows":[{"address":7,"id":4242},{"address":8,"id":65535}]})",
         [&idRows](device::Logger& l, const Values&) { (void)WriteIdMap(OpenMode(), l, idRows); }, false},
        {&kWriteTemperatureLimits, R"({"rows":[{"upper":30.5,"lower":-10.0},{"upper":25.0,"lower":2.5}]})",
         [&labelRows](device::Logger& l, const Values&) {
             (void)WriteLabelLimits(OpenMode(), l, LimitKind::Temperature, labelRows);
         },
         false},
        {&kWriteHumidityLimits, R"({"rows":[{"upper":30.5,"lower":-10.0},{"upper":25.0,"lower":2.5}]})",
         [&labelRows](device::Logger& l, const Values&) {
             (void)WriteLabelLimits(OpenMode(), l, LimitKind::Humidity, labelRows);
         },
         false},
    };
    for (const OperationInfo* info : Operations()) {
        EXPECT_EQ(std::count_if(std::begin(cases), std::end(cases), [&](const Case& c) { return c.operation == info; }),
                  1)
            << info->auditName;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation->auditName);
        Reset();
        device::Logger logger = MakeLogger();
        const Values sent = Values::parse(c.sent);
        // Clearing has no reader, so its function pointer is null. The row ends here, before the
        // calls through that pointer, and ValuesBefore has to give the text for unknown instead.
        if (c.operation == &kClearHistory) {
            EXPECT_EQ(c.operation->readBefore, nullptr);
            EXPECT_EQ(ValuesBefore(logger, *c.operation, sent), kUnknownBefore);
            continue;
        }
        ASSERT_NE(c.operation->readBefore, nullptr);
        // The reader is given the values about to be sent, as they decide what to read. The
        // control limits row sends channel 1 alone and must get channel 1 alone back; the curve
        // row names channel 2 and three points.
        const auto before = c.operation->readBefore(logger, sent);
        ASSERT_TRUE(before.has_value());
        EXPECT_EQ(Shape(*before), Shape(sent)) << before->dump();
        // As the audit entry keeps it: compact JSON of the same.
        EXPECT_EQ(Shape(Values::parse(ValuesBefore(logger, *c.operation, sent))), Shape(sent));
        if (c.readsBackAsWritten) {
            c.write(logger, sent);
            // Compared as text, so the reader must yield the same keys in the same order, the same
            // number of rows and the tenths that were written.
            EXPECT_EQ(c.operation->readBefore(logger, sent)->dump(), sent.dump());
        }
    }
    // A logger that does not answer held something nobody knows.
    Reset();
    sim::Fault silent;
    silent.noReply = true;
    // Set after Reset(), which would clear the fault again.
    Sim().SetFault(std::nullopt, silent);
    device::Logger logger = MakeLogger();
    EXPECT_EQ(ValuesBefore(logger, kWriteRecordParams, Values::parse(cases[2].sent)), kUnknownBefore);
}

// Who writes is checked before anything is sent: in open mode the write's
// own exchange and nothing else goes out; nobody (a controlled archive
// nobody signed in to) is refused with nothing sent and the write still
// named for its audit entry, with the reason given.
TEST_F(PerformTest, OpenModeSendsTheWriteAloneAndNobodyIsRefusedBeforeAnything) {
    Reset();
    device::Logger logger = MakeLogger();
    // Empties the list of recorded requests, so that the count below covers the one write and
    // nothing before it.
    Sim().ClearRequests();
    const auto open = WriteRecordParams(OpenMode(), logger, RecordUnit::Minutes, 7, 100);
    EXPECT_TRUE(open.answer);
    EXPECT_EQ(open.refusal, std::nullopt);
    const auto requests = Sim().Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The expected byte comes from a request built with the same arguments, so the test does not
    // repeat the protocol's number.
    EXPECT_EQ(requests[0].bytes.at(2), BuildWriteRecordParamsRequest(9, RecordUnit::Minutes, 7, 100).at(2));

    // From here on nothing may be sent. The check for an empty list further down covers both the
    // refused write and the refused setting.
    Sim().ClearRequests();
    // The first text is the refusal shown to the operator, the second the reason that goes into
    // the audit entry.
    const Acting nobody = Acting::Nobody("档案处于受控模式：请先用账户登录", "月度校准");
    const auto refused = WriteRecordParams(nobody, logger, RecordUnit::Hours, 3, 2000);
    EXPECT_EQ(refused.refusal, std::optional<std::string>("档案处于受控模式：请先用账户登录"));
    EXPECT_FALSE(refused.answer);
    EXPECT_EQ(refused.write.operation, &kWriteRecordParams);
    EXPECT_EQ(refused.write.reason, "月度校准");
    // Told puts the refusal before the text it is passed, so "x" must not appear.
    EXPECT_EQ(Told(refused, "x"), "档案处于受控模式：请先用账户登录");
    const SettingRun row = RunSetting("label-count-write", nobody, logger, LoggerKind::Label, [](const std::string& option) {
        return option == "count" ? std::optional<std::string>("2") : std::nullopt;
    });
    EXPECT_EQ(row.status, FunctionSettingCall::kRefused);
    ASSERT_TRUE(row.write.has_value());  // refused for who made it: audited
    EXPECT_EQ(row.told, "档案处于受控模式：请先用账户登录");
    EXPECT_TRUE(Sim().Requests().empty());
    // The first write set 7 and the refused one asked for 3, so a 7 here shows that the refusal
    // left the logger alone.
    EXPECT_EQ(Sim().StateCopy().recordInterval, 7);
    // A batch needs the same.
    EXPECT_EQ(BatchRefusal(nobody), std::optional<std::string>("档案处于受控模式：请先用账户登录"));
    EXPECT_EQ(BatchRefusal(OpenMode()), std::nullopt);
}

// A write the logger does not answer is still named, so that the front end
// audits the failure with the values it tried.
TEST_F(PerformTest, AWriteThatFailsStillGivesItsWrite) {
    Reset();
    sim::Fault silent;
    silent.noReply = true;
    Sim().SetFault(std::nullopt, silent);
    device::Logger logger = MakeLogger();
    const auto limits = WriteLimits(OpenMode(), logger, LimitGroup::Control, 1, {{{5.0, 1.0}, {}}});
    // Counting the absent channel as written lets a caller test both flags whatever the number of
    // channels; otherwise a one-channel write could not succeed.
    EXPECT_EQ(limits.answer,
              (std::array<bool, 2>{false, true}));  // one channel: channel 2 counts as written
    EXPECT_EQ(limits.write.operation, &kWriteControlLimits);
    EXPECT_EQ(limits.write.values.dump(), R"({"channel1":{"upper":5.0,"lower":1.0}})");
    const SettingRun count = RunSetting("label-count-write", OpenMode(), logger, LoggerKind::Label, [](const std::string& option) {
        return option == "count" ? std::optional<std::string>("4") : std::nullopt;
    });
    // kFailed and not kRefused: the write was allowed and tried, but no answer came. The write is
    // still handed back, with the count 4 as a number.
    EXPECT_EQ(count.status, FunctionSettingCall::kFailed);
    EXPECT_EQ(count.told, kMsgSetFailed);
    ASSERT_TRUE(count.write.has_value());
    EXPECT_EQ(count.write->values.dump(), R"({"count":4})");
}

}  // namespace
}  // namespace ravex::operations
