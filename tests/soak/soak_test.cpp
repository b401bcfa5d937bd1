// A long run of mixed commands through the real windows against the simulator,
// on both links at random, with random faults, every outcome checked: on
// success the values the logger holds (reads) or what it was sent (writes), on
// failure the command's own failure text and the controls as they were.
//
//   RAVEX_SOAK_EXCHANGES  presses in all (default 10000)
//   RAVEX_SOAK_SEED       seed of the run (default 20261222)
//   RAVEX_SOAK_LANES      processes that share the presses (default 8)
//
// Nearly all of a press is waiting for the logger (300 ms to 5 s), and the
// window can press only one button at a time, so the run is split into lanes:
// copies of this program, each with its own window, simulator, pty and seed,
// side by side. Each lane prints its own table into its log; the first process
// adds them up. With one lane everything runs in this process.
//
// Faults are drawn so that most fail fast (corrupt frames, short and long
// replies); the slow ones (no reply, late reply, pieces too far apart) are
// rare. After a fault that leaves reply bytes in flight (late reply, slow
// pieces) the simulator is started afresh with the same logger state, so that
// those bytes cannot reach the next press.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_families.h"
#include "app/main_window_fixture.h"

extern char** environ;

namespace ravex::app {
namespace {

using families::FaultMode;
using families::Wire;

long EnvNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    return end != nullptr && *end == '\0' ? v : fallback;
}

struct Counts {
    long exchanges = 0;
    long successes = 0;
    long expectedFailures = 0;
    long unexpected = 0;
    long elapsedMs = 0;
    long maxMs = 0;
    void Add(const Counts& o) {
        maxMs = std::max(maxMs, o.maxMs);
        exchanges += o.exchanges;
        successes += o.successes;
        expectedFailures += o.expectedFailures;
        unexpected += o.unexpected;
        elapsedMs += o.elapsedMs;
    }
};

struct Tally {
    std::map<std::string, Counts> byFamily;
    std::map<std::string, Counts> byFault;
    std::map<std::string, Counts> byWire;
    std::vector<std::string> unexpected;  // the first ones, described
    long wallMs = 0;

    Counts Total() const {
        Counts t;
        for (const auto& [name, c] : byFamily) t.Add(c);
        return t;
    }
};

// One line per table row: "<table> <name> <exchanges> <successes> <failures> <unexpected> <ms> <max ms>".
void WriteReport(const Tally& t, const std::string& path) {
    std::ofstream out(path);
    const auto rows = [&out](const char* table, const std::map<std::string, Counts>& m) {
        for (const auto& [name, c] : m) {
            out << table << ' ' << name << ' ' << c.exchanges << ' ' << c.successes << ' '
                << c.expectedFailures << ' ' << c.unexpected << ' ' << c.elapsedMs << ' ' << c.maxMs << '\n';
        }
    };
    rows("F", t.byFamily);
    rows("M", t.byFault);
    rows("W", t.byWire);
    out << "T wall 0 0 0 0 " << t.wallMs << " 0\n";
    for (const std::string& u : t.unexpected) out << "X " << u << '\n';
}

bool ReadReport(const std::string& path, Tally& into) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    bool any = false;
    while (std::getline(in, line)) {
        if (line.rfind("X ", 0) == 0) {
            into.unexpected.push_back(line.substr(2));
            continue;
        }
        std::istringstream fields(line);
        std::string table, name;
        Counts c;
        if (!(fields >> table >> name >> c.exchanges >> c.successes >> c.expectedFailures >> c.unexpected >>
              c.elapsedMs >> c.maxMs)) {
            continue;
        }
        any = true;
        if (table == "F") into.byFamily[name].Add(c);
        if (table == "M") into.byFault[name].Add(c);
        if (table == "W") into.byWire[name].Add(c);
        if (table == "T") into.wallMs = std::max(into.wallMs, c.elapsedMs);
    }
    return any;
}

void PrintTable(const char* heading, const std::map<std::string, Counts>& rows) {
    std::printf("\n%-24s %9s %9s %9s %10s %9s %9s\n", heading, "presses", "success", "exp.fail", "unexpected",
                "avg ms", "max ms");
    for (const auto& [name, c] : rows) {
        std::printf("%-24s %9ld %9ld %9ld %10ld %9ld %9ld\n", name.c_str(), c.exchanges, c.successes,
                    c.expectedFailures, c.unexpected, c.exchanges > 0 ? c.elapsedMs / c.exchanges : 0, c.maxMs);
    }
}

