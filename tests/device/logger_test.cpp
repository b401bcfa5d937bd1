// Every operation of device::Logger against the simulator, over the COM port
// (a real pty) and over TCP on 127.0.0.1: the bytes that reach the logger and
// the link they came over, what the method makes of the reply, and that a
// logger that keeps silent or answers wrongly gives nothing.
#include "device/logger.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "request_frame.h"
#include "protocol/frame.h"
#include "support/sim_fixture.h"

namespace ravex::protocol {
// Test names and failure messages say which link a case ran over.
inline void PrintTo(LinkKind kind, std::ostream* os) { *os << (kind == LinkKind::Tcp ? "tcp" : "serial"); }
}  // namespace ravex::protocol

namespace ravex::device {
namespace {

using namespace ravex::protocol;
using test::FixedEndpoint;
using test::Frame;

// The address the operator typed: the frames carry its low 8 bits (0x05).
constexpr int kAddress = 0x105;
// The simulated logger's own address, which its replies carry.
constexpr std::uint8_t kLoggerAddress = 9;

// Gives a raw value in tenths as text with one decimal: 235 becomes "23.5" and -7 becomes "-0.7".
// The expected results in the table are written in this form.
std::string Tenths(int tenths) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", tenths / 10.0);
    return text;
}

// Which link a request is expected on: the one the operator chose, or the
// serial line whatever the choice.
enum class Via { Chosen, Serial };

// A request as the table states it: the complete frame, and a link that is settled only when the
// test knows which one the operator chose.
struct Expected {
    Via via;
    Bytes bytes;
};

// One request as the simulator received it.
struct Seen {
    sim::Link link;
    Bytes bytes;
    // Link and bytes are compared together, so the right frame sent over the wrong link counts as
    // a mismatch.
    bool operator==(const Seen&) const = default;
};

// gtest finds this by its name and argument type and uses it in failure messages, so a mismatch
// shows the link followed by the frame in hex.
void PrintTo(const Seen& s, std::ostream* os) {
    *os << (s.link == sim::Link::Tcp ? "tcp" : "serial");
    for (std::uint8_t b : s.bytes) {
        // Room for a space, two hex digits and the terminating zero.
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", b);
        *os << hex;
    }
}

std::string LinkName(LinkKind kind) { return kind == LinkKind::Tcp ? "Tcp" : "Serial"; }

sim::Link SimLink(Via via, LinkKind chosen) {
    // TCP is expected only when the request follows the operator's choice and that choice is TCP.
    // Via::Serial gives the serial line in either case.
    return via == Via::Chosen && chosen == LinkKind::Tcp ? sim::Link::Tcp : sim::Link::Serial;
}

// Turns a case's expectations into the form SeenRequests returns, keeping their order, so the two
// lists can be compared directly.
std::vector<Seen> ExpectedOn(const std::vector<Expected>& expected, LinkKind chosen) {
    std::vector<Seen> out;
    for (const Expected& e : expected) {
        out.push_back({SimLink(e.via, chosen), e.bytes});
    }
    return out;
}

sim::Fault FaultOf(const std::function<void(sim::Fault&)>& set) {
    sim::Fault f;
    set(f);
    return f;
}

// A logger whose every setting differs from what a zeroed or default reply
// would decode to: 20 labels so that a table fills the whole reply (TCP reads
// tables of the full capacity), a history of 42 records and 4 label blocks.
class LoggerTest : public test::SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        endpoint_ = std::make_unique<FixedEndpoint>(Endpoint());
        Sim().WithState([](sim::LoggerState& s) {
            s = sim::LoggerState(LoggerKind::TemperatureHumidity);
            // It differs from the 0x05 of the requests, so a test can tell an address taken from
            // the reply from one merely echoed: WriteClock is expected to give 9.
            s.address = kLoggerAddress;
            s.SetClock({2024, 5, 6, 7, 8, 9});
            // Bit 0 stands for channel 1 and bit 1 for channel 2. The three groups hold different
            // patterns, 3, 2 and 1, which read as "on on", "off on" and "on off", so mixed-up
            // groups or channels are noticed.
            s.calibSwitches = 0x03;
            s.alarmSwitches = 0x02;
            s.controlSwitches = 0x01;
            s.zeroPoints = {15, -7};
            // The labels have to exist before the lines below index entry 19 and generate label
            // blocks, since a block's size follows from the number of labels.
            s.SetUpLabels(20);
            // Deliberately different from the 20 labels, so a point count of 7 cannot have been
            // taken from the size of the label tables.
            s.labelPointCount = 7;
            // The last entry gets limits of its own, lower -5.5 and upper 30.5, so the table read
            // shows that the end of the reply was decoded too.
            s.labelTempLimits[19] = {-55, 305};
            s.GenerateHistory(42);
            // Four blocks of 21 slots of 5 bytes make 420 bytes, which is what
            // ReadLabelHistorySize is expected to give.
            s.GenerateLabelHistory(4);
        });
    }

    Logger MakeLogger(LinkKind kind, int address = kAddress) {
        return Logger(link::LinkSettings{kind, kCom, endpoint_.get()}, address);
    }

    // Reduces what the simulator recorded to the link and the frame, in order of arrival,
    // including requests it left unanswered.
    std::vector<Seen> SeenRequests() {
        std::vector<Seen> out;
        for (const sim::ReceivedRequest& r : Sim().Requests()) {
            out.push_back({r.link, r.bytes});
        }
        return out;
    }

    std::unique_ptr<FixedEndpoint> endpoint_;
};

