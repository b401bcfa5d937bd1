// The main window and the history archive against the simulator and a real
// SQLite file: every completed download kept and merged, failures kept out,
// a refusing archive said, the audit trail of writes and exports, and the
// archive window.
#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/archive_dlg.h"
#include "app/archive_watch.h"
#include "app/audit_dlg.h"
#include "app/report_dlg.h"
#include "app/main_window_fixture.h"
#include "app/window_archive.h"
#include "archive/archive.h"
#include "archive/session.h"
#include "archive/location.h"
#include "archive/pg_server.h"
#include "calibration/curve_panel.h"
#include "support/records.h"

namespace ravex::app {
namespace {

// The actor of an archive in open mode: the PC's user.
accounts::Actor OpenActorOf(archive::Archive& archive) {
    return std::get<accounts::Actor>(archive.OpenActor());
}

using namespace ravex::resources;
using test::WaitUntil;

// Every generated history in these tests but the label one starts here, so a longer history
// repeats a shorter one and adds records at its end. The first row of the opened series is checked
// against this moment.
const protocol::ClockTime kStart{2009, 3, 5, 8, 7, 0};
// The download tests put their faults on this command, which is enough to make a whole download
// fail or hang.
constexpr std::uint8_t kSizeCommand = 0x17;

// Each test gets its own archive file in a temporary folder. The window learns of it only through
// the stored location setting, while the helpers below read path_. The two normally name the same
// archive, and a test that changes one must decide about the other.
class ArchiveWindow : public MainWindow {
  protected:
    void SetUp() override {
        MainWindow::SetUp();
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("archive.sqlite")).toStdString();
        // Written after the base SetUp, so it counts for whatever reads the setting from here on.
        UseArchive(QString::fromStdString(path_));
    }
    void TearDown() override {
        MainWindow::TearDown();
        // QSettings outlives the test. Left in place, the key would send a later run to a file in
        // a folder that is already gone.
        QSettings(QStringLiteral("ravextool"), QStringLiteral("ravextool"))
            .remove(QString::fromLatin1(kArchiveLocationKey));
    }
    // Changes the setting but not path_. The PostgreSQL test therefore sets both, while the
    // read-only test changes only this one, so that Open() still reaches the file the ordinary
    // way.
    static void UseArchive(const QString& location) {
        QSettings(QStringLiteral("ravextool"), QStringLiteral("ravextool"))
            .setValue(QString::fromLatin1(kArchiveLocationKey), location);
    }

