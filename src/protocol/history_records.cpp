/*
 * Turns a history download into request frames and its replies back into records. A size request
 * goes first and DecodeHistorySize reads its reply; that number then fills the bulk request and
 * limits what is decoded from the bulk reply. CheckBulkFrame judges the envelope, while the two
 * bulk decoders look only at lengths, so neither notices a wrong checksum. Values stay in integer
 * tenths until a text is made.
 */
#include "protocol/history_records.h"

#include <algorithm>
#include <cstdio>

#include "protocol/device_requests.h"
#include "protocol/label_requests.h"
#include "protocol/frame.h"

namespace ravex::protocol {

using protocol::CommandCode;

namespace {

constexpr int kSizeLow = 5;
constexpr int kSizeHigh = 6;
constexpr int kLabelReadingLength = 5;

Bytes Request(std::uint8_t address, CommandCode command) {
    return protocol::BuildRequestFrame(address, command, 0);
}

// The size travels as 16 bits, low byte first: 300 goes out as 2C 01. Higher bits are cut off, so
// 65536 would go out as 00 00.
Bytes SizedRequest(std::uint8_t address, CommandCode command, int size) {
    const std::uint8_t params[] = {static_cast<std::uint8_t>(size & 0xFF),
                                   static_cast<std::uint8_t>((size >> 8) & 0xFF)};
    return protocol::BuildRequestFrame(address, command, 0, params);
}

// 16-bit two's complement tenths, low byte first.
int Tenths(const std::uint8_t* lowFirst) {
    // The cast to 16 signed bits restores the sign: 9C FF is joined to 0xFF9C and becomes -100,
    // that is -10.0.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((lowFirst[1] << 8) | lowFirst[0]));
}

// What a label sends for a second channel it does not have.
constexpr int kLabelNoChannel2 = -1000;

}  // namespace

Bytes BuildReadHistoryCountRequest(std::uint8_t address) {
    return Request(address, CommandCode::ReadHistoryCount);
}

Bytes BuildReadLabelHistorySizeRequest(std::uint8_t address) {
    return Request(address, CommandCode::ReadLabelHistorySize);
}

Bytes BuildReadLabelIdMapRequest(std::uint8_t address) {
    return protocol::BuildReadIdMapRequest(address);
}

Bytes BuildReadHistoryRecordsRequest(std::uint8_t address, int recordCount) {
    return SizedRequest(address, CommandCode::ReadHistoryRecords, recordCount);
}

Bytes BuildReadLabelHistoryRequest(std::uint8_t address, int payloadSize) {
    return SizedRequest(address, CommandCode::ReadLabelHistory, payloadSize);
}

std::optional<int> DecodeHistorySize(std::span<const std::uint8_t> reply) {
    if (reply.size() <= static_cast<std::size_t>(kSizeHigh)) {
        return std::nullopt;
    }
    // A negative size (even -0) would become a huge buffer length; it is no size at all.
    if ((reply[kSizeHigh] & 0x80) != 0) {
        return std::nullopt;
    }
    // The sign bit is clear here, so the result lies in 0..32767; 0 is an answer of its own, not
    // the same as nothing.
    return protocol::DecodeSignMagnitude16(reply[kSizeHigh], reply[kSizeLow]);
}

BulkFrameCheck CheckBulkFrame(std::span<const std::uint8_t> bulk) {
    const std::size_t length = bulk.size();
    if (length < static_cast<std::size_t>(kBulkOverhead) || bulk[0] != protocol::kReplyStart ||
        bulk[length - 2] != protocol::kEndMark) {
        return BulkFrameCheck::BadFrame;
    }
    // The frame checksum, summed here so that no length has to fit an int.
    std::uint8_t sum = 0;
    // The sum wraps at 256 and takes in the end mark, but not the checksum byte itself.
    for (std::size_t i = 0; i + 1 < length; ++i) {
        sum = static_cast<std::uint8_t>(sum + bulk[i]);
    }
    return bulk[length - 1] == sum ? BulkFrameCheck::Good : BulkFrameCheck::BadChecksum;
}

RecordStamp DecodeRecordStamp(const std::uint8_t* stamp) {
    return {2000 + protocol::DecodeBcd(stamp[0]), protocol::DecodeBcd(stamp[1]),
            protocol::DecodeBcd(stamp[2]), protocol::DecodeBcd(stamp[3]),
            protocol::DecodeBcd(stamp[4])};
}

std::string StampText(const RecordStamp& stamp) {
    char text[64];
    std::snprintf(text, sizeof text, "%d年%02d月%02d日%02d时%02d分", stamp.year, stamp.month,
                  stamp.day, stamp.hour, stamp.minute);
    return text;
}

std::string FormatStampText(const std::uint8_t* stamp) {
    return StampText(DecodeRecordStamp(stamp));
}

// Reads a number and its unit five times over. Field ranges are not checked, so an odd stamp
// written by StampText, such as month 20, comes back unchanged.
std::optional<RecordStamp> ParseRecordStampText(std::string_view text) {
    static constexpr std::string_view kUnits[] = {"年", "月", "日", "时", "分"};
    int fields[5] = {};
    std::size_t at = 0;
    for (int k = 0; k < 5; ++k) {
        int value = 0;
        std::size_t digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            // Four digits are enough for the largest year a stamp decodes to, 2165, and keep the
            // value far from overflow.
            if (++digits > 4) {
                return std::nullopt;
            }
            value = value * 10 + (text[at] - '0');
            ++at;
        }
        // The units are longer than one byte, so they are compared and skipped by their byte size;
        // a text that ends early gives a shorter piece and fails.
        if (digits == 0 || text.substr(at, kUnits[k].size()) != kUnits[k]) {
            return std::nullopt;
        }
        at += kUnits[k].size();
        fields[k] = value;
    }
    if (at != text.size()) {
        return std::nullopt;
    }
    return RecordStamp{fields[0], fields[1], fields[2], fields[3], fields[4]};
}