// --- every operation -----------------------------------------------------------

using Call = std::function<std::optional<std::string>(Logger&)>;

// One Logger method with fixed arguments. The call turns its result into text, which lets methods
// with quite different return types share a single pair of tests.
struct OperationCase {
    const char* name;
    Call call;
    // What the call gives against the logger set up above, as text.
    std::string result;
    // The complete list in sending order, as seen when the logger answers properly. With a failing
    // logger only its first entry is compared.
    std::vector<Expected> requests;
    // What it gives when the logger keeps silent or its reply is no frame.
    std::optional<std::string> silentResult = std::nullopt;
};

void PrintTo(const OperationCase& c, std::ostream* os) { *os << c.name; }

// Failure becomes an empty optional, so a write that returns false and a read that returns nothing
// look the same to the test for silent loggers.
std::optional<std::string> Done(bool ok) { return ok ? std::optional<std::string>("ok") : std::nullopt; }

// Puts the upper limit before the lower one and a dash for a channel without a reading, as in
// "40.0/-10.0 -" for a logger read with one channel. Only when both channels are missing does the
// whole result become empty.
std::optional<std::string> LimitPair(const std::array<std::optional<LimitTenths>, 2>& read) {
    if (!read[0] && !read[1]) {
        return std::nullopt;
    }
    std::string text;
    for (const auto& channel : read) {
        text += text.empty() ? "" : " ";
        text += channel ? Tenths(channel->upper) + "/" + Tenths(channel->lower) : "-";
    }
    return text;
}

// Works like LimitPair for writes, but keeps a half success visible. A one-channel write to a
// silent logger gives "failed ok", because channel 2 is reported as written without being sent.
std::optional<std::string> WrittenPair(const std::array<bool, 2>& written) {
    if (!written[0] && !written[1]) {
        return std::nullopt;
    }
    return std::string(written[0] ? "ok" : "failed") + (written[1] ? " ok" : " failed");
}

// Renders a value only when there is one; an empty result passes through, and the render function
// is never called on it.
template <typename T, typename Render>
std::optional<std::string> Rendered(const std::optional<T>& value, Render render) {
    return value ? std::optional<std::string>(render(*value)) : std::nullopt;
}

Bytes CurveParams() {
    // 1.5 is 15 tenths, 0F 00 with the low byte first; -2.0 is -20, or 0xFFEC, sent as EC FF.
    // Twenty slots of two bytes give the 40 that follow.
    Bytes p{0x0F, 0x00, 0xEC, 0xFF};  // 1.5 and -2.0 in tenths, then empty slots
    p.resize(40, 0x00);
    return p;
}

// The same parameters build both the frame that is sent and the frame that is expected, so the
// GPRS case checks that WriteGprs passes a ready frame on unchanged, not how the frame is built.
GprsParams SomeGprsParams() {
    GprsParams p;
    p.serverIp = {10, 0, 0, 7};
    p.port = "502";
    p.deviceId = "33";
    p.sendEnabled = true;
    return p;
}

