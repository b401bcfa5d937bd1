// Opening the archive when it is missing, broken, busy, read-only or on a
// server that stops answering; and its backup. Other programs hold the
// archive for real: the sqlite3 and psql tools as child processes.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "archive/archive.h"
#include "archive/pg_server.h"
#include "support/records.h"

namespace ravex::archive {
namespace {

// The actor of an archive in open mode: the PC's user.
accounts::Actor OpenActorOf(Archive& archive) { return std::get<accounts::Actor>(archive.OpenActor()); }

using test::PgServer;
using test::RunProgram;
using Clock = std::chrono::steady_clock;

// Gives the error text of a result, or an empty string when it holds a value. The tests therefore
// compare with "" to assert success and search the text to check a failure.
template <typename T>
std::string ErrorOf(const Result<T>& r) {
    auto* e = std::get_if<std::string>(&r);
    return e ? *e : std::string();
}
// Takes the value out of a result that is expected to succeed. An error is recorded as a test
// failure but does not stop the test: the caller goes on with a default-made T, so T needs a
// default constructor. Callers that then use at(0) get an exception on an empty list instead of a
// read past its end.
template <typename T>
T Must(Result<T> r) {
    if (auto* e = std::get_if<std::string>(&r)) {
        ADD_FAILURE() << *e;
        return T{};
    }
    return std::move(std::get<T>(r));
}

// Makes `count` records, one a minute, numbered from `first`. Time and values depend on the number
// alone, so History(0, 10) and History(10, 5) join without gap or overlap. Record 1500 is day 1 +
// 1500 / 1440 = 2, hour 25 % 24 = 1, minute 0, with the values (300 - 200) / 10 = 10.0 and 500 /
// 10 = 50.0. Numbers up to 44639 stay within the 31 days of March.
device::DownloadedHistory History(int first, int count) {
    device::DownloadedHistory h;
    for (int n = first; n < first + count; ++n) {
        char time[64];
        std::snprintf(time, sizeof time, "2024年03月%02d日%02d时%02d分", 1 + n / 1440, n / 60 % 24,
                      n % 60);
        h.records.push_back(
            ravex::test::StandardRecordOf(time, (n % 400 - 200) / 10.0, (n % 1000) / 10.0));
    }
    h.bulk = {1, 2, 3};
    return h;
}

DownloadMeta Meta() {
    DownloadMeta m;
    m.user = "operator";
    m.link = "COM 3";
    m.address = 1;
    return m;
}

// Another program with the archive open, told what to do on its stdin; it
// holds what it took until Release() (or the end of the test).
class OtherProgram {
  public:
    // Starts the tool and feeds it the script followed by a query that prints "held". The tool
    // works through its input in order, so that word on stdout means it has got past the script.
    // Its stdin is left open, which keeps the session and its locks alive. If the tool does not
    // start or the word does not come within 20 s, held_ stays false, so tests assert Held()
    // before relying on the lock.
    OtherProgram(const std::vector<std::string>& argv, const std::string& script) {
        QStringList args;
        for (std::size_t i = 1; i < argv.size(); ++i) args << QString::fromStdString(argv[i]);
        process_.start(QString::fromStdString(argv[0]), args);
        if (!process_.waitForStarted(10000))
            return;
        process_.write(QByteArray::fromStdString(script + "\nSELECT 'held';\n"));
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (!held_ && Clock::now() < until) {
            process_.waitForReadyRead(200);
            // Output is gathered across reads, so the word is found even when it arrives in two
            // pieces.
            output_ += process_.readAllStandardOutput();
            held_ = output_.contains("held");
        }
    }
    // Ends the tool even when a failed ASSERT leaves the test early, so its lock does not outlast
    // the scope.
    ~OtherProgram() { Release(); }
    bool Held() const { return held_; }
    std::string Output() { return (output_ + process_.readAllStandardError()).toStdString(); }
    // Closing stdin is the end of input for the tool, which then exits; a transaction still open
    // is rolled back with its connection. A row inserted after BEGIN without a COMMIT is thus
    // never kept. A tool that has not exited after 10 s is killed. Calling this again once the
    // tool has ended does nothing, so a test may release early and leave the destructor to run as
    // well.
    void Release() {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

  private:
    QProcess process_;
    QByteArray output_;
    bool held_ = false;
};

// Gives each test a temporary directory of its own, removed with the fixture, and a location in it
// where no archive exists until MakeArchive() or the test itself makes one.
class ArchiveOpen : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.path().toStdString() + "/archive.sqlite";
        at_.path = path_;
        // Short patience, so that tests expecting a busy archive fail fast; tests about waiting
        // set their own.
        at_.busyTimeoutMs = 500;
    }
    // An archive of `records` records, closed again.
    void MakeArchive(int records) {
        // Opens in the default mode, which creates the file. The archive is closed when `opened`
        // goes out of scope, so the test starts with no connection of its own on the file. A
        // failed ASSERT here leaves only this helper, not the calling test.
        auto opened = Archive::Open(at_);
        ASSERT_EQ(ErrorOf(opened), "");
        Must(std::get<0>(opened)->StoreDownload(OpenActorOf(*std::get<0>(opened)), Meta(), History(0, records), "通信成功"));
    }
    QTemporaryDir dir_;
    std::string path_;
    ArchiveLocation at_;
};

TEST_F(ArchiveOpen, OnlyACommandThatStoresMakesAnArchive) {
    struct Case {
        const char* where;
        OpenMode mode;
        bool made;
    };
    // In each case the parent folders are missing too. Create has to make them along with the
    // file, while the other modes must leave no folder behind for a mistyped path.
    for (const Case c : {Case{"/typo/backup.sqlite", OpenMode::ReadOnly, false},
                         Case{"/typo/backup.sqlite", OpenMode::Existing, false},
                         Case{"/first/use/archive.sqlite", OpenMode::Create, true}}) {
        SCOPED_TRACE(c.where);
        ArchiveLocation at;
        at.path = dir_.path().toStdString() + c.where;
        const auto opened = Archive::Open(at, c.mode);
        if (c.made) {
            EXPECT_EQ(ErrorOf(opened), "");
        } else {
            EXPECT_EQ(ErrorOf(opened), "档案不存在：" + at.path);
        }
        EXPECT_EQ(QFile::exists(QString::fromStdString(at.path)), c.made);
        EXPECT_EQ(QFileInfo(QString::fromStdString(at.path)).absoluteDir().exists(), c.made);
    }
    // A folder is not an archive either.
    at_.path = dir_.path().toStdString();
    EXPECT_NE(ErrorOf(Archive::Open(at_, OpenMode::ReadOnly)).find("文件夹"), std::string::npos);
}

TEST_F(ArchiveOpen, ReadOnlyOpenReadsAndWritesNothing) {
    MakeArchive(30);
    // Taken after MakeArchive() has closed the file, so later changes can only come from the
    // read-only use below.
    const auto before = QFileInfo(QString::fromStdString(path_)).lastModified();
    auto opened = Archive::Open(at_, OpenMode::ReadOnly);
    ASSERT_EQ(ErrorOf(opened), "");
    Archive& archive = *std::get<0>(opened);
    const auto loggers = Must(archive.Loggers());
    ASSERT_EQ(loggers.size(), 1u);
    EXPECT_EQ(Must(archive.Series(loggers[0].id)).at(0).records.size(), 30u);
    EXPECT_TRUE(Must(archive.Verify()).ok);
    const std::string refused = ErrorOf(archive.StoreDownload(OpenActorOf(archive), Meta(), History(30, 5), "通信成功"));
    EXPECT_NE(refused.find("只读"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("Parameter count mismatch"), std::string::npos);
    // Compared at the very end, so it covers the opening, the reads, the verification and the
    // refused store together.
    EXPECT_EQ(QFileInfo(QString::fromStdString(path_)).lastModified(), before);
}

// Whatever is at the path, the message says what it is, never the driver's
// "Parameter count mismatch", and nothing is made of it.
TEST_F(ArchiveOpen, ABrokenFileIsNamedForWhatItIs) {
    // Enough records to carry the file well past the 100000 bytes checked below, so that cutting
    // it in half loses many pages and not just a few.
    MakeArchive(20000);
    // The archive's pages, the last half cut away.
    {
        // Moves whatever a write-ahead log still holds into the main file. The copy below takes
        // that one file only, and without this step it could lack pages for a reason other than
        // the cut.
        std::string out, err;
        ASSERT_EQ(RunProgram({"sqlite3", path_, "PRAGMA wal_checkpoint(TRUNCATE)"}, &out, &err), 0)
            << err;
    }
    QFile archive(QString::fromStdString(path_));
    const qint64 full = archive.size();
    ASSERT_GT(full, 100000);
    const std::string truncated = dir_.path().toStdString() + "/truncated.sqlite";
    const std::string random = dir_.path().toStdString() + "/random.sqlite";
    ASSERT_TRUE(archive.copy(QString::fromStdString(truncated)));
    ASSERT_TRUE(QFile(QString::fromStdString(truncated)).resize(full / 2));
    {
        QFile noise(QString::fromStdString(random));
        ASSERT_TRUE(noise.open(QIODevice::WriteOnly));
        QByteArray bytes(8192, '\0');
        // A fixed pattern instead of real randomness, so each run sees the same bytes. It begins
        // 13, 151, which is not the start of an SQLite header.
        for (int i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 7919 + 13) % 251);
        noise.write(bytes);
    }
    struct Case {
        std::string path;
        const char* says;
    };
    for (const Case& c : {Case{random, "不是档案"}, Case{truncated, "已损坏"}}) {
        for (OpenMode mode : {OpenMode::ReadOnly, OpenMode::Existing}) {
            SCOPED_TRACE(c.path + (mode == OpenMode::ReadOnly ? " read-only" : " writable"));
            ArchiveLocation at = at_;
            at.path = c.path;
            // Kept to show that trying to open and read a broken file neither grows nor shortens
            // it, in the writable mode as well.
            const qint64 size = QFileInfo(QString::fromStdString(c.path)).size();
            auto opened = Archive::Open(at, mode);
            std::string error = ErrorOf(opened);
            if (error.empty()) {
                // The first pages may still read: the damage shows on the records.
                Archive& a = *std::get<0>(opened);
                // Each further read is tried only while no error has shown: first the loggers,
                // then the verification, then the records of the first logger.
                const auto loggers = a.Loggers();
                error = ErrorOf(loggers);
                if (error.empty())
                    error = ErrorOf(a.Verify());
                // An empty list has no first logger to index. The error then stays empty and the
                // check below fails, so damage that reads as an empty archive does not pass.
                if (error.empty() && !Must(a.Loggers()).empty())
                    error = ErrorOf(a.Series(Must(a.Loggers())[0].id));
            }
            EXPECT_NE(error.find(c.says), std::string::npos) << error;
            EXPECT_EQ(error.find("Parameter count mismatch"), std::string::npos) << error;
            EXPECT_EQ(QFileInfo(QString::fromStdString(c.path)).size(), size);
        }
    }
}

TEST_F(ArchiveOpen, AnArchiveHeldExclusivelySaysItIsBusy) {
    MakeArchive(10);
    // With locking_mode=EXCLUSIVE the connection keeps its file lock after COMMIT, where a normal
    // commit would give it up. The insert makes it take the write lock in the first place. Unlike
    // the rows other tests insert, this one is committed.
    OtherProgram holder({"sqlite3", path_},
                        "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; INSERT INTO schema_version "
                        "VALUES (50, 'x'); COMMIT; SELECT COUNT(*) FROM loggers;");
    ASSERT_TRUE(holder.Held()) << holder.Output();
    for (OpenMode mode : {OpenMode::ReadOnly, OpenMode::Create}) {
        const std::string error = ErrorOf(Archive::Open(at_, mode));
        EXPECT_NE(error.find("另一程序占用"), std::string::npos) << error;
        EXPECT_EQ(error.find("Parameter count mismatch"), std::string::npos) << error;
    }
}

// Raises `interrupt` after `after` on a thread of its own.
class RaiseLater {
  public:
    // The interrupt is captured by reference and must outlive this object; the delay is copied.
    RaiseLater(Interrupt& interrupt, std::chrono::milliseconds after)
        : thread_([&interrupt, after] {
              std::this_thread::sleep_for(after);
              interrupt.Raise();
          }) {}
    // Joining waits until the interrupt has been raised, even if the interrupted call returned
    // earlier. After the scope the interrupt is therefore raised in every case, and time measured
    // outside the scope includes the full delay.
    ~RaiseLater() { thread_.join(); }

