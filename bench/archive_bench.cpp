// The history archive at the sizes a site reaches, on a SQLite file in a
// temporary directory and, where PostgreSQL 15 is installed, on a throwaway
// server (the tests' fixture: initdb + pg_ctl in a temporary directory).
//
//   BM_StoreFresh    one 32767-record download into a new archive.
//                    Target: under 300 ms. Counters: seconds, ratio (/ 300 ms).
//   BM_StoreOverlap  a 32767-record download of which the first half is
//                    already stored (the merge path). Same target.
//   BM_StoreRepeat   the same 32767-record download again, nothing new (a
//                    logger downloaded every night). Same target. SQLite:
//                    bytes_per_repeat, the archive file's growth per repeated
//                    download, measured over a hundred of them with the archive closed.
//   BM_Series1M      Series() of one logger's 1 000 000 merged records, from an
//                    archive built once per run out of 31 downloads with
//                    disjoint stamps. Target: under 2 s. Counters: seconds,
//                    ratio (/ 2 s), records, build_seconds, peak_rss_mb.
//   BM_Verify1M      Verify() over that archive; reported, no target.
//
// The records are made directly as a download decodes them, ten minutes
// apart; the bulk bytes are of the size such a reply has.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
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
using ravex::archive::ArchiveLocation;
using ravex::archive::DownloadMeta;
using ravex::archive::Engine;
using ravex::device::DownloadedHistory;
using Clock = std::chrono::steady_clock;

// The actor of an archive in open mode, the PC's user, who stores the downloads.
ravex::accounts::Actor OpenActorOf(Archive& archive) {
    return std::get<ravex::accounts::Actor>(archive.OpenActor());
}

constexpr int kDownloadRecords = 32767;
constexpr int kSeriesRecords = 1'000'000;
constexpr double kStoreTargetSeconds = 0.300;
constexpr double kSeriesTargetSeconds = 2.0;
constexpr const char kPgBin[] = "/usr/lib/postgresql/15/bin";

double Since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The record time text of step k: ten minutes a step from 2020-01-01 00:00.
std::string TimeText(int k) {
    using namespace std::chrono;
    const sys_days start = year{2020} / January / 1;
    const auto at = sys_time<minutes>(start) + minutes{10LL * k};
    const auto day = floor<days>(at);
    const year_month_day ymd{day};
    const hh_mm_ss hms{at - day};
    char text[64];
    std::snprintf(text, sizeof text, "%04d年%02u月%02u日%02d时%02d分", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                  int(hms.minutes().count()));
    return text;
}

// Records first .. first + n - 1 of a temperature-humidity logger, and a bulk
// reply's worth of bytes (10 n + 8) for the download's fingerprint.
DownloadedHistory History(int first, int n) {
    DownloadedHistory h;
    h.records.reserve(std::size_t(n));
    for (int k = first; k < first + n; ++k)
        h.records.push_back(ravex::test::StandardRecordOf(TimeText(k), 20.0 + (k % 100) / 10.0,
                                                          55.0 - (k % 50) / 10.0));
    h.bulk.resize(std::size_t(n) * 10 + 8);
    for (std::size_t i = 0; i < h.bulk.size(); ++i) h.bulk[i] = std::uint8_t(i * 131 + first);
    return h;
}

DownloadMeta Meta() {
    DownloadMeta m;
    m.whenUtc = "2026-12-24T08:00:00Z";
    m.user = "bench";
    m.link = "COM 3";
    m.address = 1;
    return m;
}

// A new, empty archive of `engine`; the SQLite file lives in `dir`.
struct Fresh {
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Archive> archive;
    std::string error;
};

Fresh OpenFresh(Engine engine) {
    static int counter = 0;
    Fresh f;
    ArchiveLocation loc;
    if (engine == Engine::Sqlite) {
        f.dir =
            std::make_unique<QTemporaryDir>(QDir::temp().filePath("ravex-archive-bench-XXXXXX"));
        if (!f.dir->isValid()) {
            f.error = "no temporary directory";
            return f;
        }
        loc.path = f.dir->filePath("archive.sqlite").toStdString();
    } else {
        auto& pg = ravex::archive::test::PgServer::Instance();
        if (!pg.Running()) {
            f.error = pg.Problem();
            return f;
        }
        loc.engine = Engine::Postgres;
        loc.user = pg.superuser();
        loc.host = "127.0.0.1";
        loc.port = pg.port();
        loc.database = "bench_" + std::to_string(counter++);
        if (auto e = pg.CreateDatabase(loc.database); !e.empty()) {
            f.error = e;
            return f;
        }
    }
    auto opened = Archive::Open(loc);
    if (auto* e = std::get_if<std::string>(&opened)) {
        f.error = *e;
        return f;
    }
    f.archive = std::move(std::get<std::unique_ptr<Archive>>(opened));
    return f;
}

