/*
 * Builds the label network's requests and decodes its count and table replies. A write takes two
 * steps: a Check function gives the message for the operator, and the Build function then encodes
 * without testing ranges itself. For the tables both cut the rows with FirstPoints, so they see
 * the same ones. Table replies go through TableEntryCount, which limits how many entries the two
 * decoders read.
 */
#include "protocol/label_requests.h"

#include <algorithm>
#include <string>

#include "protocol/frame.h"

namespace ravex::protocol {

using protocol::CommandCode;

namespace {

// Gives the length of the entries in bytes, not their number: 60 for 20 ID entries.
constexpr std::size_t kCountByte = 4;
constexpr std::size_t kFirstEntry = 5;
// The same position as the first table entry, but used in the replies that carry a single value.
constexpr std::size_t kAckByte = 5;

CommandCode ReadCommand(LimitKind kind) {
    return kind == LimitKind::Temperature ? CommandCode::ReadLabelTempLimits
                                          : CommandCode::ReadLabelHumLimits;
}

CommandCode WriteCommand(LimitKind kind) {
    return kind == LimitKind::Temperature ? CommandCode::WriteLabelTempLimits
                                          : CommandCode::WriteLabelHumLimits;
}

template <typename Row>
std::span<const Row> FirstPoints(std::span<const Row> rows) {
    return rows.first(std::min(rows.size(), static_cast<std::size_t>(kMaxPoints)));
}

double DecimalOf(const std::string& text) {
    double value = 0.0;
    // A text without a number counts as 0; its validity does not matter here.
    (void)protocol::ParseDecimalText(text, value);
    return value;
}

// "第3行ID号应在0到65535之间": rows are counted from 1, as the grid numbers them.
std::string RowMessage(int row, const char* field, int low, int high) {
    return "第" + std::to_string(row) + "行" + field + "应在" + std::to_string(low) + "到" +
           std::to_string(high) + "之间";
}

// The bounds are the signed 16-bit range read as tenths, -32768 to 32767.
std::string TenthsRowMessage(int row, const std::string& field) {
    return "第" + std::to_string(row) + "行" + field + "应在-3276.8到3276.7之间";
}

}  // namespace

Bytes BuildReadPointCountRequest(std::uint8_t address) {
    return protocol::BuildRequestFrame(address, CommandCode::ReadLabelPointCount, 0);
}

std::optional<std::string> CheckPointCount(int count) {
    if (count > kMaxPoints) {
        return std::string(kMsgTooManyPoints);
    }
    if (count < 0) {
        return std::string(kMsgNegativePoints);
    }
    return std::nullopt;
}

Bytes BuildWritePointCountRequest(std::uint8_t address, int count) {
    const std::uint8_t params[] = {static_cast<std::uint8_t>(count & 0xFF)};
    return protocol::BuildRequestFrame(address, CommandCode::WriteLabelPointCount, 0, params);
}

Bytes BuildReadIdMapRequest(std::uint8_t address) {
    return protocol::BuildRequestFrame(address, CommandCode::ReadLabelIdMap, 0);
}

Bytes BuildReadLabelLimitsRequest(std::uint8_t address, LimitKind kind) {
    return protocol::BuildRequestFrame(address, ReadCommand(kind), 0);
}

// A reply too short to hold the byte gives 0, the same as a reported count of 0.
int DecodePointCount(ReplyBytes reply) {
    return reply.size() > kAckByte ? reply[kAckByte] : 0;
}

bool IsAcknowledged(ReplyBytes reply) {
    return reply.size() > kAckByte && reply[kAckByte] == 1;
}

// Stops at the first bad cell, address before ID within a row.
std::optional<std::string> CheckIdMapRows(std::span<const IdMapRow> rows) {
    int number = 1;
    for (const IdMapRow& row : FirstPoints(rows)) {
        const int pointAddress = protocol::ParseEditInteger(row.address);
        if (pointAddress < 0 || pointAddress > kMaxPointAddress) {
            return RowMessage(number, "地址", 0, kMaxPointAddress);
        }
        const int id = protocol::ParseEditInteger(row.id);
        if (id < 0 || id > kMaxPointId) {
            return RowMessage(number, "ID号", 0, kMaxPointId);
        }
        ++number;
    }
    return std::nullopt;
}

// Does no range test: an ID of 70000 would be cut to 4464, so CheckIdMapRows has to pass first.
Bytes BuildWriteIdMapRequest(std::uint8_t address, std::span<const IdMapRow> rows) {
    Bytes params;
    for (const IdMapRow& row : FirstPoints(rows)) {
        const int id = protocol::ParseEditInteger(row.id);
        params.push_back(static_cast<std::uint8_t>(protocol::ParseEditInteger(row.address) & 0xFF));
        params.push_back(static_cast<std::uint8_t>(id & 0xFF));
        // ID 1000 goes out as E8 03.
        params.push_back(static_cast<std::uint8_t>((id / 256) & 0xFF));
    }
    return protocol::BuildRequestFrame(address, CommandCode::WriteLabelIdMap, 0, params);
}

// Tests only whether a limit fits the field; an upper limit below the lower one is left to
// BuildWriteLabelLimitsRequest.
std::optional<std::string> CheckLimitRows(LimitKind kind, std::span<const LimitRow> rows) {
    const char* quantity = kind == LimitKind::Temperature ? "温度" : "湿度";
    int number = 1;
    for (const LimitRow& row : FirstPoints(rows)) {
        if (!protocol::FitsTenths16(DecimalOf(row.upper))) {
            return TenthsRowMessage(number, std::string(quantity) + "上限");
        }
        if (!protocol::FitsTenths16(DecimalOf(row.lower))) {
            return TenthsRowMessage(number, std::string(quantity) + "下限");
        }
        ++number;
    }
    return std::nullopt;
}

// Returns either a whole frame or the refusal; entries gathered before the bad row are dropped.
// The refusal's row counts from 0, while the messages of CheckLimitRows count from 1.
std::variant<Bytes, LimitOrderRefusal> BuildWriteLabelLimitsRequest(std::uint8_t address,
                                                               LimitKind kind,
                                                               std::span<const LimitRow> rows) {
    Bytes params;
    int index = 0;
    for (const LimitRow& row : FirstPoints(rows)) {
        const double upper = DecimalOf(row.upper);
        const double lower = DecimalOf(row.lower);
        // Equal limits pass. The typed values are compared, before they are turned into tenths.
        if (upper < lower) {
            return LimitOrderRefusal{index};
        }
        std::uint8_t entry[kLimitEntryLength];
        // The wire has the lower limit first, the reverse of the grid: lower 2.0 and upper 8.0
        // become 14 00 50 00.
        protocol::PutLe16(&entry[0], protocol::EncodeTenths16(lower));
        protocol::PutLe16(&entry[2], protocol::EncodeTenths16(upper));
        params.insert(params.end(), std::begin(entry), std::end(entry));
        ++index;
    }
    return protocol::BuildRequestFrame(address, WriteCommand(kind), 0, params);
}

int TableEntryCount(ReplyBytes reply, int receivedLength, int entryLength) {
    // The reply may be a buffer larger than what arrived, so the shorter of the two lengths
    // counts; a negative length becomes 0.
    const int received = std::clamp(receivedLength, 0, static_cast<int>(reply.size()));
    if (received <= static_cast<int>(kCountByte) || entryLength <= 0) {
        return 0;
    }
    // The entries end where the end mark and the checksum begin.
    const int held = std::max(0, (received - protocol::kFrameOverhead) / entryLength);
    // The divisions drop a partial entry. If the count byte says 60 for 3-byte entries but only 40
    // bytes arrived, (40 - 7) / 3 = 11 entries are taken.
    return std::min({reply[kCountByte] / entryLength, kMaxPoints, held});
}

std::vector<IdMapEntry> DecodeIdMapEntries(ReplyBytes reply, int receivedLength) {
    const int count = TableEntryCount(reply, receivedLength, kIdEntryLength);
    std::vector<IdMapEntry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* e = reply.data() + kFirstEntry + kIdEntryLength * i;
        entries.push_back({e[0], e[1], e[2]});
    }
    return entries;
}

std::vector<LimitEntry> DecodeLimitEntries(ReplyBytes reply, int receivedLength) {
    const int count = TableEntryCount(reply, receivedLength, kLimitEntryLength);
    std::vector<LimitEntry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* e = reply.data() + kFirstEntry + kLimitEntryLength * i;
        // Upper comes from bytes 2 and 3, lower from 0 and 1. The cast restores the sign: 0xFF9C
        // becomes -100, that is -10.0.
        entries.push_back({static_cast<std::int16_t>(protocol::GetLe16(e + 2)),
                           static_cast<std::int16_t>(protocol::GetLe16(e))});
    }
    return entries;
}

// LimitOrderRefusal carries only the row, so the text is picked by the kind of limit that was
// being written.
const char* OrderMessage(LimitKind kind) {
    return kind == LimitKind::Temperature ? kMsgTempUpperBelowLower : kMsgHumUpperBelowLower;
}

}  // namespace ravex::protocol