  private:
    std::thread thread_;
};

// Another thread ends a wait for a lock at once, in the opening and in a
// read of an archive opened; reset, the same connection reads again.
TEST_F(ArchiveOpen, AnInterruptEndsTheWaitForAnotherProgramsLock) {
    MakeArchive(10);
    // Rollback-journal mode, where a writer keeps readers out.
    ASSERT_EQ(RunProgram({"sqlite3", path_, "PRAGMA journal_mode=DELETE"}), 0);
    // A minute of patience: a call that returns within the 10 s allowed below was ended by the
    // interrupt and not by the timeout.
    at_.busyTimeoutMs = 60'000;
    Interrupt interrupt;
    // Opened before the other program takes its lock, so that the first wait to be interrupted is
    // the one in Mark().
    auto opened = Archive::Open(at_, OpenMode::ReadOnly, &interrupt);
    ASSERT_EQ(ErrorOf(opened), "");
    Archive& reader = *std::get<0>(opened);
    OtherProgram holder({"sqlite3", path_}, "BEGIN EXCLUSIVE; SELECT COUNT(*) FROM loggers;");
    ASSERT_TRUE(holder.Held()) << holder.Output();
    {
        const auto start = Clock::now();
        {
            const RaiseLater raise(interrupt, std::chrono::milliseconds(300));
            EXPECT_NE(ErrorOf(reader.Mark()), "");
        }
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    }
    // The first block left this interrupt raised, and `reader` is still tied to it for the read at
    // the end.
    interrupt.Reset();
    {
        // A separate interrupt for the opening, so that `reader` is not affected by this second
        // raise.
        Interrupt another;
        const auto start = Clock::now();
        {
            const RaiseLater raise(another, std::chrono::milliseconds(300));
            EXPECT_NE(ErrorOf(Archive::Open(at_, OpenMode::ReadOnly, &another)), "");
        }
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    }
    // The lock has to go before the last read, which would otherwise wait for up to a minute.
    holder.Release();
    EXPECT_EQ(Must(reader.Loggers()).size(), 1u);
}

// Another program in the middle of a write for 6 s: longer than the wait
// the archive used to have. With its default minute of patience the
// download waits and goes in whole; with less than the hold it fails as
// busy and nothing of it is stored.
TEST_F(ArchiveOpen, AStoreWaitsForAnotherWriterUpToItsPatience) {
    MakeArchive(10);
    ArchiveLocation patient;
    patient.path = path_;
    // `patient` leaves the timeout at its default. The hold of 6 s below only proves something if
    // that default is longer, so it is pinned here.
    ASSERT_EQ(patient.busyTimeoutMs, 60000);
    std::vector<std::string> notices;
    std::mutex noticesMutex;
    // The callback is set for the whole program, not for one archive, and keeps references to this
    // test's locals. The mutex covers the list in case a notice comes from another thread.
    SetWaitNotice([&](const std::string& text) {
        std::lock_guard lock(noticesMutex);
        notices.push_back(text);
    });
    {
        auto opened = Archive::Open(at_);
        ASSERT_EQ(ErrorOf(opened), "");
        // BEGIN IMMEDIATE takes the write lock at once, before the insert. The archive is opened
        // first, so it is the store that meets the lock, with only 500 ms of patience.
        OtherProgram holder({"sqlite3", path_}, "BEGIN IMMEDIATE; INSERT INTO schema_version VALUES (60, 'x');");
        ASSERT_TRUE(holder.Held()) << holder.Output();
        const std::string error = ErrorOf(std::get<0>(opened)->StoreDownload(OpenActorOf(*std::get<0>(opened)), Meta(), History(10, 5), "通信成功"));
        EXPECT_NE(error.find("另一程序占用"), std::string::npos) << error;
    }
    auto opened = Archive::Open(patient);
    ASSERT_EQ(ErrorOf(opened), "");
    Archive& archive = *std::get<0>(opened);
    {
        OtherProgram holder({"sqlite3", path_}, "BEGIN IMMEDIATE; INSERT INTO schema_version VALUES (61, 'x');");
        ASSERT_TRUE(holder.Held()) << holder.Output();
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::seconds(6));
            holder.Release();
        });
        const auto stored = archive.StoreDownload(OpenActorOf(archive), Meta(), History(10, 5), "通信成功");
        // The thread refers to `holder`, so it is joined before the block ends and `holder` is
        // destroyed.
        release.join();
        EXPECT_EQ(ErrorOf(stored), "");
    }
    // Taken off before the locals it refers to go out of scope.
    SetWaitNotice(nullptr);
    const auto loggers = Must(archive.Loggers());
    // 10 records from MakeArchive() and 5 from the patient store. The busy attempt carried the
    // same 5, so the count of downloads is checked too: 2, where a trace of the failed one would
    // make it 3.
    EXPECT_EQ(Must(archive.Series(loggers.at(0).id)).at(0).records.size(), 15u);
    EXPECT_EQ(Must(archive.Downloads(loggers.at(0).id)).size(), 2u);
    EXPECT_TRUE(Must(archive.Verify()).ok);
    std::lock_guard lock(noticesMutex);
    ASSERT_FALSE(notices.empty());
    EXPECT_NE(notices.front().find("正在等待档案"), std::string::npos);
}

