// The frame trace hook of the links: what every exchange path reports, per
// attempt, against the simulator on a real pty and a real TCP socket; the
// guarantee that a removed observer is done with; and the texts of the window.
#include "link/frame_trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/direct_serial.h"
#include "protocol/frame.h"
#include "link/net_link.h"
#include "link/serial_port.h"
#include "support/bytes.h"
#include "support/sim_fixture.h"

using namespace ravex::protocol;

namespace ravex::link {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using test::Hex;

constexpr int kClockReplyLength = 13;
// Comes out as C1 01 07 00 00 55 1E. The last byte is the low byte of the sum of the others: C1 +
// 01 + 07 + 55 = 11E, which leaves 1E.
const Bytes kReadClock = BuildRequestFrame(1, CommandCode::ReadClock, 0);
const Bytes kReadRecordParams = BuildRequestFrame(1, CommandCode::ReadRecordParams, 0);

// Every event while it lives; the trace is off again once it is gone.
class TraceRecorder {
public:
    // The observer keeps a pointer to this object, so the recorder must stay where it was built;
    // the mutex member already rules out copying it. The observer is one global slot, and a
    // recorder takes it over for its lifetime.
    TraceRecorder() {
        SetFrameObserver([this](const FrameTraceEvent& e) {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(e);
        });
    }
    // Relies on the removal waiting for a call still in progress. Otherwise a late event could
    // lock a mutex and grow a vector that are already destroyed.
    ~TraceRecorder() { SetFrameObserver({}); }
    // Returns a copy made under the lock, so a test can index it freely while further events may
    // still be added.
    std::vector<FrameTraceEvent> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<FrameTraceEvent> events_;
};

// The observer and the shared serial port outlive a single test, so this fixture resets both
// around each one. It also supplies the link names that events are expected to carry, such as "COM
// 3".
class FrameTrace : public test::SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        ReleaseSharedPort();
    }
    void TearDown() override {
        // The observer goes first, because a test that ended early may have left one that refers
        // to its own locals. The port is then released while the simulator behind it still exists.
        SetFrameObserver({});
        ReleaseSharedPort();
        SimFixture::TearDown();
    }
    std::string SerialLink() const { return "COM " + std::to_string(kCom); }
    std::string TcpLink() const { return "127.0.0.1:" + std::to_string(sim_->TcpPort()); }
};

// One way of talking to the logger, as the program's commands use them.
struct ExchangePath {
    const char* name;
    // Selects which link name the events must carry: the address and port for TCP, the COM number
    // otherwise.
    bool tcp;
    Bytes request;
    int replyLength;  // what a valid reply of the simulator is long
    // Runs the exchange; true when the link reported success.
    std::function<bool(test::FixedEndpoint&, Bytes& reply)> run;
};

