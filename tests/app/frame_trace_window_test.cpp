// The trace window beside the real main window: the rows of a command on both
// links and of a history download, the trace being on exactly while the window
// is shown, clearing, saving and the row limit.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHideEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest/qtestspontaneevent.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/frame_trace_dlg.h"
#include "app/main_window_fixture.h"
#include "platform/readable_colour.h"
#include "protocol/history_records.h"
#include "link/frame_trace.h"

namespace ravex::app {
namespace {

using namespace ravex::resources;
using Col = CFrameTraceModel::Column;

using test::WaitUntil;

// Puts a shown trace window beside the main window for each test. Rows are produced by pressing
// real commands and are read back through the model; they may still be queued when a command
// returns, so tests call Settle before they count or clear.
class FrameTraceWindow : public MainWindow {
protected:
    void SetUp() override {
        MainWindow::SetUp();
        // The trace is a switch for the whole process. It has to be off here, or a trace left on
        // by an earlier test could pass for the work of this window.
        ASSERT_FALSE(link::FrameTraceOn());
        trace_ = std::make_unique<CFrameTraceDlg>(dlg_.get());
        trace_->show();
    }
    void TearDown() override {
        // The trace window was built on the main window and so goes first. Destroying it must turn
        // the trace off, even when a test ends with the window still shown.
        trace_.reset();
        EXPECT_FALSE(link::FrameTraceOn());
        MainWindow::TearDown();
    }

    CFrameTraceModel& Model() { return *trace_->Model(); }
    int Rows() { return Model().rowCount(); }
    QString Cell(int row, Col column) { return Model().CellText(row, column); }
    // Lets the queued rows reach the table.
    void Settle() {
        // Handling one event may queue another, so a few rounds are made. It does not wait for
        // other threads: a worker must have finished reporting before this is called.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }
    void ReadClock() {
        Click(IDC_READ_CLOCK);
        Settle();
    }
    // The text the link column shows for a TCP connection: host and port, the port being the one
    // the simulator listens on.
    QString TcpLink() { return QStringLiteral("127.0.0.1:%1").arg(Sim().TcpPort()); }

    std::unique_ptr<CFrameTraceDlg> trace_;
};

class FrameTraceWindowOnBothLinks : public FrameTraceWindow,
                                    public ::testing::WithParamInterface<LinkKind> {};
INSTANTIATE_TEST_SUITE_P(Links, FrameTraceWindowOnBothLinks,
                         ::testing::Values(LinkKind::Serial, LinkKind::Tcp), LinkName);

TEST_P(FrameTraceWindowOnBothLinks, ReadingTheClockShowsRequestAndValidReply) {
    UseLink(GetParam());
    // Rows queued while the link was set up must arrive before the clear; otherwise they would
    // come in afterwards and upset the count of two.
    Settle();
    trace_->ClearButton()->click();
    ReadClock();
    ASSERT_EQ(Rows(), 2);
    const QString link =
        GetParam() == LinkKind::Tcp ? TcpLink() : QStringLiteral("COM %1").arg(kCom);
    // Date and time of day down to the millisecond, with nothing before or after.
    const QRegularExpression time(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}$)"));
    for (int row = 0; row < 2; ++row) {
        EXPECT_TRUE(time.match(Cell(row, Col::kTime)).hasMatch()) << Cell(row, Col::kTime).toStdString();
        EXPECT_EQ(Cell(row, Col::kLink), link);
    }
    EXPECT_EQ(Cell(0, Col::kDirection), QStringLiteral("发送"));
    // The last byte is the low byte of the sum of the others: C1 + 01 + 07 + 55 is 0x11E, hence
    // 1E.
    EXPECT_EQ(Cell(0, Col::kBytes), QStringLiteral("C1 01 07 00 00 55 1E"));
    // A sent frame is not checked, so its cell holds a dash. The check column judges replies.
    EXPECT_EQ(Cell(0, Col::kCheck), QStringLiteral("—"));
    EXPECT_EQ(Cell(1, Col::kDirection), QStringLiteral("接收"));
    EXPECT_TRUE(Cell(1, Col::kBytes).startsWith(QStringLiteral("C2 01 07 "))) << Cell(1, Col::kBytes).toStdString();
    // Thirteen bytes, separated by single spaces.
    EXPECT_EQ(Cell(1, Col::kBytes).split(' ').size(), 13);
    EXPECT_EQ(Cell(1, Col::kCheck), QStringLiteral("有效"));
    // What the table view shows is what the model says.
    EXPECT_EQ(trace_->Table()->model()->index(1, Col::kCheck).data().toString(),
              QStringLiteral("有效"));
}

TEST_F(FrameTraceWindow, OneTraceHoldsTheClockReadsOfBothLinksInTurn) {
    UseLink(LinkKind::Serial);
    Settle();
    trace_->ClearButton()->click();
    ReadClock();
    UseLink(LinkKind::Tcp);
    ReadClock();
    ASSERT_EQ(Rows(), 4);
    const QString serial = QStringLiteral("COM %1").arg(kCom);
    // Each row keeps the link it was seen on: the first pair must not change its text when the
    // link is switched.
    const QString links[] = {serial, serial, TcpLink(), TcpLink()};
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(Cell(row, Col::kLink), links[row]);
        EXPECT_EQ(Cell(row, Col::kDirection),
                  row % 2 == 0 ? QStringLiteral("发送") : QStringLiteral("接收"));
    }
    // The same request on both links, each answered validly.
    EXPECT_EQ(Cell(0, Col::kBytes), Cell(2, Col::kBytes));
    EXPECT_EQ(Cell(1, Col::kCheck), QStringLiteral("有效"));
    EXPECT_EQ(Cell(3, Col::kCheck), QStringLiteral("有效"));

