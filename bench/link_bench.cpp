// Overhead of one exchange on each link beyond the waits it is given, against
// the simulator on a pty and on 127.0.0.1: the clock read as the window makes
// it (device::Logger::ReadClock over the links the operator's settings make).
// On the COM port the baseline is the serial reply wait the Logger asks the
// link for, noted as the request goes by; TCP keeps its own fixed pauses
// whatever it is asked (the 600 ms reply pause and 10 ms after a receive).
// Target: under 5 ms per exchange. Counters: overhead_ms and ratio (overhead / 5 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device/logger.h"
#include "link/link.h"
#include "link/net_link.h"
#include "bench_simulator.h"
#include "sim/logger_simulator.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCom = 7;
constexpr double kTargetMs = 5.0;
constexpr double kTcpFixedPausesMs = 600.0 + 10.0;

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

// A link that notes the serial wait each exchange is given and passes it on.
class NotingLink final : public ravex::link::Link {
public:
    NotingLink(std::unique_ptr<ravex::link::Link> inner, int& noted)
        : inner_(std::move(inner)), noted_(noted) {}
    std::optional<ravex::link::Bytes> Exchange(const ravex::link::Bytes& request,
                                               ravex::link::ReplyShape shape,
                                               ravex::link::Waits waits) override {
        noted_ = waits.serialReplyMs;
        return inner_->Exchange(request, shape, waits);
    }
    ravex::protocol::LinkKind Kind() const override { return inner_->Kind(); }

private:
    std::unique_ptr<ravex::link::Link> inner_;
    int& noted_;
};

ravex::sim::LoggerSimulator& Simulator() {
    static const std::unique_ptr<ravex::sim::LoggerSimulator> sim = ravex::bench::StartBenchSimulator(kCom);
    return *sim;
}

// The logger at address 1 over `kind`, its command link noting its waits.
ravex::device::Logger LoggerOver(ravex::protocol::LinkKind kind,
                                 ravex::link::INetEndpointSource* endpoint, int& notedWait) {
    ravex::link::LinkSettings settings;
    settings.kind = kind;
    settings.comNumber = kCom;
    settings.endpoint = endpoint;
    ravex::link::Links links = ravex::link::MakeLinks(settings);
    links.commands = std::make_unique<NotingLink>(std::move(links.commands), notedWait);
    return ravex::device::Logger(std::move(links), 1);
}

template <typename Exchange, typename Baseline>
void Measure(benchmark::State& state, Exchange exchange, Baseline baselineMs) {
    double totalMs = 0;
    double baselineTotalMs = 0;
    int failures = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!exchange()) {
            ++failures;
        }
        totalMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        baselineTotalMs += baselineMs();
    }
    const double iterations = static_cast<double>(state.iterations());
    const double overhead = (totalMs - baselineTotalMs) / iterations;
    state.counters["overhead_ms"] = overhead;
    state.counters["ratio"] = overhead / kTargetMs;
    state.counters["failures"] = failures;
}

void BM_SerialExchange(benchmark::State& state) {
    Simulator();
    int noted = 0;
    ravex::device::Logger logger = LoggerOver(ravex::protocol::LinkKind::Serial, nullptr, noted);
    Measure(
        state, [&] { return logger.ReadClock().has_value(); },
        [&] { return static_cast<double>(noted); });
}

void BM_TcpExchange(benchmark::State& state) {
    Endpoint endpoint(Simulator().TcpPort());
    int noted = 0;
    ravex::device::Logger logger = LoggerOver(ravex::protocol::LinkKind::Tcp, &endpoint, noted);
    Measure(
        state, [&] { return logger.ReadClock().has_value(); }, [] { return kTcpFixedPausesMs; });
}

}  // namespace

BENCHMARK(BM_SerialExchange)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TcpExchange)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
