// The history's bulk reply: one request on a serial port of its own, then
// as many bytes as the size reply announced, read in pieces as they come.
//
// The reply is waited for on the COM port whatever link the size request
// took. The wait for its first byte, the empty polls and the pauses are the
// reader's; a cancel ends any wait early and gives nothing.
#pragma once

#include <atomic>
#include <functional>
#include <optional>

#include "link/serial_port.h"
#include "protocol/frame.h"

namespace ravex::link {

using protocol::Bytes;

class BulkReader {
  public:
    // How long the reply may take to start (ms).
    static constexpr int kFirstByteWaitMs = 10000;

    // Bytes received so far and bytes expected, after every piece.
    using Progress = std::function<void(int received, int expected)>;
    // Waits until bytes wait in the reader's port, at most `waitMs`, or until
    // cancelled; true when bytes came. Without one, the reader looks at the
    // port itself every 50 ms.
    using FirstByteWait = std::function<bool(BulkReader& reader, int waitMs)>;

    BulkReader() = default;
    BulkReader(const BulkReader&) = delete;
    BulkReader& operator=(const BulkReader&) = delete;

    // Sends `request` on COM `comNumber` and reads `expectedLength` bytes.
    // Nothing when no byte came in time, the empty polls ran out before the
    // reply was complete, or the read was cancelled.
    std::optional<Bytes> Receive(int comNumber, const Bytes& request, int expectedLength,
                                 const Progress& progress = {},
                                 const FirstByteWait& firstByteWait = {});

    // From any thread: ends the running read (and any later one) with nothing.
    void Cancel() { cancelled_ = true; }
    // Makes the reader usable again after a cancel (before its next read).
    void Rearm() { cancelled_ = false; }
    bool Cancelled() const { return cancelled_.load(); }

    // Bytes waiting in the reader's port; 0 when it is not open. For a
    // first-byte wait that polls from another thread.
    int BytesWaiting();

  private:
    bool PollFirstByte(int waitMs);
    void PauseUnlessCancelled(int ms);

    CSerialPort port_{kFirstByteWaitMs};
    std::atomic<bool> cancelled_{false};
};

}  // namespace ravex::link
