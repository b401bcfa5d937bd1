// device::ScanBus against the simulator over a real pty and over TCP on
// 127.0.0.1: which addresses it reports, the requests that reach the line
// (the version request, once per attempt), the attempts of quick and full
// mode, cancelling, ranges it refuses and a COM port it cannot open.
#include "device/bus_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "link/port_doctor.h"
#include "link/port_hold.h"
#include "link/serial_port.h"
#include "request_frame.h"
#include "support/dead_endpoint.h"
#include "support/sim_fixture.h"

namespace ravex::device {
namespace {

using protocol::Bytes;
using protocol::LinkKind;
using test::Frame;

constexpr int kVersionCommand = 0x10;

std::string LinkName(LinkKind kind) { return kind == LinkKind::Tcp ? "Tcp" : "Serial"; }

sim::Fault FaultOf(const std::function<void(sim::Fault&)>& set) {
    sim::Fault f;
    set(f);
    return f;
}

std::vector<int> AddressesOf(const std::vector<FoundLogger>& found) {
    std::vector<int> out;
    for (const FoundLogger& f : found) {
        out.push_back(f.address);
    }
    return out;
}

// The version requests of `addresses`, each sent `times` times in a row.
std::vector<Bytes> VersionRequests(const std::vector<int>& addresses, int times) {
    std::vector<Bytes> out;
    for (const int a : addresses) {
        for (int k = 0; k < times; ++k) {
            out.push_back(Frame(a, kVersionCommand));
        }
    }
    return out;
}

// One simulated logger at address 1, point to point: it answers whatever
// address a request names, with its own address in the reply.
class BusScanTest : public test::SimFixture {
  protected:
    void SetUp() override {
        SimFixture::SetUp();
        endpoint_ = std::make_unique<test::FixedEndpoint>(Endpoint());
    }

    link::LinkSettings Settings(LinkKind kind) { return {kind, kCom, endpoint_.get()}; }

    // The requests the simulator received, and that all came over `kind`.
    std::vector<Bytes> Received(LinkKind kind) {
        std::vector<Bytes> out;
        for (const sim::ReceivedRequest& r : Sim().Requests()) {
            EXPECT_EQ(r.link, kind == LinkKind::Tcp ? sim::Link::Tcp : sim::Link::Serial);
            out.push_back(r.bytes);
        }
        return out;
    }

