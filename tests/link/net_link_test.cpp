/*
 * Runs the TCP request and reply calls, NetTransact and NetTransactVar, over real loopback
 * sockets. Most tests send a fixed request to the fixture's simulator, optionally shape its answer
 * with a Fault or a state change set beforehand, and then check both the return value and how many
 * requests arrived. That count shows whether a call succeeded at once, retried or never sent. Two
 * further tests do without the simulator: one uses a peer that hangs up in the middle of a reply,
 * the other passes null arguments.
 */
#include "link/net_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "protocol/frame.h"
#include "support/sim_fixture.h"

using namespace ravex::protocol;

namespace ravex::link {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using test::FixedEndpoint;

// The last byte of each request is the low byte of the sum of the six before it: 0xC1 + 0x01 +
// 0x07 + 0x55 = 0x11E gives 0x1E. Changing any other byte means recomputing it.
const Bytes kReadClock = {0xC1, 0x01, 0x07, 0x00, 0x00, 0x55, 0x1E};
const Bytes kReadRecordParams = {0xC1, 0x01, 0x09, 0x00, 0x00, 0x55, 0x20};
const Bytes kReadCalibSwitch = {0xC1, 0x01, 0x06, 0x00, 0x00, 0x55, 0x1D};

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class NetLink : public test::SimFixture {
protected:
    // Refills the buffer with 0xEE on each call, so bytes checked afterwards cannot be left over
    // from an earlier reply. The request is 7 bytes long and the expected reply 13.
    int ReadClock(INetEndpointSource& endpoint, Bytes& reply) {
        reply.assign(13, 0xEE);
        return NetTransact(reply.data(), &endpoint, kReadClock.data(), 7, 13);
    }
    // Counts attempts rather than calls: a retried transaction adds one entry per send, and
    // entries add up until ClearRequests.
    std::size_t RequestsSeen() { return Sim().Requests().size(); }
};

TEST_F(NetLink, ReadsAValidReplyOfTheExactLength) {
    auto endpoint = Endpoint();
    Bytes reply;
    ASSERT_EQ(ReadClock(endpoint, reply), 1);
    EXPECT_TRUE(IsValidReplyFrame(reply.data(), 13));
    EXPECT_EQ(reply[2], 0x07);
    EXPECT_EQ(endpoint.reads, 1);
    ASSERT_EQ(RequestsSeen(), 1u);
    EXPECT_EQ(Sim().Requests()[0].link, sim::Link::Tcp);
    EXPECT_EQ(Sim().Requests()[0].bytes, kReadClock);
}

TEST_F(NetLink, BlankAddressOrPortZeroFailsWithoutTouchingTheNetwork) {
    // The first case has only a bad address, the second only a bad port, the third both, so each
    // check has to work without the other.
    struct Case { const char* ip; int port; };
    for (const auto& c : {Case{"0.0.0.0", Sim().TcpPort()}, Case{"127.0.0.1", 0}, Case{"0.0.0.0", 0}}) {
        FixedEndpoint endpoint(c.ip, c.port);
        Bytes reply;
        const auto start = Clock::now();
        EXPECT_EQ(ReadClock(endpoint, reply), 0) << c.ip << ":" << c.port;
        EXPECT_EQ(NetTransactVar(&endpoint, kReadRecordParams.data(), 10, 11), -1);
        EXPECT_LT(SecondsSince(start), 0.5);  // fails at once: no 600 ms reply wait
        // One read for each of the two calls: the endpoint is consulted once per transaction, even
        // when its answer is unusable.
        EXPECT_EQ(endpoint.reads, 2);
    }
    EXPECT_EQ(RequestsSeen(), 0u);
}

TEST_F(NetLink, AddressThatIsNotDottedIpv4Fails) {
    // The port is the simulator's real one, so only the host name can cause the failure; it is not
    // resolved.
    FixedEndpoint endpoint("logger.local", Sim().TcpPort());
    Bytes reply;
    EXPECT_EQ(ReadClock(endpoint, reply), 0);
    EXPECT_EQ(RequestsSeen(), 0u);
}

TEST_F(NetLink, RefusedConnectionFailsWithoutWaitingOutTheConnectTime) {
    // A port nobody listens on: bind one, note it, close it.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still zero here, so the kernel picks a free port, which getsockname then
    // reports.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    FixedEndpoint endpoint("127.0.0.1", ntohs(addr.sin_port));
    Bytes reply;
    const auto start = Clock::now();
    EXPECT_EQ(ReadClock(endpoint, reply), 0);
    EXPECT_LT(SecondsSince(start), 5.5);
}

TEST_F(NetLink, PortIsTakenModulo65536) {
    // Listening on port 1 usually needs privileges, so a failed start skips the test instead of
    // failing it.
    sim::LoggerSimulator::Options options;
    options.tcpPort = 1;
    sim::LoggerSimulator onPortOne(options);
    std::string error;
    if (!onPortOne.Start(&error)) {
        GTEST_SKIP() << "cannot listen on port 1 here: " << error;
    }
    // 65537 mod 65536 = 1, so the request must reach the simulator on port 1.
    FixedEndpoint endpoint("127.0.0.1", 65537);
    Bytes reply;
    EXPECT_EQ(ReadClock(endpoint, reply), 1);
    EXPECT_EQ(onPortOne.Requests().size(), 1u);
}

TEST_F(NetLink, LateReplyIsReadByTheSecondAttempt) {
    sim::Fault late;
    // The answer to the first request arrives at about 2.0 s, while the second attempt, begun
    // after 1.6 s, is already reading.
    late.delayMs = 2000;  // the first attempt gives up after 1.6 s
    Sim().SetFault(0x07, late);
    auto endpoint = Endpoint();
    Bytes reply;
    const auto start = Clock::now();
    EXPECT_EQ(ReadClock(endpoint, reply), 1);
    EXPECT_GE(SecondsSince(start), 1.6);
    EXPECT_EQ(RequestsSeen(), 2u);  // the request went out again on the same connection
}

TEST_F(NetLink, BadRepliesAreRetriedThreeTimesThenFail) {
    // The fault stays set for function 0x07 through all attempts, so no retry can succeed and the
    // call uses up its three sends.
    struct Case { const char* name; sim::Fault fault; };
    sim::Fault sum, end, start, shorter;
    sum.badChecksum = true;
    end.badEndMark = true;
    start.badStartByte = true;
    shorter.lengthDelta = -1;
    for (const auto& c : {Case{"checksum", sum}, Case{"end mark", end}, Case{"start byte", start},
                          Case{"one byte short", shorter}}) {
        // All cases share one simulator; without this the second case would count 6 requests
        // instead of 3.
        Sim().ClearRequests();
        Sim().SetFault(0x07, c.fault);
        auto endpoint = Endpoint();
        Bytes reply;
        EXPECT_EQ(ReadClock(endpoint, reply), 0) << c.name;
        EXPECT_EQ(RequestsSeen(), 3u) << c.name;
    }
}

TEST_F(NetLink, ReplyInPiecesIsAssembled) {
    sim::Fault pieces;
    // The pieces cover 1 + 4 + 3 = 8 of the 13 bytes and the rest follows last. Gaps of 40 ms stay
    // far below the attempt's time limit, so a single request is enough.
    pieces.splitSizes = {1, 4, 3};
    pieces.splitGapMs = 40;
    Sim().SetFault(0x07, pieces);
    auto endpoint = Endpoint();
    Bytes reply;
    EXPECT_EQ(ReadClock(endpoint, reply), 1);
    EXPECT_EQ(RequestsSeen(), 1u);
}

TEST_F(NetLink, ReplyWhoseLastByteIsStillMissingFailsTheAttempt) {
    sim::Fault cut;
    cut.splitSizes = {12};
    cut.splitGapMs = 4000;  // the last byte comes long after every read
    Sim().SetFault(0x07, cut);
    auto endpoint = Endpoint();
    Bytes reply;
    EXPECT_EQ(ReadClock(endpoint, reply), 0);
    EXPECT_EQ(RequestsSeen(), 3u);
}

TEST_F(NetLink, VariableLengthAcceptsTenAndElevenBytes) {
    // The record unit decides the reply length, 10 bytes for minutes and 11 for hours, and the
    // call returns the length it received.
    Sim().WithState([](sim::LoggerState& s) { s.recordUnit = protocol::RecordUnit::Minutes; });
    auto endpoint = Endpoint();
    EXPECT_EQ(NetTransactVar(&endpoint, kReadRecordParams.data(), 10, 11), 10);
    Sim().WithState([](sim::LoggerState& s) { s.recordUnit = protocol::RecordUnit::Hours; });
    EXPECT_EQ(NetTransactVar(&endpoint, kReadRecordParams.data(), 10, 11), 11);
}

TEST_F(NetLink, VariableLengthRefusesShorterValidReplies) {
    // The calibration switch read answers a valid 8-byte frame.
    auto endpoint = Endpoint();
    // Eight bytes is under the minimum of 10, so a well-formed frame is still refused on each of
    // the three attempts.
    EXPECT_EQ(NetTransactVar(&endpoint, kReadCalibSwitch.data(), 10, 11), -1);
    EXPECT_EQ(RequestsSeen(), 3u);
}

// A peer that answers the first request with part of a reply and hangs up.
class HangUpPeer {
public:
    HangUpPeer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 4);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, because Serve reads listener_ as soon as it runs.
        thread_ = std::thread([this] { Serve(); });
    }
    ~HangUpPeer() {
        ::shutdown(listener_, SHUT_RDWR);
        // The shutdown before this wakes a poll that is still waiting, so the join need not sit
        // out the 10 s. The descriptor is closed only after the join, when Serve can no longer be
        // using it.
        thread_.join();
        ::close(listener_);
    }
    int Port() const { return port_; }

