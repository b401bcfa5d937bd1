// Peers that misbehave below the protocol, met through the real main window:
// a TCP peer that answers garbage, floods bytes or hangs up halfway through a
// reply; a serial line that floods bytes; a pty that disappears while an
// exchange or a history download is running. Each time the window must report
// the command's own failure, keep what it showed, come back within the
// exchange's worst case, and work again once the link is good.
#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "app/main_window_fixture.h"
#include "protocol/device_requests.h"
#include "protocol/history_records.h"
#include "resources/dialog_ids.h"
#include "sim/logger_responder.h"

namespace ravex::app {
namespace {

using namespace ravex::resources;
using Clock = std::chrono::steady_clock;

// Longest a failing main-window exchange may take before it counts as a hang.
// TCP: a 5 s connect wait plus three attempts of 600 ms + up to 1 s each;
// serial: three attempts of the reply wait and the read polls. Generous on
// purpose: this only tells a hang from a slow failure.
constexpr double kHangSeconds = 25.0;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<std::uint8_t> RandomBytes(std::mt19937& rng, std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(rng());
    }
    return bytes;
}

// ---------------------------------------------------------------------------
// A TCP peer on 127.0.0.1 that accepts every connection and misbehaves.

enum class TcpBehaviour {
    Garbage,          // answers each request with random bytes of about a reply's size
    Flood,            // sends as fast as the socket takes it, from the moment of accepting
    HalfThenHangUp,   // answers with the first half of a valid reply and closes
};

class HostileTcpPeer {
public:
    explicit HostileTcpPeer(TcpBehaviour behaviour) : behaviour_(behaviour) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(listener_, 8), 0);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~HostileTcpPeer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    int Port() const { return port_; }
    long long BytesSent() const { return sent_; }

private:
    void Serve() {
        std::mt19937 rng(7);
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c < 0) {
                continue;
            }
            ServeConnection(c, rng);
            ::close(c);
        }
    }

    void ServeConnection(int c, std::mt19937& rng) {
        const std::vector<std::uint8_t> chunk = RandomBytes(rng, 64 * 1024);
        while (!stop_) {
            if (behaviour_ == TcpBehaviour::Flood) {
                const ssize_t n = ::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL);
                if (n > 0) {
                    sent_ += n;
                } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                    return;  // the program closed its end
                }
                std::uint8_t drain[256];
                (void)::recv(c, drain, sizeof drain, 0);
                pollfd p{c, POLLOUT, 0};
                (void)::poll(&p, 1, 5);
                continue;
            }
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            std::uint8_t request[128];
            const ssize_t got = ::recv(c, request, sizeof request, 0);
            if (got <= 0) {
                return;
            }
            if (behaviour_ == TcpBehaviour::Garbage) {
                std::vector<std::uint8_t> garbage = RandomBytes(rng, 13);
                garbage[0] = 0xC2;  // looks like a reply until the end mark and sum
                garbage[11] = 0x54;
                sent_ += ::send(c, garbage.data(), garbage.size(), MSG_NOSIGNAL);
                continue;
            }
            sim::LoggerState state;
            const auto reply = sim::RespondToRequest(
                state, std::span<const std::uint8_t>(request, static_cast<std::size_t>(got)));
            if (reply) {
                sent_ += ::send(c, reply->data(), reply->size() / 2, MSG_NOSIGNAL);
            }
            return;  // hang up mid-reply
        }
    }

    TcpBehaviour behaviour_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<long long> sent_{0};
    std::thread thread_;
};

// ---------------------------------------------------------------------------
// A pty of the test's own, published as a COM number in the port directory.
// The test thread plays the logger on the master side.

class RoguePty {
public:
    RoguePty(const std::string& portDir, int com)
        : link_(portDir + "/com" + std::to_string(com)) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(master_, 0);
        EXPECT_EQ(::grantpt(master_), 0);
        EXPECT_EQ(::unlockpt(master_), 0);
        const std::string slave = ::ptsname(master_);
        // Held open so the line keeps its raw settings between the program's opens.
        slave_ = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios t{};
        ::tcgetattr(slave_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave_, TCSANOW, &t);
        EXPECT_EQ(::symlink(slave.c_str(), link_.c_str()), 0);
    }
    ~RoguePty() {
        Stop();
        Vanish();
        if (slave_ >= 0) {
            ::close(slave_);
        }
    }

    // Runs `play` on a thread of its own until Stop(); it gets the master fd
    // and a flag to watch.
    void Play(std::function<void(int master, const std::atomic<bool>& stop)> play) {
        thread_ = std::thread([this, play = std::move(play)] { play(master_, stop_); });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // The adapter is pulled: the line hangs up and its name goes away.
    void Vanish() {
        ::unlink(link_.c_str());
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
        if (slave_ >= 0) {
            ::close(slave_);
            slave_ = -1;
        }
    }

private:
    std::string link_;
    int master_ = -1;
    int slave_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Reads one request frame from the master side; empty when stopped first.
std::vector<std::uint8_t> ReadRequest(int master, const std::atomic<bool>& stop) {
    std::vector<std::uint8_t> bytes;
    while (!stop) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0 || (p.revents & POLLIN) == 0) {
            continue;
        }
        std::uint8_t buffer[256];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
        const int length = sim::RequestFrameLength(bytes);
        if (length > 0 && static_cast<int>(bytes.size()) >= length) {
            bytes.resize(static_cast<std::size_t>(length));
            return bytes;
        }
    }
    return {};
}

