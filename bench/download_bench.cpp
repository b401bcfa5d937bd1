// The whole history download through the real main window, offscreen: button
// 1086 pressed, the count request, the bulk reply from the simulator's pty
// paced at 960 bytes/s (9600 baud 8N1), the progress window, the decoding, the
// list and the closing message. n = 1000 by default; n = 32767 (about 341 s of
// line time) only when asked for, e.g. --benchmark_filter=BM_Download/serial/32767.
//
// Target: total <= 1.02 x line time + the waits the download prescribes.
//   line time  = (10 n + 8) bytes / 960 bytes/s, the bulk reply alone.
//   waits      = the count request, before any bulk byte can flow: its
//                exchange timed on its own over the same link just before
//                (device::Logger::ReadHistoryCount on the window's logger;
//                its fixed reply wait is what that takes, the reply itself
//                arrives inside it);
//              + the 50 ms pause after the read that takes the last bulk bytes.
//   The 1000 ms input-poll tick that starts the bulk read runs while the bulk
//   bytes are already arriving (they queue in the pty), so it only adds
//   max(0, 1 s - line time), which is 0 for both sizes here.
// Over TCP only the count request takes the network; the bulk reply comes over
// the serial line of edit 1000 whatever the link (and the simulator does not
// pace TCP), so both links have the same line time and differ in their waits.
//
// Counters: seconds (click to the end of the download, message included),
// line_seconds, waits_seconds, ratio = seconds / (1.02 line + waits),
// tail_seconds (the last bulk bytes read, i.e. the progress bar full, to the
// full list painted; target of that part: under 1 s, tail_ratio = tail / 1 s).
// BM_SimulatorLine reads the same bulk reply straight off the pty, without the
// window, to show how closely the simulator itself keeps 960 bytes/s
// (ratio = seconds / line time).
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QProgressBar>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window_probe.h"
#include "bench_support.h"
#include "device/logger.h"
#include "protocol/history_records.h"
#include "link/serial_port.h"
#include "platform/message_box.h"
#include "resources/dialog_ids.h"
#include "sim/logger_simulator.h"

namespace {

using ravex::bench::Between;
using ravex::bench::Clock;
using ravex::bench::Since;
using CRavexToolDlg = ravex::app::CRavexToolDlgProbe;  // the window, its members in view
using namespace ravex::resources;

constexpr int kCom = 5;
constexpr double kBytesPerSecond = 960.0;
constexpr double kLineAllowance = 1.02;
constexpr double kLastReadPause = 0.050;
constexpr double kPollTick = 1.000;
constexpr double kTailTargetSeconds = 1.0;
const ravex::protocol::ClockTime kStart{2009, 3, 5, 8, 7, 0};



// The first paint of the list's rows once it holds `rows` of them.
class ListPaintProbe : public QObject {
public:
    explicit ListPaintProbe(ravex::platform::CListCtrl& list) : list_(list) {
        list_.viewport()->installEventFilter(this);
    }
    ~ListPaintProbe() override { list_.viewport()->removeEventFilter(this); }
    void Arm(int rows) {
        rows_ = rows;
        painted_.reset();
    }
    const std::optional<Clock::time_point>& Painted() const { return painted_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted_ && rows_ > 0 &&
            list_.GetItemCount() == rows_) {
            painted_ = Clock::now();
        }
        return false;
    }

private:
    ravex::platform::CListCtrl& list_;
    int rows_ = 0;
    std::optional<Clock::time_point> painted_;
};

struct Bench {
    std::string portDir;
    std::unique_ptr<ravex::sim::LoggerSimulator> sim;
    ravex::bench::RecordedBoxes messages;
    std::unique_ptr<ravex::platform::ScopedMessageSink> sinkGuard;
    std::unique_ptr<CRavexToolDlg> dlg;
    std::unique_ptr<ListPaintProbe> paintProbe;
    int portErrors = 0;
};
Bench* g_bench = nullptr;