    // Runs when the variable names a directory for pictures. It comes last because the failing
    // read adds rows that the checks above do not expect.
    if (const QString dir = qEnvironmentVariable("RAVEX_SNAPSHOT_DIR"); !dir.isEmpty()) {
        // One failed read too, to show what the check column says then.
        sim::Fault sum;
        sum.badChecksum = true;
        Sim().SetFault(0x07, sum);
        UseLink(LinkKind::Serial);
        ReadClock();
        trace_->resize(1000, 420);
        Settle();
        EXPECT_TRUE(trace_->grab().save(QDir(dir).filePath("frame_trace.png")));
    }
}

TEST_F(FrameTraceWindow, AFailingCommandShowsEveryAttemptAndWhy) {
    UseLink(LinkKind::Serial);
    sim::Fault sum;
    sum.badChecksum = true;
    Sim().SetFault(0x07, sum);
    Settle();
    trace_->ClearButton()->click();
    ReadClock();
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("时间读取失败")});
    // Three attempts, each with a request and a rejected reply, but a single message for the
    // operator. The replies are rows 1, 3 and 5, hence the steps of two.
    ASSERT_EQ(Rows(), 6);
    for (int row = 1; row < 6; row += 2) {
        EXPECT_TRUE(Cell(row, Col::kCheck).startsWith(QStringLiteral("无效：校验和 ")))
            << Cell(row, Col::kCheck).toStdString();
    }
}

TEST_F(FrameTraceWindow, AFailedCheckIsRedAndReadableOnALightAndADarkTheme) {
    UseLink(LinkKind::Serial);
    sim::Fault sum;
    sum.badChecksum = true;
    Sim().SetFault(0x07, sum);
    Settle();
    trace_->ClearButton()->click();
    ReadClock();
    ASSERT_GE(Rows(), 2);
    // Asks the model anew at each call, so the colour follows the palette in force at that moment.
    // Row 1 is the first reply.
    const auto failedCheck = [this] {
        return Model().index(1, Col::kCheck).data(Qt::ForegroundRole).value<QBrush>().color();
    };
    EXPECT_EQ(failedCheck(), QColor(0xB0, 0x00, 0x00));
    const QPalette light = QApplication::palette();
    QPalette dark = light;
    dark.setColor(QPalette::Base, QColor(0x1b, 0x1e, 0x20));
    dark.setColor(QPalette::Text, QColor(0xfc, 0xfc, 0xfc));
    QApplication::setPalette(dark);
    const QColor onDark = failedCheck();
    // The palette belongs to the whole application, so it is put back before the checks and later
    // tests see the light one again.
    QApplication::setPalette(light);
    EXPECT_GE(platform::ContrastRatio(onDark, QColor(0x1b, 0x1e, 0x20)),
              platform::kReadableContrast)
        << onDark.name().toStdString();
    // Hue 0 is red: on the dark ground the colour may be lighter, but it must not turn into
    // another one.
    EXPECT_EQ(onDark.hslHue(), 0);
}

