/*
 * Checks the simulated logger byte for byte: each request frame goes through RespondToRequest with
 * a LoggerState and a given time, and the reply is compared with hex text. A short frame is a
 * start byte (C1 for a request, C2 for a reply), address, command, channel, count, that many data
 * bytes, the end mark 55 and a checksum. Most tests start from KnownState, so expected bytes can
 * be traced to the values set there. Parameterised suites cover reads, write-then-read pairs and
 * malformed frames; single tests cover replies with their own layout. The last tests call
 * LoggerState directly for clock, capacity and generated history.
 */
#include "sim/logger_responder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace ravex::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Bytes must be separated by white space, since each token becomes one byte: "C1 01" gives two,
// while "C101" would be read as one number and cut to its low byte. A token that is not hex makes
// std::stoul throw.
Bytes Hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte) out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
    return out;
}

// The bytes given plus their frame checksum.
Bytes Summed(const std::string& text) {
    // Adds up every byte from the start byte to the end mark and keeps the low eight bits. For C1
    // 01 07 00 00 55 the sum is 0x11E, so 1E is appended.
    Bytes out = Hex(text);
    unsigned sum = 0;
    for (auto b : out) sum += b;
    out.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    return out;
}

// Replies are compared as text so that a failed test prints readable bytes. A missing reply gets
// its own words and so differs from an empty one, which gives an empty string.
std::string ToHex(const std::optional<Bytes>& bytes) {
    if (!bytes) return "(no reply)";
    std::string s;
    // Two digits, a space and the terminating zero fill the four characters exactly.
    char buf[4];
    for (auto b : *bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        s += buf;
    }
    return s;
}

// A fixed present, passed in on each call, so that no result depends on when the tests run.
constexpr std::time_t kNow = 1'700'000'000;

// A logger whose every readable field holds a known value.
LoggerState KnownState() {
    // Temperatures and humidities are in tenths, so 230 is 23.0 and -200 is -20.0. On the wire
    // they are two bytes, low byte first, negatives in two's complement: -200 is 0xFF38 and
    // travels as 38 FF. Many expected replies below spell out these values, so a change here has
    // to be carried into them.
    LoggerState s(LoggerKind::TemperatureHumidity);
    s.SetClockAt({2009, 3, 5, 8, 7, 6}, kNow);
    s.recordInterval = 15;
    s.recordUnit = RecordUnit::Minutes;
    s.SetCapacity(10000);
    s.liveValues = {230, 600};
    s.alarmLimits[0] = {-200, 250};
    s.alarmLimits[1] = {100, 900};
    s.controlLimits[0] = {-50, 300};
    s.controlLimits[1] = {200, 800};
    s.calibSwitches = 0x01;
    s.alarmSwitches = 0x02;
    s.controlSwitches = 0x03;
    s.zeroPoints = {5, -10};
    s.labelPointCount = 2;
    // Each entry takes three bytes in a reply, the label number and then its id low byte first:
    // {7, 0x1234} becomes 07 34 12.
    s.labelIds = {{7, 0x1234}, {8, 0x0009}};
    s.labelTempLimits = {{-200, 250}, {0, 100}};
    s.labelHumLimits = {{200, 800}};
    // Stamps are binary-coded decimal, year to minute: 0x17 is minute 17, ten minutes after the
    // first record.
    s.history = {{{0x09, 0x03, 0x05, 0x08, 0x07}, -100, 100}, {{0x09, 0x03, 0x05, 0x08, 0x17}, 215, 553}};
    // One block for the two labels above: five bytes for each label and then a five-byte stamp, 2
    // * 5 + 5 = 15 bytes. The size reply announces this as 0F 00.
    s.labelHistory = Hex("E6 00 58 02 00 9C FF 64 00 01 10 03 05 08 07");
    return s;
}

std::optional<Bytes> Respond(LoggerState& s, const Bytes& request, std::time_t now = kNow) {
    return RespondToRequest(s, request, now);
}

