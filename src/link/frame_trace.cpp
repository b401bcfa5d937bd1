/*
 * Hands records of sent and received frames to one process-wide observer, and renders such records
 * as text. The Trace functions build an event with a timestamp and its own copy of the bytes, and
 * ReportFrame calls the observer on the reporting thread. Links ask FrameTraceOn first, so that
 * without an observer no event is built. The text functions work from the event alone and take no
 * lock, so they can run later and on another thread.
 */
#include "link/frame_trace.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "protocol/frame.h"

namespace ravex::link {

using namespace ravex::protocol;

namespace {

// Calls hold the lock shared, so several links may report at once; replacing
// the observer takes it exclusively and so waits for every call in flight.
std::shared_mutex g_observerMutex;
// Read and replaced only under g_observerMutex.
FrameObserver g_observer;
// Mirrors whether an observer is set, so that links can ask without taking the lock. The answer
// may be outdated a moment later, which is why ReportFrame tests the observer again.
std::atomic<bool> g_traceOn{false};

void AppendHexByte(std::string& out, std::uint8_t byte) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
}

std::string HexByte(std::uint8_t byte) {
    std::string out;
    AppendHexByte(out, byte);
    return out;
}

std::vector<std::uint8_t> CopyBytes(const std::uint8_t* bytes, int count) {
    // A count of 0 or below, such as a failed read or write may give, yields no bytes instead of
    // an invalid range.
    if (bytes == nullptr || count <= 0) {
        return {};
    }
    return std::vector<std::uint8_t>(bytes, bytes + count);
}

}  // namespace

// Once this returns, the previous observer is no longer running and will not be called again. It
// must not be called from inside an observer: that thread would hold the lock shared while waiting
// for it exclusively.
void SetFrameObserver(FrameObserver observer) {
    FrameObserver replaced;
    {
        std::unique_lock<std::shared_mutex> lock(g_observerMutex);
        replaced = std::move(g_observer);
        g_observer = std::move(observer);
        // Set under the same lock as the observer, so that concurrent replacements cannot leave
        // the flag and the observer disagreeing.
        g_traceOn.store(static_cast<bool>(g_observer), std::memory_order_release);
    }
    // `replaced` goes here, outside the lock: what it holds is none of our business.
}

bool FrameTraceOn() noexcept { return g_traceOn.load(std::memory_order_acquire); }

// Several threads can be in here together, so the observer has to cope with overlapping calls. A
// slow observer holds up the link that reports, and also anyone replacing it.
void ReportFrame(const FrameTraceEvent& event) {
    std::shared_lock<std::shared_mutex> lock(g_observerMutex);
    if (g_observer) {
        g_observer(event);
    }
}

std::string SerialLinkText(int comNumber) { return "COM " + std::to_string(comNumber); }

std::string NetLinkText(const std::string& ip, int tcpPort) {
    return ip + ":" + std::to_string(tcpPort);
}

void TraceSent(std::string link, const std::uint8_t* request, int written, int requestLength) {
    FrameTraceEvent event;
    event.time = std::chrono::system_clock::now();
    event.link = std::move(link);
    event.direction = TraceDirection::Sent;
    // Keeps just the bytes that went out. The full request length is stored in expectedLength, and
    // EventBytesText compares the two to note a partial write.
    event.bytes = CopyBytes(request, std::min(written, requestLength));
    event.totalLength = static_cast<int>(event.bytes.size());
    event.check = ReplyCheck::None;
    event.expectedLength = std::max(requestLength, 0);
    ReportFrame(event);
}

void TraceReceived(std::string link, const std::uint8_t* reply, int received, ReplyCheck check,
                   int expectedLength) {
    FrameTraceEvent event;
    event.time = std::chrono::system_clock::now();
    event.link = std::move(link);
    event.direction = TraceDirection::Received;
    event.bytes = CopyBytes(reply, received);
    event.totalLength = static_cast<int>(event.bytes.size());
    event.check = check;
    event.expectedLength = std::max(expectedLength, 0);
    ReportFrame(event);
}

void TraceBulkReply(std::string link, const std::uint8_t* reply, int received,
                    int expectedLength) {
    FrameTraceEvent event;
    event.time = std::chrono::system_clock::now();
    event.link = std::move(link);
    event.direction = TraceDirection::Received;
    // Only the head of a long reply is kept, while totalLength still carries its full size.
    event.bytes = CopyBytes(reply, std::min(received, kBulkHeadBytes));
    event.totalLength = std::max(received, 0);
    event.bulk = true;
    // The order matters: marks and checksum mean something only once the reply is complete, so
    // missing and short replies are sorted out first.
    if (received <= 0 || reply == nullptr) {
        event.check = ReplyCheck::NoReply;
    } else if (received < expectedLength) {
        event.check = ReplyCheck::Short;
    } else if (IsValidReplyFrame(reply, received)) {
        event.check = ReplyCheck::Valid;
    } else {
        event.check = ReplyCheck::Invalid;
        // The reason has to be worked out now, while the whole reply is at hand; the stored head
        // lacks the end mark and checksum it depends on.
        event.reason =
            DescribeInvalidReply(std::span<const std::uint8_t>(reply, static_cast<std::size_t>(received)));
    }
    event.expectedLength = std::max(expectedLength, 0);
    ReportFrame(event);
}

