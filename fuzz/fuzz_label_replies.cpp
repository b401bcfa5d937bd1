// Arbitrary bytes into the label network replies, with an arbitrary count of
// received bytes.
//
// Input: byte 0 picks how the received length is formed and the entry length
// given to TableEntryCount; bytes 1..4 are its raw material; the rest is the
// reply buffer. Over the serial line the received length is whatever arrived,
// so it may be negative, shorter than a head or longer than the buffer. The
// bytes of the buffer past the received ones are poisoned: a decoder that
// takes an entry from a byte that never came is caught by ASan.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <sanitizer/asan_interface.h>

#include "protocol/label_requests.h"
#include "protocol/frame.h"

using namespace ravex;
using namespace ravex::protocol;

namespace {

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

constexpr std::size_t kFirstEntry = 5;

int ReceivedLength(const std::uint8_t* head, int bufferSize) {
    switch (head[0] & 0x03) {
        case 0:
            return head[1];  // anything from nothing to a little more than a full table
        case 1:
            return bufferSize - head[1];  // the last bytes missing, or less than nothing
        case 2: {
            std::int32_t v = 0;
            std::memcpy(&v, head + 1, sizeof v);
            return v;
        }
        default:
            return head[1] % 2 == 0 ? bufferSize + head[2] : (head[2] % 2 == 0 ? INT_MAX : INT_MIN);
    }
}

// The bytes past the received ones are not there, for ASan.
class ReceivedOnly {
public:
    ReceivedOnly(const std::vector<std::uint8_t>& buffer, int received)
        : m_buffer(buffer),
          m_from(static_cast<std::size_t>(std::clamp(received, 0, static_cast<int>(buffer.size())))) {
        ASAN_POISON_MEMORY_REGION(m_buffer.data() + m_from, m_buffer.size() - m_from);
    }
    ~ReceivedOnly() { ASAN_UNPOISON_MEMORY_REGION(m_buffer.data() + m_from, m_buffer.size() - m_from); }
    ReceivedOnly(const ReceivedOnly&) = delete;
    ReceivedOnly& operator=(const ReceivedOnly&) = delete;
    std::size_t Received() const { return m_from; }

private:
    const std::vector<std::uint8_t>& m_buffer;
    std::size_t m_from;
};

void CheckCount(ReplyBytes reply, int receivedLength, int entryLength, std::size_t received) {
    const int count = TableEntryCount(reply, receivedLength, entryLength);
    Check(count >= 0 && count <= kMaxPoints);
    if (count == 0) {
        return;
    }
    Check(entryLength > 0);
    Check(count <= reply[4] / entryLength);
    // The entries and the end mark and checksum after them all arrived.
    Check(kFirstEntry + static_cast<std::size_t>(count) * static_cast<std::size_t>(entryLength) + 2 <=
          received);
}

// No entry is dropped that the count byte announces and the received bytes hold.
void CheckNoneDropped(ReplyBytes reply, int entryLength, std::size_t received, int count) {
    if (received <= 4) {
        Check(count == 0);
        return;
    }
    const int announced = reply[4] / entryLength;
    if (announced <= kMaxPoints &&
        protocol::kFrameOverhead + static_cast<std::size_t>(announced * entryLength) <= received) {
        Check(count == announced);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHead = 5;
    if (size < kHead) {
        return 0;
    }
    // Exact-size heap copy so ASan sees any read past the end.
    const std::vector<std::uint8_t> buffer(data + kHead, data + size);
    const ReplyBytes reply(buffer);
    const int receivedLength = ReceivedLength(data, static_cast<int>(buffer.size()));
    const int entryLength = static_cast<std::int8_t>(data[0]) >> 2;  // -32 .. 31

    // Single-byte replies are judged on the buffer as a whole.
    const int pointCount = DecodePointCount(reply);
    Check(pointCount >= 0 && pointCount <= 0xFF);
    Check(pointCount == (buffer.size() > 5 ? buffer[5] : 0));
    if (IsAcknowledged(reply)) {
        Check(pointCount == 1);
    }

    const ReceivedOnly guard(buffer, receivedLength);
    const std::size_t received = guard.Received();
    for (const int length : {kIdEntryLength, kLimitEntryLength, entryLength}) {
        CheckCount(reply, receivedLength, length, received);
    }

    const std::vector<IdMapEntry> ids = DecodeIdMapEntries(reply, receivedLength);
    Check(static_cast<int>(ids.size()) == TableEntryCount(reply, receivedLength, kIdEntryLength));
    CheckNoneDropped(reply, kIdEntryLength, received, static_cast<int>(ids.size()));
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::uint8_t* e = &buffer[kFirstEntry + kIdEntryLength * i];
        Check(ids[i].address == e[0] && ids[i].Id() == e[1] + 256 * e[2]);
    }

    const std::vector<LimitEntry> limits = DecodeLimitEntries(reply, receivedLength);
    Check(static_cast<int>(limits.size()) ==
          TableEntryCount(reply, receivedLength, kLimitEntryLength));
    CheckNoneDropped(reply, kLimitEntryLength, received, static_cast<int>(limits.size()));
    for (std::size_t i = 0; i < limits.size(); ++i) {
        const std::uint8_t* e = &buffer[kFirstEntry + kLimitEntryLength * i];
        // Lower first on the wire, upper second.
        Check(limits[i].lower == static_cast<std::int16_t>(e[0] | e[1] << 8));
        Check(limits[i].upper == static_cast<std::int16_t>(e[2] | e[3] << 8));
    }
    return 0;
}