// The order of this list is part of its contract, since other tests pick paths by index: 3 is the
// direct any-length exchange, and 0, 1, 2 and 4 appear in the table of failures. Insert a new path
// at the end or adjust those numbers. The links signal success differently (0, 1 or the reply's
// length), and each run function turns that into a bool.
std::vector<ExchangePath> ExchangePaths() {
    // Being constexpr, it can be used by the lambdas below without a capture.
    constexpr int kCom = 3;  // the COM number the simulator fixture serves
    return {
        {"shared serial channel", false, kReadClock, kClockReplyLength,
         [](test::FixedEndpoint&, Bytes& reply) {
             reply.assign(kClockReplyLength, 0);
             // Here 0 means success, whereas the direct serial and fixed-length TCP calls return
             // 1.
             return SerialTransact(300, kCom, kReadClock.data(), 7, reply.data(),
                                   kClockReplyLength) == 0;
         }},
        {"shared serial channel, reply length from its count", false, kReadRecordParams, 10,
         [](test::FixedEndpoint&, Bytes& reply) {
             reply.assign(11, 0);
             // Returns the reply's length on success. The buffer of 11 leaves room for either
             // length this command's reply may have, and the simulator's has 10.
             const int n = SerialTransactVar(kCom, kReadRecordParams.data(), reply.data(), 11, 300);
             // A negative result is clamped to 0 first; converted straight to size_t it would ask
             // for an enormous vector.
             reply.resize(static_cast<std::size_t>(std::max(n, 0)));
             return n == 10;
         }},
        {"direct serial", false, kReadClock, kClockReplyLength,
         [](test::FixedEndpoint&, Bytes& reply) {
             reply.assign(kClockReplyLength, 0);
             return DirectSerialTransact(reply.data(), kCom, kReadClock.data(), kClockReplyLength,
                                         300, false) == 1;
         }},
        {"direct serial, any length", false, kReadClock, kClockReplyLength,
         [](test::FixedEndpoint&, Bytes& reply) {
             // 40 is the capacity offered, not an expected length. The resize after the call trims
             // the buffer to what was read, so that it can be compared with the traced bytes.
             reply.assign(40, 0);
             int read = 0;
             const bool ok = DirectSerialTransact(reply.data(), kCom, kReadClock.data(), 40, 300,
                                                  true, &read) == 1;
             reply.resize(static_cast<std::size_t>(read));
             return ok;
         }},
        {"tcp", true, kReadClock, kClockReplyLength,
         [](test::FixedEndpoint& endpoint, Bytes& reply) {
             reply.assign(kClockReplyLength, 0);
             return NetTransact(reply.data(), &endpoint, kReadClock.data(), 7,
                                kClockReplyLength) == 1;
         }},
        {"tcp, reply of 10 or 11 bytes", true, kReadRecordParams, 10,
         [](test::FixedEndpoint& endpoint, Bytes&) {
             // This call hands back just a length, so the caller's reply stays empty and the byte
             // comparison is skipped for this path.
             return NetTransactVar(&endpoint, kReadRecordParams.data(), 10, 11) == 10;
         }},
    };
}

TEST_F(FrameTrace, OffReportsNothingAndARemovedObserverIsNeverCalled) {
    EXPECT_FALSE(FrameTraceOn());
    std::atomic<int> calls{0};
    SetFrameObserver([&](const FrameTraceEvent&) { ++calls; });
    EXPECT_TRUE(FrameTraceOn());
    SetFrameObserver({});
    EXPECT_FALSE(FrameTraceOn());

    auto endpoint = Endpoint();
    // Every path still has to succeed with the trace off, and none of them may reach the counter
    // of the observer removed above.
    for (const ExchangePath& path : ExchangePaths()) {
        Bytes reply;
        EXPECT_TRUE(path.run(endpoint, reply)) << path.name;
    }
    EXPECT_EQ(calls.load(), 0);
}

TEST_F(FrameTrace, EveryPathReportsItsRequestAndTheValidReply) {
    auto endpoint = Endpoint();
    for (const ExchangePath& path : ExchangePaths()) {
        SCOPED_TRACE(path.name);
        // A fresh recorder for each path, so that events[0] and events[1] belong to this exchange
        // alone.
        TraceRecorder recorder;
        Bytes reply;
        ASSERT_TRUE(path.run(endpoint, reply));
        const auto events = recorder.Events();
        // One sent and one received event: the first attempt succeeded and nothing was repeated.
        ASSERT_EQ(events.size(), 2u);
        const FrameTraceEvent& sent = events[0];
        const FrameTraceEvent& received = events[1];
        const std::string link = path.tcp ? TcpLink() : SerialLink();

        EXPECT_EQ(sent.link, link);
        EXPECT_EQ(sent.direction, TraceDirection::Sent);
        EXPECT_EQ(sent.bytes, path.request);
        EXPECT_EQ(sent.totalLength, 7);
        EXPECT_EQ(sent.check, ReplyCheck::None);
        EXPECT_FALSE(sent.bulk);

        EXPECT_EQ(received.link, link);
        EXPECT_EQ(received.direction, TraceDirection::Received);
        EXPECT_EQ(received.check, ReplyCheck::Valid);
        EXPECT_EQ(received.totalLength, path.replyLength);
        EXPECT_EQ(received.expectedLength, path.replyLength);
        ASSERT_EQ(received.bytes.size(), static_cast<std::size_t>(path.replyLength));
        EXPECT_TRUE(IsValidReplyFrame(received.bytes.data(), path.replyLength));
        // Byte 2 holds the command code, which a reply repeats from its request.
        EXPECT_EQ(received.bytes[2], path.request[2]);
        if (!reply.empty()) {
            EXPECT_EQ(received.bytes, reply);  // what the caller got, byte for byte
        }
        // Equal times are allowed, as both events may fall into the same tick of the clock.
        EXPECT_LE(sent.time, received.time);
        EXPECT_EQ(EventCheckText(received), "有效");
    }
}

