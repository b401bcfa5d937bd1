// The quick bus scan of a whole line: device::ScanBus over addresses 1..255
// of a COM port (the simulator on a pty) where loggers answer at 1, 3 and 7
// only. Its floor is 255 single attempts of a silent address, each the
// version read's reply wait (300 ms, the Logger's command wait) and the
// shared channel's three empty polls of 100 ms after it. Counters: seconds,
// floor_seconds, ratio (seconds / floor_seconds), overhead_ms (per address,
// beyond the floor), found (loggers found, 3 expected), and
// silent_attempt_ms (one quick address nobody answers, measured alone).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "device/bus_scan.h"
#include "bench_simulator.h"
#include "sim/logger_simulator.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCom = 8;
constexpr int kAddresses = 255;
constexpr int kServed[] = {1, 3, 7};
// One attempt of a silent address on the shared serial channel.
constexpr double kSilentAttemptMs = 300.0 + 3 * 100.0;

ravex::sim::LoggerSimulator& Simulator() {
    static const std::unique_ptr<ravex::sim::LoggerSimulator> sim = ravex::bench::StartBenchSimulator(
        kCom, [](ravex::sim::LoggerSimulator::Options& o) { o.serveTcp = false; },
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

double SecondsOf(const ravex::device::ScanOptions& options, int& found) {
    Simulator();
    const ravex::link::LinkSettings settings{ravex::protocol::LinkKind::Serial, kCom, nullptr};
    const auto start = Clock::now();
    found = static_cast<int>(ravex::device::ScanBus(settings, options).size());
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_QuickScan255(benchmark::State& state) {
    double seconds = 0;
    int found = 0;
    for (auto _ : state) {
        seconds += SecondsOf({1, kAddresses, true}, found);
    }
    seconds /= static_cast<double>(state.iterations());
    const double floor = kAddresses * kSilentAttemptMs / 1000.0;
    double silentMs = 0;
    constexpr int kSilentRuns = 5;
    for (int k = 0; k < kSilentRuns; ++k) {
        int none = 0;
        silentMs += SecondsOf({2, 2, true}, none) * 1000.0 / kSilentRuns;
    }
    state.counters["seconds"] = seconds;
    state.counters["floor_seconds"] = floor;
    state.counters["ratio"] = seconds / floor;
    state.counters["overhead_ms"] = (seconds - floor) * 1000.0 / kAddresses;
    state.counters["found"] = found;
    state.counters["silent_attempt_ms"] = silentMs;
}

}  // namespace

BENCHMARK(BM_QuickScan255)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
