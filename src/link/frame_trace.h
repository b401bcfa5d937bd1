// The observer hook through which a frame trace sees every frame on the links.
//
// The trace is off unless an observer is installed. Every place that sends or
// receives a frame asks FrameTraceOn() first and builds nothing at all when it
// is off, so an untraced exchange costs one atomic load.
//
// The observer may be called on any thread (the history download runs on a
// worker) and must return quickly: it runs inside the exchange.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace ravex::link {

enum class TraceDirection { Sent, Received };

// What the link made of a frame.
enum class ReplyCheck {
    None,        // a sent frame: nothing to check
    Valid,       // the reply the link accepted
    Invalid,     // as many bytes as expected, but no valid frame
    Short,       // fewer bytes than expected
    NoReply,     // nothing arrived
    Oversize,    // the count byte announced more than the link can take
};

struct FrameTraceEvent {
    std::chrono::system_clock::time_point time;
    std::string link;  // "COM 3" or "127.0.0.1:5000"
    TraceDirection direction = TraceDirection::Sent;
    // The frame as it went out or came in. For a bulk reply only its first
    // kBulkHeadBytes bytes; totalLength says how many arrived in all.
    std::vector<std::uint8_t> bytes;
    int totalLength = 0;
    bool bulk = false;
    ReplyCheck check = ReplyCheck::None;
    // An invalid bulk reply: why it is no valid frame, worked out from all of
    // its bytes while they were at hand (only the first ones are kept).
    std::string reason;
    // A reply: the length the link waited for, which is also the length the
    // frame check was made against. A sent frame: the request's length
    // (totalLength falls short of it when the line took fewer bytes).
    int expectedLength = 0;
};

// How much of a bulk reply the trace keeps.
inline constexpr int kBulkHeadBytes = 16;

using FrameObserver = std::function<void(const FrameTraceEvent&)>;

// Installs the observer; an empty one turns the trace off. Once this returns,
// the observer it replaced is never called again and no call of it is still
// running. Must not be called from inside an observer.
void SetFrameObserver(FrameObserver observer);

// True while an observer is installed.
bool FrameTraceOn() noexcept;

// Hands an event to the observer (dropped when there is none by now).
void ReportFrame(const FrameTraceEvent& event);

// --- For the links: call only after FrameTraceOn() said yes. ----------------

std::string SerialLinkText(int comNumber);                     // "COM 3"
std::string NetLinkText(const std::string& ip, int tcpPort);  // "127.0.0.1:5000"

// A request: `written` of the `requestLength` bytes at `request` went out.
void TraceSent(std::string link, const std::uint8_t* request, int written, int requestLength);
// A reply of `received` bytes, checked by the link as described by `check`.
void TraceReceived(std::string link, const std::uint8_t* reply, int received, ReplyCheck check,
                   int expectedLength);
// A bulk reply: `received` bytes of `expectedLength`; only the first ones are
// kept. A complete one is checked as a frame (start byte, end mark, checksum)
// over all of its bytes.
void TraceBulkReply(std::string link, const std::uint8_t* reply, int received,
                    int expectedLength);

// The check as the trace reports it, from what the link read and decided:
// `received` bytes read, tested as a frame of `frameLength` bytes, `accepted`
// the link's own verdict (which always wins).
ReplyCheck ClassifyReply(int received, int frameLength, bool accepted) noexcept;

// --- Texts for the trace window (UTF-8). ------------------------------------

// "C1 01 07 00 00 55 1E"; empty for no bytes.
std::string HexText(std::span<const std::uint8_t> bytes);
// 发送 / 接收
std::string DirectionText(TraceDirection direction);
// 有效 / 无效 / 不完整 / 无应答 / 过长, "—" for a sent frame.
std::string CheckText(ReplyCheck check);
// Why `bytes` is no valid reply frame (start byte, end mark, checksum), the
// reasons joined by "；"; empty when it is a valid one.
std::string DescribeInvalidReply(std::span<const std::uint8_t> bytes);
// The bytes column: the hex text; for a bulk reply "共 N 字节: C2 01 17 ...";
// for a request the line did not take completely, how much of it went out.
std::string EventBytesText(const FrameTraceEvent& event);
// The check column: CheckText with what went wrong ("无效：校验和 1F，应为 1E",
// "不完整：收到 5 字节，应为 13 字节", "过长：长度字节宣布 262 字节，最多 11 字节").
std::string EventCheckText(const FrameTraceEvent& event);

}  // namespace ravex::link
