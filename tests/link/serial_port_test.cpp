/*
 * Runs request/reply exchanges over the serial channel against a simulated logger and checks the
 * return code, the reply bytes and the number of requests sent. Most tests follow one path: a
 * fault is set in the simulator, an exchange runs through the shared port or a local CSerialPort,
 * and the simulator's request log then shows how many attempts were made. The shared port is
 * global state, so the fixture releases it before and after each test. Two further groups work
 * without the simulator: one opens a pseudo terminal to see raw bytes pass both ways, the other
 * applies line formats to a bare termios structure.
 */
#include "link/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/frame.h"
#include "support/sim_fixture.h"

using namespace ravex::protocol;

namespace ravex::link {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::SimFixture;

constexpr std::uint8_t kAddress = 1;
// Seven framing bytes plus six data bytes. Byte 4 of a reply holds the data count, so total length
// is that byte plus 7.
constexpr int kClockReplyLength = 13;

std::vector<std::uint8_t> Request(CommandCode command) {
    return BuildRequestFrame(kAddress, command, 0);
}

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A reply buffer with a fence behind it, to see any byte written past its end.
template <int N>
struct FencedBuffer {
    // Wide enough to catch the whole 13-byte clock reply written into an 11-byte buffer.
    static constexpr int kFence = 32;
    static constexpr std::uint8_t kFenceByte = 0xA5;
    // Fills everything with the fence value first, then zeroes only the N usable bytes. The fence
    // value must not be zero, because some tests look for zeroing that runs too far. With N = 2,
    // bytes 0 and 1 are 0 and bytes 2 to 33 are 0xA5.
    FencedBuffer() { bytes.fill(kFenceByte); std::memset(bytes.data(), 0, N); }
    std::uint8_t* data() { return bytes.data(); }
    bool FenceIntact() const {
        for (int i = N; i < N + kFence; ++i) {
            if (bytes[static_cast<std::size_t>(i)] != kFenceByte) {
                return false;
            }
        }
        return true;
    }
    std::array<std::uint8_t, N + kFence> bytes{};
};

// Fixture for exchanges through the global shared port. The return codes seen in its tests are 0
// for a valid reply, -1 for a null buffer, -2 for a port that cannot be opened and -3 when no
// attempt brought a valid reply.
class SerialChannelTest : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        // A shared port left by an earlier test would break tests that expect to start without
        // one.
        ReleaseSharedPort();
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: the port goes before the base fixture is torn
        // down.
        ReleaseSharedPort();
        SimFixture::TearDown();
    }

    // Counts the logged serial requests whose byte 2 is the command, which equals the number of
    // attempts made. The log keeps growing, so a test that loops over cases has to clear it before
    // each one.
    int SerialRequests(CommandCode command) {
        int n = 0;
        for (const sim::ReceivedRequest& r : Sim().Requests()) {
            // The size test comes first so that byte 2 is not read from a truncated request.
            if (r.link == sim::Link::Serial && r.bytes.size() > 2 && r.bytes[2] == ToByte(command)) {
                ++n;
            }
        }
        return n;
    }

    // COM `com` leads to a file of this test's own: it opens, but it is no tty.
    // (Not /dev/null: other tests running at the same time may hold its lock.)
    void MapComToPlainFile(int com) {
        const std::string file = portDir_->Path() + "/not-a-tty";
        // Opening the stream creates the file; the temporary closes it again at the end of the
        // statement.
        std::ofstream(file).flush();
        MapCom(com, file);
    }

    // Creates the link "com<N>" in the port directory. The target need not exist, which is how a
    // missing device is modelled. An existing link of that name makes create_symlink throw, so map
    // a number only once per test.
    void MapCom(int com, const std::string& target) {
        std::filesystem::create_symlink(target, std::filesystem::path(portDir_->Path()) /
                                                    ("com" + std::to_string(com)));
    }

    // The reply must have room for 13 bytes. The result is that of SerialTransact, 0 on success.
    int ReadClock(std::uint8_t* reply, int replyWaitMs = 300) {
        const auto request = Request(CommandCode::ReadClock);
        return SerialTransact(replyWaitMs, kCom, request.data(), static_cast<int>(request.size()),
                              reply, kClockReplyLength);
    }
};