void SetUp(Bench& b) {
    b.portDir = (std::filesystem::temp_directory_path() / "ravex-download-bench-XXXXXX").string();
    if (mkdtemp(b.portDir.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    setenv("RAVEXTOOL_PORT_DIR", b.portDir.c_str(), 1);
    ravex::sim::LoggerSimulator::Options options;
    options.portDir = b.portDir;
    options.comNumber = kCom;
    options.serialBytesPerSecond = static_cast<int>(kBytesPerSecond);
    b.sim = std::make_unique<ravex::sim::LoggerSimulator>(options);
    std::string error;
    if (!b.sim->Start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        std::exit(1);
    }
    ravex::link::SetPortErrorSink([&b](const std::string& text, const std::string&) {
        ++b.portErrors;
        std::fprintf(stderr, "port error: %s\n", text.c_str());
    });
    b.sinkGuard = std::make_unique<ravex::platform::ScopedMessageSink>(&b.messages);
    b.dlg = std::make_unique<CRavexToolDlg>();
    b.dlg->Create();
    b.dlg->show();
    b.dlg->SetDlgItemText(IDC_COM_NUMBER, QString::number(kCom));
    b.paintProbe = std::make_unique<ListPaintProbe>(*b.dlg->m_listHistory);
    QApplication::processEvents();
}

void TearDown(Bench& b) {
    b.paintProbe.reset();
    b.dlg.reset();
    b.sinkGuard.reset();
    ravex::link::SetPortErrorSink(nullptr);
    ravex::link::ReleaseSharedPort();
    if (b.sim) b.sim->Stop();
    b.sim.reset();
    std::error_code ec;
    std::filesystem::remove_all(b.portDir, ec);
}

void Click(CRavexToolDlg& dlg, int id) {
    if (auto* button = qobject_cast<QAbstractButton*>(dlg.GetDlgItem(id))) {
        button->click();
    }
}

bool UseTcp(CRavexToolDlg& dlg, bool tcp) {
    if (tcp) {
        dlg.IpAddress(IDC_IP_ADDRESS)->SetAddress({127, 0, 0, 1});
        dlg.SetDlgItemText(IDC_TCP_PORT, QString::number(g_bench->sim->TcpPort()));
        Click(dlg, IDC_LINK_IP);
    } else {
        Click(dlg, IDC_LINK_SERIAL);
    }
    const auto chosen = tcp ? ravex::protocol::LinkKind::Tcp : ravex::protocol::LinkKind::Serial;
    return dlg.CurrentLinkSettings().kind == chosen;
}

// The count request alone, as the download makes it first: the best of three.
double CountSeconds(CRavexToolDlg& dlg) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        ravex::device::Logger logger = dlg.CurrentLogger();
        const auto start = Clock::now();
        const bool answered = logger.ReadHistoryCount().has_value();
        const double seconds = Since(start);
        if (answered) {
            best = std::min(best, seconds);
        }
    }
    return best;
}

double LineSeconds(int n) { return ravex::protocol::HistoryBulkLength(n) / kBytesPerSecond; }

double WaitsSeconds(int n, double countSeconds) {
    const double hiddenTick = std::max(0.0, kPollTick - LineSeconds(n));
    return countSeconds + hiddenTick + kLastReadPause;
}

// One download, from the click to the end of the worker.
struct Run {
    bool ok = false;
    double seconds = 0;
    double tail = 0;
    std::string error;
};

Run DownloadOnce(int n) {
    Bench& b = *g_bench;
    CRavexToolDlg& dlg = *b.dlg;
    auto* bar = qobject_cast<QProgressBar*>(dlg.m_dlgProgress->GetDlgItem(IDC_PROGRESS_BAR));
    const int expected = ravex::protocol::HistoryBulkLength(n);
    std::optional<Clock::time_point> lastBytes;
    const QMetaObject::Connection watch =
        QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) {
            if (!lastBytes && value == expected && bar->maximum() == expected) {
                lastBytes = Clock::now();
            }
        });
    b.messages.texts.clear();
    b.paintProbe->Arm(n);

    Run run;
    const auto start = Clock::now();
    Click(dlg, IDC_DOWNLOAD);
    const double limit = 2.0 * LineSeconds(n) + 30.0;
    std::optional<Clock::time_point> listed;
    while (dlg.IsDownloadRunning() || !listed) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!listed && dlg.m_listHistory->GetItemCount() == n) {
            listed = Clock::now();
        }
        if (!dlg.IsDownloadRunning() && !listed) {
            break;  // ended without the full list
        }
        if (Since(start) > limit) {
            dlg.CancelDownload();
            run.error = "the download did not end in time";
            break;
        }
        QThread::usleep(500);
    }
    const auto end = Clock::now();
    // The full list on screen: the first paint of the rows after the listing.
    while (!b.paintProbe->Painted() && Since(end) < 2.0 && listed) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    QObject::disconnect(watch);

    run.seconds = Between(start, end);
    if (!run.error.empty()) {
        return run;
    }
    if (b.messages.texts != QStringList{QString::fromUtf8(ravex::protocol::kMsgDownloadSucceeded)}) {
        run.error = "unexpected messages: " + b.messages.texts.join(" | ").toStdString();
    } else if (dlg.m_listHistory->GetItemCount() != n) {
        run.error = "listed " + std::to_string(dlg.m_listHistory->GetItemCount()) + " rows";
    } else if (!lastBytes) {
        run.error = "the progress bar never reached the end";
    } else {
        const auto shown = b.paintProbe->Painted().value_or(*listed);
        run.tail = Between(*lastBytes, shown);
        run.ok = true;
    }
    return run;
}