TEST_F(FrameTraceWindow, TheTraceIsOnExactlyWhileTheWindowIsShown) {
    EXPECT_TRUE(link::FrameTraceOn());
    // Minimised, the window system hides it: it is still open and keeps tracing.
    QHideEvent minimised;
    // A spontaneous event is one that comes from the window system. The mark is what tells this
    // hide from a call to hide(), which does end the trace.
    QSpontaneKeyEvent::setSpontaneous(&minimised);
    // Handed over as the window system does; sendEvent would clear the mark.
    static_cast<QObject*>(trace_.get())->event(&minimised);
    EXPECT_TRUE(link::FrameTraceOn());
    ReadClock();
    EXPECT_EQ(Rows(), 2);
    // Empties the table first, so that the count of 0 after closing means that no row was added.
    trace_->ClearButton()->click();

    trace_->CloseButton()->click();
    EXPECT_FALSE(trace_->isVisible());
    EXPECT_FALSE(link::FrameTraceOn());
    ReadClock();
    EXPECT_EQ(Rows(), 0);

    // Closing did not destroy the window: shown again, the same object takes up the trace, and its
    // table is still empty.
    trace_->show();
    EXPECT_TRUE(link::FrameTraceOn());
    ReadClock();
    EXPECT_EQ(Rows(), 2);
    trace_->hide();
    EXPECT_FALSE(link::FrameTraceOn());

    // Destroyed while shown: off as well (TearDown checks after the last one).
    trace_->show();
    // Two windows are open and the trace follows the one shown last. Hiding the first must not
    // switch it off for the second, and the rows of the next read go to the second model.
    auto second = std::make_unique<CFrameTraceDlg>(dlg_.get());
    second->show();
    trace_->hide();  // the second window has taken the trace over; it stays on
    EXPECT_TRUE(link::FrameTraceOn());
    ReadClock();
    EXPECT_EQ(second->Model()->rowCount(), 2);
    // The second window is destroyed while shown, without a hide() before it, and the trace still
    // ends.
    second.reset();
    EXPECT_FALSE(link::FrameTraceOn());
}

TEST_F(FrameTraceWindow, ClearEmptiesTheTableAndTheTraceGoesOn) {
    ReadClock();
    ASSERT_EQ(Rows(), 2);
    trace_->ClearButton()->click();
    EXPECT_EQ(Rows(), 0);
    ReadClock();
    EXPECT_EQ(Rows(), 2);
}

TEST_F(FrameTraceWindow, SavingWritesOneTabSeparatedUtf8LinePerRow) {
    UseLink(LinkKind::Tcp);
    Settle();
    trace_->ClearButton()->click();
    ReadClock();
    ASSERT_EQ(Rows(), 2);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // Checks a saved file against the two rows of the table. An ASSERT in here ends the lambda and
    // not the test.
    auto expectLines = [&](const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        ASSERT_EQ(lines.size(), 3);  // two rows and what follows the last line end
        EXPECT_EQ(lines[2], QString());
        // The columns in the order of the table: time, link, direction, bytes and check.
        EXPECT_EQ(lines[0].split('\t'),
                  (QStringList{Cell(0, Col::kTime), TcpLink(), QStringLiteral("发送"),
                               QStringLiteral("C1 01 07 00 00 55 1E"), QStringLiteral("—")}));
        // value() gives an empty text when a column is missing, so a short line fails the
        // comparison instead of reading past the end.
        EXPECT_EQ(lines[1].split('\t').value(4), QStringLiteral("有效"));
    };

    const QString direct = dir.filePath(QStringLiteral("direct.txt"));
    EXPECT_TRUE(trace_->SaveTo(direct));
    expectLines(direct);

    // Through the button and the file dialog: a name without an ending gets ".txt".
    messages_.savePath = dir.filePath(QStringLiteral("chosen"));
    trace_->SaveButton()->click();
    // One dialog so far: SaveTo, called directly above, asks for no name.
    ASSERT_EQ(messages_.fileDialogs.size(), 1u);
    expectLines(dir.filePath(QStringLiteral("chosen.txt")));

    // Cancelled: nothing written, nothing said.
    messages_.savePath.reset();
    trace_->SaveButton()->click();
    // The messages were not cleared in this test, so this covers the two successful saves as well:
    // they are silent too.
    EXPECT_TRUE(Messages().isEmpty()) << Messages().join('|').toStdString();
}

