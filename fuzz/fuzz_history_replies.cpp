// Arbitrary bytes into the history download's replies, and the list cells and
// export lines made of what they decode.
//
// Input: byte 0 picks the export format, the label count and which of the
// four length fields below are used; bytes 1..12 are three 32-bit numbers (record
// count, received length, payload size); the rest is the reply or bulk, whose
// frame check is held against the link's. The counts are as hostile as the
// logger can make them: a size reply may announce more than the bulk brings. Bytes of the buffer that did not arrive (past the
// received length of the ID list, past the payload of a label bulk) are
// poisoned, so a decoder that reads them is caught by ASan.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <sanitizer/asan_interface.h>

#include "protocol/export_format.h"
#include "protocol/history_records.h"
#include "protocol/frame.h"

using namespace ravex;
using namespace ravex::protocol;

namespace {

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

std::int32_t Int32At(const std::uint8_t* at) {
    std::int32_t v = 0;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// A number near the interesting range most of the time, anything otherwise.
int Pick(std::int32_t raw, bool anything, int around) {
    return anything ? raw : around + static_cast<std::int8_t>(raw & 0xFF);
}

// Marks buffer[from, end) as never received.
class Unreceived {
public:
    Unreceived(const std::vector<std::uint8_t>& buffer, std::size_t from)
        : m_buffer(buffer), m_from(std::min(from, buffer.size())) {
        ASAN_POISON_MEMORY_REGION(m_buffer.data() + m_from, m_buffer.size() - m_from);
    }
    ~Unreceived() { ASAN_UNPOISON_MEMORY_REGION(m_buffer.data() + m_from, m_buffer.size() - m_from); }
    Unreceived(const Unreceived&) = delete;
    Unreceived& operator=(const Unreceived&) = delete;

private:
    const std::vector<std::uint8_t>& m_buffer;
    std::size_t m_from;
};

bool HasQuestionMark(const std::string& s) { return s.find('?') != std::string::npos; }

// A row as the list and the export have it: every text is valid UTF-8 that
// GBK holds, so the export keeps all of it.
// Converting costs a converter each time, so only the first row of a list is.
void CheckRow(ExportFormat format, const std::vector<std::string>& cells, bool convert) {
    const std::string line = ExportRowLine(format, cells);
    std::size_t length = cells.empty() ? 0 : cells.size() - 1;
    for (const std::string& cell : cells) {
        length += cell.size();
    }
    Check(line.size() == length);
    if (!convert) {
        return;
    }
    const std::string gbk = EncodeGbk(line);
    Check(!HasQuestionMark(gbk));
    Check(gbk.size() <= line.size());
}

void CheckStamp(const std::string& text) {
    // "2165年165月..." at the most; never cut short.
    Check(text.find("分") == text.size() - std::string("分").size());
}

void CheckSize(const std::vector<std::uint8_t>& reply) {
    const auto size = DecodeHistorySize(reply);
    if (reply.size() <= 6 || (reply[6] & 0x80) != 0) {
        Check(!size.has_value());
        return;
    }
    Check(size.has_value() && *size >= 0 && *size <= 0x7FFF);
    Check(*size == reply[5] + 256 * reply[6]);
}

// The bulk frame check against the link's own frame test: a frame exactly
// when IsValidReplyFrame says so, a checksum fault only when start byte and
// end mark are right.
void CheckBulkEnvelope(const std::vector<std::uint8_t>& bulk) {
    const BulkFrameCheck check = CheckBulkFrame(bulk);
    const int length = static_cast<int>(bulk.size());
    if (bulk.size() < static_cast<std::size_t>(kBulkOverhead)) {
        Check(check == BulkFrameCheck::BadFrame);
        return;
    }
    Check((check == BulkFrameCheck::Good) == protocol::IsValidReplyFrame(bulk.data(), length));
    const bool framed = bulk[0] == protocol::kReplyStart && bulk[bulk.size() - 2] == protocol::kEndMark;
    Check((check == BulkFrameCheck::BadFrame) == !framed);
    if (check == BulkFrameCheck::BadChecksum) {
        Check(bulk.back() != protocol::ComputeFrameChecksum(bulk.data(), length - 1));
    }
}

void CheckRecords(const std::vector<std::uint8_t>& bulk, int recordCount, ExportFormat format,
                  bool channel2Valid) {
    const LoggerKind kind =
        channel2Valid ? LoggerKind::TemperatureHumidity : LoggerKind::SingleTemperature;
    const std::vector<Record> records = DecodeHistoryRecords(bulk, recordCount, kind);
    Check(records.size() <= static_cast<std::size_t>(std::max(recordCount, 0)));
    if (!records.empty()) {
        // Only whole records after the six head bytes.
        Check(kBulkHeadLength + kRecordLength * records.size() <= bulk.size());
    }
    if (recordCount > 0 && bulk.size() >= kBulkHeadLength) {
        const std::size_t whole = (bulk.size() - kBulkHeadLength) / kRecordLength;
        Check(records.size() == std::min<std::size_t>(static_cast<std::size_t>(recordCount), whole));
    }
    int index = 1;
    for (std::size_t k = 0; k < records.size(); ++k) {
        const Record& r = records[k];
        const std::uint8_t* raw = &bulk[kBulkHeadLength + kRecordLength * k];
        const std::string time = StampText(r.stamp);
        Check(time == FormatStampText(raw));
        Check(ParseRecordStampText(time) == r.stamp);
        CheckStamp(time);
        // The tenths give the cells the values always gave.
        const double channel1 = protocol::DecodeTenths16(raw[6], raw[5]);
        const double channel2 = protocol::DecodeTenths16(raw[8], raw[7]);
        Check(r.channel1 / 10.0 == channel1);
        Check(channel2Valid ? r.channel2 && *r.channel2 / 10.0 == channel2 : !r.channel2);
        Check(!r.alarm);
        Check(TenthsText(r.channel1) == ChannelText(channel1));
        Check(Channel2Text(r.channel2) == StandardChannel2Text(channel2, channel2Valid));
        if (k < 4) {  // more rows reach no other cell text
            CheckRow(
                format,
                {std::to_string(index++), time, TenthsText(r.channel1), Channel2Text(r.channel2)},
                k == 0);
        }
    }
}

std::vector<int> CheckIdList(const std::vector<std::uint8_t>& reply, int receivedLength) {
    const std::size_t received =
        static_cast<std::size_t>(std::clamp(receivedLength, 0, static_cast<int>(reply.size())));
    const Unreceived guard(reply, received);
    const std::vector<int> ids = DecodeLabelIdList(reply, receivedLength);
    Check(ids.size() <= static_cast<std::size_t>(kMaxLabels));
    if (!ids.empty()) {
        Check(5 + 3 * ids.size() + 2 <= received);
    }
    for (std::size_t j = 0; j < ids.size(); ++j) {
        Check(ids[j] >= -0x7FFF && ids[j] <= 0x7FFF);
        Check(ids[j] == protocol::DecodeSignMagnitude16(reply[5 + 3 * j + 2], reply[5 + 3 * j + 1]));
    }
    return ids;
}

void CheckLabelBlocks(const std::vector<std::uint8_t>& bulk, int payloadSize,
                      const std::vector<int>& ids, int labelCount, ExportFormat format) {
    // Past the head and the payload nothing belongs to the readings.
    const std::size_t end = payloadSize <= 0 ? kBulkHeadLength
                                             : kBulkHeadLength + static_cast<std::size_t>(payloadSize);
    const Unreceived guard(bulk, end);
    const auto labels = DecodeLabelBlocks(bulk, payloadSize, labelCount);
    Check(labels.size() == static_cast<std::size_t>(std::max(labelCount, 0)));
    if (labels.empty()) {
        return;
    }
    const std::size_t blocks = labels[0].size();
    for (const auto& records : labels) {
        Check(records.size() == blocks);  // every label has a reading in every block
    }
    const std::size_t blockLength = 5 * static_cast<std::size_t>(labelCount + 1);
    if (blocks > 0) {
        Check(payloadSize > 0 && blocks * blockLength <= static_cast<std::size_t>(payloadSize));
        Check(kBulkHeadLength + blocks * blockLength <= bulk.size());
    }
    // No whole block inside both the payload and the bulk is dropped.
    if (payloadSize > 0 && bulk.size() >= kBulkHeadLength) {
        const std::size_t payload =
            std::min(static_cast<std::size_t>(payloadSize), bulk.size() - kBulkHeadLength);
        Check(blocks == payload / blockLength);
    }
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint8_t* block = &bulk[kBulkHeadLength + blockLength * b];
        const std::string time = FormatStampText(block + 5 * static_cast<std::size_t>(labelCount));
        CheckStamp(time);
        for (std::size_t j = 0; j < labels.size(); ++j) {
            const Record& r = labels[j][b];
            Check(StampText(r.stamp) == time);
            const double channel1 = protocol::DecodeTenths16(block[5 * j + 1], block[5 * j]);
            const double channel2 = protocol::DecodeTenths16(block[5 * j + 3], block[5 * j + 2]);
            Check(r.channel1 / 10.0 == channel1);
            Check(r.channel2 ? *r.channel2 / 10.0 == channel2 : channel2 == -100.0);
            Check(r.alarm == block[5 * j + 4]);
            Check(Channel2Text(r.channel2) == LabelChannel2Text(channel2));
            if (b < 2 && j < 4) {  // more rows reach no other cell text
                const std::string id = j < ids.size() ? std::to_string(ids[j]) : "0";
                CheckRow(format,
                         {std::to_string(b + 1), id, time, TenthsText(r.channel1),
                          Channel2Text(r.channel2), AlarmText(r.alarm.value_or(0))},
                         b == 0 && j == 0);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHead = 13;
    if (size < kHead) {
        return 0;
    }
    const std::uint8_t flags = data[0];
    static const ExportFormat kFormats[] = {ExportFormat::Text, ExportFormat::Csv,
                                            ExportFormat::Word, ExportFormat::Csv};
    const ExportFormat format = kFormats[flags & 0x03];
    const bool channel2Valid = (flags & 0x04) != 0;
    const bool anything = (flags & 0x08) != 0;
    // Label counts as the ID list gives them (0..20), and a few beyond either end.
    const int labelCount = static_cast<int>((flags >> 4) * 23 / 15) - 1;  // -1 .. 22

    // Exact-size heap copy so ASan sees any read past the end.
    const std::vector<std::uint8_t> bytes(data + kHead, data + size);
    const int size32 = static_cast<int>(bytes.size());
    const int recordCount = Pick(Int32At(data + 1), anything, size32 / kRecordLength);
    const int receivedLength = Pick(Int32At(data + 5), anything, size32);
    const int payloadSize = Pick(Int32At(data + 9), anything, size32 - kBulkHeadLength);

    CheckSize(bytes);
    CheckBulkEnvelope(bytes);
    CheckRecords(bytes, recordCount, format, channel2Valid);
    const std::vector<int> ids = CheckIdList(bytes, receivedLength);
    CheckLabelBlocks(bytes, payloadSize, ids, labelCount, format);
    // The count the download really passes: the IDs that were read.
    CheckLabelBlocks(bytes, payloadSize, ids, static_cast<int>(ids.size()), format);
    return 0;
}