    std::unique_ptr<test::FixedEndpoint> endpoint_;
};

class BusScanOnLink : public BusScanTest, public ::testing::WithParamInterface<LinkKind> {};

// A logger that answers for every address is found at its own only; every
// other address costs exactly its one version request (the reply came, so
// no attempt is repeated).
TEST_P(BusScanOnLink, LoggerAnsweringForEveryAddressIsFoundAtItsOwnOnly) {
    std::vector<ScanProgress> seen;
    ScanEnd end = ScanEnd::Cancelled;
    const auto found = ScanBus(Settings(GetParam()), {1, 3, false},
                               [&](const ScanProgress& p) { seen.push_back(p); }, nullptr, &end);
    EXPECT_EQ(end, ScanEnd::Done);
    ASSERT_EQ(AddressesOf(found), std::vector<int>({1}));
    EXPECT_EQ(protocol::VersionText(found[0].version.hardware), "1.0");
    EXPECT_EQ(protocol::VersionText(found[0].version.software), "2.3");
    EXPECT_EQ(Received(GetParam()), VersionRequests({1, 2, 3}, 1));
    ASSERT_EQ(seen.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(seen[k].address, k + 1);
        EXPECT_EQ(seen[k].done, k + 1);
        EXPECT_EQ(seen[k].total, 3);
        EXPECT_EQ(seen[k].answered, k == 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Links, BusScanOnLink, ::testing::Values(LinkKind::Serial, LinkKind::Tcp),
                         [](const auto& info) { return LinkName(info.param); });

// Three loggers sharing one line at addresses 1, 3 and 7, each with a
// version of its own; every other address is silent.
class SharedLineScan : public BusScanTest,
                       public ::testing::WithParamInterface<std::tuple<LinkKind, bool>> {
  protected:
    void SetUp() override {
        BusScanTest::SetUp();
        for (const int address : kServed) {
            sim::LoggerState state(protocol::LoggerKind::TemperatureHumidity);
            state.address = static_cast<std::uint8_t>(address);
            state.hardwareMinor = static_cast<char>('0' + address);
            state.softwareMajor = static_cast<char>('0' + address + 1);
            ASSERT_TRUE(Sim().Serve(state));
        }
    }
    static constexpr int kServed[] = {1, 3, 7};
};

// Exactly the served addresses, in order, with their own versions; each
// address gets the version request and nothing else, a silent one once in
// quick mode and three times otherwise.
TEST_P(SharedLineScan, FindsTheServedAddressesWithOneVersionRequestPerAttempt) {
    const auto [kind, quick] = GetParam();
    std::vector<ScanProgress> seen;
    ScanEnd end = ScanEnd::Cancelled;
    const auto found = ScanBus(Settings(kind), {1, 7, quick},
                               [&](const ScanProgress& p) { seen.push_back(p); }, nullptr, &end);
    EXPECT_EQ(end, ScanEnd::Done);
    ASSERT_EQ(AddressesOf(found), std::vector<int>({1, 3, 7}));
    for (const FoundLogger& f : found) {
        EXPECT_EQ(protocol::VersionText(f.version.hardware), "1." + std::to_string(f.address)) << f.address;
        EXPECT_EQ(protocol::VersionText(f.version.software), std::to_string(f.address + 1) + ".3") << f.address;
    }
    std::vector<Bytes> expected;
    for (int a = 1; a <= 7; ++a) {
        const bool served = a == 1 || a == 3 || a == 7;
        const auto requests = VersionRequests({a}, served || quick ? 1 : 3);
        expected.insert(expected.end(), requests.begin(), requests.end());
    }
    EXPECT_EQ(Received(kind), expected);
    // The whole scan on one connection.
    EXPECT_EQ(Sim().TcpConnections(), kind == LinkKind::Tcp ? 1 : 0);
    ASSERT_EQ(seen.size(), 7u);
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(seen[k].address, k + 1);
        EXPECT_EQ(seen[k].done, k + 1);
        EXPECT_EQ(seen[k].total, 7);
        EXPECT_EQ(seen[k].answered, k == 0 || k == 2 || k == 6) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(LinksAndModes, SharedLineScan,
                         ::testing::Combine(::testing::Values(LinkKind::Serial, LinkKind::Tcp),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return LinkName(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "Quick" : "Full");
                         });

// How long an attempt waits for a reply to begin: quick mode's short
// deadline takes a logger that is slow to start but within it and gives up
// on one beyond it (one request, no second attempt); --wait moves the
// deadline; full mode waits as long as an ordinary attempt.
TEST_P(BusScanOnLink, AReplyIsFoundWhenItBeginsWithinTheFirstByteDeadline) {
    const bool tcp = GetParam() == LinkKind::Tcp;
    const int deadline = FirstByteWaitMs({1, 1, true}, GetParam());
    EXPECT_EQ(deadline, tcp ? kScanQuickFirstByteTcpMs : kScanQuickFirstByteSerialMs);
    struct Case {
        const char* name;
        int delayMs;
        bool quick;
        int waitMs;
        bool found;
    };
    const Case cases[] = {
        // A quarter of the deadline: slow for a logger, with room left for a
        // loaded machine running the test.
        {"slow to start, within the quick deadline", deadline / 4, true, 0, true},
        {"beyond the quick deadline", deadline + 200, true, 0, false},
        {"beyond it, with a longer wait asked", deadline + 200, true, deadline + 400, true},
        {"shorter wait asked than the logger needs", 150, true, 40, false},
        {"full mode waits as an ordinary attempt", deadline + 200, false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sim().SetFault(kVersionCommand, FaultOf([&](sim::Fault& f) { f.delayMs = c.delayMs; }));
        Sim().ClearRequests();
        ScanEnd end = ScanEnd::LinkFailed;
        ScanOptions options{1, 1, c.quick};
        options.firstByteMs = c.waitMs;
        const auto found = ScanBus(Settings(GetParam()), options, {}, nullptr, &end);
        EXPECT_EQ(end, ScanEnd::Done);
        EXPECT_EQ(AddressesOf(found), c.found ? std::vector<int>({1}) : std::vector<int>());
        // The quick attempt that gave up is one request; a found logger too.
        EXPECT_EQ(Received(GetParam()), VersionRequests({1}, c.found || c.quick ? 1 : 3));
        Sim().ClearFaults();
        // The reply given up on comes all the same; the next case starts after it.
        std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs + 100));
    }
}

// A reply that has begun gets the whole wait of an attempt for the rest of
// its bytes, however short the deadline for its first byte.
TEST_P(BusScanOnLink, AReplyThatHasBegunIsGivenItsFullPatience) {
    Sim().SetFault(kVersionCommand, FaultOf([](sim::Fault& f) {
                       f.splitSizes = {1, 6};
                       f.splitGapMs = 250;
                   }));
    ScanOptions options{1, 1, true};
    options.firstByteMs = 50;
    const auto found = ScanBus(Settings(GetParam()), options);
    EXPECT_EQ(AddressesOf(found), std::vector<int>({1}));
    EXPECT_EQ(Received(GetParam()), VersionRequests({1}, 1));
}

// Bytes left over from the address before (a reply longer than a version
// reply) are dropped before the next request: they do not spoil the reply
// of the logger asked next.
TEST_P(BusScanOnLink, BytesLeftInTheInputDoNotSpoilTheNextAddress) {
    for (const int address : {2, 3}) {
        sim::LoggerState state(protocol::LoggerKind::TemperatureHumidity);
        state.address = static_cast<std::uint8_t>(address);
        ASSERT_TRUE(Sim().Serve(state));
    }
    Sim().SetFault(kVersionCommand, FaultOf([](sim::Fault& f) {
                       f.lengthDelta = 5;
                       f.onlyAddress = 2;
                   }));
    for (const bool quick : {true, false}) {
        SCOPED_TRACE(quick ? "quick" : "full");
        const auto found = ScanBus(Settings(GetParam()), {1, 3, quick});
        EXPECT_EQ(AddressesOf(found), std::vector<int>({1, 3}));
    }
}

// Cancel is looked at before each address: set during the progress of
// address 2, nothing goes to address 3 and what was found stays.
TEST_F(BusScanTest, CancelStopsBeforeTheNextAddress) {
    std::atomic<bool> cancel{false};
    std::vector<int> progressed;
    ScanEnd end = ScanEnd::Done;
    const auto found = ScanBus(
        Settings(LinkKind::Serial), {1, 9, true},
        [&](const ScanProgress& p) {
            progressed.push_back(p.address);
            if (p.address == 2) {
                cancel = true;
            }
        },
        &cancel, &end);
    EXPECT_EQ(end, ScanEnd::Cancelled);
    EXPECT_EQ(AddressesOf(found), std::vector<int>({1}));
    EXPECT_EQ(progressed, std::vector<int>({1, 2}));
    EXPECT_EQ(Received(LinkKind::Serial), VersionRequests({1, 2}, 1));

    // Cancelled before it began: nothing is sent at all.
    Sim().ClearRequests();
    const auto none = ScanBus(Settings(LinkKind::Serial), {1, 9, true}, {}, &cancel, &end);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(end, ScanEnd::Cancelled);
    EXPECT_TRUE(Sim().Requests().empty());
}

// Ranges outside 1..255 or backwards are no scan: nothing sent, no progress.
TEST_F(BusScanTest, RangeOutside1To255OrBackwardsIsNoScan) {
    const ScanOptions ranges[] = {{0, 5, true}, {1, 256, true}, {9, 3, true}, {-1, 2, true},
                                  {256, 256, true}, {0, 0, true}};
    for (const ScanOptions& range : ranges) {
        SCOPED_TRACE(std::to_string(range.from) + ".." + std::to_string(range.to));
        int progressCalls = 0;
        ScanEnd end = ScanEnd::Done;
        const auto found = ScanBus(Settings(LinkKind::Serial), range,
                                   [&](const ScanProgress&) { ++progressCalls; }, nullptr, &end);
        EXPECT_TRUE(found.empty());
        EXPECT_EQ(end, ScanEnd::BadRange);
        EXPECT_EQ(progressCalls, 0);
    }
    EXPECT_TRUE(Sim().Requests().empty());
}

// A COM port that leads nowhere, or that somebody holds, ends the scan after
// the first address as a link failure, not as an empty line; the failure is
// still there for the port diagnosis.
TEST_F(BusScanTest, PortThatCannotBeOpenedEndsTheScanAsLinkFailure) {
    const int held = link::OpenExclusiveDevice(kCom);
    ASSERT_GE(held, 0);
    struct Case {
        const char* name;
        int com;
    };
    for (const Case& c : {Case{"missing", kCom + 1}, Case{"busy", kCom}}) {
        SCOPED_TRACE(c.name);
        (void)link::TakePortOpenFailure();
        int progressCalls = 0;
        ScanEnd end = ScanEnd::Done;
        const auto found =
            ScanBus({LinkKind::Serial, c.com, nullptr}, {1, 255, false},
                    [&](const ScanProgress&) { ++progressCalls; }, nullptr, &end);
        EXPECT_TRUE(found.empty());
        EXPECT_EQ(end, ScanEnd::LinkFailed);
        EXPECT_EQ(progressCalls, 1);
        const auto failure = link::TakePortOpenFailure();
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->comNumber, c.com);
    }
    link::CloseExclusiveDevice(held);
    EXPECT_TRUE(Sim().Requests().empty());
}

// A TCP endpoint that refuses, never completes the connect or closes the
// connection at once is no empty line: the scan ends at its first address
// as a link failure and says why.
TEST_F(BusScanTest, DeadTcpEndpointEndsTheScanAsLinkFailure) {
    using Dead = test::DeadEndpoint::Kind;
    struct Case {
        const char* name;
        Dead kind;
        int error;
    };
    for (const Case& c : {Case{"refuses", Dead::Refuses, ECONNREFUSED},
                          Case{"never accepts", Dead::NeverAccepts, ETIMEDOUT},
                          Case{"closes at once", Dead::ClosesAtOnce, ECONNRESET}}) {
        SCOPED_TRACE(c.name);
        test::DeadEndpoint dead(c.kind);
        ASSERT_NE(dead.Port(), 0);
        test::FixedEndpoint endpoint("127.0.0.1", dead.Port());
        std::vector<int> progressed;
        ScanEnd end = ScanEnd::Done;
        link::ScanLineFailure failure;
        const auto found = ScanBus({LinkKind::Tcp, kCom, &endpoint}, {1, 255, true},
                                   [&](const ScanProgress& p) { progressed.push_back(p.address); },
                                   nullptr, &end, &failure);
        EXPECT_TRUE(found.empty());
        EXPECT_EQ(end, ScanEnd::LinkFailed);
        EXPECT_EQ(progressed, std::vector<int>({1}));
        EXPECT_EQ(failure.kind, LinkKind::Tcp);
        EXPECT_EQ(failure.error, c.error) << std::strerror(failure.error);
        EXPECT_EQ(failure.host, "127.0.0.1");
        EXPECT_EQ(failure.port, dead.Port());
        if (c.kind == Dead::ClosesAtOnce) {
            // Connected once for the scan and once more after the line broke.
            EXPECT_EQ(dead.Accepted(), 2);
        }
    }
    // A blank endpoint is nothing to connect to.
    test::FixedEndpoint blank("0.0.0.0", 0);
    ScanEnd end = ScanEnd::Done;
    link::ScanLineFailure failure;
    EXPECT_TRUE(ScanBus({LinkKind::Tcp, kCom, &blank}, {1, 9, true}, {}, nullptr, &end, &failure)
                    .empty());
    EXPECT_EQ(end, ScanEnd::LinkFailed);
    EXPECT_EQ(failure.error, EDESTADDRREQ);
    EXPECT_TRUE(Sim().Requests().empty());
}

// An endpoint another run holds is not scanned through it: its replies would
// be taken for ours. The scan ends at once and names the holder; once the
// endpoint is free, the same scan finds the logger.
TEST_F(BusScanTest, AnEndpointHeldElsewhereEndsTheScanAndNamesTheHolder) {
    std::string host;
    int port = 0;
    endpoint_->ReadNetEndpoint(host, port);
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        link::PortHold hold = link::PortHold::Endpoint(host, port);
        held = hold.Held();
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    while (!held) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ScanEnd end = ScanEnd::Done;
    link::ScanLineFailure failure;
    EXPECT_TRUE(ScanBus(Settings(LinkKind::Tcp), {1, 9, true}, {}, nullptr, &end, &failure).empty());
    EXPECT_EQ(end, ScanEnd::LinkFailed);
    EXPECT_EQ(failure.error, EBUSY);
    EXPECT_NE(failure.busyText.find("正被另一个程序占用"), std::string::npos) << failure.busyText;
    EXPECT_NE(failure.busyText.find("PID " + std::to_string(::getpid())), std::string::npos)
        << failure.busyText;
    EXPECT_TRUE(Sim().Requests().empty());
    release = true;
    holder.join();

    end = ScanEnd::Done;
    const auto found = ScanBus(Settings(LinkKind::Tcp), {1, 1, true}, {}, nullptr, &end, &failure);
    EXPECT_EQ(end, ScanEnd::Done);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].address, 1);
}

// A line that goes away during the scan (the adapter pulled, the endpoint
// gone) ends it as a link failure with what was found so far.
TEST_P(BusScanOnLink, LineThatGoesAwayEndsTheScanWithWhatWasFound) {
    ScanEnd end = ScanEnd::Done;
    link::ScanLineFailure failure;
    std::vector<int> progressed;
    const auto found = ScanBus(
        Settings(GetParam()), {1, 9, true},
        [&](const ScanProgress& p) {
            progressed.push_back(p.address);
            if (p.address == 2) {
                Sim().Stop();
            }
        },
        nullptr, &end, &failure);
    EXPECT_EQ(end, ScanEnd::LinkFailed);
    EXPECT_EQ(AddressesOf(found), std::vector<int>({1}));
    EXPECT_EQ(progressed, std::vector<int>({1, 2, 3}));
    EXPECT_EQ(failure.kind, GetParam());
    if (GetParam() == LinkKind::Serial) {
        (void)link::TakePortOpenFailure();
    }
}

// A failed open left over from before does not make a TCP scan a link failure.
TEST_F(BusScanTest, TcpScanIgnoresAnEarlierFailedPortOpen) {
    ASSERT_LT(link::OpenExclusiveDevice(kCom + 1), 0);
    ScanEnd end = ScanEnd::LinkFailed;
    const auto found = ScanBus(Settings(LinkKind::Tcp), {1, 1, true}, {}, nullptr, &end);
    EXPECT_EQ(end, ScanEnd::Done);
    EXPECT_EQ(AddressesOf(found), std::vector<int>({1}));
    (void)link::TakePortOpenFailure();
}

}  // namespace
}  // namespace ravex::device
