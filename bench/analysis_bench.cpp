// The figures of a long history: Analyze() over 1 000 000 records of a
// temperature-humidity logger, ten minutes apart (19 years), with ERR
// values, gaps and excursions on both channels, and alarm limits set.
//
//   BM_Analyze1M/sorted    the records in stamp order, as the archive and
//                          the list give them. Target: under 200 ms.
//                          Counters: seconds, target_seconds, ratio, records,
//                          excursions, days.
//   BM_Analyze1M/shuffled  the same records in random order (the sorting
//                          path); same target and counters.
//   BM_Mkt1M               MeanKineticTemperature() of the million
//                          temperatures alone; reported, no target.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "analysis/analysis.h"

namespace {

using ravex::analysis::Analysis;
using ravex::analysis::Analyze;
using ravex::analysis::Minutes;
using ravex::analysis::Options;
using ravex::analysis::Quantity;
using ravex::analysis::Sample;
using Clock = std::chrono::steady_clock;

constexpr int kRecords = 1'000'000;
constexpr double kTargetSeconds = 0.200;

double Since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Temperature swinging daily around 5 °C, %RH around 55, in tenths as a
// logger gives them; every 997th value ERR, an hour's gap every 5000 records.
std::vector<Sample> Records() {
    std::vector<Sample> samples(kRecords);
    Minutes stamp = ravex::analysis::MinutesFromCivil({2005, 1, 1, 0, 0});
    for (int k = 0; k < kRecords; ++k) {
        stamp += k % 5000 == 4999 ? 70 : 10;
        const double t = std::round(50.0 + 40.0 * std::sin(k / 144.0 * 6.2831853)) / 10.0;
        const double rh = 55.0 - (k % 50) / 2.0 + (k % 7);
        Sample& s = samples[static_cast<std::size_t>(k)];
        s.stamp = stamp;
        if (k % 997 != 0)
            s.values[0] = t;
        s.values[1] = rh;
    }
    return samples;
}

const std::vector<Sample>& Sorted() {
    static const std::vector<Sample> samples = Records();
    return samples;
}

Options Limits() {
    Options o;
    o.limits[0] = {2.0, 8.0};
    o.limits[1] = {std::nullopt, 60.0};
    return o;
}

void Report(benchmark::State& state, double total, int runs, const Analysis& last) {
    if (runs == 0)
        return;
    state.counters["seconds"] = total / runs;
    state.counters["target_seconds"] = kTargetSeconds;
    state.counters["ratio"] = total / runs / kTargetSeconds;
    state.counters["records"] = last.records;
    state.counters["excursions"] = static_cast<double>(last.excursions.size());
    state.counters["days"] = static_cast<double>(last.days.size());
}

void BM_Analyze1M(benchmark::State& state, bool shuffled) {
    std::vector<Sample> samples = Sorted();
    if (shuffled)
        std::shuffle(samples.begin(), samples.end(), std::mt19937(1));
    const std::vector<Quantity> quantities = {Quantity::Temperature, Quantity::Humidity};
    const Options options = Limits();
    double total = 0;
    int runs = 0;
    Analysis last;
    for (auto _ : state) {
        const auto start = Clock::now();
        Analysis a = Analyze(samples, quantities, options);
        const double seconds = Since(start);
        benchmark::DoNotOptimize(a);
        state.SetIterationTime(seconds);
        total += seconds;
        ++runs;
        last = std::move(a);
    }
    if (last.records != kRecords || last.excursions.empty() || !last.channels[0].mkt) {
        state.SkipWithError("the figures of the million records are not what they should be");
        return;
    }
    Report(state, total, runs, last);
}

void BM_Mkt1M(benchmark::State& state) {
    std::vector<double> celsius;
    celsius.reserve(kRecords);
    for (const Sample& s : Sorted()) {
        if (s.values[0])
            celsius.push_back(*s.values[0]);
    }
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto mkt = ravex::analysis::MeanKineticTemperature(celsius);
        seconds = Since(start);
        benchmark::DoNotOptimize(mkt);
        state.SetIterationTime(seconds);
    }
    state.counters["seconds"] = seconds;
    state.counters["records"] = static_cast<double>(celsius.size());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("BM_Analyze1M/sorted", BM_Analyze1M, false)
        ->Iterations(10)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Analyze1M/shuffled", BM_Analyze1M, true)
        ->Iterations(5)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Mkt1M", BM_Mkt1M)
        ->Iterations(5)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
