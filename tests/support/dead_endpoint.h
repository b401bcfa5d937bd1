// TCP endpoints on 127.0.0.1 that are no logger: one that refuses (a port
// bound with nobody listening), one whose connect never completes (a
// listener that never accepts, its backlog already full) and one that
// accepts and closes every connection at once.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace ravex::test {

class DeadEndpoint {
  public:
    enum class Kind { Refuses, NeverAccepts, ClosesAtOnce };

    explicit DeadEndpoint(Kind kind) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            return;
        }
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        if (kind == Kind::Refuses) {
            return;  // bound, so nobody else takes the port, but not listening
        }
        ::listen(fd_, 0);
        if (kind == Kind::NeverAccepts) {
            // A backlog of 0 holds one connection; the ones after it wait in
            // vain for their handshake, and so will the connect under test.
            for (int k = 0; k < 2; ++k) {
                const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                (void)::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
                if (k == 0) {
                    pollfd p{filler, POLLOUT, 0};
                    (void)::poll(&p, 1, 2000);
                }
                fillers_.push_back(filler);
            }
            return;
        }
        closer_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0) {
                    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c >= 0) {
                        ++accepted_;
                        ::close(c);
                    }
                }
            }
        });
    }
    ~DeadEndpoint() {
        stop_ = true;
        if (closer_.joinable()) {
            closer_.join();
        }
        for (const int f : fillers_) {
            ::close(f);
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    DeadEndpoint(const DeadEndpoint&) = delete;
    DeadEndpoint& operator=(const DeadEndpoint&) = delete;

    int Port() const { return port_; }
    std::string Text() const { return "127.0.0.1:" + std::to_string(port_); }
    int Accepted() const { return accepted_; }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
    std::thread closer_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
};

}  // namespace ravex::test