// A "VmHWM:  123456 kB" line of /proc/self/status, in MB of 10^6 bytes.
double StatusMb(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0)
            return std::stod(line.substr(key.size() + 1)) * 1024.0 / 1e6;
    }
    return 0;
}

void Report(benchmark::State& state, double total, int runs, double target) {
    if (runs == 0)
        return;
    state.counters["seconds"] = total / runs;
    state.counters["target_seconds"] = target;
    state.counters["ratio"] = total / runs / target;
}

// A new archive per run; with `overlap`, records 0 .. 32766 stored first
// (untimed), then the timed download starts at record 16383, so half of it
// is merged onto stored records and half is new.
void BM_Store(benchmark::State& state, Engine engine, bool overlap) {
    const DownloadedHistory first = History(0, kDownloadRecords);
    const int secondStart = overlap ? kDownloadRecords / 2 : 0;
    const DownloadedHistory second =
        overlap ? History(secondStart, kDownloadRecords) : DownloadedHistory{};
    const DownloadedHistory& timed = overlap ? second : first;
    const int expectNew = overlap ? secondStart : kDownloadRecords;
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        Fresh f = OpenFresh(engine);
        if (!f.archive) {
            state.SkipWithError(f.error.c_str());
            return;
        }
        if (overlap) {
            auto r = f.archive->StoreDownload(OpenActorOf(*f.archive), Meta(), first, "通信成功");
            if (auto* e = std::get_if<std::string>(&r)) {
                state.SkipWithError(e->c_str());
                return;
            }
        }
        const auto start = Clock::now();
        auto r = f.archive->StoreDownload(OpenActorOf(*f.archive), Meta(), timed, "通信成功");
        const double seconds = Since(start);
        if (auto* e = std::get_if<std::string>(&r)) {
            state.SkipWithError(e->c_str());
            return;
        }
        if (std::get<ravex::archive::StoreResult>(r).newRecords != expectNew) {
            state.SkipWithError("unexpected count of new records");
            return;
        }
        state.SetIterationTime(seconds);
        total += seconds;
        ++runs;
    }
    Report(state, total, runs, kStoreTargetSeconds);
    state.counters["records"] = kDownloadRecords;
}

// The same download again and again: what each repeat costs in time and,
// on SQLite, in bytes of the archive file (closed, so the WAL is folded in).
void BM_StoreRepeat(benchmark::State& state, Engine engine) {
    const DownloadedHistory history = History(0, kDownloadRecords);
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        Fresh f = OpenFresh(engine);
        if (!f.archive) {
            state.SkipWithError(f.error.c_str());
            return;
        }
        auto r = f.archive->StoreDownload(OpenActorOf(*f.archive), Meta(), history, "通信成功");
        if (auto* e = std::get_if<std::string>(&r)) {
            state.SkipWithError(e->c_str());
            return;
        }
        const auto start = Clock::now();
        r = f.archive->StoreDownload(OpenActorOf(*f.archive), Meta(), history, "通信成功");
        const double seconds = Since(start);
        if (auto* e = std::get_if<std::string>(&r)) {
            state.SkipWithError(e->c_str());
            return;
        }
        if (std::get<ravex::archive::StoreResult>(r).newRecords != 0) {
            state.SkipWithError("a repeated download brought new records");
            return;
        }
        state.SetIterationTime(seconds);
        total += seconds;
        ++runs;
    }
    Report(state, total, runs, kStoreTargetSeconds);
    state.counters["records"] = kDownloadRecords;
    if (engine != Engine::Sqlite)
        return;
    constexpr int kRepeats = 100;
    QTemporaryDir dir(QDir::temp().filePath("ravex-archive-bench-XXXXXX"));
    ArchiveLocation loc;
    loc.path = dir.filePath("archive.sqlite").toStdString();
    auto storeTimes = [&](int times) {
        auto opened = Archive::Open(loc);
        if (std::holds_alternative<std::string>(opened))
            return false;
        for (int i = 0; i < times; ++i) {
            auto stored = std::get<0>(opened)->StoreDownload(OpenActorOf(*std::get<0>(opened)), Meta(), history, "通信成功");
            if (std::holds_alternative<std::string>(stored))
                return false;
        }
        return true;
    };
    // The file and what its WAL may still hold.
    auto bytes = [&] {
        return QFileInfo(QString::fromStdString(loc.path)).size() +
               QFileInfo(QString::fromStdString(loc.path + "-wal")).size();
    };
    if (!storeTimes(1))
        return;
    const qint64 once = bytes();
    if (!storeTimes(kRepeats))
        return;
    state.counters["bytes_once"] = double(once);
    state.counters["bytes_per_repeat"] = double(bytes() - once) / kRepeats;
}

