// The simulator from the outside: a real pty opened through the comN link and a
// real TCP socket, with nothing but POSIX calls on the test's side.
#include "sim/logger_simulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/ioctl.h>

#include "protocol/device_requests.h"
#include "protocol/gprs_params.h"
#include "raw_io.h"

namespace ravex::sim {
namespace {

namespace fs = std::filesystem;
using namespace ravex::test::raw;
using std::chrono::milliseconds;

// Request frames are laid out as start byte C1, address, command, two length bytes, end mark 55
// and a sum. The sum is the low byte of everything before it: C1 + 01 + 07 + 55 = 11E, hence 1E.
// The version request gives 127, hence 27.
const Bytes kReadClock{0xC1, 0x01, 0x07, 0x00, 0x00, 0x55, 0x1E};
const Bytes kReadVersion{0xC1, 0x01, 0x10, 0x00, 0x00, 0x55, 0x27};
constexpr int kGenerous = 3000;  // ms to wait for something that must come

// Owns a fresh directory for one test and deletes it with its contents on destruction, so port
// links from different tests cannot meet.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "ravex-sim-test-XXXXXX").string();
        // mkdtemp replaces the X's inside the buffer it is given, so pattern already holds the
        // final name when it is copied here. On failure the path stays empty.
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Holds one simulator per test together with the directory its com link lives in. A test calls
// StartSim first, since the open helpers ask the running simulator for its link path and TCP port.
class SimulatorTest : public ::testing::Test {
protected:
    // The state is moved into the simulator, so a test that needs history fills it before this
    // call. Later changes go through WithState. The function returns void because ASSERT_TRUE
    // requires it.
    void StartSim(int bytesPerSecond = 0, LoggerState state = LoggerState{}) {
        LoggerSimulator::Options o;
        o.portDir = (fs::path(dir_.Path()) / "ports").string();
        // Number 4 makes the link name com4, which the tests that look into the directory spell
        // out.
        o.comNumber = 4;
        o.serialBytesPerSecond = bytesPerSecond;
        sim_ = std::make_unique<LoggerSimulator>(o, std::move(state));
        std::string error;
        ASSERT_TRUE(sim_->Start(&error)) << error;
    }
    void TearDown() override {
        // Also runs after tests that have stopped the simulator themselves, so Stop has to accept
        // a second call. The pointer is null if a test never built one here.
        if (sim_) sim_->Stop();
    }

    Fd OpenPty() { return Fd(OpenRawTty(sim_->ComLinkPath())); }
    Fd OpenTcp() { return Fd(ConnectTcp(sim_->TcpPort())); }

    // Sends a request and reads up to `want` bytes within `timeoutMs`.
    static Bytes Exchange(const Fd& fd, const Bytes& request, std::size_t want, int timeoutMs = kGenerous) {
        // A non-fatal check, because ASSERT macros cannot be used in a function that returns a
        // value. A timeout shows up as a short or empty result, which callers detect by its size.
        EXPECT_TRUE(WriteAll(fd.get(), request));
        return ReadBytes(fd.get(), want, timeoutMs);
    }

    // Declared before sim_, so it is destroyed after it: the directory outlives the simulator that
    // has a link inside.
    TempDir dir_;
    std::unique_ptr<LoggerSimulator> sim_;
};

TEST_F(SimulatorTest, AnswersOnThePtyAndOnTcp) {
    StartSim();
    EXPECT_TRUE(fs::is_symlink(sim_->ComLinkPath()));
    EXPECT_EQ(fs::read_symlink(sim_->ComLinkPath()).string(), sim_->PtyPath());
    // No port was requested in the options, so the number comes from the running simulator and
    // must be read back after Start.
    EXPECT_NE(sim_->TcpPort(), 0);

    Fd pty = OpenPty();
    ASSERT_TRUE(pty);
    const auto serial = Exchange(pty, kReadClock, 13);
    ASSERT_EQ(serial.size(), 13u);
    EXPECT_TRUE(LooksLikeValidReply(serial));
    EXPECT_EQ(serial[2], 0x07);

    Fd tcp = OpenTcp();
    ASSERT_TRUE(tcp);
    const auto net = Exchange(tcp, kReadClock, 13);
    ASSERT_EQ(net.size(), 13u);
    EXPECT_TRUE(LooksLikeValidReply(net));

    // Requests are recorded in order of arrival with the link they came in on. Each exchange
    // waited for its reply, so the serial request is certain to be first.
    const auto requests = sim_->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].link, Link::Serial);
    EXPECT_EQ(requests[0].bytes, kReadClock);
    EXPECT_EQ(requests[1].link, Link::Tcp);
}

TEST_F(SimulatorTest, BothLinksServeTheSameLogger) {
    StartSim();
    Fd tcp = OpenTcp();
    Fd pty = OpenPty();
    // Writes the first alarm limits over TCP as signed 16-bit values, low byte first: 38 FF is
    // FF38 = -200 and FA 00 is 00FA = 250. The pty then has to read the same four bytes back.
    const auto ack = Exchange(tcp, Request(1, 0x0B, 1, {0x38, 0xFF, 0xFA, 0x00}), 8);
    ASSERT_EQ(ack.size(), 8u);
    const auto read = Exchange(pty, Request(1, 0x0C, 1), 11);
    ASSERT_EQ(read.size(), 11u);
    EXPECT_EQ(Bytes(read.begin() + 5, read.begin() + 9), (Bytes{0x38, 0xFF, 0xFA, 0x00}));
    EXPECT_EQ(sim_->StateCopy().alarmLimits[0], (RawLimits{-200, 250}));

    // And the other way round, with state set from the test.
    sim_->WithState([](LoggerState& s) { s.liveValues = {-100, 5}; });
    const auto live = Exchange(tcp, Request(1, 0x01), 12);
    ASSERT_EQ(live.size(), 12u);
    // The payload starts at byte 5. -100 is FF9C and so travels as 9C FF; 5 travels as 05 00.
    EXPECT_EQ(Bytes(live.begin() + 5, live.begin() + 9), (Bytes{0x9C, 0xFF, 0x05, 0x00}));
}