TEST_F(FrameTrace, AnyLengthReplyLongerThanTheBufferIsTheRepliesFault) {
    // The read stops at the buffer; what is left stays queued for the next
    // attempt, so only the first attempt sees the reply's head.
    sim::Fault longer;
    // 13 + 40 = 53 bytes are announced, 13 more than the buffer of 40 can take.
    longer.lengthDelta = 40;
    const ExchangePath path = ExchangePaths()[3];
    Sim().SetFault(path.request[2], longer);
    TraceRecorder recorder;
    Bytes reply;
    auto endpoint = Endpoint();
    EXPECT_FALSE(path.run(endpoint, reply));
    const auto events = recorder.Events();
    // Later attempts start with leftover bytes, so just the first pair is examined and the total
    // number of events is left open.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[1].check, ReplyCheck::Oversize);
    // The total is what was read, 40, while the announced 53 shows up in the check text alone.
    EXPECT_EQ(events[1].totalLength, 40);
    EXPECT_EQ(EventCheckText(events[1]), "过长：长度字节宣布 53 字节，最多 40 字节");
}

// Each row breaks one thing about the reply and expects the same verdict from all three attempts.
// The rows mix serial and TCP paths, so a link that classified a fault in its own way would stand
// out.
TEST_F(FrameTrace, FailedAttemptsAreReportedOnePairEachWithWhatWentWrong) {
    struct Case {
        const char* name;
        int path;  // into ExchangePaths()
        sim::Fault fault;
        ReplyCheck check;
        std::string checkText;  // how the check column begins
    };
    sim::Fault checksum, start, endMark, shorter, silent, headOnly, twoLonger;
    // Used with the record parameters, whose reply has 10 bytes: 10 + 2 = 12 is just over the
    // buffer of 11.
    twoLonger.lengthDelta = 2;
    checksum.badChecksum = true;
    start.badStartByte = true;
    endMark.badEndMark = true;
    // The clock reply shrinks from 13 to 12 bytes while the link goes on waiting for 13, so it
    // counts as short and not as invalid.
    shorter.lengthDelta = -1;
    silent.noReply = true;
    // Three bytes do not reach the count byte at index 4. The link cannot know the full length
    // yet, which is why the text asks for 5 bytes and not for 10.
    headOnly.stallAfterBytes = 3;
    const Case cases[] = {
        {"serial, bad checksum", 0, checksum, ReplyCheck::Invalid, "无效：校验和 "},
        {"serial, no reply", 0, silent, ReplyCheck::NoReply, "无应答"},
        {"serial by count, head cut off", 1, headOnly, ReplyCheck::Short,
         "不完整：收到 3 字节，应为 5 字节"},
        {"direct serial, start byte", 2, start, ReplyCheck::Invalid, "无效：起始字节 C1，应为 C2"},
        // The simulator sums the frame again, so only the end mark is off.
        {"tcp, end mark", 4, endMark, ReplyCheck::Invalid, "无效：结束标志 "},
        {"tcp, one byte short", 4, shorter, ReplyCheck::Short, "不完整：收到 12 字节，应为 13 字节"},
        {"tcp, no reply", 4, silent, ReplyCheck::NoReply, "无应答"},
        // The count byte announces more than the buffer: the reply's fault.
        {"serial by count, announces 12 bytes", 1, twoLonger, ReplyCheck::Oversize,
         "过长：长度字节宣布 12 字节，最多 11 字节"},
    };
    const std::vector<ExchangePath> paths = ExchangePaths();
    auto endpoint = Endpoint();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExchangePath& path = paths[static_cast<std::size_t>(c.path)];
        // The fault is tied to the command byte of this path's request, so other commands would be
        // answered normally.
        Sim().SetFault(path.request[2], c.fault);
        TraceRecorder recorder;
        Bytes reply;
        EXPECT_FALSE(path.run(endpoint, reply));
        // Faults would otherwise pile up in the simulator, since the rows use two different
        // commands.
        Sim().ClearFaults();

        const auto events = recorder.Events();
        ASSERT_EQ(events.size(), 6u);  // three attempts
        // Events come in pairs, the request at the even index and its outcome right after it.
        for (std::size_t i = 0; i < events.size(); i += 2) {
            EXPECT_EQ(events[i].direction, TraceDirection::Sent);
            EXPECT_EQ(events[i].bytes, path.request);
            EXPECT_EQ(events[i + 1].direction, TraceDirection::Received);
            EXPECT_EQ(events[i + 1].check, c.check);
            EXPECT_EQ(events[i + 1].link, path.tcp ? TcpLink() : SerialLink());
            const std::string text = EventCheckText(events[i + 1]);
            // Finding the text at position 0 is a starts-with test; the actual checksum values
            // that follow depend on the reply and are not spelled out in the table.
            EXPECT_EQ(text.rfind(c.checkText, 0), 0u) << text;
            EXPECT_EQ(text.find("；"), std::string::npos) << text;  // one fault, one reason
            if (c.check == ReplyCheck::Invalid) {
                // The reply as it came, off in one respect from a valid one.
                const Bytes& bytes = events[i + 1].bytes;
                ASSERT_EQ(bytes.size(), static_cast<std::size_t>(kClockReplyLength));
                // Ties the column's text to DescribeInvalidReply: the same reason with the verdict
                // in front.
                EXPECT_EQ(text, "无效：" + DescribeInvalidReply(bytes));
            }
        }
        if (c.check == ReplyCheck::NoReply) {
            EXPECT_TRUE(events[1].bytes.empty());
        }
    }
}

