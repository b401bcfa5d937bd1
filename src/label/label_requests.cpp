/*
 * Builds the request frames of the label commands and unpacks their replies, without touching a
 * link itself. The builders turn row text into parameter bytes, cut the table to kMaxPoints rows
 * and leave framing to link::BuildRequestFrame. The table decoders first ask TableEntryCount how
 * many whole entries really arrived and then step through just those. Temperature and humidity
 * limits share one layout; the kind selects the command code and the message.
 */
#include "label/label_requests.h"

#include <algorithm>

#include "link/frame.h"

namespace ravex::label {

using link::CommandCode;

namespace {

// Counts data bytes, not entries, so it has to be divided by the entry length.
constexpr std::size_t kCountByte = 4;
// The first data byte, directly after the count. Single-value replies carry their value at this
// same offset, which is why kAckByte is equal to it.
constexpr std::size_t kFirstEntry = 5;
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
    // The span's first() must not be asked for more than it holds, hence the smaller of the two.
    // Rows beyond kMaxPoints are dropped without a report.
    return rows.first(std::min(rows.size(), static_cast<std::size_t>(kMaxPoints)));
}

double DecimalOf(const std::string& text) {
    double value = 0.0;
    // A text without a number counts as 0; its validity does not matter here.
    (void)link::ParseDecimalText(text, value);
    return value;
}

}  // namespace

Bytes BuildReadPointCountRequest(std::uint8_t address) {
    return link::BuildRequestFrame(address, CommandCode::ReadLabelPointCount, 0);
}

Bytes BuildWritePointCountRequest(std::uint8_t address, int count) {
    // Just the low byte travels: 300 would go out as 44, so the caller has to keep the count
    // within 0 to 255.
    const std::uint8_t params[] = {static_cast<std::uint8_t>(count & 0xFF)};
    return link::BuildRequestFrame(address, CommandCode::WriteLabelPointCount, 0, params);
}

Bytes BuildReadIdMapRequest(std::uint8_t address) {
    return link::BuildRequestFrame(address, CommandCode::ReadLabelIdMap, 0);
}

Bytes BuildReadLimitsRequest(std::uint8_t address, LimitKind kind) {
    return link::BuildRequestFrame(address, ReadCommand(kind), 0);
}

int DecodePointCount(ReplyBytes reply) {
    // A reply too short to hold the value gives 0, which the caller cannot tell from a reported
    // count of 0.
    return reply.size() > kAckByte ? reply[kAckByte] : 0;
}

bool IsAcknowledged(ReplyBytes reply) {
    // The value must be exactly 1; any other value, or a reply that ends before it, counts as not
    // acknowledged.
    return reply.size() > kAckByte && reply[kAckByte] == 1;
}

Bytes BuildWriteIdMapRequest(std::uint8_t address, std::span<const IdMapRow> rows) {
    Bytes params;
    for (const IdMapRow& row : FirstPoints(rows)) {
        const int id = link::ParseEditInteger(row.id);
        // Three bytes per row: address, ID low byte, ID high byte. Address 3 with ID 4660 becomes
        // 03 34 12, since 4660 is 18 * 256 + 52.
        params.push_back(static_cast<std::uint8_t>(link::ParseEditInteger(row.address) & 0xFF));
        params.push_back(static_cast<std::uint8_t>(id & 0xFF));
        params.push_back(static_cast<std::uint8_t>((id / 256) & 0xFF));
    }
    return link::BuildRequestFrame(address, CommandCode::WriteLabelIdMap, 0, params);
}

// Gives either the finished frame or the zero-based index of the first row whose upper limit is
// below its lower one. One such row refuses the whole table, so no partial table is ever built.
std::variant<Bytes, LimitOrderRefusal> BuildWriteLimitsRequest(std::uint8_t address,
                                                               LimitKind kind,
                                                               std::span<const LimitRow> rows) {
    Bytes params;
    int index = 0;
    for (const LimitRow& row : FirstPoints(rows)) {
        const double upper = DecimalOf(row.upper);
        const double lower = DecimalOf(row.lower);
        // Equal limits pass. The comparison uses the parsed numbers, before they are encoded as
        // tenths.
        if (upper < lower) {
            return LimitOrderRefusal{index};
        }
        std::uint8_t entry[kLimitEntryLength];
        // The lower limit takes bytes 0 and 1, the upper one bytes 2 and 3, each low byte first.
        // DecodeLimitEntries relies on this same order.
        link::PutLe16(&entry[0], link::EncodeTenths16(lower));
        link::PutLe16(&entry[2], link::EncodeTenths16(upper));
        params.insert(params.end(), std::begin(entry), std::end(entry));
        ++index;
    }
    return link::BuildRequestFrame(address, WriteCommand(kind), 0, params);
}

int TableEntryCount(ReplyBytes reply, int receivedLength, int entryLength) {
    // The received length may differ from the buffer's size, so neither is relied on alone.
    const int received = std::clamp(receivedLength, 0, static_cast<int>(reply.size()));
    // Guards the read of the count byte and the divisions by entryLength below.
    if (received <= static_cast<int>(kCountByte) || entryLength <= 0) {
        return 0;
    }
    // The entries end where the end mark and the checksum begin.
    const int held = std::max(0, (received - link::kFrameOverhead) / entryLength);
    // The smallest of three wins: entries announced, entries allowed, entries that arrived. If 12
    // bytes are announced at 4 per entry but only 9 entry bytes came, that is 3 against 2, and 2
    // are decoded; the incomplete third is ignored.
    return std::min({reply[kCountByte] / entryLength, kMaxPoints, held});
}

std::vector<IdMapEntry> DecodeIdMapEntries(ReplyBytes reply, int receivedLength) {
    const int count = TableEntryCount(reply, receivedLength, kIdEntryLength);
    std::vector<IdMapEntry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* e = reply.data() + kFirstEntry + kIdEntryLength * i;
        // Wire order is kept: address, ID low byte, ID high byte.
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
        // The high byte is passed first although it comes second on the wire, and the upper limit
        // is taken from the second pair.
        entries.push_back({link::DecodeTenths16(e[3], e[2]), link::DecodeTenths16(e[1], e[0])});
    }
    return entries;
}

const char* OrderMessage(LimitKind kind) {
    return kind == LimitKind::Temperature ? kMsgTempUpperBelowLower : kMsgHumUpperBelowLower;
}

}  // namespace ravex::label