TEST_F(SimulatorTest, FramesAByteStream) {
    StartSim();
    Fd pty = OpenPty();
    // Split over several writes.
    ASSERT_TRUE(WriteAll(pty.get(), {0xC1, 0x01}));
    // The pauses make it likely that the simulator sees each piece in a separate read and has to
    // keep the partial frame between them.
    std::this_thread::sleep_for(milliseconds(30));
    ASSERT_TRUE(WriteAll(pty.get(), {0x07, 0x00, 0x00}));
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_EQ(Exchange(pty, {0x55, 0x1E}, 13).size(), 13u);

    // Garbage first, then two frames in one write, one with a bad checksum between.
    Bytes stream{0x00, 0xFF, 0x55, 0x12};
    stream.insert(stream.end(), {0xC1, 0x01, 0x07, 0x00, 0x00, 0x55, 0x1F});  // bad sum: dropped
    stream.insert(stream.end(), kReadVersion.begin(), kReadVersion.end());
    // The correct sum of the broken frame would be 1E. Had it been answered, its clock reply would
    // come first and byte 2 would be 07 instead of 10.
    const auto reply = Exchange(pty, stream, 13);
    ASSERT_EQ(reply.size(), 13u);
    EXPECT_EQ(reply[2], 0x10);
    EXPECT_TRUE(ReadBytes(pty.get(), 1, 200).empty());  // nothing for the broken frame
    // The two are the frame sent in pieces and the version request. Neither the garbage nor the
    // frame with the wrong sum is recorded.
    EXPECT_EQ(sim_->Requests().size(), 2u);              // well-formed ones only
}

TEST_F(SimulatorTest, AStrayStartByteDoesNotHoldUpTheNextRequest) {
    StartSim();
    Fd pty = OpenPty();
    // The stray C1 announces a long frame; the request after it is still answered.
    Bytes stream{0xC1, 0x55, 0x66, 0x77, 0x40};
    stream.insert(stream.end(), kReadClock.begin(), kReadClock.end());
    // Just 12 bytes are sent in total. A simulator that insisted on the announced length would
    // keep waiting, and this read would time out empty.
    const auto reply = Exchange(pty, stream, 13);
    ASSERT_EQ(reply.size(), 13u);
    EXPECT_EQ(reply[2], 0x07);
}

TEST_F(SimulatorTest, FramesEachTcpConnectionOnItsOwn) {
    StartSim();
    Fd a = OpenTcp();
    Fd b = OpenTcp();
    Fd c = OpenTcp();
    ASSERT_TRUE(a && b && c);
    c.Reset();  // a peer that goes away is dropped without harm
    // Leaves four bytes of a frame pending on one connection while another sends a whole request.
    // With a buffer shared between connections, the two would run together and neither frame would
    // be recognised.
    ASSERT_TRUE(WriteAll(a.get(), Bytes(kReadClock.begin(), kReadClock.begin() + 4)));
    EXPECT_EQ(Exchange(b, kReadVersion, 13).size(), 13u);
    const auto rest = Exchange(a, Bytes(kReadClock.begin() + 4, kReadClock.end()), 13);
    ASSERT_EQ(rest.size(), 13u);
    EXPECT_EQ(rest[2], 0x07);
}

TEST_F(SimulatorTest, PortClosedBetweenAttemptsKeepsWorking) {
    StartSim();
    for (int attempt = 0; attempt < 3; ++attempt) {
        Fd pty = OpenPty();
        ASSERT_TRUE(pty) << "attempt " << attempt;
        // Closed right after writing: the reply lands in the queue, and the
        // next open flushes it.
        ASSERT_TRUE(WriteAll(pty.get(), kReadClock));
        // Gives the simulator time to answer into the closed port, so that a stale reply exists
        // for the next open to deal with.
        std::this_thread::sleep_for(milliseconds(20));
    }
    // Asks for the version this time, so a leftover clock reply could not pass for the answer:
    // byte 2 tells them apart.
    Fd pty = OpenPty();
    const auto reply = Exchange(pty, kReadVersion, 13);
    ASSERT_EQ(reply.size(), 13u);
    EXPECT_EQ(reply[2], 0x10);
}

