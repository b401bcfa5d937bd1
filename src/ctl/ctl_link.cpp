#include "ctl/ctl_link.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "link/direct_serial.h"
#include "link/frame_trace.h"
#include "link/serial_port.h"
#include "link/var_reply.h"

namespace ravex::ctl {

namespace {

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// How often the wait for the first byte looks at the input queue.
constexpr int kFirstBytePollMs = 50;

}  // namespace

bool CtlLink::Transact(const Bytes& request, Bytes& reply, int serialReplyWaitMs) {
    std::fill(reply.begin(), reply.end(), 0);
    const int requestLength = static_cast<int>(request.size());
    const int replyLength = static_cast<int>(reply.size());
    if (tcp_) {
        return link::NetTransact(reply.data(), this, request.data(), requestLength, replyLength) !=
               0;
    }
    return link::SerialTransact(serialReplyWaitMs, com_, request.data(), requestLength,
                                reply.data(), replyLength, nullptr) == 0;
}

std::optional<Bytes> CtlLink::TransactRecordParams(const Bytes& request) {
    return link::TransactVarReply(tcp_, com_, this, request, nullptr);
}

bool CtlLink::DirectTransact(const Bytes& request, Bytes& reply, int replyWaitMs, bool anyLength,
                             int* bytesRead) {
    std::fill(reply.begin(), reply.end(), 0);
    return link::DirectSerialTransact(reply.data(), com_, request.data(),
                                      static_cast<int>(reply.size()), replyWaitMs, anyLength,
                                      bytesRead) != 0;
}

std::optional<Bytes> BulkReceive(int comNumber, const Bytes& request, int expectedLength,
                                 const BulkProgress& progress, const BulkLimits& limits) {
    link::CSerialPort port(limits.firstByteWaitMs);
    // Not checked: a port that did not open shows as a reply that never starts.
    (void)port.Open(nullptr, comNumber, 9600, 'N', 8, 1);
    port.DiscardInput();
    const int written =
        port.Write(request.data(), static_cast<int>(request.size()), limits.writeWaitMs);
    if (link::FrameTraceOn()) {
        link::TraceSent(link::SerialLinkText(comNumber), request.data(), written,
                        static_cast<int>(request.size()));
    }

    bool started = false;
    for (int waited = 0; waited < port.m_nRun; waited += kFirstBytePollMs) {
        if (port.BytesWaiting() > 0) {
            started = true;
            break;
        }
        Pause(std::min(kFirstBytePollMs, port.m_nRun - waited));
    }
    if (!started && port.BytesWaiting() == 0) {
        port.Close();
        if (link::FrameTraceOn()) {
            link::TraceBulkReply(link::SerialLinkText(comNumber), nullptr, 0, expectedLength);
        }
        return std::nullopt;
    }

    Bytes buffer(static_cast<std::size_t>(std::max(expectedLength, 0)), 0);
    int received = 0;
    int idle = 0;
    while (received < expectedLength && idle < limits.maxEmptyPolls) {
        if (port.BytesWaiting() > 0) {
            received += port.Read(expectedLength - received, buffer.data() + received);
            if (progress) {
                progress(received, expectedLength);
            }
            Pause(limits.readPauseMs);
        } else {
            ++idle;
            Pause(limits.emptyPollPauseMs);
        }
    }
    port.Close();
    if (link::FrameTraceOn()) {
        link::TraceBulkReply(link::SerialLinkText(comNumber), buffer.data(), received,
                             expectedLength);
    }
    if (idle >= limits.maxEmptyPolls) {
        return std::nullopt;
    }
    return buffer;
}

}  // namespace ravex::ctl