TEST_F(SerialChannelTest, ReadsTheClockInOneAttempt) {
    const auto request = Request(CommandCode::ReadClock);
    // Pins the request bytes down, so a change in the frame builder fails here and not as a
    // puzzling timeout later on.
    ASSERT_EQ(request, (std::vector<std::uint8_t>{0xC1, 0x01, 0x07, 0x00, 0x00, 0x55, 0x1E}));

    std::array<std::uint8_t, kClockReplyLength> reply{};
    EXPECT_EQ(ReadClock(reply.data()), 0);
    EXPECT_TRUE(IsValidReplyFrame(reply.data(), kClockReplyLength));
    EXPECT_EQ(reply[0], kReplyStart);
    EXPECT_EQ(reply[2], ToByte(CommandCode::ReadClock));
    EXPECT_EQ(SerialRequests(CommandCode::ReadClock), 1);
    // The shared port exists now, and its port is closed between exchanges.
    CSerialPort* shared = g_pSharedPort.load();
    ASSERT_NE(shared, nullptr);
    EXPECT_FALSE(shared->IsOpen());
    EXPECT_EQ(shared->PortNumber(), kCom);
    EXPECT_EQ(shared->Run(), 1);
}

TEST_F(SerialChannelTest, RetriesWhenTheFirstRequestIsNotAnswered) {
    sim::Fault fault;
    // The simulator stays silent on request 1 and answers from request 2 on.
    fault.answerFromRequest = 2;
    Sim().SetFault(ToByte(CommandCode::ReadClock), fault);

    std::array<std::uint8_t, kClockReplyLength> reply{};
    const auto start = Clock::now();
    EXPECT_EQ(ReadClock(reply.data()), 0);
    // The first attempt waited the reply wait and three empty polls, the second the wait.
    EXPECT_GE(MsSince(start), 300 + 300 + 300);
    EXPECT_EQ(SerialRequests(CommandCode::ReadClock), 2);
    EXPECT_TRUE(IsValidReplyFrame(reply.data(), kClockReplyLength));
}

TEST_F(SerialChannelTest, RejectsBrokenRepliesThreeTimes) {
    struct Case {
        const char* what;
        sim::Fault fault;
    };
    // Sized first and filled by index, so each case sets just the one fault field it is about.
    std::vector<Case> cases(4);
    cases[0] = {"wrong checksum", {}};
    cases[0].fault.badChecksum = true;
    cases[1] = {"wrong end mark", {}};
    cases[1].fault.badEndMark = true;
    cases[2] = {"request start byte", {}};
    cases[2].fault.badStartByte = true;
    cases[3] = {"one byte short", {}};
    cases[3].fault.lengthDelta = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the second case would count 6 requests instead of 3.
        Sim().ClearRequests();
        Sim().SetFault(ToByte(CommandCode::ReadClock), c.fault);
        std::array<std::uint8_t, kClockReplyLength> reply{};
        EXPECT_EQ(ReadClock(reply.data()), -3);
        EXPECT_EQ(SerialRequests(CommandCode::ReadClock), 3);
        // What arrived in the last attempt stays in the buffer.
        EXPECT_EQ(reply[0], c.fault.badStartByte ? kRequestStart : kReplyStart);
    }
}