private:
    void Serve() {
        // Takes a single connection and returns. The poll limit ends the thread even if no client
        // ever connects.
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0 || (p.revents & POLLIN) == 0) {
            return;
        }
        const int c = ::accept(listener_, nullptr, nullptr);
        if (c < 0) {
            return;
        }
        std::uint8_t request[16];
        (void)::recv(c, request, sizeof request, 0);
        // Five of the 13 bytes the caller expects, so the reply is cut off by the close and not by
        // a timeout.
        const std::uint8_t partial[] = {0xC2, 0x01, 0x07, 0x00, 0x06};
        (void)::send(c, partial, sizeof partial, MSG_NOSIGNAL);
        ::close(c);
    }
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

TEST(NetLinkPeer, PeerClosingMidReplyFailsWithoutKillingTheProcess) {
    HangUpPeer peer;
    FixedEndpoint endpoint("127.0.0.1", peer.Port());
    Bytes reply(13, 0);
    // The later attempts send on a closed connection; that must not raise SIGPIPE.
    EXPECT_EQ(NetTransact(reply.data(), &endpoint, kReadClock.data(), 7, 13), 0);
}

TEST(NetLinkArguments, MissingBuffersOrEndpointFail) {
    FixedEndpoint endpoint("127.0.0.1", 1);
    Bytes reply(13, 0);
    EXPECT_EQ(NetTransact(nullptr, &endpoint, kReadClock.data(), 7, 13), 0);
    EXPECT_EQ(NetTransact(reply.data(), nullptr, kReadClock.data(), 7, 13), 0);
    EXPECT_EQ(NetTransact(reply.data(), &endpoint, nullptr, 7, 13), 0);
    EXPECT_EQ(NetTransactVar(nullptr, kReadClock.data(), 10, 11), -1);
    // Nothing listens to these calls: the null checks come before the endpoint is even read.
    EXPECT_EQ(endpoint.reads, 0);
}

}  // namespace
}  // namespace ravex::link