TEST_F(SimulatorTest, ExclusiveModeEndsWhenThePortIsClosed) {
    StartSim();
    {
        Fd pty = OpenPty();
        ASSERT_TRUE(pty);
        // The flag belongs to the terminal, not to the descriptor, and the simulator keeps running
        // across the close, so the test checks that the flag does not survive it.
        ASSERT_EQ(::ioctl(pty.get(), TIOCEXCL), 0);
    }
    std::this_thread::sleep_for(milliseconds(150));
    Fd again = OpenPty();
    ASSERT_TRUE(again);
    // Opening an exclusive terminal can still succeed for a privileged process, so the flag itself
    // is read back. Starting from -1 keeps an unwritten value from looking like a cleared flag.
    int exclusive = -1;
    ASSERT_EQ(::ioctl(again.get(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
}

// One fault and what a client sees of it. The name becomes part of the test name, so it has to be
// a plain identifier.
struct FaultCase {
    const char* name;
    Fault fault;
    // What arrives for a read-clock request (13 bytes when intact).
    std::size_t bytes;
    // Whether LooksLikeValidReply accepts the bytes that arrived, which is a separate question
    // from whether the length is right.
    bool valid;
};

// SimulatorTest already derives from ::testing::Test, so the parameter is added through
// WithParamInterface; TestWithParam would bring in a second Test base.
class SimulatorFaults : public SimulatorTest, public ::testing::WithParamInterface<FaultCase> {};

// Builds a Fault with selected fields changed as a single expression, for use inside tables.
// Lambdas passed here must not capture, since they convert to a plain function pointer.
Fault Make(void (*set)(Fault&)) {
    Fault f;
    set(f);
    return f;
}

TEST_P(SimulatorFaults, ShowFromOutside) {
    StartSim();
    sim_->SetFault(0x07, GetParam().fault);
    Fd pty = OpenPty();
    // Asks for 64 bytes, more than any case delivers, so surplus bytes are seen as well. The read
    // therefore runs for its full 400 ms in each case.
    const auto reply = Exchange(pty, kReadClock, 64, 400);
    EXPECT_EQ(reply.size(), GetParam().bytes);
    EXPECT_EQ(LooksLikeValidReply(reply), GetParam().valid);
    // Other commands are not touched.
    EXPECT_EQ(Exchange(pty, kReadVersion, 13).size(), 13u);
}

// Sizes follow from the intact 13-byte reply: a delta of -2 leaves 11, a delta of +3 gives 16, and
// a stall after 5 leaves 5.
INSTANTIATE_TEST_SUITE_P(
    OnePerKind, SimulatorFaults,
    ::testing::Values(
        FaultCase{"None", Fault{}, 13, true},
        FaultCase{"NoReply", Make([](Fault& f) { f.noReply = true; }), 0, false},
        FaultCase{"Shorter", Make([](Fault& f) { f.lengthDelta = -2; }), 11, false},
        // Longer stays a well-formed frame: only its length is wrong.
        FaultCase{"Longer", Make([](Fault& f) { f.lengthDelta = 3; }), 16, true},
        FaultCase{"Stall", Make([](Fault& f) { f.stallAfterBytes = 5; }), 5, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Damages one thing at a time, then undoes exactly that damage in the received bytes and expects a
// valid reply. SetFault replaces the command's previous fault, so the damage does not pile up.
TEST_F(SimulatorTest, CorruptedBytesAreTheOnesAsked) {
    StartSim();
    Fd pty = OpenPty();
    Fault checksum;
    checksum.badChecksum = true;
    sim_->SetFault(0x07, checksum);
    auto r = Exchange(pty, kReadClock, 13);
    ASSERT_EQ(r.size(), 13u);
    // The bad sum is one too high. The cast makes the subtraction wrap modulo 256, so a received
    // 00 turns back into FF.
    r.back() = static_cast<std::uint8_t>(r.back() - 1);
    EXPECT_TRUE(LooksLikeValidReply(r));  // only the sum was off

    Fault end;
    end.badEndMark = true;
    sim_->SetFault(0x07, end);
    r = Exchange(pty, kReadClock, 13);
    ASSERT_EQ(r.size(), 13u);
    EXPECT_NE(r[11], 0x55);
    r[11] = 0x55;
    // Taking off one is enough because the wrong mark is 56, one above 55: restoring the mark
    // lowers the true sum by one.
    r.back() = static_cast<std::uint8_t>(r.back() - 1);  // the sum covered the wrong mark
    EXPECT_TRUE(LooksLikeValidReply(r));

    Fault start;
    start.badStartByte = true;
    sim_->SetFault(0x07, start);
    r = Exchange(pty, kReadClock, 13);
    ASSERT_EQ(r.size(), 13u);
    // The wrong start byte is the one requests begin with. The sum is computed over it, so the
    // checksum alone would not reveal the fault.
    EXPECT_EQ(r[0], 0xC1);
    unsigned sum = 0;
    for (std::size_t i = 0; i < 12; ++i) sum += r[i];
    EXPECT_EQ(r[12], static_cast<std::uint8_t>(sum));
}

TEST_F(SimulatorTest, SwallowedWritesAreNotApplied) {
    StartSim();
    Fault f;
    f.noReply = true;
    // No command given means that the fault applies to every command without a rule of its own.
    sim_->SetFault(std::nullopt, f);
    Fd tcp = OpenTcp();
    EXPECT_TRUE(Exchange(tcp, Request(1, 0x0D, 0, {0x03}), 8, 300).empty());
    // The switches keep their initial 0 although 03 was sent: a request that gets no reply because
    // of this fault must not change the state either.
    EXPECT_EQ(sim_->StateCopy().alarmSwitches, 0);
    EXPECT_EQ(sim_->Requests().size(), 1u);  // but it was received
}

TEST_F(SimulatorTest, AnswersFromTheNthRequestOfThatCommand) {
    StartSim();
    Fault f;
    // Counting starts at 1, so with 2 the first read-clock request goes unanswered and the second
    // and third are served.
    f.answerFromRequest = 2;
    sim_->SetFault(0x07, f);
    Fd pty = OpenPty();
    EXPECT_TRUE(Exchange(pty, kReadClock, 13, 400).empty());
    EXPECT_EQ(Exchange(pty, kReadVersion, 13).size(), 13u);  // counted apart
    EXPECT_EQ(Exchange(pty, kReadClock, 13).size(), 13u);
    EXPECT_EQ(Exchange(pty, kReadClock, 13).size(), 13u);
}

TEST_F(SimulatorTest, ACommandsOwnFaultWinsOverTheOneForAll) {
    StartSim();
    Fault silent;
    silent.noReply = true;
    sim_->SetFault(std::nullopt, silent);
    // An empty Fault is still a rule. It makes read-clock behave normally while the silent rule
    // for all commands stays in force for the rest.
    sim_->SetFault(0x07, Fault{});
    Fd tcp = OpenTcp();
    EXPECT_EQ(Exchange(tcp, kReadClock, 13).size(), 13u);
    EXPECT_TRUE(Exchange(tcp, kReadVersion, 13, 300).empty());
    // Drops the general rule along with the command's own, so the version request that was just
    // ignored is answered.
    sim_->ClearFaults();
    EXPECT_EQ(Exchange(tcp, kReadVersion, 13).size(), 13u);
}

TEST_F(SimulatorTest, ADelayedReplyStillArrivesWithoutHoldingUpTheOtherLink) {
    StartSim();
    Fault slow;
    slow.delayMs = 600;
    sim_->SetFault(0x10, slow);
    Fd tcp = OpenTcp();
    Fd pty = OpenPty();
    // Taken before the request is written, so the 600 ms lower bound at the end cannot fail
    // through a late start of the clock.
    const auto start = SteadyClock::now();
    ASSERT_TRUE(WriteAll(tcp.get(), kReadVersion));
    EXPECT_TRUE(ReadBytes(tcp.get(), 1, 200).empty());
    // Meanwhile the pty is answered.
    EXPECT_EQ(Exchange(pty, kReadClock, 13).size(), 13u);
    // The pty reply has to arrive before the TCP reply is even due. A simulator that slept through
    // the delay would push this past 600 ms.
    EXPECT_LT(SteadyClock::now() - start, milliseconds(600));
    const auto late = ReadBytes(tcp.get(), 13, kGenerous);
    EXPECT_EQ(late.size(), 13u);
    EXPECT_GE(SteadyClock::now() - start, milliseconds(600));
}

TEST_F(SimulatorTest, SplitRepliesArriveInPiecesThatAddUp) {
    StartSim();
    Fault split;
    // The 13 bytes come as 3, 4 and the remaining 6, due at about 0, 250 and 500 ms.
    split.splitSizes = {3, 4};
    split.splitGapMs = 250;
    sim_->SetFault(0x07, split);
    Fd pty = OpenPty();
    const auto start = SteadyClock::now();
    // Each read asks for more than its piece holds and ends by timeout. The first covers 0 to 150
    // ms and sees 3 bytes; the second runs on to about 400 ms and sees the 4 sent at 250.
    const auto first = Exchange(pty, kReadClock, 13, 150);
    EXPECT_EQ(first.size(), 3u);
    const auto second = ReadBytes(pty.get(), 13, 250);
    EXPECT_EQ(second.size(), 4u);
    const auto rest = ReadBytes(pty.get(), 13 - first.size() - second.size(), kGenerous);
    // Two gaps of 250 ms lie between the first piece and the last, so the whole reply cannot be
    // complete sooner.
    EXPECT_GE(SteadyClock::now() - start, milliseconds(500));
    Bytes whole = first;
    whole.insert(whole.end(), second.begin(), second.end());
    whole.insert(whole.end(), rest.begin(), rest.end());
    ASSERT_EQ(whole.size(), 13u);
    EXPECT_TRUE(LooksLikeValidReply(whole));
}

TEST_F(SimulatorTest, ABulkReplyCanStallPartWay) {
    LoggerState state;
    state.GenerateHistory(50, {2010, 1, 1, 0, 0, 0}, 10);
    StartSim(0, state);
    Fault stall;
    stall.stallAfterBytes = 200;
    // Faults are set per command, not per link, so this one covers both the count read over TCP
    // and the bulk read over the pty.
    sim_->SetFault(0x17, stall);
    Fd pty = OpenPty();
    // The count still comes whole...
    Fd tcp = OpenTcp();
    // Command 17 without a payload returns the number of records; with a count as payload, low
    // byte first, it returns the records themselves.
    const auto count = Exchange(tcp, Request(1, 0x17), 13);
    ASSERT_EQ(count.size(), 13u);  // stall of 200 is beyond this short reply
    EXPECT_EQ(count[5], 50);
    // ...the bulk reply stops after 200 of its 508 bytes.
    const auto bulk = Exchange(pty, Request(1, 0x17, 0, {50, 0}), 508, 800);
    // The full reply would be 50 records of 10 bytes plus 8 bytes of frame, 508 in all.
    EXPECT_EQ(bulk.size(), 200u);
}

TEST_F(SimulatorTest, ABulkOnlyFaultLeavesTheSizeRequestsAlone) {
    LoggerState state;
    state.GenerateHistory(50, {2010, 1, 1, 0, 0, 0}, 10);
    StartSim(0, state);
    Fault silent;
    silent.noReply = true;
    // Narrows the fault to requests that ask for the data itself. The size request shares command
    // 17 and must still be answered, or a client could never get as far as the bulk read.
    silent.bulkOnly = true;
    sim_->SetFault(0x17, silent);
    Fd tcp = OpenTcp();
    EXPECT_EQ(Exchange(tcp, Request(1, 0x17), 13).size(), 13u);
    EXPECT_TRUE(Exchange(tcp, Request(1, 0x17, 0, {50, 0}), 508, 500).empty());
}

// Both bulk replies are whole frames, and the frame faults and the flood
// reach them: the program's check of a bulk reply is tested against these.
TEST_F(SimulatorTest, BulkRepliesAreFramesThatTheFaultsCorrupt) {
    // One logger gets both histories, so a single simulator can serve both bulk commands in the
    // loop below.
    LoggerState state(LoggerKind::Label);
    state.GenerateLabelHistory(4, {2010, 1, 1, 0, 0, 0}, 10);  // 3 labels: 4 blocks of 20 bytes
    state.GenerateHistory(50, {2010, 1, 1, 0, 0, 0}, 10);
    StartSim(0, state);
    Fd pty = OpenPty();
    // A bulk request and the length of its intact reply. Command 17 is asked by record count (50
    // gives 508 bytes), command 27 by byte count (80 gives 88).
    struct Bulk {
        Bytes request;
        std::size_t length;
    };
    const Bulk bulks[] = {{Request(1, 0x17, 0, {50, 0}), 508}, {Request(1, 0x27, 0, {80, 0}), 88}};
    const auto sumOfAllButLast = [](const Bytes& r) {
        unsigned sum = 0;
        // Written as i + 1 < size so that an empty reply does not wrap the unsigned size around.
        for (std::size_t i = 0; i + 1 < r.size(); ++i) sum += r[i];
        return static_cast<std::uint8_t>(sum);
    };
    for (const Bulk& b : bulks) {
        const std::uint8_t command = b.request[2];
        SCOPED_TRACE(int(command));
        // The undamaged reply fetched next is the reference for every comparison in this round, so
        // no fault may be active.
        sim_->ClearFaults();
        const Bytes clean = Exchange(pty, b.request, b.length);
        ASSERT_EQ(clean.size(), b.length);
        EXPECT_TRUE(LooksLikeValidReply(clean));

        struct Case {
            const char* name;
            void (*set)(Fault&);
            std::size_t at;      // the one byte that differs from the clean reply besides the sum
            // Damage to the start byte or end mark is covered by the sum, which still matches.
            // Only the checksum case leaves it wrong, so a reader needs both kinds of check.
            bool sumMatches;
        };
        const Case cases[] = {
            {"start", [](Fault& f) { f.badStartByte = true; }, 0, true},
            {"end mark", [](Fault& f) { f.badEndMark = true; }, b.length - 2, true},
            {"checksum", [](Fault& f) { f.badChecksum = true; }, b.length - 1, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Fault f = Make(c.set);
            f.bulkOnly = true;
            sim_->SetFault(command, f);
            const Bytes r = Exchange(pty, b.request, b.length);
            ASSERT_EQ(r.size(), b.length);
            EXPECT_FALSE(LooksLikeValidReply(r));
            EXPECT_NE(r[c.at], clean[c.at]);
            EXPECT_EQ(r.back() == sumOfAllButLast(r), c.sumMatches);
            // Compares everything except the first byte and the last two, the places where a fault
            // or the changed sum may show. The payload must be untouched.
            EXPECT_TRUE(std::equal(r.begin() + 1, r.end() - 2, clean.begin() + 1));
        }

        // Noise in place of the reply, more of it than was asked, the same every time.
        Fault flood;
        flood.floodBytes = static_cast<int>(b.length) + 100;
        flood.bulkOnly = true;
        sim_->SetFault(command, flood);
        // Reads exactly as many bytes as the flood sends, so nothing of the first flood is left
        // over to shift the second.
        const Bytes first = Exchange(pty, b.request, b.length + 100);
        const Bytes second = Exchange(pty, b.request, b.length + 100);
        ASSERT_EQ(first.size(), b.length + 100);
        EXPECT_EQ(first, second);
        EXPECT_FALSE(LooksLikeValidReply(Bytes(first.begin(), first.begin() + b.length)));
        EXPECT_NE(first, Bytes(first.size(), first[0]));
    }
}

TEST_F(SimulatorTest, SerialOutputIsPacedAtTheLineRate) {
    LoggerState state;
    state.GenerateHistory(100, {2010, 1, 1, 0, 0, 0}, 10);
    StartSim(960, state);
    Fd pty = OpenPty();
    const auto start = SteadyClock::now();
    const auto bulk = Exchange(pty, Request(1, 0x17, 0, {100, 0}), 1008, 10'000);
    // Measured right after the read, before the checks. The read itself is allowed 10 s, as pacing
    // alone uses up more than one.
    const auto took = SteadyClock::now() - start;
    ASSERT_EQ(bulk.size(), 1008u);
    EXPECT_EQ(bulk[1006], 0x55);
    // 1008 bytes at 960 B/s take about 1.05 s; allow for scheduling slack below only.
    EXPECT_GE(took, milliseconds(800));

    // TCP is not paced: the same reply is there long before a second.
    Fd tcp = OpenTcp();
    const auto netStart = SteadyClock::now();
    EXPECT_EQ(Exchange(tcp, Request(1, 0x17, 0, {100, 0}), 1008).size(), 1008u);
    // Compared with the paced run, not with a fixed limit, so a slow machine affects both sides.
    EXPECT_LT(SteadyClock::now() - netStart, took);
}

TEST_F(SimulatorTest, PublishesReplacesAndRemovesTheLink) {
    const auto ports = fs::path(dir_.Path()) / "ports";
    fs::create_directories(ports);
    // The target does not exist, so the link dangles. Start must replace it even though a check
    // that follows the link would find nothing there.
    fs::create_symlink("/dev/pts/does-not-exist", ports / "com4");  // stale
    StartSim();
    EXPECT_EQ(fs::read_symlink(ports / "com4").string(), sim_->PtyPath());
    sim_->Stop();
    // symlink_status looks at the link itself. Plain exists would follow it and report a leftover
    // link as gone once its pty had disappeared.
    EXPECT_FALSE(fs::exists(fs::symlink_status(ports / "com4")));
    EXPECT_FALSE(sim_->Running());
}

TEST_F(SimulatorTest, CreatesAMissingPortDirectory) {
    LoggerSimulator::Options o;
    // Neither a nor b exists, so more than one directory level has to be created.
    o.portDir = (fs::path(dir_.Path()) / "a" / "b").string();
    // With TCP switched off, TcpPort reports 0. The link is com1 because comNumber is left at its
    // default.
    o.serveTcp = false;
    LoggerSimulator sim(o);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    EXPECT_TRUE(fs::is_symlink(fs::path(o.portDir) / "com1"));
    EXPECT_EQ(sim.TcpPort(), 0);
}

TEST_F(SimulatorTest, RefusesWhatItCannotSetUp) {
    // Something that is not a link stands where the link should go: left alone.
    const auto ports = fs::path(dir_.Path()) / "ports";
    fs::create_directories(ports);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // Start meets it.
    std::ofstream(ports / "com4") << "keep me";
    LoggerSimulator::Options o;
    o.portDir = ports.string();
    o.comNumber = 4;
    LoggerSimulator blocked(o);
    std::string error;
    EXPECT_FALSE(blocked.Start(&error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(fs::is_regular_file(ports / "com4"));

    // A TCP port that is taken.
    LoggerSimulator::Options first;
    first.portDir = "";
    LoggerSimulator a(first);
    ASSERT_TRUE(a.Start(&error)) << error;
    LoggerSimulator::Options second;
    second.tcpPort = a.TcpPort();
    LoggerSimulator b(second);
    // The string still holds the message from the blocked simulator and has to be emptied, or the
    // search below could match old text.
    error.clear();
    EXPECT_FALSE(b.Start(&error));
    EXPECT_NE(error.find(std::to_string(a.TcpPort())), std::string::npos) << error;
    // A failed Start leaves no pty path behind, even though the TCP port was the part that failed.
    EXPECT_TRUE(b.PtyPath().empty());
}

// A rule is a command or the word all, a colon, then items separated by commas. Some items take a
// value, others are bare flags.
TEST(FaultRuleTest, ParsesEveryItemAndCombines) {
    std::string error;
    auto rule = ParseFaultRule("0x1A:delay=2000,split=2/3,gap=50,stall=7,length=-2,checksum,endmark,start,from=3",
                               &error);
    ASSERT_TRUE(rule) << error;
    EXPECT_EQ(rule->command, std::optional<std::uint8_t>(0x1A));
    EXPECT_EQ(rule->fault.delayMs, 2000);
    EXPECT_EQ(rule->fault.splitSizes, (std::vector<int>{2, 3}));
    EXPECT_EQ(rule->fault.splitGapMs, 50);
    EXPECT_EQ(rule->fault.stallAfterBytes, 7);
    EXPECT_EQ(rule->fault.lengthDelta, -2);
    EXPECT_TRUE(rule->fault.badChecksum && rule->fault.badEndMark && rule->fault.badStartByte);
    EXPECT_EQ(rule->fault.answerFromRequest, 3);
    EXPECT_FALSE(rule->fault.bulkOnly);
    EXPECT_TRUE(ParseFaultRule("17:noreply,bulk")->fault.bulkOnly);
    EXPECT_EQ(ParseFaultRule("17:flood=4000000,bulk")->fault.floodBytes, 4'000'000);

    auto all = ParseFaultRule("all:noreply");
    ASSERT_TRUE(all);
    // The word all yields an empty command, the same form that SetFault takes for every command.
    EXPECT_FALSE(all->command);
    EXPECT_TRUE(all->fault.noReply);

    // Merging carries over what the new rule sets and keeps earlier settings: the delay of 100
    // survives the two later merges.
    Fault merged;
    MergeFault(merged, ParseFaultRule("07:delay=100")->fault);
    MergeFault(merged, ParseFaultRule("07:length=+4")->fault);
    MergeFault(merged, ParseFaultRule("07:flood=30")->fault);
    EXPECT_EQ(merged.delayMs, 100);
    EXPECT_EQ(merged.lengthDelta, 4);
    EXPECT_EQ(merged.floodBytes, 30);

    // Covers a missing colon, malformed or absent commands, empty, negative, zero and non-numeric
    // values, an unknown item, and a value given to a flag that takes none.
    for (const char* bad : {"07", "7g:noreply", "123:noreply", "07:delay=", "07:delay=-1", "07:bogus",
                            "07:from=0", "07:split=2/x", "07:length=0", "07:noreply=1", ":noreply",
                            "17:flood=0", "17:flood"}) {
        // Emptied for each input, so the message checked below must come from this very call.
        error.clear();
        EXPECT_FALSE(ParseFaultRule(bad, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

// ---------------------------------------------------------------------------
// Several loggers sharing one line.

constexpr std::size_t kVersionReply = 13;
constexpr std::size_t kAckReply = 8;
constexpr int kSilence = 300;  // ms in which an unserved address must stay quiet

// A logger whose version (software 2.<address>) and alarm limits tell it apart.
LoggerState LoggerAt(int address) {
    LoggerState s(LoggerKind::TemperatureHumidity);
    s.address = static_cast<std::uint8_t>(address);
    // The version's minor part is a single character, so addresses passed here have to stay within
    // 0 to 9.
    s.softwareMinor = static_cast<char>('0' + address);
    // Limits are in tenths, low before high: address 3 gets -30 and 300, meaning -3.0 and 30.0.
    s.alarmLimits[0] = {static_cast<std::int16_t>(-10 * address), static_cast<std::int16_t>(100 * address)};
    return s;
}

class SharedLineTest : public SimulatorTest {
protected:
    // Only builds the simulator and leaves Start to the caller, so that loggers can be added both
    // before and after it.
    void StartLine(LoggerState first, bool sharedLine = false) {
        LoggerSimulator::Options o;
        o.portDir = (fs::path(dir_.Path()) / "ports").string();
        o.comNumber = 4;
        o.sharedLine = sharedLine;
        sim_ = std::make_unique<LoggerSimulator>(o, std::move(first));
    }
    // Loggers 1, 3 and 7. The constructor's logger is 3, and the lowest, 1,
    // is served last and only after Start: neither the first logger nor the
    // order of serving can pass for the lowest address.
    void StartOneThreeSeven() {
        StartLine(LoggerAt(3));
        ASSERT_TRUE(sim_->Serve(LoggerAt(7)));
        std::string error;
        ASSERT_TRUE(sim_->Start(&error)) << error;
        ASSERT_TRUE(sim_->Serve(LoggerAt(1)));
    }
    // Gives the software version as text, such as "2.3". An undecodable reply yields a readable
    // placeholder, so the comparison fails with a message instead of dereferencing an empty
    // optional.
    static std::string Software(const Bytes& reply) {
        const auto version = protocol::DecodeVersionReply(reply);
        return version ? protocol::VersionText(version->software) : "(no version)";
    }
};

// Runs each test once with the pty and once with TCP as the link under test. OpenOther gives the
// remaining one, for checks across links.
class SharedLineOnLink : public SharedLineTest, public ::testing::WithParamInterface<Link> {
protected:
    void SetUp() override { StartOneThreeSeven(); }
    Fd OpenLink(Link link) { return link == Link::Serial ? OpenPty() : OpenTcp(); }
    Fd OpenThis() { return OpenLink(GetParam()); }
    Fd OpenOther() { return OpenLink(GetParam() == Link::Serial ? Link::Tcp : Link::Serial); }
};

TEST_P(SharedLineOnLink, AnswersExactlyTheServedAddresses) {
    EXPECT_EQ(sim_->Addresses(), (std::vector<int>{1, 3, 7}));
    Fd fd = OpenThis();
    ASSERT_TRUE(fd);
    for (const int address : {1, 3, 7}) {
        SCOPED_TRACE(address);
        const auto reply = Exchange(fd, protocol::BuildReadVersionRequest(address), kVersionReply);
        ASSERT_EQ(reply.size(), kVersionReply);
        EXPECT_TRUE(LooksLikeValidReply(reply));
        EXPECT_EQ(reply[1], address);
        EXPECT_EQ(Software(reply), "2." + std::to_string(address));
    }
    // Address 2 lies between served addresses and 255 is the highest a byte can hold; neither has
    // a logger.
    for (const int address : {2, 255}) {
        SCOPED_TRACE(address);
        ASSERT_TRUE(WriteAll(fd.get(), protocol::BuildReadVersionRequest(address)));
        EXPECT_TRUE(ReadBytes(fd.get(), 1, kSilence).empty());
    }
    // The silence left nothing behind: the next reply is 7's own.
    const auto after = Exchange(fd, protocol::BuildReadVersionRequest(7), kVersionReply + 1, kSilence * 2);
    // One byte more than a version reply was requested, so a late answer to the silent requests
    // would show up here as surplus.
    ASSERT_EQ(after.size(), kVersionReply);
    EXPECT_EQ(after[1], 7);

    // Every frame is recorded, the unanswered ones too.
    std::vector<int> addressed;
    // Byte 1 of a request is its address, so this lists the addresses in the order they were
    // asked.
    for (const auto& r : sim_->Requests()) addressed.push_back(r.bytes.at(1));
    EXPECT_EQ(addressed, (std::vector<int>{1, 3, 7, 2, 255, 7}));
}

TEST_P(SharedLineOnLink, AWriteChangesOnlyTheLoggerItIsAddressedTo) {
    Fd fd = OpenThis();
    Fd other = OpenOther();
    ASSERT_TRUE(fd && other);
    const auto ack = Exchange(fd, protocol::BuildWriteLimitsRequest(protocol::LimitGroup::Alarm, 3, 1, {12.5, -2.0}),
                              kAckReply);
    ASSERT_EQ(ack.size(), kAckReply);
    EXPECT_EQ(ack[1], 3);

    // The request was built with the high limit first, 12.5 and then -2.0, while the state keeps
    // low before high in tenths: -20 and 125. Channel 1 is index 0.
    EXPECT_EQ(sim_->StateCopy(3)->alarmLimits[0], (RawLimits{-20, 125}));
    EXPECT_EQ(sim_->StateCopy(1)->alarmLimits[0], LoggerAt(1).alarmLimits[0]);
    EXPECT_EQ(sim_->StateCopy(7)->alarmLimits[0], LoggerAt(7).alarmLimits[0]);
    // The one-logger accessors mean the constructor's logger, 3.
    EXPECT_EQ(sim_->StateCopy().alarmLimits[0], (RawLimits{-20, 125}));

    // Read back over the other link, each from its own logger.
    const std::map<int, Bytes> expected{{1, {0xF6, 0xFF, 0x64, 0x00}},   // -1.0 .. 10.0
                                        {3, {0xEC, 0xFF, 0x7D, 0x00}},   // -2.0 .. 12.5
                                        {7, {0xBA, 0xFF, 0xBC, 0x02}}};  // -7.0 .. 70.0
    for (const auto& [address, limits] : expected) {
        SCOPED_TRACE(address);
        const auto read =
            Exchange(other, protocol::BuildReadLimitsRequest(protocol::LimitGroup::Alarm, address, 1), 11);
        ASSERT_EQ(read.size(), 11u);
        EXPECT_EQ(read[1], address);
        // For logger 3, -20 is FFEC and 125 is 007D, so the bytes are EC FF 7D 00. Loggers 1 and 7
        // must still return the limits they started with.
        EXPECT_EQ(Bytes(read.begin() + 5, read.begin() + 9), limits);
    }
}

TEST_P(SharedLineOnLink, AddressZeroReachesEveryLoggerAndOnlyTheLowestReplies) {
    protocol::GprsParams gprs;
    gprs.serverIp = {10, 20, 30, 40};
    gprs.port = "5020";
    gprs.deviceId = "77";
    const Bytes gprsFrame = protocol::BuildWriteGprsRequest(gprs).frame;
    // Fixes the frame size before the block is cut out of it, since the iterators below are not
    // checked.
    ASSERT_EQ(gprsFrame.size(), 97u);
    const Bytes gprsBlock(gprsFrame.begin() + 5, gprsFrame.begin() + 5 + kGprsBlockSize);
    const ClockTime clock{2031, 5, 6, 7, 8, 9};

    // A frame addressed to every logger, and the check that is run on each logger's state
    // afterwards.
    struct Case {
        const char* name;
        Bytes frame;
        std::function<void(const LoggerState&)> applied;
    };
    const Case cases[] = {
        {"WriteClock", protocol::BuildWriteClockRequest(clock),
         [&](const LoggerState& s) {
             const ClockTime now = s.Clock();
             // Stops at the hour because the clock may have moved on since the write. Set to
             // 07:08:09, it is more than 50 minutes away from the next hour.
             EXPECT_EQ((std::array{now.year, now.month, now.day, now.hour}), (std::array{2031, 5, 6, 7}));
         }},
        {"WriteGprs", gprsFrame,
         [&](const LoggerState& s) {
             EXPECT_TRUE(std::equal(s.gprsBlock.begin(), s.gprsBlock.end(), gprsBlock.begin(), gprsBlock.end()));
         }},
    };
    Fd fd = OpenThis();
    ASSERT_TRUE(fd);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.frame.at(1), 0);
        // One reply and no more: asking for a byte beyond it shows a second one.
        const auto reply = Exchange(fd, c.frame, kAckReply + 1, kSilence * 2);
        ASSERT_EQ(reply.size(), kAckReply);
        EXPECT_TRUE(LooksLikeValidReply(reply));
        // The reply carries address 1, the lowest served, although that logger was added last.
        EXPECT_EQ(reply[1], 1);
        for (const int address : {1, 3, 7}) {
            SCOPED_TRACE(address);
            // StateCopy returns an optional; dereferencing it is fine here because these three
            // addresses are served.
            c.applied(*sim_->StateCopy(address));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Links, SharedLineOnLink, ::testing::Values(Link::Serial, Link::Tcp),
                         [](const auto& info) { return info.param == Link::Serial ? "Pty" : "Tcp"; });

TEST_F(SharedLineTest, SetAddressNeverGivesTwoLoggersTheSameAddress) {
    StartOneThreeSeven();
    Fd tcp = OpenTcp();
    ASSERT_TRUE(tcp);
    // 7 is taken: not applied, no reply.
    ASSERT_TRUE(WriteAll(tcp.get(), protocol::BuildSetAddressRequest(3, 7)));
    EXPECT_TRUE(ReadBytes(tcp.get(), 1, kSilence).empty());
    EXPECT_EQ(sim_->Addresses(), (std::vector<int>{1, 3, 7}));
    // Logger 7 still reports its own version, so the refused change has not put logger 3 in its
    // place.
    EXPECT_EQ(Software(Exchange(tcp, protocol::BuildReadVersionRequest(7), kVersionReply)), "2.7");

    // A free address: 3 moves to 4 and answers there only.
    const auto ack = Exchange(tcp, protocol::BuildSetAddressRequest(3, 4), kAckReply);
    ASSERT_EQ(ack.size(), kAckReply);
    // The acknowledgement already carries the new address, not the one the request was sent to.
    EXPECT_EQ(ack[1], 4);
    EXPECT_EQ(sim_->Addresses(), (std::vector<int>{1, 4, 7}));
    // Version 2.3 at address 4 shows that the same logger moved, as the version was derived from
    // its original address.
    EXPECT_EQ(Software(Exchange(tcp, protocol::BuildReadVersionRequest(4), kVersionReply)), "2.3");
    ASSERT_TRUE(WriteAll(tcp.get(), protocol::BuildReadVersionRequest(3)));
    EXPECT_TRUE(ReadBytes(tcp.get(), 1, kSilence).empty());
    EXPECT_EQ(sim_->StateCopy().address, 4);  // still the constructor's logger

    // To every logger: the lowest takes the address and replies; the others
    // would collide with it and keep theirs.
    const auto all = Exchange(tcp, protocol::BuildSetAddressRequest(0, 9), kAckReply + 1, kSilence * 2);
    ASSERT_EQ(all.size(), kAckReply);
    EXPECT_EQ(all[1], 9);
    // Logger 1 went to 9 while 4 and 7 stayed. Version 2.1, read next, confirms which one moved.
    EXPECT_EQ(sim_->Addresses(), (std::vector<int>{4, 7, 9}));
    EXPECT_EQ(Software(Exchange(tcp, protocol::BuildReadVersionRequest(9), kVersionReply)), "2.1");
}

TEST_F(SharedLineTest, ServeAndTheAddressedAccessors) {
    StartOneThreeSeven();
    // Zero is the address that reaches every logger, so no logger may be served under it.
    EXPECT_FALSE(sim_->Serve(LoggerAt(0)));
    EXPECT_EQ(sim_->Addresses(), (std::vector<int>{1, 3, 7}));

    // Serving an address again replaces its logger.
    LoggerState replacement = LoggerAt(7);
    replacement.kind = LoggerKind::DualTemperature;
    replacement.GenerateHistory(4);
    ASSERT_TRUE(sim_->Serve(replacement));
    EXPECT_EQ(sim_->Addresses(), (std::vector<int>{1, 3, 7}));
    EXPECT_EQ(sim_->StateCopy(7)->kind, LoggerKind::DualTemperature);
    EXPECT_EQ(sim_->StateCopy(7)->history.size(), 4u);

    bool called = false;
    // For an address nobody serves, the callback is not run and false is returned. StateCopy gives
    // an empty optional instead, for 0 as well.
    EXPECT_FALSE(sim_->WithState(2, [&](LoggerState&) { called = true; }));
    EXPECT_FALSE(called);
    EXPECT_FALSE(sim_->StateCopy(2));
    EXPECT_FALSE(sim_->StateCopy(0));

    // An address taken from another logger is undone, the rest of the change kept.
    EXPECT_TRUE(sim_->WithState(7, [](LoggerState& s) {
        s.address = 1;
        s.liveValues = {11, 22};
    }));
    EXPECT_EQ(sim_->StateCopy(7)->liveValues, (std::array<std::int16_t, 2>{11, 22}));
    EXPECT_EQ(sim_->StateCopy(1)->liveValues, LoggerAt(1).liveValues);
    // Without an address this changes the constructor's logger, 3. Address 7 is taken, so it falls
    // back to 3.
    sim_->WithState([](LoggerState& s) { s.address = 7; });
    EXPECT_EQ(sim_->StateCopy().address, 3);
    // A free one is taken.
    EXPECT_TRUE(sim_->WithState(7, [](LoggerState& s) { s.address = 8; }));
    EXPECT_EQ(sim_->Addresses(), (std::vector<int>{1, 3, 8}));
}

TEST_F(SharedLineTest, ALoneLoggerAnswersEveryAddressUnlessTheLineIsShared) {
    // Which addresses get a reply and which stay silent, for a single logger at address 5. Address
    // 0 is answered in both modes.
    struct Case {
        const char* name;
        bool sharedLine;
        std::vector<int> answered;
        std::vector<int> silent;
    };
    const Case cases[] = {
        {"PointToPoint", false, {5, 0, 200}, {}},
        {"SharedLine", true, {5, 0}, {200, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the simulator of the previous round, which has been stopped by then and has
        // given up its com link in the same directory.
        StartLine(LoggerAt(5), c.sharedLine);
        std::string error;
        ASSERT_TRUE(sim_->Start(&error)) << error;
        Fd pty = OpenPty();
        ASSERT_TRUE(pty);
        for (const int address : c.answered) {
            SCOPED_TRACE(address);
            const auto reply = Exchange(pty, protocol::BuildReadVersionRequest(address), kVersionReply);
            ASSERT_EQ(reply.size(), kVersionReply);
            EXPECT_EQ(reply[1], 5);  // its own address, whatever was asked
        }
        for (const int address : c.silent) {
            SCOPED_TRACE(address);
            ASSERT_TRUE(WriteAll(pty.get(), protocol::BuildReadVersionRequest(address)));
            EXPECT_TRUE(ReadBytes(pty.get(), 1, kSilence).empty());
        }
        // The test's end of the port is closed before the simulator stops, so the next round
        // starts with a newly opened pty.
        pty.Reset();
        sim_->Stop();
    }
}

}  // namespace
}  // namespace ravex::sim