TEST_F(SerialChannelTest, SilentLoggerLeavesTheReplyHeadZeroed) {
    sim::Fault fault;
    fault.noReply = true;
    Sim().SetFault(std::nullopt, fault);
    std::array<std::uint8_t, kClockReplyLength> reply{};
    // A non-zero filler makes the zeroing visible: bytes 0 to 3 must become 0 while byte 4 keeps
    // 0xEE.
    reply.fill(0xEE);
    EXPECT_EQ(ReadClock(reply.data(), 50), -3);
    EXPECT_EQ(SerialRequests(CommandCode::ReadClock), 3);
    // The OR of the four bytes is 0 only if each of them is 0.
    EXPECT_EQ(reply[0] | reply[1] | reply[2] | reply[3], 0);
    EXPECT_EQ(reply[4], 0xEE);
}

TEST_F(SerialChannelTest, ShortReplyBufferIsNeverZeroedPastItsEnd) {
    sim::Fault fault;
    fault.noReply = true;
    Sim().SetFault(std::nullopt, fault);
    const auto request = Request(CommandCode::ReadClock);
    // Zeroing the usual four head bytes would reach two bytes into the fence, turning 0xA5 into 0,
    // so the clearing has to be limited by the buffer length given.
    FencedBuffer<2> reply;
    EXPECT_EQ(SerialTransact(10, kCom, request.data(), 7, reply.data(), 2), -3);
    EXPECT_TRUE(reply.FenceIntact());
}

TEST_F(SerialChannelTest, MissingPortFailsAtOnceWithoutMessage) {
    test::PortErrorRecorder errors;
    // A dangling link: the name is there but opening it fails. Numbers 0 and -1 take the same path
    // without any link being made for them here.
    MapCom(9, portDir_->Path() + "/nothing-here");
    const auto request = Request(CommandCode::ReadClock);
    std::array<std::uint8_t, kClockReplyLength> reply{};
    for (int com : {9, 0, -1}) {
        SCOPED_TRACE(com);
        const auto start = Clock::now();
        EXPECT_EQ(SerialTransact(300, com, request.data(), 7, reply.data(), kClockReplyLength),
                  -2);
        // No write, no reply wait, no second attempt.
        EXPECT_LT(MsSince(start), 250);
    }
    // The error box belongs to configuration failures; a failed open is reported by the return
    // code alone.
    EXPECT_TRUE(errors.texts.empty());
    EXPECT_EQ(Sim().Requests().size(), 0u);
}

TEST_F(SerialChannelTest, MissingBufferIsMinusOne) {
    const auto request = Request(CommandCode::ReadClock);
    std::array<std::uint8_t, kClockReplyLength> reply{};
    EXPECT_EQ(SerialTransact(300, kCom, nullptr, 7, reply.data(), kClockReplyLength), -1);
    EXPECT_EQ(SerialTransact(300, kCom, request.data(), 7, nullptr, kClockReplyLength), -1);
    // The variable-length call takes the port first and the wait last, while SerialTransact starts
    // with the wait and then the port. All are plain integers, so the compiler does not notice a
    // swap.
    EXPECT_EQ(SerialTransactVar(kCom, nullptr, reply.data(), 11, 300), -1);
    EXPECT_EQ(SerialTransactVar(kCom, request.data(), nullptr, 11, 300), -1);
    EXPECT_EQ(Sim().Requests().size(), 0u);
}

TEST_F(SerialChannelTest, ZeroAttemptsIsMinusThree) {
    // Uses a port of its own because SerialTransact has no parameter for the number of attempts.
    CSerialPort port;
    const auto request = Request(CommandCode::ReadClock);
    std::array<std::uint8_t, kClockReplyLength> reply{};
    // The 0 after the line format is the attempt count. Nothing is sent, and the result is the
    // same -3 as when all attempts fail.
    EXPECT_EQ(port.Transact(kCom, 9600, 'n', 8, 1, 0, request.data(), 7, reply.data(),
                            kClockReplyLength, 300),
              -3);
    EXPECT_EQ(Sim().Requests().size(), 0u);
}

