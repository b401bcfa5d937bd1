// device::ScanBus against the simulator over a real pty and over TCP on
// 127.0.0.1: which addresses it reports, the requests that reach the line
// (the version request, once per attempt), the attempts of quick and full
// mode, cancelling, ranges it refuses and a COM port it cannot open.
#include "device/bus_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "link/port_doctor.h"
#include "link/serial_port.h"
#include "request_frame.h"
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
    EXPECT_EQ(found[0].version.hardware, "1.0");
    EXPECT_EQ(found[0].version.software, "2.3");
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
        EXPECT_EQ(f.version.hardware, "1." + std::to_string(f.address)) << f.address;
        EXPECT_EQ(f.version.software, std::to_string(f.address + 1) + ".3") << f.address;
    }
    std::vector<Bytes> expected;
    for (int a = 1; a <= 7; ++a) {
        const bool served = a == 1 || a == 3 || a == 7;
        const auto requests = VersionRequests({a}, served || quick ? 1 : 3);
        expected.insert(expected.end(), requests.begin(), requests.end());
    }
    EXPECT_EQ(Received(kind), expected);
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

// The one attempt of quick mode keeps the whole wait of an attempt: a reply
// that comes after the reply wait, while the channel still polls for it,
// is found.
TEST_F(BusScanTest, QuickAttemptWaitsAsLongAsAnyAttempt) {
    Sim().SetFault(kVersionCommand, FaultOf([](sim::Fault& f) { f.delayMs = 400; }));
    const auto found = ScanBus(Settings(LinkKind::Serial), {1, 1, true});
    EXPECT_EQ(AddressesOf(found), std::vector<int>({1}));
    EXPECT_EQ(Received(LinkKind::Serial), VersionRequests({1}, 1));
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
