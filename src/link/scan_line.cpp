#include "link/scan_line.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "link/frame_trace.h"
#include "link/serial_port.h"
#include "protocol/frame.h"

namespace ravex::link {

namespace {

using Clock = std::chrono::steady_clock;
using protocol::LinkKind;

// The shared channel's own limit for a write that does not drain.
constexpr int kScanWriteWaitMs = 1000;

// Rounded up: poll's time-out is in whole ms, and a deadline is waited out in full.
int MsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

ScanLine::ScanLine(const LinkSettings& settings) : settings_(settings) {}

ScanLine::~ScanLine() { Close(); }

void ScanLine::Close() {
    if (port_) {
        port_->Close();
        port_.reset();
    }
    if (socket_ >= 0) {
        ::shutdown(socket_, SHUT_RDWR);
        ::close(socket_);
        socket_ = -1;
    }
}

bool ScanLine::Open() {
    Close();
    broken_ = false;
    failure_ = {};
    failure_.kind = settings_.kind;
    failure_.comNumber = settings_.comNumber;
    if (settings_.kind == LinkKind::Tcp) {
        host_.clear();
        tcpPort_ = 0;
        if (settings_.endpoint != nullptr) {
            settings_.endpoint->ReadNetEndpoint(host_, tcpPort_);
        }
        failure_.host = host_;
        failure_.port = tcpPort_;
        // Another run talking to the same endpoint would answer our
        // addresses with its replies: the scan takes the endpoint's lock, as
        // every exchange over TCP does, and keeps it across reconnects.
        if (settings_.endpoint != nullptr && !endpointHold_.Held()) {
            endpointHold_ = PortHold::Endpoint(host_, tcpPort_);
            if (!endpointHold_.Held()) {
                failure_.error = endpointHold_.Error();
                failure_.busyText = endpointHold_.FailureText();
                return false;
            }
        }
        int error = EDESTADDRREQ;
        socket_ = settings_.endpoint != nullptr ? ConnectTcp(host_, tcpPort_, &error) : -1;
        if (socket_ < 0) {
            failure_.error = error;
            return false;
        }
        // A request must leave at once: held back until the silent address
        // before it acknowledged the last one, it would eat its own deadline.
        int one = 1;
        (void)::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return true;
    }
    // The version read's own channel settings (9600 8N1, RTS on), held open.
    errno = ENOENT;
    auto port = std::make_unique<CSerialPort>();
    if (!port->Open(settings_.comNumber, 9600, 'n', 8, 1)) {
        failure_.error = errno != 0 ? errno : ENOENT;
        return false;
    }
    port_ = std::move(port);
    return true;
}

int ScanLine::Fd() const { return port_ ? port_->Handle() : socket_; }

std::string ScanLine::LinkText() const {
    return settings_.kind == LinkKind::Tcp ? NetLinkText(host_, tcpPort_)
                                           : SerialLinkText(settings_.comNumber);
}

void ScanLine::Break(int error) {
    broken_ = true;
    failure_.error = error;
}

void ScanLine::DropInput() {
    if (port_) {
        port_->DiscardInput();
        return;
    }
    std::uint8_t scratch[256];
    for (;;) {
        const ssize_t n = ::recv(socket_, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n > 0) {
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0) {
            Break(ECONNRESET);
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            Break(errno);
        }
        return;
    }
}

int ScanLine::Send(const Bytes& request) {
    const int length = static_cast<int>(request.size());
    int written = 0;
    if (port_) {
        written = port_->Write(request.data(), length, kScanWriteWaitMs);
        if (written < length) {
            Break(EIO);
        }
    } else {
        // A peer that has gone away must not raise SIGPIPE.
        const ssize_t n = ::send(socket_, request.data(), request.size(), MSG_NOSIGNAL);
        written = n > 0 ? static_cast<int>(n) : 0;
        if (written < length) {
            Break(n < 0 && errno != EPIPE ? errno : ECONNRESET);
        }
    }
    if (FrameTraceOn()) {
        TraceSent(LinkText(), request.data(), written, length);
    }
    return written;
}

bool ScanLine::WaitReadable(int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    for (;;) {
        pollfd p{Fd(), POLLIN, 0};
        const int r = ::poll(&p, 1, MsUntil(deadline));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            return false;
        }
        if ((p.revents & POLLIN) != 0) {
            return true;
        }
        // Hung up or failed with nothing left to read: the line is gone.
        Break(port_ ? EIO : ECONNRESET);
        return false;
    }
}

int ScanLine::ReadSome(std::uint8_t* buffer, int count) {
    for (;;) {
        const ssize_t n = port_ ? ::read(Fd(), buffer, static_cast<std::size_t>(count))
                                : ::recv(Fd(), buffer, static_cast<std::size_t>(count), 0);
        if (n > 0) {
            return static_cast<int>(n);
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0) {
            // Readable yet nothing to read: the peer closed, or the tty hung up.
            Break(port_ ? EIO : ECONNRESET);
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            Break(errno);
        }
        return 0;
    }
}

std::optional<Bytes> ScanLine::Exchange(const Bytes& request, int replyLength, int firstByteMs) {
    if (Fd() < 0 || replyLength <= 0) {
        return std::nullopt;
    }
    const int attemptMs = settings_.kind == LinkKind::Tcp ? kScanTcpAttemptMs : kScanSerialAttemptMs;
    Bytes reply(static_cast<std::size_t>(replyLength), 0);
    int received = 0;
    DropInput();
    if (!broken_ && Send(request) == static_cast<int>(request.size())) {
        if (WaitReadable(firstByteMs)) {
            // The frame has begun: the rest gets an ordinary attempt's patience.
            const auto deadline = Clock::now() + std::chrono::milliseconds(attemptMs);
            while (!broken_ && received < replyLength) {
                const int got = ReadSome(reply.data() + received, replyLength - received);
                received += got;
                if (received >= replyLength || broken_) {
                    break;
                }
                if (got == 0 && !WaitReadable(MsUntil(deadline))) {
                    break;
                }
            }
        }
    }
    const bool accepted =
        received == replyLength && protocol::IsValidReplyFrame(reply.data(), replyLength);
    if (FrameTraceOn()) {
        TraceReceived(LinkText(), reply.data(), received,
                      ClassifyReply(received, replyLength, accepted), replyLength);
    }
    if (!accepted) {
        return std::nullopt;
    }
    return reply;
}

}  // namespace ravex::link
