// Plain POSIX I/O for talking to the simulator from the outside, without any of
// the program's own link code: a raw tty, a TCP connection, timed reads.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace ravex::test::raw {

using Bytes = std::vector<std::uint8_t>;
using SteadyClock = std::chrono::steady_clock;

// Opens a tty or a loopback TCP connection as a non-blocking descriptor, moves bytes over it with
// poll, and builds and checks the checksummed frames that travel there. Both openers return -1 on
// failure and otherwise hand ownership to the caller; Fd takes over either result, treating -1 as
// empty. Since both kinds of descriptor are non-blocking, one WriteAll and one ReadBytes serve
// both links.
inline int OpenRawTty(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
    }
    ::tcflush(fd, TCIOFLUSH);
    return fd;
}

inline int ConnectTcp(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // Connects while the socket still blocks, so the result is final here; O_NONBLOCK is set only
    // afterwards.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// A full output buffer leads to a wait of up to 100 ms and another try. On false, part of `bytes`
// may already have been sent.
inline bool WriteAll(int fd, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        return false;
    }
    return true;
}

// Reads until `want` bytes have arrived or `timeoutMs` has passed since the
// call; never more than `want`.
inline Bytes ReadBytes(int fd, std::size_t want, int timeoutMs) {
    Bytes out;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < want) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - SteadyClock::now())
                              .count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        std::uint8_t buffer[4096];
        // Capping the read at what is still wanted leaves surplus bytes queued for the next call.
        const auto room = std::min(sizeof buffer, want - out.size());
        const auto n = ::read(fd, buffer, room);
        if (n > 0) {
            out.insert(out.end(), buffer, buffer + n);
        } else if (n == 0) {
            break;  // peer closed
        }
    }
    return out;
}

// The length byte holds at most 255, so `data` must not be longer. The last byte is the low byte
// of the sum of those before it: C1 01 07 00 00 55 adds up to 0x11E and ends in 1E.
inline Bytes Frame(std::uint8_t start, std::uint8_t address, std::uint8_t command,
                   std::uint8_t selector, const Bytes& data) {
    Bytes f{start, address, command, selector, static_cast<std::uint8_t>(data.size())};
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(0x55);
    unsigned sum = 0;
    for (auto b : f) sum += b;
    f.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    return f;
}

inline Bytes Request(std::uint8_t address, std::uint8_t command, std::uint8_t selector = 0,
                     const Bytes& params = {}) {
    return Frame(0xC1, address, command, selector, params);
}

// Seven bytes is a frame without data. The length byte is not compared with the real size, so
// callers check the size themselves.
inline bool LooksLikeValidReply(const Bytes& r) {
    if (r.size() < 7 || r[0] != 0xC2 || r[r.size() - 2] != 0x55) return false;
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < r.size(); ++i) sum += r[i];
    return r.back() == static_cast<std::uint8_t>(sum & 0xFF);
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes the old descriptor before taking the new one, so `fd` must not be the one already
    // held.
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

}  // namespace ravex::test::raw