// The table is built when the tests are registered, before a simulator runs. Its entries therefore
// hold functions that take the Logger later, and no entry may touch the fixture.
std::vector<OperationCase> Operations() {
    const Via C = Via::Chosen;
    // Payload numbers go low byte first. Limits are sent lower before upper: -5.2 and 30.5 become
    // -52 and 305, so CC FF 31 01. Clock fields keep their decimal digits in hex, 59 as 0x59. A
    // capacity of 1200 hours is B0 04 with an extra 00, while 16000 minutes is 80 3E alone.
    // Address 0x10D is cut to 0D.
    return {
        {"ReadVersion",
         [](Logger& l) { return Rendered(l.ReadVersion(), [](const LoggerVersion& v) { return VersionText(v.hardware) + " " + VersionText(v.software); }); },
         "1.0 2.3", {{C, Frame(0x05, 0x10)}}},
        {"SetAddressAddressedByTheOldOne",
         [](Logger& l) { return Done(l.SetAddress(12, 0x10D)); },
         "ok", {{C, Frame(0x0C, 0x02, 0, {0x0D})}}},
        {"ReadClock",
         // The logger's clock runs on: the minute is what counts.
         [](Logger& l) { return Rendered(l.ReadClock(), [](const ClockTime& t) { return ClockText(t).substr(0, 16); }); },
         "2024-05-06 07:08", {{C, Frame(0x05, 0x07)}}},
        {"WriteClockGoesToAddressZero",
         [](Logger& l) { return Rendered(l.WriteClock({2031, 12, 24, 23, 59, 58}), [](int a) { return std::to_string(a); }); },
         "9", {{C, Frame(0x00, 0x0F, 0, {0x31, 0x12, 0x24, 0x23, 0x59, 0x58})}}},
        {"WriteRecordParamsInHours",
         [](Logger& l) { return Done(l.WriteRecordParams(RecordUnit::Hours, 5, 1200)); },
         "ok", {{C, Frame(0x05, 0x08, 0, {0x05, 0xB0, 0x04, 0x00})}}},
        {"WriteRecordParamsInMinutes",
         [](Logger& l) { return Done(l.WriteRecordParams(RecordUnit::Minutes, 30, 16000)); },
         "ok", {{C, Frame(0x05, 0x08, 0, {0x1E, 0x80, 0x3E})}}},
        {"ClearHistory",
         [](Logger& l) { return Done(l.ClearHistory()); },
         "ok", {{C, Frame(0x05, 0x0A)}}},
        {"ReadCalibrationSwitches",
         [](Logger& l) { return Rendered(l.ReadSwitches(SwitchGroup::Calibration), [](SwitchStates s) { return std::string(s.channel1 ? "on" : "off") + (s.channel2 ? " on" : " off"); }); },
         "on on", {{C, Frame(0x05, 0x06)}}},
        {"ReadAlarmSwitches",
         [](Logger& l) { return Rendered(l.ReadSwitches(SwitchGroup::Alarm), [](SwitchStates s) { return std::string(s.channel1 ? "on" : "off") + (s.channel2 ? " on" : " off"); }); },
         "off on", {{C, Frame(0x05, 0x0E)}}},
        {"ReadControlSwitches",
         [](Logger& l) { return Rendered(l.ReadSwitches(SwitchGroup::Control), [](SwitchStates s) { return std::string(s.channel1 ? "on" : "off") + (s.channel2 ? " on" : " off"); }); },
         "on off", {{C, Frame(0x05, 0x14)}}},
        {"WriteCalibrationSwitches",
         [](Logger& l) { return Done(l.WriteSwitches(SwitchGroup::Calibration, {false, true})); },
         "ok", {{C, Frame(0x05, 0x05, 0, {0x02})}}},
        {"WriteAlarmSwitches",
         [](Logger& l) { return Done(l.WriteSwitches(SwitchGroup::Alarm, {true, true})); },
         "ok", {{C, Frame(0x05, 0x0D, 0, {0x03})}}},
        {"WriteControlSwitches",
         [](Logger& l) { return Done(l.WriteSwitches(SwitchGroup::Control, {true, false})); },
         "ok", {{C, Frame(0x05, 0x13, 0, {0x01})}}},
        {"ReadAlarmLimitsOfTwoChannels",
         [](Logger& l) { return LimitPair(l.ReadLimits(LimitGroup::Alarm, 2)); },
         "50.0/-20.0 80.0/20.0", {{C, Frame(0x05, 0x0C, 1)}, {C, Frame(0x05, 0x0C, 2)}}},
        {"ReadControlLimitsOfOneChannel",
         [](Logger& l) { return LimitPair(l.ReadLimits(LimitGroup::Control, 1)); },
         "40.0/-10.0 -", {{C, Frame(0x05, 0x16, 1)}}},
        {"WriteAlarmLimitsOfTwoChannels",
         [](Logger& l) { return WrittenPair(l.WriteLimits(LimitGroup::Alarm, 2, {{{30.5, -5.2}, {90.0, 10.0}}})); },
         "ok ok",
         {{C, Frame(0x05, 0x0B, 1, {0xCC, 0xFF, 0x31, 0x01})}, {C, Frame(0x05, 0x0B, 2, {0x64, 0x00, 0x84, 0x03})}}},
        {"WriteControlLimitsOfOneChannel",
         [](Logger& l) { return WrittenPair(l.WriteLimits(LimitGroup::Control, 1, {{{40.0, 2.5}, {99.0, 98.0}}})); },
         "ok ok", {{C, Frame(0x05, 0x15, 1, {0x19, 0x00, 0x90, 0x01})}},
         // Channel 2 of a one-channel logger counts as written.
         "failed ok"},
        {"ReadLiveValuesOfTwoChannels",
         [](Logger& l) { return Rendered(l.ReadLiveValues(2), [](const LiveValues& v) { return Tenths(v.channel1) + " " + (v.channel2 ? Tenths(*v.channel2) : "ERR"); }); },
         "23.5 55.0", {{C, Frame(0x05, 0x01)}}},
        {"ReadLiveValuesOfOneChannel",
         [](Logger& l) { return Rendered(l.ReadLiveValues(1), [](const LiveValues& v) { return Tenths(v.channel1) + " " + (v.channel2 ? Tenths(*v.channel2) : "ERR"); }); },
         "23.5 ERR", {{C, Frame(0x05, 0x01)}}},
        {"ReadCurveOfChannel2",
         [](Logger& l) {
             return Rendered(l.ReadCurve(CurveChannel::Channel2), [](const CurveTenths& slots) {
                 std::string text;
                 // All 20 slots are written out, the unused zeros included, so the text also shows
                 // that the decoded curve keeps its full length.
                 for (std::int16_t s : slots) {
                     text += (text.empty() ? "" : " ") + std::to_string(s);
                 }
                 return text;
             });
         },
         "0 100 200 300 400 500 600 700 800 900 1000 0 0 0 0 0 0 0 0 0", {{C, Frame(0x05, 0x04, 2)}}},
        {"WriteCurveOfChannel1",
         [](Logger& l) { return Done(l.WriteCurve(CurveChannel::Channel1, {"1.5", "-2.0"})); },
         "ok", {{C, Frame(0x05, 0x03, 1, CurveParams())}}},
        {"ReadZeroPoints",
         [](Logger& l) { return Rendered(l.ReadZeroPoints(), [](const ZeroPoints& z) { return Tenths(z.channel1) + " " + Tenths(z.channel2); }); },
         "1.5 -0.7", {{C, Frame(0x05, 0x12)}}},
        {"WriteZeroPoints",
         [](Logger& l) { return Done(l.WriteZeroPoints("1.2", "-0.3")); },
         "ok", {{C, Frame(0x05, 0x11, 0, {0x0C, 0x00, 0xFD, 0xFF})}}},
        {"ReadGprsFromAddressZero",
         [](Logger& l) {
             return Rendered(l.ReadGprs(), [](const GprsReading& g) {
                 return std::to_string(g.serverIp[0]) + "." + std::to_string(g.serverIp[1]) + "." +
                        std::to_string(g.serverIp[2]) + "." + std::to_string(g.serverIp[3]) + ":" +
                        std::to_string(g.port) + " id " + std::to_string(g.deviceId);
             });
         },
         "192.168.1.10:8080 id 1", {{C, Frame(0x00, 0x1A)}}},
        {"WriteGprsSendsTheFrameAsBuilt",
         [](Logger& l) { return Done(l.WriteGprs(BuildWriteGprsRequest(SomeGprsParams()).frame)); },
         "ok", {{C, BuildWriteGprsRequest(SomeGprsParams()).frame}}},
        // A plain setting through the one exchange for them, with its own
        // builder and decoder: the point count read and written.
        {"ExchangeSettingReadsThePointCount",
         [](Logger& l) {
             // The frame is built from the logger's own address, 0x105, and leaves with 05.
             // ExchangeSetting only carries the frame, and the decoding is done here by the
             // caller.
             return Rendered(l.ExchangeSetting(BuildReadPointCountRequest(l.Address()), kShortReplyLength),
                             [](const Bytes& reply) { return std::to_string(DecodePointCount(reply)); });
         },
         "7", {{C, Frame(0x05, 0x24)}}},
        {"ExchangeSettingWritesThePointCount",
         [](Logger& l) {
             const auto reply = l.ExchangeSetting(BuildWritePointCountRequest(l.Address(), 12), kShortReplyLength);
             // A reply alone is not success. ExchangeSetting returns a valid frame even if it is a
             // refusal, so the caller has to look at the acknowledgement itself.
             return Done(reply && IsAcknowledged(*reply));
         },
         "ok", {{C, Frame(0x05, 0x22, 0, {0x0C})}}},
        {"ReadIdMap",
         [](Logger& l) {
             return Rendered(l.ReadIdMap(), [](const std::vector<IdMapEntry>& e) {
                 // Count, first and last entry together show that the table was read from end to
                 // end; an offset that slipped by one byte would spoil the last ID.
                 return std::to_string(e.size()) + " entries, " + std::to_string(e.front().address) + "=" +
                        std::to_string(e.front().Id()) + " .. " + std::to_string(e.back().address) + "=" +
                        std::to_string(e.back().Id());
             });
         },
         "20 entries, 1=1001 .. 20=1020", {{C, Frame(0x05, 0x25)}}},
        {"WriteIdMap",
         [](Logger& l) {
             // A row takes three bytes, the address and then the ID low byte first: 4001 is
             // 0x0FA1, so 03 A1 0F. 65535 is the largest ID two bytes can hold.
             const std::vector<IdMapRow> rows{{"3", "4001"}, {"4", "65535"}};
             return Done(l.WriteIdMap(rows));
         },
         "ok", {{C, Frame(0x05, 0x23, 0, {0x03, 0xA1, 0x0F, 0x04, 0xFF, 0xFF})}}},
        {"ReadTemperatureLimitTable",
         [](Logger& l) {
             return Rendered(l.ReadLabelLimits(LimitKind::Temperature), [](const std::vector<LimitEntry>& e) {
                 // The last entry carries the special limits set for label 20 in SetUp, so it must
                 // read 30.5/-5.5 and not repeat the first one.
                 return std::to_string(e.size()) + " entries, " + Tenths(e.front().upper) + "/" + Tenths(e.front().lower) +
                        " .. " + Tenths(e.back().upper) + "/" + Tenths(e.back().lower);
             });
         },
         "20 entries, 50.0/-20.0 .. 30.5/-5.5", {{C, Frame(0x05, 0x29)}}},
        {"ReadHumidityLimitTable",
         [](Logger& l) {
             return Rendered(l.ReadLabelLimits(LimitKind::Humidity), [](const std::vector<LimitEntry>& e) {
                 return std::to_string(e.size()) + " entries, " + Tenths(e.front().upper) + "/" + Tenths(e.front().lower);
             });
         },
         "20 entries, 80.0/20.0", {{C, Frame(0x05, 0x2B)}}},
        {"WriteTemperatureLimitTable",
         [](Logger& l) {
             // Rows are typed upper first but sent lower first: -12 is -120 tenths, 88 FF, and
             // 35.5 is 355, 63 01.
             const std::vector<LimitRow> rows{{"35.5", "-12"}};
             const LabelLimitsWrite w = l.WriteLabelLimits(LimitKind::Temperature, rows);
             // A refusal happens before sending and is kept apart from a write that went out and
             // failed, which Done turns into an empty result.
             return w.refusal ? std::optional<std::string>("refused") : Done(w.written);
         },
         "ok", {{C, Frame(0x05, 0x2A, 0, {0x88, 0xFF, 0x63, 0x01})}}},
        {"WriteHumidityLimitTable",
         [](Logger& l) {
             // The second row has equal limits, which is allowed: both are 700 tenths, BC 02
             // twice. The first row gives 105 and 900, so 69 00 84 03.
             const std::vector<LimitRow> rows{{"90", "10.5"}, {"70", "70"}};
             const LabelLimitsWrite w = l.WriteLabelLimits(LimitKind::Humidity, rows);
             return w.refusal ? std::optional<std::string>("refused") : Done(w.written);
         },
         "ok", {{C, Frame(0x05, 0x2C, 0, {0x69, 0x00, 0x84, 0x03, 0xBC, 0x02, 0xBC, 0x02})}}},
        {"ReadHistoryCount",
         [](Logger& l) { return Rendered(l.ReadHistoryCount(), [](int n) { return std::to_string(n); }); },
         "42", {{C, Frame(0x05, 0x17)}}},
        {"ReadLabelHistorySize",
         [](Logger& l) { return Rendered(l.ReadLabelHistorySize(), [](int n) { return std::to_string(n); }); },
         "420", {{C, Frame(0x05, 0x26)}}},
        {"ReadLabelIdsAlwaysOverTheSerialLine",
         [](Logger& l) {
             return Rendered(l.ReadLabelIds(), [](const std::vector<int>& ids) {
                 return std::to_string(ids.size()) + " ids, " + std::to_string(ids.front()) + " .. " +
                        std::to_string(ids.back());
             });
         },
         "20 ids, 1001 .. 1020", {{Via::Serial, Frame(0x05, 0x25)}}},
    };
}