TEST_F(FrameTraceWindow, AFailedSaveSaysSoAndLeavesAnEarlierFileAlone) {
    // Gives the trace two rows, so that there is something to write.
    ReadClock();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    messages_.Clear();
    EXPECT_FALSE(trace_->SaveTo(dir.filePath(QStringLiteral("no/such/dir.txt"))));
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("通信记录保存失败")});

    // A device takes the file but none of its bytes. It is written into, never
    // replaced by a file of the same name.
    const char* const kFull = "/dev/full";
    // The device accepts an open and fails each write for lack of space. Systems without it skip
    // this part.
    if (std::filesystem::is_character_file(kFull)) {
        messages_.Clear();
        EXPECT_FALSE(trace_->SaveTo(QString::fromLatin1(kFull)));
        EXPECT_EQ(Messages(), QStringList{QStringLiteral("通信记录保存失败")});
        EXPECT_TRUE(std::filesystem::is_character_file(kFull)) << "the device was replaced";
    }
    // The disk fills up in the middle of the save: the earlier file of that
    // name keeps what it had.
    const QString earlier = dir.filePath(QStringLiteral("earlier.txt"));
    {
        // The block closes the file, so its eight bytes are on disk before the save begins.
        QFile file(earlier);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("earlier\n");
    }
    // The text to be saved must exceed the limit set below, or the save would fit and succeed.
    ASSERT_GT(trace_->Model()->RowLine(0).size() + trace_->Model()->RowLine(1).size(), 64);
    messages_.Clear();
    rlimit normal{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &normal), 0);
    // Copies the hard limit unchanged and lowers the soft one, which the process may raise again
    // afterwards.
    rlimit tight = normal;
    tight.rlim_cur = 64;  // bytes any file of this process may reach
    // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it turns
    // into a failed write that the save can report, so this has to come before the limit is set.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    const bool saved = trace_->SaveTo(earlier);
    // The limit holds for every file the process writes, the test's own output included, so it
    // covers the save alone. It is lifted before the signal gets its old handler back and before
    // anything is checked.
    setrlimit(RLIMIT_FSIZE, &normal);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(saved);
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("通信记录保存失败")});
    QFile file(earlier);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("earlier\n"));
}

