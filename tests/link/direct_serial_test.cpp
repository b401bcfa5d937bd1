/*
 * Runs the direct serial exchange against a simulated logger on a pty and checks its result, the
 * bytes it leaves in the caller's buffer and the number of requests that went out. A test
 * typically sets a fault in the simulator, calls Exchange, which stores the reported read count in
 * bytesRead, and then asks Requests how many attempts the simulator saw. Buffers filled with 0xEE
 * show which bytes were written. Waits and fault delays are chosen against each other, so changing
 * one can move a reply into a different attempt.
 */
#include "link/direct_serial.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "protocol/frame.h"
#include "link/serial_port.h"
#include "support/sim_fixture.h"

using namespace ravex::protocol;

namespace ravex::link {
namespace {

using Clock = std::chrono::steady_clock;
using test::SimFixture;

constexpr std::uint8_t kAddress = 1;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class DirectSerialTest : public SimFixture {
protected:
    // Counts what the simulator logged on its serial side, so it measures real attempts and not
    // what the link claims. Byte 2 of a request is the command code, hence the size test before
    // that index.
    int Requests(CommandCode command) {
        int n = 0;
        for (const sim::ReceivedRequest& r : Sim().Requests()) {
            if (r.link == sim::Link::Serial && r.bytes.size() > 2 && r.bytes[2] == ToByte(command)) {
                ++n;
            }
        }
        return n;
    }
    // Builds the request itself and hands bytesRead to the link as the place for its read count.
    // The result is 1 for an accepted reply and 0 for a failure.
    int Exchange(CommandCode command, std::uint8_t* reply, int replyLength, int waitMs,
                 bool anyLength, int com = kCom) {
        const auto request = BuildRequestFrame(kAddress, command, 0);
        return DirectSerialTransact(reply, com, request.data(), replyLength, waitMs, anyLength,
                                    &bytesRead);
    }
    int bytesRead = -1;  // what the last exchange reported as read
};

TEST_F(DirectSerialTest, ComZeroOpensNothing) {
    // Even with a com0 entry that leads to the logger.
    std::filesystem::create_symlink(Sim().PtyPath(),
                                    std::filesystem::path(portDir_->Path()) / "com0");
    std::array<std::uint8_t, 13> reply{};
    reply.fill(0xEE);
    const auto start = Clock::now();
    EXPECT_EQ(Exchange(CommandCode::ReadClock, reply.data(), 13, 300, false, 0), 0);
    // 250 ms is below the 300 ms reply wait, so passing means that not even one wait took place.
    EXPECT_LT(MsSince(start), 250);
    EXPECT_EQ(Sim().Requests().size(), 0u);
    EXPECT_EQ(reply[0], 0xEE);  // untouched
}

TEST_F(DirectSerialTest, UnopenablePortIsZero) {
    std::array<std::uint8_t, 13> reply{};
    EXPECT_EQ(Exchange(CommandCode::ReadClock, reply.data(), 13, 300, false, 9), 0);

    // The number exists this time, but while holder has the port open the exchange cannot get it.
    // The count after Close confirms that no request slipped through to the simulator.
    CSerialPort holder;
    ASSERT_TRUE(holder.Open(kCom, 9600, 'n', 8, 1));
    EXPECT_EQ(Exchange(CommandCode::ReadClock, reply.data(), 13, 300, false), 0);
    holder.Close();
    EXPECT_EQ(Requests(CommandCode::ReadClock), 0);
}

TEST_F(DirectSerialTest, FixedModeNeedsExactlyTheReplyLength) {
    std::array<std::uint8_t, 10> reply{};
    EXPECT_EQ(Exchange(CommandCode::ReadRecordParams, reply.data(), 10, 300, false), 1);
    EXPECT_TRUE(IsValidReplyFrame(reply.data(), 10));
    EXPECT_EQ(Requests(CommandCode::ReadRecordParams), 1);

    // A valid 8-byte frame (the calibration switches) where 10 bytes are
    // expected fails every attempt.
    reply.fill(0);
    // The result is 0 although every attempt gets a well-formed frame: in fixed mode the length
    // decides first, and 8 bytes are not 10.
    EXPECT_EQ(Exchange(CommandCode::ReadCalibSwitch, reply.data(), 10, 100, false), 0);
    EXPECT_EQ(Requests(CommandCode::ReadCalibSwitch), 3);
    EXPECT_TRUE(IsValidReplyFrame(reply.data(), 8));  // it was there, just too short
}

TEST_F(DirectSerialTest, AnyLengthModeTakesWhatTheSingleReadDelivers) {
    struct Case {
        const char* what;
        sim::Fault fault;
        int expected;
        int attempts;
    };
    std::vector<Case> cases(3);
    cases[0] = {"23-byte frame", {}, 1, 1};
    // A clock reply is normally 13 bytes long; 10 more make it 23, well within the capacity of 67.
    cases[0].fault.lengthDelta = 23 - 13;
    cases[1] = {"2 stray bytes", {}, 0, 3};
    // Two bytes end before the count byte at index 4, so the frame's length cannot be worked out
    // from them.
    cases[1].fault.stallAfterBytes = 2;
    cases[2] = {"bad checksum", {}, 0, 3};
    cases[2].fault.badChecksum = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the counts would add up over the cases, to 1, 4 and 7 where 1, 3 and 3 are
        // expected.
        Sim().ClearRequests();
        Sim().SetFault(ToByte(CommandCode::ReadClock), c.fault);
        // The link is told a capacity of 67; the 16 bytes behind it are a guard that must keep the
        // 0xEE fill.
        std::array<std::uint8_t, 67 + 16> reply{};
        reply.fill(0xEE);
        EXPECT_EQ(Exchange(CommandCode::ReadClock, reply.data(), 67, 300, true), c.expected);
        EXPECT_EQ(Requests(CommandCode::ReadClock), c.attempts);
        for (std::size_t i = 67; i < reply.size(); ++i) {
            ASSERT_EQ(reply[i], 0xEE) << "written past the capacity at " << i;
        }
        if (c.expected == 1) {
            EXPECT_EQ(FrameLengthFromCount(reply[4]), 23);
            EXPECT_TRUE(IsValidReplyFrame(reply.data(), 23));
            EXPECT_EQ(reply[23], 0xEE);  // the single read took the 23 bytes and no more
            EXPECT_EQ(bytesRead, 23);
        } else {
            // The first case left 23 here, so this 0 must have been written by the failing
            // exchange. It is reported even though stray or damaged bytes did arrive.
            EXPECT_EQ(bytesRead, 0);
        }
    }
}

TEST_F(DirectSerialTest, AnyLengthModeReadsNoMoreThanTheCapacity) {
    // A 23-byte reply into a 13-byte buffer: the read stops at 13 and that is no
    // frame; the rest spoils the next attempts.
    sim::Fault fault;
    fault.lengthDelta = 10;
    Sim().SetFault(ToByte(CommandCode::ReadClock), fault);
    std::array<std::uint8_t, 13 + 16> reply{};
    reply.fill(0xEE);
    EXPECT_EQ(Exchange(CommandCode::ReadClock, reply.data(), 13, 200, true), 0);
    for (std::size_t i = 13; i < reply.size(); ++i) {
        ASSERT_EQ(reply[i], 0xEE) << i;
    }
}

TEST_F(DirectSerialTest, LateReplyIsReadByALaterAttempt) {
    // Reads at about 150, 300 and 450 ms; the first reply lands at 375 ms. The
    // queue is not emptied between attempts, so the third attempt finds it.
    sim::Fault fault;
    fault.delayMs = 375;
    Sim().SetFault(ToByte(CommandCode::ReadRecordParams), fault);
    std::array<std::uint8_t, 10> reply{};
    EXPECT_EQ(Exchange(CommandCode::ReadRecordParams, reply.data(), 10, 150, false), 1);
    // Fewer than three requests would mean that a read had waited past its 150 ms.
    EXPECT_EQ(Requests(CommandCode::ReadRecordParams), 3);
    EXPECT_TRUE(IsValidReplyFrame(reply.data(), 10));
}

TEST_F(DirectSerialTest, ReplyLaterThanEveryAttemptFails) {
    sim::Fault fault;
    // Three waits of 100 ms are over after about 300 ms, long before this reply is sent.
    fault.delayMs = 1500;
    Sim().SetFault(ToByte(CommandCode::ReadRecordParams), fault);
    std::array<std::uint8_t, 10> reply{};
    reply.fill(0xEE);
    EXPECT_EQ(Exchange(CommandCode::ReadRecordParams, reply.data(), 10, 100, false), 0);
    EXPECT_EQ(Requests(CommandCode::ReadRecordParams), 3);
    // Nothing was read: only the zeroed head and the untouched rest.
    EXPECT_EQ(reply[0] | reply[1] | reply[2] | reply[3], 0);
    // The zeroed head is four bytes long, so index 4 is the first to keep the fill.
    EXPECT_EQ(reply[4], 0xEE);
}

TEST_F(DirectSerialTest, ReplyCutShortByTheSingleReadFails) {
    // Five bytes in time for the first read, the rest long after the last one.
    sim::Fault fault;
    fault.splitSizes = {5};
    fault.splitGapMs = 1500;
    Sim().SetFault(ToByte(CommandCode::ReadRecordParams), fault);
    std::array<std::uint8_t, 10> reply{};
    EXPECT_EQ(Exchange(CommandCode::ReadRecordParams, reply.data(), 10, 100, false), 0);
    EXPECT_EQ(Requests(CommandCode::ReadRecordParams), 3);
}

TEST_F(DirectSerialTest, ShortBufferIsNotZeroedPastItsEnd) {
    sim::Fault fault;
    fault.noReply = true;
    Sim().SetFault(std::nullopt, fault);
    std::array<std::uint8_t, 2 + 8> reply{};
    reply.fill(0xEE);
    // The capacity of 2 is smaller than the four-byte head that gets zeroed, so the zeroing has to
    // stop at the capacity. The 10 ms wait keeps the silent attempts short.
    EXPECT_EQ(Exchange(CommandCode::ReadClock, reply.data(), 2, 10, true), 0);
    EXPECT_EQ(reply[0] | reply[1], 0);
    EXPECT_EQ(reply[2], 0xEE);
}

}  // namespace
}  // namespace ravex::link
