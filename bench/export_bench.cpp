// Saving the largest history a logger holds (32767 records) from the real main
// window, offscreen, through button 1088 with the save dialog answered by a
// recording sink: one benchmark per format (txt, csv, doc), each from the press
// to the closing message, the GBK file written and closed. Target: under
// 200 ms each. Counters: seconds, ratio (seconds / 200 ms), file_bytes.
//
// The list is filled first as a finished download fills it (the bulk reply
// decoded, the rows listed, static 1085 set to the count). That step is timed
// once as BM_ListForExport (target under 1 s, ratio = seconds / 1 s); the same
// step is benchmarked in depth by history_bench, and end to end inside a real
// download by download_bench (tail_seconds).
//
// Last, BM_PeakMemory: the peak resident set of the whole process after all of
// that (VmHWM of /proc/self/status), in MB of 10^6 bytes. Target: under 150 MB.
// Counters: peak_rss_mb, rss_mb (VmRSS now), ratio (peak / 150 MB).
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main_window_probe.h"
#include "bench_support.h"
#include "protocol/history_records.h"
#include "protocol/frame.h"
#include "platform/message_box.h"
#include "resources/dialog_ids.h"

namespace {

using ravex::bench::Clock;
using ravex::bench::Since;
using CRavexToolDlg = ravex::app::CRavexToolDlgProbe;  // the window, its members in view
using ravex::protocol::Bytes;
using namespace ravex::resources;

constexpr int kRecords = 32767;
constexpr double kExportTargetSeconds = 0.200;
constexpr double kListTargetSeconds = 1.0;
constexpr double kPeakTargetMb = 150.0;
constexpr int kHeaderLines = 3;

struct Bench {
    ravex::bench::RecordedBoxes answers;
    std::unique_ptr<ravex::platform::ScopedMessageSink> sinkGuard;
    std::unique_ptr<CRavexToolDlg> dlg;
    std::unique_ptr<QTemporaryDir> dir;
};
Bench* g_bench = nullptr;

void BM_ListForExport(benchmark::State& state) {
    CRavexToolDlg& dlg = *g_bench->dlg;
    const Bytes bulk = ravex::bench::BulkReply(kRecords);
    double seconds = 0;
    for (auto _ : state) {
        dlg.m_listHistory->DeleteAllItems();
        dlg.m_nRecordCount = 0;
        const auto start = Clock::now();
        const auto records = ravex::protocol::DecodeHistoryRecords(
            bulk, kRecords, ravex::protocol::LoggerKind::TemperatureHumidity);
        dlg.ListHistoryRecords(records, true);
        dlg.SetDlgItemText(IDC_RECORD_COUNT, QString::number(dlg.m_nRecordCount));
        QApplication::processEvents();  // the full list painted
        seconds = Since(start);
        state.SetIterationTime(seconds);
    }
    if (dlg.m_listHistory->GetItemCount() != kRecords) {
        state.SkipWithError("not every record listed");
        return;
    }
    state.counters["seconds"] = seconds;
    state.counters["ratio"] = seconds / kListTargetSeconds;
}

int CountLineEnds(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    return static_cast<int>(file.readAll().count("\r\n"));
}

void BM_Export(benchmark::State& state, int filterIndex, const char* extension) {
    Bench& b = *g_bench;
    CRavexToolDlg& dlg = *b.dlg;
    if (dlg.m_listHistory->GetItemCount() != kRecords) {
        state.SkipWithError("run after BM_ListForExport");
        return;
    }
    auto* save = qobject_cast<QAbstractButton*>(dlg.GetDlgItem(IDC_SAVE_DATA));
    const QStringList succeeded{QString::fromUtf8(ravex::protocol::kMsgSaveSucceeded)};
    double total = 0;
    qint64 bytes = 0;
    int runs = 0;
    for (auto _ : state) {
        // Without its extension: the window appends the format's own.
        b.answers.savePath = b.dir->filePath(QStringLiteral("history-%1").arg(runs));
        b.answers.filterIndex = filterIndex;
        b.answers.texts.clear();
        const QString written = b.answers.savePath + '.' + QString::fromLatin1(extension);
        QFile::remove(written);

        const auto start = Clock::now();
        save->click();
        const double seconds = Since(start);

        state.SetIterationTime(seconds);
        total += seconds;
        ++runs;
        if (b.answers.texts != succeeded) {
            state.SkipWithError(("unexpected messages: " + b.answers.texts.join(" | ").toStdString()).c_str());
            break;
        }
        if (runs == 1 && CountLineEnds(written) != kHeaderLines + kRecords) {
            state.SkipWithError("the file does not hold every row");
            break;
        }
        bytes = QFile(written).size();
        QFile::remove(written);
        QApplication::processEvents();  // the wait cursor restored
    }
    if (runs == 0) return;
    state.counters["seconds"] = total / runs;
    state.counters["ratio"] = total / runs / kExportTargetSeconds;
    state.counters["file_bytes"] = static_cast<double>(bytes);
}

// A "VmHWM:  123456 kB" line of /proc/self/status, in bytes.
std::optional<double> StatusBytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::stod(line.substr(key.size() + 1)) * 1024.0;
        }
    }
    return std::nullopt;
}

void BM_PeakMemory(benchmark::State& state) {
    std::optional<double> peak;
    std::optional<double> now;
    for (auto _ : state) {
        peak = StatusBytes("VmHWM");
        now = StatusBytes("VmRSS");
    }
    if (!peak || !now) {
        state.SkipWithError("no VmHWM in /proc/self/status");
        return;
    }
    state.counters["peak_rss_mb"] = *peak / 1e6;
    state.counters["rss_mb"] = *now / 1e6;
    state.counters["ratio"] = *peak / 1e6 / kPeakTargetMb;
    state.counters["listed_rows"] = g_bench->dlg->m_listHistory->GetItemCount();
}

void Register() {
    benchmark::RegisterBenchmark("BM_ListForExport/32767", BM_ListForExport)
        ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Export/txt", BM_Export, 1, "txt")
        ->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Export/csv", BM_Export, 2, "csv")
        ->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Export/doc", BM_Export, 3, "doc")
        ->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
    // Registered last so that it runs after everything above.
    benchmark::RegisterBenchmark("BM_PeakMemory", BM_PeakMemory)->Iterations(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    Bench bench;
    g_bench = &bench;
    bench.dir = std::make_unique<QTemporaryDir>(QDir::temp().filePath("ravex-export-bench-XXXXXX"));
    if (!bench.dir->isValid()) {
        std::fprintf(stderr, "no temporary directory\n");
        return 1;
    }
    bench.sinkGuard = std::make_unique<ravex::platform::ScopedMessageSink>(&bench.answers);
    bench.dlg = std::make_unique<CRavexToolDlg>();
    bench.dlg->Create();
    bench.dlg->show();
    QApplication::processEvents();

    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    bench.dlg.reset();
    bench.sinkGuard.reset();
    bench.dir.reset();
    g_bench = nullptr;
    return 0;
}