// The request is a whole frame with its checksum written out, because the test passes it through
// Hex and adds nothing. The name becomes part of the test's name, so it must be unique and hold
// only characters GoogleTest accepts there.
struct ReadCase {
    const char* name;
    std::string request;
    Bytes reply;
};

class ResponderReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ResponderReads, AnswersWithTheExactReply) {
    LoggerState s = KnownState();
    const auto reply = Respond(s, Hex(GetParam().request));
    EXPECT_EQ(ToHex(reply), ToHex(GetParam().reply));
}

// RecordParamsMinutes spells out its reply's checksum instead of using Summed: the bytes add up to
// 0x16A, hence 6A. Its data are interval 0F (15) and capacity 10 27 (0x2710, 10000). The
// HistoryCount reply holds the record count 02 00, the same capacity, the interval and 01 for
// minutes.
INSTANTIATE_TEST_SUITE_P(
    AllReadCommands, ResponderReads,
    ::testing::Values(
        ReadCase{"Clock", "C1 01 07 00 00 55 1E", Summed("C2 01 07 00 06 09 03 05 08 07 06 55")},
        ReadCase{"Version", "C1 01 10 00 00 55 27", Summed("C2 01 10 00 06 31 2E 30 32 2E 33 55")},
        ReadCase{"RecordParamsMinutes", "C1 01 09 00 00 55 20", Hex("C2 01 09 00 03 0F 10 27 55 6A")},
        ReadCase{"LiveValues", "C1 01 01 00 00 55 18", Summed("C2 01 01 00 05 E6 00 58 02 00 55")},
        ReadCase{"AlarmLimitsChannel1", "C1 01 0C 01 00 55 24", Summed("C2 01 0C 01 04 38 FF FA 00 55")},
        ReadCase{"AlarmLimitsChannel2", "C1 01 0C 02 00 55 25", Summed("C2 01 0C 02 04 64 00 84 03 55")},
        ReadCase{"ControlLimitsChannel1", "C1 01 16 01 00 55 2E", Summed("C2 01 16 01 04 CE FF 2C 01 55")},
        ReadCase{"CalibSwitch", "C1 01 06 00 00 55 1D", Summed("C2 01 06 00 01 01 55")},
        ReadCase{"AlarmSwitch", "C1 01 0E 00 00 55 25", Summed("C2 01 0E 00 01 02 55")},
        ReadCase{"ControlSwitch", "C1 01 14 00 00 55 2B", Summed("C2 01 14 00 01 03 55")},
        ReadCase{"ZeroPoint", "C1 01 12 00 00 55 29", Summed("C2 01 12 00 04 05 00 F6 FF 55")},
        ReadCase{"HistoryCount", "C1 01 17 00 00 55 2E",
                 Summed("C2 01 17 00 06 02 00 10 27 0F 01 55")},
        ReadCase{"LabelPointCount", "C1 01 24 00 00 55 3B", Summed("C2 01 24 00 01 02 55")},
        ReadCase{"LabelIdMap", "C1 01 25 00 00 55 3C", Summed("C2 01 25 00 06 07 34 12 08 09 00 55")},
        ReadCase{"LabelHistorySize", "C1 01 26 00 00 55 3D", Summed("C2 01 26 00 03 0F 00 02 55")},
        ReadCase{"LabelTempLimits", "C1 01 29 00 00 55 40",
                 Summed("C2 01 29 00 08 38 FF FA 00 00 00 64 00 55")},
        ReadCase{"LabelHumLimits", "C1 01 2B 00 00 55 42", Summed("C2 01 2B 00 04 C8 00 20 03 55")},
        // Point to point: any address is answered, with the logger's own.
        ReadCase{"AddressZero", "C1 00 07 00 00 55 1D", Summed("C2 01 07 00 06 09 03 05 08 07 06 55")},
        ReadCase{"Address200", "C1 C8 10 00 00 55 EE", Summed("C2 01 10 00 06 31 2E 30 32 2E 33 55")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Responder, CurveReplyCarriesTwentySlotsLowByteFirst) {
    LoggerState s = KnownState();
    const auto reply = Respond(s, Hex("C1 01 04 01 00 55 1C"));
    // ASSERT leaves the test here when there is no reply; the lines below would otherwise read
    // through an empty optional.
    ASSERT_TRUE(reply);
    // Five head bytes, 20 slots of two bytes, the end mark and the checksum: 5 + 40 + 2 = 47.
    ASSERT_EQ(reply->size(), 47u);
    EXPECT_EQ((*reply)[4], 40);
    // Identity temperature curve: slot 1 -40.0 (70 FE), slot 15 100.0 (E8 03), slot 16 unused.
    EXPECT_EQ((*reply)[5], 0x70);
    // 0xFE70 is -400 in two's complement, that is -40.0. Slot n starts at index 5 + 2 * (n - 1),
    // so slot 15 is at 5 + 28 and slot 16 at 5 + 30.
    EXPECT_EQ((*reply)[6], 0xFE);
    EXPECT_EQ((*reply)[5 + 28], 0xE8);
    EXPECT_EQ((*reply)[6 + 28], 0x03);
    EXPECT_EQ((*reply)[5 + 30], 0x00);
    EXPECT_EQ((*reply)[45], 0x55);
}

TEST(Responder, GprsReadIs97BytesWithTheBlockAt5) {
    LoggerState s = KnownState();
    // The values 1 to 90 are all different and none is zero, so a shifted, cut or unfilled block
    // shows up in the comparison.
    for (int i = 0; i < kGprsBlockSize; ++i) s.gprsBlock[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i + 1);
    const auto reply = Respond(s, Hex("C1 00 1A 00 00 55 30"));
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), 97u);
    EXPECT_EQ((*reply)[4], 90);
    for (int i = 0; i < kGprsBlockSize; ++i) EXPECT_EQ((*reply)[5 + static_cast<std::size_t>(i)], i + 1);
    EXPECT_EQ((*reply)[95], 0x55);
}