TEST_F(SerialChannelTest, AssemblesAReplyThatArrivesInPieces) {
    // Pieces 80 ms apart, read with a short wait: the read phase has to collect
    // them across several polls.
    sim::Fault fault;
    fault.splitSizes = {2, 3, 4};
    fault.splitGapMs = 80;
    Sim().SetFault(ToByte(CommandCode::ReadClock), fault);
    std::array<std::uint8_t, kClockReplyLength> reply{};
    // Pieces of 2, 3, 4 and the remaining 4 bytes arrive at about 0, 80, 160 and 240 ms. The 50 ms
    // wait ends before the second piece, but each gap is shorter than a 100 ms poll, so three
    // empty polls do not add up.
    EXPECT_EQ(ReadClock(reply.data(), 50), 0);
    EXPECT_EQ(SerialRequests(CommandCode::ReadClock), 1);
    EXPECT_TRUE(IsValidReplyFrame(reply.data(), kClockReplyLength));
}

TEST_F(SerialChannelTest, EmptyPollsCountOverTheWholeReadPhase) {
    // Every gap costs two empty polls; three over the phase end it although no
    // three came in a row.
    sim::Fault fault;
    fault.splitSizes = {2, 2, 2, 2, 2};
    fault.splitGapMs = 250;
    Sim().SetFault(ToByte(CommandCode::ReadClock), fault);
    std::array<std::uint8_t, kClockReplyLength> reply{};
    // The 13 bytes come as five pairs and a last piece of 3. The first gap of 250 ms uses up two
    // empty polls and the second gap brings the third, so the attempt ends with bytes still to
    // come. A counter reset by each arriving piece would let this reply through.
    EXPECT_EQ(ReadClock(reply.data(), 50), -3);
    EXPECT_EQ(SerialRequests(CommandCode::ReadClock), 3);
}

// Covers SerialTransactVar, which learns the reply length from the reply's own head and returns
// that length on success, where SerialTransact returns 0.
class SerialVarTest : public SerialChannelTest {
protected:
    // Record parameters: 3 data bytes (10 in all) for an interval in minutes,
    // 4 (11 in all) in hours.
    int ReadRecordParams(std::uint8_t* reply) {
        const auto request = Request(CommandCode::ReadRecordParams);
        // 11 is the capacity of the caller's buffer, not an expected length; a shorter reply is
        // accepted.
        return SerialTransactVar(kCom, request.data(), reply, 11, 300);
    }
};

TEST_F(SerialVarTest, ReturnsTheAnnouncedLength) {
    struct Case {
        protocol::RecordUnit unit;
        int length;
    };
    for (const Case c : {Case{protocol::RecordUnit::Minutes, 10}, Case{protocol::RecordUnit::Hours, 11}}) {
        SCOPED_TRACE(c.length);
        Sim().ClearRequests();
        Sim().WithState([&](sim::LoggerState& s) { s.recordUnit = c.unit; });
        FencedBuffer<11> reply;
        EXPECT_EQ(ReadRecordParams(reply.data()), c.length);
        // The data count is the total less 7 framing bytes: 3 for a reply of 10, 4 for one of 11.
        EXPECT_EQ(reply.bytes[4], c.length - 7);
        EXPECT_TRUE(IsValidReplyFrame(reply.data(), c.length));
        EXPECT_TRUE(reply.FenceIntact());
        EXPECT_EQ(SerialRequests(CommandCode::ReadRecordParams), 1);
    }
}

TEST_F(SerialVarTest, NeverWritesPastElevenBytes) {
    // The clock reply announces 13 bytes: more than the buffer holds.
    const auto request = Request(CommandCode::ReadClock);
    FencedBuffer<11> reply;
    // The announced length is held against the capacity: 6 data bytes + 7 = 13, more than 11. Such
    // a reply counts as a failed attempt and is retried like any other, hence three requests.
    EXPECT_EQ(SerialTransactVar(kCom, request.data(), reply.data(), 11, 300), -3);
    EXPECT_TRUE(reply.FenceIntact());
    EXPECT_EQ(SerialRequests(CommandCode::ReadClock), 3);

    // Same with a record-parameter reply grown beyond the buffer.
    sim::Fault fault;
    // The reply is normally 10 bytes here, so it grows to 16 against a buffer of 11.
    fault.lengthDelta = 6;
    Sim().SetFault(ToByte(CommandCode::ReadRecordParams), fault);
    FencedBuffer<11> grown;
    EXPECT_EQ(ReadRecordParams(grown.data()), -3);
    EXPECT_TRUE(grown.FenceIntact());
}

