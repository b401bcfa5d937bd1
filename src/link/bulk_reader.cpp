/*
 * Sends one request on the reader's own serial port and collects a reply of announced length into
 * a single buffer. Receive opens the port, waits for the first byte, then alternates between
 * reading what has arrived and pausing, and closes the port before it returns. The atomic cancel
 * flag is looked at in the waits and between reads, so another thread can end the exchange.
 */
#include "link/bulk_reader.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "link/frame_trace.h"

namespace ravex::link {

namespace {

constexpr int kWriteWaitMs = 1000;
// Empty polls in total, never reset by arriving data.
constexpr int kMaxEmptyPolls = 5;
// With five empty polls allowed, a reply may spend about 2500 ms in silence altogether.
constexpr int kEmptyPollPauseMs = 500;
constexpr int kReadPauseMs = 50;
// How often a wait looks at the port and whether the read was cancelled.
constexpr int kPollSliceMs = 50;

}  // namespace

int BulkReader::BytesWaiting() {
    return port_.IsOpen() ? port_.BytesWaiting() : 0;
}

void BulkReader::PauseUnlessCancelled(int ms) {
    // Sleeping in slices lets a cancel take effect within about 50 ms; a pause of 120 ms runs as
    // 50, 50 and 20.
    for (int slept = 0; slept < ms && !cancelled_; slept += kPollSliceMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(kPollSliceMs, ms - slept)));
    }
}

bool BulkReader::PollFirstByte(int waitMs) {
    for (int waited = 0; waited < waitMs && !cancelled_; waited += kPollSliceMs) {
        if (port_.BytesWaiting() > 0) {
            return true;
        }
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::min(kPollSliceMs, waitMs - waited)));
    }
    // One last look catches bytes that came during the final slice; a cancel wins even over
    // waiting bytes.
    return !cancelled_ && port_.BytesWaiting() > 0;
}

std::optional<Bytes> BulkReader::Receive(int comNumber, const Bytes& request, int expectedLength,
                                         const Progress& progress,
                                         const FirstByteWait& firstByteWait) {
    if (port_.IsOpen()) {
        port_.Close();
    }
    // Not checked: a port that did not open shows as a reply that never starts.
    (void)port_.Open(comNumber, 9600, 'N', 8, 1);
    // Stale bytes would pass for the start of the reply, so they go before the request is written.
    port_.DiscardInput();
    const int written = port_.Write(request.data(), static_cast<int>(request.size()), kWriteWaitMs);
    if (FrameTraceOn()) {
        TraceSent(SerialLinkText(comNumber), request.data(), written,
                  static_cast<int>(request.size()));
    }

    const bool started =
        (firstByteWait ? firstByteWait(*this, port_.Run()) : PollFirstByte(port_.Run())) &&
        !cancelled_;
    if (!started) {
        port_.Close();
        if (FrameTraceOn()) {
            TraceBulkReply(SerialLinkText(comNumber), nullptr, 0, expectedLength);
        }
        return std::nullopt;
    }

    Bytes buffer(static_cast<std::size_t>(std::max(expectedLength, 0)), 0);
    int received = 0;
    int idle = 0;
    while (received < expectedLength && idle < kMaxEmptyPolls && !cancelled_) {
        if (port_.BytesWaiting() > 0) {
            // Asking for the remainder keeps the read inside the buffer: with 300 of 1000 bytes
            // in, at most 700 more land at offset 300.
            received += port_.Read(expectedLength - received, buffer.data() + received);
            if (progress) {
                progress(received, expectedLength);
            }
            PauseUnlessCancelled(kReadPauseMs);
        } else {
            ++idle;
            PauseUnlessCancelled(kEmptyPollPauseMs);
        }
    }
    port_.Close();
    if (FrameTraceOn()) {
        // One row for the whole reply: its size and its first bytes.
        TraceBulkReply(SerialLinkText(comNumber), buffer.data(), received, expectedLength);
    }
    // A cancel that comes after the last byte still discards the complete reply.
    if (idle >= kMaxEmptyPolls || cancelled_) {
        return std::nullopt;
    }
    return buffer;
}

}  // namespace ravex::link