    // Returns when the download has ended, whatever its outcome; callers judge that by Messages().
    // The ASSERT leaves only this helper, so after a timeout the test itself runs on.
    void Download() {
        Click(IDC_DOWNLOAD);
        ASSERT_TRUE(WaitUntil([&] { return !dlg_->IsDownloadRunning(); }, 60'000))
            << "the download did not end";
    }
    // Replaces the simulator's history with one of the given length from kStart. Calling it with
    // 100 and then 150 gives 100 records already known and 50 new ones.
    void History(int records) {
        Sim().WithState([records](sim::LoggerState& s) { s.GenerateHistory(records, kStart, 10); });
    }

    // The archive as another reader sees it.
    std::unique_ptr<archive::Archive> Open() {
        auto opened = archive::Archive::Open(*archive::ParseLocation(path_));
        // A function that returns a value cannot use ASSERT, so an error is recorded as a failure
        // and null is returned.
        if (auto* error = std::get_if<std::string>(&opened)) {
            ADD_FAILURE() << *error;
            return nullptr;
        }
        return std::move(std::get<0>(opened));
    }
    // Unwraps a result or records its error as a test failure. On an error the caller gets an
    // empty T, for example an empty vector, so a size assertion right after the call keeps the
    // test from indexing into nothing.
    template <typename T>
    static T Value(archive::Result<T> result) {
        if (auto* error = std::get_if<std::string>(&result)) {
            ADD_FAILURE() << *error;
            return T{};
        }
        return std::move(std::get<0>(result));
    }
    std::vector<archive::AuditEntry> Audits(const std::string& operation) {
        std::vector<archive::AuditEntry> found;
        // The archive is opened afresh on each call and lives only for this expression. Value
        // returns by value, so the entries outlast it. Their order is kept, which lets tests index
        // the matches by time of writing.
        for (auto& e : Value(Open()->AuditEntries())) {
            if (e.operation == operation)
                found.push_back(e);
        }
        return found;
    }
    // Works on the file with the sqlite3 program, bypassing the archive's own code. The SQL stands
    // in double quotes on a shell command line, so it must not contain double quotes, dollar signs
    // or backticks. With -bail the first SQL error ends the run with a non-zero exit code, which
    // the assertion catches.
    void Sqlite(const std::string& sql) {
        const std::string command = "sqlite3 -bail '" + path_ + "' \"" + sql + "\"";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // Removes the folder and the archive in it when the fixture is destroyed, which is after
    // TearDown.
    QTemporaryDir dir_;
    std::string path_;
};

// What another program finds in the archive while the "通信成功" box is up:
// the window may be closed or killed from there.
class ArchiveAtTheBox : public test::RecordingMessageSink {
  public:
    explicit ArchiveAtTheBox(std::string path) : path_(std::move(path)) {}
    void ShowMessage(QWidget* parent, const QString& text, const QString& caption,
                     platform::MessageIcon icon) override {
        RecordingMessageSink::ShowMessage(parent, text, caption, icon);
        if (text != QStringLiteral("通信成功"))
            return;
        auto opened = archive::Archive::Open(*archive::ParseLocation(path_));
        auto* store = std::get_if<0>(&opened);
        if (!store)
            return;
        int entries = 0;
        const auto all = (*store)->AuditEntries();
        if (auto* list = std::get_if<0>(&all))
            for (const auto& e : *list) entries += e.operation == archive::kOperationDownload;
        downloadEntries.push_back(entries);
        const auto v = (*store)->Verify();
        if (auto* result = std::get_if<0>(&v))
            verified.push_back(result->ok);
    }
    std::vector<int> downloadEntries;  // at each box
    std::vector<bool> verified;

  private:
    std::string path_;
};

TEST_F(ArchiveWindow, TheDownloadAndItsEntryAreStoredBeforeTheBoxIsShown) {
    ArchiveAtTheBox atBox(path_);
    platform::ScopedMessageSink scope(&atBox);
    History(20);
    Download();
    History(30);
    Download();
    EXPECT_EQ(atBox.downloadEntries, (std::vector<int>{1, 2}));
    EXPECT_EQ(atBox.verified, (std::vector<bool>{true, true}));
}

// A logger that wrote two records in one minute, the second one warm: the
// archive keeps both, the archive window says so, the report sees the peak.
TEST_F(ArchiveWindow, RecordsOfOneMinuteAreAllKeptListedAndReported) {
    Sim().WithState([](sim::LoggerState& s) {
        s.GenerateHistory(5, kStart, 10);
        for (auto& r : s.history) r.channel1 = 50;
        s.history[3].stamp = s.history[2].stamp;
        s.history[3].channel1 = 120;
    });
    Download();
    Download();  // the same again: nothing new
    EXPECT_EQ(Messages(), (QStringList{QStringLiteral("通信成功"), QStringLiteral("通信成功")}));
    const auto audits = Audits(archive::kOperationDownload);
    ASSERT_EQ(audits.size(), 2u);
    EXPECT_NE(audits[0].valuesSent.find("\"records\":5,\"new\":5,"), std::string::npos);
    EXPECT_NE(audits[1].valuesSent.find("\"records\":5,\"new\":0,"), std::string::npos);

    dlg_->ShowArchiveWindow();
    ASSERT_NE(dlg_->m_dlgArchive, nullptr);
    CArchiveDlg& window = *dlg_->m_dlgArchive;
    auto* notice = window.findChild<QLabel*>(QStringLiteral("notice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), QString());
    window.findChild<QPushButton*>(QStringLiteral("openButton"))->click();
    EXPECT_EQ(notice->text(), QStringLiteral("存在重复时间的记录 1 条"));
    ASSERT_EQ(dlg_->m_listHistory->GetItemCount(), 5);
    EXPECT_EQ(dlg_->m_listHistory->GetItemText(2, 1), dlg_->m_listHistory->GetItemText(3, 1));
    EXPECT_EQ(dlg_->m_listHistory->GetItemText(3, 2), QStringLiteral("12.0"));
    EXPECT_EQ(dlg_->HistoryChartSource().rows.size(), 5u);
    window.findChild<QPushButton*>(QStringLiteral("reportButton"))->click();
    auto* report = dlg_->findChild<CReportDlg*>();
    ASSERT_NE(report, nullptr);
    const auto input = report->Input();
    ASSERT_TRUE(std::holds_alternative<report::ReportInput>(input));
    const auto& a = std::get<report::ReportInput>(input).series.at(0).analysis;
    EXPECT_EQ(a.records, 5);
    EXPECT_EQ(a.repeatedStamps, 1);
    ASSERT_TRUE(a.channels[0].max);
    EXPECT_EQ(a.channels[0].max->value, 12.0);
    auto* summary = report->findChild<QLabel*>(QStringLiteral("summary"));
    ASSERT_NE(summary, nullptr);
    EXPECT_TRUE(summary->text().contains(QStringLiteral("存在重复时间的记录 1 条"))) << summary->text().toStdString();
    report->hide();
}

// A stored record whose stamp reads as no time (kept by an older version, or
// written by hand) is still the record of the goods: listed with its stamp as
// it stands, counted by the report as a row without time, never dropped.
TEST_F(ArchiveWindow, AStoredStampThatNamesNoTimeIsListedAsItStands) {
    struct Case {
        protocol::LoggerKind kind;
        int timeColumn;
    };
    const Case cases[] = {{protocol::LoggerKind::TemperatureHumidity, 1},
                          {protocol::LoggerKind::Label, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(protocol::LoggerKindName(c.kind));
        const int labelId = c.kind == protocol::LoggerKind::Label ? 5 : 0;
        archive::Logger stored;
        stored.address = 1;
        stored.kind = c.kind;
        stored.link = "COM1";
        archive::LabelSeries series;
        series.labelId = labelId;
        series.records = {{labelId, "2009-03-05 08:07", 215, 600, std::nullopt},
                          {labelId, "05.03.2009 09:07", 223, 610, std::nullopt},
                          {labelId, "2009-03-05 10:07", 231, 620, std::nullopt}};
        dlg_->ListArchivedSeries(stored, {series});
        ASSERT_EQ(dlg_->m_listHistory->GetItemCount(), 3);
        EXPECT_EQ(dlg_->m_listHistory->GetItemText(0, c.timeColumn),
                  QStringLiteral("2009年03月05日08时07分"));
        EXPECT_EQ(dlg_->m_listHistory->GetItemText(1, c.timeColumn), QStringLiteral("05.03.2009 09:07"));
        EXPECT_EQ(dlg_->m_listHistory->GetItemText(1, c.timeColumn + 1), QStringLiteral("22.3"));
        const ListedRecords listed = dlg_->ListedForReport();
        EXPECT_EQ(listed.rowsWithoutTime, 1);
        ASSERT_EQ(listed.series.size(), 1u);
        EXPECT_EQ(listed.series[0].samples.size(), 2u);
    }
}

TEST_F(ArchiveWindow, OverlappingDownloadsAreKeptOnceAndFailedOrCancelledOnesNotAtAll) {
    Click(IDC_READ_VERSION);
    History(100);
    Download();
    History(150);  // the same 100 and 50 more
    Download();
    EXPECT_EQ(Messages(), (QStringList{QStringLiteral("通信成功"), QStringLiteral("通信成功")}));
    EXPECT_EQ(dlg_->m_listHistory->GetItemCount(), 150);

    auto store = Open();
    const auto loggers = Value(store->Loggers());
    ASSERT_EQ(loggers.size(), 1u);
    EXPECT_EQ(loggers[0].address, 1);
    EXPECT_EQ(loggers[0].link, "COM " + std::to_string(kCom));
    EXPECT_EQ(loggers[0].kind, protocol::LoggerKind::TemperatureHumidity);
    EXPECT_FALSE(loggers[0].name.has_value());
    EXPECT_EQ(loggers[0].recordCount, 150);
    const auto downloads = Value(store->Downloads(loggers[0].id));
    ASSERT_EQ(downloads.size(), 2u);
    EXPECT_EQ(downloads[0].newRecordCount, 100);
    EXPECT_EQ(downloads[1].recordCount, 150);
    EXPECT_EQ(downloads[1].newRecordCount, 50);
    EXPECT_EQ(downloads[1].hardwareVersion, Text(IDC_HARDWARE_VERSION).toStdString());
    EXPECT_EQ(downloads[1].softwareVersion, Text(IDC_SOFTWARE_VERSION).toStdString());
    const auto series = Value(store->Series(loggers[0].id));
    ASSERT_EQ(series.size(), 1u);
    EXPECT_EQ(series[0].records.size(), 150u);
    const auto audits = Audits("下载历史数据");
    ASSERT_EQ(audits.size(), 2u);
    EXPECT_EQ(audits[1].valuesSent,
              R"({"records":150,"new":50,"download":)" + std::to_string(downloads[1].id) +
                  R"(,"logger":)" + std::to_string(loggers[0].id) + "}");
    EXPECT_EQ(audits[1].result, "通信成功");
    EXPECT_EQ(audits[1].address, 1);

    // A failed download and a cancelled one.
    messages_.Clear();
    sim::Fault silent;
    silent.noReply = true;
    Sim().SetFault(kSizeCommand, silent);
    Download();
    Sim().ClearFaults();
    sim::Fault stalled;
    stalled.bulkOnly = true;
    stalled.noReply = true;
    Sim().SetFault(kSizeCommand, stalled);
    Sim().ClearRequests();
    Click(IDC_DOWNLOAD);
    ASSERT_TRUE(WaitUntil([&] { return !Sim().Requests().empty(); }, 10'000));
    dlg_->CancelDownload();
    ASSERT_TRUE(WaitUntil([&] { return !dlg_->IsDownloadRunning(); }, 10'000));
    EXPECT_EQ(Messages(), (QStringList{QStringLiteral("通信出错"), QStringLiteral("下载已取消")}));
    EXPECT_EQ(Value(Open()->Downloads(loggers[0].id)).size(), 2u);
    EXPECT_EQ(Audits("下载历史数据").size(), 2u);
}

TEST_F(ArchiveWindow, OverlappingDownloadsMergeOnPostgresqlToo) {
    archive::test::PgServer& pg = archive::test::PgServer::Instance();
    // A machine without PostgreSQL skips the test, but a server that is present and does not run
    // is a failure.
    if (pg.Missing())
        GTEST_SKIP() << pg.Problem();
    ASSERT_TRUE(pg.Running()) << pg.Problem();
    // The process id keeps test processes running side by side on one server out of each other's
    // database.
    const std::string database = "window_" + std::to_string(::getpid());
    ASSERT_EQ(pg.CreateDatabase(database), "");
    // path_ follows the setting, so Open() and Audits() read the database the window writes to.
    path_ = "postgresql://" + pg.superuser() + "@127.0.0.1:" + std::to_string(pg.port()) + "/" +
            database;
    UseArchive(QString::fromStdString(path_));

    History(100);
    Download();
    History(150);
    Download();
    EXPECT_EQ(Messages(), (QStringList{QStringLiteral("通信成功"), QStringLiteral("通信成功")}));
    auto store = Open();
    ASSERT_TRUE(store);
    const auto loggers = Value(store->Loggers());
    ASSERT_EQ(loggers.size(), 1u);
    EXPECT_EQ(loggers[0].recordCount, 150);
    const auto downloads = Value(store->Downloads(loggers[0].id));
    ASSERT_EQ(downloads.size(), 2u);
    EXPECT_EQ(downloads[0].newRecordCount, 100);
    EXPECT_EQ(downloads[1].newRecordCount, 50);
    std::string out, err;
    // Asked through psql, independently of the archive's own code. Equal counts mean that no time
    // stamp was stored twice when the 100 shared records came in again.
    ASSERT_EQ(pg.Psql(database, "SELECT COUNT(*), COUNT(DISTINCT stamp) FROM records", &out, &err),
              0)
        << err;
    EXPECT_EQ(out, "150|150\n");
    // Adds an audit entry after the downloads, so the check that follows covers both kinds of
    // entry.
    Click(IDC_WRITE_CLOCK);
    EXPECT_EQ(Audits("设置时钟").size(), 1u);
    EXPECT_TRUE(Value(store->Verify()).ok);
}

// The window and ravexctl storing into one SQLite file at the same moments:
// each waits for the other's write, nothing is lost or chained twice.
TEST_F(ArchiveWindow, TheWindowAndRavexctlWritingAtOnceLoseNothing) {
    constexpr int kRuns = 6;
    sim::LoggerSimulator::Options options;
    options.portDir = portDir_->Path();
    // A different COM number gives the second logger a different link. That is what tells the two
    // apart in the archive, as both belong to the same file.
    options.comNumber = kCom + 1;
    sim::LoggerSimulator second(options);
    std::string error;
    ASSERT_TRUE(second.Start(&error)) << error;

    // Filled only by the thread and read only after join(), so it needs no lock. The thread
    // collects texts here and leaves the expectations to the main thread.
    std::vector<std::string> ctlErrors;
    std::thread ctl([&] {
        for (int i = 1; i <= kRuns; ++i) {
            // Run i offers 40 * i records, of which 40 * (i - 1) are already stored. Run 3 offers
            // 120 with 80 known, so every run must report exactly 40 new ones.
            second.WithState([i](sim::LoggerState& s) { s.GenerateHistory(40 * i, kStart, 5); });
            QProcess run;
            run.start(QStringLiteral(RAVEXCTL_PROGRAM),
                      {QStringLiteral("download"), QStringLiteral("--com"),
                       QString::number(kCom + 1), QStringLiteral("--output"), QStringLiteral("-"),
                       QStringLiteral("--archive"), QString::fromStdString(path_)});
            // waitForFinished blocks by itself, so this thread needs no event loop. Standard error
            // is read once on either path: as the error text after a failed run, or as the report
            // to compare after a good one.
            if (!run.waitForFinished(60'000) || run.exitCode() != 0)
                ctlErrors.push_back(QString::fromUtf8(run.readAllStandardError()).toStdString());
            else if (run.readAllStandardError() !=
                     QStringLiteral("已存入档案：新记录 40 条\n").toUtf8())
                ctlErrors.push_back("run " + std::to_string(i) + " stored other than 40 new");
        }
    });
    // Runs on the main thread while ravexctl writes from the other, with 30 new records each time.
    for (int i = 1; i <= kRuns; ++i) {
        History(30 * i);
        Download();
    }
    // Joined before the simulator stops, as ravexctl still needs it until its last run.
    ctl.join();
    second.Stop();
    EXPECT_EQ(ctlErrors, std::vector<std::string>{});
    // Exactly one success for each run also shows that the window was never turned away by a busy
    // archive, which would have added a message.
    QStringList expected;
    for (int i = 0; i < kRuns; ++i) expected << QStringLiteral("通信成功");
    EXPECT_EQ(Messages(), expected);

    auto store = Open();
    ASSERT_TRUE(store);
    const auto loggers = Value(store->Loggers());
    ASSERT_EQ(loggers.size(), 2u);
    for (const auto& logger : loggers) {
        const bool window = logger.link == "COM " + std::to_string(kCom);
        // The window's logger ends with 30 * 6 = 180 records and ravexctl's with 40 * 6 = 240.
        EXPECT_EQ(logger.recordCount, window ? 30 * kRuns : 40 * kRuns) << logger.link;
        EXPECT_EQ(Value(store->Downloads(logger.id)).size(), std::size_t{kRuns}) << logger.link;
    }
    // Both programs log a download under the same operation name, so the trail holds 6 + 6 = 12
    // entries.
    EXPECT_EQ(Audits("下载历史数据").size(), std::size_t{2 * kRuns});
    const auto verified = Value(store->Verify());
    EXPECT_TRUE(verified.ok) << verified.table << " " << verified.id << ": " << verified.what;
}

TEST_F(ArchiveWindow, AnArchiveThatRefusesIsSaidAndTheListKeepsTheRecords) {
    History(40);
    Download();  // the file and its tables exist
    // SQLite opens a file: location with mode=ro for reading only and does not create it, which is
    // why a normal download has to come first.
    UseArchive(QStringLiteral("file:%1?mode=ro").arg(QString::fromStdString(path_)));
    History(60);
    messages_.Clear();
    Download();
    const QStringList messages = Messages();
    // The two outcomes are told apart: the communication succeeded, and then storing failed.
    ASSERT_EQ(messages.size(), 2) << messages.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(messages[0], QStringLiteral("通信成功"));
    EXPECT_TRUE(messages[1].startsWith(QStringLiteral("历史数据未能存入档案：")))
        << messages[1].toStdString();
    // Something must follow the fixed prefix, namely a reason.
    EXPECT_GT(messages[1].size(), QStringLiteral("历史数据未能存入档案：").size());
    EXPECT_EQ(dlg_->m_listHistory->GetItemCount(), 60);
    EXPECT_EQ(Text(IDC_RECORD_COUNT), QStringLiteral("60"));

    // A write still goes out and says so; the refused entry is told after it.
    messages_.Clear();
    Click(IDC_WRITE_CLOCK);
    ASSERT_EQ(Messages().size(), 2);
    EXPECT_EQ(Messages()[0], QStringLiteral("时间设置成功"));
    EXPECT_TRUE(Messages()[1].startsWith(QStringLiteral("审计记录未能存入档案：")));
    // Only the first download, of 40 records, is stored. The 60 reached the list but not the
    // archive.
    EXPECT_EQ(Value(Open()->Downloads(Value(Open()->Loggers()).at(0).id)).size(), 1u);
}

// A controlled archive takes no write from the window while nobody has
// signed in (the window has no login yet): the write is refused before
// anything is sent, said, and kept in the audit with the refusal; a download
// is read but not stored.
TEST_F(ArchiveWindow, AControlledArchiveRefusesTheWindowsWritesWithNothingSent) {
    History(10);
    Download();
    {
        archive::AuditEntry mode;
        mode.user = "admin";
        mode.operation = archive::kOperationMode;
        mode.valuesSent = R"({"mode":"controlled"})";
        mode.result = "已切换";
        Value(Open()->AppendAudit(mode));
    }
    const QString refusal = QString::fromUtf8(archive::kMsgSignInRequired);
    for (const int button : {IDC_WRITE_CLOCK, IDC_CLEAR_HISTORY}) {
        SCOPED_TRACE(button);
        Sim().ClearRequests();
        messages_.Clear();
        Click(button);
        EXPECT_EQ(Messages(), QStringList{refusal});
        EXPECT_TRUE(Sim().Requests().empty());
        const auto entries = Value(Open()->AuditEntries());
        EXPECT_EQ(QString::fromStdString(entries.back().result), refusal);
        EXPECT_EQ(entries.back().user, archive::PcUserName());
    }
    EXPECT_EQ(Sim().StateCopy().history.size(), 10u);
    messages_.Clear();
    History(20);
    Download();
    EXPECT_EQ(Value(Open()->Downloads(Value(Open()->Loggers()).at(0).id)).size(), 1u);
    EXPECT_TRUE(Messages().join(QLatin1Char('|')).contains(refusal)) << Messages().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(Value(Open()->Verify()).ok);
}

// Opening the archive window at a mistyped location says so and makes no
// archive (nor its folder) there.
TEST_F(ArchiveWindow, TheArchiveWindowMakesNoArchiveWhereThereIsNone) {
    const QString typo = dir_.filePath(QStringLiteral("typo/archive.sqlite"));
    UseArchive(typo);
    messages_.Clear();
    dlg_->ShowArchiveWindow();
    ASSERT_NE(dlg_->m_dlgArchive, nullptr);
    ASSERT_FALSE(Messages().isEmpty());
    EXPECT_EQ(Messages()[0], QStringLiteral("档案未能打开：档案不存在：") + typo);
    EXPECT_FALSE(QDir(dir_.filePath(QStringLiteral("typo"))).exists());
}

// The download the archive refused was kept beside it and goes in, with its
// audit entry, when the window starts again with an archive that takes it.
TEST_F(ArchiveWindow, ARefusedDownloadIsKeptAndStoredAtTheNextStart) {
    History(40);
    Download();
    UseArchive(QStringLiteral("file:%1?mode=ro").arg(QString::fromStdString(path_)));
    History(60);
    messages_.Clear();
    Download();
    ASSERT_EQ(Messages().size(), 2);
    EXPECT_NE(Messages()[1].indexOf(QStringLiteral("下载已暂存于 %1.spool/").arg(QString::fromStdString(path_))),
              -1)
        << Messages()[1].toStdString();
    UseArchive(QString::fromStdString(path_));
    messages_.Clear();
    auto restarted = std::make_unique<CRavexToolDlgProbe>();
    restarted->Create();
    restarted->show();
    ASSERT_TRUE(WaitUntil([&] { return !Messages().isEmpty(); }, 10'000));
    EXPECT_TRUE(Messages()[0].startsWith(QStringLiteral("暂存的下载已存入档案（地址 1，COM ")))
        << Messages()[0].toStdString();
    EXPECT_TRUE(Messages()[0].endsWith(QStringLiteral("新记录 20 条"))) << Messages()[0].toStdString();
    restarted.reset();
    const auto downloads = Value(Open()->Downloads(Value(Open()->Loggers()).at(0).id));
    ASSERT_EQ(downloads.size(), 2u);
    EXPECT_EQ(downloads[1].recordCount, 60);
    EXPECT_EQ(Audits("下载历史数据").size(), 2u);
    EXPECT_TRUE(QDir(QString::fromStdString(path_ + ".spool")).isEmpty());
}

// The archive took nothing at the window's start either: the kept download
// goes in at the next download, before it, and the operator is told so.
TEST_F(ArchiveWindow, AKeptDownloadGoesInBeforeTheNextDownloadOfTheSameRun) {
    History(40);
    Download();
    UseArchive(QStringLiteral("file:%1?mode=ro").arg(QString::fromStdString(path_)));
    History(60);
    Download();
    ASSERT_FALSE(QDir(QString::fromStdString(path_ + ".spool")).isEmpty());
    UseArchive(QString::fromStdString(path_));
    History(80);
    messages_.Clear();
    Download();
    ASSERT_EQ(Messages().size(), 2) << Messages().join('|').toStdString();
    EXPECT_TRUE(Messages()[0].startsWith(QStringLiteral("暂存的下载已存入档案（地址 1，COM ")))
        << Messages()[0].toStdString();
    EXPECT_TRUE(Messages()[0].endsWith(QStringLiteral("新记录 20 条"))) << Messages()[0].toStdString();
    EXPECT_EQ(Messages()[1], QString::fromUtf8(protocol::kMsgDownloadSucceeded));
    EXPECT_TRUE(QDir(QString::fromStdString(path_ + ".spool")).isEmpty());
    const auto downloads = Value(Open()->Downloads(Value(Open()->Loggers()).at(0).id));
    ASSERT_EQ(downloads.size(), 3u);
    EXPECT_EQ(downloads[1].recordCount, 60);  // as they were made
    EXPECT_EQ(downloads[2].recordCount, 80);
    EXPECT_LT(downloads[1].id, downloads[2].id);
}

// A download kept while the archive refused, and its logger named in the
// archive window before the next start: stored then, it joins the named
// logger, and so does the next download.
TEST_F(ArchiveWindow, ADownloadKeptBeforeItsLoggerWasNamedJoinsIt) {
    History(40);
    Download();
    UseArchive(QStringLiteral("file:%1?mode=ro").arg(QString::fromStdString(path_)));
    History(60);
    Download();
    UseArchive(QString::fromStdString(path_));
    ASSERT_FALSE(QDir(QString::fromStdString(path_ + ".spool")).isEmpty());

    dlg_->ShowArchiveWindow();
    ASSERT_NE(dlg_->m_dlgArchive, nullptr);
    CArchiveDlg& window = *dlg_->m_dlgArchive;
    auto* loggers = window.findChild<QTreeWidget*>(QStringLiteral("loggers"));
    ASSERT_EQ(loggers->topLevelItemCount(), 1);
    loggers->setCurrentItem(loggers->topLevelItem(0));
    window.findChild<QLineEdit*>(QStringLiteral("name"))->setText(QStringLiteral("冷库一号"));
    window.findChild<QPushButton*>(QStringLiteral("nameButton"))->click();
    ASSERT_EQ(Audits(archive::kOperationName).size(), 1u);

    messages_.Clear();
    auto restarted = std::make_unique<CRavexToolDlgProbe>();
    restarted->Create();
    restarted->show();
    ASSERT_TRUE(WaitUntil([&] { return !Messages().isEmpty(); }, 10'000));
    EXPECT_TRUE(Messages()[0].endsWith(QStringLiteral("新记录 20 条"))) << Messages()[0].toStdString();
    restarted.reset();
    History(70);
    Download();

    const auto stored = Value(Open()->Loggers());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, std::optional<std::string>("冷库一号"));
    EXPECT_EQ(stored[0].recordCount, 70);
    const auto downloads = Value(Open()->Downloads(stored[0].id));
    ASSERT_EQ(downloads.size(), 3u);
    EXPECT_EQ(downloads[1].recordCount, 60);
    EXPECT_EQ(downloads[2].recordCount, 70);
    EXPECT_TRUE(Value(Open()->Verify()).ok);
}

TEST_F(ArchiveWindow, WritesAndExportsAreAuditedRefusalsAreNot) {
    Click(IDC_WRITE_CLOCK);
    SetText(IDC_ALARM_CH1_UPPER, "30.5");
    SetText(IDC_ALARM_CH1_LOWER, "-5.0");
    SetText(IDC_ALARM_CH2_UPPER, "80.0");
    SetText(IDC_ALARM_CH2_LOWER, "10.0");
    Click(IDC_WRITE_ALARM_LIMITS);
    SetText(IDC_RECORD_INTERVAL, "0");  // refused before anything is sent
    Click(IDC_WRITE_RECORD_PARAMS);
    FailEverything();
    Click(IDC_WRITE_ALARM_SWITCH);
    Sim().ClearFaults();
    History(5);
    Download();
    test::ScopedMessageRecorder saving(dir_.filePath(QStringLiteral("saved")));
    Click(IDC_SAVE_DATA);
    const QStringList seen = Messages() + saving.Texts();

    const auto entries = Value(Open()->AuditEntries());
    std::vector<std::string> operations;
    for (const auto& e : entries) operations.push_back(e.operation);
    EXPECT_EQ(operations, (std::vector<std::string>{"设置时钟", "设置报警上下限", "设置报警开关",
                                                    "下载历史数据", "数据保存"}));
    ASSERT_EQ(entries.size(), 5u);
    for (const auto& e : entries) {
        EXPECT_EQ(e.link, "COM " + std::to_string(kCom));
        EXPECT_EQ(e.address, 1);
        EXPECT_FALSE(e.user.empty());
        // Each result is a message the operator saw.
        for (const auto& line : QString::fromStdString(e.result).split(QLatin1Char('\n'))) {
            EXPECT_TRUE(seen.contains(line)) << e.operation << ": " << line.toStdString();
        }
    }
    EXPECT_EQ(entries[0].result, "时间设置成功");
    EXPECT_NE(entries[1].valuesSent.find(R"("channel1":{"upper":30.5,"lower":-5.0})"), std::string::npos)
        << entries[1].valuesSent;
    EXPECT_NE(entries[2].result.find("失败"), std::string::npos) << entries[2].result;
    EXPECT_EQ(entries[4].result, "数据保存成功");
    EXPECT_NE(entries[4].valuesSent.find("saved"), std::string::npos);
    const auto verified = Value(Open()->Verify());
    EXPECT_TRUE(verified.ok) << verified.table << " " << verified.id << " " << verified.what;
}

// A panel's write goes into the same trail, with the window's link and address.
TEST_F(ArchiveWindow, PanelWritesAreAuditedThroughTheWindow) {
    calibration::CCurseWS& panel = *dlg_->m_panelTH;
    panel.SetDlgItemText(IDC_ZERO_POINT1, QStringLiteral("1.5"));
    panel.SetDlgItemText(IDC_ZERO_POINT2, QStringLiteral("-0.5"));
    qobject_cast<QAbstractButton*>(panel.GetDlgItem(IDC_WRITE_ZERO_POINT))->click();
    const auto entries = Audits("设置零点矫正");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].result, "数据设置成功");
    EXPECT_EQ(entries[0].valuesSent, R"({"channel1":1.5,"channel2":-0.5})");
    EXPECT_EQ(entries[0].link, "COM " + std::to_string(kCom));
    EXPECT_EQ(entries[0].address, 1);
}

TEST_F(ArchiveWindow, TheArchiveWindowListsNamesOpensAndVerifies) {
    History(30);
    Download();
    Sim().WithState([](sim::LoggerState& s) {
        s.SetUpLabels(3);
        s.GenerateLabelHistory(4, {2010, 3, 5, 8, 0, 0}, 10);
    });
    ChooseKind(4);
    Download();
    const int labelRows = dlg_->m_listHistory->GetItemCount();
    ASSERT_GT(labelRows, 0);
    ChooseKind(1);

    dlg_->ShowArchiveWindow();
    ASSERT_NE(dlg_->m_dlgArchive, nullptr);
    CArchiveDlg& window = *dlg_->m_dlgArchive;
    ASSERT_TRUE(window.isVisible());
    auto* loggers = window.findChild<QTreeWidget*>(QStringLiteral("loggers"));
    auto* downloads = window.findChild<QTreeWidget*>(QStringLiteral("downloads"));
    ASSERT_NE(loggers, nullptr);
    ASSERT_NE(downloads, nullptr);
    ASSERT_EQ(loggers->topLevelItemCount(), 2);
    const auto row = [&](const char* kind) -> QTreeWidgetItem* {
        for (int i = 0; i < loggers->topLevelItemCount(); ++i) {
            if (loggers->topLevelItem(i)->text(2) == QString::fromUtf8(kind)) {
                return loggers->topLevelItem(i);
            }
        }
        return nullptr;
    };
    ASSERT_NE(row("温湿"), nullptr);
    EXPECT_EQ(row("温湿")->text(1), QStringLiteral("1"));
    EXPECT_EQ(row("温湿")->text(3), QStringLiteral("COM %1").arg(kCom));
    EXPECT_EQ(row("温湿")->text(5), QStringLiteral("30"));
    EXPECT_FALSE(row("温湿")->text(4).isEmpty());

    // The label network's merged series opens with its filter.
    loggers->setCurrentItem(row("标签"));
    EXPECT_EQ(downloads->topLevelItemCount(), 1);
    window.findChild<QPushButton*>(QStringLiteral("openButton"))->click();
    EXPECT_EQ(dlg_->Combo(IDC_DEVICE_TYPE)->GetCurSel(), 4);
    EXPECT_EQ(dlg_->m_listHistory->GetItemCount(), labelRows);
    EXPECT_EQ(dlg_->m_comboFilter->count(), 3);
    EXPECT_EQ(Text(IDC_RECORD_COUNT), QString::number(labelRows));

    // The standard logger: named, and its series into the list, chart and export.
    loggers->setCurrentItem(row("温湿"));
    window.findChild<QLineEdit*>(QStringLiteral("name"))->setText(QStringLiteral("冷库一号"));
    window.findChild<QPushButton*>(QStringLiteral("nameButton"))->click();
    ASSERT_NE(row("温湿"), nullptr);
    EXPECT_EQ(row("温湿")->text(0), QStringLiteral("冷库一号"));
    EXPECT_EQ(Audits(archive::kOperationName).size(), 1u);
    loggers->setCurrentItem(row("温湿"));
    window.findChild<QPushButton*>(QStringLiteral("openButton"))->click();
    EXPECT_EQ(dlg_->Combo(IDC_DEVICE_TYPE)->GetCurSel(), 1);
    ASSERT_EQ(dlg_->m_listHistory->GetItemCount(), 30);
    EXPECT_EQ(Text(IDC_RECORD_COUNT), QStringLiteral("30"));
    EXPECT_EQ(dlg_->m_listHistory->GetItemText(0, 1), QStringLiteral("2009年03月05日08时07分"));
    EXPECT_EQ(dlg_->HistoryChartSource().rows.size(), 30u);
    // "报告..." opens that series in the report dialog, named as stored.
    window.findChild<QPushButton*>(QStringLiteral("reportButton"))->click();
    auto* report = dlg_->findChild<CReportDlg*>();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->findChild<QLineEdit*>(QStringLiteral("loggerName"))->text(),
              QStringLiteral("冷库一号"));
    const auto input = report->Input();
    ASSERT_TRUE(std::holds_alternative<report::ReportInput>(input));
    const auto& made = std::get<report::ReportInput>(input);
    EXPECT_EQ(made.logger.link, "COM " + std::to_string(kCom));
    ASSERT_EQ(made.series.size(), 1u);
    EXPECT_EQ(made.series[0].analysis.records, 30);
    report->hide();
    // RAVEX_SHOT_DIR=folder: the README's picture of the archive window.
    if (const char* shots = std::getenv("RAVEX_SHOT_DIR"))
        window.grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/archive_window.png"));

    // A later download of the named logger joins it.
    History(40);
    Download();
    window.Refresh();
    ASSERT_EQ(loggers->topLevelItemCount(), 2);
    EXPECT_EQ(row("温湿")->text(0), QStringLiteral("冷库一号"));
    EXPECT_EQ(row("温湿")->text(5), QStringLiteral("40"));

    messages_.Clear();
    auto* verify = window.findChild<QPushButton*>(QStringLiteral("verifyButton"));
    verify->click();
    {
        // With the heads it checked, as another reader finds them.
        const auto store = Open();
        std::vector<archive::Download> all;
        for (const auto& l : Value(store->Loggers()))
            for (const auto& d : Value(store->Downloads(l.id))) all.push_back(d);
        ASSERT_FALSE(all.empty());
        const auto newest = std::max_element(all.begin(), all.end(),
                                             [](const auto& a, const auto& b) { return a.id < b.id; });
        const auto entries = Value(store->AuditEntries());
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(Messages(),
                  QStringList{QStringLiteral("档案完整\n下载 %1 次，最新一次的哈希：%2\n审计记录 %3 条，最新一条的哈希：%4"
                                                 "\n未锚定（档案没有签名的校验点）")
                                  .arg(all.size())
                                  .arg(QString::fromStdString(newest->hash))
                                  .arg(entries.size())
                                  .arg(QString::fromStdString(entries.back().hash))});
    }
    Sqlite("UPDATE records SET channel1 = channel1 + 1 WHERE id = 7");
    messages_.Clear();
    verify->click();
    ASSERT_EQ(Messages().size(), 1);
    EXPECT_TRUE(Messages()[0].startsWith(QStringLiteral("档案已被改动：")))
        << Messages()[0].toStdString();
    EXPECT_NE(Messages()[0].indexOf(QStringLiteral("#")), -1);
    EXPECT_NE(Messages()[0].indexOf(QStringLiteral("\n损坏的类型：改动")), -1) << Messages()[0].toStdString();
}

// --- The open window follows the archive --------------------------------------

// A small download of `count` records from minute `first` of 2024-03-01, as
// another program stores it.
device::DownloadedHistory Records(int first, int count) {
    device::DownloadedHistory h;
    for (int n = first; n < first + count; ++n) {
        char text[64];
        std::snprintf(text, sizeof text, "2024年03月01日%02d时%02d分", n / 60 % 24, n % 60);
        h.records.push_back(ravex::test::StandardRecordOf(text, 20.0 + n % 10, 50.0));
    }
    const std::string bulk = "bulk " + std::to_string(first) + "+" + std::to_string(count);
    h.bulk.assign(bulk.begin(), bulk.end());
    return h;
}

archive::DownloadMeta Elsewhere(int address) {
    archive::DownloadMeta m;
    m.user = "collector";
    m.link = "COM 41";
    m.address = address;
    return m;
}

// The files of this process open on `path`.
int OpenFilesOn(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    const std::string target = real != nullptr ? real : path;
    std::free(real);
    int n = 0;
    for (int fd = 0; fd < 4096; ++fd) {
        char link[4096];
        const ssize_t size =
            ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link);
        n += size > 0 && std::string(link, std::size_t(size)) == target;
    }
    return n;
}

class FollowingArchiveWindow : public ArchiveWindow {
  protected:
    // The window open on the archive that holds the window's own download.
    void OpenWindow() {
        History(30);
        Download();
        ShowWindow();
    }
    void ShowWindow() {
        dlg_->ShowArchiveWindow();
        ASSERT_NE(dlg_->m_dlgArchive, nullptr);
        window_ = dlg_->m_dlgArchive.get();
        loggers_ = window_->findChild<QTreeWidget*>(QStringLiteral("loggers"));
        downloads_ = window_->findChild<QTreeWidget*>(QStringLiteral("downloads"));
        name_ = window_->findChild<QLineEdit*>(QStringLiteral("name"));
    }
    QTreeWidgetItem* Row(const QString& link) {
        for (int i = 0; i < loggers_->topLevelItemCount(); ++i)
            if (loggers_->topLevelItem(i)->text(3) == link)
                return loggers_->topLevelItem(i);
        return nullptr;
    }
    bool Shows(const QString& link, const QString& records) {
        const QTreeWidgetItem* row = Row(link);
        return row != nullptr && row->text(5) == records;
    }
    // Another program's connection storing into the window's archive.
    std::int64_t StoreElsewhere(int address, int first, int count) {
        auto store = Open();
        if (!store)
            return 0;
        auto stored = store->StoreDownload(OpenActorOf(*store), Elsewhere(address), Records(first, count), "通信成功");
        return Value(std::move(stored)).loggerId;
    }

    CArchiveDlg* window_ = nullptr;
    QTreeWidget* loggers_ = nullptr;
    QTreeWidget* downloads_ = nullptr;
    QLineEdit* name_ = nullptr;
};

// What another connection stores or names shows in the open window by
// itself, while the operator's logger, download row, scroll position and
// half-typed name stay as they were.
TEST_F(FollowingArchiveWindow, ShowsWhatAnotherConnectionStoresAndKeepsTheOperatorsPlace) {
    const QString mine = QStringLiteral("COM %1").arg(kCom);
    const QString other = QStringLiteral("COM 41");
    for (int i = 0; i < 24; ++i) StoreElsewhere(7, i, 1);
    OpenWindow();
    ASSERT_EQ(loggers_->topLevelItemCount(), 2);
    loggers_->setCurrentItem(Row(other));
    ASSERT_EQ(downloads_->topLevelItemCount(), 24);
    downloads_->setCurrentItem(downloads_->topLevelItem(10));
    QScrollBar* scroll = downloads_->verticalScrollBar();
    ASSERT_GT(scroll->maximum(), 3) << "the table must scroll for this test";
    scroll->setValue(3);
    name_->setText(QStringLiteral("冷库"));  // typed, not yet named
    const QString lastBefore = Row(other)->text(4);

    // A new logger, and the next download of the one chosen.
    StoreElsewhere(8, 0, 5);
    StoreElsewhere(7, 24, 1);
    ASSERT_TRUE(WaitUntil([&] { return Shows(QStringLiteral("COM 41"), QStringLiteral("25")) &&
                                       loggers_->topLevelItemCount() == 3; },
                          10'000))
        << "the window did not follow the archive";
    EXPECT_EQ(loggers_->currentItem(), Row(other));
    EXPECT_EQ(downloads_->topLevelItemCount(), 25);
    EXPECT_EQ(downloads_->currentItem(), downloads_->topLevelItem(10));
    EXPECT_EQ(scroll->value(), 3);
    EXPECT_EQ(name_->text(), QStringLiteral("冷库"));
    EXPECT_NE(Row(other)->text(4), lastBefore);  // its newest download's time

    // A name given elsewhere.
    std::int64_t mineId = 0;
    for (const auto& l : Value(Open()->Loggers()))
        if (l.link == mine.toStdString())
            mineId = l.id;
    EXPECT_GT(Value(Open()->NameLogger(OpenActorOf(*Open()), mineId, std::string("一号库"))), 0);
    ASSERT_TRUE(WaitUntil([&] { return Row(mine)->text(0) == QStringLiteral("一号库"); }, 10'000));
    EXPECT_EQ(loggers_->currentItem(), Row(other));
    // And the main window's own next download.
    History(40);
    Download();
    ASSERT_TRUE(WaitUntil([&] { return Shows(mine, QStringLiteral("40")); }, 10'000));

    // Closed, it holds no connection and follows nothing; opened again, it
    // shows what came meanwhile.
    EXPECT_GT(OpenFilesOn(path_), 0) << "the watch's connection is not seen";
    window_->hide();
    EXPECT_TRUE(WaitUntil([&] { return OpenFilesOn(path_) == 0; }, 5'000))
        << "the closed window still holds the archive open";
    StoreElsewhere(9, 0, 2);
    QTest::qWait(2 * static_cast<int>(kArchiveWatchInterval.count()));
    EXPECT_EQ(loggers_->topLevelItemCount(), 3);
    dlg_->ShowArchiveWindow();
    EXPECT_EQ(loggers_->topLevelItemCount(), 4);
}

// A download ravexctl makes in its own process, and a name it gives, show
// in the open window.
TEST_F(FollowingArchiveWindow, ShowsWhatRavexctlStoresAndNames) {
    OpenWindow();
    ASSERT_EQ(loggers_->topLevelItemCount(), 1);
    sim::LoggerSimulator::Options options;
    options.portDir = portDir_->Path();
    options.comNumber = kCom + 1;
    sim::LoggerSimulator second(options);
    std::string error;
    ASSERT_TRUE(second.Start(&error)) << error;
    second.WithState([](sim::LoggerState& s) { s.GenerateHistory(12, kStart, 5); });
    const auto ctl = [&](const QStringList& arguments) {
        QProcess run;
        run.start(QStringLiteral(RAVEXCTL_PROGRAM), arguments);
        EXPECT_TRUE(run.waitForFinished(60'000));
        EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    };
    ctl({QStringLiteral("download"), QStringLiteral("--com"), QString::number(kCom + 1),
         QStringLiteral("--output"), QStringLiteral("-"), QStringLiteral("--archive"),
         QString::fromStdString(path_)});
    second.Stop();
    const QString theirs = QStringLiteral("COM %1").arg(kCom + 1);
    ASSERT_TRUE(WaitUntil([&] { return Shows(theirs, QStringLiteral("12")); }, 10'000))
        << "ravexctl's download did not show";
    std::int64_t id = 0;
    for (const auto& l : Value(Open()->Loggers()))
        if (l.link == theirs.toStdString())
            id = l.id;
    ctl({QStringLiteral("archive"), QStringLiteral("name"), QStringLiteral("--logger-id"),
         QString::number(id), QStringLiteral("--name"), QStringLiteral("冷库二号"),
         QStringLiteral("--archive"), QString::fromStdString(path_)});
    ASSERT_TRUE(WaitUntil([&] { return Row(theirs)->text(0) == QStringLiteral("冷库二号"); },
                          10'000));
}

// The wait notices said while it lives, and the threads that said them;
// the notice is taken back however the test ends.
class WaitNotices {
  public:
    WaitNotices() {
        archive::SetWaitNotice([said = said_](const std::string&) {
            const std::lock_guard lock(said->mutex);
            said->threads.push_back(std::this_thread::get_id());
        });
    }
    ~WaitNotices() { archive::SetWaitNotice({}); }
    WaitNotices(const WaitNotices&) = delete;
    WaitNotices& operator=(const WaitNotices&) = delete;
    bool FromAnotherThread() const { return Count(false) > 0; }
    bool FromThisThread() const { return Count(true) > 0; }

  private:
    int Count(bool thisThread) const {
        const std::lock_guard lock(said_->mutex);
        int n = 0;
        for (const auto& id : said_->threads)
            n += (id == std::this_thread::get_id()) == thisThread;
        return n;
    }
    struct Said {
        std::mutex mutex;
        std::vector<std::thread::id> threads;
    };
    std::shared_ptr<Said> said_ = std::make_shared<Said>();
};

// An environment variable set while it lives.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// Another program's exclusive hold of an archive file, taken on a thread of
// its own and let go when asked or, whatever the test does, after `atMost`.
class ExclusiveHold {
  public:
    ExclusiveHold(const std::string& path, std::chrono::milliseconds atMost)
        : thread_([this, path, atMost] { Run(path, atMost); }) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return started_; });
    }
    ~ExclusiveHold() {
        Release();
        thread_.join();
    }
    bool Held() const { return held_.load(); }
    void Release() {
        {
            const std::lock_guard lock(mutex_);
            release_ = true;
        }
        changed_.notify_all();
    }

  private:
    void Run(const std::string& path, std::chrono::milliseconds atMost) {
        const QString name = QStringLiteral("holder %1").arg(quintptr(this));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(QString::fromStdString(path));
            QSqlQuery hold(db);
            if (db.open() && hold.exec(QStringLiteral("BEGIN EXCLUSIVE")))
                held_ = true;
            std::unique_lock lock(mutex_);
            started_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, atMost, [this] { return release_; });
            held_ = false;
            lock.unlock();
            hold.exec(QStringLiteral("COMMIT"));
            hold.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool release_ = false;
    std::atomic<bool> held_{false};
    std::thread thread_;
};

// Closing the program while the watch waits for an archive another program
// holds does not wait out the archive's patience: the watch's poll is ended.
TEST_F(FollowingArchiveWindow, ClosingItWhileTheWatchWaitsForTheArchiveReturnsAtOnce) {
    const ScopedEnv patience("RAVEXTOOL_ARCHIVE_WAIT", "20");
    const WaitNotices notices;
    History(30);
    Download();
    Sqlite("PRAGMA journal_mode=DELETE");
    ShowWindow();
    ExclusiveHold hold(path_, std::chrono::seconds(12));
    ASSERT_TRUE(hold.Held());
    ASSERT_TRUE(WaitUntil([&] { return notices.FromAnotherThread(); }, 10'000))
        << "the watch never waited for the archive";
    dlg_->m_dlgArchive.reset();
    EXPECT_TRUE(hold.Held()) << "closing the window waited until the archive was let go";
}

// What the window does on the UI thread when it follows a change: a
// download stored elsewhere while it is open, its result read by the watch
// and queued, then the archive held by another program before the window
// takes the result in. Nothing may be read on the UI thread: it would wait
// for the hold. A store puts the archive in WAL mode, where nothing keeps
// readers out while the watch is connected, so what is held is a
// rollback-journal copy that the UI thread would open from the setting.
class FollowedWhileHeld : public FollowingArchiveWindow {
  protected:
    // The watch's result of the next change queued, not yet taken in.
    void StoreAndLetTheWatchReadIt(int address, int first, int count) {
        const int queued = window_->FollowsQueued();
        StoreElsewhere(address, first, count);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (window_->FollowsQueued() == queued && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // no events taken
        ASSERT_GT(window_->FollowsQueued(), queued) << "the watch did not read the change";
    }
    // Takes the queued result in while another program holds the archive.
    void TakeItInWhileHeld(const WaitNotices& notices) {
        const std::string copy = dir_.filePath(QStringLiteral("held.sqlite")).toStdString();
        ASSERT_EQ(Open()->Backup(copy), std::nullopt);
        UseArchive(QString::fromStdString(copy));
        {
            ExclusiveHold hold(copy, std::chrono::seconds(10));
            ASSERT_TRUE(hold.Held());
            QCoreApplication::processEvents();
        }
        UseArchive(QString::fromStdString(path_));
        EXPECT_FALSE(notices.FromThisThread()) << "the UI thread read the archive";
    }
};

TEST_F(FollowedWhileHeld, TheLoggerChosenTakesTheDownloadsTheWatchRead) {
    const ScopedEnv patience("RAVEXTOOL_ARCHIVE_WAIT", "3");
    const WaitNotices notices;
    History(30);
    Download();
    for (int i = 0; i < 3; ++i) StoreElsewhere(6, i, 1);
    ShowWindow();
    loggers_->setCurrentItem(Row(QStringLiteral("COM 41")));
    ASSERT_EQ(downloads_->topLevelItemCount(), 3);
    name_->setText(QStringLiteral("冷库"));
    StoreAndLetTheWatchReadIt(6, 3, 1);
    TakeItInWhileHeld(notices);
    EXPECT_TRUE(Shows(QStringLiteral("COM 41"), QStringLiteral("4")));
    EXPECT_EQ(downloads_->topLevelItemCount(), 4);
    EXPECT_EQ(name_->text(), QStringLiteral("冷库"));
}

// Opened on an archive with nothing in it yet, the first download stored
// elsewhere shows with its logger chosen.
TEST_F(FollowedWhileHeld, TheFirstLoggerIsChosenWithTheDownloadsTheWatchRead) {
    const ScopedEnv patience("RAVEXTOOL_ARCHIVE_WAIT", "3");
    const WaitNotices notices;
    ASSERT_NE(Open(), nullptr);  // an empty archive
    ShowWindow();
    ASSERT_EQ(loggers_->topLevelItemCount(), 0);
    StoreAndLetTheWatchReadIt(6, 0, 2);
    TakeItInWhileHeld(notices);
    ASSERT_TRUE(Shows(QStringLiteral("COM 41"), QStringLiteral("2")));
    EXPECT_EQ(loggers_->currentItem(), Row(QStringLiteral("COM 41")));
    EXPECT_EQ(downloads_->topLevelItemCount(), 1);
}

// A result the watch read before the window read the archive afresh is
// older than what the window shows, and is not taken in.
TEST_F(FollowingArchiveWindow, AResultReadBeforeARefreshDoesNotOverwriteIt) {
    OpenWindow();
    const int queued = window_->FollowsQueued();
    StoreElsewhere(6, 0, 2);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (window_->FollowsQueued() == queued && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(window_->FollowsQueued(), queued) << "the watch did not read the change";
    StoreElsewhere(6, 2, 3);
    window_->Refresh();
    ASSERT_TRUE(Shows(QStringLiteral("COM 41"), QStringLiteral("5")));
    QCoreApplication::processEvents();
    EXPECT_TRUE(Shows(QStringLiteral("COM 41"), QStringLiteral("5")));
}

TEST_F(FollowingArchiveWindow, FollowsAPostgresqlArchiveToo) {
    archive::test::PgServer& pg = archive::test::PgServer::Instance();
    if (pg.Missing())
        GTEST_SKIP() << pg.Problem();
    ASSERT_TRUE(pg.Running()) << pg.Problem();
    const std::string database = "follow_" + std::to_string(::getpid());
    ASSERT_EQ(pg.CreateDatabase(database), "");
    path_ = "postgresql://" + pg.superuser() + "@127.0.0.1:" + std::to_string(pg.port()) + "/" +
            database;
    UseArchive(QString::fromStdString(path_));
    OpenWindow();
    ASSERT_EQ(loggers_->topLevelItemCount(), 1);
    const QTreeWidgetItem* mine = loggers_->currentItem();
    StoreElsewhere(5, 0, 3);
    ASSERT_TRUE(WaitUntil([&] { return Shows(QStringLiteral("COM 41"), QStringLiteral("3")); },
                          10'000))
        << "the window did not follow the server's archive";
    EXPECT_EQ(loggers_->currentItem(), mine);
    StoreElsewhere(5, 3, 4);
    ASSERT_TRUE(WaitUntil([&] { return Shows(QStringLiteral("COM 41"), QStringLiteral("7")); },
                          10'000));
}

// The archive window's audit list, read off the UI thread.
class AuditList : public ArchiveWindow {
  protected:
    void TearDown() override {
        audit_.reset();  // before the main window, its parent
        ArchiveWindow::TearDown();
    }
    void Append(int n, const std::string& operation, const std::string& values,
                const std::string& result) {
        auto archive = Open();
        ASSERT_NE(archive, nullptr);
        for (int i = 0; i < n; ++i) {
            archive::AuditEntry entry;
            entry.user = "operator";
            entry.link = "192.168.100.200:5000";
            entry.address = 1 + i % 32;
            entry.operation = operation;
            entry.valuesSent = values;
            entry.result = result;
            ASSERT_TRUE(std::holds_alternative<std::int64_t>(archive->AppendAudit(entry)));
        }
    }
    void Show() {
        audit_ = std::make_unique<CAuditDlg>(dlg_.get());
        audit_->show();
        audit_->Refresh();
        Settle();
    }
    void Settle() {
        ASSERT_TRUE(WaitUntil([&] { return !audit_->Reading(); }, 20'000)) << "the read did not end";
        QCoreApplication::processEvents();
    }
    QTreeWidget* Entries() { return audit_->findChild<QTreeWidget*>(QStringLiteral("entries")); }
    QString Notice() { return audit_->findChild<QLabel*>(QStringLiteral("notice"))->text(); }

    std::unique_ptr<CAuditDlg> audit_;
};

// Every column but the long values shows within the window, the old name a
// text exists to show is whole, a cell cut short has its whole text as its
// tooltip, and the newest entry is in view.
TEST_F(AuditList, ShowsTheNewestEntryAndEveryColumnInTheWindow) {
    Append(60, "设置报警开关", R"({"channel1":true,"channel2":false})", "数据设置成功");
    Append(1, "写入标签上下限",
           R"({"entries":"90:10,85:5,80:0,75:-5,70:-10,65:-15,60:-20,55:-25,50:-30,45:-35"})",
           "通信失败：记录仪没有回答（地址 1，192.168.100.200:5000），请检查连接、地址和记录仪的电源");
    Show();
    QTreeWidget* entries = Entries();
    ASSERT_EQ(entries->topLevelItemCount(), 61);
    EXPECT_EQ(Notice(), QString());
    const QRect view = entries->viewport()->rect();
    QTreeWidgetItem* newest = entries->topLevelItem(60);
    EXPECT_TRUE(view.contains(entries->visualItemRect(newest))) << "the newest entry is not in view";
    EXPECT_FALSE(view.intersects(entries->visualItemRect(entries->topLevelItem(0))));
    QHeaderView* header = entries->header();
    const int values = entries->columnCount() - 1;
    EXPECT_EQ(entries->headerItem()->text(values), QStringLiteral("数值"));
    for (int c = 0; c < values; ++c) {
        SCOPED_TRACE(entries->headerItem()->text(c).toStdString());
        EXPECT_LE(header->sectionViewportPosition(c) + header->sectionSize(c), view.width());
    }
    const QFontMetrics metrics(entries->font());
    const QString oldName = newest->text(4);
    EXPECT_EQ(oldName, QStringLiteral("写入标签上下限（现名 设置温度上下限或设置湿度上下限）"));
    EXPECT_GT(entries->columnWidth(4), metrics.horizontalAdvance(oldName)) << "the old name is cut short";
    for (int c = 0; c <= values; ++c) {
        const QString text = newest->text(c);
        if (metrics.horizontalAdvance(text) >= entries->columnWidth(c)) {
            EXPECT_EQ(newest->toolTip(c), text) << "column " << c;
        }
    }
    // RAVEX_SHOT_DIR=folder: the audit list, to look at.
    if (const char* shots = std::getenv("RAVEX_SHOT_DIR")) {
        audit_->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/audit_list.png"));
    }
}

// A refresh the archive cannot answer leaves no rows of the read before it,
// and says why.
TEST_F(AuditList, AFailedRefreshEmptiesTheListAndSaysWhy) {
    Append(3, "设置报警开关", "{}", "数据设置成功");
    Show();
    ASSERT_EQ(Entries()->topLevelItemCount(), 3);
    const QString gone = dir_.filePath(QStringLiteral("gone/archive.sqlite"));
    UseArchive(gone);
    audit_->findChild<QPushButton*>(QStringLiteral("refresh"))->click();
    Settle();
    EXPECT_EQ(Entries()->topLevelItemCount(), 0);
    EXPECT_EQ(Notice(), QStringLiteral("档案未能打开：档案不存在：") + gone);
    UseArchive(QString::fromStdString(path_));
    audit_->Refresh();
    Settle();
    EXPECT_EQ(Entries()->topLevelItemCount(), 3);
    EXPECT_EQ(Notice(), QString());
}

// Another program holds the archive: the trail is waited for on the
// reader's thread, the windows go on, and closing the list does not wait
// out the archive's patience.
TEST_F(AuditList, AHeldArchiveIsWaitedForOffTheUiThread) {
    const ScopedEnv patience("RAVEXTOOL_ARCHIVE_WAIT", "20");
    const WaitNotices notices;
    Append(3, "设置报警开关", "{}", "数据设置成功");
    Sqlite("PRAGMA journal_mode=DELETE");
    ExclusiveHold hold(path_, std::chrono::seconds(12));
    ASSERT_TRUE(hold.Held());
    audit_ = std::make_unique<CAuditDlg>(dlg_.get());
    audit_->show();
    audit_->Refresh();
    EXPECT_TRUE(audit_->Reading());
    EXPECT_EQ(Notice(), QStringLiteral("正在读取审计记录…"));
    ASSERT_TRUE(WaitUntil([&] { return notices.FromAnotherThread(); }, 10'000))
        << "the read never waited for the archive";
    EXPECT_FALSE(notices.FromThisThread()) << "the UI thread read the archive";
    audit_->Refresh();  // asked again meanwhile: one more read once this one ends
    EXPECT_TRUE(audit_->Reading());
    audit_->hide();
    audit_.reset();
    EXPECT_TRUE(hold.Held()) << "closing the list waited until the archive was let go";
}

}  // namespace
}  // namespace ravex::app