TEST_F(SerialVarTest, AssemblesHeadAndBodyFromPieces) {
    sim::Fault fault;
    // Head and the first body bytes by the end of the 300 ms wait, the last
    // three only during the body phase.
    fault.splitSizes = {3, 4};
    fault.splitGapMs = 250;
    Sim().SetFault(ToByte(CommandCode::ReadRecordParams), fault);
    FencedBuffer<11> reply;
    // The 10 bytes arrive as 3, 4 and 3 at about 0, 250 and 500 ms. At 300 ms seven are there,
    // enough to include the count in byte 4, and the body phase then has to wait for the rest.
    EXPECT_EQ(ReadRecordParams(reply.data()), 10);
    EXPECT_TRUE(IsValidReplyFrame(reply.data(), 10));
}

TEST_F(SerialVarTest, FailsWhenTheHeadNeverComesOrTheBodyStalls) {
    struct Case {
        const char* what;
        int stallAfter;
    };
    // With four bytes the count in byte 4 never arrives, so the length stays unknown. With eight
    // the length is known to be 10 but two bytes are missing. Both end in a retry.
    for (const Case c : {Case{"four bytes only", 4}, Case{"body cut short", 8}}) {
        SCOPED_TRACE(c.what);
        Sim().ClearRequests();
        sim::Fault fault;
        fault.stallAfterBytes = c.stallAfter;
        Sim().SetFault(ToByte(CommandCode::ReadRecordParams), fault);
        FencedBuffer<11> reply;
        EXPECT_EQ(ReadRecordParams(reply.data()), -3);
        EXPECT_EQ(SerialRequests(CommandCode::ReadRecordParams), 3);
    }
}

TEST_F(SerialChannelTest, ConfigurationFailureShowsTheErrorBoxAndGoesOn) {
    test::PortErrorRecorder errors;
    MapComToPlainFile(5);
    const auto request = Request(CommandCode::ReadClock);
    std::array<std::uint8_t, kClockReplyLength> reply{};
    // The result is -3 and not -2: the port counts as opened, and the exchange fails only for want
    // of a reply.
    EXPECT_EQ(SerialTransact(20, 5, request.data(), 7, reply.data(), kClockReplyLength),
              -3);
    // The middle line is the system's text for ENOTTY, which a terminal call returns on a plain
    // file.
    const std::string expected =
        "WARNING:  SetCommTimeouts() Failed with the following error: \n"
        "Inappropriate ioctl for device\nPort: 5\n";
    ASSERT_EQ(errors.texts.size(), 3u);  // one box per attempt: each attempt opens the port
    for (std::size_t i = 0; i < errors.texts.size(); ++i) {
        EXPECT_EQ(errors.texts[i], expected);
        EXPECT_EQ(errors.captions[i], "Application Error");
    }

    // Open itself still succeeds: the box does not fail the open.
    errors.texts.clear();
    CSerialPort port;
    EXPECT_TRUE(port.Open(5, 9600, 'n', 8, 1));
    EXPECT_TRUE(port.IsOpen());
    port.Close();
    EXPECT_EQ(errors.texts.size(), 1u);
}

