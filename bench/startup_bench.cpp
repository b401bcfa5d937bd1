// Start-up of the program to the first paint of its main window: the
// application object and the modal main window exactly as main() makes them
// (CRavexToolApp, then Run()), with an application event filter that notes the
// first QEvent::Paint delivered to the CRavexToolDlg and then ends the dialog.
// Target: under 500 ms.
//
// A process starts only once, so this program starts itself again for every
// measurement (--runs=N, default 10) and the child measures:
//   from_launch_ms         CLOCK_MONOTONIC taken by the launcher just before
//                          posix_spawn, handed to the child in the environment,
//                          to the first paint: exec, the dynamic loader, static
//                          initialisers, main(). Nanosecond resolution.
//   from_process_start_ms  the process's start time (field 22 of
//                          /proc/self/stat, clock ticks since boot) to the first
//                          paint on CLOCK_BOOTTIME. A tick is 10 ms and the start
//                          time is rounded down to one, so this figure can be up
//                          to one tick too long.
//   from_main_ms           the first statement of main() to the first paint.
//   before_main_ms         from_launch_ms - from_main_ms.
// Each child prints one line; the launcher prints every run and then the
// first, the median and the worst run, each figure with ratio = value / 500 ms.
// --once measures this process itself (no launcher: no from_launch_ms).
//
// Runs on whatever QT_QPA_PLATFORM says, offscreen when it is not set; under
// an X server: xvfb-run -a env QT_QPA_PLATFORM=xcb startup_bench
#include <QEvent>
#include <QGuiApplication>
#include <QTimer>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/ravex_tool_app.h"
#include "app/ravex_tool_dlg.h"

extern char** environ;

namespace {

constexpr double kTargetMs = 500.0;
constexpr char kLaunchVariable[] = "RAVEX_STARTUP_LAUNCH_NS";
constexpr char kChildFlag[] = "--child";
constexpr int kGiveUpMs = 20000;

std::int64_t NowNs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

// Field 22 of /proc/self/stat in nanoseconds since boot. The name in field 2
// may hold spaces and parentheses: the fields after it start past its last ')'.
std::optional<std::int64_t> ProcessStartNs() {
    std::ifstream file("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int index = 3; fields >> field; ++index) {
        if (index == 22) {
            const long ticks = sysconf(_SC_CLK_TCK);
            return static_cast<std::int64_t>(std::stoull(field) * (1'000'000'000ULL / ticks));
        }
    }
    return std::nullopt;
}

struct Marks {
    std::int64_t mainMono = 0;
    std::int64_t paintMono = 0;
    std::int64_t paintBoot = 0;
};

// Notes the first paint of the main window and ends its modal loop.
class FirstPaintProbe : public QObject {
public:
    explicit FirstPaintProbe(Marks& marks) : marks_(marks) {}
    bool Seen() const { return marks_.paintMono != 0; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !Seen()) {
            if (auto* dlg = qobject_cast<ravex::app::CRavexToolDlg*>(watched)) {
                marks_.paintMono = NowNs(CLOCK_MONOTONIC);
                marks_.paintBoot = NowNs(CLOCK_BOOTTIME);
                QTimer::singleShot(0, dlg, [dlg] { dlg->EndDialog(ravex::platform::kIdCancel); });
            }
        }
        return false;
    }

private:
    Marks& marks_;
};

// The program's own start-up, measured in this process. Prints one line.
int MeasureSelf(int argc, char** argv, const Marks& atMain) {
    Marks marks = atMain;
    int exitCode = 0;
    QString platform;
    {
        ravex::app::CRavexToolApp app(argc, argv);
        FirstPaintProbe probe(marks);
        qApp->installEventFilter(&probe);
        // A window that never paints must not hang the run.
        QTimer::singleShot(kGiveUpMs, qApp, [] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* dlg = qobject_cast<ravex::app::CRavexToolDlg*>(w)) {
                    dlg->EndDialog(ravex::platform::kIdCancel);
                }
            }
        });
        platform = QGuiApplication::platformName();
        exitCode = app.Run();
        qApp->removeEventFilter(&probe);
    }
    if (marks.paintMono == 0) {
        std::printf("error=no_paint platform=%s\n", platform.toUtf8().constData());
        return 1;
    }
    const double fromMain = (marks.paintMono - marks.mainMono) / 1e6;
    std::printf("platform=%s from_main_ms=%.2f", platform.toUtf8().constData(), fromMain);
    if (const auto start = ProcessStartNs()) {
        std::printf(" from_process_start_ms=%.2f", (marks.paintBoot - *start) / 1e6);
    }
    if (const char* launch = std::getenv(kLaunchVariable)) {
        const double fromLaunch = (marks.paintMono - std::stoll(launch)) / 1e6;
        std::printf(" from_launch_ms=%.2f before_main_ms=%.2f", fromLaunch, fromLaunch - fromMain);
    }
    std::printf(" exit_code=%d\n", exitCode);
    std::fflush(stdout);
    return 0;
}