// Catches an observer in the middle of a call and removes it from another thread. The removal may
// return only when that call has finished, and no new call may begin afterwards; callsAfterRemoval
// counts violations of either rule.
TEST_F(FrameTrace, ARemovedObserverIsDoneWithEvenWhileAnotherThreadExchanges) {
    std::atomic<bool> entered{false};
    std::atomic<bool> removed{false};
    std::atomic<int> callsAfterRemoval{0};
    SetFrameObserver([&](const FrameTraceEvent&) {
        // Catches a call that begins after the removal. The same check after the sleep catches one
        // that was still running when the removal returned.
        if (removed) {
            ++callsAfterRemoval;
        }
        // Set before the sleep, so the main thread wakes up while this call still has most of its
        // 200 ms to go.
        entered = true;
        std::this_thread::sleep_for(200ms);  // still in here when the removal comes
        if (removed) {
            ++callsAfterRemoval;
        }
    });

    std::atomic<bool> stop{false};
    std::atomic<int> exchanges{0};
    // The exchange's result is ignored, as the slow observer may disturb its timing; what matters
    // is that exchanges keep being made.
    std::thread worker([&] {
        while (!stop) {
            std::uint8_t reply[kClockReplyLength] = {};
            (void)SerialTransact(100, kCom, kReadClock.data(), 7, reply, kClockReplyLength);
            ++exchanges;
        }
    });
    while (!entered) {
        std::this_thread::sleep_for(1ms);
    }
    SetFrameObserver({});
    // Has to follow the removal directly. Set any earlier, it would count a call that the removal
    // is still rightly waiting for.
    removed = true;
    // The worker goes on exchanging with the trace off.
    const int before = exchanges;
    // Two more, because the exchange under way when the count was taken may have begun before the
    // removal. The second one certainly began after it.
    while (exchanges < before + 2) {
        std::this_thread::sleep_for(5ms);
    }
    stop = true;
    // The worker and the observer use locals of this test by reference, so the thread must be
    // finished before they go out of scope.
    worker.join();
    EXPECT_EQ(callsAfterRemoval.load(), 0);
    EXPECT_FALSE(FrameTraceOn());
}

