// device::ApplyBatch against loggers 1, 3 and 7 sharing one simulated line:
// what each took, what an unanswering logger and an absent one show, the clock
// sent once to address 0 and read back from each, a line that cannot be had,
// and the address lists.
#include "device/batch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "link/port_doctor.h"
#include "link/serial_port.h"
#include "support/sim_fixture.h"

namespace ravex::device {
namespace {

using protocol::ClockTime;
using protocol::CommandCode;

// Runs ApplyBatch over the simulated COM port and holds its results against what the simulator
// stored and received. The fixture adds loggers 3 and 7 beside the one SimFixture brings up, and
// settings_ carries the port number into the calls. A result has one step per setting that was
// given, in a fixed order: clock, recording, alarm limits, control switches. The tests index steps
// by that order, so a new setting in the middle moves the later ones. Address list parsing is
// checked apart, without a simulator.
class BatchTest : public test::SimFixture {
  protected:
    // The base SetUp comes first because Sim() is used right after it. A failed ASSERT here keeps
    // the test body from running with a logger missing.
    void SetUp() override {
        SimFixture::SetUp();
        for (const int address : {3, 7}) {
            sim::LoggerState other(protocol::LoggerKind::TemperatureHumidity);
            other.address = static_cast<std::uint8_t>(address);
            ASSERT_TRUE(Sim().Serve(other));
        }
        settings_.comNumber = kCom;
    }
    // Keeps step order, so one comparison covers the number of steps as well as their outcomes.
    static std::vector<StepOutcome> Outcomes(const LoggerResult& r) {
        std::vector<StepOutcome> out;
        for (const StepResult& s : r.steps) out.push_back(s.outcome);
        return out;
    }
    static ClockTime Now() { return protocol::LocalClockTime(std::time(nullptr)); }