// One child run: its printed line as name=value pairs, nothing when it failed.
std::optional<std::map<std::string, std::string>> RunChild(const std::string& exe) {
    int out[2];
    if (pipe(out) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);

    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, kLaunchVariable, std::strlen(kLaunchVariable)) != 0) {
            envStrings.emplace_back(*e);
        }
    }
    envStrings.emplace_back();  // the launch time, filled in last
    std::vector<char*> env;
    for (auto& s : envStrings) env.push_back(s.data());
    env.push_back(nullptr);
    std::string argv0 = exe;
    std::string flag = kChildFlag;
    char* args[] = {argv0.data(), flag.data(), nullptr};

    envStrings.back() = std::string(kLaunchVariable) + "=" + std::to_string(NowNs(CLOCK_MONOTONIC));
    env[env.size() - 2] = envStrings.back().data();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, args, env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return std::nullopt;
    }
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::map<std::string, std::string> values;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        if (const auto eq = word.find('='); eq != std::string::npos) {
            values[word.substr(0, eq)] = word.substr(eq + 1);
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !values.contains("from_launch_ms")) {
        std::fprintf(stderr, "child failed: %s\n", text.c_str());
        return std::nullopt;
    }
    return values;
}

int Launch(int runs) {
    const std::string exe = "/proc/self/exe";
    const char* figures[] = {"from_launch_ms", "from_process_start_ms", "from_main_ms",
                             "before_main_ms"};
    std::map<std::string, std::vector<double>> all;
    std::string platform;
    for (int run = 1; run <= runs; ++run) {
        const auto values = RunChild(exe);
        if (!values) {
            return 1;
        }
        platform = values->at("platform");
        std::printf("run %2d:", run);
        for (const char* name : figures) {
            if (values->contains(name)) {
                const double v = std::stod(values->at(name));
                all[name].push_back(v);
                std::printf("  %s=%.1f", name, v);
            }
        }
        std::printf("\n");
    }
    std::printf("\nstartup (%s, %d runs)  target: first paint under %.0f ms\n", platform.c_str(),
                runs, kTargetMs);
    std::printf("%-24s %10s %8s %10s %8s %10s %8s\n", "figure", "first", "ratio", "median",
                "ratio", "max", "ratio");
    for (const char* name : figures) {
        auto values = all[name];
        if (values.empty()) continue;
        const double first = values.front();
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
        const double max = values.back();
        std::printf("%-24s %10.1f %8.3f %10.1f %8.3f %10.1f %8.3f\n", name, first,
                    first / kTargetMs, median, median / kTargetMs, max, max / kTargetMs);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Marks marks;
    marks.mainMono = NowNs(CLOCK_MONOTONIC);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int runs = 10;
    bool self = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == kChildFlag || arg == "--once") {
            self = true;
        } else if (arg.starts_with("--runs=")) {
            runs = std::max(1, std::atoi(arg.c_str() + 7));
        } else {
            std::fprintf(stderr, "usage: %s [--runs=N | --once]\n", argv[0]);
            return 2;
        }
    }
    if (self) {
        int qtArgc = 1;
        return MeasureSelf(qtArgc, argv, marks);
    }
    return Launch(runs);
}
