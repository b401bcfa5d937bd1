// The frames of the label network commands: the number of test points, the
// table of their addresses and IDs, and their temperature and humidity
// limits. Pure functions over byte arrays; the byte positions live here.
#pragma once

#include "protocol/frame.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace ravex::protocol {


// A label network has at most this many test points; no frame carries more.
inline constexpr int kMaxPoints = 20;
inline constexpr int kIdEntryLength = 3;     // address, ID low, ID high
inline constexpr int kLimitEntryLength = 4;  // lower, upper, each 16-bit tenths
// Reply buffers of the table reads: a full table of 20 entries.
inline constexpr int kIdMapReplyCapacity = kIdEntryLength * kMaxPoints + 7;        // 67
inline constexpr int kLimitsReplyCapacity = kLimitEntryLength * kMaxPoints + 7;    
inline constexpr const char kMsgReadCountFirst[] = "请先读取测试点总数";
inline constexpr const char kMsgTooManyPoints[] = "监测点总数不能超过20";
inline constexpr const char kMsgTempUpperBelowLower[] = "温度上限不能小于下限";
inline constexpr const char kMsgHumUpperBelowLower[] = "湿度上限不能小于下限";
inline constexpr const char kMsgNegativePoints[] = "监测点总数不能小于0";
// On the wire a point's address is one byte and its ID 16 bits.
inline constexpr int kMaxPointAddress = 0xFF;
inline constexpr int kMaxPointId = 0xFFFF;

enum class LimitKind { Temperature, Humidity };

Bytes BuildReadPointCountRequest(std::uint8_t address);
// The message that refuses a point count (above 20, or below 0), or nullopt.
std::optional<std::string> CheckPointCount(int count);
// The count's low 8 bits go out; CheckPointCount keeps other counts away.
Bytes BuildWritePointCountRequest(std::uint8_t address, int count);
Bytes BuildReadIdMapRequest(std::uint8_t address);
Bytes BuildReadLabelLimitsRequest(std::uint8_t address, LimitKind kind);

// Byte 5 of the count reply.
int DecodePointCount(ReplyBytes reply);
// A write is done only when the logger acknowledges with byte 5 = 1.
bool IsAcknowledged(ReplyBytes reply);

// One row of the address-to-ID grid as typed: the cell texts are read as the
// C library reads integers.
struct IdMapRow {
    std::string address;
    std::string id;
};
// The message that refuses the first row whose address does not fit a byte or
// whose ID does not fit 16 bits unsigned ("第3行ID号应在0到65535之间"), looking
// at the rows that go out (the first 20); nullopt when all fit.
std::optional<std::string> CheckIdMapRows(std::span<const IdMapRow> rows);
// 3n + 7 bytes for the first min(n, 20) rows.
Bytes BuildWriteIdMapRequest(std::uint8_t address, std::span<const IdMapRow> rows);

// One row of a limit grid as typed (column 1 upper, column 2 lower).
struct LimitRow {
    std::string upper;
    std::string lower;
};
// The row whose upper limit lies below its lower one: nothing may be sent.
struct LimitOrderRefusal {
    int row;
};
// The message that refuses the first limit the tenths field cannot carry
// ("第2行温度下限应在-3276.8到3276.7之间"), upper before lower, among the rows
// that go out (the first 20); nullopt when all fit.
std::optional<std::string> CheckLimitRows(LimitKind kind, std::span<const LimitRow> rows);
// 4n + 7 bytes for the first min(n, 20) rows, or the first row out of order.
std::variant<Bytes, LimitOrderRefusal> BuildWriteLabelLimitsRequest(std::uint8_t address,
                                                               LimitKind kind,
                                                               std::span<const LimitRow> rows);

// The entries of a table reply: as many as its count byte announces, but no
// more than 20 and no more than the `receivedLength` bytes that arrived hold.
int TableEntryCount(ReplyBytes reply, int receivedLength, int entryLength);

struct IdMapEntry {
    std::uint8_t address;
    std::uint8_t idLow;
    std::uint8_t idHigh;
    int Id() const { return idLow + 256 * idHigh; }
};
std::vector<IdMapEntry> DecodeIdMapEntries(ReplyBytes reply, int receivedLength);

// A test point's limits in tenths, each shown with TenthsText.
struct LimitEntry {
    std::int16_t upper = 0;
    std::int16_t lower = 0;
    bool operator==(const LimitEntry&) const = default;
};
std::vector<LimitEntry> DecodeLimitEntries(ReplyBytes reply, int receivedLength);

const char* OrderMessage(LimitKind kind);

}  // namespace ravex::protocol