// --- The texts of the window -----------------------------------------------------

Bytes ValidReply(Bytes frame) {
    // Puts the right checksum over all bytes but the last into the last byte, whatever it held
    // before. The frame is a copy, so the caller's bytes stay as they are, and it must not be
    // empty.
    frame.back() = ComputeFrameChecksum(frame.data(), static_cast<int>(frame.size()) - 1);
    return frame;
}

TEST(FrameTraceText, HexDirectionAndCheckWords) {
    EXPECT_EQ(HexText(kReadClock), "C1 01 07 00 00 55 1E");
    EXPECT_EQ(HexText(Hex({0x0A, 0xFF})), "0A FF");
    EXPECT_EQ(HexText({}), "");
    EXPECT_EQ(DirectionText(TraceDirection::Sent), "发送");
    EXPECT_EQ(DirectionText(TraceDirection::Received), "接收");
    const std::pair<ReplyCheck, const char*> words[] = {
        {ReplyCheck::None, "—"},     {ReplyCheck::Valid, "有效"},   {ReplyCheck::Invalid, "无效"},
        {ReplyCheck::Short, "不完整"}, {ReplyCheck::NoReply, "无应答"}, {ReplyCheck::Oversize, "过长"},
    };
    for (const auto& [check, word] : words) {
        EXPECT_EQ(CheckText(check), word);
    }
}

TEST(FrameTraceText, ReasonsForAnInvalidReply) {
    // The sum C2 + 01 + 07 + 01 + 09 + 55 is 129 hex, so the placeholder 00 at the end becomes 29.
    const Bytes good = ValidReply(Hex({0xC2, 0x01, 0x07, 0x00, 0x01, 0x09, 0x55, 0x00}));
    ASSERT_TRUE(IsValidReplyFrame(good.data(), static_cast<int>(good.size())));
    const std::uint8_t sum = good.back();
    Bytes badSum = good;
    badSum.back() = static_cast<std::uint8_t>(sum + 1);
    Bytes badStart = ValidReply(good);
    badStart[0] = 0xC1;
    // Summed again after the change, so that the start byte is the one fault left. The bad end
    // mark below is treated the same way.
    badStart = ValidReply(badStart);
    Bytes badEnd = good;
    badEnd[6] = 0x54;
    badEnd = ValidReply(badEnd);
    // Keeps the old checksum 29 on purpose. With both marks set to 00 the sum is 01 + 07 + 01 + 09
    // = 12 hex, so all three checks fail at once.
    Bytes everything = good;
    everything[0] = 0x00;
    everything[6] = 0x00;

    const std::string sumText = HexText(Hex({sum}));
    // The mask wraps the value as the cast to a byte does above, so a sum of FF would give 00 in
    // both places.
    const std::string badSumText = HexText(Hex({(sum + 1) & 0xFF}));
    const std::string everythingSum =
        HexText(Hex({ComputeFrameChecksum(everything.data(), 7)}));
    struct Case {
        const char* name;
        Bytes bytes;
        std::string reason;
    };
    // Reasons appear in the order start byte, end mark, checksum, joined by "；". A valid frame
    // gives an empty text, and input too short to be a frame gives its length as the sole reason.
    const Case cases[] = {
        {"valid", good, ""},
        {"checksum", badSum, "校验和 " + badSumText + "，应为 " + sumText},
        {"start byte", badStart, "起始字节 C1，应为 C2"},
        {"end mark", badEnd, "结束标志 54，应为 55"},
        {"all three", everything,
         "起始字节 00，应为 C2；结束标志 00，应为 55；校验和 " + sumText + "，应为 " + everythingSum},
        {"two bytes", Hex({0xC2, 0x55}), "只有 2 字节，不成帧"},
        {"nothing", {}, "只有 0 字节，不成帧"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DescribeInvalidReply(c.bytes), c.reason) << c.name;
    }
}