TEST_F(SerialChannelTest, KeepRunningWordFoundZeroEndsTheExchange) {
    // No program code stores 0; the error box is the one place inside an
    // exchange where a caller can, so it stands in for that here.
    MapComToPlainFile(5);
    CSerialPort port;
    int boxes = 0;
    // The sink runs inside Transact, while the port is being opened, so the 0 it stores is found
    // by the exchange already under way.
    SetPortErrorSink([&](const std::string&, const std::string&) {
        ++boxes;
        port.SetRun(0);
    });
    const auto request = Request(CommandCode::ReadClock);
    std::array<std::uint8_t, kClockReplyLength> reply{};
    port.SetRun(0);  // stored as 1 when the exchange starts
    EXPECT_EQ(port.Transact(5, 9600, 'n', 8, 1, 3, request.data(), 7, reply.data(),
                            kClockReplyLength, 10),
              -3);
    // The sink holds references to two locals of this test, so it must be removed before they go
    // out of scope.
    SetPortErrorSink(nullptr);
    // Three attempts were allowed and each would open the port and show a box. One box proves that
    // the exchange stopped in the first attempt, and also that the 0 stored beforehand did not
    // stop it from starting.
    EXPECT_EQ(boxes, 1);
    EXPECT_FALSE(port.IsOpen());
}

TEST_F(SerialChannelTest, BusyPortCannotBeOpened) {
    CSerialPort holder(10000);
    // The port is exclusive even between objects of the same process: while it is held, another
    // Open fails and an exchange gives -2.
    ASSERT_TRUE(holder.Open(kCom, 9600, 'n', 8, 1));

    CSerialPort other;
    EXPECT_FALSE(other.Open(kCom, 9600, 'n', 8, 1));
    std::array<std::uint8_t, kClockReplyLength> reply{};
    EXPECT_EQ(ReadClock(reply.data()), -2);

    holder.Close();
    EXPECT_EQ(ReadClock(reply.data()), 0);
}

TEST_F(SerialChannelTest, DestroyingAnOpenPortReleasesIt) {
    {
        CSerialPort forgotten;
        ASSERT_TRUE(forgotten.Open(kCom, 9600, 'n', 8, 1));
    }
    std::array<std::uint8_t, kClockReplyLength> reply{};
    EXPECT_EQ(ReadClock(reply.data()), 0);
}

TEST_F(SerialChannelTest, PolledPortReadsOnlyWhatIsWaiting) {
    CSerialPort port(10000);
    // On a port that was never opened, both queries give 0 and no error.
    EXPECT_EQ(port.BytesWaiting(), 0);
    std::array<std::uint8_t, 64> buffer{};
    EXPECT_EQ(port.Read(5, buffer.data()), 0);

    ASSERT_TRUE(port.Open(kCom, 9600, 'n', 8, 1));
    EXPECT_EQ(port.Run(), 10000);  // the history port keeps its word
    const auto request = Request(CommandCode::ReadClock);
    // Writes straight to the handle, since Transact would collect the reply itself and leave
    // nothing to poll for.
    ASSERT_EQ(::write(port.Handle(), request.data(), request.size()),
              static_cast<ssize_t>(request.size()));
    const auto start = Clock::now();
    // Waits for the whole reply before reading, so the counts below are exact. The 5 s limit keeps
    // a silent simulator from hanging the test.
    while (port.BytesWaiting() < kClockReplyLength && MsSince(start) < 5000) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(port.BytesWaiting(), kClockReplyLength);
    EXPECT_EQ(port.Read(5, buffer.data()), 5);
    EXPECT_EQ(port.BytesWaiting(), kClockReplyLength - 5);
    // Asks for 64 but gets the 8 bytes left over. They go in behind the first 5, so the buffer
    // holds the complete frame for the check further down.
    EXPECT_EQ(port.Read(64, buffer.data() + 5), kClockReplyLength - 5);
    EXPECT_EQ(port.Read(64, buffer.data()), 0);  // nothing waiting: no block
    EXPECT_TRUE(IsValidReplyFrame(buffer.data(), kClockReplyLength));
    port.Close();
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.BytesWaiting(), 0);
    port.Close();  // closing twice is harmless
}

