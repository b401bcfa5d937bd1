// Frames of the history download, decoding of its replies and the list's cell texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/history_records.h"
#include "protocol/frame.h"

using namespace ravex::protocol;

namespace ravex::history {
namespace {

// Wraps data as a bulk reply: a head of 6 bytes, the data from position 6, then end mark and
// checksum. With no data that makes 8 bytes. The sum is computed before its own byte is appended,
// so it covers everything up to and including the 0x55.
Bytes BulkOf(const Bytes& data) {
    Bytes bulk = {0xC2, 0x01, 0x17, 0x00, 0x00, 0x00};
    bulk.insert(bulk.end(), data.begin(), data.end());
    bulk.push_back(0x55);
    bulk.push_back(protocol::ComputeFrameChecksum(bulk.data(), static_cast<int>(bulk.size())));
    return bulk;
}

TEST(HistoryRequests, FramesCarryCommandSizeAndChecksum) {
    struct Case {
        Bytes actual;
        Bytes expected;
    };
    // The checksums are written out instead of computed, so a wrong sum shows up as well. First
    // row: C1 + 01 + 17 + 55 = 0x12E, hence 2E.
    const Case cases[] = {
        {BuildReadHistoryCountRequest(1), {0xC1, 0x01, 0x17, 0x00, 0x00, 0x55, 0x2E}},
        {BuildReadLabelHistorySizeRequest(1), {0xC1, 0x01, 0x26, 0x00, 0x00, 0x55, 0x3D}},
        {BuildReadLabelIdMapRequest(0xFF), {0xC1, 0xFF, 0x25, 0x00, 0x00, 0x55, 0x3A}},
        // 1000 records: E8 03; the checksum covers the count bytes too.
        {BuildReadHistoryRecordsRequest(1, 1000),
         {0xC1, 0x01, 0x17, 0x00, 0x02, 0xE8, 0x03, 0x55, 0x1B}},
        {BuildReadLabelHistoryRequest(2, 32767),
         {0xC1, 0x02, 0x27, 0x00, 0x02, 0xFF, 0x7F, 0x55, 0xBF}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(HistoryReplies, SizeIsSignMagnitudeAndASetSignBitIsNoSize) {
    struct Case {
        std::uint8_t low, high;
        std::optional<int> size;
    };
    // Low byte first: E8 03 is 0x03E8 = 1000, and 32767 is the largest size. 00 80, a zero with
    // its sign bit set, is also no size rather than 0.
    const Case cases[] = {
        {0x00, 0x00, 0},          {0xE8, 0x03, 1000},       {0xFF, 0x7F, 32767},
        {0x00, 0x80, std::nullopt}, {0x01, 0x80, std::nullopt}, {0xFF, 0xFF, std::nullopt},
    };
    for (const Case& c : cases) {
        // Only bytes 5 and 6 are filled in. The sizes must come out although start byte, end mark
        // and checksum are all zero, so this decoder doesn't check the frame.
        Bytes reply(kHistoryCountReplyLength, 0);
        reply[5] = c.low;
        reply[6] = c.high;
        EXPECT_EQ(DecodeHistorySize(reply), c.size) << int(c.high) << " " << int(c.low);
    }
    // Six bytes end at position 5, so the high byte at 6 is missing.
    EXPECT_EQ(DecodeHistorySize(Bytes(6, 0)), std::nullopt);
}

TEST(HistoryReplies, StampTextIsBcdWithoutDigitCheck) {
    // Each byte holds two decimal digits, and the century 20 is put in front: 0x10 gives 2010.
    const std::uint8_t stamp[] = {0x10, 0x03, 0x05, 0x08, 0x07};
    EXPECT_EQ(FormatStampText(stamp), "2010年03月05日08时07分");
    // A nibble above 9 still counts by its value: 0x1A is 1*10 + 10.
    const std::uint8_t odd[] = {0x99, 0x1A, 0x00, 0x23, 0x59};
    EXPECT_EQ(FormatStampText(odd), "2099年20月00日23时59分");
}

TEST(HistoryReplies, RecordsDecodeTimeAndBothChannels) {
    const Bytes bulk = BulkOf({0x09, 0x03, 0x05, 0x08, 0x07, 0x9C, 0xFF, 0x64, 0x00, 0xAA,
                               0x09, 0x03, 0x05, 0x09, 0x07, 0x00, 0x80, 0xFF, 0x7F, 0x00});
    const auto records = DecodeHistoryRecords(bulk, 2, LoggerKind::TemperatureHumidity);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(StampText(records[0].stamp), "2009年03月05日08时07分");
    EXPECT_EQ(records[0].channel1, -100);
    EXPECT_EQ(records[0].channel2, 100);
    EXPECT_EQ(StampText(records[1].stamp), "2009年03月05日09时07分");
    EXPECT_EQ(records[1].channel1, -32768);
    EXPECT_EQ(records[1].channel2, 32767);
    // Never more records than the bytes hold.
    EXPECT_EQ(DecodeHistoryRecords(bulk, 5, LoggerKind::TemperatureHumidity).size(), 2u);
    EXPECT_TRUE(DecodeHistoryRecords(bulk, 0, LoggerKind::TemperatureHumidity).empty());
}

// The stamp is decoded once; its fields are what the nibbles say, digits or
// not, and the list's text of it is that of the bytes.
TEST(HistoryReplies, StampsKeepNibblesThatAreNoDigits) {
    struct Case {
        std::uint8_t bytes[5];
        RecordStamp stamp;
        const char* text;
    };
    const Case cases[] = {
        {{0x24, 0x03, 0x01, 0x00, 0x00}, {2024, 3, 1, 0, 0}, "2024年03月01日00时00分"},
        {{0x99, 0x12, 0x31, 0x23, 0x59}, {2099, 12, 31, 23, 59}, "2099年12月31日23时59分"},
        {{0x99, 0x1A, 0x00, 0x23, 0x59}, {2099, 20, 0, 23, 59}, "2099年20月00日23时59分"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {2165, 165, 165, 165, 165}, "2165年165月165日165时165分"},
        {{0x0A, 0x00, 0x00, 0x00, 0x00}, {2010, 0, 0, 0, 0}, "2010年00月00日00时00分"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DecodeRecordStamp(c.bytes), c.stamp);
        EXPECT_EQ(StampText(c.stamp), c.text);
        EXPECT_EQ(FormatStampText(c.bytes), c.text);
        EXPECT_EQ(ParseRecordStampText(c.text), c.stamp);
    }
    // Only the list's own shape is a stamp.
    for (const char* odd :
         {"", "2024年03月01日00时", "2024年03月01日00时00分 ", "20240年03月01日00时00分",
          "2024-03-01 00:00", "2024年3a月01日00时00分"}) {
        EXPECT_EQ(ParseRecordStampText(odd), std::nullopt) << odd;
    }
    EXPECT_EQ(ParseRecordStampText("2024年3月1日0时0分"), (RecordStamp{2024, 3, 1, 0, 0}));
}

// A standard record's channel 2 is missing where the list says "ERR": a
// one-channel logger has none, whatever the bytes hold.
TEST(HistoryReplies, RecordsOfEveryKindKeepTheirTenths) {
    const Bytes bulk = BulkOf({0x09, 0x03, 0x05, 0x08, 0x07, 0xFB, 0xFF, 0x18, 0xFC, 0x00,
                               0x09, 0x03, 0x05, 0x09, 0x07, 0x00, 0x00, 0x01, 0x00, 0x00});
    struct Case {
        LoggerKind kind;
        std::optional<int> channel2;
    };
    const Case cases[] = {{LoggerKind::SingleTemperature, std::nullopt},
                          {LoggerKind::TemperatureHumidity, -1000},
                          {LoggerKind::DualTemperature, -1000},
                          {LoggerKind::Gprs, -1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(LoggerKindName(c.kind));
        const auto records = DecodeHistoryRecords(bulk, 2, c.kind);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0], (Record{{2009, 3, 5, 8, 7}, -5, c.channel2, std::nullopt}));
        EXPECT_EQ(records[1].channel1, 0);
        EXPECT_EQ(Channel2Text(records[0].channel2), c.channel2 ? "-100.0" : "ERR");
    }
    // A bulk cut short: only the whole records it holds; a head alone holds none.
    const Bytes cut(bulk.begin(), bulk.begin() + 6 + 10 + 9);
    EXPECT_EQ(DecodeHistoryRecords(cut, 2, LoggerKind::TemperatureHumidity).size(), 1u);
    EXPECT_TRUE(DecodeHistoryRecords(Bytes(bulk.begin(), bulk.begin() + 6), 2,
                                     LoggerKind::TemperatureHumidity)
                    .empty());
    EXPECT_TRUE(
        DecodeHistoryRecords(Bytes{0xC2, 0x01}, 2, LoggerKind::TemperatureHumidity).empty());
}

// The envelope of a bulk reply: start byte at 0, end mark before the last
// byte, the last byte the 8-bit sum of all before it; nothing else is read.
TEST(HistoryReplies, BulkFrameCheckLooksAtStartEndMarkAndChecksum) {
    Bytes records;
    for (int i = 0; i < 30; ++i) records.push_back(static_cast<std::uint8_t>(0xF0 + i));  // sum wraps
    const Bytes good = BulkOf(records);
    // Changes one byte of the good frame. With `resum` the checksum is made to fit again, so that
    // only the changed byte itself can be the reason for a refusal; without it the sum no longer
    // matches.
    const auto changed = [&good](std::size_t at, std::uint8_t value, bool resum) {
        Bytes b = good;
        b[at] = value;
        if (resum) b.back() = protocol::ComputeFrameChecksum(b.data(), static_cast<int>(b.size()) - 1);
        return b;
    };
    // Position of the checksum; the end mark stands at last - 1.
    const std::size_t last = good.size() - 1;
    Bytes flood(good.size());
    for (std::size_t i = 0; i < flood.size(); ++i) flood[i] = static_cast<std::uint8_t>(i * 37 + 11);
    struct Case {
        const char* what;
        Bytes bulk;
        BulkFrameCheck check;
    };
    // The three-byte row has a right start byte, a 0x55 before its last byte and a matching sum
    // (C2 + 55 = 0x117), so only its length can refuse it. The zeros have a matching sum too, and
    // fail on the start byte.
    const Case cases[] = {
        {"whole frame", good, BulkFrameCheck::Good},
        // The head past its start byte carries nothing the check reads.
        {"odd head bytes", changed(4, 0xFF, true), BulkFrameCheck::Good},
        {"checksum off by one", changed(last, static_cast<std::uint8_t>(good[last] + 1), false),
         BulkFrameCheck::BadChecksum},
        {"a record byte changed", changed(10, 0x00, false), BulkFrameCheck::BadChecksum},
        {"request start byte, summed", changed(0, 0xC1, true), BulkFrameCheck::BadFrame},
        {"no end mark, summed", changed(last - 1, 0x54, true), BulkFrameCheck::BadFrame},
        {"noise", flood, BulkFrameCheck::BadFrame},
        {"zeros as an empty buffer holds", Bytes(good.size(), 0), BulkFrameCheck::BadFrame},
        {"smallest frame", BulkOf({}), BulkFrameCheck::Good},
        {"shorter than head and tail", Bytes{0xC2, 0x55, 0x17}, BulkFrameCheck::BadFrame},
        {"nothing", Bytes{}, BulkFrameCheck::BadFrame},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckBulkFrame(c.bulk), c.check) << c.what;
    }
}

// Each label takes three bytes: its number from 1, then its ID low byte first. `countByte`
// replaces the data length at position 4 to make it disagree with the content; -1 leaves the true
// one.
Bytes IdListReply(const std::vector<std::uint16_t>& ids, int countByte = -1) {
    Bytes data;
    for (std::size_t j = 0; j < ids.size(); ++j) {
        data.push_back(static_cast<std::uint8_t>(j + 1));
        data.push_back(static_cast<std::uint8_t>(ids[j] & 0xFF));
        data.push_back(static_cast<std::uint8_t>(ids[j] >> 8));
    }
    // The request builder supplies the envelope. Changing the start byte, and perhaps the count,
    // spoils its checksum, so the sum is redone at the end.
    Bytes reply = protocol::BuildRequestFrame(1, protocol::CommandCode::ReadLabelIdMap, 0, data);
    reply[0] = protocol::kReplyStart;
    if (countByte >= 0) {
        reply[4] = static_cast<std::uint8_t>(countByte);
    }
    reply.back() = protocol::ComputeFrameChecksum(reply.data(), static_cast<int>(reply.size()) - 1);
    return reply;
}

TEST(HistoryReplies, IdListIsLimitedToTwentyAndToWhatArrived) {
    // IDs are sign-and-magnitude: bit 15 makes them negative.
    const Bytes three = IdListReply({9, 10, 0x8005});
    // 0x8005 is bit 15 plus 5, hence -5; read as two's complement it would be -32763.
    EXPECT_EQ(DecodeLabelIdList(three, static_cast<int>(three.size())),
              (std::vector<int>{9, 10, -5}));

    // A count byte claiming 21 labels in a full 67-byte reply: 20 are there.
    std::vector<std::uint16_t> twenty;
    for (int i = 0; i < 20; ++i) twenty.push_back(static_cast<std::uint16_t>(100 + i));
    // The count byte is in bytes, not labels: 63 / 3 = 21. Twenty labels take 5 + 60 + 2 = 67
    // bytes, so a 21st would be read from the end mark on.
    Bytes full = IdListReply(twenty, 63);
    full.resize(kLabelIdListCapacity);
    EXPECT_EQ(DecodeLabelIdList(full, kLabelIdListCapacity).size(), 20u);

    // A count byte claiming ten entries in a reply that holds two.
    const Bytes claims = IdListReply({7, 8}, 30);
    EXPECT_EQ(DecodeLabelIdList(claims, static_cast<int>(claims.size())),
              (std::vector<int>{7, 8}));
    // Only what was received counts, whatever the buffer holds beyond it.
    Bytes buffer = IdListReply({7, 8, 9});
    buffer.resize(kLabelIdListCapacity, 0xEE);
    // The third label lies at 11 to 13, but 13 received bytes end at position 12, so it is
    // incomplete and left out.
    EXPECT_EQ(DecodeLabelIdList(buffer, 13), (std::vector<int>{7, 8}));
    EXPECT_TRUE(DecodeLabelIdList(buffer, 0).empty());
    EXPECT_TRUE(DecodeLabelIdList(IdListReply({}), 7).empty());
}

// Three labels, blocks of 20 bytes: per label ch1, ch2, alarm, then the stamp.
Bytes LabelBlock(std::uint8_t minute, std::int16_t base) {
    // Channel 1 is base + j, so each label gets its own value; channel 2 is 0xFC18 = -1000, which
    // is -100.0; the alarms are 0, 100 and 200. The minute is BCD like the rest of the stamp.
    Bytes block;
    for (int j = 0; j < 3; ++j) {
        // Made unsigned before it is split into bytes: -5 becomes 0xFFFB and goes out as FB FF.
        const auto ch1 = static_cast<std::uint16_t>(base + j);
        block.insert(block.end(), {static_cast<std::uint8_t>(ch1 & 0xFF),
                                   static_cast<std::uint8_t>(ch1 >> 8), 0x18, 0xFC,
                                   static_cast<std::uint8_t>(j * 100)});
    }
    block.insert(block.end(), {0x10, 0x03, 0x05, 0x08, minute});
    return block;
}

TEST(HistoryReplies, LabelBlocksGiveOneRecordPerLabelAndDropAPartialBlock) {
    Bytes payload = LabelBlock(0x07, 215);
    const Bytes second = LabelBlock(0x17, -5);
    payload.insert(payload.end(), second.begin(), second.end());

    const auto labels = DecodeLabelBlocks(BulkOf(payload), 40, 3);
    ASSERT_EQ(labels.size(), 3u);
    // One stamp per block, shared by its labels.
    EXPECT_EQ(labels[0][1].stamp, labels[2][1].stamp);
    for (const auto& records : labels) {
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(StampText(records[0].stamp), "2010年03月05日08时07分");
        EXPECT_EQ(StampText(records[1].stamp), "2010年03月05日08时17分");
        EXPECT_EQ(records[0].channel2, std::nullopt);  // -1000 tenths: the label has none
    }
    EXPECT_EQ(labels[0][0].channel1, 215);
    EXPECT_EQ(labels[2][1].channel1, -3);
    EXPECT_EQ(labels[1][0].alarm, 100);
    EXPECT_EQ(labels[2][0].alarm, 200);

    // 45 payload bytes: two whole blocks and five bytes of a third, dropped.
    Bytes partial = payload;
    partial.insert(partial.end(), {1, 2, 3, 4, 5});
    const auto cut = DecodeLabelBlocks(BulkOf(partial), 45, 3);
    EXPECT_EQ(cut[0].size(), 2u);
    // A size larger than the bytes given reads nothing beyond them (ASan watches).
    const Bytes shortBulk = BulkOf(payload);
    const Bytes exact(shortBulk.begin(), shortBulk.end());
    EXPECT_EQ(DecodeLabelBlocks(exact, 400, 3)[0].size(), 2u);
    EXPECT_TRUE(DecodeLabelBlocks(exact, 40, 0).empty());
}

TEST(HistoryCells, TextsFollowTheListRules) {
    struct Case {
        std::string actual;
        std::string expected;
    };
    const Case cases[] = {
        {ChannelText(-100.0), "-100.0"},
        {ChannelText(21.5), "21.5"},
        {StandardChannel2Text(10.0, true), "10.0"},
        {StandardChannel2Text(10.0, false), "ERR"},
        {LabelChannel2Text(-100.0), "ERR"},
        {LabelChannel2Text(-99.9), "-99.9"},
        {LabelChannel2Text(-100.1), "-100.1"},
        {AlarmText(0), "否"},
        {AlarmText(1), "是"},
        {AlarmText(200), "是"},
        // From a record's tenths, as from the values they were.
        {TenthsText(-1000), "-100.0"},
        {TenthsText(-5), "-0.5"},
        {TenthsText(0), "0.0"},
        {TenthsText(-1), "-0.1"},
        {TenthsText(32767), "3276.7"},
        {TenthsText(-32768), "-3276.8"},
        {Channel2Text(std::nullopt), "ERR"},
        {Channel2Text(-999), "-99.9"},
        {Channel2Text(-1000), "-100.0"},  // a standard logger's -100.0 is a value
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
    // Every reading a logger can send: a record's tenths show as the value did.
    for (int raw = -32768; raw <= 32767; ++raw) {
        ASSERT_EQ(TenthsText(raw), ChannelText(raw / 10.0)) << raw;
    }
}

}  // namespace
}  // namespace ravex::history
