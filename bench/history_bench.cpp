// From the last byte of a bulk history reply to the full list: decoding and
// listing the largest histories a logger can hold (32767 records; 20 labels x
// 312 blocks), in the real main window offscreen. Target: under 1 s each.
// Counters: seconds and ratio (seconds / 1 s). Also the list in use at that
// size: scrolling to the end and selecting a row.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>

#include <chrono>
#include <memory>
#include <vector>

#include "app/main_window_probe.h"
#include "bench_support.h"
#include "protocol/history_records.h"
#include "protocol/frame.h"

namespace {

using Clock = std::chrono::steady_clock;
using CRavexToolDlg = ravex::app::CRavexToolDlgProbe;  // the window, its members in view
using ravex::bench::Bulk;
using ravex::bench::PutStamp;
using ravex::bench::PutTenths;
using ravex::protocol::Bytes;
constexpr double kTargetSeconds = 1.0;
constexpr int kMaxRecords = 32767;
constexpr int kLabels = 20;
constexpr int kBlocks = 312;

// One window for every benchmark; it goes before the application does.
std::unique_ptr<CRavexToolDlg> g_window;

CRavexToolDlg& Window() {
    if (!g_window) {
        g_window = std::make_unique<CRavexToolDlg>();
        g_window->Create();
        g_window->show();
    }
    return *g_window;
}

void Report(benchmark::State& state, double seconds, int iterations) {
    const double mean = seconds / iterations;
    state.counters["seconds"] = mean;
    state.counters["ratio"] = mean / kTargetSeconds;
}

void BM_ListLargestHistory(benchmark::State& state) {
    const Bytes bulk = ravex::bench::BulkReply(kMaxRecords);
    CRavexToolDlg& dlg = Window();
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        dlg.m_listHistory->DeleteAllItems();
        dlg.m_nRecordCount = 0;
        const auto start = Clock::now();
        const auto records = ravex::protocol::DecodeHistoryRecords(
            bulk, kMaxRecords, ravex::protocol::LoggerKind::TemperatureHumidity);
        dlg.ListHistoryRecords(records, true);
        QApplication::processEvents();  // the repaint of the full list
        total += std::chrono::duration<double>(Clock::now() - start).count();
        ++runs;
        if (dlg.m_listHistory->GetItemCount() != kMaxRecords) {
            state.SkipWithError("not every record listed");
        }
    }
    Report(state, total, runs);
}
BENCHMARK(BM_ListLargestHistory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ListLargestLabelHistory(benchmark::State& state) {
    Bytes payload;
    for (int b = 0; b < kBlocks; ++b) {
        for (int j = 0; j < kLabels; ++j) {
            PutTenths(payload, 40 + j);
            PutTenths(payload, j % 4 == 0 ? -1000 : 600 + b % 10);
            payload.push_back(static_cast<std::uint8_t>(b % 3 == 0));
        }
        PutStamp(payload, b);
    }
    const Bytes bulk = Bulk(payload);
    std::vector<int> ids;
    for (int j = 0; j < kLabels; ++j) ids.push_back(1001 + j);
    CRavexToolDlg& dlg = Window();
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        dlg.m_listHistory->DeleteAllItems();
        const auto start = Clock::now();
        auto labels = ravex::protocol::DecodeLabelBlocks(bulk, static_cast<int>(payload.size()),
                                                        kLabels);
        dlg.ListLabelRecords(ids, labels);
        QApplication::processEvents();
        total += std::chrono::duration<double>(Clock::now() - start).count();
        ++runs;
        if (dlg.m_listHistory->GetItemCount() != kLabels * kBlocks) {
            state.SkipWithError("not every label record listed");
        }
    }
    Report(state, total, runs);
}
BENCHMARK(BM_ListLargestLabelHistory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The full list in use: to the last row and back, selecting rows on the way.
void BM_ScrollAndSelectFullList(benchmark::State& state) {
    CRavexToolDlg& dlg = Window();
    ravex::platform::CListCtrl& list = *dlg.m_listHistory;
    const int rows = list.GetItemCount();
    if (rows == 0) {
        state.SkipWithError("run after a listing benchmark");
        return;
    }
    int row = 0;
    for (auto _ : state) {
        list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum());
        list.selectRow(rows - 1 - row % 100);
        list.verticalScrollBar()->setValue(0);
        list.selectRow(row % 100);
        QApplication::processEvents();
        ++row;
    }
}
BENCHMARK(BM_ScrollAndSelectFullList)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_window.reset();
    return 0;
}
