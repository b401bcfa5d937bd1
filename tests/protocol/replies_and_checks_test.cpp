// Reply decoding, input checks and the messages of the main window's commands.
#include "protocol/device_requests.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include <clocale>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/frame.h"

using namespace ravex::protocol;

namespace ravex::commands {
namespace {

using Texts = std::vector<std::string>;

// A well-formed reply from address 1 carrying `data`.
Bytes Reply(protocol::CommandCode command, const Bytes& data, std::uint8_t address = 0x01) {
    Bytes frame;
    // Room for the whole frame first: one allocation, and GCC 12 no longer
    // warns falsely (-Warray-bounds) about inserting an empty `data`.
    frame.reserve(data.size() + 7);
    // Byte 4 holds the data length and the data starts at index 5, so "byte 5" in the cases below
    // means the first data byte. A frame without data is 7 bytes long.
    frame = {0xC2, address, protocol::ToByte(command), 0x00, static_cast<std::uint8_t>(data.size())};
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(0x55);
    frame.push_back(protocol::ComputeFrameChecksum(frame.data(), static_cast<int>(frame.size())));
    return frame;
}

// --- number texts -------------------------------------------------------------

TEST(NumberTexts, PrintOneDecimalLikeTheCLibrary) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {-0.5, "-0.5"},   {25.0, "25.0"}, {-3276.8, "-3276.8"}, {3276.7, "3276.7"},
        {0.0, "0.0"},     {-0.1, "-0.1"}, {23.0, "23.0"},       {0.25, "0.2"},  // half to even, as printf
        {1e6, "1000000.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatTenthsValue(c.value), c.text) << c.value;
    }
    EXPECT_EQ(FormatInteger(-7232), "-7232");
    EXPECT_EQ(FormatInteger(256), "256");
}

TEST(NumberTexts, TenthsPrintAsTheirValueWithOneDecimal) {
    // The hard values are small negatives and the extremes. -5 / 10 is 0 in integer division,
    // which has no sign, so the minus of -0.5 must come from the number itself. INT_MIN has no
    // positive counterpart in int, so plain negation would overflow.
    const struct {
        int tenths;
        const char* text;
    } cases[] = {
        {230, "23.0"},       {235, "23.5"},     {0, "0.0"},          {-5, "-0.5"},
        {-1, "-0.1"},        {-10, "-1.0"},     {-200, "-20.0"},     {9, "0.9"},
        {32767, "3276.7"},   {-32768, "-3276.8"}, {65535, "6553.5"},  // wider than the wire's 16 bits
        {INT_MAX, "214748364.7"}, {INT_MIN, "-214748364.8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TenthsText(c.tenths), c.text) << c.tenths;
    }
    // Every value the 16-bit fields carry reads as the C library printed the
    // value divided by ten, which is what the windows always showed.
    for (int tenths = -32768; tenths <= 32767; ++tenths) {
        // ASSERT ends the test at the first mismatch instead of reporting up to 65536 of them. The
        // counter is an int because a 16-bit one could never exceed 32767 and end the loop.
        ASSERT_EQ(TenthsText(tenths), FormatTenthsValue(tenths / 10.0)) << tenths;
    }
}

// Qt applications may switch LC_NUMERIC to the user's locale; the texts must
// keep their point.
TEST(NumberTexts, KeepThePointUnderACommaLocale) {
    const char* const commaLocales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8",
                                        "ru_RU.UTF-8", "nl_NL.UTF-8"};
    // The name is copied into a string because a later setlocale call may overwrite the buffer it
    // returned.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    const char* chosen = nullptr;
    for (const char* name : commaLocales) {
        // A successful call already switches the locale, so leaving the loop at once keeps the
        // comma locale in force for the calls below. A failed call returns null and changes
        // nothing, so the skip path has nothing to restore.
        if (std::setlocale(LC_NUMERIC, name) != nullptr) {
            chosen = name;
            break;
        }
    }
    if (chosen == nullptr) {
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    const std::string local = FormatTenthsValue(-3276.8);
    const std::string tenths = TenthsText(-200);
    // Both texts are taken under the comma locale, and the old one is put back before the
    // expectations, so neither they nor later tests run under it.
    std::setlocale(LC_NUMERIC, previous.c_str());
    EXPECT_EQ(local, "-3276.8") << chosen;
    EXPECT_EQ(tenths, "-20.0") << chosen;
}

// --- decoders see only replies of their own length ------------------------------

TEST(ReplyDecoders, RefuseRepliesOfAnotherLength) {
    // A reply is 7 bytes plus its data. The list leaves out 8, 10, 11 and 13, the lengths of
    // complete switch, recording, limit and clock replies. 12 is the length of a live-values reply
    // with its 5 data bytes, which is why that decoder is guarded below.
    for (const int length : {0, 7, 9, 12, 14}) {
        SCOPED_TRACE(length);
        const Bytes reply(static_cast<std::size_t>(length), 0x00);
        if (length != kVersionReplyLength) {
            EXPECT_FALSE(DecodeVersionReply(reply).has_value());
        }
        if (length != kClockReplyLength) {
            EXPECT_FALSE(DecodeClockReply(reply).has_value());
        }
        EXPECT_FALSE(DecodeWriteClockReply(reply).has_value());
        EXPECT_FALSE(DecodeRecordParamsReply(reply).has_value());
        EXPECT_FALSE(DecodeSwitchReply(reply).has_value());
        EXPECT_FALSE(DecodeLimitsReply(reply).has_value());
        if (length != kLiveValuesReplyLength) {
            EXPECT_FALSE(DecodeLiveValuesReply(reply, 2).has_value());
        }
    }
}

// --- identity and clock -----------------------------------------------------------

TEST(VersionReply, KeepsSignedDifferencesFromZeroAndPrintsThemAsLowercaseHex) {
    // Each number is its byte minus '0' (48), with no check that it is a digit: bytes 5 and 7 give
    // the hardware version, 8 and 10 the software. '?' is 63 and gives 15, printed as f. 0xFF
    // gives 207, printed as cf, which needs the byte read as unsigned. '/' is 47 and gives -1.
    const struct {
        Bytes data;  // bytes 5..10
        LoggerVersion version;
        const char* hardware;
        const char* software;
    } cases[] = {
        {{'1', 'x', '0', '2', 'y', '3'}, {{1, 0}, {2, 3}}, "1.0", "2.3"},  // bytes 6 and 9 are not read
        {{'1', '.', '2', '9', '.', ':'}, {{1, 2}, {9, 10}}, "1.2", "9.a"},
        {{'?', '.', 'A', 'a', '.', 0xFF}, {{15, 17}, {49, 207}}, "f.11", "31.cf"},
        // Below '0' the difference is negative and prints as 32-bit hex.
        {{'/', '.', 0x00, '0', '.', '0'}, {{-1, -48}, {0, 0}}, "ffffffff.ffffffd0", "0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hardware);
        const auto version = DecodeVersionReply(Reply(protocol::CommandCode::ReadVersion, c.data));
        ASSERT_TRUE(version.has_value());
        EXPECT_EQ(*version, c.version);
        EXPECT_EQ(VersionText(version->hardware), c.hardware);
        EXPECT_EQ(VersionText(version->software), c.software);
    }
}

TEST(ClockReply, DecodesBcdWithoutADigitCheck) {
    // The six bytes are year, month, day, hour, minute and second, and the year counts from 2000.
    // Each is decoded as high nibble * 10 + low nibble even when a nibble exceeds 9: 0xFF is 15 *
    // 10 + 15 = 165. Recognizing such a time as impossible is left to IsRealClockTime.
    const struct {
        Bytes data;
        ClockTime clock;
        const char* text;
    } cases[] = {
        {{0x09, 0x03, 0x05, 0x08, 0x07, 0x06}, {2009, 3, 5, 8, 7, 6}, "2009-03-05 08:07:06"},
        {{0x12, 0x11, 0x30, 0x23, 0x59, 0x58}, {2012, 11, 30, 23, 59, 58}, "2012-11-30 23:59:58"},
        {{0x1A, 0x00, 0x00, 0x00, 0x00, 0x00}, {2020, 0, 0, 0, 0, 0}, "2020-00-00 00:00:00"},  // 1*10 + 10
        // Two digits at least, never cut: 0xFF decodes as 165.
        {{0x00, 0x01, 0x01, 0x00, 0xFF, 0x0F}, {2000, 1, 1, 0, 165, 15}, "2000-01-01 00:165:15"},
        {{0x99, 0x12, 0x31, 0x23, 0x59, 0x59}, {2099, 12, 31, 23, 59, 59}, "2099-12-31 23:59:59"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto clock = DecodeClockReply(Reply(protocol::CommandCode::ReadClock, c.data));
        ASSERT_TRUE(clock.has_value());
        EXPECT_EQ(*clock, c.clock);
        EXPECT_EQ(ClockText(*clock), c.text);
    }
    // The clock read and a clock of the PC print alike.
    EXPECT_EQ(ClockText({2031, 1, 2, 3, 4, 5}), "2031-01-02 03:04:05");
}

TEST(ClockReply, OnlyATimeThatExistsIsARealClock) {
    // The length of February follows the leap rule: 2000 divides by 400 and has a 29th, 2100
    // divides by 100 but not by 400 and has none. Month 0, day 0 and minute 165 are results
    // DecodeClockReply can return. Second 60 is refused, so a leap second does not count as real.
    const struct {
        ClockTime clock;
        bool real;
    } cases[] = {
        {{2024, 2, 29, 23, 59, 59}, true},  {{2023, 2, 29, 12, 0, 0}, false},
        {{2100, 2, 29, 12, 0, 0}, false},   {{2000, 2, 29, 0, 0, 0}, true},
        {{2024, 12, 31, 0, 0, 0}, true},    {{2024, 4, 31, 0, 0, 0}, false},
        {{2020, 0, 0, 0, 0, 0}, false},     {{2024, 13, 1, 0, 0, 0}, false},
        {{2024, 1, 1, 24, 0, 0}, false},    {{2000, 1, 1, 0, 165, 15}, false},
        {{2000, 1, 1, 0, 0, 60}, false},    {{2024, 1, 32, 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsRealClockTime(c.clock), c.real) << ClockText(c.clock);
    }
}

TEST(WriteClock, TakesTheAnsweringAddressAndTheLocalTime) {
    EXPECT_EQ(DecodeWriteClockReply(Reply(protocol::CommandCode::WriteClock, {0x00}, 7)), 7);
    // Unsigned: 0xC8 is 200, not -56.
    EXPECT_EQ(DecodeWriteClockReply(Reply(protocol::CommandCode::WriteClock, {0x00}, 0xC8)), 200);
    // Address 0 is a value like any other: the result must be an optional holding 0, not an empty
    // one.
    EXPECT_EQ(DecodeWriteClockReply(Reply(protocol::CommandCode::WriteClock, {0x00}, 0x00)), 0);

    std::tm tm{};
    tm.tm_year = 112;  // 2012
    tm.tm_mon = 10;    // November
    tm.tm_mday = 30;
    tm.tm_hour = 23;
    tm.tm_min = 59;
    tm.tm_sec = 58;
    // The year goes out as its last two digits in BCD, 0x12. The caller passes no address and the
    // request carries 0x00, so it is the reply that tells which logger answered. The bytes add up
    // to 0x252, of which 0x52 is sent.
    const Bytes expected{0xC1, 0x00, 0x0F, 0x00, 0x06, 0x12, 0x11, 0x30, 0x23, 0x59, 0x58, 0x55, 0x52};
    EXPECT_EQ(BuildWriteClockRequest(ClockTimeFromTm(tm)), expected);
}

TEST(SetAddress, ShowsTheWholeNewAddress) {
    EXPECT_EQ(NewAddressText(5), "5");
    EXPECT_EQ(NewAddressText(256), "256");  // the frame carried 0x00
    EXPECT_EQ(NewAddressText(0), "0");
}

// --- recording parameters ------------------------------------------------------------

TEST(RecordParamsReply, UnitFollowsTheLength) {
    // Three data bytes mean minutes and four mean hours. Byte 5 is the interval, bytes 6 and 7 the
    // capacity, low byte first, with bit 15 as a sign over a 15-bit magnitude. E8 83 is 0x83E8, so
    // 0x3E8 = 1000 made negative; two's complement would have given -31768.
    const struct {
        const char* name;
        Bytes reply;
        RecordParamsReading reading;
    } cases[] = {
        {"Minutes", {0xC2, 0x01, 0x09, 0x00, 0x03, 0x0F, 0x10, 0x27, 0x55, 0x6A},
         {RecordUnit::Minutes, 15, 10000}},
        {"HoursNegative", Reply(protocol::CommandCode::ReadRecordParams, {0x02, 0xE8, 0x83, 0x00}),
         {RecordUnit::Hours, 2, -1000}},
        // What a write of 40000 leaves in the logger reads back negative.
        {"CapacityAbove32767", {0xC2, 0x01, 0x09, 0x00, 0x03, 0x1E, 0x40, 0x9C, 0x55, 0x1E},
         {RecordUnit::Minutes, 30, -7232}},
        {"IntervalIsUnsigned", Reply(protocol::CommandCode::ReadRecordParams, {0xFF, 0x00, 0x00}),
         {RecordUnit::Minutes, 255, 0}},
        // 0x8000 is a sign with no magnitude.
        {"MinusZero", Reply(protocol::CommandCode::ReadRecordParams, {0x01, 0x00, 0x80}),
         {RecordUnit::Minutes, 1, 0}},
        {"LargestMagnitudes", Reply(protocol::CommandCode::ReadRecordParams, {0x17, 0xFF, 0xFF, 0x00}),
         {RecordUnit::Hours, 23, -32767}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeRecordParamsReply(c.reply), c.reading);
    }
}

TEST(RecordParamsReply, ShortFramesDoNotHoldTheFields) {
    // Valid frames, but their end mark and checksum would stand in the fields.
    EXPECT_FALSE(DecodeRecordParamsReply(Reply(protocol::CommandCode::ReadRecordParams, {0x0F})));
    // With two data bytes, byte 7 is already the end mark 0x55, and the capacity would come out as
    // 0x5510.
    EXPECT_FALSE(DecodeRecordParamsReply(Reply(protocol::CommandCode::ReadRecordParams, {0x0F, 0x10})));
}

TEST(RecordParamsCheck, IntervalByUnitFirstThenCapacity) {
    // Hours run from 1 to 23, minutes from 1 to 59 and the capacity from 1 to 32767; nullopt means
    // accepted. The unit matters: 30 passes as minutes and fails as hours. Hours 24 with capacity
    // 40000 breaks both rules and gets the interval's message.
    const struct {
        RecordUnit unit;
        int interval;
        int capacity;
        std::optional<std::string> message;
    } cases[] = {
        {RecordUnit::Hours, 24, 100, kMsgHourIntervalOutOfRange},
        {RecordUnit::Hours, 0, 100, kMsgHourIntervalOutOfRange},
        {RecordUnit::Hours, 30, 100, kMsgHourIntervalOutOfRange},
        {RecordUnit::Minutes, 30, 100, std::nullopt},
        {RecordUnit::Minutes, 60, 100, kMsgMinuteIntervalOutOfRange},
        {RecordUnit::Minutes, 0, 100, kMsgMinuteIntervalOutOfRange},
        {RecordUnit::Minutes, -5, 100, kMsgMinuteIntervalOutOfRange},
        // Both wrong: the interval is reported.
        {RecordUnit::Hours, 0, 0, kMsgHourIntervalOutOfRange},
        {RecordUnit::Minutes, 60, -1, kMsgMinuteIntervalOutOfRange},
        {RecordUnit::Hours, 23, 0, kMsgCapacityNotPositive},
        {RecordUnit::Minutes, 1, -300, kMsgCapacityNotPositive},
        {RecordUnit::Hours, 1, 1, std::nullopt},
        // The capacity travels in 15 bits and a sign: 40000 would read back as -7232.
        {RecordUnit::Minutes, 59, 32767, std::nullopt},
        {RecordUnit::Minutes, 59, 32768, kMsgCapacityTooLarge},
        {RecordUnit::Hours, 1, 40000, kMsgCapacityTooLarge},
        {RecordUnit::Hours, 1, INT_MAX, kMsgCapacityTooLarge},
        {RecordUnit::Hours, 24, 40000, kMsgHourIntervalOutOfRange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.unit) << " " << c.interval << " "
                                        << c.capacity);
        EXPECT_EQ(CheckRecordParams(c.unit, c.interval, c.capacity), c.message);
    }
}

TEST(RecordParamsWrite, SerialNeedsTheUnitAcknowledgedIpOnlyTheExchange) {
    constexpr LinkKind kSerial = LinkKind::Serial;
    constexpr LinkKind kIp = LinkKind::Tcp;
    const auto ack = [](std::uint8_t byte5) {
        return Reply(protocol::CommandCode::WriteRecordParams, {byte5});
    };
    // Over the serial link byte 5 must match the unit written, 1 for minutes and 2 for hours. Over
    // TCP a completed exchange is enough and byte 5 is not judged, so hours with 0 are accepted.
    // Without an exchange the write fails on either link, even when the reply buffer holds the
    // right byte.
    const struct {
        const char* name;
        LinkKind link;
        RecordUnit unit;
        bool exchanged;
        std::uint8_t byte5;
        bool accepted;
    } cases[] = {
        {"SerialMinutesAck1", kSerial, RecordUnit::Minutes, true, 1, true},
        {"SerialMinutesAck2", kSerial, RecordUnit::Minutes, true, 2, false},
        {"SerialHoursAck2", kSerial, RecordUnit::Hours, true, 2, true},
        {"SerialHoursAck1", kSerial, RecordUnit::Hours, true, 1, false},
        {"SerialHoursAck0", kSerial, RecordUnit::Hours, true, 0, false},
        {"SerialNoReply", kSerial, RecordUnit::Minutes, false, 1, false},
        {"IpMinutesAck2", kIp, RecordUnit::Minutes, true, 2, true},
        {"IpHoursAck0", kIp, RecordUnit::Hours, true, 0, true},
        {"IpNoReply", kIp, RecordUnit::Minutes, false, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes reply = ack(c.byte5);
        EXPECT_EQ(IsRecordParamsWriteAccepted(c.link, c.unit, c.exchanged, reply), c.accepted);
    }
}

TEST(ClearHistory, OneTextPerOutcome) {
    EXPECT_EQ(ClearHistoryMessage(true), "数据清除成功");
    EXPECT_EQ(ClearHistoryMessage(false), "数据清除失败");
}

// --- switches -------------------------------------------------------------------------

TEST(SwitchReply, BitZeroChannel1BitOneChannel2) {
    // The states are listed as channel 1, channel 2. 0xFE is 1111 1110 in binary: bit 0 is clear
    // and bit 1 set, so only channel 2 is true.
    const struct {
        std::uint8_t byte5;
        SwitchStates states;
    } cases[] = {
        {0x00, {false, false}}, {0x01, {true, false}}, {0x02, {false, true}},
        {0x03, {true, true}},   {0x04, {false, false}},  // other bits ignored
        {0xFE, {false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.byte5));
        EXPECT_EQ(DecodeSwitchReply(Reply(protocol::CommandCode::ReadCalibSwitch, {c.byte5})), c.states);
    }
    EXPECT_EQ(SwitchWriteMessage(true), "数据设置成功");
    EXPECT_EQ(SwitchWriteMessage(false), "数据设置失败");
}

// --- limits -------------------------------------------------------------------------------

TEST(LimitsReply, LowerFirstThenUpperInTenths) {
    // The wire holds the lower limit in bytes 5 and 6 and the upper in 7 and 8, while the struct
    // lists upper first. Unlike the recording capacity, these are two's complement: 38 FF is
    // 0xFF38 = -200, that is -20.0. Crossed limits are returned as they are, not refused.
    const struct {
        Bytes data;
        LimitTenths limits;
    } cases[] = {
        {{0x38, 0xFF, 0xFA, 0x00}, {250, -200}},
        {{0xFF, 0xFF, 0x00, 0x00}, {0, -1}},
        {{0x00, 0x80, 0xFF, 0x7F}, {32767, -32768}},
        {{0xFF, 0x7F, 0x00, 0x80}, {-32768, 32767}},  // the logger may hold them crossed
        {{0xFB, 0xFF, 0x2C, 0x01}, {300, -5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limits.upper);
        EXPECT_EQ(DecodeLimitsReply(Reply(protocol::CommandCode::ReadAlarmLimits, c.data)), c.limits);
    }
}

TEST(LimitsInput, TakesTheLeadingNumberAndIgnoresTheRest) {
    // Parsing reports no error: blanks before the number are skipped, reading stops at the first
    // character that does not fit, and text with no number gives 0. "-0" passes whichever zero
    // comes back, because EXPECT_DOUBLE_EQ treats -0.0 and 0.0 as equal.
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"25.37", 25.37}, {" 7.5 ", 7.5}, {"12abc", 12.0}, {"", 0.0},
        {"abc", 0.0},     {"-0", 0.0},    {".5", 0.5},     {"\t-20", -20.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto limits = ParseChannelLimits(c.text, "1");
        EXPECT_DOUBLE_EQ(limits.upper, c.value);
        EXPECT_DOUBLE_EQ(limits.lower, 1.0);
        EXPECT_DOUBLE_EQ(ParseChannelLimits("1", c.text).lower, c.value);
    }
}

// Shared by the two limit tests below. channel2 is filled in even when channelCount is 1, which
// lets a case show that a bad second channel is then ignored.
struct LimitCheckCase {
    const char* name;
    ChannelLimits channel1;
    ChannelLimits channel2;
    int channelCount;
    std::optional<std::string> message;
};

TEST(LimitsCheck, LowerAboveUpperIsRefusedChannel1First) {
    const ChannelLimits good{30.0, -10.0};
    const ChannelLimits equal{30.0, 30.0};
    const ChannelLimits inverted{30.0, 30.1};
    // Limits are written upper first, so `inverted` has 30.0 below a lower limit of 30.1. In the
    // last case 25.3 and 25.37 both become 253 tenths: compared after truncation they would be
    // equal and pass, so the order check has to see the typed values.
    const LimitCheckCase cases[] = {
        {"BothGood", good, good, 2, std::nullopt},
        {"EqualAccepted", equal, equal, 2, std::nullopt},
        {"Channel1Inverted", inverted, good, 2, "通道1上限不能小于下限"},
        {"Channel2Inverted", good, inverted, 2, "通道2上限不能小于下限"},
        {"BothInverted", inverted, inverted, 2, "通道1上限不能小于下限"},
        {"OneChannelIgnoresChannel2", good, inverted, 1, std::nullopt},
        {"OneChannelStillChecksChannel1", inverted, good, 1, "通道1上限不能小于下限"},
        // Compared as typed, before truncation to tenths.
        {"InvertedWithinATenth", {25.3, 25.37}, good, 2, "通道1上限不能小于下限"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckLimitOrder(c.channel1, c.channel2, c.channelCount), c.message);
        // Every value here fits, so the full check says the same.
        EXPECT_EQ(CheckLimits(c.channel1, c.channel2, c.channelCount), c.message);
    }
}

// 5000 went out as -1553.6 and passed the order check against -5000 (sent as
// +1553.6): the alarm was silently turned inside out.
TEST(LimitsCheck, ValuesTheTenthsFieldCannotCarryAreRefusedBeforeTheOrder) {
    const ChannelLimits good{30.0, -10.0};
    // HUGE_VAL is infinity with IEEE doubles. The range check has to catch it, because converting
    // it to an integer is undefined in C++.
    const double inf = HUGE_VAL;
    // A value fits if its tenths, cut toward zero, fit 16 signed bits: 3276.79 gives 32767 and
    // passes, 3276.8 gives 32768 and is refused. In RangeBeforeOrder channel 1 is inverted, yet
    // the message is about channel 2, since the ranges of both channels come before any order.
    const LimitCheckCase cases[] = {
        {"Edges", {3276.7, -3276.8}, {3276.79, -3276.89}, 2, std::nullopt},
        {"Wrapping", {5000.0, -5000.0}, good, 2, kMsgChannel1UpperOutOfRange},
        {"UpperJustAbove", {3276.8, 0.0}, good, 2, kMsgChannel1UpperOutOfRange},
        {"LowerJustBelow", {0.0, -3276.9}, good, 2, kMsgChannel1LowerOutOfRange},
        {"Infinite", {inf, 0.0}, good, 2, kMsgChannel1UpperOutOfRange},
        {"Channel2Upper", good, {4000.0, 0.0}, 2, kMsgChannel2UpperOutOfRange},
        {"Channel2Lower", good, {0.0, -inf}, 2, kMsgChannel2LowerOutOfRange},
        {"RangeBeforeOrder", {30.0, 30.1}, {0.0, -4000.0}, 2, kMsgChannel2LowerOutOfRange},
        {"OneChannelIgnoresChannel2", good, {5000.0, -5000.0}, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckLimits(c.channel1, c.channel2, c.channelCount), c.message);
    }
    // The texts as typed come to the same: 1e400 and a number of 100 000 digits
    // are infinite, not 0.
    for (const std::string& text : {std::string("1e400"), std::string(100000, '9')}) {
        // A conversion that leaves the value untouched on overflow, as std::from_chars does, could
        // give 0 here; 0 over 0 is in order, and the oversized limit would pass.
        const ChannelLimits typed = ParseChannelLimits(text, "0");
        EXPECT_EQ(CheckLimits(typed, good, 2), std::optional<std::string>(kMsgChannel1UpperOutOfRange));
    }
}

TEST(LimitsMessages, ReadFailuresInChannelOrder) {
    // Reading yields one message per failed channel, channel 1 first, and an empty list on
    // success. With a channelCount of 1 the channel 2 flag is ignored, so false there adds no
    // message.
    const struct {
        LimitGroup group;
        int channelCount;
        bool channel1;
        bool channel2;
        Texts messages;
    } cases[] = {
        {LimitGroup::Alarm, 2, true, true, {}},
        {LimitGroup::Alarm, 2, false, true, {"通道1报警数据读取失败"}},
        {LimitGroup::Alarm, 2, true, false, {"通道2报警数据读取失败"}},
        {LimitGroup::Alarm, 2, false, false, {"通道1报警数据读取失败", "通道2报警数据读取失败"}},
        {LimitGroup::Alarm, 1, false, false, {"通道1报警数据读取失败"}},
        {LimitGroup::Alarm, 1, true, false, {}},
        {LimitGroup::Control, 2, false, false, {"通道1控制数据读取失败", "通道2控制数据读取失败"}},
        {LimitGroup::Control, 1, false, false, {"通道1控制数据读取失败"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.group) << " " << c.channelCount << " "
                                        << c.channel1 << c.channel2);
        EXPECT_EQ(LimitsReadMessages(c.group, c.channelCount, c.channel1, c.channel2), c.messages);
    }
}

TEST(LimitsMessages, WriteSucceedsOnlyWhenEveryChannelDid) {
    // Unlike reading, a write reports success, with one text for all channels together. If one
    // channel fails, its failure text stands alone and nothing says that the other was written.
    const struct {
        LimitGroup group;
        int channelCount;
        bool channel1;
        bool channel2;
        Texts messages;
    } cases[] = {
        {LimitGroup::Alarm, 2, true, true, {"数据设置成功"}},
        {LimitGroup::Alarm, 2, false, true, {"通道1报警数据设置失败"}},
        {LimitGroup::Alarm, 2, true, false, {"通道2报警数据设置失败"}},
        {LimitGroup::Alarm, 2, false, false, {"通道1报警数据设置失败", "通道2报警数据设置失败"}},
        // With one channel, channel 2 counts as written.
        {LimitGroup::Alarm, 1, true, false, {"数据设置成功"}},
        {LimitGroup::Alarm, 1, false, false, {"通道1报警数据设置失败"}},
        {LimitGroup::Control, 2, true, true, {"数据设置成功"}},
        {LimitGroup::Control, 2, false, false, {"通道1控制数据设置失败", "通道2控制数据设置失败"}},
        {LimitGroup::Control, 2, true, false, {"通道2控制数据设置失败"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.group) << " " << c.channelCount << " "
                                        << c.channel1 << c.channel2);
        EXPECT_EQ(LimitsWriteMessages(c.group, c.channelCount, c.channel1, c.channel2), c.messages);
    }
}

// --- live values ------------------------------------------------------------------------------

TEST(LiveValuesReply, BothChannelsOrNoSecondOnOneChannelLoggers) {
    // Channel 1 is in bytes 5 and 6, channel 2 in 7 and 8, signed and low byte first: 58 02 is
    // 0x0258 = 600, 9C FF is -100. Byte 9 does not change the result, as the 0x7E case shows. The
    // same data appears with both channel counts and gives 600 or no value, so the caller must
    // supply the count.
    const struct {
        Bytes data;  // bytes 5..9
        int channelCount;
        LiveValues values;
    } cases[] = {
        {{0xE6, 0x00, 0x58, 0x02, 0x00}, 2, {230, 600}},
        {{0x9C, 0xFF, 0xFB, 0xFF, 0x00}, 2, {-100, -5}},
        {{0x00, 0x00, 0xFF, 0xFF, 0x7E}, 2, {0, -1}},
        {{0xFF, 0x7F, 0x00, 0x80, 0x00}, 2, {32767, -32768}},
        // A zero second value is a value, not a missing one.
        {{0x01, 0x00, 0x00, 0x00, 0x00}, 2, {1, 0}},
        // One channel: whatever bytes 7 and 8 hold is not a value.
        {{0xE6, 0x00, 0x58, 0x02, 0x00}, 1, {230, std::nullopt}},
        {{0x00, 0x80, 0x00, 0x00, 0x00}, 1, {-32768, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.values.channel1 << " " << c.channelCount);
        // The values are compared whole, so an absent channel 2 and a channel 2 of 0 count as
        // different.
        EXPECT_EQ(DecodeLiveValuesReply(Reply(protocol::CommandCode::ReadLiveValues, c.data),
                                        c.channelCount),
                  c.values);
    }
}

}  // namespace
}  // namespace ravex::commands
