/*
 * Carries request and reply frames over TCP, opening one connection per call and repeating the
 * request on it until a valid frame arrives or the attempts run out. NetTransact fills the
 * caller's buffer with a reply of known length, while NetTransactVar finds out how long a reply is
 * and returns just that length. Both go through Connection, which gets its socket from ConnectTcp
 * and relies on it being non-blocking. Each attempt sends, sleeps, polls, reads and checks in that
 * order.
 */
#include "link/net_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "protocol/frame.h"
#include "link/frame_trace.h"

namespace ravex::link {

using namespace ravex::protocol;
namespace {

constexpr int kReplyDelayMs = 600;
// Counted after the reply delay, so a silent peer costs 600 + 1000 = 1600 ms per attempt, or 4800
// ms over three.
constexpr int kReadableWaitMs = 1000;
constexpr int kChunkPauseMs = 10;
constexpr int kScratchSize = 100;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// True for any event poll reports, including a hang-up or error, so the caller still has to find
// out from the socket what happened. An interrupted poll starts again with the full timeout.
bool WaitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) {
            continue;  // a signal is no reason to give up the wait early
        }
        return r > 0;
    }
}

// One TCP connection for the length of one call; shut down and closed on every path.
class Connection {
public:
    ~Connection() {
        if (fd_ >= 0) {
            ::shutdown(fd_, SHUT_RDWR);
            ::close(fd_);
        }
    }

    bool Open(INetEndpointSource* source) {
        if (source == nullptr) {
            return false;
        }
        int port = 0;
        source->ReadNetEndpoint(ip_, port);
        // Masked the same way as in ConnectTcp, so the trace names the port really dialled: 70000
        // becomes 4464 in both places.
        port_ = static_cast<std::uint16_t>(port & 0xFFFF);
        fd_ = ConnectTcp(ip_, port, nullptr);
        return fd_ >= 0;
    }

    void Send(const std::uint8_t* bytes, int length) {
        // A peer that has gone away must not raise SIGPIPE; the missing reply tells.
        const ssize_t sent = ::send(fd_, bytes, static_cast<std::size_t>(length), MSG_NOSIGNAL);
        if (FrameTraceOn()) {
            // A failed send gives -1, which is traced as 0 bytes; the caller is not told and goes
            // on to wait for a reply.
            TraceSent(LinkText(), bytes, sent > 0 ? static_cast<int>(sent) : 0, length);
        }
    }

    // The endpoint connected to, as the trace names the link.
    std::string LinkText() const { return NetLinkText(ip_, port_); }

    bool WaitReadable() { return WaitFor(fd_, POLLIN, kReadableWaitMs); }

    // Receives until `want` bytes are in `buffer`, the peer closes, or no data is
    // there right now. Returns the fill reached.
    int ReceiveUpTo(std::uint8_t* buffer, int want, int stopAt) {
        int fill = 0;
        // The loop ends at `stopAt`, but each recv may take as much as still fits in `want`. With
        // stopAt 9 and want 20, a piece of 5 bytes is followed by a read of up to 15, so the fill
        // can end above 9.
        while (fill < stopAt) {
            const ssize_t n = ::recv(fd_, buffer + fill, static_cast<std::size_t>(want - fill), 0);
            if (n <= 0) {
                break;
            }
            fill += static_cast<int>(n);
            // Gives the next segment time to arrive, because a recv that finds nothing on the
            // non-blocking socket ends the loop.
            SleepMs(kChunkPauseMs);
        }
        return fill;
    }

    // Takes at most 100 waiting bytes after a rejected reply, and returns at once when there are
    // none.
    void DropStray() {
        std::uint8_t scratch[kScratchSize];
        (void)::recv(fd_, scratch, sizeof scratch, 0);
    }

private:
    int fd_ = -1;
    std::string ip_;          // as the endpoint source gave it
    std::uint16_t port_ = 0;  // the port connected to
};

}  // namespace