void BM_Download(benchmark::State& state, bool tcp) {
    const int n = static_cast<int>(state.range(0));
    Bench& b = *g_bench;
    b.sim->WithState([n](ravex::sim::LoggerState& s) { s.GenerateHistory(n, kStart, 10); });
    if (!UseTcp(*b.dlg, tcp)) {
        state.SkipWithError("the link did not switch");
        return;
    }
    const double countSeconds = CountSeconds(*b.dlg);
    if (countSeconds > 60.0) {
        state.SkipWithError("the count request is not answered");
        return;
    }
    double total = 0;
    double tail = 0;
    int runs = 0;
    for (auto _ : state) {
        const Run run = DownloadOnce(n);
        if (!run.ok) {
            state.SkipWithError(run.error.c_str());
            break;
        }
        state.SetIterationTime(run.seconds);
        total += run.seconds;
        tail += run.tail;
        ++runs;
    }
    if (runs == 0) return;
    const double seconds = total / runs;
    const double line = LineSeconds(n);
    const double waits = WaitsSeconds(n, countSeconds);
    state.counters["seconds"] = seconds;
    state.counters["line_seconds"] = line;
    state.counters["waits_seconds"] = waits;
    state.counters["ratio"] = seconds / (kLineAllowance * line + waits);
    state.counters["tail_seconds"] = tail / runs;
    state.counters["tail_ratio"] = tail / runs / kTailTargetSeconds;
    state.counters["port_errors"] = b.portErrors;
}

// The simulator's own pace: the bulk request written to the pty, the reply read
// as it comes (1 ms polls), until its last byte.
void BM_SimulatorLine(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Bench& b = *g_bench;
    b.sim->WithState([n](ravex::sim::LoggerState& s) { s.GenerateHistory(n, kStart, 10); });
    const ravex::protocol::Bytes request = ravex::protocol::BuildReadHistoryRecordsRequest(1, n);
    const int expected = ravex::protocol::HistoryBulkLength(n);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(expected));
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        ravex::link::CSerialPort port;
        if (!port.Open(kCom, 9600, 'N', 8, 1)) {
            state.SkipWithError("cannot open the pty");
            break;
        }
        port.DiscardInput();
        const auto start = Clock::now();
        port.Write(request.data(), static_cast<int>(request.size()), 1000);
        int received = 0;
        auto lastArrival = start;
        while (received < expected && Since(lastArrival) < 5.0) {
            const int got = port.Read(expected - received, buffer.data() + received);
            if (got > 0) {
                received += got;
                lastArrival = Clock::now();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        port.Close();
        if (received != expected) {
            state.SkipWithError("the bulk reply did not arrive in full");
            break;
        }
        const double seconds = Between(start, lastArrival);
        state.SetIterationTime(seconds);
        total += seconds;
        ++runs;
    }
    if (runs == 0) return;
    state.counters["seconds"] = total / runs;
    state.counters["line_seconds"] = LineSeconds(n);
    state.counters["ratio"] = total / runs / LineSeconds(n);
}

void Register() {
    benchmark::RegisterBenchmark("BM_Download/serial", BM_Download, false)
        ->Arg(1000)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("BM_Download/tcp", BM_Download, true)
        ->Arg(1000)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("BM_SimulatorLine", BM_SimulatorLine)
        ->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    // The largest history: once each, and only when a filter names it.
    benchmark::RegisterBenchmark("BM_Download/serial", BM_Download, false)
        ->Arg(32767)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("BM_Download/tcp", BM_Download, true)
        ->Arg(32767)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("BM_SimulatorLine", BM_SimulatorLine)
        ->Arg(32767)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Without a filter of its own the run takes the quick cases only.
    std::vector<char*> args(argv, argv + argc);
    bool filtered = false;
    for (int i = 1; i < argc; ++i) {
        filtered = filtered || std::string(argv[i]).starts_with("--benchmark_filter");
    }
    static char quickOnly[] = "--benchmark_filter=/1000/";
    if (!filtered) {
        args.push_back(quickOnly);
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);

    QApplication app(argc, argv);
    Bench bench;
    g_bench = &bench;
    SetUp(bench);
    Register();
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TearDown(bench);
    g_bench = nullptr;
    return 0;
}
