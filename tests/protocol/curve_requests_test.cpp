// Curve and zero-point frames, and the conversions between row texts and slots.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "protocol/curve_requests.h"
#include "protocol/frame.h"
#include "support/bytes.h"

using namespace ravex::protocol;

namespace ravex::calibration {
namespace {

using test::Hex;

// The expected bytes are written out in full, so a wrong order or a wrong checksum shows. The last
// byte is the low eight bits of the sum of those before it: 0xC1 + 0x01 + 0x04 + 0x01 + 0x00 +
// 0x55 = 0x11C gives 0x1C. Channel 2 raises the selector in byte 3 by one, and the checksum with
// it.
TEST(CurveFrames, ReadRequestsMatchTheLoggerExamples) {
    EXPECT_EQ(BuildReadCurveRequest(1, CurveChannel::Channel1),
              Hex({0xC1, 0x01, 0x04, 0x01, 0x00, 0x55, 0x1C}));
    EXPECT_EQ(BuildReadCurveRequest(1, CurveChannel::Channel2),
              Hex({0xC1, 0x01, 0x04, 0x02, 0x00, 0x55, 0x1D}));
    EXPECT_EQ(BuildReadZeroPointRequest(1), Hex({0xC1, 0x01, 0x12, 0x00, 0x00, 0x55, 0x29}));
    // Only the low 8 bits of the address travel.
    EXPECT_EQ(BuildReadZeroPointRequest(300)[1], 0x2C);
}

TEST(CurveFrames, WriteZeroPointCarriesBothCorrectionsLowByteFirst) {
    // Corrections travel as signed tenths: 0.5 is 5, sent as 05 00, and -1.0 is -10, that is
    // 0xFFF6, sent as F6 FF. Byte 4 announces those four bytes.
    EXPECT_EQ(BuildWriteZeroPointRequest(1, "0.5", "-1.0"),
              Hex({0xC1, 0x01, 0x11, 0x00, 0x04, 0x05, 0x00, 0xF6, 0xFF, 0x55, 0x26}));
}

// 5000 would go out as 0xC350 (-1553.6) and 1e400 as 0: neither may be sent.
TEST(CurveFrames, ZeroPointsTheTenthsFieldCannotCarryAreRefused) {
    // The limits are those of a signed 16-bit count of tenths, -32768 to 32767. 3276.79 gives
    // 32767.9, which truncates to 32767 and fits, while 3276.8 gives 32768, one too many. The last
    // case breaks both limits and expects the message for channel 1, so that channel is reported
    // first.
    const struct {
        const char* channel1;
        const char* channel2;
        const char* refusal;  // nullptr: may be sent
    } cases[] = {
        {"3276.7", "-3276.8", nullptr},
        {"3276.79", "-3276.89", nullptr},  // truncated to tenths, they still fit
        {"abc", "", nullptr},              // no number is 0, as the edit reads it
        {"3276.8", "0", kMsgZeroPoint1OutOfRange},
        {"5000", "0", kMsgZeroPoint1OutOfRange},
        {"1e400", "0", kMsgZeroPoint1OutOfRange},
        {"0", "-3276.9", kMsgZeroPoint2OutOfRange},
        {"0", "-1e400", kMsgZeroPoint2OutOfRange},
        {"9999", "-9999", kMsgZeroPoint1OutOfRange},
    };
    for (const auto& c : cases) {
        // The marker stands for "no refusal" on both sides, so one comparison covers the sent and
        // the refused cases.
        const auto refusal = CheckZeroPointTexts(c.channel1, c.channel2);
        EXPECT_EQ(refusal.value_or("<sent>"), c.refusal ? c.refusal : "<sent>")
            << c.channel1 << " / " << c.channel2;
    }
}

// A whole write frame: 47 bytes, count 40, the rows in slots from byte 5, zeros after them.
void ExpectWriteFrame(const Bytes& frame, CurveChannel channel, const Bytes& slotBytes) {
    // A wrong length ends the helper here, before the fixed indexes below could read past the end.
    // 47 is 5 header bytes, 40 for the 20 slots, the end mark and the checksum.
    ASSERT_EQ(frame.size(), 47u);
    EXPECT_EQ(frame[0], 0xC1);
    EXPECT_EQ(frame[2], 0x03);
    EXPECT_EQ(frame[3], static_cast<std::uint8_t>(channel));
    EXPECT_EQ(frame[4], 0x28);
    for (std::size_t i = 0; i < 40; ++i) {
        // Callers pass the bytes up to the last row of their table; whatever lies beyond them must
        // be zero.
        const int expected = i < slotBytes.size() ? slotBytes[i] : 0;
        EXPECT_EQ(frame[5 + i], expected) << "byte " << 5 + i;
    }
    EXPECT_EQ(frame[45], 0x55);
    // The checksum covers the 46 bytes before it, end mark included.
    EXPECT_EQ(frame[46], protocol::ComputeFrameChecksum(frame.data(), 46));
}

TEST(CurveFrames, WriteCurvePutsRowsInTheirSlotsAndZeroesTheRest) {
    // The humidity table's 11 rows: bytes 27..44 stay zero.
    const std::vector<std::string> humidity = {"0.0",  "10.0", "20.0", "30.0", "40.0", "50.0",
                                               "60.0", "70.0", "80.0", "90.0", "100.0"};
    // Eleven rows of two bytes fill frame bytes 5 to 26. The last, 100.0, is 1000 tenths or
    // 0x03E8, so it ends the list as E8 03.
    ExpectWriteFrame(BuildWriteCurveRequest(1, CurveChannel::Channel2, humidity),
                     CurveChannel::Channel2,
                     Hex({0x00, 0x00, 0x64, 0x00, 0xC8, 0x00, 0x2C, 0x01, 0x90, 0x01, 0xF4, 0x01,
                          0x58, 0x02, 0xBC, 0x02, 0x20, 0x03, 0x84, 0x03, 0xE8, 0x03}));

    // A 15-row table with rows 12..15 at 70, 80, 90, 100 and odd texts above.
    std::vector<std::string> temperature(15, "0.0");
    temperature[0] = "-12.3";
    temperature[1] = "12.39";  // truncated: 123
    temperature[2] = "-0.05";  // truncated: 0
    temperature[3] = "abc";    // no number: 0
    temperature[4] = " 7.5x";  // the number it starts with
    temperature[11] = "70.0";
    temperature[12] = "80.0";
    temperature[13] = "90.0";
    temperature[14] = "100.0";
    // Rows 1 to 5 as tenths, low byte first: -123 is 0xFF85, 123 is 0x007B, then two zeros, and
    // 7.5 is 75 or 0x004B.
    Bytes slots = Hex({0x85, 0xFF, 0x7B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4B, 0x00});
    // Rows 6 to 11 hold 0.0. Padding to 22 bytes puts row 12 at its own place, frame byte 5 + 22 =
    // 27.
    slots.resize(22, 0);
    for (int b : {0xBC, 0x02, 0x20, 0x03, 0x84, 0x03, 0xE8, 0x03}) {
        slots.push_back(static_cast<std::uint8_t>(b));
    }
    ExpectWriteFrame(BuildWriteCurveRequest(1, CurveChannel::Channel1, temperature),
                     CurveChannel::Channel1, slots);
}

TEST(CurveFrames, RepliesDecodeOnlyAtTheirLength) {
    Bytes reply(47, 0);
    reply[0] = 0xC2;
    reply[5] = 0x85;
    reply[6] = 0xFF;  // slot 1
    reply[27] = 0xBC;
    reply[28] = 0x02;  // slot 12
    reply[43] = 0x50;
    reply[44] = 0xC3;  // slot 20
    const auto curve = DecodeCurveReply(reply);
    ASSERT_TRUE(curve);
    // Slots are signed tenths: 0xFF85 is -12.3, 0xC350 (5000.0 as written) -1553.6.
    EXPECT_EQ((*curve)[0], -123);
    EXPECT_EQ((*curve)[11], 700);
    EXPECT_EQ((*curve)[19], -15536);
    EXPECT_EQ((*curve)[1], 0);
    EXPECT_FALSE(DecodeCurveReply(std::span(reply).first(46)));
    EXPECT_FALSE(DecodeZeroPointReply(std::span(reply).first(10)));

    const Bytes zero = Hex({0xC2, 0x01, 0x12, 0x00, 0x04, 0x05, 0x00, 0xF6, 0xFF, 0x55, 0x00});
    const auto corrections = DecodeZeroPointReply(zero);
    ASSERT_TRUE(corrections);
    EXPECT_EQ(*corrections, (ZeroPoints{5, -10}));

    // The extremes of the 16-bit field, and the table shows what it read.
    const Bytes extremes = Hex({0xC2, 0x01, 0x12, 0x00, 0x04, 0x00, 0x80, 0xFF, 0x7F, 0x55, 0x00});
    const auto ends = DecodeZeroPointReply(extremes);
    ASSERT_TRUE(ends);
    EXPECT_EQ(*ends, (ZeroPoints{-32768, 32767}));
    EXPECT_EQ(TenthsText(ends->channel1), "-3276.8");
    EXPECT_EQ(TenthsText(ends->channel2), "3276.7");
}

TEST(RowValues, TextsBecomeSlotsAndSlotsTexts) {
    const struct {
        const char* text;
        std::uint16_t slot;
    } cases[] = {
        {"-12.3", 0xFF85}, {"100.0", 0x03E8}, {"12.39", 123},  {"-12.34", 0xFF85},
        {"-0.05", 0},      {"5000.0", 0xC350}, {"abc", 0},     {"", 0},
        {"  -40", 0xFE70}, {"3276.7", 0x7FFF}, {"-3276.8", 0x8000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SlotFromText(c.text), c.slot) << c.text;
    }
    // A slot read back shows as the text of its signed tenths.
    const auto shown = [](std::uint16_t slot) { return TenthsText(static_cast<std::int16_t>(slot)); };
    EXPECT_EQ(shown(0xFF85), "-12.3");
    EXPECT_EQ(shown(0x03E8), "100.0");
    EXPECT_EQ(shown(0xC350), "-1553.6");  // 5000.0 read back
    EXPECT_EQ(shown(0x8000), "-3276.8");
}

// The number is compared before any truncation: -40.05 is replaced although its tenths would come
// out as -40.0. Text without a number counts as 0, which lies in both ranges, so it stays as
// typed, and so do surplus decimals.
TEST(RowValues, RangeCheckReplacesOnlyValuesOutsideTheBounds) {
    const struct {
        const char* text;
        const RowRange& range;
        const char* replacement;  // nullptr: the text stays
    } cases[] = {
        {"-4", kTemperatureRange, nullptr},     {"-45", kTemperatureRange, "-40.0"},
        {"-40", kTemperatureRange, nullptr},    {"-40.05", kTemperatureRange, "-40.0"},
        {"100", kTemperatureRange, nullptr},    {"100.01", kTemperatureRange, "100.0"},
        {"120", kTemperatureRange, "100.0"},    {"-50", kTemperatureRange, "-40.0"},
        {"abc", kTemperatureRange, nullptr},    {"12.345", kTemperatureRange, nullptr},
        {"-", kTemperatureRange, nullptr},      {"-1.0", kHumidityRange, "0.0"},
        {"-50", kHumidityRange, "0.0"},         {"105", kHumidityRange, "100.0"},
        {"0", kHumidityRange, nullptr},         {"xyz", kHumidityRange, nullptr},
        {"-40.0", kTemperatureRange, nullptr},  {"100.0", kHumidityRange, nullptr},
    };
    for (const auto& c : cases) {
        const auto replaced = ClampedRowText(c.text, c.range);
        if (c.replacement == nullptr) {
            EXPECT_FALSE(replaced) << c.text << " became " << replaced.value_or("");
        } else {
            EXPECT_EQ(replaced.value_or("<stays>"), c.replacement) << c.text;
        }
    }
}

// The result is rewritten with one decimal even for a step of 0, so 12.34 becomes 12.3. Text
// without a number starts from 0, and a sum past a bound stops there: 99.5 + 1.0 gives 100.0.
TEST(RowValues, ShiftAddsTheStepAndHoldsTheRowInItsRange) {
    const struct {
        const char* text;
        double step;
        const RowRange& range;
        const char* shifted;
    } cases[] = {
        {"10.0", 0.5, kTemperatureRange, "10.5"},
        {"12.34", 0.0, kTemperatureRange, "12.3"},
        {"abc", 1.0, kTemperatureRange, "1.0"},
        {"-40.0", -1.0, kTemperatureRange, "-40.0"},
        {"99.5", 1.0, kHumidityRange, "100.0"},
        {"0.5", -1.0, kHumidityRange, "0.0"},
        // A step beyond any double (typed as 1e400) once gave "inf", which
        // reads as no number at all and went out as 0.0.
        {"20.0", HUGE_VAL, kTemperatureRange, "100.0"},
        {"20.0", -HUGE_VAL, kTemperatureRange, "-40.0"},
        {"20.0", 1e300, kHumidityRange, "100.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShiftedRowText(c.text, c.step, c.range), c.shifted) << c.text << " + " << c.step;
    }
}

}  // namespace
}  // namespace ravex::calibration
