// The settings table run as a window runs it: a row's command through a
// FunctionSettingCall against the simulator on a real pty. What a read
// hands back by name, the write a write leaves for the audit, the values
// refused before anything is sent and the option errors a handler gets.
#include "operations/settings.h"

#include "archive/archive.h"

#include <gtest/gtest.h>

#include <set>

#include <algorithm>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/device_requests.h"
#include "protocol/frame.h"
#include "protocol/label_requests.h"
#include "support/sim_fixture.h"

namespace ravex::operations {
namespace {

using namespace ravex::protocol;

using Options = std::map<std::string, std::string>;

// What a window's handler would have seen of one command.
struct Seen {
    // Holds what run() returned. A command that throws a usage error never fills it, because the
    // exception leaves Run() before a Seen is returned.
    int status = -1;
    // The print and show callbacks assign, so the last output wins. An empty optional means that
    // the callback was not called, which is how the tests tell a full result from a partial one.
    std::optional<Output> printed;
    std::optional<Output> shown;
    // These two lists append. Comparing one with a one-element vector therefore also proves that
    // the message came exactly once.
    std::vector<std::string> failures;
    std::vector<std::string> refusals;
    // Taken from the call after run() returns, whatever the status, so a failed command can still
    // carry a write.
    std::optional<Write> write;
};

// Puts a simulated logger at address 9 behind each test and a device::Logger that talks to it. A
// test sets the simulator's state or a fault, sends one command through Run(), and then compares
// the Seen it gets back with the simulator's state and its list of received requests.
class SettingsTest : public test::SimFixture {
  protected:
    // The base comes first, since Endpoint() and Sim() are used right after it. The endpoint is
    // made before the logger, whose link settings take a raw pointer to it.
    void SetUp() override {
        SimFixture::SetUp();
        endpoint_ = std::make_unique<test::FixedEndpoint>(Endpoint());
        Sim().WithState([](sim::LoggerState& s) {
            // The whole state is replaced, so the address has to be set after this assignment or
            // it would be overwritten. The same 9 goes to the Logger below.
            s = sim::LoggerState(LoggerKind::TemperatureHumidity);
            s.address = 9;
        });
        logger_ = std::make_unique<device::Logger>(
            link::LinkSettings{LinkKind::Serial, kCom, endpoint_.get()}, 9);
    }