TEST_F(FrameTraceWindow, AHistoryDownloadShowsItsBulkReplyAsOneRowWithItsSize) {
    constexpr int kRecords = 300;
    Sim().WithState([](sim::LoggerState& s) { s.GenerateHistory(kRecords, {2009, 3, 5, 8, 7, 0}, 10); });
    UseLink(LinkKind::Serial);
    Settle();
    trace_->ClearButton()->click();
    Click(IDC_DOWNLOAD);
    // The press returns while the download still runs, so its end has to be awaited. Settle then
    // brings in rows the worker had reported but the table had not taken yet.
    ASSERT_TRUE(WaitUntil([&] { return !dlg_->IsDownloadRunning(); }, 60'000));
    Settle();
    ASSERT_EQ(Messages(), QStringList{QStringLiteral("通信成功")});

    const int expected = protocol::HistoryBulkLength(kRecords);
    // A bulk reply is shown by its full length and its first bytes, with dots for the rest. The
    // length is worked out from the record count, so a reply traced in part would not match.
    const QString head = QStringLiteral("共 %1 字节: C2 01 17 ").arg(expected);
    int bulkRows = 0;
    int bulkRow = -1;
    // Goes through the whole table, because a bulk reply split over several rows would show up as
    // a count above one.
    for (int row = 0; row < Rows(); ++row) {
        if (Cell(row, Col::kBytes).startsWith(QStringLiteral("共 "))) {
            ++bulkRows;
            bulkRow = row;
        }
    }
    ASSERT_EQ(bulkRows, 1);
    EXPECT_TRUE(Cell(bulkRow, Col::kBytes).startsWith(head)) << Cell(bulkRow, Col::kBytes).toStdString();
    EXPECT_TRUE(Cell(bulkRow, Col::kBytes).endsWith(QStringLiteral(" ...")));
    EXPECT_EQ(Cell(bulkRow, Col::kCheck), QStringLiteral("有效"));
    EXPECT_EQ(Cell(bulkRow, Col::kDirection), QStringLiteral("接收"));
    EXPECT_EQ(Cell(bulkRow, Col::kLink), QStringLiteral("COM %1").arg(kCom));
    // Right before it, the bulk request: 0x17 with the record count.
    ASSERT_GE(bulkRow, 1);
    EXPECT_EQ(Cell(bulkRow - 1, Col::kDirection), QStringLiteral("发送"));
    // Built by the protocol code for device 1 and the full record count, so the row is compared
    // with the complete frame.
    const protocol::Bytes request = protocol::BuildReadHistoryRecordsRequest(1, kRecords);
    EXPECT_EQ(Cell(bulkRow - 1, Col::kBytes), QString::fromStdString(link::HexText(request)));
}

TEST_F(FrameTraceWindow, AHistoryReplyThatNeverComesIsShownAsNoReply) {
    Sim().WithState([](sim::LoggerState& s) { s.GenerateHistory(50); });
    sim::Fault silent;
    silent.noReply = true;
    // Limits the silence to the bulk reply. The exchange that asks for the size before it is still
    // answered, so the download gets as far as the bulk request.
    silent.bulkOnly = true;
    Sim().SetFault(0x17, silent);
    UseLink(LinkKind::Serial);
    Settle();
    trace_->ClearButton()->click();
    Click(IDC_DOWNLOAD);
    // The operator gives up waiting for the bulk reply.
    ASSERT_TRUE(WaitUntil([&] { return Rows() >= 3; }, 10'000));  // size pair, bulk request
    auto* cancel = qobject_cast<QAbstractButton*>(dlg_->m_dlgProgress->GetDlgItem(IDCANCEL));
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    ASSERT_TRUE(WaitUntil([&] { return !dlg_->IsDownloadRunning(); }, 8'000));
    Settle();
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("下载已取消")});
    ASSERT_GE(Rows(), 1);
    const int last = Rows() - 1;
    // The wait that was given up still gets a row of its own, the last one, with a length of 0.
    EXPECT_EQ(Cell(last, Col::kBytes), QStringLiteral("共 0 字节"));
    EXPECT_EQ(Cell(last, Col::kCheck), QStringLiteral("无应答"));
}

TEST_F(FrameTraceWindow, KeepsTheNewestRowsUpToItsLimit) {
    constexpr int kExtra = 10;
    // From a thread of its own, as the download worker reports.
    std::thread reporter([] {
        for (int i = 0; i < kMaxTraceRows + kExtra; ++i) {
            link::FrameTraceEvent event;
            event.link = "COM 9";
            event.direction = link::TraceDirection::Received;
            // Numbers the frames through their two bytes, high byte first, so that a row tells
            // which report it came from: report 10 reads 00 0A.
            event.bytes = {static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
            event.totalLength = 2;
            event.check = link::ReplyCheck::Short;
            event.expectedLength = 13;
            link::ReportFrame(event);
        }
    });
    // All reports are made before the events are handled, so Settle finds the complete backlog
    // waiting and the limit is tested on rows arriving in bulk.
    reporter.join();
    Settle();
    ASSERT_EQ(Rows(), kMaxTraceRows);
    auto hexOf = [](int i) {
        return QStringLiteral("%1 %2").arg(i >> 8 & 0xFF, 2, 16, QLatin1Char('0'))
            .arg(i & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
    };
    // Ten reports more than the table holds push out the ten oldest, 0 to 9, so the first row is
    // report 10.
    EXPECT_EQ(Cell(0, Col::kBytes), hexOf(kExtra));
    EXPECT_EQ(Cell(kMaxTraceRows - 1, Col::kBytes), hexOf(kMaxTraceRows + kExtra - 1));

    // And so on, row by row, once the table is full.
    ReadClock();
    ASSERT_EQ(Rows(), kMaxTraceRows);
    // The request and the reply of the clock read push out two more rows, so the table now starts
    // with report 12, 00 0C.
    EXPECT_EQ(Cell(0, Col::kBytes), hexOf(kExtra + 2));
    // The reported frames were marked as too short, so a valid check in the last row can come only
    // from the clock reply.
    EXPECT_EQ(Cell(kMaxTraceRows - 1, Col::kCheck), QStringLiteral("有效"));
}

}  // namespace
}  // namespace ravex::app
