// The history download's frames and the decoding of its replies, and the cell
// texts of the history list. Pure functions over byte arrays.
#pragma once

#include "protocol/frame.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/device_requests.h"
#include "protocol/domain.h"
#include "protocol/label_requests.h"

namespace ravex::protocol {


// Messages of the download and the export.
inline constexpr const char kMsgDownloadSucceeded[] = "通信成功";
inline constexpr const char kMsgDownloadFailed[] = "通信出错";
inline constexpr const char kMsgDownloadCancelled[] = "下载已取消";
inline constexpr const char kMsgNothingToSave[] = "下载数据0条";
inline constexpr const char kMsgCreateFileFailed[] = "创建文件失败";
inline constexpr const char kMsgSaveSucceeded[] = "数据保存成功";
inline constexpr const char kMsgSaveFailed[] = "数据保存失败";
// Shown after the success message when the bulk reply's checksum is wrong.
inline constexpr const char kMsgBulkChecksumMismatch[] = "历史数据校验和不符，记录可能有误";

// Reply lengths of the size requests and the capacity of the ID list reply.
inline constexpr int kHistoryCountReplyLength = 13;
inline constexpr int kLabelHistorySizeReplyLength = 10;
inline constexpr int kLabelIdListCapacity = protocol::kIdMapReplyCapacity;
inline constexpr int kMaxLabels = protocol::kMaxPoints;
// Head (start byte and five more) and tail (end mark, checksum) of a bulk reply.
inline constexpr int kBulkHeadLength = 6;
inline constexpr int kBulkOverhead = 8;
inline constexpr int kRecordLength = 10;

// 7-byte requests without parameters.
Bytes BuildReadHistoryCountRequest(std::uint8_t address);
Bytes BuildReadLabelHistorySizeRequest(std::uint8_t address);
Bytes BuildReadLabelIdMapRequest(std::uint8_t address);
// 9-byte bulk requests carrying the record count or the payload size.
Bytes BuildReadHistoryRecordsRequest(std::uint8_t address, int recordCount);
Bytes BuildReadLabelHistoryRequest(std::uint8_t address, int payloadSize);

// The sign-and-magnitude size at reply bytes 5 (low) and 6 (high) of a size
// reply. Nothing when the sign bit is set: such a size is not a length.
std::optional<int> DecodeHistorySize(std::span<const std::uint8_t> reply);

// Expected length of the bulk reply: 10 n + 8 records, s + 8 label payload.
constexpr int HistoryBulkLength(int recordCount) {
    return kRecordLength * recordCount + kBulkOverhead;
}
constexpr int LabelBulkLength(int payloadSize) { return payloadSize + kBulkOverhead; }

// What the envelope of a whole bulk reply says about it.
enum class BulkFrameCheck {
    Good,
    BadFrame,     // no start byte 0xC2 or no end mark 0x55 before the checksum: not a reply at all
    BadChecksum,  // a frame, but its last byte is not the sum of the ones before
};

// Start byte, end mark and checksum of `bulk`, the bytes of one bulk reply as
// they arrived (10 n + 8 or s + 8 of them). The head's other bytes are not
// looked at. Anything shorter than a head and a tail is no frame.
BulkFrameCheck CheckBulkFrame(std::span<const std::uint8_t> bulk);

// The time of a record as its five BCD bytes give it: year (2000 +),
// month, day, hour, minute. Each field is high nibble * 10 + low nibble,
// without checking that the nibbles are digits, so a field may lie outside
// the calendar (0x1A is month 20, 0xFF 165): such a record keeps a stamp of
// its own, and its texts are the ones the list has always shown for it.
struct RecordStamp {
    int year = 2000;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    auto operator<=>(const RecordStamp&) const = default;
};

RecordStamp DecodeRecordStamp(const std::uint8_t* stamp);

// "%d年%02d月%02d日%02d时%02d分" of a stamp: the list's time text.
std::string StampText(const RecordStamp& stamp);
// The same text straight from five BCD bytes.
std::string FormatStampText(const std::uint8_t* stamp);
// A time text of the shape above (one to four digits per field) back into
// its stamp; nothing for any other text.
std::optional<RecordStamp> ParseRecordStampText(std::string_view text);

// One downloaded record, of a standard logger or of one label. Channel
// values are the logger's tenths as they came.
struct Record {
    RecordStamp stamp;
    int channel1 = 0;
    // Nothing where the list shows "ERR": a one-channel logger has no second
    // channel, and a label sends -1000 tenths when it has none.
    std::optional<int> channel2;
    // The reading's alarm byte (label networks only).
    std::optional<int> alarm;
    bool operator==(const Record&) const = default;
};

// Records 0 .. n-1 of a bulk reply of 10 n + 8 bytes from a logger of
// `kind`, as far as `bulk` holds whole records.
std::vector<Record> DecodeHistoryRecords(std::span<const std::uint8_t> bulk, int recordCount,
                                         LoggerKind kind);

// The label IDs of an ID list reply of which `receivedLength` bytes arrived:
// byte 4 / 3 entries, limited to 20 and to the entries the received bytes
// hold; each ID read as a sign-and-magnitude count.
std::vector<int> DecodeLabelIdList(std::span<const std::uint8_t> reply, int receivedLength);

// The label payload (bytes 6 .. s + 5 of the bulk reply) as one record list
// per label, in block order. A partial last block is dropped; nothing is read
// past the payload or the bulk bytes.
std::vector<std::vector<Record>> DecodeLabelBlocks(std::span<const std::uint8_t> bulk,
                                                   int payloadSize, int labelCount);

// Cell texts of the history list.
std::string ChannelText(double value);                      // "%.1f"
std::string StandardChannel2Text(double value, bool valid);  // "ERR" when not valid
std::string LabelChannel2Text(double value);                 // "ERR" for exactly -100.0
std::string AlarmText(int alarm);                            // "是" from 1 up, else "否"
// The same from a record's tenths (channel 1: TenthsText of device_requests.h).
std::string Channel2Text(const std::optional<int>& tenths);  // "ERR" when there is none

}  // namespace ravex::protocol