TEST_F(ArchiveOpen, BackupIsNamedOnlyWhenCompleteAndInRollbackJournalMode) {
    MakeArchive(500);
    auto opened = Archive::Open(at_, OpenMode::ReadOnly);
    ASSERT_EQ(ErrorOf(opened), "");
    Archive& archive = *std::get<0>(opened);
    const std::string copy = dir_.path().toStdString() + "/copies/backup.sqlite";
    ASSERT_TRUE(QDir().mkpath(dir_.path() + "/copies"));
    // What happens to the target's name while the copy is made: a kill at
    // any moment must leave either no file there or the whole copy, so the
    // name may only come by a rename of the finished file.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch is on the folder, because the target's name does not exist yet, and is set before
    // the backup so that no event is missed. The kernel queues the events until they are read
    // below.
    ASSERT_GE(::inotify_add_watch(watch, (dir_.path() + "/copies").toUtf8().constData(),
                                  IN_CREATE | IN_MOVED_TO | IN_MODIFY),
              0);
    // Backup() returns an optional error text; an empty optional means success.
    ASSERT_FALSE(archive.Backup(copy));
    std::vector<std::pair<std::uint32_t, std::string>> events;
    alignas(inotify_event) char buffer[16384];
    // The descriptor does not block, so once the queue is drained read() returns -1 and the loop
    // ends.
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* p = buffer; p < buffer + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            events.emplace_back(e->mask, e->len > 0 ? std::string(e->name) : std::string());
            // Events vary in length: a fixed header, then `len` bytes of name including its null
            // padding. Stepping by the header size alone would land inside the name.
            p += sizeof(inotify_event) + e->len;
        }
    }
    ::close(watch);
    int renamedIn = 0;
    // Events for other names are passed over, since a temporary file may be created and written
    // freely. The target itself must show exactly one move into place and no creation or
    // modification.
    for (const auto& [mask, name] : events) {
        if (name != "backup.sqlite")
            continue;
        EXPECT_EQ(mask & (IN_CREATE | IN_MODIFY), 0u) << "the target was written in place";
        renamedIn += (mask & IN_MOVED_TO) != 0;
    }
    EXPECT_EQ(renamedIn, 1);
    // Nothing beside the copy: no temporary file stays behind.
    EXPECT_EQ(QDir(dir_.path() + "/copies").entryList(QDir::Files | QDir::Hidden).size(), 1);
    std::string out, err;
    ASSERT_EQ(RunProgram({"sqlite3", copy, "PRAGMA journal_mode"}, &out, &err), 0) << err;
    // "delete" is SQLite's name for the rollback-journal mode, so the copy is a single file that
    // needs no write-ahead log beside it.
    EXPECT_EQ(out, "delete\n");
    // The target now exists, and a second backup must refuse it instead of replacing it.
    const auto again = archive.Backup(copy);
    ASSERT_TRUE(again);
    EXPECT_NE(again->find("已存在"), std::string::npos);
    EXPECT_NE(archive.Backup(dir_.path().toStdString() + "/none/backup.sqlite"), std::nullopt);
    ArchiveLocation copied;
    copied.path = copy;
    auto backup = Archive::Open(copied, OpenMode::ReadOnly);
    ASSERT_EQ(ErrorOf(backup), "");
    EXPECT_TRUE(Must(std::get<0>(backup)->Verify()).ok);
}

