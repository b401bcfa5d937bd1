// The spool of downloads the archive could not take: what a file holds,
// what a kill leaves, and the replay into a real SQLite archive that another
// program (the sqlite3 tool) holds or lets go.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include "archive/archive.h"
#include "archive/scoped_env.h"
#include "archive/spool.h"
#include "support/records.h"

namespace ravex::archive {
namespace {

// The actor of an archive in open mode: the PC's user.
accounts::Actor OpenActorOf(Archive& archive) { return std::get<accounts::Actor>(archive.OpenActor()); }

// Gives an empty string for a success, so a test that compares with "" prints the error text when
// it fails.
template <typename T>
std::string ErrorOf(const Result<T>& r) {
    auto* e = std::get_if<std::string>(&r);
    return e ? *e : std::string();
}

// Record n carries minute n of one day, so ranges that share numbers share stamps: Standard(0, 10)
// and Standard(5, 10) both hold minutes 5 to 9. The date never advances, so numbers from 1440 on
// would repeat earlier stamps.
device::DownloadedHistory Standard(int first, int count) {
    device::DownloadedHistory h;
    for (int n = first; n < first + count; ++n) {
        char time[64];
        std::snprintf(time, sizeof time, "2024年03月01日%02d时%02d分", n / 60 % 24, n % 60);
        // Values that are not exact in binary.
        h.records.push_back(ravex::test::StandardRecordOf(time, -0.1 * n - 1e-9, 100.0 / 3.0 + n));
    }
    // Holds a zero byte, a byte that is not valid UTF-8, a line break, a quote and a backslash,
    // which a text format would spoil if it wrote them unencoded.
    h.bulk = {0x00, 0xFF, 0x7E, 0x0D, 0x0A, 0x22, 0x5C};
    return h;
}

device::DownloadedHistory Labels() {
    device::DownloadedHistory h;
    // The ids pair with the lists below by position: 7 has two records and 65535, the largest
    // 16-bit number, has one.
    h.labelIds = {7, 65535};
    h.labels = {{ravex::test::LabelRecordOf("2024年03月01日00时00分", 1.5, 2.5, 3),
                 ravex::test::LabelRecordOf("2024年03月01日00时01分", -40.0, -100.0, 0)},
                // Stamp bytes that were no digits (0xFF: 165) make a stamp of their own.
                {{protocol::RecordStamp{2165, 165, 0, 99, 165}, 1, 2, 255}}};
    // Only this history sets the flag, so the round trip shows that it is kept per download.
    h.checksumBad = true;
    h.bulk = {1, 2, 3};
    return h;
}

// The hardware version and the time are left unset on purpose: one test expects the first to stay
// absent and the second to be filled in by the spool. Every download gets the same logger name,
// with non-ASCII text, a space and quotes that must survive both JSON and SQL.
DownloadMeta Meta(int address, protocol::LoggerKind kind = protocol::LoggerKind::TemperatureHumidity) {
    DownloadMeta m;
    m.user = "operator";
    m.link = "COM 3";
    m.address = address;
    m.kind = kind;
    m.softwareVersion = "V2.1";
    m.loggerName = "冷库 'A'";
    return m;
}

// googletest builds a new fixture for each test, so each has its own directory, archive path and
// spool, all removed with dir_.
class Spool : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        at_.path = dir_.path().toStdString() + "/archive.sqlite";
        // Short, so that a test which meets a locked archive gives up after 300 ms.
        at_.busyTimeoutMs = 300;
    }
    QTemporaryDir dir_;
    ArchiveLocation at_;
};