void WriteAllTo(int fd, const std::uint8_t* bytes, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, bytes + done, n - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
        } else {
            pollfd p{fd, POLLOUT, 0};
            (void)::poll(&p, 1, 10);
        }
    }
}

// ---------------------------------------------------------------------------

class HostilePeer : public MainWindow {
protected:
    static constexpr int kRogueCom = 201;  // no /dev/ttyS200 or ttyUSB200 to fall back to

    void UsePeer(int port) {
        dlg_->IpAddress(IDC_IP_ADDRESS)->SetAddress({127, 0, 0, 1});
        dlg_->SetDlgItemText(IDC_TCP_PORT, QString::number(port));
        Click(IDC_LINK_IP);
        ASSERT_EQ(dlg_->LinkMode, 1);
    }

    // The command, its edit, and the failure it must show.
    struct Command {
        const char* name;
        int button;
        int edit;
        const char* failure;
    };
    static std::vector<Command> Commands() {
        return {{"read clock", IDC_READ_CLOCK, IDC_DEVICE_CLOCK, protocol::kMsgClockReadFailed},
                {"read record parameters", IDC_READ_RECORD_PARAMS, IDC_RECORD_INTERVAL,
                 protocol::kMsgReadFailed}};
    }

    // Presses the command against the current link and checks that it failed
    // as itself, kept its edit and came back in time.
    void ExpectFailure(const Command& c) {
        SetText(c.edit, "kept");
        messages_.Clear();
        const auto start = Clock::now();
        Click(c.button);
        EXPECT_LT(SecondsSince(start), kHangSeconds) << c.name;
        EXPECT_EQ(Messages(), QStringList{QString::fromUtf8(c.failure)}) << c.name;
        EXPECT_EQ(Text(c.edit), "kept") << c.name;
    }

    // The same command against the simulator succeeds: nothing was left broken.
    void ExpectRecovery(const Command& c, LinkKind link) {
        if (link == LinkKind::Serial) {
            SetText(IDC_COM_NUMBER, std::to_string(kCom).c_str());
        }
        UseLink(link);
        SetText(c.edit, "kept");
        messages_.Clear();
        Click(c.button);
        EXPECT_TRUE(Messages().isEmpty()) << c.name << ": " << Messages().join('|').toStdString();
        EXPECT_NE(Text(c.edit), "kept") << c.name;
    }
};

TEST_F(HostilePeer, TcpPeerThatMisbehavesFailsEachCommandAndLeavesNothingBroken) {
    struct Case {
        TcpBehaviour behaviour;
        const char* name;
    };
    for (const Case& k : {Case{TcpBehaviour::Garbage, "garbage"}, Case{TcpBehaviour::Flood, "flood"},
                          Case{TcpBehaviour::HalfThenHangUp, "half a reply, then hang up"}}) {
        for (const Command& c : Commands()) {
            SCOPED_TRACE(std::string(k.name) + " / " + c.name);
            {
                HostileTcpPeer peer(k.behaviour);
                UsePeer(peer.Port());
                ExpectFailure(c);
                EXPECT_GT(peer.BytesSent(), 0);
            }
            ExpectRecovery(c, LinkKind::Tcp);
        }
    }
}

