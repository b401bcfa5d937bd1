// Overhead of one exchange on each link beyond the waits the protocol
// prescribes (serial: 300 ms reply wait; TCP: 600 ms reply wait and the 10 ms
// pause after a receive), against the simulator on a pty and on 127.0.0.1.
// Target: under 5 ms per exchange. Counters: overhead_ms and ratio (overhead / 5 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "link/net_link.h"
#include "link/serial_port.h"
#include "sim/logger_simulator.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCom = 7;
constexpr double kTargetMs = 5.0;
const std::uint8_t kReadClock[] = {0xC1, 0x01, 0x07, 0x00, 0x00, 0x55, 0x1E};

class Endpoint : public ravex::link::INetEndpointSource {
public:
    explicit Endpoint(int port) : port_(port) {}
    void ReadNetEndpoint(std::string& ip, int& port) override {
        ip = "127.0.0.1";
        port = port_;
    }

private:
    int port_;
};

ravex::sim::LoggerSimulator& Simulator() {
    static std::unique_ptr<ravex::sim::LoggerSimulator> sim = [] {
        std::string dir = (std::filesystem::temp_directory_path() / "ravex-bench-XXXXXX").string();
        if (mkdtemp(dir.data()) == nullptr) {
            std::abort();
        }
        setenv("RAVEXTOOL_PORT_DIR", dir.c_str(), 1);
        ravex::sim::LoggerSimulator::Options options;
        options.portDir = dir;
        options.comNumber = kCom;
        auto s = std::make_unique<ravex::sim::LoggerSimulator>(options);
        if (!s->Start()) {
            std::abort();
        }
        return s;
    }();
    return *sim;
}

template <typename Exchange>
void Measure(benchmark::State& state, double prescribedMs, Exchange exchange) {
    double totalMs = 0;
    int failures = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!exchange()) {
            ++failures;
        }
        totalMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    const double overhead = totalMs / static_cast<double>(state.iterations()) - prescribedMs;
    state.counters["overhead_ms"] = overhead;
    state.counters["ratio"] = overhead / kTargetMs;
    state.counters["failures"] = failures;
}

void BM_SerialExchange(benchmark::State& state) {
    Simulator();
    Measure(state, 300.0, [] {
        std::uint8_t reply[13] = {};
        return ravex::link::SerialTransact(300, kCom, kReadClock, 7, reply, 13, nullptr) == 0;
    });
}

void BM_TcpExchange(benchmark::State& state) {
    Endpoint endpoint(Simulator().TcpPort());
    Measure(state, 610.0, [&] {
        std::uint8_t reply[13] = {};
        return ravex::link::NetTransact(reply, &endpoint, kReadClock, 7, 13) == 1;
    });
}

}  // namespace

BENCHMARK(BM_SerialExchange)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TcpExchange)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
