// The quick bus scan of a whole line: device::ScanBus over addresses 1..255
// where loggers answer at 1, 3 and 7 only, on a COM port (the simulator's pty
// paced at 960 bytes/s, 9600 baud 8N1) and over TCP to the same simulator.
//
// A silent address costs the quick first-byte deadline (120 ms on the COM
// port, 250 ms over TCP); an answering one its 13-byte reply on the line
// (the simulator paces what it sends, not what it receives). The
// floor is 252 silent addresses and three answering ones. Counters: seconds,
// limit_seconds (40 s for the COM port, the target; over TCP the floor plus
// the same 7.8 s of slack), ratio (seconds / limit_seconds), floor_seconds,
// overhead_ms (per address, beyond the floor), found (3 expected) and
// silent_attempt_ms (one quick address nobody answers, measured alone).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench_simulator.h"
#include "device/bus_scan.h"
#include "link/net_link.h"
#include "sim/logger_simulator.h"

namespace {

using Clock = std::chrono::steady_clock;
using ravex::protocol::LinkKind;

constexpr int kCom = 8;
constexpr int kAddresses = 255;
constexpr int kServed[] = {1, 3, 7};
constexpr int kLineBytesPerSecond = 960;
// A version reply on the line at 9600 baud.
constexpr double kAnswerMs = 13 * 1000.0 / kLineBytesPerSecond;
constexpr double kSerialLimitSeconds = 40.0;

ravex::sim::LoggerSimulator& Simulator() {
    static const std::unique_ptr<ravex::sim::LoggerSimulator> sim = ravex::bench::StartBenchSimulator(
        kCom,
        [](ravex::sim::LoggerSimulator::Options& o) { o.serialBytesPerSecond = kLineBytesPerSecond; },
        [](ravex::sim::LoggerSimulator& s) {
            for (const int address : kServed) {
                ravex::sim::LoggerState state(ravex::protocol::LoggerKind::TemperatureHumidity);
                state.address = static_cast<std::uint8_t>(address);
                if (!s.Serve(state)) {
                    return false;
                }
            }
            return true;
        });
    return *sim;
}

double SecondsOf(LinkKind kind, const ravex::device::ScanOptions& options, int& found) {
    ravex::link::FixedEndpoint endpoint("127.0.0.1", Simulator().TcpPort());
    const ravex::link::LinkSettings settings{kind, kCom, &endpoint};
    const auto start = Clock::now();
    found = static_cast<int>(ravex::device::ScanBus(settings, options).size());
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void QuickScan255(benchmark::State& state, LinkKind kind) {
    double seconds = 0;
    int found = 0;
    for (auto _ : state) {
        seconds += SecondsOf(kind, {1, kAddresses, true}, found);
    }
    seconds /= static_cast<double>(state.iterations());
    const int deadlineMs = ravex::device::FirstByteWaitMs({1, kAddresses, true}, kind);
    const int silent = kAddresses - static_cast<int>(std::size(kServed));
    const double answerMs = kind == LinkKind::Serial ? kAnswerMs : 0.0;
    const double floor =
        (silent * deadlineMs + static_cast<double>(std::size(kServed)) * answerMs) / 1000.0;
    const double serialFloor =
        (silent * ravex::device::kScanQuickFirstByteSerialMs + std::size(kServed) * kAnswerMs) /
        1000.0;
    const double limit =
        kind == LinkKind::Serial ? kSerialLimitSeconds : floor + (kSerialLimitSeconds - serialFloor);
    double silentMs = 0;
    constexpr int kSilentRuns = 5;
    for (int k = 0; k < kSilentRuns; ++k) {
        int none = 0;
        silentMs += SecondsOf(kind, {2, 2, true}, none) * 1000.0 / kSilentRuns;
    }
    state.counters["seconds"] = seconds;
    state.counters["limit_seconds"] = limit;
    state.counters["ratio"] = seconds / limit;
    state.counters["floor_seconds"] = floor;
    state.counters["overhead_ms"] = (seconds - floor) * 1000.0 / kAddresses;
    state.counters["found"] = found;
    state.counters["silent_attempt_ms"] = silentMs;
}

void BM_QuickScan255Serial(benchmark::State& state) { QuickScan255(state, LinkKind::Serial); }
void BM_QuickScan255Tcp(benchmark::State& state) { QuickScan255(state, LinkKind::Tcp); }

}  // namespace

BENCHMARK(BM_QuickScan255Serial)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_QuickScan255Tcp)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