// The parameter pairs a link with a table entry, so every operation is tried over both links with
// the same expectations.
class LoggerOperation
    : public LoggerTest,
      public ::testing::WithParamInterface<std::tuple<LinkKind, OperationCase>> {
protected:
    LinkKind Kind() const { return std::get<0>(GetParam()); }
    const OperationCase& Case() const { return std::get<1>(GetParam()); }
};

TEST_P(LoggerOperation, SendsItsRequestAndDecodesTheReply) {
    Logger logger = MakeLogger(Kind());
    EXPECT_EQ(Case().call(logger), Case().result);
    // The whole list is compared, so an extra, missing, repeated or misrouted request fails the
    // test even when the result was right.
    EXPECT_EQ(SeenRequests(), ExpectedOn(Case().requests, Kind()));
}

TEST_P(LoggerOperation, GivesNothingWhenTheLoggerIsSilentOrAnswersNoFrame) {
    // Named like the simulator's type but local to this test; sim::Fault has to be spelled out in
    // the member below.
    struct Fault {
        const char* what;
        sim::Fault fault;
    };
    const Fault faults[] = {
        {"silent", FaultOf([](sim::Fault& f) { f.noReply = true; })},
        {"bad checksum", FaultOf([](sim::Fault& f) { f.badChecksum = true; })},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.what);
        // Cleared for each fault, so that front() below is the first request of this call and not
        // one from the round before.
        Sim().ClearRequests();
        Sim().SetFault(std::nullopt, f.fault);
        Logger logger = MakeLogger(Kind());
        EXPECT_EQ(Case().call(logger), Case().silentResult);
        const std::vector<Seen> seen = SeenRequests();
        ASSERT_FALSE(seen.empty());
        // A logger that gets no usable answer may ask again, so the number of requests differs
        // from the table. The first one must still be the right frame on the right link.
        EXPECT_EQ(seen.front(), ExpectedOn(Case().requests, Kind()).front());
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryOperation, LoggerOperation,
    ::testing::Combine(::testing::Values(LinkKind::Serial, LinkKind::Tcp), ::testing::ValuesIn(Operations())),
    [](const auto& info) {
        // gtest wants unique names of plain letters, digits and underscores, so the case name and
        // the link are joined into one word, such as "ReadClockOverTcp".
        return std::string(std::get<1>(info.param).name) + "Over" + LinkName(std::get<0>(info.param));
    });

