// Frames of the label network commands and the decoding of their replies.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/device_requests.h"
#include "protocol/label_requests.h"
#include "protocol/frame.h"

using namespace ravex::protocol;

namespace ravex::label {
namespace {

// A well-formed reply carrying `data`; `countByte` replaces the count it announces.
Bytes ReplyOf(protocol::CommandCode command, const Bytes& data, int countByte = -1) {
    // Requests and replies share one layout: start, address, command, a zero, the data count, the
    // data, 0x55 and the checksum. So the request builder can be reused, and only the start byte
    // and, on demand, the count are replaced.
    Bytes reply = protocol::BuildRequestFrame(1, command, 0, data);
    reply[0] = protocol::kReplyStart;
    if (countByte >= 0) {
        reply[4] = static_cast<std::uint8_t>(countByte);
    }
    // This must come last: bytes 0 and 4 have been overwritten, and the checksum the builder
    // stored no longer matches them. The final byte is left out of the sum.
    reply.back() = protocol::ComputeFrameChecksum(reply.data(), static_cast<int>(reply.size()) - 1);
    return reply;
}

int Size(const Bytes& bytes) { return static_cast<int>(bytes.size()); }

TEST(LabelRequests, FixedFramesCarryAddressCommandAndChecksum) {
    struct Case {
        Bytes actual;
        Bytes expected;
    };
    // The last byte is the low 8 bits of the sum of all bytes before it: for the first frame 0xC1
    // + 0x01 + 0x24 + 0x55 = 0x13B, which leaves 0x3B. A read sends no data, so its count byte is
    // 0 and the frame is the bare 7 bytes.
    const Case cases[] = {
        {BuildReadPointCountRequest(1), {0xC1, 0x01, 0x24, 0x00, 0x00, 0x55, 0x3B}},
        {BuildWritePointCountRequest(1, 5), {0xC1, 0x01, 0x22, 0x00, 0x01, 0x05, 0x55, 0x3F}},
        // Only the count's low 8 bits go out.
        {BuildWritePointCountRequest(1, 261), {0xC1, 0x01, 0x22, 0x00, 0x01, 0x05, 0x55, 0x3F}},
        {BuildReadIdMapRequest(2), {0xC1, 0x02, 0x25, 0x00, 0x00, 0x55, 0x3D}},
        {BuildReadLabelLimitsRequest(1, LimitKind::Temperature), {0xC1, 0x01, 0x29, 0x00, 0x00, 0x55, 0x40}},
        {BuildReadLabelLimitsRequest(1, LimitKind::Humidity), {0xC1, 0x01, 0x2B, 0x00, 0x00, 0x55, 0x42}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(LabelRequests, AcknowledgementIsByteFiveEqualToOne) {
    Bytes reply = ReplyOf(protocol::CommandCode::WriteLabelIdMap, {1});
    EXPECT_TRUE(IsAcknowledged(reply));
    for (const std::uint8_t other : {0x00, 0x02, 0xFF}) {
        reply[5] = other;
        EXPECT_FALSE(IsAcknowledged(reply)) << int(other);
    }
    // Five bytes end at index 4, so there is no byte 5 to look at. Every byte here is 1, and the
    // answer must still be no.
    EXPECT_FALSE(IsAcknowledged(Bytes(5, 1)));
    EXPECT_EQ(DecodePointCount(ReplyOf(protocol::CommandCode::ReadLabelPointCount, {0xC8})), 200);
}

TEST(LabelRequests, IdMapWriteReadsCellsAsIntegers) {
    const IdMapRow rows[] = {
        {"7", "4660"},     // 07 34 12
        {"263", "70000"},  // address low 8 bits 07; ID 70000 = 0x11170: 70 and 273 & 0xFF = 11
        {"12abc", ""},     // the number at the start; none gives 0
        {" -1", "-5"},     // C rules: sign accepted; -5 / 256 truncates to 0
    };
    const Bytes frame = BuildWriteIdMapRequest(1, rows);
    // Each row gives three bytes: address, ID low byte, ID divided by 256. 4660 is 0x1234 and goes
    // out as 34 12. For -5 the low byte is FB and the third byte 00, where an arithmetic shift
    // would have given FF.
    const Bytes expectedData = {0x07, 0x34, 0x12, 0x07, 0x70, 0x11, 0x0C, 0x00,
                                0x00, 0xFF, 0xFB, 0x00};
    ASSERT_EQ(frame.size(), 3u * 4 + 7);
    EXPECT_EQ(frame[2], 0x23);
    EXPECT_EQ(frame[4], 12);
    EXPECT_EQ(Bytes(frame.begin() + 5, frame.end() - 2), expectedData);
    EXPECT_EQ(frame[frame.size() - 2], 0x55);
    EXPECT_EQ(frame.back(), protocol::ComputeFrameChecksum(frame.data(), Size(frame) - 1));
}

TEST(LabelRequests, LimitWriteSendsTruncatedTenthsLowerFirst) {
    // Each row is typed as upper then lower, while the frame carries lower then upper, both as
    // 16-bit two's complement with the low byte first. -20.0 becomes -200 = 0xFF38, sent as 38 FF;
    // 12.39 becomes 123 = 0x7B.
    const LimitRow rows[] = {
        {"25.0", "-20.0"},  // lower 38 FF, upper FA 00
        {"12.39", "-0.05"}, // 123 and 0: truncated toward zero
        {"abc", "0"},       // no number counts as 0: equal limits are accepted
    };
    const auto built = BuildWriteLabelLimitsRequest(1, LimitKind::Temperature, rows);
    ASSERT_TRUE(std::holds_alternative<Bytes>(built));
    const Bytes& frame = std::get<Bytes>(built);
    ASSERT_EQ(frame.size(), 4u * 3 + 7);
    EXPECT_EQ(frame[2], 0x2A);
    EXPECT_EQ(frame[4], 12);
    EXPECT_EQ(Bytes(frame.begin() + 5, frame.end() - 2),
              (Bytes{0x38, 0xFF, 0xFA, 0x00, 0x00, 0x00, 0x7B, 0x00, 0x00, 0x00, 0x00, 0x00}));

    const auto humidity = BuildWriteLabelLimitsRequest(1, LimitKind::Humidity, rows);
    EXPECT_EQ(std::get<Bytes>(humidity)[2], 0x2C);
}

TEST(LabelRequests, LimitWriteRefusesTheFirstRowOutOfOrder) {
    const LimitRow rows[] = {{"30.0", "10.0"}, {"10.0", "20.0"}, {"1", "2"}};
    const auto built = BuildWriteLabelLimitsRequest(1, LimitKind::Humidity, rows);
    ASSERT_TRUE(std::holds_alternative<LimitOrderRefusal>(built));
    // The row index counts from 0: row 0 is in order, rows 1 and 2 are both inverted, so 1 is the
    // first offender. The texts of CheckIdMapRows and CheckLimitRows number rows from 1 instead.
    EXPECT_EQ(std::get<LimitOrderRefusal>(built).row, 1);
    EXPECT_STREQ(OrderMessage(LimitKind::Temperature), "温度上限不能小于下限");
    EXPECT_STREQ(OrderMessage(LimitKind::Humidity), "湿度上限不能小于下限");
}

// The builders keep only the low bits; these checks stop what would wrap
// (ID 99999999 went out as 0xE0FF, a count of -1 as 255) before it is sent.
TEST(LabelChecks, ValuesTheirFieldsCannotCarryAreRefusedWithTheirRow) {
    EXPECT_EQ(CheckPointCount(0), std::nullopt);
    EXPECT_EQ(CheckPointCount(20), std::nullopt);
    EXPECT_EQ(CheckPointCount(21), std::optional<std::string>(kMsgTooManyPoints));
    EXPECT_EQ(CheckPointCount(-1), std::optional<std::string>(kMsgNegativePoints));

    // An address has one byte and an ID two, hence the bounds 255 and 65535. Cells are read as the
    // builder reads them, so "12abc" and an empty cell pass as 12 and 0.
    const struct {
        std::vector<IdMapRow> rows;
        const char* refusal;  // nullptr: may be sent
    } idCases[] = {
        {{{"0", "0"}, {"255", "65535"}, {"12abc", ""}}, nullptr},
        {{{"1", "4660"}, {"2", "99999999"}}, "第2行ID号应在0到65535之间"},
        {{{"1", "65536"}}, "第1行ID号应在0到65535之间"},
        {{{"1", "-5"}}, "第1行ID号应在0到65535之间"},
        {{{"256", "1"}}, "第1行地址应在0到255之间"},
        {{{"3", "1"}, {"-1", "99999"}}, "第2行地址应在0到255之间"},  // the address first
    };
    for (const auto& c : idCases) {
        const auto refusal = CheckIdMapRows(c.rows);
        EXPECT_EQ(refusal.value_or("<sent>"), c.refusal ? c.refusal : "<sent>");
    }
    // Rows beyond the 20 that go out are not looked at.
    std::vector<IdMapRow> many(20, IdMapRow{"1", "2"});
    many.push_back({"1", "99999999"});
    EXPECT_EQ(CheckIdMapRows(many), std::nullopt);

    // A limit travels as signed 16-bit tenths, so 3276.7 (32767) and -3276.8 (-32768) are the last
    // values that fit, while 5000 would need 50000. 1e400 is refused rather than read as 0. When
    // both limits of a row are out of range, the upper one is named.
    const struct {
        LimitKind kind;
        std::vector<LimitRow> rows;
        const char* refusal;
    } limitCases[] = {
        {LimitKind::Temperature, {{"3276.7", "-3276.8"}, {"abc", ""}}, nullptr},
        {LimitKind::Temperature, {{"30", "10"}, {"5000", "-5000"}}, "第2行温度上限应在-3276.8到3276.7之间"},
        {LimitKind::Humidity, {{"1e400", "0"}}, "第1行湿度上限应在-3276.8到3276.7之间"},
        {LimitKind::Humidity, {{"90", "-3276.9"}}, "第1行湿度下限应在-3276.8到3276.7之间"},
    };
    for (const auto& c : limitCases) {
        const auto refusal = CheckLimitRows(c.kind, c.rows);
        EXPECT_EQ(refusal.value_or("<sent>"), c.refusal ? c.refusal : "<sent>");
    }
}

TEST(LabelRequests, NoWriteCarriesMoreThanTwentyPoints) {
    const std::vector<IdMapRow> ids(25, IdMapRow{"1", "2"});
    const Bytes idFrame = BuildWriteIdMapRequest(1, ids);
    EXPECT_EQ(idFrame.size(), 3u * 20 + 7);
    EXPECT_EQ(idFrame[4], 60);
    const std::vector<LimitRow> limits(25, LimitRow{"2", "1"});
    // The variant is a temporary, so the frame is kept by value; a reference into it would dangle.
    // The rows, 2 over 1, are in order, otherwise std::get would throw.
    const Bytes limitFrame = std::get<Bytes>(BuildWriteLabelLimitsRequest(1, LimitKind::Temperature, limits));
    EXPECT_EQ(limitFrame.size(), 4u * 20 + 7);
    EXPECT_EQ(limitFrame[4], 80);
}

TEST(LabelReplies, IdMapEntriesAreUnsigned) {
    // The low byte of the ID comes first. Read as signed, 0x8005 would be -32763.
    const Bytes reply = ReplyOf(protocol::CommandCode::ReadLabelIdMap,
                                {0x07, 0x34, 0x12, 0xFF, 0x05, 0x80});
    const auto entries = DecodeIdMapEntries(reply, Size(reply));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].address, 7);
    EXPECT_EQ(entries[0].Id(), 4660);
    EXPECT_EQ(entries[1].address, 255);
    EXPECT_EQ(entries[1].Id(), 0x8005);  // the dialog shows bit 15 as part of the number
}

TEST(LabelReplies, LimitEntriesAreSignedTenthsLowerFirst) {
    const Bytes reply = ReplyOf(protocol::CommandCode::ReadLabelTempLimits,
                                {0x38, 0xFF, 0xFA, 0x00, 0x00, 0x80, 0xFF, 0x7F});
    const auto entries = DecodeLimitEntries(reply, Size(reply));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], (LimitEntry{250, -200}));
    EXPECT_EQ(entries[1], (LimitEntry{32767, -32768}));
    // The grid shows them as the window always did.
    EXPECT_EQ(TenthsText(entries[1].upper), "3276.7");
    EXPECT_EQ(TenthsText(entries[1].lower), "-3276.8");
}

TEST(LabelReplies, EntriesAreLimitedToTwentyAndToWhatArrived) {
    struct Case {
        const char* what;
        int entryLength;
        int entriesSent;
        int countByte;  // -1: what was sent
        int received;   // -1: the whole reply
        int expected;
    };
    // The result is the smallest of three numbers: 20, the count byte divided by the entry length,
    // and the whole entries that arrived. 63 / 3 = 21 is cut to 20, 30 / 3 = 10 to the 3 held, and
    // 8 / 3 gives 2, dropping the partial entry.
    const Case cases[] = {
        {"a full ID table", kIdEntryLength, 20, -1, -1, 20},
        {"21 announced, 20 held", kIdEntryLength, 20, 63, -1, 20},
        {"255 announced in a full limit table", kLimitEntryLength, 20, 255, -1, 20},
        {"10 announced, 3 held", kIdEntryLength, 3, 30, -1, 3},
        {"fewer announced than held", kLimitEntryLength, 5, 8, -1, 2},
        {"a count byte not a multiple", kIdEntryLength, 3, 8, -1, 2},
        {"only the head arrived", kIdEntryLength, 3, -1, 5, 0},
        {"one entry and its tail missing", kLimitEntryLength, 3, -1, 7 + 2 * 4, 2},
        {"an empty table", kLimitEntryLength, 0, -1, -1, 0},
    };
    for (const Case& c : cases) {
        const Bytes data(static_cast<std::size_t>(c.entryLength * c.entriesSent), 0x11);
        Bytes reply = ReplyOf(protocol::CommandCode::ReadLabelIdMap, data, c.countByte);
        const int received = c.received < 0 ? Size(reply) : c.received;
        // The buffer is padded past the reply with 0xEE, so its size says nothing about what
        // arrived; only `received` does.
        reply.resize(static_cast<std::size_t>(kLimitsReplyCapacity), 0xEE);
        EXPECT_EQ(TableEntryCount(reply, received, c.entryLength), c.expected) << c.what;
    }
    EXPECT_EQ(DecodeIdMapEntries(Bytes{}, 0).size(), 0u);
    // The claimed length of 100 exceeds the 3 bytes in the buffer, which lacks even the count byte
    // at index 4, so no entry may be read.
    EXPECT_EQ(DecodeLimitEntries(Bytes(3, 0xC2), 100).size(), 0u);
}

}  // namespace
}  // namespace ravex::label