TEST_F(SerialChannelTest, SharedPortIsCreatedOnceAndReleased) {
    ASSERT_EQ(g_pSharedPort.load(), nullptr);
    // Exchanges from two threads at once are taken one after the other, so
    // neither finds the port busy.
    int results[2] = {-9, -9};
    std::array<std::uint8_t, kClockReplyLength> replies[2]{};
    std::thread a([&] { results[0] = ReadClock(replies[0].data()); });
    std::thread b([&] { results[1] = ReadClock(replies[1].data()); });
    a.join();
    b.join();
    // Without the serialisation, the thread that came second would find the port open and get -2.
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    CSerialPort* first = g_pSharedPort.load();
    ASSERT_NE(first, nullptr);

    std::array<std::uint8_t, kClockReplyLength> reply{};
    EXPECT_EQ(ReadClock(reply.data()), 0);
    // The same pointer shows that the object is reused and not rebuilt for each exchange.
    EXPECT_EQ(g_pSharedPort.load(), first);

    ReleaseSharedPort();
    EXPECT_EQ(g_pSharedPort.load(), nullptr);
    EXPECT_EQ(ReadClock(reply.data()), 0);  // a later exchange creates it again
    // Checked only against null: a new object may be given the address of the old one, so
    // comparing it with the earlier pointer would prove nothing.
    EXPECT_NE(g_pSharedPort.load(), nullptr);
}

// A pty of our own whose line starts out cooked, to see that Open makes it binary.
class RawLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // O_NOCTTY keeps the pty from becoming the controlling terminal of the test process.
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        // The slave side cannot be opened until it is unlocked, so this has to come before the
        // open below.
        ASSERT_EQ(unlockpt(master_), 0);
        // Copied into a string because ptsname returns a static buffer that a later call may
        // overwrite.
        const std::string slave = ptsname(master_);
        std::filesystem::create_symlink(slave, std::filesystem::path(portDir_.Path()) / "com4");
        const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        termios t{};
        ASSERT_EQ(tcgetattr(fd, &t), 0);
        t.c_iflag |= ICRNL | IXON | IXOFF | ISTRIP;
        t.c_oflag |= OPOST | ONLCR;
        t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
        // The settings belong to the pty, which lives on through the open master after this
        // descriptor is closed. They are therefore what CSerialPort finds when it opens the slave.
        ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
        ::close(fd);
    }
    void TearDown() override {
        // TearDown also runs after a failed ASSERT in SetUp, when there may be no descriptor to
        // close.
        if (master_ >= 0) {
            ::close(master_);
        }
    }

    // Reads until `want` bytes came, then listens a little longer for extras.
    std::vector<std::uint8_t> ReadMaster(std::size_t want) {
        std::vector<std::uint8_t> got;
        auto start = Clock::now();
        bool extraWindow = false;
        while (MsSince(start) < (extraWindow ? 200 : 3000)) {
            if (!extraWindow && got.size() >= want) {
                extraWindow = true;
                // Restarts the clock so that the 200 ms count from here and not from the start of
                // the call.
                start = Clock::now();
            }
            pollfd p{master_, POLLIN, 0};
            // The short poll returns often enough for the time limit to be checked even when
            // nothing arrives.
            if (::poll(&p, 1, 20) == 1) {
                std::uint8_t b[64];
                const ssize_t n = ::read(master_, b, sizeof b);
                if (n > 0) {
                    got.insert(got.end(), b, b + n);
                }
            }
        }
        return got;
    }

    test::ScopedPortDir portDir_;
    int master_ = -1;
};