// The count byte tells the two forms apart: three data bytes for minutes, four for hours, where
// the extra 00 follows the capacity. The raw capacity bytes are set directly and must come back
// unchanged, low byte first.
TEST(Responder, RecordParamsInHoursCarryATrailingZero) {
    LoggerState s = KnownState();
    s.recordUnit = RecordUnit::Hours;
    s.recordInterval = 2;
    s.capacityLow = 0xE8;
    s.capacityHigh = 0x83;
    EXPECT_EQ(ToHex(Respond(s, Hex("C1 01 09 00 00 55 20"))), ToHex(Summed("C2 01 09 00 04 02 E8 83 00 55")));
}

TEST(Responder, LiveAlarmByteFollowsSwitchesAndLimits) {
    LoggerState s = KnownState();
    s.liveValues = {300, 950};  // channel 1 above 25.0, channel 2 above 90.0
    s.alarmSwitches = 0x03;
    // The alarm byte follows the five head bytes and two values of two bytes, hence index 9. With
    // both switches on and both values over their upper limits it is 3; with the switches off the
    // same values give 0.
    EXPECT_EQ((*Respond(s, Hex("C1 01 01 00 00 55 18")))[9], 0x03);
    s.alarmSwitches = 0x00;
    EXPECT_EQ((*Respond(s, Hex("C1 01 01 00 00 55 18")))[9], 0x00);
}

// A write, its acknowledgement, and the read that must show what was written.
struct RoundTripCase {
    // Unlike in ReadCase, write and read are given without a checksum, which the test adds through
    // Summed. The two expected replies are complete frames.
    const char* name;
    std::string write;
    Bytes ack;
    std::string read;
    Bytes readReply;
};

class ResponderWrites : public ::testing::TestWithParam<RoundTripCase> {};

// Both requests go to the same state, write first, so the read shows what the write stored. Each
// case starts from a new KnownState.
TEST_P(ResponderWrites, AreAcknowledgedAndReadBack) {
    LoggerState s = KnownState();
    const auto& c = GetParam();
    EXPECT_EQ(ToHex(Respond(s, Summed(c.write))), ToHex(c.ack));
    EXPECT_EQ(ToHex(Respond(s, Summed(c.read))), ToHex(c.readReply));
}