TEST(FrameTraceText, BytesAndCheckColumnsOfAnEvent) {
    const Bytes bulkHead = Hex({0xC2, 0x01, 0x17, 0xFF, 0xFF, 0x10, 0x20, 0x30,
                                0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0});
    // Fills in the fields these two columns are tested with; the link name and the time keep their
    // defaults.
    auto event = [](TraceDirection direction, Bytes bytes, int total, bool bulk, ReplyCheck check,
                    int expected) {
        FrameTraceEvent e;
        e.direction = direction;
        e.bytes = std::move(bytes);
        e.totalLength = total;
        e.bulk = bulk;
        e.check = check;
        e.expectedLength = expected;
        return e;
    };
    struct Case {
        const char* name;
        FrameTraceEvent event;
        std::string bytesText;
        std::string checkText;
    };
    // The two invalid rows show how the expected length places the checks. With 7 expected, byte 5
    // is the end mark (54, wrong) and byte 6 the checksum: C2 + 01 + 07 + 54 = 11E, so 1E is right
    // and the eighth byte is ignored. With 8 expected, the first seven bytes would pass as a
    // frame, but the end mark is now byte 6 (1F) and the sum of those seven is 13E, so 3E is due
    // where 00 stands.
    const Case cases[] = {
        {"request", event(TraceDirection::Sent, kReadClock, 7, false, ReplyCheck::None, 7),
         "C1 01 07 00 00 55 1E", "—"},
        {"request only partly written",
         event(TraceDirection::Sent, Hex({0xC1, 0x01}), 2, false, ReplyCheck::None, 7),
         "C1 01 （只写出 2 / 7 字节）", "—"},
        {"request not written at all", event(TraceDirection::Sent, {}, 0, false, ReplyCheck::None, 9),
         "（只写出 0 / 9 字节）", "—"},
        {"short reply",
         event(TraceDirection::Received, Hex({0xC2, 0x01, 0x07, 0x06, 0x00}), 5, false,
               ReplyCheck::Short, 13),
         "C2 01 07 06 00", "不完整：收到 5 字节，应为 13 字节"},
        {"no reply", event(TraceDirection::Received, {}, 0, false, ReplyCheck::NoReply, 13), "",
         "无应答"},
        {"invalid judged on the expected length only",
         event(TraceDirection::Received, Hex({0xC2, 0x01, 0x07, 0x00, 0x00, 0x54, 0x1E, 0x55}), 8,
               false, ReplyCheck::Invalid, 7),
         "C2 01 07 00 00 54 1E 55", "无效：结束标志 54，应为 55"},
        {"invalid as a whole though its start is a frame",
         event(TraceDirection::Received, Hex({0xC2, 0x01, 0x07, 0x00, 0x00, 0x55, 0x1F, 0x00}), 8,
               false, ReplyCheck::Invalid, 8),
         "C2 01 07 00 00 55 1F 00", "无效：结束标志 1F，应为 55；校验和 00，应为 3E"},
        {"bulk reply",
         event(TraceDirection::Received, bulkHead, 327678, true, ReplyCheck::Valid, 327678),
         "共 327678 字节: " + HexText(bulkHead) + " ...", "有效"},
        {"bulk reply shorter than its first bytes",
         event(TraceDirection::Received, Hex({0xC2, 0x01}), 2, true, ReplyCheck::Short, 327678),
         "共 2 字节: C2 01", "不完整：收到 2 字节，应为 327678 字节"},
        {"bulk reply that never came",
         event(TraceDirection::Received, {}, 0, true, ReplyCheck::NoReply, 327678), "共 0 字节",
         "无应答"},
    };
    // Bulk rows put the total in front of the kept bytes and add " ..." when more was received
    // than kept; with 2 of 2 bytes shown there are no dots.
    for (const Case& c : cases) {
        EXPECT_EQ(EventBytesText(c.event), c.bytesText) << c.name;
        EXPECT_EQ(EventCheckText(c.event), c.checkText) << c.name;
    }
}