void PrintSummary(const Tally& t, int lanes) {
    PrintTable("family", t.byFamily);
    PrintTable("fault", t.byFault);
    PrintTable("link", t.byWire);
    const Counts total = t.Total();
    std::printf("\nTOTAL  lanes %d  exchanges %ld  successes %ld  expected failures %ld  unexpected %ld  "
                "wall %.1f s  (%.2f presses/s)\n",
                lanes, total.exchanges, total.successes, total.expectedFailures, total.unexpected,
                t.wallMs / 1000.0, t.wallMs > 0 ? total.exchanges * 1000.0 / t.wallMs : 0.0);
    for (const std::string& u : t.unexpected) std::printf("UNEXPECTED %s\n", u.c_str());
    std::fflush(stdout);
}

// Drawn per press: mostly clean exchanges and fast failures.
FaultMode DrawFault(families::Rng& rng, bool download) {
    struct Weighted {
        FaultMode mode;
        int weight;
    };
    static const Weighted kModes[] = {
        {FaultMode::None, 40},        {FaultMode::SplitFits, 8},   {FaultMode::BadChecksum, 8},
        {FaultMode::BadEndMark, 8},   {FaultMode::BadStartByte, 8}, {FaultMode::Shorter, 8},
        {FaultMode::Longer, 8},       {FaultMode::Stall, 5},       {FaultMode::NoReply, 4},
        {FaultMode::SplitTooSlow, 2}, {FaultMode::Late, 1},
    };
    static const FaultMode kBulk[] = {FaultMode::BulkChecksum,  FaultMode::BulkShorter,
                                      FaultMode::BulkLonger,    FaultMode::BulkSplitFits,
                                      FaultMode::BulkSplitTooSlow, FaultMode::BulkStall};
    if (download && families::Uniform(rng, 0, 3) == 0) {
        return kBulk[families::Uniform(rng, 0, static_cast<int>(std::size(kBulk)) - 1)];
    }
    int total = 0;
    for (const auto& w : kModes) total += w.weight;
    int pick = families::Uniform(rng, 1, total);
    for (const auto& w : kModes) {
        if ((pick -= w.weight) <= 0) return w.mode;
    }
    return FaultMode::None;
}

// Reply bytes that may still arrive after the press has given up.
bool LeavesBytesInFlight(FaultMode m) {
    return m == FaultMode::Late || m == FaultMode::SplitTooSlow || m == FaultMode::BulkSplitTooSlow;
}

class Soak : public MainWindow {
protected:
    void RestartSimulator() {
        const sim::LoggerState state = sim_->StateCopy();
        sim_->Stop();
        sim::LoggerSimulator::Options options;
        options.portDir = portDir_->Path();
        options.comNumber = kCom;
        sim_ = std::make_unique<sim::LoggerSimulator>(options, state);
        std::string error;
        ASSERT_TRUE(sim_->Start(&error)) << error;
    }

    Tally RunLane(long presses, unsigned seed) {
        Tally t;
        families::Rng rng(seed);
        families::Bench bench{*dlg_, sim_.get(), messages_};
        const auto& all = families::AllFamilies();
        QElapsedTimer wall;
        wall.start();
        for (long i = 0; i < presses; ++i) {
            const families::Family& f = all[static_cast<std::size_t>(
                families::Uniform(rng, 0, static_cast<int>(all.size()) - 1))];
            const bool download = f.path == families::Path::Download || f.path == families::Path::LabelDownload;
            const Wire wire = families::Coin(rng) ? Wire::Tcp : Wire::Serial;
            const FaultMode mode = DrawFault(rng, download);
            bench.sim = sim_.get();
            const families::CaseResult r = families::RunCase(bench, f, wire, mode, rng);
            sim_->ClearRequests();
            QCoreApplication::processEvents();

            Counts c;
            c.exchanges = 1;
            c.elapsedMs = r.elapsedMs;
            c.maxMs = r.elapsedMs;
            if (!r.ok) {
                c.unexpected = 1;
            } else if (r.expectedSuccess) {
                c.successes = 1;
            } else {
                c.expectedFailures = 1;
            }
            t.byFamily[f.name].Add(c);
            t.byFault[families::FaultName(mode)].Add(c);
            t.byWire[families::WireName(wire)].Add(c);
            if (!r.ok && t.unexpected.size() < 50) {
                t.unexpected.push_back("#" + std::to_string(i) + " seed " + std::to_string(seed) + " " + f.name +
                                       "/" + families::FaultName(mode) + "/" + families::WireName(wire) +
                                       (r.expectedSuccess ? " (should succeed): " : " (should fail): ") + r.why);
                std::printf("UNEXPECTED %s\n", t.unexpected.back().c_str());
            }
            if (!r.ended) {
                std::printf("press %ld did not end; the lane stops here\n", i);
                break;
            }
            if (LeavesBytesInFlight(mode)) {
                RestartSimulator();
            }
            if ((i + 1) % 250 == 0) {
                std::printf("progress %ld/%ld  %.1f s  unexpected %ld\n", i + 1, presses, wall.elapsed() / 1000.0,
                            t.Total().unexpected);
                std::fflush(stdout);
            }
        }
        t.wallMs = wall.elapsed();
        return t;
    }
};