// The caller's verdict comes first, and the lengths only explain a refusal. If 9 bytes were due, a
// refused reply of 5 is Short and one of 9 or more is Invalid.
ReplyCheck ClassifyReply(int received, int frameLength, bool accepted) noexcept {
    if (accepted) {
        return ReplyCheck::Valid;
    }
    if (received <= 0) {
        return ReplyCheck::NoReply;
    }
    return received < frameLength ? ReplyCheck::Short : ReplyCheck::Invalid;
}

std::string HexText(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Two digits and a space per byte; the last space is never used.
    out.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            out += ' ';
        }
        AppendHexByte(out, bytes[i]);
    }
    return out;
}

std::string DirectionText(TraceDirection direction) {
    return direction == TraceDirection::Sent ? "发送" : "接收";
}

std::string CheckText(ReplyCheck check) {
    switch (check) {
        case ReplyCheck::None:
            return "—";
        case ReplyCheck::Valid:
            return "有效";
        case ReplyCheck::Invalid:
            return "无效";
        case ReplyCheck::Short:
            return "不完整";
        case ReplyCheck::NoReply:
            return "无应答";
        case ReplyCheck::Oversize:
            return "过长";
    }
    // Reached only by a value outside the enumeration. With no default case, a compiler can warn
    // when a new check is not handled above.
    return "?";
}

// Lists every mismatch it finds in start byte, end mark and checksum, not just the first, and
// gives an empty text for a valid frame.
std::string DescribeInvalidReply(std::span<const std::uint8_t> bytes) {
    // The cap of 2^30 keeps the conversion to int within range.
    const int length = static_cast<int>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (IsValidReplyFrame(bytes.data(), length)) {
        return {};
    }
    // With fewer than three bytes, the start, end mark and checksum cannot each have a place of
    // their own, and the indexes below could fall before the first byte.
    if (length < 3) {
        return "只有 " + std::to_string(length) + " 字节，不成帧";
    }
    std::vector<std::string> reasons;
    if (bytes[0] != kReplyStart) {
        reasons.push_back("起始字节 " + HexByte(bytes[0]) + "，应为 " + HexByte(kReplyStart));
    }
    const std::uint8_t end = bytes[static_cast<std::size_t>(length - 2)];
    if (end != kEndMark) {
        reasons.push_back("结束标志 " + HexByte(end) + "，应为 " + HexByte(kEndMark));
    }
    const std::uint8_t sum = bytes[static_cast<std::size_t>(length - 1)];
    // The checksum covers everything before itself, end mark included. In a 9-byte frame the end
    // mark is at index 7, the checksum at index 8, and the sum runs over the first 8 bytes.
    const std::uint8_t expected = ComputeFrameChecksum(bytes.data(), length - 1);
    if (sum != expected) {
        reasons.push_back("校验和 " + HexByte(sum) + "，应为 " + HexByte(expected));
    }
    // The frame was refused, yet none of the three tests here explains it, so a general text is
    // given.
    if (reasons.empty()) {
        return "不是有效的应答帧";
    }
    std::string out = reasons.front();
    for (std::size_t i = 1; i < reasons.size(); ++i) {
        out += "；" + reasons[i];
    }
    return out;
}

std::string EventBytesText(const FrameTraceEvent& event) {
    const std::string hex = HexText(event.bytes);
    if (event.bulk) {
        std::string out = "共 " + std::to_string(event.totalLength) + " 字节";
        if (!hex.empty()) {
            out += ": " + hex;
            // The dots show that more bytes arrived than the event kept.
            if (event.totalLength > static_cast<int>(event.bytes.size())) {
                out += " ...";
            }
        }
        return out;
    }
    // A request that went out only in part gets a note with both numbers; if nothing was written,
    // the note stands alone.
    if (event.direction == TraceDirection::Sent && event.totalLength < event.expectedLength) {
        const std::string note = "（只写出 " + std::to_string(event.totalLength) + " / " +
                                 std::to_string(event.expectedLength) + " 字节）";
        return hex.empty() ? note : hex + " " + note;
    }
    return hex;
}

std::string EventCheckText(const FrameTraceEvent& event) {
    std::string out = CheckText(event.check);
    switch (event.check) {
        case ReplyCheck::Invalid: {
            if (event.bulk) {
                // Uses the reason saved by TraceBulkReply, because testing the stored head again
                // would report a wrong end mark and checksum.
                if (!event.reason.empty()) {
                    out += "：" + event.reason;
                }
                break;
            }
            // The check was made against the first expectedLength bytes.
            std::span<const std::uint8_t> frame(event.bytes);
            // Extra bytes after the frame would shift the end mark and checksum. If 12 bytes came
            // and 9 were expected, the first 9 are examined, so the reason matches the check that
            // refused them.
            if (event.expectedLength > 0 &&
                static_cast<std::size_t>(event.expectedLength) < frame.size()) {
                frame = frame.first(static_cast<std::size_t>(event.expectedLength));
            }
            const std::string reason = DescribeInvalidReply(frame);
            if (!reason.empty()) {
                out += "：" + reason;
            }
            break;
        }
        case ReplyCheck::Short:
            out += "：收到 " + std::to_string(event.totalLength) + " 字节，应为 " +
                   std::to_string(event.expectedLength) + " 字节";
            break;
        case ReplyCheck::Oversize:
            // The count byte is the fifth; the frame it announces has 7 bytes more.
            if (event.bytes.size() >= static_cast<std::size_t>(kHeadLength)) {
                out += "：长度字节宣布 " + std::to_string(FrameLengthFromCount(event.bytes[4])) +
                       " 字节，最多 " + std::to_string(event.expectedLength) + " 字节";
            }
            break;
        default:
            break;
    }
    return out;
}

}  // namespace ravex::link