    // Runs `command` as a handler would: a few lines building the call.
    Seen Run(const char* command, const Options& options, LoggerKind kind = LoggerKind::TemperatureHumidity) {
        // `kind` is what the call reports to the row; the simulator stays a temperature and
        // humidity logger whatever is passed. The option rules of other kinds can thus be tested
        // without building another simulator.
        const SettingCommand* row = FindSettingCommand(command);
        EXPECT_NE(row, nullptr) << command;
        Seen seen;
        FunctionSettingCall call;
        // An option left out gives nullopt, which differs from an option given with empty text.
        // The lambdas capture locals by reference, which holds because the call does not outlive
        // Run().
        call.option = [&](const std::string& name) -> std::optional<std::string> {
            const auto it = options.find(name);
            return it == options.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        call.logger = [this]() -> device::Logger& { return *logger_; };
        call.kind = [kind] { return kind; };
        call.by = Acting::As(archive::Archive::ActorWithoutArchive());  // open mode
        call.print = [&](const Output& out) { seen.printed = out; };
        call.show = [&](const Output& out) { seen.shown = out; };
        call.fail = [&](const std::string& text) { seen.failures.push_back(text); };
        call.refuse = [&](const std::string& text) { seen.refusals.push_back(text); };
        // A UsageError passes straight through here to the test, and nothing below this line runs
        // for it.
        seen.status = row->run(call);
        seen.write = call.write;
        if (seen.write) {
            // The row names what its write audits: the manual and the checks go by it.
            EXPECT_NE(std::find(row->operations.begin(), row->operations.end(), seen.write->operation),
                      row->operations.end())
                << command << " audits " << seen.write->operation->auditName;
        }
        return seen;
    }

    // Members are destroyed in reverse order, so the logger goes before the endpoint it points to.
    // Keep the endpoint declared first.
    std::unique_ptr<test::FixedEndpoint> endpoint_;
    std::unique_ptr<device::Logger> logger_;
};

// Every write of the table names the operations it audits, a read none;
// an operation defined beside its row has a name of its own, no old one, and
// its values by example for the manual.
TEST(SettingsTable, EveryWriteNamesItsOperationsEachWithANameOfItsOwn) {
    // Filled with the fixed operations first, so that the row operations inserted later are
    // checked against them as well as against one another.
    std::set<std::string> names;
    std::set<std::string> oldNames;
    for (const OperationInfo* info : Operations()) {
        names.insert(info->auditName);
        if (info->oldName.name != nullptr) {
            oldNames.insert(info->oldName.name);
        }
    }
    for (const Setting& s : Settings()) {
        EXPECT_TRUE(s.read.operations.empty()) << s.read.name;
        EXPECT_FALSE(s.write.operations.empty()) << s.write.name;
    }
    for (const OperationInfo* info : RowOperations()) {
        // insert() reports false for a name already in the set, which catches a clash with a fixed
        // operation and one between two rows alike.
        EXPECT_TRUE(names.insert(info->auditName).second) << info->auditName << " twice";
        EXPECT_EQ(oldNames.count(info->auditName), 0u) << info->auditName << " is an old name";
        EXPECT_EQ(info->oldName.name, nullptr) << info->auditName;
        EXPECT_NE(RowOperationExamplesManual().find(info->auditName), std::string::npos);
    }
    for (const Setting& s : Settings()) {
        // A row with an example must audit at least one operation that is not in the fixed list,
        // again judged by address.
        if (s.write.auditExample != nullptr) {
            EXPECT_TRUE(std::any_of(s.write.operations.begin(), s.write.operations.end(), [](const OperationInfo* info) {
                const auto fixed = Operations();
                return std::find(fixed.begin(), fixed.end(), info) == fixed.end();
            })) << s.write.name << ": the manual shows the examples of operations.h's operations as written";
        }
    }
}

TEST_F(SettingsTest, EveryCommandOfTheTableIsFoundByItsName) {
    for (const Setting& s : Settings()) {
        // Comparing addresses shows that the lookup returns the table's own entry and that no
        // earlier row answers to the same name.
        EXPECT_EQ(FindSettingCommand(s.read.name), &s.read) << s.name;
        EXPECT_EQ(FindSettingCommand(s.write.name), &s.write) << s.name;
        EXPECT_NE(s.read.run, nullptr) << s.name;
        EXPECT_NE(s.write.run, nullptr) << s.name;
    }
    EXPECT_EQ(FindSettingCommand("scan"), nullptr);
    // The suffix is part of the name: limits-read and limits-write are commands, the bare word is
    // not.
    EXPECT_EQ(FindSettingCommand("limits"), nullptr);
}

TEST_F(SettingsTest, AReadHandsItsValuesBackByName) {
    // `holds` puts values into the simulator before the read, and the other members say what must
    // come back out of it.
    struct Case {
        const char* command;
        Options options;
        std::function<void(sim::LoggerState&)> holds;
        const char* json;   // what Output::Json() holds
        const char* name;   // one value looked up by name ...
        const char* text;   // ... and the text its line shows
    };
    const Case cases[] = {
        {"record-read", {},
         [](sim::LoggerState& s) {
             s.recordUnit = RecordUnit::Hours;
             s.recordInterval = 3;
             s.SetCapacity(2000);
         },
         R"({"unit":"hours","interval":3,"capacity":2000})", "interval", "3"},
        {"switches-read", {{"group", "alarm"}},
         [](sim::LoggerState& s) { s.alarmSwitches = 0b10; },
         R"({"ch1":false,"ch2":true})", "ch2", "on"},
        {"zero-read", {}, [](sim::LoggerState& s) { s.zeroPoints = {123, -5}; },
         R"({"ch1":12.3,"ch2":-0.5})", "ch2", "-0.5"},
        {"limits-read", {{"group", "control"}},
         [](sim::LoggerState& s) {
             // Limits are stored in tenths with the lower one first: {-100, 305} is read back as
             // ch1_lower -10.0 and ch1_upper 30.5. Index 0 is channel 1.
             s.controlLimits[0] = {-100, 305};
             s.controlLimits[1] = {200, 800};
         },
         R"({"ch1_upper":30.5,"ch1_lower":-10.0,"ch2_upper":80.0,"ch2_lower":20.0})", "ch1_lower", "-10.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Earlier cases leave their values in the simulator, so each case sets the fields that its
        // own command reads.
        Sim().WithState(c.holds);
        const Seen seen = Run(c.command, c.options);
        EXPECT_EQ(seen.status, FunctionSettingCall::kOk);
        // The streamed front() is evaluated only if the check fails, and then the vector is not
        // empty.
        EXPECT_TRUE(seen.failures.empty()) << seen.failures.front();
        EXPECT_FALSE(seen.write.has_value());
        ASSERT_TRUE(seen.printed.has_value());
        // Comparing the dumped text also fixes the order of the keys and the decimals, so -10.0
        // may not become -10.
        EXPECT_EQ(seen.printed->Json().dump(), c.json);
        const auto* value = seen.printed->Find(c.name);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(*value, nlohmann::ordered_json::parse(c.json)[c.name]);
        ASSERT_NE(seen.printed->FindText(c.name), nullptr);
        EXPECT_EQ(*seen.printed->FindText(c.name), c.text);
        // Asking for a name that the output does not hold gives null, not an empty value.
        EXPECT_EQ(seen.printed->Find("nothing"), nullptr);
        EXPECT_EQ(seen.printed->FindText("nothing"), nullptr);
    }
}

// Channel 2 is read whatever became of channel 1; what was read is shown
// before the failure, as the window keeps it in its edits.
TEST_F(SettingsTest, AReadThatFailsHalfwayShowsWhatItReadThenFails) {
    Sim().WithState([](sim::LoggerState& s) { s.alarmLimits[1] = {200, 800}; });
    // The fault counts the requests of this command. Requests 1 to 3 are channel 1's attempts and
    // go unanswered; request 4 is channel 2's first and gets its reply.
    Sim().SetFault(ToByte(CommandCode::ReadAlarmLimits), [] {
        sim::Fault f;
        f.answerFromRequest = 4;  // channel 1's three attempts go unanswered
        return f;
    }());
    const Seen seen = Run("limits-read", {{"group", "alarm"}});
    EXPECT_EQ(seen.status, FunctionSettingCall::kFailed);
    // A complete result goes through print, a partial one through show, and the unread channel has
    // no keys at all rather than zeros.
    EXPECT_FALSE(seen.printed.has_value());
    ASSERT_TRUE(seen.shown.has_value());
    EXPECT_EQ(seen.shown->Json().dump(), R"({"ch2_upper":80.0,"ch2_lower":20.0})");
    EXPECT_EQ(seen.failures, std::vector<std::string>{kMsgAlarmChannel1ReadFailed});
}

TEST_F(SettingsTest, AWriteReachesTheLoggerAndLeavesItsWriteForTheAudit) {
    // Here `holds` runs after the command and checks the simulator. `values` is the audit's text,
    // which says channel1 where the options and the read output say ch1.
    struct Case {
        const char* command;
        Options options;
        const OperationInfo* operation;
        const char* values;
        const char* message;
        std::function<void(const sim::LoggerState&)> holds;
    };
    const Case cases[] = {
        {"record-write", {{"unit", "hours"}, {"interval", "3"}, {"capacity", "2000"}},
         &kWriteRecordParams, R"({"unit":"hours","interval":3,"capacity":2000})",
         kMsgRecordParamsSetSucceeded,
         [](const sim::LoggerState& s) {
             EXPECT_EQ(s.recordUnit, RecordUnit::Hours);
             EXPECT_EQ(s.recordInterval, 3);
             EXPECT_EQ(s.Capacity(), 2000);
         }},
        {"switches-write", {{"group", "control"}, {"ch1", "off"}, {"ch2", "on"}},
         &kWriteControlSwitches, R"({"channel1":false,"channel2":true})", kMsgSetSucceeded,
         [](const sim::LoggerState& s) { EXPECT_EQ(s.controlSwitches, 0b10); }},
        {"zero-write", {{"ch1", "1.25"}, {"ch2", "-3"}},
         &kWriteZeroPoints, R"({"channel1":1.2,"channel2":-3.0})", kMsgSetSucceeded,
         [](const sim::LoggerState& s) {
             // Zero points travel in tenths: 1.25 arrives as 12 and -3 as -30. The audit records
             // 1.2 and -3.0, the values as sent and not the text that was typed.
             EXPECT_EQ(s.zeroPoints[0], 12);
             EXPECT_EQ(s.zeroPoints[1], -30);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Seen seen = Run(c.command, c.options);
        EXPECT_EQ(seen.status, FunctionSettingCall::kOk);
        EXPECT_TRUE(seen.failures.empty()) << seen.failures.front();
        ASSERT_TRUE(seen.write.has_value());
        EXPECT_EQ(seen.write->operation, c.operation);
        EXPECT_EQ(seen.write->values.dump(), c.values);
        ASSERT_TRUE(seen.printed.has_value());
        ASSERT_NE(seen.printed->FindText("message"), nullptr);
        EXPECT_EQ(*seen.printed->FindText("message"), c.message);
        c.holds(Sim().StateCopy());
    }
}

// A write the logger does not take still leaves its write: it went out.
TEST_F(SettingsTest, AWriteTheLoggerDoesNotAnswerFailsAndIsStillAudited) {
    // No command code is given, so the fault is not tied to one kind of request as it is in the
    // limits test.
    Sim().SetFault(std::nullopt, [] {
        sim::Fault f;
        f.noReply = true;
        return f;
    }());
    const Seen seen = Run("label-count-write", {{"count", "4"}});
    EXPECT_EQ(seen.status, FunctionSettingCall::kFailed);
    EXPECT_EQ(seen.failures, std::vector<std::string>{kMsgSetFailed});
    EXPECT_FALSE(seen.printed.has_value());
    ASSERT_TRUE(seen.write.has_value());
    EXPECT_EQ(seen.write->operation, &kWritePointCount);
}

TEST_F(SettingsTest, ARefusedWriteSendsNothingAndLeavesNoWrite) {
    // The expected texts come from the check functions themselves, so rewording a message does not
    // break the test; what it pins is that the row passes the text on unchanged. In 30:-10,20:25
    // the first pair is in order and the second is not, and that one pair refuses the whole write.
    struct Case {
        const char* command;
        Options options;
        std::string refusal;
    };
    const Case cases[] = {
        {"record-write", {{"unit", "minutes"}, {"interval", "60"}, {"capacity", "100"}},
         *CheckRecordParams(RecordUnit::Minutes, 60, 100)},
        {"limits-write", {{"group", "alarm"}, {"ch1", "10:20"}, {"ch2", "80:20"}},
         *CheckLimits(ChannelLimits{10, 20}, ChannelLimits{80, 20}, 2)},
        {"label-count-write", {{"count", "21"}}, *CheckPointCount(21)},
        {"label-limits-write", {{"type", "temp"}, {"entries", "30:-10,20:25"}},
         OrderMessage(LimitKind::Temperature)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Cleared for each case so that the emptiness check below counts this command's requests
        // and not those of an earlier one.
        Sim().ClearRequests();
        const Seen seen = Run(c.command, c.options);
        // A refusal is a normal return with its own status and its own callback. Wrong options,
        // tested next, leave by exception instead.
        EXPECT_EQ(seen.status, FunctionSettingCall::kRefused);
        EXPECT_EQ(seen.refusals, std::vector<std::string>{c.refusal});
        EXPECT_TRUE(seen.failures.empty());
        EXPECT_FALSE(seen.printed.has_value());
        EXPECT_FALSE(seen.write.has_value());
        EXPECT_TRUE(Sim().Requests().empty()) << Sim().Requests().size() << " frames reached the logger";
    }
}

TEST_F(SettingsTest, WrongOptionsAreAUsageErrorAndSendNothing) {
    // The messages name the smallest wrong piece: for 10:x it is 'x', not the whole pair. In the
    // last case the byte E9 would open a three-byte UTF-8 sequence, but the text ends there, so it
    // is no valid UTF-8.
    struct Case {
        const char* command;
        Options options;
        LoggerKind kind;
        const char* text;
    };
    const Case cases[] = {
        {"record-write", {{"unit", "hours"}, {"capacity", "10"}}, LoggerKind::TemperatureHumidity,
         "missing --interval"},
        {"switches-read", {{"group", "calibration"}}, LoggerKind::TemperatureHumidity,
         "--group wants calib|alarm|control, not 'calibration'"},
        {"limits-write", {{"group", "alarm"}, {"ch1", "10:x"}, {"ch2", "5:1"}}, LoggerKind::TemperatureHumidity,
         "--ch1 wants decimal numbers, not 'x'"},
        // A two-channel logger's second channel is not left to chance.
        {"switches-write", {{"group", "alarm"}, {"ch1", "on"}}, LoggerKind::DualTemperature, "missing --ch2"},
        {"curve-read", {{"ch", "1"}}, LoggerKind::Gprs, "the calibration panel belongs to --kind single, th or dual"},
        {"gprs-write", {{"ip", "10.0.0.1"}, {"port", "1"}, {"id", "2"}, {"alarm-name", "caf\xE9"}},
         LoggerKind::Gprs, "--alarm-name is not UTF-8 text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Sim().ClearRequests();
        try {
            const Seen seen = Run(c.command, c.options, c.kind);
            // Reached only when Run() returns normally, which is the failure here.
            ADD_FAILURE() << "no usage error; status " << seen.status;
        } catch (const UsageError& e) {
            EXPECT_EQ(e.text, c.text);
        }
        // Placed after the catch, so it is checked whether or not the exception came.
        EXPECT_TRUE(Sim().Requests().empty()) << Sim().Requests().size() << " frames reached the logger";
    }
}

// A one-channel logger takes no second switch: it stays off unless given.
TEST_F(SettingsTest, AOneChannelLoggerNeedsNoSecondChannel) {
    // The missing ch2 that is a usage error for a dual logger is accepted for a single one, and
    // the audit still states it as false instead of leaving it out.
    const Seen seen = Run("switches-write", {{"group", "alarm"}, {"ch1", "on"}}, LoggerKind::SingleTemperature);
    EXPECT_EQ(seen.status, FunctionSettingCall::kOk);
    ASSERT_TRUE(seen.write.has_value());
    EXPECT_EQ(seen.write->values.dump(), R"({"channel1":true,"channel2":false})");
}

}  // namespace
}  // namespace ravex::operations