TEST_F(HostilePeer, SerialLineThatFloodsFailsEachCommand) {
    RoguePty pty(portDir_->Path(), kRogueCom);
    std::atomic<long long> flooded{0};
    pty.Play([&flooded](int master, const std::atomic<bool>& stop) {
        std::mt19937 rng(11);
        const auto chunk = RandomBytes(rng, 4096);
        while (!stop) {
            const ssize_t n = ::write(master, chunk.data(), chunk.size());
            if (n > 0) {
                flooded += n;
            }
            std::uint8_t drain[256];
            (void)::read(master, drain, sizeof drain);  // the requests
            pollfd p{master, POLLOUT, 0};
            (void)::poll(&p, 1, 2);
        }
    });
    Click(IDC_LINK_SERIAL);
    SetText(IDC_COM_NUMBER, std::to_string(kRogueCom).c_str());
    for (const Command& c : Commands()) {
        SCOPED_TRACE(c.name);
        ExpectFailure(c);
    }
    pty.Stop();
    EXPECT_GT(flooded.load(), 0);
    for (const Command& c : Commands()) {
        ExpectRecovery(c, LinkKind::Serial);
    }
}

TEST_F(HostilePeer, PtyThatDisappearsDuringAnExchangeFailsThenFailsFastThenRecovers) {
    for (const Command& c : Commands()) {
        SCOPED_TRACE(c.name);
        RoguePty pty(portDir_->Path(), kRogueCom);
        std::atomic<bool> requested{false};
        pty.Play([&](int master, const std::atomic<bool>& stop) {
            if (!ReadRequest(master, stop).empty()) {
                requested = true;
                // A reply begins, then the adapter is pulled.
                const std::uint8_t head[] = {0xC2, 0x01};
                WriteAllTo(master, head, sizeof head);
            }
        });
        // The vanishing happens from the UI thread's own event loop while the
        // exchange blocks it, so it runs on a thread that waits for the request.
        std::thread puller([&] {
            const auto start = Clock::now();
            while (!requested && SecondsSince(start) < 10) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            pty.Stop();
            pty.Vanish();
        });
        Click(IDC_LINK_SERIAL);
        SetText(IDC_COM_NUMBER, std::to_string(kRogueCom).c_str());
        ExpectFailure(c);
        puller.join();
        EXPECT_TRUE(requested.load());
        // The name is gone now: the next press fails at once, with the same message.
        ExpectFailure(c);
        ExpectRecovery(c, LinkKind::Serial);
    }
}

TEST_F(HostilePeer, PtyThatDisappearsMidDownloadEndsTheDownloadAsFailed) {
    ChooseKind(2);  // temperature and humidity: the standard protocol
    RoguePty pty(portDir_->Path(), kRogueCom);
    std::atomic<int> bulkBytesSent{0};
    pty.Play([&](int master, const std::atomic<bool>& stop) {
        sim::LoggerState state;
        state.GenerateHistory(1000);
        while (!stop) {
            const auto request = ReadRequest(master, stop);
            if (request.empty()) {
                return;
            }
            const auto reply = sim::RespondToRequest(state, request);
            if (!reply) {
                continue;
            }
            if (reply->size() < 300) {  // the count: answered in full
                WriteAllTo(master, reply->data(), reply->size());
                continue;
            }
            // The bulk at about the line's pace for a second and a half, so
            // that the program is reading it when the adapter is pulled.
            constexpr std::size_t kChunk = 96;
            std::size_t sent = 0;
            for (int i = 0; i < 15 && !stop && sent + kChunk < reply->size(); ++i) {
                WriteAllTo(master, reply->data() + sent, kChunk);
                sent += kChunk;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            bulkBytesSent = static_cast<int>(sent);
            return;
        }
    });
    Click(IDC_LINK_SERIAL);
    SetText(IDC_COM_NUMBER, std::to_string(kRogueCom).c_str());
    SetText(IDC_RECORD_COUNT, "7");

    // The window keeps serving its event loop while the download runs.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(50);

    Click(IDC_DOWNLOAD);
    std::thread puller([&] {
        const auto start = Clock::now();
        while (bulkBytesSent == 0 && SecondsSince(start) < 20) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pty.Stop();
        pty.Vanish();
    });
    const bool ended = QTest::qWaitFor([&] { return !dlg_->IsDownloadRunning(); }, 40'000);
    puller.join();
    ticker.stop();
    ASSERT_TRUE(ended) << "the download did not end";
    EXPECT_GT(bulkBytesSent.load(), 0);
    EXPECT_GT(ticks, 5);
    // The progress bar moved: the pull came in the middle of the transfer.
    EXPECT_GT(dlg_->m_dlgProgress->ProgressValue(), 0);
    EXPECT_EQ(Messages(), QStringList{QString::fromUtf8(protocol::kMsgDownloadFailed)});
    EXPECT_EQ(dlg_->m_listHistory->GetItemCount(), 0);
    EXPECT_EQ(Text(IDC_RECORD_COUNT), "0");
    EXPECT_TRUE(dlg_->GetDlgItem(IDC_DOWNLOAD)->isEnabled());
}

}  // namespace
}  // namespace ravex::app
