// The peak resident memory of ravexctl over one logger's long archived
// series: 30 full downloads of 32767 records (983 010 records, one minute
// apart, a temperature-humidity logger) in a SQLite archive, then, each as a
// child process whose peak comes from wait4's ru_maxrss:
//
//   export   ravexctl archive export --format txt
//   xlsx     ravexctl report --format xlsx (limits the series crosses)
//   stats    ravexctl stats (the same limits)
//   pdf      ravexctl report --format pdf (reported, no limit)
//
// Target: at most 150 MB for export, xlsx and stats. Printed per command:
// seconds, peak_rss_mb (10^6 bytes), ratio (peak / 150 MB), the output's size.
//
//   series_memory_bench [--ravexctl PATH] [--records N] [--only NAME] [--keep DIR]
//                       [--engine sqlite|postgres]
//
// --ravexctl measures another build of the program (an earlier one, for a
// before/after); --keep builds the archive in DIR and keeps it and the outputs
// (an archive already there of the right size is used as it is). With
// --engine postgres the archive is a database on the tests' throwaway server
// (initdb and pg_ctl in a temporary directory), built anew each run.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "archive/archive.h"
#include "archive/location.h"
#include "archive/pg_server.h"
#include "device/downloader.h"
#include "support/records.h"

namespace {

using ravex::archive::Archive;
using Clock = std::chrono::steady_clock;

// The actor of an archive in open mode, the PC's user, who stores the downloads.
ravex::accounts::Actor OpenActorOf(Archive& archive) {
    return std::get<ravex::accounts::Actor>(archive.OpenActor());
}

constexpr int kDownloadRecords = 32767;
constexpr double kPeakTargetMb = 150.0;

// The record time text of minute k after 2024-01-01 00:00.
std::string TimeText(int k) {
    using namespace std::chrono;
    const auto at = sys_time<minutes>(sys_days(year{2024} / January / 1)) + minutes{k};
    const auto day = floor<days>(at);
    const year_month_day ymd{day};
    const hh_mm_ss hms{at - day};
    char text[64];
    std::snprintf(text, sizeof text, "%04d年%02u月%02u日%02d时%02d分", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                  int(hms.minutes().count()));
    return text;
}

// Records first .. first + n - 1: a daily swing of 2..10 °C that crosses
// 3 and 9, humidity 40..80 %RH, now and then an ERR humidity.
ravex::device::DownloadedHistory History(int first, int n) {
    ravex::device::DownloadedHistory h;
    h.records.reserve(std::size_t(n));
    for (int k = first; k < first + n; ++k) {
        const int phase = k % 1440;
        const double t = 2.0 + (phase < 720 ? phase : 1440 - phase) * 8.0 / 720.0;
        const double rh = k % 997 == 0 ? -100.0 : 40.0 + (k % 400) / 10.0;
        h.records.push_back(ravex::test::StandardRecordOf(TimeText(k), int(t * 10) / 10.0, rh));
    }
    h.bulk.resize(std::size_t(n) * 10 + 8);
    for (std::size_t i = 0; i < h.bulk.size(); ++i) h.bulk[i] = std::uint8_t(i * 131 + first);
    return h;
}

std::string Build(const ravex::archive::ArchiveLocation& location, int records) {
    auto opened = Archive::Open(location);
    if (auto* e = std::get_if<std::string>(&opened))
        return *e;
    Archive& archive = *std::get<std::unique_ptr<Archive>>(opened);
    ravex::archive::DownloadMeta meta;
    meta.whenUtc = "2026-12-24T08:00:00Z";
    meta.user = "bench";
    meta.link = "COM 3";
    meta.address = 1;
    for (int first = 0; first < records; first += kDownloadRecords) {
        const int n = std::min(kDownloadRecords, records - first);
        auto stored = archive.StoreDownload(OpenActorOf(archive), meta, History(first, n), "通信成功");
        if (auto* e = std::get_if<std::string>(&stored))
            return *e;
    }
    return {};
}

struct Run {
    int status = -1;
    double seconds = 0;
    double peakMb = 0;
};

// `argv` as a child, its output to /dev/null; its exit status and peak.
Run Child(const std::vector<std::string>& argv) {
    Run run;
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peakMb = double(usage.ru_maxrss) * 1024.0 / 1e6;  // ru_maxrss is in KiB
    return run;
}

long long FileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::string ravexctl = RAVEX_RAVEXCTL_PATH;
    int records = 30 * kDownloadRecords;
    std::string only;
    std::string keep;
    bool postgres = false;
    // Options of its own, each with a value; anything else (a Google
    // Benchmark option given to every benchmark) is left alone.
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--ravexctl")
            ravexctl = value;
        else if (name == "--records")
            records = std::stoi(value);
        else if (name == "--only")
            only = value;
        else if (name == "--keep")
            keep = value;
        else if (name == "--engine")
            postgres = value == "postgres";
        else
            continue;
        ++i;
    }
    std::unique_ptr<QTemporaryDir> temporary;
    std::string dir = keep;
    if (dir.empty()) {
        temporary = std::make_unique<QTemporaryDir>(QDir::temp().filePath("ravex-series-XXXXXX"));
        dir = temporary->path().toStdString();
    } else {
        QDir().mkpath(QString::fromStdString(dir));
    }
    std::string archivePath = dir + "/archive.sqlite";
    ravex::archive::ArchiveLocation location;
    location.path = archivePath;
    std::string marker = archivePath + "." + std::to_string(records);
    if (postgres) {
        auto& pg = ravex::archive::test::PgServer::Instance();
        if (pg.Missing()) {
            std::printf("PostgreSQL skipped: %s\n", pg.Problem().c_str());
            return 0;
        }
        if (!pg.Running()) {
            std::fprintf(stderr, "no PostgreSQL server: %s\n", pg.Problem().c_str());
            return 1;
        }
        if (const std::string e = pg.CreateDatabase("series_bench"); !e.empty()) {
            std::fprintf(stderr, "%s\n", e.c_str());
            return 1;
        }
        archivePath = "postgresql://" + pg.superuser() + "@127.0.0.1:" + std::to_string(pg.port()) +
                      "/series_bench";
        location.engine = ravex::archive::Engine::Postgres;
        location.user = pg.superuser();
        location.host = "127.0.0.1";
        location.port = pg.port();
        location.database = "series_bench";
        marker.clear();
    }
    if (marker.empty() || FileSize(marker) < 0) {
        if (!postgres)
            std::remove(archivePath.c_str());
        const auto start = Clock::now();
        if (const std::string e = Build(location, records); !e.empty()) {
            std::fprintf(stderr, "archive not built: %s\n", e.c_str());
            return 1;
        }
        if (!marker.empty()) {
            std::FILE* f = std::fopen(marker.c_str(), "w");
            if (f != nullptr)
                std::fclose(f);
        }
        std::printf("archive of %d records built in %.1f s\n", records,
                    std::chrono::duration<double>(Clock::now() - start).count());
    }

    const std::vector<std::string> common = {"--archive", archivePath, "--address", "1"};
    const std::vector<std::string> limits = {"--lower1", "3", "--upper1", "9", "--upper2", "75"};
    struct Command {
        const char* name;
        std::vector<std::string> args;
        std::string output;
        bool limited;
    };
    const std::vector<Command> commands = {
        {"export", {"archive", "export", "--format", "txt", "--output", dir + "/export.txt"},
         dir + "/export.txt", true},
        {"xlsx", {"report", "--format", "xlsx", "--output", dir + "/report.xlsx"},
         dir + "/report.xlsx", true},
        {"stats", {"stats"}, "", true},
        {"pdf", {"report", "--format", "pdf", "--output", dir + "/report.pdf"},
         dir + "/report.pdf", false},
    };
    std::printf("%-8s %8s %12s %7s %14s\n", "command", "seconds", "peak_rss_mb", "ratio",
                "output_bytes");
    int failed = 0;
    for (const Command& c : commands) {
        if (!only.empty() && only != c.name)
            continue;
        std::vector<std::string> argv = {ravexctl};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.insert(argv.end(), common.begin(), common.end());
        if (std::string(c.name) != "export")
            argv.insert(argv.end(), limits.begin(), limits.end());
        const Run run = Child(argv);
        if (run.status != 0) {
            std::printf("%-8s failed with status %d\n", c.name, run.status);
            ++failed;
            continue;
        }
        const double ratio = run.peakMb / kPeakTargetMb;
        std::printf("%-8s %8.2f %12.1f %7s %14lld\n", c.name, run.seconds, run.peakMb,
                    c.limited ? std::to_string(ratio).substr(0, 4).c_str() : "-",
                    c.output.empty() ? 0LL : FileSize(c.output));
    }
    if (postgres)
        ravex::archive::test::PgServer::Instance().Stop();
    return failed == 0 ? 0 : 1;
}