// The PostgreSQL archive: a session holding the table lock, a server
// process that is frozen, a connection the server ended.
class ArchivePostgres : public ::testing::Test {
  protected:
    void SetUp() override {
        PgServer& pg = PgServer::Instance();
        if (pg.Missing())
            GTEST_SKIP() << pg.Problem();
        ASSERT_TRUE(pg.Running()) << pg.Problem();
        // Process id and counter together keep database names apart, both between tests of one run
        // and between runs side by side on one server. The second test of process 4242 gets
        // "open_4242_1".
        static std::atomic<int> counter{0};
        database_ = "open_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
        ASSERT_EQ(pg.CreateDatabase(database_), "");
        std::string error;
        // The lock limit of 1000 ms is below the statement limit of 1500 ms, so a wait for a held
        // lock ends as a lock timeout before the statement limit can hide the cause.
        auto at = ParseLocation("postgresql://" + pg.superuser() + "@127.0.0.1:" +
                                    std::to_string(pg.port()) + "/" + database_ +
                                    "?lock_timeout=1000&statement_timeout=1500",
                                &error);
        ASSERT_TRUE(at) << error;
        at_ = *at;
        auto opened = Archive::Open(at_);
        ASSERT_EQ(ErrorOf(opened), "");
        archive_ = std::move(std::get<0>(opened));
        Must(archive_->StoreDownload(OpenActorOf(*archive_), Meta(), History(0, 10), "通信成功"));
    }
    // The server processes serving this database for others than psql itself.
    std::vector<int> Backends() {
        // psql's own process is left out by pg_backend_pid(), as it is gone by the time the caller
        // uses the list. What remains are the connections of the archives the test has open.
        std::string out;
        PgServer::Instance().Psql(database_,
                                  "SELECT pid FROM pg_stat_activity WHERE datname = current_database()"
                                  " AND pid <> pg_backend_pid()",
                                  &out);
        std::vector<int> pids;
        std::size_t at = 0;
        // Reads one pid a line: "812\n815\n" gives 812 from offset 0 and 815 from offset 4, then
        // stops at 8. Empty lines are skipped because stoi throws on them.
        while (at < out.size()) {
            const auto end = out.find('\n', at);
            const std::string line = out.substr(at, end - at);
            if (!line.empty())
                pids.push_back(std::stoi(line));
            // A last line without a newline ends the loop here; npos + 1 would wrap to 0 and start
            // again from the beginning.
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
        return pids;
    }
    std::string database_;
    ArchiveLocation at_;
    std::unique_ptr<Archive> archive_;
};

TEST_F(ArchivePostgres, ATableLockHeldElsewhereEndsAsBusyAfterTheLockTimeout) {
    // An EXCLUSIVE table lock in PostgreSQL conflicts with writers but still lets plain SELECTs
    // through, so it is the write to `downloads` that has to wait.
    OtherProgram holder(PgServer::Instance().PsqlSession(database_),
                        "BEGIN; LOCK TABLE downloads IN EXCLUSIVE MODE;");
    ASSERT_TRUE(holder.Held()) << holder.Output();
    const auto start = Clock::now();
    const std::string error = ErrorOf(archive_->StoreDownload(OpenActorOf(*archive_), Meta(), History(10, 5), "通信成功"));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    EXPECT_NE(error.find("另一程序占用"), std::string::npos) << error;
    holder.Release();
    // The same download over the same archive object now goes in, so the failed attempt left
    // neither the connection unusable nor a partial download in the way.
    EXPECT_EQ(ErrorOf(archive_->StoreDownload(OpenActorOf(*archive_), Meta(), History(10, 5), "通信成功")), "");
    EXPECT_TRUE(Must(archive_->Verify()).ok);
}

TEST_F(ArchivePostgres, AFrozenServerEndsTheWaitAndTheArchiveRecovers) {
    const std::vector<int> frozen = Backends();
    ASSERT_FALSE(frozen.empty());
    // Taken before the freeze, so that the store is the first call to meet the stopped server.
    const accounts::Actor actor = OpenActorOf(*archive_);
    // A stopped process keeps its connection open but answers nothing and cannot enforce its own
    // statement timeout. The wait can end only on the client's side.
    for (int pid : frozen) ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    const auto start = Clock::now();
    const std::string error = ErrorOf(archive_->StoreDownload(actor, Meta(), History(10, 5), "通信成功"));
    const auto waited = Clock::now() - start;
    // Resumed before the checks, since a failed ASSERT further down would leave the test with the
    // server processes still stopped.
    for (int pid : frozen) ::kill(pid, SIGCONT);
    EXPECT_LT(waited, std::chrono::seconds(60));
    EXPECT_NE(error.find("没有应答"), std::string::npos) << error;
    // A new connection finds the archive as it was: nothing of the cut download.
    auto opened = Archive::Open(at_, OpenMode::ReadOnly);
    ASSERT_EQ(ErrorOf(opened), "");
    Archive& again = *std::get<0>(opened);
    const auto loggers = Must(again.Loggers());
    EXPECT_EQ(Must(again.Series(loggers.at(0).id)).at(0).records.size(), 10u);
    EXPECT_TRUE(Must(again.Verify()).ok);
}

// Another thread ends a statement a frozen server never answers at once,
// long before the statement's own timeout.
TEST_F(ArchivePostgres, AnInterruptEndsAStatementTheServerDoesNotAnswer) {
    ArchiveLocation patient = at_;
    // Raised from 1500 ms to a minute, so that an end within 5 s can be credited to the interrupt
    // alone.
    patient.statementTimeoutMs = 60'000;
    Interrupt interrupt;
    auto opened = Archive::Open(patient, OpenMode::ReadOnly, &interrupt);
    ASSERT_EQ(ErrorOf(opened), "");
    Archive& reader = *std::get<0>(opened);
    // Includes the fixture's own connection beside the reader's; both are stopped and later
    // resumed.
    const std::vector<int> frozen = Backends();
    ASSERT_FALSE(frozen.empty());
    for (int pid : frozen) ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    const auto start = Clock::now();
    std::string error;
    {
        const RaiseLater raise(interrupt, std::chrono::milliseconds(500));
        error = ErrorOf(reader.Loggers());
    }
    const auto waited = Clock::now() - start;
    for (int pid : frozen) ::kill(pid, SIGCONT);
    EXPECT_NE(error, "");
    EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST_F(ArchivePostgres, AConnectionTheServerEndedIsMadeAgainForTheNextStore) {
    // Fetched while the connection still lives, so that the store itself is what finds it ended.
    const accounts::Actor actor = OpenActorOf(*archive_);
    for (int pid : Backends()) {
        ASSERT_EQ(PgServer::Instance().Psql(database_,
                                            "SELECT pg_terminate_backend(" + std::to_string(pid) + ")"),
                  0);
    }
    // The store must succeed at the first call, without the caller opening the archive again or
    // retrying.
    EXPECT_EQ(ErrorOf(archive_->StoreDownload(actor, Meta(), History(10, 5), "通信成功")), "");
    // The 10 records from SetUp() and the 5 new ones, read through the same archive object after
    // it has reconnected.
    EXPECT_EQ(Must(archive_->Series(Must(archive_->Loggers()).at(0).id)).at(0).records.size(), 15u);
}

}  // namespace
}  // namespace ravex::archive