    link::LinkSettings settings_;
};

// Leaves alarmSwitches unset, so a result has four steps, or three once a test resets the clock.
BatchSettings Everything(const ClockTime& now) {
    BatchSettings b;
    b.clock = now;
    b.record = RecordSetting{protocol::RecordUnit::Minutes, 5, 3000};
    // A negative limit and one with a tenth, so both sign and decimal have to survive the trip to
    // "30.5/-10.0".
    b.alarmLimits =
        std::array{protocol::ChannelLimits{30.5, -10.0}, protocol::ChannelLimits{80.0, 20.0}};
    b.controlSwitches = protocol::SwitchStates{true, false};
    return b;
}

TEST_F(BatchTest, EveryLoggerTakesTheValuesAndReadsThemBack) {
    const std::vector<int> addresses = {1, 3, 7};
    std::vector<int> progressed;
    const auto results =
        ApplyBatch(settings_, addresses, 2, Everything(Now()),
                   [&](const BatchProgress& p) { progressed.push_back(p.address); });
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(progressed, addresses);
    const std::vector<StepOutcome> took(4, StepOutcome::Took);
    for (const LoggerResult& r : results) {
        SCOPED_TRACE(r.address);
        EXPECT_EQ(Outcomes(r), took);
        EXPECT_TRUE(r.Ok());
        EXPECT_EQ(r.steps[1].readBack,
                  ReadBack(protocol::RecordParamsReading{protocol::RecordUnit::Minutes, 5, 3000}));
        EXPECT_EQ(r.steps[2].readBack,
                  ReadBack(LimitsReadBack{{protocol::LimitTenths{305, -100}, protocol::LimitTenths{800, 200}}}));
        EXPECT_EQ(r.steps[3].readBack, ReadBack(SwitchesReadBack{{true, false}}));
        const auto state = Sim().StateCopy(r.address);
        ASSERT_TRUE(state.has_value());
        EXPECT_EQ(state->recordInterval, 5);
        EXPECT_EQ(state->Capacity(), 3000);
        EXPECT_EQ(state->controlSwitches, 0x01);
    }
    // The clock went out once, to address 0, before any logger was asked.
    int clockWrites = 0;
    for (const auto& request : Sim().Requests()) {
        if (request.bytes.at(2) == protocol::ToByte(CommandCode::WriteClock)) {
            ++clockWrites;
            EXPECT_EQ(request.bytes.at(1), 0);
        }
    }
    EXPECT_EQ(clockWrites, 1);
}

TEST_F(BatchTest, AnUnansweringAndAnAbsentLoggerAreReportedNotSkipped) {
    // Logger 3 does not answer the recording parameters' write; logger 7 does
    // not answer a limit read; nobody is at 5. A write nobody answered is no
    // refusal: nothing is known to have been refused.
    sim::Fault silent;
    silent.noReply = true;
    silent.onlyAddress = 3;
    Sim().SetFault(protocol::ToByte(CommandCode::WriteRecordParams), silent);
    silent.onlyAddress = 7;
    Sim().SetFault(protocol::ToByte(CommandCode::ReadAlarmLimits), silent);

    BatchSettings batch = Everything(Now());
    batch.clock.reset();
    const std::vector<int> addresses = {1, 3, 5, 7};
    const auto results = ApplyBatch(settings_, addresses, 2, batch);
    ASSERT_EQ(results.size(), 4u);
    using O = StepOutcome;
    EXPECT_EQ(Outcomes(results[0]), (std::vector<O>{O::Took, O::Took, O::Took}));
    EXPECT_EQ(Outcomes(results[1]), (std::vector<O>{O::NoAnswer, O::Took, O::Took}));
    EXPECT_EQ(Outcomes(results[2]), (std::vector<O>{O::NoAnswer, O::NoAnswer, O::NoAnswer}));
    EXPECT_EQ(Outcomes(results[3]), (std::vector<O>{O::Took, O::NoReadBack, O::Took}));
    EXPECT_FALSE(results[3].steps[1].HasReadBack());  // neither channel's limits came back
    EXPECT_TRUE(results[0].Ok());
    for (std::size_t i = 1; i < 4; ++i) EXPECT_FALSE(results[i].Ok()) << results[i].address;
    EXPECT_EQ(Sim().StateCopy(3)->recordInterval, 10);  // not taken: unchanged
    EXPECT_EQ(Sim().StateCopy(7)->recordInterval, 5);
}

TEST_F(BatchTest, ACancelledBatchListsWhatItDidNotRun) {
    std::atomic<bool> cancel{true};
    BatchSettings batch;
    // One setting makes one step, hence a single NotRun per logger.
    batch.alarmSwitches = protocol::SwitchStates{true, true};
    const std::vector<int> addresses = {1, 3};
    const auto results = ApplyBatch(settings_, addresses, 2, batch, {}, &cancel);
    ASSERT_EQ(results.size(), 2u);
    for (const LoggerResult& r : results) {
        EXPECT_EQ(Outcomes(r), std::vector<StepOutcome>{StepOutcome::NotRun});
    }
    EXPECT_TRUE(Sim().Requests().empty());
}

// A line that cannot be had (nothing behind the COM number, or another
// program holding the device) ends the batch before anything is sent: every
// step of every logger is "not run", and the port's failure is left for the
// diagnosis.
TEST_F(BatchTest, ALineThatCannotBeOpenedSendsNothing) {
    const struct {
        const char* name;
        int comNumber;
        bool heldElsewhere;
        int error;
    } cases[] = {
        {"nothing behind the number", 9, false, ENOENT},
        {"held by another program", kCom, true, EBUSY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sim().ClearRequests();
        const int held = c.heldElsewhere ? link::OpenExclusiveDevice(kCom) : -1;
        ASSERT_EQ(c.heldElsewhere, held >= 0);
        link::LinkSettings settings = settings_;
        settings.comNumber = c.comNumber;
        const std::vector<int> addresses = {1, 3};
        BatchEnd end = BatchEnd::Done;
        // Run on a thread of its own: the holder above is "another program"
        // to it only when the two are not the same thread.
        std::vector<LoggerResult> results;
        std::optional<link::PortOpenFailure> failure;
        std::thread([&] {
            results = ApplyBatch(settings, addresses, 2, Everything(Now()), {}, nullptr, &end);
            failure = link::TakePortOpenFailure();
        }).join();
        link::CloseExclusiveDevice(held);
        EXPECT_EQ(end, BatchEnd::PortFailed);
        ASSERT_EQ(results.size(), 2u);
        for (const LoggerResult& r : results) {
            EXPECT_EQ(Outcomes(r), std::vector<StepOutcome>(4, StepOutcome::NotRun)) << r.address;
        }
        EXPECT_TRUE(Sim().Requests().empty());
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->comNumber, c.comNumber);
        EXPECT_EQ(failure->error, c.error);
    }
}

// A line that goes away while the batch holds it (the adapter pulled after
// the first logger) ends the batch there: the loggers behind are not run,
// as nothing can go out to them, rather than each "not answering".
TEST_F(BatchTest, ALineThatGoesAwayDuringTheBatchEndsIt) {
    BatchSettings batch;
    batch.record = RecordSetting{protocol::RecordUnit::Minutes, 5, 3000};
    batch.controlSwitches = protocol::SwitchStates{true, false};
    const std::vector<int> addresses = {1, 3, 7};
    BatchEnd end = BatchEnd::Done;
    link::ClearPortOpenFailure();
    const auto results = ApplyBatch(
        settings_, addresses, 2, batch,
        [&](const BatchProgress& p) {
            if (p.address == 1) {
                Sim().Stop();
            }
        },
        nullptr, &end);
    const auto failure = link::TakePortOpenFailure();
    EXPECT_EQ(end, BatchEnd::PortFailed);
    ASSERT_EQ(results.size(), 3u);
    using O = StepOutcome;
    EXPECT_EQ(Outcomes(results[0]), (std::vector<O>{O::Took, O::Took}));
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(Outcomes(results[i]), (std::vector<O>{O::NotRun, O::NotRun})) << results[i].address;
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->comNumber, kCom);
}

// While a batch runs, the line is held on the device itself: another
// program waiting for the device's lock gets it only after the batch, never
// between two of its exchanges.
TEST_F(BatchTest, TheLineIsHeldForTheWholeBatch) {
    BatchSettings batch;
    batch.record = RecordSetting{protocol::RecordUnit::Minutes, 5, 3000};
    batch.controlSwitches = protocol::SwitchStates{true, false};
    const std::vector<int> addresses = {1, 3, 7};
    std::vector<LoggerResult> results;
    BatchEnd end = BatchEnd::Done;
    std::thread worker([&] { results = ApplyBatch(settings_, addresses, 2, batch, {}, nullptr, &end); });
    // From its first request on, the batch holds the line.
    while (Sim().Requests().empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Another program (a descriptor of its own) waits for the lock.
    std::size_t requestsWhenLocked = 0;
    const int fd = ::open(Sim().ComLinkPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, LOCK_EX) == 0) {
        requestsWhenLocked = Sim().Requests().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    if (fd >= 0) {
        ::close(fd);
    }
    worker.join();
    EXPECT_EQ(end, BatchEnd::Done);
    ASSERT_EQ(results.size(), 3u);
    for (const LoggerResult& r : results) EXPECT_TRUE(r.Ok()) << r.address;
    if (fd >= 0) {
        EXPECT_EQ(requestsWhenLocked, Sim().Requests().size());
    }
}

// Addresses keep the order of first mention: in "3,3,1-3" the second 3 is dropped and the range
// adds 1 and 2, giving 3, 1, 2. One bad part rejects the whole list.
TEST(AddressList, ReadsListsAndRangesOnceEach) {
    struct Case {
        const char* text;
        std::optional<std::vector<int>> addresses;
    };
    const Case cases[] = {
        {"1,2,5-9", std::vector<int>{1, 2, 5, 6, 7, 8, 9}},
        {"7", std::vector<int>{7}},
        {"3,3,1-3", std::vector<int>{3, 1, 2}},
        {"255", std::vector<int>{255}},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"256", std::nullopt},
        {"5-3", std::nullopt},
        {"1,,2", std::nullopt},
        {"1,", std::nullopt},
        {"a", std::nullopt},
        {"1-", std::nullopt},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseAddressList(c.text), c.addresses) << "'" << c.text << "'";
    }
}

}  // namespace
}  // namespace ravex::device