// --- routing and checks the command table decides --------------------------------

class LoggerOverLink : public LoggerTest, public ::testing::WithParamInterface<LinkKind> {
protected:
    LinkKind Kind() const { return GetParam(); }
};

TEST_P(LoggerOverLink, RecordParamsReadLearnsItsUnitFromTheReplyLength) {
    struct Case {
        RecordUnit unit;
        std::uint8_t interval;
        int capacity;
    };
    // The two settings differ in unit, interval and capacity, so values left over from the first
    // round cannot satisfy the second.
    for (const Case& c : {Case{RecordUnit::Minutes, 10, 16000}, Case{RecordUnit::Hours, 5, 1200}}) {
        SCOPED_TRACE(c.unit == RecordUnit::Hours ? "11 bytes: hours" : "10 bytes: minutes");
        Sim().ClearRequests();
        Sim().WithState([&](sim::LoggerState& s) {
            s.recordUnit = c.unit;
            s.recordInterval = c.interval;
            s.SetCapacity(c.capacity);
        });
        Logger logger = MakeLogger(Kind());
        const auto reading = logger.ReadRecordParams();
        ASSERT_TRUE(reading.has_value());
        EXPECT_EQ(reading->unit, c.unit);
        EXPECT_EQ(reading->interval, c.interval);
        EXPECT_EQ(reading->capacity, c.capacity);
        // Over TCP a first exchange tells the length, a second brings the values.
        std::vector<Expected> expected{{Via::Chosen, Frame(0x05, 0x09)}};
        if (Kind() == LinkKind::Tcp) {
            // The second TCP exchange repeats the very same frame, so the expected list simply
            // gets its only entry twice.
            expected.push_back(expected.front());
        }
        EXPECT_EQ(SeenRequests(), ExpectedOn(expected, Kind()));
    }
}

TEST_P(LoggerOverLink, RecordParamsReplyOfAnotherLengthGivesNothing) {
    // A valid frame of 12 bytes holds neither unit.
    Sim().SetFault(ToByte(CommandCode::ReadRecordParams), FaultOf([](sim::Fault& f) { f.lengthDelta = 2; }));
    Logger logger = MakeLogger(Kind());
    // The reply passes as a frame, so it is its length alone that leaves the method without a unit
    // and therefore without a result.
    EXPECT_FALSE(logger.ReadRecordParams().has_value());
}