// Returns a connected socket that the caller must close, or -1 with the cause in `error` when one
// is given. On success `error` is left untouched.
int ConnectTcp(const std::string& ip, int port, int* error) {
    const auto fail = [error](int cause) {
        if (error != nullptr) {
            *error = cause;
        }
        return -1;
    };
    if (ip == "0.0.0.0" || port == 0) {
        return fail(EDESTADDRREQ);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port & 0xFFFF));
    if (::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) {
        return fail(EDESTADDRREQ);  // not a dotted IPv4 address: nothing to connect to
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return fail(errno);
    }
    // The cause is passed by value, so errno is captured before close can change it.
    const auto failClosed = [&](int cause) {
        ::close(fd);
        return fail(cause);
    };
    // Non-blocking has to be set before connect, so that kConnectWaitMs bounds the wait instead of
    // the system's own connect timeout.
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        return failClosed(errno);
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        return fd;
    }
    if (errno != EINPROGRESS) {
        return failClosed(errno);
    }
    if (!WaitFor(fd, POLLOUT, kConnectWaitMs)) {
        return failClosed(ETIMEDOUT);
    }
    // poll reports a refused connection as writable too; the socket error tells.
    int socketError = 0;
    socklen_t len = sizeof socketError;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &socketError, &len) != 0) {
        return failClosed(errno);
    }
    if (socketError != 0) {
        return failClosed(socketError);
    }
    // The socket stays non-blocking; ReceiveUpTo and DropStray would hang on a quiet line
    // otherwise.
    return fd;
}

// Returns 1 with the whole reply in `reply`, or 0. After a 0 the buffer may still hold bytes of a
// rejected attempt, so it must not be read as a reply.
int NetTransact(std::uint8_t* reply, INetEndpointSource* mainWindow, const std::uint8_t* request,
                int requestLength, int replyLength, int attempts) {
    if (reply == nullptr || request == nullptr || requestLength <= 0 || replyLength <= 0) {
        return 0;
    }
    Connection connection;
    // A failed connect ends the call at once; the attempts repeat the request, not the connection.
    if (!connection.Open(mainWindow)) {
        return 0;
    }
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // Cleared for every attempt, so a shorter second answer cannot be completed by bytes left
        // from the first.
        std::memset(reply, 0, static_cast<std::size_t>(replyLength));
        connection.Send(request, requestLength);
        SleepMs(kReplyDelayMs);
        if (!connection.WaitReadable()) {
            if (FrameTraceOn()) {
                TraceReceived(connection.LinkText(), reply, 0, ReplyCheck::NoReply, replyLength);
            }
            continue;
        }
        const int received = connection.ReceiveUpTo(reply, replyLength, replyLength);
        const bool accepted = received == replyLength && IsValidReplyFrame(reply, replyLength);
        if (FrameTraceOn()) {
            TraceReceived(connection.LinkText(), reply, received,
                          ClassifyReply(received, replyLength, accepted), replyLength);
        }
        if (accepted) {
            return 1;
        }
        connection.DropStray();
    }
    return 0;
}

// Returns the length of the first valid reply, or -1. The bytes themselves are dropped with the
// local buffer, so a caller who wants them asks again through NetTransact with this length.
int NetTransactVar(INetEndpointSource* mainWindow, const std::uint8_t* request, int shortest,
                   int longest, int attempts) {
    if (request == nullptr || shortest <= 0 || longest < shortest) {
        return -1;
    }
    Connection connection;
    if (!connection.Open(mainWindow)) {
        return -1;
    }
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(longest), 0);
    std::uint8_t* reply = buffer.data();
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::memset(reply, 0, buffer.size());
        // The length is fixed here, so `request` must hold at least 7 bytes.
        connection.Send(request, 7);
        SleepMs(kReplyDelayMs);
        if (!connection.WaitReadable()) {
            if (FrameTraceOn()) {
                TraceReceived(connection.LinkText(), reply, 0, ReplyCheck::NoReply, shortest);
            }
            continue;
        }
        const int received = connection.ReceiveUpTo(reply, longest, shortest);
        // The frame is checked over all the bytes that arrived, so anything received beyond the
        // minimum counts as part of it.
        const bool accepted = received >= shortest && IsValidReplyFrame(reply, received);
        if (FrameTraceOn()) {
            // Checked as a frame of what arrived, once at least the minimum did.
            const int frameLength = std::max(received, shortest);
            TraceReceived(connection.LinkText(), reply, received,
                          ClassifyReply(received, frameLength, accepted), frameLength);
        }
        if (accepted) {
            return received;
        }
        connection.DropStray();
    }
    return -1;
}

}  // namespace ravex::link