// (c) and (d) share one archive per engine, built on first use.
struct Large {
    Fresh f;
    std::int64_t loggerId = 0;
    double buildSeconds = 0;
};

// Closed in main() before the server stops and the application goes.
std::optional<Large> g_large[2];

Large& LargeArchive(Engine engine) {
    auto& slot = g_large[engine == Engine::Sqlite ? 0 : 1];
    if (slot)
        return *slot;
    slot.emplace();
    slot->f = OpenFresh(engine);
    if (!slot->f.archive)
        return *slot;
    const auto start = Clock::now();
    for (int first = 0; first < kSeriesRecords; first += kDownloadRecords) {
        const int n = std::min(kDownloadRecords, kSeriesRecords - first);
        auto r = slot->f.archive->StoreDownload(OpenActorOf(*slot->f.archive), Meta(), History(first, n), "通信成功");
        if (auto* e = std::get_if<std::string>(&r)) {
            slot->f.error = *e;
            slot->f.archive.reset();
            return *slot;
        }
        slot->loggerId = std::get<ravex::archive::StoreResult>(r).loggerId;
    }
    slot->buildSeconds = Since(start);
    return *slot;
}

void BM_Series1M(benchmark::State& state, Engine engine) {
    Large& large = LargeArchive(engine);
    if (!large.f.archive) {
        state.SkipWithError(large.f.error.c_str());
        return;
    }
    double total = 0;
    int runs = 0;
    std::size_t count = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto r = large.f.archive->Series(large.loggerId);
        const double seconds = Since(start);
        if (auto* e = std::get_if<std::string>(&r)) {
            state.SkipWithError(e->c_str());
            return;
        }
        const auto& series = std::get<std::vector<ravex::archive::LabelSeries>>(r);
        count = series.size() == 1 ? series.front().records.size() : 0;
        if (count != std::size_t(kSeriesRecords)) {
            state.SkipWithError("the series does not hold every record once");
            return;
        }
        state.SetIterationTime(seconds);
        total += seconds;
        ++runs;
    }
    Report(state, total, runs, kSeriesTargetSeconds);
    state.counters["records"] = double(count);
    state.counters["build_seconds"] = large.buildSeconds;
    state.counters["peak_rss_mb"] = StatusMb("VmHWM");
}

void BM_Verify1M(benchmark::State& state, Engine engine) {
    Large& large = LargeArchive(engine);
    if (!large.f.archive) {
        state.SkipWithError(large.f.error.c_str());
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto r = large.f.archive->Verify();
        seconds = Since(start);
        if (auto* e = std::get_if<std::string>(&r)) {
            state.SkipWithError(e->c_str());
            return;
        }
        if (!std::get<ravex::archive::VerifyResult>(r).ok) {
            state.SkipWithError("an untouched archive does not verify");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["seconds"] = seconds;
    state.counters["records"] = kSeriesRecords;
}

void Register(Engine engine, const char* name) {
    const std::string e = name;
    benchmark::RegisterBenchmark(("BM_StoreFresh/" + e + "/32767").c_str(), BM_Store, engine, false)
        ->Iterations(5)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_StoreOverlap/" + e + "/32767").c_str(), BM_Store, engine,
                                 true)
        ->Iterations(5)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_StoreRepeat/" + e + "/32767").c_str(), BM_StoreRepeat, engine)
        ->Iterations(5)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_Series1M/" + e).c_str(), BM_Series1M, engine)
        ->Iterations(3)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_Verify1M/" + e).c_str(), BM_Verify1M, engine)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Register(Engine::Sqlite, "sqlite");
    // The server starts on the first PostgreSQL case and stops at exit.
    const bool postgres = QFileInfo(QString::fromLatin1(kPgBin)).isDir();
    if (postgres)
        Register(Engine::Postgres, "postgresql");
    else
        std::fprintf(stderr, "no %s: PostgreSQL cases not run\n", kPgBin);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (auto& large : g_large) large.reset();
    if (postgres)
        ravex::archive::test::PgServer::Instance().Stop();
    return 0;
}