TEST_P(LoggerOverLink, RecordParamsWriteIsAcceptedAsTheLinkRequires) {
    // Byte 5 of the acknowledgement: 1 confirms minutes, 2 hours. Over the COM
    // port the unit must be confirmed; over TCP a valid reply is enough.
    struct Case {
        const char* what;
        RecordUnit unit;
        // Empty means the simulator acknowledges in its usual way; a value is put into byte 5 of
        // the reply instead.
        std::optional<std::uint8_t> ackByte;
        bool serialAccepted;
        bool tcpAccepted;
    };
    const Case cases[] = {
        {"minutes confirmed", RecordUnit::Minutes, std::nullopt, true, true},
        {"hours confirmed", RecordUnit::Hours, std::nullopt, true, true},
        {"minutes answered as hours", RecordUnit::Minutes, 2, false, true},
        {"hours answered as minutes", RecordUnit::Hours, 1, false, true},
        {"hours answered with 0", RecordUnit::Hours, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sim().WithState([&](sim::LoggerState& s) {
            // Overrides stay in the simulator's state from case to case, so they are cleared
            // first. Otherwise a later case without a byte of its own would inherit the wrong one.
            s.ackByteOverride.clear();
            if (c.ackByte) {
                s.ackByteOverride[ToByte(CommandCode::WriteRecordParams)] = *c.ackByte;
            }
        });
        Logger logger = MakeLogger(Kind());
        // Only the acceptance rule depends on the link. A reply naming the other unit, 2 for a
        // minutes write, gives false on the COM port and true over TCP.
        EXPECT_EQ(logger.WriteRecordParams(c.unit, 6, 500),
                  Kind() == LinkKind::Tcp ? c.tcpAccepted : c.serialAccepted);
    }
}

TEST_P(LoggerOverLink, LimitsOfChannel2AreTriedWhateverBecameOfChannel1) {
    // The logger keeps silent to the three attempts of channel 1 and answers
    // from the fourth request on, which is channel 2's first. (That a
    // one-channel logger is asked for channel 1 only is in the table above.)
    struct Case {
        const char* what;
        CommandCode command;
        std::function<std::optional<std::string>(Logger&)> call;
        std::optional<std::string> result;
        // The expected byte 3 of the requests in order: three attempts for channel 1, then one for
        // channel 2.
        std::vector<int> selectors;
    };
    const Case cases[] = {
        {"read", CommandCode::ReadAlarmLimits,
         [](Logger& l) { return LimitPair(l.ReadLimits(LimitGroup::Alarm, 2)); }, "- 80.0/20.0", {1, 1, 1, 2}},
        {"write", CommandCode::WriteControlLimits,
         [](Logger& l) { return WrittenPair(l.WriteLimits(LimitGroup::Control, 2, {{{1.0, 0.0}, {2.0, 1.0}}})); },
         "failed ok", {1, 1, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sim().ClearRequests();
        // Requests 1 to 3 go unanswered and use up channel 1's attempts. Request 4 is answered, so
        // channel 2 succeeds at once and the list ends there.
        Sim().SetFault(ToByte(c.command), FaultOf([](sim::Fault& f) { f.answerFromRequest = 4; }));
        Logger logger = MakeLogger(Kind());
        // The lost channel must show in the result without hiding the other one: the read gives "-
        // 80.0/20.0" and the write "failed ok".
        EXPECT_EQ(c.call(logger), c.result);
        std::vector<int> selectors;
        for (const Seen& s : SeenRequests()) {
            EXPECT_EQ(s.link, SimLink(Via::Chosen, Kind()));
            EXPECT_EQ(s.bytes[2], ToByte(c.command));
            selectors.push_back(s.bytes[3]);
        }
        EXPECT_EQ(selectors, c.selectors);
    }
}

TEST_P(LoggerOverLink, LabelIdListIsReadOverTheSerialLineEvenWithoutAnyTcpPeer) {
    // Nobody listens on this TCP endpoint: only the serial line can answer.
    FixedEndpoint nowhere("0.0.0.0", 0);
    // Built by hand instead of with MakeLogger, because the endpoint has to be the dead one and
    // not the simulator's.
    Logger logger(link::LinkSettings{Kind(), kCom, &nowhere}, kAddress);
    const auto ids = logger.ReadLabelIds();
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(ids->size(), 20u);
    // The endpoint counts how often it is asked. Zero shows that the TCP settings were not even
    // looked up, so no connection was tried before the serial line was used.
    EXPECT_EQ(nowhere.reads, 0);
    EXPECT_EQ(SeenRequests(), (std::vector<Seen>{{sim::Link::Serial, Frame(0x05, 0x25)}}));
}

TEST_P(LoggerOverLink, ExchangeSettingCarriesThePointCountTheLoggerHolds) {
    // 0 must come back as a value and not as a missing reply, 7 is the fixture's own setting, and
    // 200 has its top bit set, so reading the byte as signed would give -56.
    for (const std::uint8_t count : {std::uint8_t{0}, std::uint8_t{7}, std::uint8_t{200}}) {
        SCOPED_TRACE(count);
        Sim().WithState([&](sim::LoggerState& s) { s.labelPointCount = count; });
        Logger logger = MakeLogger(Kind());
        const auto reply = logger.ExchangeSetting(BuildReadPointCountRequest(logger.Address()), kShortReplyLength);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(DecodePointCount(*reply), count);
    }
}

TEST_P(LoggerOverLink, ExchangeSettingGivesNothingForAReplyOfAnotherLength) {
    struct Case {
        const char* what;
        int lengthDelta;  // what the logger adds to (or takes from) its valid reply
        int replyLength;  // what the request asks for
        // Only zero or not zero is checked: 0 means that nothing may be sent, 1 that at least one
        // request went out.
        std::size_t requests;
    };
    // The mismatch is produced from both sides, by a logger that answers with another length and
    // by a caller that asks for one. A reply has to match exactly; a longer valid frame is not cut
    // down to fit.
    const Case cases[] = {
        {"a valid frame one byte longer", 1, kShortReplyLength, 1},
        {"a reply one byte short", -1, kShortReplyLength, 1},
        {"the length asked for is one more than the setting's", 0, kShortReplyLength + 1, 1},
        {"the length asked for is one less than the setting's", 0, kShortReplyLength - 1, 1},
        // shorter than any frame: nothing goes out
        {"a length no frame has", 0, kFrameOverhead - 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sim().ClearRequests();
        // Also set when the delta is 0, so that the cases about the length asked for run against
        // an unchanged reply and not against the delta of the case before.
        Sim().SetFault(ToByte(CommandCode::ReadLabelPointCount),
                       FaultOf([&](sim::Fault& f) { f.lengthDelta = c.lengthDelta; }));
        Logger logger = MakeLogger(Kind());
        EXPECT_EQ(logger.ExchangeSetting(BuildReadPointCountRequest(logger.Address()), c.replyLength),
                  std::nullopt);
        // When nothing was sent the list is empty, so front() is taken only after that has been
        // checked.
        const std::vector<Seen> seen = SeenRequests();
        EXPECT_EQ(seen.empty(), c.requests == 0);
        if (!seen.empty()) {
            EXPECT_EQ(seen.front(), ExpectedOn({{Via::Chosen, Frame(0x05, 0x24)}}, Kind()).front());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothLinks, LoggerOverLink, ::testing::Values(LinkKind::Serial, LinkKind::Tcp),
                         [](const auto& info) { return LinkName(info.param); });

// On the COM port a table is read by the self-contained serial exchange, which
// takes the frame that arrived in one read; the shared channel would trust the
// count byte and wait for bytes that never come.
TEST_F(LoggerTest, SerialTableReadTakesWhatArrivedWhateverTheCountByteAnnounces) {
    Sim().WithState([](sim::LoggerState& s) {
        // Three labels really fill 3 * 3 = 9 bytes of the ID map and 3 * 4 = 12 of the limits,
        // while the count bytes below announce 60 and 80.
        s.SetUpLabels(3);
        s.countByteOverride[ToByte(CommandCode::ReadLabelIdMap)] = 60;       // 20 entries
        s.countByteOverride[ToByte(CommandCode::ReadLabelTempLimits)] = 80;  // 20 entries
    });
    Logger serial = MakeLogger(LinkKind::Serial);
    const auto idMap = serial.ReadIdMap();
    ASSERT_TRUE(idMap.has_value());
    // Three entries, as many as arrived. Decoding by the announced count would look for 20 and run
    // past the end of the frame.
    EXPECT_EQ(idMap->size(), 3u);
    const auto limits = serial.ReadLabelLimits(LimitKind::Temperature);
    ASSERT_TRUE(limits.has_value());
    EXPECT_EQ(limits->size(), 3u);
    // The download's ID list goes the same way, on a TCP logger too.
    Logger tcp = MakeLogger(LinkKind::Tcp);
    // The logger is set to TCP, yet the list still comes back with three entries. A full-table
    // read over TCP could not have given that, as the next test shows.
    EXPECT_EQ(tcp.ReadLabelIds(), (std::vector<int>{1001, 1002, 1003}));
}

TEST_F(LoggerTest, TcpTableReadNeedsAFullTable) {
    // Over TCP a table is read as a reply of the whole capacity (20 entries);
    // a network of three labels answers less and the read gives nothing.
    Sim().WithState([](sim::LoggerState& s) { s.SetUpLabels(3); });
    Logger tcp = MakeLogger(LinkKind::Tcp);
    EXPECT_FALSE(tcp.ReadIdMap().has_value());
    EXPECT_FALSE(tcp.ReadLabelLimits(LimitKind::Humidity).has_value());
    // The failed reads must not fall back on the serial line, where they would have succeeded.
    for (const Seen& s : SeenRequests()) {
        EXPECT_EQ(s.link, sim::Link::Tcp);
    }
    // The same three labels read over the COM port give a result, so it is the way of reading that
    // refuses them over TCP, not the state of the logger.
    Logger serial = MakeLogger(LinkKind::Serial);
    const auto idMap = serial.ReadIdMap();
    ASSERT_TRUE(idMap.has_value());
    EXPECT_EQ(idMap->size(), 3u);
}

TEST_F(LoggerTest, LabelLimitsOutOfOrderAreRefusedBeforeAnythingIsSent) {
    Logger logger = MakeLogger(LinkKind::Serial);
    // The first row is in order; the second has its upper limit 5 below its lower limit 6. Rows
    // are counted from 0, so the refusal names row 1.
    const std::vector<LimitRow> rows{{"30", "10"}, {"5", "6"}};
    const LabelLimitsWrite w = logger.WriteLabelLimits(LimitKind::Temperature, rows);
    ASSERT_TRUE(w.refusal.has_value());
    EXPECT_EQ(w.refusal->row, 1);
    EXPECT_FALSE(w.written);
    // One bad row stops the whole table: the good row before it is not sent either.
    EXPECT_TRUE(SeenRequests().empty());
}

TEST_F(LoggerTest, LabelWritesNeedTheAcknowledgementByte) {
    // A valid reply whose byte 5 is not 1 is a refusal.
    Sim().WithState([](sim::LoggerState& s) {
        s.ackByteOverride[ToByte(CommandCode::WriteLabelPointCount)] = 0;
        // 2 is not a success either. Here only 1 counts, unlike the record parameters, where 2
        // confirms hours.
        s.ackByteOverride[ToByte(CommandCode::WriteLabelIdMap)] = 2;
        s.ackByteOverride[ToByte(CommandCode::WriteLabelHumLimits)] = 0;
    });
    Logger logger = MakeLogger(LinkKind::Serial);
    const auto count = logger.ExchangeSetting(BuildWritePointCountRequest(logger.Address(), 3), kShortReplyLength);
    // The reply itself is valid and is handed over; it is IsAcknowledged that recognises the
    // refusal. WriteIdMap and WriteLabelLimits make that check themselves and return false.
    ASSERT_TRUE(count.has_value());
    EXPECT_FALSE(IsAcknowledged(*count));
    const std::vector<IdMapRow> ids{{"1", "7"}};
    EXPECT_FALSE(logger.WriteIdMap(ids));
    const std::vector<LimitRow> limits{{"2", "1"}};
    EXPECT_FALSE(logger.WriteLabelLimits(LimitKind::Humidity, limits).written);
    // One request per write: a refusal is a proper answer, so it must not be tried again as
    // silence would be.
    EXPECT_EQ(SeenRequests().size(), 3u);
}

// What a Logger asks of its links, without a logger behind them.
class RecordingLink final : public link::Link {
public:
    // What one Exchange was asked for. The frame is left out, since the test compares how
    // different commands travel and not what they say.
    struct Asked {
        int route;
        link::ReplyShape::Kind shape;
        int length;
        int serialReplyMs;
        int attempts;
        bool operator==(const Asked&) const = default;
    };
    // The links hold a reference to one shared list, so requests on any of the three land in it in
    // call order. The list must outlive the Logger that owns the links.
    RecordingLink(std::vector<Asked>& asked, int route) : asked_(asked), route_(route) {}
    std::optional<Bytes> Exchange(const Bytes&, link::ReplyShape shape, link::Waits waits) override {
        asked_.push_back({route_, shape.kind, shape.length, waits.serialReplyMs, waits.attempts});
        // Answering as a silent logger would lets each method return at once, with no reply to
        // decode. What it gives back does not matter here.
        return std::nullopt;
    }
    LinkKind Kind() const override { return LinkKind::Serial; }

private:
    std::vector<Asked>& asked_;
    int route_;
};

void PrintTo(const RecordingLink::Asked& a, std::ostream* os) {
    *os << "link " << a.route << ", shape " << static_cast<int>(a.shape) << " of " << a.length << ", wait "
        << a.serialReplyMs << " ms, " << a.attempts << " attempts";
}

// A plain setting travels as the device commands do: the operator's link,
// the reply of the length asked for, the same wait and attempts as a switch
// read, and as the version's own read for the version's length.
TEST(LoggerSettingExchange, TakesTheDeviceCommandsLinkWaitAndAttempts) {
    std::vector<RecordingLink::Asked> asked;
    // The numbers 0, 1 and 2 mark the commands, tables and serial links, so a recorded entry shows
    // which of the three the Logger picked.
    link::Links links;
    links.commands = std::make_unique<RecordingLink>(asked, 0);
    links.tables = std::make_unique<RecordingLink>(asked, 1);
    links.serial = std::make_unique<RecordingLink>(asked, 2);
    Logger logger(std::move(links), 1);
    (void)logger.ReadSwitches(SwitchGroup::Alarm);
    (void)logger.ExchangeSetting(BuildReadPointCountRequest(1), kShortReplyLength);
    (void)logger.ExchangeSetting(BuildReadVersionRequest(1), kVersionReplyLength);
    (void)logger.ReadVersion();
    // One entry per call: attempts are passed along as a number for the link to carry out, so even
    // an unanswered call asks its link only once.
    ASSERT_EQ(asked.size(), 4u);
    // The comparison covers route, shape, length, wait and attempts together. A point count read
    // must therefore match the switch read in all five.
    EXPECT_EQ(asked[1], asked[0]);
    // The version read through ExchangeSetting has to travel exactly as ReadVersion does, so a
    // different reply length brings no other link or waits with it.
    EXPECT_EQ(asked[2], asked[3]);
    EXPECT_EQ(asked[2].length, kVersionReplyLength);
}

// The window's link radios: only mode 1 is TCP; the COM number and the
// endpoint travel along whatever the mode.
TEST(LinkSettingsForMode, OnlyModeOneIsTcp) {
    FixedEndpoint endpoint("127.0.0.1", 5000);
    // Mode 2 is included to show that the choice is "1 or not 1": a further mode falls back to the
    // serial line instead of being refused.
    for (const auto& [mode, kind] : {std::pair{0, LinkKind::Serial}, std::pair{1, LinkKind::Tcp},
                                     std::pair{2, LinkKind::Serial}}) {
        const link::LinkSettings settings = link::LinkSettingsForMode(mode, 7, &endpoint);
        EXPECT_EQ(settings.kind, kind) << "mode " << mode;
        EXPECT_EQ(settings.comNumber, 7);
        // The pointer itself is compared: the settings refer to the caller's endpoint and make no
        // copy, so that endpoint has to outlive them.
        EXPECT_EQ(settings.endpoint, &endpoint);
    }
}

}  // namespace
}  // namespace ravex::device
