/*
 * Pins down the bytes of request and reply frames and the conversions between numbers, typed texts
 * and wire values. A request is 0xC1, address, command, selector, count, parameters, 0x55 and a
 * checksum of all the bytes before it; a reply starts with 0xC2 and ends the same way. The
 * checksum is tested against literal sums, because later frame tests use it to build their own
 * data. Typed values pass through ParseDecimalText to a double and then through EncodeTenths16 to
 * 16 bits, and one test runs that whole path. The tests share no state and can run in any order.
 */
#include "protocol/frame.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace ravex::protocol;

namespace ravex::link {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint8_t Sum(const Bytes& b) { return ComputeFrameChecksum(b.data(), static_cast<int>(b.size())); }

TEST(FrameChecksum, SumsModulo256AndIgnoresNonPositiveCounts) {
    // The bytes add up to 0x127, and the low 8 bits, 0x27, remain.
    EXPECT_EQ(Sum({0xC1, 0x01, 0x10, 0x00, 0x00, 0x55}), 0x27);
    EXPECT_EQ(Sum({0xC1, 0x01, 0x02, 0x00, 0x01, 0x05, 0x55}), 0x1F);  // wraps past 0xFF
    const std::uint8_t one = 0x42;
    EXPECT_EQ(ComputeFrameChecksum(&one, 0), 0);
    // A negative count must read nothing. Treated as an unsigned length it would run far past the
    // single byte.
    EXPECT_EQ(ComputeFrameChecksum(&one, -3), 0);
}

struct BuildCase {
    // Becomes the suffix of the test's name, so it must be unique within the suite and made of
    // letters and digits.
    const char* name;
    std::uint8_t address;
    CommandCode command;
    std::uint8_t selector;
    Bytes params;
    Bytes expected;
};

class RequestBuilder : public ::testing::TestWithParam<BuildCase> {};

TEST_P(RequestBuilder, ProducesTheWholeFrame) {
    const auto& c = GetParam();
    // No count is passed here, so the count byte follows from the number of parameters: three for
    // RecordParamsMinutes give 0x03.
    EXPECT_EQ(BuildRequestFrame(c.address, c.command, c.selector, c.params), c.expected);
}

// Parameters are copied in the order given, so 16-bit values must already be low byte first: in
// WriteZeroPoints, 05 00 is 5 tenths and F6 FF is -10.
INSTANTIATE_TEST_SUITE_P(
    KnownFrames, RequestBuilder,
    ::testing::Values(
        BuildCase{"ReadClock", 1, CommandCode::ReadClock, 0, {}, {0xC1, 0x01, 0x07, 0x00, 0x00, 0x55, 0x1E}},
        BuildCase{"ReadVersionAt200", 200, CommandCode::ReadVersion, 0, {}, {0xC1, 0xC8, 0x10, 0x00, 0x00, 0x55, 0xEE}},
        BuildCase{"ReadClockAt200", 200, CommandCode::ReadClock, 0, {}, {0xC1, 0xC8, 0x07, 0x00, 0x00, 0x55, 0xE5}},
        BuildCase{"SetAddress1To5", 1, CommandCode::SetAddress, 0, {0x05}, {0xC1, 0x01, 0x02, 0x00, 0x01, 0x05, 0x55, 0x1F}},
        BuildCase{"WriteClock", 0, CommandCode::WriteClock, 0, {0x12, 0x11, 0x30, 0x23, 0x59, 0x58},
                  {0xC1, 0x00, 0x0F, 0x00, 0x06, 0x12, 0x11, 0x30, 0x23, 0x59, 0x58, 0x55, 0x52}},
        BuildCase{"RecordParamsMinutes", 1, CommandCode::WriteRecordParams, 0, {0x1E, 0x88, 0x13},
                  {0xC1, 0x01, 0x08, 0x00, 0x03, 0x1E, 0x88, 0x13, 0x55, 0xDB}},
        BuildCase{"RecordParamsHours", 1, CommandCode::WriteRecordParams, 0, {0x0C, 0x2C, 0x01, 0x00},
                  {0xC1, 0x01, 0x08, 0x00, 0x04, 0x0C, 0x2C, 0x01, 0x00, 0x55, 0x5C}},
        BuildCase{"ReadAlarmLimitsChannel2", 1, CommandCode::ReadAlarmLimits, 2, {},
                  {0xC1, 0x01, 0x0C, 0x02, 0x00, 0x55, 0x25}},
        BuildCase{"WriteAlarmLimits", 1, CommandCode::WriteAlarmLimits, 1, {0x38, 0xFF, 0xFA, 0x00},
                  {0xC1, 0x01, 0x0B, 0x01, 0x04, 0x38, 0xFF, 0xFA, 0x00, 0x55, 0x58}},
        BuildCase{"WriteZeroPoints", 1, CommandCode::WriteZeroPoint, 0, {0x05, 0x00, 0xF6, 0xFF},
                  {0xC1, 0x01, 0x11, 0x00, 0x04, 0x05, 0x00, 0xF6, 0xFF, 0x55, 0x26}},
        BuildCase{"ReadGprs", 0, CommandCode::ReadGprsParams, 0, {}, {0xC1, 0x00, 0x1A, 0x00, 0x00, 0x55, 0x30}},
        BuildCase{"WriteLabelCount", 1, CommandCode::WriteLabelPointCount, 0, {0x05},
                  {0xC1, 0x01, 0x22, 0x00, 0x01, 0x05, 0x55, 0x3F}},
        BuildCase{"ReadLabelCount", 1, CommandCode::ReadLabelPointCount, 0, {}, {0xC1, 0x01, 0x24, 0x00, 0x00, 0x55, 0x3B}},
        BuildCase{"ClearHistory", 1, CommandCode::ClearHistory, 0, {}, {0xC1, 0x01, 0x0A, 0x00, 0x00, 0x55, 0x21}},
        BuildCase{"ReadLive", 1, CommandCode::ReadLiveValues, 0, {}, {0xC1, 0x01, 0x01, 0x00, 0x00, 0x55, 0x18}},
        // A code named beside its builder rather than among the enum's values.
        BuildCase{"CodeOutsideTheEnum", 1, CommandCode{0x30}, 0, {0x01},
                  {0xC1, 0x01, 0x30, 0x00, 0x01, 0x01, 0x55, 0x49}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RequestBuilder, GprsWriteAnnouncesNinetyOneButCarriesNinety) {
    const Bytes block(kGprsBlockLength, 0x00);
    // The last argument overrides the count byte without changing how many bytes are carried. The
    // frame is 5 header bytes, 90 of data, the end mark and the checksum, 97 in all, with 0x5B
    // (91) as its count.
    const auto frame = BuildRequestFrame(0, CommandCode::WriteGprsParams, 0, block, kGprsWriteAnnouncedCount);
    ASSERT_EQ(frame.size(), 97u);
    EXPECT_EQ(frame[4], 0x5B);
    EXPECT_EQ(frame[95], 0x55);
    EXPECT_EQ(frame[96], ComputeFrameChecksum(frame.data(), 96));
}

// `body` followed by its checksum.
Bytes WithSum(Bytes body) {
    // The sum is taken before it is appended, so it does not include itself. The body is passed by
    // value, which leaves the caller's bytes alone.
    const std::uint8_t sum = Sum(body);
    body.push_back(sum);
    return body;
}

TEST(ReplyCheck, AcceptsOnlyWellFormedReplies) {
    const Bytes good = {0xC2, 0x01, 0x09, 0x00, 0x03, 0x0F, 0x10, 0x27, 0x55, 0x6A};
    // Checks WithSum against a literal frame first. The bad frames built with it then have a right
    // checksum and can fail just for their one changed byte.
    ASSERT_EQ(WithSum({0xC2, 0x01, 0x09, 0x00, 0x03, 0x0F, 0x10, 0x27, 0x55}), good);
    EXPECT_TRUE(IsValidReplyFrame(good.data(), static_cast<int>(good.size())));

    // Each one byte away from the good reply.
    const struct {
        const char* what;
        Bytes frame;
    } bad[] = {
        {"checksum off by one", {0xC2, 0x01, 0x09, 0x00, 0x03, 0x0F, 0x10, 0x27, 0x55, 0x6B}},
        {"a request echoed back", WithSum({0xC1, 0x01, 0x09, 0x00, 0x03, 0x0F, 0x10, 0x27, 0x55})},
        {"no end mark, right checksum", WithSum({0xC2, 0x01, 0x09, 0x00, 0x03, 0x0F, 0x10, 0x27, 0x56})},
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(IsValidReplyFrame(b.frame.data(), static_cast<int>(b.frame.size()))) << b.what;
    }
    // The smallest frame: start, end mark, checksum.
    const Bytes tiny = {0xC2, 0x55, 0x17};
    // A frame this short passes, so a true result does not promise that address, command or count
    // bytes are there. Callers must check the length before they read those.
    EXPECT_TRUE(IsValidReplyFrame(tiny.data(), 3));
    EXPECT_FALSE(IsValidReplyFrame(tiny.data(), 2));
    EXPECT_FALSE(IsValidReplyFrame(tiny.data(), 0));
    // A null pointer is refused even with a plausible length, before a byte is read.
    EXPECT_FALSE(IsValidReplyFrame(nullptr, 10));
}

TEST(ValueCodecs, TenthsDecode) {
    struct Case { std::uint8_t high, low; double value; };
    // The high byte comes first in the call, although frames carry the low byte first. 0xFF9C is
    // -100 as a signed 16-bit value, hence -10.0.
    for (const auto& c : {Case{0xFF, 0x9C, -10.0}, Case{0x01, 0x2C, 30.0}, Case{0x00, 0xFA, 25.0},
                          Case{0x80, 0x00, -3276.8}, Case{0x7F, 0xFF, 3276.7}, Case{0xFF, 0xFF, -0.1},
                          Case{0xFF, 0xFB, -0.5}}) {
        EXPECT_DOUBLE_EQ(DecodeTenths16(c.high, c.low), c.value) << int(c.high) << " " << int(c.low);
    }
}

TEST(ValueCodecs, TenthsEncodeTruncatesTowardZeroAndWraps) {
    struct Case { double value; std::uint16_t raw; };
    // The tenths are cut, not rounded: 25.37 becomes 253, and -0.15 becomes -1, which is 0xFFFF.
    // Values far out of range, infinity and NaN all give 0, also where multiplying by ten
    // overflows the double, as with 1.5e308.
    for (const auto& c : {Case{25.37, 253}, Case{-0.15, 0xFFFF}, Case{12.39, 123}, Case{-12.34, 0xFF85},
                          Case{-0.05, 0}, Case{100.0, 0x03E8}, Case{-12.3, 0xFF85},
                          Case{5000.0, 0xC350},  // 50000 does not fit: read back as -1553.6
                          Case{1e300, 0}, Case{-1e300, 0},
                          Case{1.5e308, 0}, Case{-1.7e308, 0}, Case{HUGE_VAL, 0}, Case{NAN, 0}}) {
        EXPECT_EQ(EncodeTenths16(c.value), c.raw) << c.value;
    }
    EXPECT_DOUBLE_EQ(DecodeTenths16(0xC3, 0x50), -1553.6);
}

TEST(ValueCodecs, EveryOneDecimalTextRoundTripsToItsTenths) {
    // What an operator types with one decimal must go out as exactly that many tenths.
    for (int n = -32768; n <= 32767; ++n) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", n / 10.0);
        double v = 0;
        ParseDecimalText(text, v);
        // The cast gives a negative count its two's complement pattern, so -123 is compared as
        // 0xFF85. ASSERT stops at the first bad value instead of reporting thousands.
        ASSERT_EQ(EncodeTenths16(v), static_cast<std::uint16_t>(n)) << text;
    }
}

TEST(ValueCodecs, SignMagnitudeCounts) {
    struct Case { int value; std::uint8_t high, low; int decoded; };
    // Bit 15 is the sign and the other 15 bits are the magnitude: 300 is 0x012C and -300 is
    // 0x812C. 40000 is 0x9C40, which reads back as minus 0x1C40, or -7232. 65536 loses its upper
    // bits and becomes 0.
    for (const auto& c : {Case{300, 0x01, 0x2C, 300}, Case{-300, 0x81, 0x2C, -300}, Case{0, 0, 0, 0},
                          Case{-1, 0x80, 0x01, -1}, Case{10000, 0x27, 0x10, 10000},
                          Case{32767, 0x7F, 0xFF, 32767},
                          Case{40000, 0x9C, 0x40, -7232},  // magnitude bit 15 lands in the sign
                          Case{65536, 0x00, 0x00, 0}}) {
        // Preset to a value that no case expects, so an output left unwritten shows up.
        std::uint8_t high = 0xEE, low = 0xEE;
        EncodeSignMagnitude16(c.value, high, low);
        EXPECT_EQ(high, c.high) << c.value;
        EXPECT_EQ(low, c.low) << c.value;
        EXPECT_EQ(DecodeSignMagnitude16(high, low), c.decoded) << c.value;
    }
    std::uint8_t high = 0, low = 0;
    EncodeSignMagnitude16(INT_MIN, high, low);  // no overflow on the most negative int
    // Just the sign is checked for this input; the magnitude is left open.
    EXPECT_EQ(high & 0x80, 0x80);
}

TEST(ValueCodecs, Bcd) {
    EXPECT_EQ(EncodeBcd(12), 0x12);
    EXPECT_EQ(EncodeBcd(0), 0x00);
    EXPECT_EQ(EncodeBcd(59), 0x59);
    EXPECT_EQ(DecodeBcd(0x09), 9);
    EXPECT_EQ(DecodeBcd(0x58), 58);
    EXPECT_EQ(DecodeBcd(0x1A), 20);   // nibbles are not checked: 1*10 + 10
    // 15 * 10 + 15 = 165, so a caller that needs a real clock value must check the range after
    // decoding.
    EXPECT_EQ(DecodeBcd(0xFF), 165);
}

struct ParseCase {
    const char* text;
    // Checked even when valid is false, because the parser stores what it could read: "12abc"
    // stores 12 and is still refused.
    double value;
    bool valid;
};

TEST(ParseDecimalText, StoresTheNumberAndJudgesTheText) {
    // A zero is accepted when the text starts with 0 after its blanks, so "0.0" passes while "-0"
    // and ".0" do not. Spaces and tabs around the number are skipped, but a leading newline is
    // not. An unfinished exponent, as in "1e", counts as trailing text after 1.
    const ParseCase cases[] = {
        {"12", 12, true},      {"12abc", 12, false},  {" 12 ", 12, true},    {"\t-3.5\t", -3.5, true},
        {"-0", 0, false},      {"+0", 0, false},      {".0", 0, false},      {"0", 0, true},
        {"00", 0, true},       {"0.0", 0, true},      {"  0  ", 0, true},    {".5", 0.5, true},
        {"5.", 5, true},       {"", 0, false},        {"abc", 0, false},     {"-", 0, false},
        {".", 0, false},       {"1e2", 100, true},    {"1e", 1, false},      {"2.5E-1", 0.25, true},
        {"1,5", 1, false},     {"0x10", 0, false},    {"inf", 0, false},     {"nan", 0, false},
        {"\n1", 0, false},     {"1 2", 1, false},     {"-12.34", -12.34, true}, {"+7", 7, true},
    };
    for (const auto& c : cases) {
        // No case expects -999, so a parser that stored nothing would be caught, even where the
        // expected value is 0.
        double v = -999;
        EXPECT_EQ(ParseDecimalText(c.text, v), c.valid) << '"' << c.text << '"';
        EXPECT_DOUBLE_EQ(v, c.value) << '"' << c.text << '"';
    }
    double v = 0;
    // Infinity is stored as it is, and EncodeTenths16 would turn it into 0, so a range check has
    // to come before encoding.
    ParseDecimalText("1e999", v);
    EXPECT_TRUE(std::isinf(v));
    // v still holds infinity here, so the 0.0 below proves that an underflow is written too.
    ParseDecimalText("1e-999", v);
    EXPECT_EQ(v, 0.0);
    ParseDecimalText("13e99999999999999999999", v);  // exponent beyond long
    EXPECT_TRUE(std::isinf(v));
    ParseDecimalText("-0.001e-99999999999999999999", v);
    EXPECT_EQ(v, 0.0);
}

TEST(ParseEditInteger, ReadsLikeTheCLibrary) {
    struct Case { const char* text; int value; };
    // There is no sign of failure: "abc" and an empty text give 0, just like a typed 0. Reading
    // stops at the first character that does not fit, so "4.9" is 4, and numbers beyond int are
    // held at INT_MAX or INT_MIN.
    for (const auto& c : {Case{"12", 12}, Case{"  -7x", -7}, Case{"+3", 3}, Case{"", 0}, Case{"abc", 0},
                          Case{"300", 300}, Case{"\t\n 42", 42}, Case{"4.9", 4}, Case{"- 5", 0},
                          Case{"99999999999", INT_MAX}, Case{"-99999999999", INT_MIN},
                          Case{"-2147483648", INT_MIN}, Case{"2147483647", INT_MAX}}) {
        EXPECT_EQ(ParseEditInteger(c.text), c.value) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace ravex::link