std::vector<Record> DecodeHistoryRecords(std::span<const std::uint8_t> bulk, int recordCount,
                                         LoggerKind kind) {
    std::vector<Record> records;
    if (recordCount <= 0 || bulk.size() < static_cast<std::size_t>(kBulkHeadLength)) {
        return records;
    }
    const bool channel2 = protocol::HasChannel2(protocol::ChannelCount(kind));
    // The two tail bytes remain in this difference but cannot make up a record: 38 bytes give 32 /
    // 10 = 3. The length test above keeps the unsigned subtraction from wrapping.
    const std::size_t whole = (bulk.size() - kBulkHeadLength) / kRecordLength;
    const std::size_t n = std::min(static_cast<std::size_t>(recordCount), whole);
    records.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint8_t* r = bulk.data() + kBulkHeadLength + kRecordLength * k;
        // Stamp in bytes 0 to 4, channel 1 in 5 and 6, channel 2 in 7 and 8; byte 9 is not read.
        Record record{DecodeRecordStamp(r), Tenths(r + 5), std::nullopt, std::nullopt};
        if (channel2) {
            record.channel2 = Tenths(r + 7);
        }
        records.push_back(record);
    }
    return records;
}

std::vector<int> DecodeLabelIdList(std::span<const std::uint8_t> reply, int receivedLength) {
    std::vector<int> ids;
    // The download reads the same table as the label dialog, but takes the
    // ID as a sign-and-magnitude number.
    for (const protocol::IdMapEntry& entry : protocol::DecodeIdMapEntries(reply, receivedLength)) {
        // High byte 0x80 with low byte 5 gives -5 here, where IdMapEntry::Id would give 32773.
        ids.push_back(protocol::DecodeSignMagnitude16(entry.idHigh, entry.idLow));
    }
    return ids;
}

std::vector<std::vector<Record>> DecodeLabelBlocks(std::span<const std::uint8_t> bulk,
                                                   int payloadSize, int labelCount) {
    // Made before the tests, so that the caller gets one list per label, though an empty one, even
    // when nothing can be decoded.
    std::vector<std::vector<Record>> labels(static_cast<std::size_t>(std::max(labelCount, 0)));
    if (labelCount <= 0 || payloadSize <= 0 || bulk.size() < static_cast<std::size_t>(kBulkHeadLength)) {
        return labels;
    }
    // A block is one reading per label and then one five-byte stamp: 2 labels make 15 bytes, and a
    // payload of 32 holds 2 blocks.
    const std::size_t blockLength =
        static_cast<std::size_t>(kLabelReadingLength) * static_cast<std::size_t>(labelCount + 1);
    const std::size_t payload =
        std::min(static_cast<std::size_t>(payloadSize), bulk.size() - kBulkHeadLength);
    const std::size_t blocks = payload / blockLength;  // a partial last block is dropped
    for (auto& records : labels) {
        records.reserve(blocks);
    }
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint8_t* block = bulk.data() + kBulkHeadLength + blockLength * b;
        // The stamp stands behind the readings, so it is decoded first and then given to the
        // records of all labels in the block.
        const RecordStamp stamp =
            DecodeRecordStamp(block + kLabelReadingLength * static_cast<std::size_t>(labelCount));
        for (int j = 0; j < labelCount; ++j) {
            const std::uint8_t* reading = block + kLabelReadingLength * static_cast<std::size_t>(j);
            Record record{stamp, Tenths(reading), Tenths(reading + 2), reading[4]};
            // Only exactly -1000 (bytes 18 FC) means no channel; other values are kept.
            if (record.channel2 == kLabelNoChannel2) {
                record.channel2.reset();
            }
            labels[static_cast<std::size_t>(j)].push_back(record);
        }
    }
    return labels;
}

std::string ChannelText(double value) { return protocol::FormatTenthsValue(value); }

std::string StandardChannel2Text(double value, bool valid) {
    return valid ? ChannelText(value) : std::string("ERR");
}

std::string LabelChannel2Text(double value) {
    // The labels send -1000 tenths for a missing second channel.
    return value == -100.0 ? std::string("ERR") : ChannelText(value);
}

std::string AlarmText(int alarm) { return alarm >= 1 ? "是" : "否"; }

// Relies on the decoder having turned a missing channel into nothing; a -1000 still in the field
// is printed as a number.
std::string Channel2Text(const std::optional<int>& tenths) {
    return tenths ? TenthsText(*tenths) : std::string("ERR");
}

}  // namespace ravex::protocol