// Writes three downloads and reads them back without opening an archive, since spooling must work
// when there is none to be had.
TEST_F(Spool, KeepsEveryPartOfADownloadExactlyAndPrivately) {
    struct Case {
        DownloadMeta meta;
        device::DownloadedHistory history;
    };
    // An ordinary two-channel download, one with labels and odd stamps, and one with no records at
    // all, which still has to be kept.
    const Case cases[] = {{Meta(1), Standard(0, 50)},
                          {Meta(2, protocol::LoggerKind::Label), Labels()},
                          {Meta(3), device::DownloadedHistory{}}};
    for (const Case& c : cases) ASSERT_EQ(SpoolDownload(at_, c.meta, c.history, "通信成功"), std::nullopt);
    const std::string folder = SpoolFolder(at_);
    // For an SQLite archive the spool lies beside the database file.
    EXPECT_EQ(folder, at_.path + ".spool");
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::vector<std::string> problems;
    const auto kept = ReadSpool(at_, &problems);
    EXPECT_TRUE(problems.empty());
    // Must be an ASSERT: the loop below indexes kept by the same i as cases.
    ASSERT_EQ(kept.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& d = kept[i];
        ASSERT_EQ(::stat(d.file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(d.meta.address, cases[i].meta.address);  // oldest first
        EXPECT_EQ(d.meta.kind, cases[i].meta.kind);
        EXPECT_EQ(d.meta.user, "operator");
        EXPECT_EQ(d.meta.softwareVersion, "V2.1");
        EXPECT_EQ(d.meta.hardwareVersion, std::nullopt);
        EXPECT_EQ(d.meta.loggerName, "冷库 'A'");
        EXPECT_FALSE(d.meta.whenUtc.empty());  // the time it came, not the time it is stored
        EXPECT_EQ(d.resultText, "通信成功");
        const auto& h = d.history;
        const auto& want = cases[i].history;
        ASSERT_EQ(h.records.size(), want.records.size());
        for (std::size_t r = 0; r < h.records.size(); ++r) {
            EXPECT_EQ(h.records[r].stamp, want.records[r].stamp);
            // Compared exactly, not nearly: the written text has to give back the same double,
            // which values such as 100.0 / 3.0 would show if digits were cut.
            EXPECT_EQ(h.records[r].channel1, want.records[r].channel1);
            EXPECT_EQ(h.records[r].channel2, want.records[r].channel2);
        }
        EXPECT_EQ(h.labelIds, want.labelIds);
        ASSERT_EQ(h.labels.size(), want.labels.size());
        for (std::size_t l = 0; l < h.labels.size(); ++l) {
            ASSERT_EQ(h.labels[l].size(), want.labels[l].size());
            for (std::size_t r = 0; r < h.labels[l].size(); ++r) {
                EXPECT_EQ(h.labels[l][r].stamp, want.labels[l][r].stamp);
                EXPECT_EQ(h.labels[l][r].channel1, want.labels[l][r].channel1);
                EXPECT_EQ(h.labels[l][r].channel2, want.labels[l][r].channel2);
                EXPECT_EQ(h.labels[l][r].alarm, want.labels[l][r].alarm);
            }
        }
        EXPECT_EQ(h.checksumBad, want.checksumBad);
        EXPECT_EQ(h.bulk, want.bulk);
    }
}

// A kill while a file is written leaves its temporary name only, which is
// no download; a file that is not one (damaged, or another program's) is
// named and kept, never deleted.
TEST_F(Spool, AHalfWrittenOrForeignFileIsNoDownloadAndIsKept) {
    ASSERT_EQ(SpoolDownload(at_, Meta(1), Standard(0, 5), "通信成功"), std::nullopt);
    const QString folder = QString::fromStdString(SpoolFolder(at_));
    // The one file present so far; its path is kept to recognise it among the others, and its
    // bytes serve to make the damaged ones.
    const std::string whole = ReadSpool(at_).at(0).file;
    QFile full(QString::fromStdString(whole));
    ASSERT_TRUE(full.open(QIODevice::ReadOnly));
    const QByteArray bytes = full.readAll();
    // The ASSERT returns from this lambda only, so a failed write is reported but doesn't end the
    // test by itself.
    auto write = [&](const QString& name, const QByteArray& content) {
        QFile f(folder + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    };
    // Three cases: a half file under its temporary name, the same half under a finished name, and
    // sound JSON of another format.
    write(".20240101T000000.000-1-0.download.json.part", bytes.left(bytes.size() / 2));
    write("20240101T000001.000-1-1.download.json", bytes.left(bytes.size() / 2));
    write("20240101T000002.000-1-2.download.json", "{\"format\":\"something else\"}");
    std::vector<std::string> problems;
    const auto kept = ReadSpool(at_, &problems);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].file, whole);
    // The temporary file is passed over without a word; the other two are each named as a problem.
    EXPECT_EQ(problems.size(), 2u);

    auto opened = Archive::Open(at_);
    ASSERT_EQ(ErrorOf(opened), "");
    const ReplayOutcome replay = ReplaySpool(*std::get<0>(opened), OpenActorOf(*std::get<0>(opened)), at_);
    EXPECT_EQ(replay.stored, 1);
    EXPECT_EQ(replay.left, 2);
    // The whole download was removed once stored, which leaves the two unreadable files and the
    // temporary one. QDir::Hidden is needed to count the last, as its name starts with a dot.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

// Files kept by earlier versions carry the records as the list's texts and
// values (a one-channel logger's channel 2 as a number, a label's missing
// one as -100.0): they are stored as they were then; a time text that names
// no stamp makes its file unreadable and kept, never a record without one.
TEST_F(Spool, FilesOfEarlierVersionsAreStoredAsThen) {
    ASSERT_EQ(ErrorOf(Archive::Open(at_)), "");
    const QString folder = QString::fromStdString(SpoolFolder(at_));
    // Nothing has been spooled through SpoolDownload here, so the folder has to be made by hand.
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto write = [&](const QString& name, const QByteArray& content) {
        QFile f(folder + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    };
    const QByteArray head =
        R"({"format":"ravextool-spooled-download","version":1,"archive":"a","result":"通信成功",)"
        R"("checksum_bad":false,"bulk":"AQID",)";
    // The %1 and %2 are filled with address and kind for each file. Only this part goes through
    // arg(), so the other parts are not searched for place markers.
    const QByteArray meta =
        R"("meta":{"when":"2024-03-01T00:00:00Z","user":"u","link":"COM 3","address":%1,)"
        R"("kind":"%2","hardware_version":null,"software_version":null,"logger_name":null},)";
    // A one-channel logger whose records still carry a number for channel 2; 33.33 and 55.2 must
    // not come back as readings.
    write("20240101T000000.000-1-0.download.json",
          head +
              QString::fromUtf8(meta)
                  .arg(1)
                  .arg(protocol::LoggerKindName(protocol::LoggerKind::SingleTemperature))
                  .toUtf8() +
              R"("records":[["2024年03月01日00时00分",-0.1,33.333333333333336],)"
              R"(["2024年03月01日00时01分",21.5,55.2]],"label_ids":[],"labels":[]})");
    // The first record has -100.0 for a missing channel 2. The second has a stamp that is no real
    // date, which must be kept as it is.
    write("20240101T000001.000-1-1.download.json",
          head +
              QString::fromUtf8(meta)
                  .arg(2)
                  .arg(protocol::LoggerKindName(protocol::LoggerKind::Label))
                  .toUtf8() +
              R"("records":[],"label_ids":[7],"labels":[[["2024年03月01日00时00分",1.5,-100.0,3],)"
              R"(["2165年165月00日99时165分",-0.30000000000000004,0.1,255]]]})");
    // The form is right and only the time text is bad, so this file alone has to stay behind.
    write("20240101T000002.000-1-2.download.json",
          head +
              QString::fromUtf8(meta)
                  .arg(3)
                  .arg(protocol::LoggerKindName(protocol::LoggerKind::TemperatureHumidity))
                  .toUtf8() +
              R"("records":[["not a time",1.0,2.0]],"label_ids":[],"labels":[]})");

    // As read back, before any archive: the one-channel logger has no channel 2.
    for (const SpooledDownload& kept : ReadSpool(at_)) {
        if (kept.meta.address != 1)
            continue;
        ASSERT_EQ(kept.history.records.size(), 2u);
        for (const protocol::Record& r : kept.history.records) EXPECT_EQ(r.channel2, std::nullopt);
    }

    auto opened = Archive::Open(at_);
    ASSERT_EQ(ErrorOf(opened), "");
    Archive& archive = *std::get<0>(opened);
    const ReplayOutcome replay = ReplaySpool(archive, OpenActorOf(archive), at_);
    EXPECT_EQ(replay.stored, 2);
    EXPECT_EQ(replay.left, 1);
    EXPECT_EQ(SpooledCount(at_), 1);
    // Keyed by the logger's address, which is different in each of the three files; the series of
    // one logger are joined in the order they are returned.
    std::map<int, std::vector<StoredRecord>> stored;
    const auto loggers = std::get<0>(archive.Loggers());
    for (const auto& logger : loggers) {
        const auto series = std::get<0>(archive.Series(logger.id));
        for (const auto& one : series)
            for (const auto& r : one.records) stored[logger.address].push_back(r);
    }
    // Values are stored in tenths: -0.1 becomes -1 and 21.5 becomes 215. The first field is 0
    // because these records belong to no label, and both channel 2 and the alarm are absent.
    EXPECT_EQ(stored[1], (std::vector<StoredRecord>{
                             {0, "2024-03-01 00:00", -1, std::nullopt, std::nullopt},
                             {0, "2024-03-01 00:01", 215, std::nullopt, std::nullopt}}));
    // Here 1.5 gives 15, -0.30000000000000004 rounds to -3 and 0.1 to 1, while -100.0 in channel 2
    // becomes no value. The first field is the label id.
    EXPECT_EQ(stored[2], (std::vector<StoredRecord>{{7, "2024-03-01 00:00", 15, std::nullopt, 3},
                                                    {7, "2165-165-00 99:165", -3, 1, 255}}));
    // The lookup makes an empty entry if address 3 is not in the map, so this holds when no logger
    // was created for it.
    EXPECT_TRUE(stored[3].empty());
}

TEST_F(Spool, ReplayStoresInOrderWithAuditAndKeepsWhatTheArchiveRefuses) {
    ASSERT_EQ(ErrorOf(Archive::Open(at_)), "");
    ASSERT_EQ(SpoolDownload(at_, Meta(1), Standard(0, 10), "通信成功"), std::nullopt);
    // Overlaps the first download in minutes 5 to 9, so the count of new records below depends on
    // the order of storing.
    ASSERT_EQ(SpoolDownload(at_, Meta(1), Standard(5, 10), "通信成功"), std::nullopt);
    {
        auto opened = Archive::Open(at_);
        ASSERT_EQ(ErrorOf(opened), "");
        // Another program in the middle of a write, longer than this archive waits.
        QProcess holder;
        // A separate process holds the lock, as SQLite would see it from any other program.
        holder.start("sqlite3", {QString::fromStdString(at_.path)});
        ASSERT_TRUE(holder.waitForStarted(10000));
        // BEGIN IMMEDIATE takes the write lock at once rather than at the first write. The SELECT
        // comes last, so its output proves that the lock is held and the replay can't start too
        // early.
        holder.write("BEGIN IMMEDIATE; INSERT INTO schema_version VALUES (70, 'x'); SELECT 'held';\n");
        QByteArray said;
        while (!said.contains("held") && holder.waitForReadyRead(10000)) said += holder.readAllStandardOutput();
        ASSERT_TRUE(said.contains("held"));
        const ReplayOutcome busy = ReplaySpool(*std::get<0>(opened), OpenActorOf(*std::get<0>(opened)), at_);
        EXPECT_EQ(busy.stored, 0);
        EXPECT_EQ(busy.left, 2);
        ASSERT_FALSE(busy.lines.empty());
        // The last line tells the user that 2 downloads are kept.
        EXPECT_NE(busy.lines.back().find("保留 2 个"), std::string::npos) << busy.lines.back();
        // End of input makes sqlite3 exit with its transaction open, so the inserted row is rolled
        // back and the lock released.
        holder.closeWriteChannel();
        holder.waitForFinished(10000);
    }
    EXPECT_EQ(SpooledCount(at_), 2);
    auto opened = Archive::Open(at_);
    ASSERT_EQ(ErrorOf(opened), "");
    Archive& archive = *std::get<0>(opened);
    const ReplayOutcome replay = ReplaySpool(archive, OpenActorOf(archive), at_);
    EXPECT_EQ(replay.stored, 2);
    EXPECT_EQ(replay.left, 0);
    EXPECT_EQ(SpooledCount(at_), 0);
    const auto loggers = std::get<0>(archive.Loggers());
    ASSERT_EQ(loggers.size(), 1u);
    EXPECT_EQ(loggers[0].name, "冷库 'A'");
    const auto downloads = std::get<0>(archive.Downloads(loggers[0].id));
    ASSERT_EQ(downloads.size(), 2u);
    EXPECT_EQ(downloads[0].newRecordCount, 10);
    // Minutes 5 to 14 came in and 5 to 9 were there already, which leaves 10 to 14 as new.
    EXPECT_EQ(downloads[1].newRecordCount, 5);
    // The logger made with the name given is named by an entry of its own.
    const auto audit = std::get<0>(archive.AuditEntries());
    // One naming entry and two downloads; the second download finds the logger already named.
    ASSERT_EQ(audit.size(), 3u);
    EXPECT_EQ(audit[0].operation, "命名");
    EXPECT_EQ(audit[0].valuesSent, "{\"logger\":" + std::to_string(loggers[0].id) +
                                       ",\"old\":null,\"new\":\"冷库 'A'\"}");
    EXPECT_EQ(audit[1].operation, "下载历史数据");
    EXPECT_EQ(audit[1].result, "通信成功");
    // The entry carries the time of the download itself, not that of the replay.
    EXPECT_EQ(audit[1].whenUtc, downloads[0].whenUtc);
    EXPECT_TRUE(std::get<0>(archive.Verify()).ok);
    // Nothing is stored twice.
    EXPECT_EQ(ReplaySpool(archive, OpenActorOf(archive), at_).stored, 0);
}

// The window at its start and a timer's collect replay the same spool: each
// kept download goes in once, whoever stores it.
// A kept download named after a logger of another kind is stored under the
// logger of where it came from; the replay says so, as collect does.
TEST_F(Spool, AReplayTellsWhenTheGivenNameBelongsToAnotherKind) {
    auto opened = Archive::Open(at_);
    ASSERT_EQ(ErrorOf(opened), "");
    Archive& archive = *std::get<0>(opened);
    // "冷库 'A'" is a dual-temperature logger at address 5.
    ASSERT_EQ(ErrorOf(archive.StoreDownload(OpenActorOf(archive), Meta(5, protocol::LoggerKind::DualTemperature),
                                            Standard(0, 2), "通信成功")),
              "");
    // The expected end of the line. Address 1 and COM 3 are where the replayed download came from,
    // as set by Meta, not the address 5 of the logger that owns the name.
    const std::string warning =
        "；档案中的“冷库 'A'”是另一类型的记录仪，此次下载存于地址 1、COM 3 的记录仪下";
    struct Case {
        const char* what;
        protocol::LoggerKind kind;
        bool warned;
    } const cases[] = {
        {"a logger of another kind than the name's", protocol::LoggerKind::TemperatureHumidity, true},
        {"a logger of the name's kind", protocol::LoggerKind::DualTemperature, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(SpoolDownload(at_, Meta(1, c.kind), Standard(10, 3), "通信成功"), std::nullopt);
        const ReplayOutcome replay = ReplaySpool(archive, OpenActorOf(archive), at_);
        // Each replay empties the spool, so the second case again finds just its own file.
        ASSERT_EQ(replay.stored, 1);
        ASSERT_EQ(replay.lines.size(), 1u);
        const std::string& line = replay.lines[0];
        // The size test comes first because the subtraction is unsigned and would wrap for a line
        // shorter than the warning. The strict comparison also asks for some text before it.
        EXPECT_EQ(line.size() > warning.size() &&
                      line.compare(line.size() - warning.size(), warning.size(), warning) == 0,
                  c.warned)
            << line;
        EXPECT_NE(line.find("新记录"), std::string::npos) << line;
    }
}

TEST_F(Spool, TwoRunsReplayingAtOnceStoreEachDownloadOnce) {
    // Creates the archive beforehand, so the two threads compete over the replay and not over
    // making the file.
    ASSERT_EQ(ErrorOf(Archive::Open(at_)), "");
    constexpr int kKept = 12;
    // Ranges 0 to 2, 3 to 5 and so on up to 33 to 35 don't overlap, so each download brings
    // records of its own.
    for (int n = 0; n < kKept; ++n)
        ASSERT_EQ(SpoolDownload(at_, Meta(1), Standard(n * 3, 3), "通信成功"), std::nullopt);
    // Long enough for one run to wait out the other's writes; with the 300 ms of the fixture a run
    // could give up and leave files.
    at_.busyTimeoutMs = 60000;
    // Each thread writes only its own element and the main thread reads them after join(), so no
    // lock is needed.
    int stored[2] = {};
    std::string opened[2];
    std::atomic<int> ready{0};
    auto run = [&](int k) {
        auto archive = Archive::Open(at_);
        opened[k] = ErrorOf(archive);
        // Counted even if the open failed, otherwise the other thread would spin forever below.
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();  // both start together
        if (opened[k].empty())
            stored[k] = ReplaySpool(*std::get<0>(archive), OpenActorOf(*std::get<0>(archive)), at_).stored;
    };
    std::thread other(run, 1);
    run(0);
    other.join();
    // The checks wait until after join(): an ASSERT that returned earlier would destroy a joinable
    // thread, which ends the program.
    ASSERT_EQ(opened[0], "");
    ASSERT_EQ(opened[1], "");
    // How the twelve are shared out is left to chance; only the sum is fixed.
    EXPECT_EQ(stored[0] + stored[1], kKept);
    EXPECT_EQ(SpooledCount(at_), 0);
    auto archive = Archive::Open(at_, OpenMode::ReadOnly);
    ASSERT_EQ(ErrorOf(archive), "");
    const auto loggers = std::get<0>(std::get<0>(archive)->Loggers());
    ASSERT_EQ(loggers.size(), 1u);
    EXPECT_EQ(std::get<0>(std::get<0>(archive)->Downloads(loggers[0].id)).size(),
              std::size_t(kKept));
    // Each download's entry, and the naming of the logger the first made.
    EXPECT_EQ(std::get<0>(std::get<0>(archive)->AuditEntries()).size(), std::size_t(kKept + 1));
}

// A kept download another run is storing right now (it holds the file's
// lock) is left to that run, and so is what comes after it.
TEST_F(Spool, ADownloadAnotherRunIsStoringIsLeftToIt) {
    ASSERT_EQ(ErrorOf(Archive::Open(at_)), "");
    std::string first;
    ASSERT_EQ(SpoolDownload(at_, Meta(1), Standard(0, 3), "通信成功", &first), std::nullopt);
    ASSERT_EQ(SpoolDownload(at_, Meta(1), Standard(3, 3), "通信成功"), std::nullopt);
    // A flock belongs to the open file description, so this one conflicts with a lock the replay
    // takes through its own open, even inside one process.
    const int held = ::open(first.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    auto opened = Archive::Open(at_);
    ASSERT_EQ(ErrorOf(opened), "");
    Archive& archive = *std::get<0>(opened);
    const ReplayOutcome replay = ReplaySpool(archive, OpenActorOf(archive), at_);
    EXPECT_EQ(replay.stored, 0);
    // The second file is not locked but is left too, since storing it first would break the order
    // of downloads.
    EXPECT_EQ(replay.left, 2);
    EXPECT_EQ(SpooledCount(at_), 2);
    EXPECT_TRUE(std::get<0>(archive.Loggers()).empty());
    // The other run stored it and removed it: the rest is this run's.
    ASSERT_EQ(::unlink(first.c_str()), 0);
    ::close(held);
    const ReplayOutcome after = ReplaySpool(archive, OpenActorOf(archive), at_);
    EXPECT_EQ(after.stored, 1);
    EXPECT_EQ(after.left, 0);
    // A file that has gone is no error: the only line is about the one download stored, with no
    // complaint of an unreadable file.
    EXPECT_TRUE(after.lines.size() == 1 && after.lines[0].find("无法读取") == std::string::npos);
}

TEST_F(Spool, AServerArchiveReplaysOnlyItsOwnDownloads) {
    // A server archive has no file for the spool to lie beside, so the folder is under the user's
    // data directory; the variable points that into the test's own directory.
    const test::ScopedEnv home("XDG_DATA_HOME", dir_.path().toUtf8());
    ArchiveLocation first, second;
    first.engine = second.engine = Engine::Postgres;
    first.host = second.host = "db.site";
    first.database = "cold";
    // The two locations differ in the database name alone, which must be enough to tell their
    // downloads apart in the folder they share.
    second.database = "warm";
    EXPECT_EQ(SpoolFolder(first), dir_.path().toStdString() + "/ravextool/spool");
    ASSERT_EQ(SpoolDownload(first, Meta(1), Standard(0, 3), "通信成功"), std::nullopt);
    ASSERT_EQ(SpoolDownload(second, Meta(2), Standard(0, 3), "通信成功"), std::nullopt);
    // No archive is opened here, so the test needs no running server: ReadSpool itself picks the
    // files by the location written with them.
    const auto mine = ReadSpool(first);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].meta.address, 1);
    EXPECT_EQ(ReadSpool(second).at(0).meta.address, 2);
}

}  // namespace
}  // namespace ravex::archive