// The acknowledgement carries 01, but 02 after record parameters in the hours form. Writing label
// limits replaces the whole table: the temperature case writes one pair over two, and the count
// read back drops from 08 to 04. In RecordParamsMinutes, 1E 88 13 is interval 30 and capacity
// 0x1388, 5000.
INSTANTIATE_TEST_SUITE_P(
    EveryWritableGroup, ResponderWrites,
    ::testing::Values(
        RoundTripCase{"RecordParamsMinutes", "C1 01 08 00 03 1E 88 13 55", Summed("C2 01 08 00 01 01 55"),
                      "C1 01 09 00 00 55", Summed("C2 01 09 00 03 1E 88 13 55")},
        RoundTripCase{"RecordParamsHours", "C1 01 08 00 04 0C 2C 01 00 55", Summed("C2 01 08 00 01 02 55"),
                      "C1 01 09 00 00 55", Summed("C2 01 09 00 04 0C 2C 01 00 55")},
        // 40000 is kept as the logger stores it and comes back with the sign bit set.
        RoundTripCase{"Capacity40000", "C1 01 08 00 03 0A 40 9C 55", Summed("C2 01 08 00 01 01 55"),
                      "C1 01 09 00 00 55", Summed("C2 01 09 00 03 0A 40 9C 55")},
        RoundTripCase{"AlarmLimitsChannel1", "C1 01 0B 01 04 38 FF FA 00 55", Summed("C2 01 0B 01 01 01 55"),
                      "C1 01 0C 01 00 55", Summed("C2 01 0C 01 04 38 FF FA 00 55")},
        RoundTripCase{"ControlLimitsChannel2", "C1 01 15 02 04 9C FF E8 03 55",
                      Summed("C2 01 15 02 01 01 55"), "C1 01 16 02 00 55",
                      Summed("C2 01 16 02 04 9C FF E8 03 55")},
        RoundTripCase{"CalibSwitch", "C1 01 05 00 01 02 55", Summed("C2 01 05 00 01 01 55"),
                      "C1 01 06 00 00 55", Summed("C2 01 06 00 01 02 55")},
        RoundTripCase{"AlarmSwitch", "C1 01 0D 00 01 03 55", Summed("C2 01 0D 00 01 01 55"),
                      "C1 01 0E 00 00 55", Summed("C2 01 0E 00 01 03 55")},
        RoundTripCase{"ControlSwitch", "C1 01 13 00 01 00 55", Summed("C2 01 13 00 01 01 55"),
                      "C1 01 14 00 00 55", Summed("C2 01 14 00 01 00 55")},
        RoundTripCase{"ZeroPoint", "C1 01 11 00 04 F6 FF 05 00 55", Summed("C2 01 11 00 01 01 55"),
                      "C1 01 12 00 00 55", Summed("C2 01 12 00 04 F6 FF 05 00 55")},
        RoundTripCase{"LabelPointCount", "C1 01 22 00 01 05 55", Summed("C2 01 22 00 01 01 55"),
                      "C1 01 24 00 00 55", Summed("C2 01 24 00 01 05 55")},
        RoundTripCase{"LabelIdMap", "C1 01 23 00 09 07 34 12 02 0A 00 03 FF FF 55",
                      Summed("C2 01 23 00 01 01 55"), "C1 01 25 00 00 55",
                      Summed("C2 01 25 00 09 07 34 12 02 0A 00 03 FF FF 55")},
        RoundTripCase{"LabelTempLimits", "C1 01 2A 00 04 38 FF FA 00 55", Summed("C2 01 2A 00 01 01 55"),
                      "C1 01 29 00 00 55", Summed("C2 01 29 00 04 38 FF FA 00 55")},
        RoundTripCase{"LabelHumLimits", "C1 01 2C 00 08 C8 00 20 03 00 00 E8 03 55",
                      Summed("C2 01 2C 00 01 01 55"), "C1 01 2B 00 00 55",
                      Summed("C2 01 2B 00 08 C8 00 20 03 00 00 E8 03 55")},
        RoundTripCase{"ClearHistory", "C1 01 0A 00 00 55", Summed("C2 01 0A 00 01 01 55"),
                      "C1 01 17 00 00 55", Summed("C2 01 17 00 06 00 00 10 27 0F 01 55")},
        // Set address is sent to the old address; the logger answers with its new one from then on.
        RoundTripCase{"SetAddress", "C1 01 02 00 01 05 55", Summed("C2 05 02 00 01 01 55"),
                      "C1 05 10 00 00 55", Summed("C2 05 10 00 06 31 2E 30 32 2E 33 55")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Responder, CurveWriteReadsBackOnItsOwnChannelOnly) {
    LoggerState s = KnownState();
    Bytes slots;
    // Slot k holds the bytes k and 0x80 | k, so no two bytes are equal and a swapped pair or a
    // misplaced slot is noticed.
    for (int k = 0; k < kCurveSlots; ++k) {
        slots.push_back(static_cast<std::uint8_t>(k));
        slots.push_back(static_cast<std::uint8_t>(0x80 | k));
    }
    Bytes write = Hex("C1 01 03 02 28");
    write.insert(write.end(), slots.begin(), slots.end());
    write.push_back(0x55);
    unsigned sum = 0;
    for (auto b : write) sum += b;
    // The cast keeps the low eight bits, the same result as the mask in Summed.
    write.push_back(static_cast<std::uint8_t>(sum));
    ASSERT_EQ(write.size(), 47u);
    EXPECT_EQ(ToHex(Respond(s, write)), ToHex(Summed("C2 01 03 02 01 01 55")));

    const auto channel2 = Respond(s, Hex("C1 01 04 02 00 55 1D"));
    ASSERT_TRUE(channel2);
    // The end of the range is exclusive: indexes 5 to 44 are the 40 data bytes, and 45 is the end
    // mark.
    EXPECT_EQ(Bytes(channel2->begin() + 5, channel2->begin() + 45), slots);
    const auto channel1 = Respond(s, Hex("C1 01 04 01 00 55 1C"));
    ASSERT_TRUE(channel1);
    EXPECT_EQ((*channel1)[5], 0x70);  // still the identity curve
}

TEST(Responder, WriteClockSetsARunningClockAndReportsTheOwnAddress) {
    LoggerState s = KnownState();
    s.address = 7;
    // The program always sends address 0 here and takes over reply byte 1.
    EXPECT_EQ(ToHex(Respond(s, Hex("C1 00 0F 00 06 12 11 30 23 59 58 55 52"))),
              ToHex(Summed("C2 07 0F 00 01 01 55")));
    // Read at the same kNow as the write, so no second has passed and the stamp is exactly the one
    // written, 2012-11-30 23:59:58. Ten seconds more gives 2012-12-01 00:00:08.
    EXPECT_EQ(ToHex(Respond(s, Hex("C1 07 07 00 00 55 24"))), ToHex(Summed("C2 07 07 00 06 12 11 30 23 59 58 55")));
    // Ten seconds later the logger's clock has moved on, across the month.
    EXPECT_EQ(ToHex(Respond(s, Hex("C1 07 07 00 00 55 24"), kNow + 10)),
              ToHex(Summed("C2 07 07 00 06 12 12 01 00 00 08 55")));
}

// The count 5B says 91, but the block has 90 bytes. Going by the count, the frame would be 5 + 91
// + 2 = 98 bytes and a receiver would wait for one that never comes; the length for this command
// is therefore fixed at 97.
TEST(Responder, GprsWriteIsFramedAt97BytesDespiteItsCountOf91) {
    LoggerState s = KnownState();
    Bytes block(kGprsBlockSize);
    for (int i = 0; i < kGprsBlockSize; ++i) block[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0xA0 ^ i);
    Bytes write = Hex("C1 00 19 00 5B");
    write.insert(write.end(), block.begin(), block.end());
    write.push_back(0x55);
    unsigned sum = 0;
    for (auto b : write) sum += b;
    write.push_back(static_cast<std::uint8_t>(sum));
    ASSERT_EQ(write.size(), 97u);
    EXPECT_EQ(RequestFrameLength(write), 97);
    EXPECT_EQ(ToHex(Respond(s, write)), ToHex(Summed("C2 01 19 00 01 01 55")));
    const auto read = Respond(s, Hex("C1 00 1A 00 00 55 30"));
    ASSERT_TRUE(read);
    EXPECT_EQ(Bytes(read->begin() + 5, read->begin() + 95), block);
}

// Command 17 has two meanings: with no parameters it reports the record count, with two it sends
// that many records, the number low byte first. Each record is a five-byte stamp, two values and a
// closing 00. Two records make a count of 20 (14) and a frame of 6 + 20 + 2 = 28 bytes.
TEST(Responder, HistoryBulkReplyHasASixByteHeadAndTenBytesPerRecord) {
    LoggerState s = KnownState();
    const auto reply = Respond(s, Summed("C1 01 17 00 02 02 00 55"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(ToHex(reply), ToHex(Summed("C2 01 17 00 14 00 "
                                         "09 03 05 08 07 9C FF 64 00 00 "
                                         "09 03 05 08 17 D7 00 29 02 00 55")));
}

TEST(Responder, BulkRepliesNeverInventRecords) {
    LoggerState s = KnownState();
    s.GenerateHistory(300, {2010, 1, 1, 0, 0, 0}, 5);
    const auto some = Respond(s, Summed("C1 01 17 00 02 2C 01 55"));  // all 300
    ASSERT_TRUE(some);
    EXPECT_EQ(some->size(), 10u * 300 + 8);
    // The end mark comes straight after the six-byte head and the 3000 record bytes, at index
    // 3006.
    EXPECT_EQ((*some)[10u * 300 + 6], 0x55);
    // More than stored: what is there, a reply shorter than asked for.
    const auto more = Respond(s, Summed("C1 01 17 00 02 F4 01 55"));  // 500
    ASSERT_TRUE(more);
    EXPECT_EQ(more->size(), 10u * 300 + 8);

    // Label history is asked for in bytes, not in records: 0F 00 fetches the whole 15-byte block,
    // and 05 00 below gets just its first five, a frame of 5 + 8 = 13.
    const auto label = Respond(s, Summed("C1 01 27 00 02 0F 00 55"));
    ASSERT_TRUE(label);
    EXPECT_EQ(ToHex(label), ToHex(Summed("C2 01 27 00 0F 00 E6 00 58 02 00 9C FF 64 00 01 10 03 05 08 07 55")));
    const auto labelPart = Respond(s, Summed("C1 01 27 00 02 05 00 55"));
    ASSERT_TRUE(labelPart);
    EXPECT_EQ(labelPart->size(), 5u + 8);
}

// The overrides alter what a reply claims, not the data it carries, and are keyed by command code.
// The checksum is taken over the altered bytes, so these frames still add up: 5A claims 90 bytes,
// 30 entries of three, while six follow.
TEST(Responder, OverridesProvokeBadAnnouncements) {
    LoggerState s = KnownState();
    s.announcedHistoryCount = 0x8005;      // -5: sign bit set
    s.announcedLabelHistorySize = 0x0400;  // more than stored
    s.countByteOverride[0x25] = 0x5A;      // claims 30 labels, carries 2
    s.ackByteOverride[0x08] = 2;           // an hours ack after a minutes write
    EXPECT_EQ(ToHex(Respond(s, Hex("C1 01 17 00 00 55 2E"))), ToHex(Summed("C2 01 17 00 06 05 80 10 27 0F 01 55")));
    EXPECT_EQ(ToHex(Respond(s, Hex("C1 01 26 00 00 55 3D"))), ToHex(Summed("C2 01 26 00 03 00 04 02 55")));
    EXPECT_EQ(ToHex(Respond(s, Hex("C1 01 25 00 00 55 3C"))), ToHex(Summed("C2 01 25 00 5A 07 34 12 08 09 00 55")));
    EXPECT_EQ(ToHex(Respond(s, Summed("C1 01 08 00 03 1E 88 13 55"))), ToHex(Summed("C2 01 08 00 01 02 55")));
}

TEST(Responder, LabelTablesBeyondTwentyEntriesAreServedAsStored) {
    LoggerState s = KnownState();
    s.SetUpLabels(25);
    const auto reply = Respond(s, Hex("C1 01 25 00 00 55 3C"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->size(), 3u * 25 + 7);
    EXPECT_EQ((*reply)[4], 75);
}

// The request holds the exact bytes to send, with no checksum added by the test, since some cases
// need a wrong or missing one.
struct MalformedCase {
    const char* name;
    Bytes request;
};

class ResponderMalformed : public ::testing::TestWithParam<MalformedCase> {};

// The state is passed by reference and could be altered by a request that gets no answer, so
// copies of the limits and ids are taken beforehand.
TEST_P(ResponderMalformed, GetsNoReplyAndChangesNothing) {
    LoggerState s = KnownState();
    const auto before = s.alarmLimits;
    const auto ids = s.labelIds;
    EXPECT_EQ(ToHex(Respond(s, GetParam().request)), "(no reply)");
    EXPECT_EQ(s.alarmLimits, before);
    EXPECT_EQ(s.labelIds, ids);
}

// Each frame breaks one rule and keeps the others where it can: BadEndMark has a correct checksum,
// while BadChecksum ends in 59 where the sum gives 58. Truncated has 10 bytes, but its count of 4
// calls for 5 + 4 + 2 = 11. IdMapNotWholeEntries carries four bytes, not a multiple of three.
INSTANTIATE_TEST_SUITE_P(
    Frames, ResponderMalformed,
    ::testing::Values(
        MalformedCase{"BadChecksum", Hex("C1 01 0B 01 04 38 FF FA 00 55 59")},
        MalformedCase{"BadEndMark", Summed("C1 01 0B 01 04 38 FF FA 00 56")},
        MalformedCase{"ReplyStartByte", Summed("C2 01 0B 01 04 38 FF FA 00 55")},
        MalformedCase{"Truncated", Hex("C1 01 0B 01 04 38 FF FA 00 55")},
        MalformedCase{"TooShortForAHead", Hex("C1 01 07")},
        // A code no command has; a new command takes one of the free codes below it.
        MalformedCase{"UnknownCommand", Summed("C1 01 3F 00 00 55")},
        MalformedCase{"ReadWithParameters", Summed("C1 01 07 00 01 00 55")},
        MalformedCase{"LimitWriteTooShort", Summed("C1 01 0B 01 02 38 FF 55")},
        MalformedCase{"LimitWriteChannel0", Summed("C1 01 0B 00 04 38 FF FA 00 55")},
        MalformedCase{"LimitReadChannel3", Summed("C1 01 0C 03 00 55")},
        MalformedCase{"IdMapNotWholeEntries", Summed("C1 01 23 00 04 07 34 12 08 55")},
        MalformedCase{"HistoryWithOneParameter", Summed("C1 01 17 00 01 05 55")}),
    [](const auto& info) { return std::string(info.param.name); });

// The first five bytes are enough to tell the length: the count plus 7, so 0x28 gives 40 + 7 = 47.
// With four bytes the count has not arrived yet and the result is 0, meaning not known.
TEST(RequestFraming, LengthComesFromTheCountByteExceptForTheGprsWrite) {
    EXPECT_EQ(RequestFrameLength(Hex("C1 01 07 00 00")), 7);
    EXPECT_EQ(RequestFrameLength(Hex("C1 01 03 01 28")), 47);
    EXPECT_EQ(RequestFrameLength(Hex("C1 00 19 00 5B")), 97);
    EXPECT_EQ(RequestFrameLength(Hex("C1 00 19 00 5A")), 97);
    EXPECT_EQ(RequestFrameLength(Hex("C1 01 07 00")), 0);
}

TEST(LoggerStateTest, CapacityKeepsTheRawBytes) {
    LoggerState s;
    s.SetCapacity(40000);
    EXPECT_EQ(s.capacityLow, 0x40);
    EXPECT_EQ(s.capacityHigh, 0x9C);
    // The top bit is a sign and the other 15 bits are the size, not two's complement: 40000 is
    // 0x9C40, and without its top bit 0x1C40 is 7232.
    EXPECT_EQ(s.Capacity(), -7232);
}

TEST(LoggerStateTest, ClockOffsetRoundTripsAndRuns) {
    LoggerState s;
    s.SetClockAt({2020, 2, 29, 23, 59, 30}, kNow);
    EXPECT_EQ(s.ClockAt(kNow), (ClockTime{2020, 2, 29, 23, 59, 30}));
    EXPECT_EQ(s.ClockAt(kNow + 45), (ClockTime{2020, 3, 1, 0, 0, 15}));
    // With no offset the clock shows the host's local time. The expected value comes from
    // localtime_r, so the test holds whatever the time zone.
    s.clockOffsetSeconds = 0;
    std::tm local{};
    localtime_r(&kNow, &local);
    EXPECT_EQ(s.ClockAt(kNow), (ClockTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                          local.tm_hour, local.tm_min, local.tm_sec}));
}

// Ten minutes after 23:50 on 31 December is midnight of the next year, so the two-digit year goes
// from 0x09 to 0x10, which is decimal 10 in this coding.
TEST(LoggerStateTest, GeneratedHistoryStepsByTheIntervalAcrossTheYear) {
    LoggerState s(LoggerKind::SingleTemperature);
    s.GenerateHistory(3, {2009, 12, 31, 23, 50, 0}, 10);
    ASSERT_EQ(s.history.size(), 3u);
    EXPECT_EQ(s.history[0].stamp, (BcdStamp{0x09, 0x12, 0x31, 0x23, 0x50}));
    EXPECT_EQ(s.history[1].stamp, (BcdStamp{0x10, 0x01, 0x01, 0x00, 0x00}));
    EXPECT_EQ(s.history[2].stamp, (BcdStamp{0x10, 0x01, 0x01, 0x00, 0x10}));
    for (const auto& r : s.history) {
        EXPECT_GT(r.channel1, 100);  // a room, not zeros
        EXPECT_LT(r.channel1, 300);
        EXPECT_EQ(r.channel2, 0);    // one channel
    }
}

TEST(LoggerStateTest, GeneratedLabelHistoryFollowsTheIdTable) {
    LoggerState s(LoggerKind::Label);
    s.SetUpLabels(3);
    s.GenerateLabelHistory(2, {2010, 3, 5, 8, 7, 0}, 30);
    // Three labels of five bytes plus the stamp make 20 bytes a block, and two blocks make 40. The
    // second stamp therefore starts at 20 + 15 = 35 and is 30 minutes later, minute 37.
    ASSERT_EQ(s.LabelBlockSize(), 20);
    ASSERT_EQ(s.labelHistory.size(), 40u);
    // Stamp after the three labels' five bytes each.
    EXPECT_EQ(Bytes(s.labelHistory.begin() + 15, s.labelHistory.begin() + 20), Hex("10 03 05 08 07"));
    EXPECT_EQ(Bytes(s.labelHistory.begin() + 35, s.labelHistory.begin() + 40), Hex("10 03 05 08 37"));
    // The size reply announces the payload.
    const auto size = RespondToRequest(s, Hex("C1 01 26 00 00 55 3D"), kNow);
    ASSERT_TRUE(size);
    EXPECT_EQ((*size)[5], 40);
    EXPECT_EQ((*size)[6], 0);
}

}  // namespace
}  // namespace ravex::sim