TEST(FrameTraceText, ClassificationFollowsTheLinksVerdict) {
    struct Case {
        int received, frameLength;
        bool accepted;
        ReplyCheck check;
    };
    // Acceptance by the link settles the matter. Otherwise nothing received is no reply, fewer
    // bytes than the frame is short, and a full or longer one is invalid, as with 14 bytes for 13.
    const Case cases[] = {
        {13, 13, true, ReplyCheck::Valid},   {0, 13, false, ReplyCheck::NoReply},
        {5, 13, false, ReplyCheck::Short},   {13, 13, false, ReplyCheck::Invalid},
        {14, 13, false, ReplyCheck::Invalid}, {3, 3, true, ReplyCheck::Valid},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClassifyReply(c.received, c.frameLength, c.accepted), c.check)
            << c.received << "/" << c.frameLength << " " << c.accepted;
    }
}

// A bulk reply keeps only its first bytes, but a complete one is checked as a
// frame over all of them: its faults lie at the end, past what is kept.
TEST(FrameTraceText, ABulkReplyKeepsOnlyItsFirstBytesAndIsCheckedWhole) {
    constexpr int kLength = 70000;
    Bytes good(kLength);
    for (std::size_t i = 0; i < good.size(); ++i) {
        good[i] = static_cast<std::uint8_t>(i);
    }
    good[0] = kReplyStart;
    // The end mark is second to last and the checksum last, so both lie far behind the first bytes
    // that the event keeps.
    good[kLength - 2] = kEndMark;
    good = ValidReply(good);
    const std::uint8_t sum = good.back();
    Bytes badSum = good;
    badSum.back() = static_cast<std::uint8_t>(sum + 1);
    Bytes badEnd = good;
    badEnd[kLength - 2] = 0x54;
    badEnd = ValidReply(badEnd);

    struct Case {
        const char* name;
        const Bytes* bytes;
        // Separate from the vector's size, so that the partial row can pass the good frame but
        // claim just 1000 of its 70000 bytes.
        int received;
        ReplyCheck check;
        std::string checkText;
    };
    const Case cases[] = {
        {"whole frame", &good, kLength, ReplyCheck::Valid, "有效"},
        {"checksum", &badSum, kLength, ReplyCheck::Invalid,
         "无效：校验和 " + HexText(Hex({(sum + 1) & 0xFF})) + "，应为 " + HexText(Hex({sum}))},
        {"end mark", &badEnd, kLength, ReplyCheck::Invalid, "无效：结束标志 54，应为 55"},
        {"part of it", &good, 1000, ReplyCheck::Short, "不完整：收到 1000 字节，应为 70000 字节"},
        {"nothing", nullptr, 0, ReplyCheck::NoReply, "无应答"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceRecorder recorder;
        TraceBulkReply("COM 4", c.bytes != nullptr ? c.bytes->data() : nullptr, c.received, kLength);
        const auto events = recorder.Events();
        // This call reports the reply alone; there is no sent event to pair it with.
        ASSERT_EQ(events.size(), 1u);
        const FrameTraceEvent& e = events[0];
        EXPECT_EQ(e.check, c.check);
        EXPECT_EQ(EventCheckText(e), c.checkText);
        // The total counts the bytes received, not the few that are kept, so the window can still
        // show the true size.
        EXPECT_EQ(e.totalLength, c.received);
        EXPECT_TRUE(e.bulk);
        EXPECT_EQ(e.link, "COM 4");
        EXPECT_EQ(e.direction, TraceDirection::Received);
        EXPECT_EQ(e.expectedLength, kLength);
        if (c.bytes != nullptr) {
            EXPECT_EQ(e.bytes, Bytes(c.bytes->begin(), c.bytes->begin() + kBulkHeadBytes));
        } else {
            EXPECT_TRUE(e.bytes.empty());
        }
    }
}

}  // namespace
}  // namespace ravex::link
