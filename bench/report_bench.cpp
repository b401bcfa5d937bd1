// The reports of a full download: 32767 records of a temperature-humidity
// logger, ten minutes apart, with limits that the values cross now and then.
//
//   BM_Pdf32767   WritePdf: about 650 pages of record table after the
//                 figures and the chart. Target: under 5 s and under 300 MB
//                 peak RSS. Counters: seconds, target_seconds, ratio
//                 (/ 5 s), peak_rss_mb, rss_ratio (/ 300 MB), pages, file_mb.
//   BM_Xlsx32767  WriteXlsx of the same. Target: under 1 s. Counters:
//                 seconds, target_seconds, ratio (/ 1 s), peak_rss_mb, file_mb.
//
// The peak RSS is the process's high-water mark, reset before each run
// (/proc/self/clear_refs), so each benchmark reports its own.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "report/report.h"

namespace {

using ravex::analysis::Minutes;
using ravex::analysis::Sample;
using ravex::report::ReportInput;
using Clock = std::chrono::steady_clock;

constexpr int kRecords = 32767;
constexpr double kPdfTargetSeconds = 5.0;
constexpr double kPdfTargetMb = 300.0;
constexpr double kXlsxTargetSeconds = 1.0;

double Since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// A "VmHWM:  123456 kB" line of /proc/self/status, in MB of 10^6 bytes.
double StatusMb(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::stod(line.substr(key.size() + 1)) * 1024.0 / 1e6;
        }
    }
    return 0;
}

void ResetPeakRss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

const ReportInput& Input() {
    static const ReportInput input = [] {
        ReportInput in;
        in.header = {"华东医药有限公司", "2号冷库", "冷库记录仪A", "张三"};
        in.logger.address = 1;
        in.logger.kind = ravex::protocol::LoggerKind::TemperatureHumidity;
        in.logger.link = "COM 3";
        in.options.limits[0] = {2.0, 8.0};
        in.options.limits[1] = {std::nullopt, 75.0};
        ravex::report::SeriesReport series;
        const Minutes start = ravex::analysis::MinutesFromCivil({2024, 1, 1, 0, 0});
        series.samples.reserve(kRecords);
        for (int k = 0; k < kRecords; ++k) {
            Sample s;
            s.stamp = start + 10 * Minutes(k);
            // A slow wave between 1.5 and 8.5 °C, humidity between 55 and 77 %RH.
            s.values = {5.0 + 3.5 *
                                  ((k % 288) < 144 ? (k % 144) / 144.0 : 1.0 - (k % 144) / 144.0) *
                                  ((k / 288) % 2 ? 1 : -1),
                        66.0 + (k % 100 - 50) * 0.22};
            if (k % 997 == 0) {
                s.values[1].reset();
            }
            series.samples.push_back(s);
        }
        series.analysis = ravex::analysis::Analyze(
            series.samples, ravex::analysis::ChannelQuantities(in.logger.kind), in.options);
        in.series.push_back(std::move(series));
        in.generatedAt = "2024-08-01 09:00:00";
        return in;
    }();
    return input;
}

std::string OutputPath(const char* name) {
    return (std::filesystem::temp_directory_path() /
            ("ravex_report_bench_" + std::to_string(::getpid()) + name))
        .string();
}

double FileMb(const std::string& path) {
    std::error_code ignored;
    return double(std::filesystem::file_size(path, ignored)) / 1e6;
}

int PdfPages(const std::string& path) {
    FILE* pipe = ::popen(("pdfinfo '" + path + "' 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        return 0;
    }
    char line[512];
    int pages = 0;
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::sscanf(line, "Pages: %d", &pages);
    }
    ::pclose(pipe);
    return pages;
}

// Runs `write` into `path` once per iteration: the mean seconds and the
// peak RSS, or nothing when a write failed (the benchmark says why).
template <typename Write>
std::optional<std::pair<double, double>> Measure(benchmark::State& state, const std::string& path,
                                                 Write write) {
    double total = 0;
    double peak = 0;
    int runs = 0;
    for (auto _ : state) {
        ResetPeakRss();
        const auto t = Clock::now();
        const auto error = write(Input(), path);
        total += Since(t);
        peak = std::max(peak, StatusMb("VmHWM"));
        ++runs;
        if (error) {
            state.SkipWithError(error->c_str());
            return std::nullopt;
        }
    }
    return std::pair{total / runs, peak};
}

void BM_Pdf32767(benchmark::State& state) {
    const std::string path = OutputPath(".pdf");
    const auto measured = Measure(state, path, ravex::report::WritePdf);
    if (!measured) {
        return;
    }
    const auto [seconds, peak] = *measured;
    state.counters["seconds"] = seconds;
    state.counters["target_seconds"] = kPdfTargetSeconds;
    state.counters["ratio"] = seconds / kPdfTargetSeconds;
    state.counters["peak_rss_mb"] = peak;
    state.counters["rss_ratio"] = peak / kPdfTargetMb;
    state.counters["pages"] = PdfPages(path);
    state.counters["file_mb"] = FileMb(path);
    std::filesystem::remove(path);
}

void BM_Xlsx32767(benchmark::State& state) {
    const std::string path = OutputPath(".xlsx");
    const auto measured = Measure(state, path, [](const ravex::report::ReportInput& input, const std::string& to) {
        return ravex::report::WriteXlsx(input, to);
    });
    if (!measured) {
        return;
    }
    const auto [seconds, peak] = *measured;
    state.counters["seconds"] = seconds;
    state.counters["target_seconds"] = kXlsxTargetSeconds;
    state.counters["ratio"] = seconds / kXlsxTargetSeconds;
    state.counters["peak_rss_mb"] = peak;
    state.counters["file_mb"] = FileMb(path);
    std::filesystem::remove(path);
}

BENCHMARK(BM_Pdf32767)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_Xlsx32767)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