TEST_F(RawLineTest, OpenMakesTheLineBinaryBothWays) {
    test::PortErrorRecorder errors;
    CSerialPort port;
    ASSERT_TRUE(port.Open(4, 9600, 'n', 8, 1));
    EXPECT_TRUE(errors.texts.empty());  // a pty refusing RTS is no configuration failure

    // Bytes that a cooked line would map, strip, swallow or answer.
    const std::vector<std::uint8_t> frame = {0xC2, 0x0D, 0x0A, 0x11, 0x13, 0x03,
                                             0x7F, 0x04, 0xFF, 0x00, 0x1A, 0x55};
    ASSERT_EQ(::write(master_, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    const auto start = Clock::now();
    while (port.BytesWaiting() < static_cast<int>(frame.size()) && MsSince(start) < 3000) {
        std::this_thread::sleep_for(10ms);
    }
    std::vector<std::uint8_t> got(frame.size());
    ASSERT_EQ(port.Read(static_cast<int>(got.size()), got.data()), static_cast<int>(frame.size()));
    EXPECT_EQ(got, frame);

    // With ONLCR left on, 0x0A would go out as 0x0D 0x0A and the master would see 6 bytes instead
    // of 5.
    const std::vector<std::uint8_t> out = {0xC1, 0x0A, 0x0D, 0x11, 0x55};
    ASSERT_EQ(WriteAll(port.Handle(), out.data(), static_cast<int>(out.size()), 500),
              static_cast<int>(out.size()));
    // Exactly what was written: no CR inserted, no echo of the bytes received.
    EXPECT_EQ(ReadMaster(out.size()), out);

    termios t{};
    ASSERT_EQ(tcgetattr(port.Handle(), &t), 0);
    // CSIZE is a field of several bits, so it is masked and compared as a whole rather than tested
    // as a flag.
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(port.LineSettings().c_lflag & ICANON, 0u);
}

// ApplyLineSettings is static and works on a termios structure alone, so no device is needed to
// check formats that a pty might not accept.
TEST(ApplyLineSettingsTest, MapsLineFormat) {
    struct Case {
        char parity;
        int dataBits;
        int stopBits;
        tcflag_t parityFlags;  // of PARENB | PARODD | CMSPAR
        bool checked;          // INPCK
        tcflag_t size;
        bool twoStops;
    };
    // Letters count in either case. Odd adds PARODD to even; CMSPAR turns odd into mark and even
    // into space. Input checking is on exactly when there is parity.
    const Case cases[] = {
        {'N', 8, 1, 0, false, CS8, false},
        {'n', 7, 2, 0, false, CS7, true},
        {'E', 7, 1, PARENB, true, CS7, false},
        {'e', 8, 1, PARENB, true, CS8, false},
        {'O', 8, 2, PARENB | PARODD, true, CS8, true},
        {'o', 6, 1, PARENB | PARODD, true, CS6, false},
        {'M', 5, 1, PARENB | PARODD | CMSPAR, true, CS5, false},
        {'s', 8, 1, PARENB | CMSPAR, true, CS8, false},
        {'x', 8, 3, 0, false, CS8, false},  // unknown letter: none; only 2 means two stops
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.parity) + std::to_string(c.dataBits) +
                     std::to_string(c.stopBits));
        termios t{};
        // Start from the opposite of what is wanted, so every flag must be set or cleared.
        t.c_cflag = ((PARENB | PARODD | CMSPAR) & ~c.parityFlags) |
                    (c.twoStops ? 0 : CSTOPB) | (c.size == CS8 ? CS6 : CS8);
        t.c_iflag = c.checked ? 0 : INPCK;
        // True is expected for each row, including the unknown parity letter and the stop bit
        // count of 3: both fall back to a default and are not rejected.
        EXPECT_TRUE(CSerialPort::ApplyLineSettings(t, 19200, c.parity, c.dataBits, c.stopBits));
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parityFlags);
        EXPECT_EQ((t.c_iflag & INPCK) != 0, c.checked);
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStops);
        // Input and output speed are stored separately, so both are checked.
        EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B19200));
        EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
    }
}

}  // namespace
}  // namespace ravex::link