// Starts `lanes` copies of this program, each running its share of the
// presses with a seed of its own, and adds up their reports.
Tally RunLanes(int lanes, long presses, unsigned seed, std::vector<std::string>& problems) {
    namespace fs = std::filesystem;
    std::string dirPattern = (fs::temp_directory_path() / "ravex-soak-XXXXXX").string();
    if (mkdtemp(dirPattern.data()) == nullptr) {
        problems.push_back("mkdtemp failed");
        return {};
    }
    const fs::path dir = dirPattern;
    std::printf("soak: %d lanes, %ld presses, seed %u, logs in %s\n", lanes, presses, seed, dir.c_str());
    std::fflush(stdout);

    std::vector<pid_t> pids;
    std::vector<std::string> reports, logs;
    QElapsedTimer wall;
    wall.start();
    for (int lane = 0; lane < lanes; ++lane) {
        const long share = presses / lanes + (lane < presses % lanes ? 1 : 0);
        reports.push_back((dir / ("lane" + std::to_string(lane) + ".report")).string());
        logs.push_back((dir / ("lane" + std::to_string(lane) + ".log")).string());
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (entry.rfind("RAVEX_SOAK_", 0) != 0) env.push_back(entry);
        }
        env.push_back("RAVEX_SOAK_LANE=" + std::to_string(lane));
        env.push_back("RAVEX_SOAK_LANES=1");
        env.push_back("RAVEX_SOAK_EXCHANGES=" + std::to_string(share));
        env.push_back("RAVEX_SOAK_SEED=" + std::to_string(seed + 7919u * static_cast<unsigned>(lane)));
        env.push_back("RAVEX_SOAK_REPORT=" + reports.back());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string self = fs::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=Soak.*";
        char* argv[] = {self.data(), filter.data(), nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logs.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            problems.push_back("lane " + std::to_string(lane) + " did not start: " + std::strerror(rc));
            continue;
        }
        pids.push_back(pid);
    }

    Tally total;
    for (std::size_t k = 0; k < pids.size(); ++k) {
        int status = 0;
        while (waitpid(pids[k], &status, 0) < 0 && errno == EINTR) {
        }
        const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!clean) {
            problems.push_back("lane " + std::to_string(k) + " ended with status " + std::to_string(status) +
                               ", see " + logs[k]);
        }
        if (!ReadReport(reports[k], total)) {
            problems.push_back("lane " + std::to_string(k) + " left no report, see " + logs[k]);
        }
        // Whatever the sanitizers said goes into this log as well.
        std::ifstream log(logs[k]);
        std::string line;
        bool inReport = false;
        while (std::getline(log, line)) {
            if (line.find("Sanitizer") != std::string::npos || line.find("runtime error") != std::string::npos) {
                inReport = true;
            }
            if (inReport) std::printf("lane %zu: %s\n", k, line.c_str());
        }
    }
    total.wallMs = wall.elapsed();
    if (problems.empty()) {
        std::error_code ec;
        fs::remove_all(dir, ec);  // the logs are kept only when a lane went wrong
    }
    return total;
}

TEST_F(Soak, MixedPressesWithRandomFaults) {
    const long presses = EnvNumber("RAVEX_SOAK_EXCHANGES", 10000);
    const auto seed = static_cast<unsigned>(EnvNumber("RAVEX_SOAK_SEED", 20261222));
    const int lanes = static_cast<int>(std::max(1L, EnvNumber("RAVEX_SOAK_LANES", 8)));
    const char* report = std::getenv("RAVEX_SOAK_REPORT");

    if (lanes > 1) {
        std::vector<std::string> problems;
        const Tally t = RunLanes(lanes, presses, seed, problems);
        PrintSummary(t, lanes);
        for (const std::string& p : problems) ADD_FAILURE() << p;
        EXPECT_EQ(t.Total().exchanges, presses);
        EXPECT_EQ(t.Total().unexpected, 0);
        return;
    }

    const Tally t = RunLane(presses, seed);
    PrintSummary(t, 1);
    if (report != nullptr) WriteReport(t, report);
    EXPECT_EQ(t.Total().exchanges, presses);
    EXPECT_EQ(t.Total().unexpected, 0);
}

}  // namespace
}  // namespace ravex::app
