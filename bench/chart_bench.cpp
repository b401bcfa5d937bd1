// The history chart with the largest history a logger holds (32767 records)
// listed in the real main window, offscreen. Target: the chart drawn in under
// 1 s. Counters: seconds, ratio (seconds / 1 s), points (both series).
//
// BM_ChartOpen: a press of button 曲线 with the full list, from the click to
// the chart painted into an image (the window created, the list read, the
// series built, one full paint). BM_ChartRedraw: the same for an open chart
// asked to draw again (what a new download or a filter change costs).
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QtCharts/QLineSeries>

#include <memory>

#include "app/main_window_probe.h"
#include "bench_support.h"
#include "history/history_chart.h"
#include "resources/dialog_ids.h"

namespace {

using CRavexToolDlg = ravex::app::CRavexToolDlgProbe;  // the window, its members in view
using ravex::bench::Clock;
using ravex::bench::Since;
using namespace ravex::resources;

constexpr int kRecords = 32767;
constexpr double kTargetSeconds = 1.0;

std::unique_ptr<CRavexToolDlg> g_dlg;

// Paints the chart view once, as the screen would show it.
void PaintOnce(ravex::history::CHistoryChartDlg& chart) {
    QImage image(chart.View()->size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    chart.View()->render(&painter);
}

int PointCount(ravex::history::CHistoryChartDlg& chart) {
    int points = 0;
    for (QAbstractSeries* s : chart.Chart()->series()) {
        if (auto* line = qobject_cast<QLineSeries*>(s)) {
            points += static_cast<int>(line->count());
        }
    }
    return points;
}

void Report(benchmark::State& state, double seconds, int points) {
    state.counters["seconds"] = seconds;
    state.counters["ratio"] = seconds / kTargetSeconds;
    state.counters["points"] = points;
}

void BM_ChartOpen(benchmark::State& state) {
    auto* button = qobject_cast<QAbstractButton*>(g_dlg->GetDlgItem(IDC_SHOW_CHART));
    double seconds = 0;
    for (auto _ : state) {
        g_dlg->m_dlgChart.reset();  // every press creates the window anew
        const auto start = Clock::now();
        button->click();
        PaintOnce(*g_dlg->m_dlgChart);
        seconds = Since(start);
        state.SetIterationTime(seconds);
    }
    Report(state, seconds, PointCount(*g_dlg->m_dlgChart));
}

void BM_ChartRedraw(benchmark::State& state) {
    if (!g_dlg->m_dlgChart) {
        state.SkipWithError("run after BM_ChartOpen");
        return;
    }
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        g_dlg->m_dlgChart->Refresh();
        PaintOnce(*g_dlg->m_dlgChart);
        const double seconds = Since(start);
        state.SetIterationTime(seconds);
        total += seconds;
        ++runs;
    }
    Report(state, total / runs, PointCount(*g_dlg->m_dlgChart));
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    g_dlg = std::make_unique<CRavexToolDlg>();
    g_dlg->Create();
    g_dlg->show();
    const auto records =
        ravex::protocol::DecodeHistoryRecords(ravex::bench::BulkReply(kRecords), kRecords,
                                              ravex::protocol::LoggerKind::TemperatureHumidity);
    g_dlg->ListHistoryRecords(records, true);
    QApplication::processEvents();
    if (g_dlg->m_listHistory->GetItemCount() != kRecords) {
        std::fprintf(stderr, "the list does not hold every record\n");
        return 1;
    }

    benchmark::RegisterBenchmark("BM_ChartOpen/32767", BM_ChartOpen)
        ->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ChartRedraw/32767", BM_ChartRedraw)
        ->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_dlg.reset();
    return 0;
}
