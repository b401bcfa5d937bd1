// The port doctor in the real main window, offscreen: the explanation that
// follows a command's failure message when its port could not be opened, the
// COM edit's tooltip, and the diagnosis window from the context menu.
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/main_window_fixture.h"
#include "app/port_doctor_dlg.h"
#include "protocol/device_requests.h"
#include "protocol/history_records.h"
#include "link/port_doctor.h"
#include "link/port_hold.h"
#include "link/serial_port.h"
#include "support/fake_system_tree.h"

namespace ravex::app {
namespace {

using namespace ravex::resources;

// Drives the real main window against a simulated logger whose pty is reached through a COM link,
// and breaks the port in a different way in each test: link removed, held by a process, mode
// refused, link dangling. Most tests then read the recorded message boxes in order, the command's
// own failure first and the diagnosis second. The once-per-COM memory and the noted open failure
// live outside the window, so the fixture resets both before each test. The last tests read the
// diagnosis window's table through small lookup helpers that find a row by its device text.
const QString kCaption = QString::fromUtf8(kPortDoctorCaption);

using test::WaitUntil;

// The kernel keeps this name cut to 15 characters, so it can differ from the program's file name.
// The busy-port test compares against it for that reason.
std::string OwnComm() {
    std::ifstream in("/proc/self/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

class PortDoctorWindow : public MainWindow {
  protected:
    void SetUp() override {
        MainWindow::SetUp();
        // A COM that an earlier test had explained would otherwise stay silent here, and the tests
        // that expect two messages would see one.
        ForgetShownPortDiagnoses();
        // Drops an open failure noted before this test, which the first failing command could
        // otherwise take for its own.
        link::ClearPortOpenFailure();
        EnablePortDiagnosis(true);
    }
    void TearDown() override {
        // Switched off again before the base teardown, so that the setting does not carry over to
        // other window tests run in the same process.
        EnablePortDiagnosis(false);
        MainWindow::TearDown();
    }
    // The operator unplugged the adapter: COM kCom's link is gone.
    void Unplug() { std::filesystem::remove(Sim().ComLinkPath()); }
    // The download runs on a worker thread, so the click returns before it ends. A timeout here
    // ends only this helper: the calling test goes on with its own checks.
    void Download() {
        Click(IDC_DOWNLOAD);
        ASSERT_TRUE(WaitUntil([&] { return !dlg_->IsDownloadRunning(); }, 60'000))
            << "the download did not end";
    }
};

TEST_F(PortDoctorWindow, AbsentDeviceIsExplainedAfterTheFailureMessageOncePerCom) {
    Unplug();
    Click(IDC_READ_VERSION);
    ASSERT_EQ(Messages().size(), 2) << Messages().join("\n---\n").toStdString();
    EXPECT_EQ(Messages()[0], QString::fromUtf8(protocol::kMsgReadFailed));
    // This refers into the recorded list itself, so every check on it comes before the next click
    // adds to that list.
    const test::RecordedMessage& second = messages_.messages[1];
    EXPECT_EQ(second.caption, kCaption);
    EXPECT_EQ(second.icon, platform::MessageIcon::Information);
    EXPECT_EQ(second.parent, dlg_.get());
    EXPECT_TRUE(second.text.contains(QStringLiteral("COM 3 没有对应的设备")));
    EXPECT_TRUE(second.text.contains(QString::fromStdString(portDir_->Path())));
    EXPECT_TRUE(second.text.contains(QStringLiteral("ttyUSB0 变成 ttyUSB1")));
    EXPECT_TRUE(second.text.contains(QStringLiteral("现有的串口设备")));

    // The same COM again, by another command and channel: its own message only.
    Click(IDC_READ_VERSION);
    Click(IDC_READ_RECORD_PARAMS);
    // The list must hold exactly two more entries, one for each click. A repeated explanation
    // would make it longer and fail the comparison.
    EXPECT_EQ(Messages().mid(2), QStringList(2, QString::fromUtf8(protocol::kMsgReadFailed)));

    // Another COM number is explained once in its turn.
    SetText(IDC_COM_NUMBER, "251");
    Click(IDC_READ_CLOCK);
    // Two messages from the first read, one from each of the two repeats and two for COM 251 make
    // six, so the new pair sits at indexes 4 and 5.
    ASSERT_EQ(Messages().size(), 6);
    EXPECT_EQ(Messages()[4], QStringLiteral("时间读取失败"));
    EXPECT_TRUE(Messages()[5].contains(QStringLiteral("COM 251 没有对应的设备")));
}

// A port another process holds for a run (the COM device, or a TCP
// endpoint's lock) is busy for the window at once: the command's own failure
// message, then who holds it, by pid; nothing goes out.
TEST_F(PortDoctorWindow, APortHeldByAnotherRunIsBusyAtOnceAndNamesItsHolder) {
    // The pid in the name keeps test runs side by side apart. HOME is changed before the fork, so
    // the window and the child that holds the port see the same directory.
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("ravex-held-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    // Copied into a string at once, because the setenv below may overwrite what getenv returned.
    const std::string oldHome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    setenv("HOME", home.c_str(), 1);
    for (const LinkKind link : {LinkKind::Serial, LinkKind::Tcp}) {
        SCOPED_TRACE(link == LinkKind::Serial ? "serial" : "tcp");
        UseLink(link);
        // What the serial pass has already explained must not silence the TCP pass.
        ForgetShownPortDiagnoses();
        // The child sends one byte through this pipe once it has tried to take the port. The other
        // pipe never carries data: the parent closes its write end and the child's read returns at
        // end of file. That works only because the child closes its own copy of that end first.
        int ready[2];
        int release[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(release), 0);
        // Fetched before the fork. Only the calling thread exists in the child, so the child works
        // from plain values and does not ask the simulator.
        const int tcpPort = Sim().TcpPort();
        const pid_t child = fork();
        if (child == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const link::PortHold hold = link == LinkKind::Serial
                                            ? link::PortHold::Serial(kCom)
                                            : link::PortHold::Endpoint("127.0.0.1", tcpPort);
            const char held = hold.Held() ? '1' : '0';
            (void)!::write(ready[1], &held, 1);
            char done = 0;
            (void)!::read(release[0], &done, 1);  // until the parent lets go
            // Leaves without destructors or exit handlers, so the child does not tear down its
            // copy of the window and the test framework. The hold lasts until this point.
            _exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        char held = 0;
        // Blocks until the child has tried to take the port, so the click below cannot come too
        // early. If the child died first, the read would return 0 and the test would stop here.
        ASSERT_EQ(::read(ready[0], &held, 1), 1);
        EXPECT_EQ(held, '1');
        // Emptied just before the click, so that the later check for no requests speaks of this
        // command alone.
        Sim().ClearRequests();
        messages_.Clear();
        Click(IDC_READ_CLOCK);
        ::close(release[1]);
        ::close(ready[0]);
        int status = 0;
        // Besides reaping the child, this makes sure the process and its hold are gone before the
        // command is tried again.
        waitpid(child, &status, 0);

        ASSERT_EQ(Messages().size(), 2) << Messages().join("\n---\n").toStdString();
        EXPECT_EQ(Messages()[0], QString::fromUtf8(protocol::kMsgClockReadFailed));
        EXPECT_TRUE(Messages()[1].contains(QStringLiteral("正被另一个程序占用")))
            << Messages()[1].toStdString();
        EXPECT_TRUE(Messages()[1].contains(QStringLiteral("PID %1").arg(child))) << Messages()[1].toStdString();
        EXPECT_TRUE(Sim().Requests().empty());

        // Let go, the same command goes through.
        messages_.Clear();
        Click(IDC_READ_CLOCK);
        EXPECT_TRUE(Messages().isEmpty()) << Messages().join("\n---\n").toStdString();
    }
    setenv("HOME", oldHome.c_str(), 1);
    std::filesystem::remove_all(home);
}

TEST_F(PortDoctorWindow, EveryWayToThePortIsFollowedByTheExplanation) {
    struct Case {
        const char* name;
        int kind;  // logger kind in combo 1098
        LinkKind link;
        const char* failure;
        // Left empty for the two download cases, which the loop then starts through Download() so
        // that it can wait for the worker thread.
        std::function<void(CRavexToolDlg&)> start;
    };
    const Case cases[] = {
        // The shared channel's fixed and variable-length exchanges.
        {"Transact", 1, LinkKind::Serial, protocol::kMsgClockReadFailed,
         [](CRavexToolDlg& d) { d.OnReadClock(); }},
        {"TransactVar", 1, LinkKind::Serial, protocol::kMsgReadFailed,
         [](CRavexToolDlg& d) { d.OnReadRecordParams(); }},
        // The label download's own exchange, then the bulk port after a size
        // read over TCP; both from the download's worker thread.
        {"DirectSerial", 4, LinkKind::Serial, protocol::kMsgDownloadFailed, nullptr},
        {"BulkPort", 1, LinkKind::Tcp, protocol::kMsgDownloadFailed, nullptr},
    };
    // Five records ten minutes apart give the download cases something to fetch.
    Sim().WithState([](sim::LoggerState& s) { s.GenerateHistory(5, {2009, 3, 5, 8, 7, 0}, 10); });
    // The bulk reply cannot start on a port that is not there: no need to wait long.
    dlg_->LimitBulkFirstByteWait(std::chrono::milliseconds(300));
    // Only the COM link goes. TCP still answers, so the BulkPort case gets past its size read and
    // fails at the serial port, which is why it too expects COM 3 in the explanation.
    Unplug();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All four cases fail on COM 3, so without this only the first would be explained.
        ForgetShownPortDiagnoses();
        messages_.Clear();
        ChooseKind(c.kind);
        UseLink(c.link);
        if (c.start) {
            c.start(*dlg_);
        } else {
            Download();
        }
        ASSERT_EQ(Messages().size(), 2) << Messages().join("\n---\n").toStdString();
        EXPECT_EQ(Messages()[0], QString::fromUtf8(c.failure));
        EXPECT_EQ(messages_.messages[1].caption, kCaption);
        EXPECT_TRUE(Messages()[1].contains(QStringLiteral("COM 3 没有对应的设备")));
    }
}

// In these cases the port or connection opens and the exchange itself fails, so the command's
// message must stand alone.
TEST_F(PortDoctorWindow, FailuresOtherThanTheOpenAreNotExplained) {
    sim::Fault silent;
    silent.noReply = true;
    sim::Fault badFrame;
    badFrame.badChecksum = true;
    struct Case {
        const char* name;
        LinkKind link;
        sim::Fault fault;
    };
    const Case cases[] = {
        {"SerialNoReply", LinkKind::Serial, silent},
        {"SerialBadFrame", LinkKind::Serial, badFrame},
        {"TcpNoReply", LinkKind::Tcp, silent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages_.Clear();
        UseLink(c.link);
        Sim().SetFault(std::nullopt, c.fault);
        Click(IDC_READ_VERSION);
        // Comparing the whole list also catches an unwanted second message.
        EXPECT_EQ(Messages(), QStringList{QString::fromUtf8(protocol::kMsgReadFailed)});
    }
    // A success in between leaves nothing behind for a later failure either.
    Sim().ClearFaults();
    UseLink(LinkKind::Serial);
    messages_.Clear();
    // A serial command that succeeds, followed by a TCP one that fails: a note left over from the
    // serial open would show up as a diagnosis after the TCP failure.
    Click(IDC_READ_VERSION);
    UseLink(LinkKind::Tcp);
    FailEverything();
    Click(IDC_READ_VERSION);
    for (const test::RecordedMessage& m : messages_.messages) {
        EXPECT_NE(m.caption, kCaption) << m.text.toStdString();
    }
}

TEST_F(PortDoctorWindow, BusyPortNamesTheProcessHoldingIt) {
    const int holder = ::open(Sim().PtyPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // A flock belongs to the open file description, not to the process. The window's own open of
    // the same pty is therefore refused although both are in this process, and the holder to be
    // named is the test itself.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    Click(IDC_READ_VERSION);
    ::close(holder);
    ASSERT_EQ(Messages().size(), 2) << Messages().join("\n---\n").toStdString();
    EXPECT_EQ(Messages()[0], QString::fromUtf8(protocol::kMsgReadFailed));
    const QString text = Messages()[1];
    EXPECT_TRUE(text.contains(QStringLiteral("正被另一个程序占用"))) << text.toStdString();
    EXPECT_TRUE(text.contains(
        QStringLiteral("%1（PID %2）").arg(QString::fromStdString(OwnComm())).arg(getpid())))
        << text.toStdString();
}

TEST_F(PortDoctorWindow, PermissionDeniedShowsTheGroupFix) {
    const std::string pty = Sim().PtyPath();
    struct stat st {};
    ASSERT_EQ(stat(pty.c_str(), &st), 0);
    const group* gr = getgrgid(st.st_gid);
    // A group id without an entry in the group database is expected by its number.
    const std::string groupName = gr != nullptr ? gr->gr_name : std::to_string(st.st_gid);
    ASSERT_EQ(chmod(pty.c_str(), 0), 0);
    // Puts the mode back on every way out of the test, including a failed assertion, the early
    // return and the skip. The mask drops the file type bits: 020620 for a character device
    // becomes 0620.
    struct Restore {
        std::string path;
        mode_t mode;
        ~Restore() { chmod(path.c_str(), mode); }
    } restore{pty, st.st_mode & 07777};

    if (geteuid() != 0) {
        // Not root: the mode itself refuses us, so the whole window runs.
        Click(IDC_READ_VERSION);
        ASSERT_EQ(Messages().size(), 2);
        const passwd* pw = getpwuid(geteuid());
        ASSERT_NE(pw, nullptr);
        EXPECT_TRUE(Messages()[1].contains(
            QString::fromStdString("sudo usermod -aG " + groupName + " " + pw->pw_name)))
            << Messages()[1].toStdString();
        return;
    }
    // Root is never refused: the open and its explanation run in a child that
    // has dropped to nobody, which needs to see into the port directory.
    ASSERT_EQ(chmod(portDir_->Path().c_str(), 0755), 0);
    const passwd* nobody = getpwuid(65534);
    ASSERT_NE(nobody, nullptr);
    const std::string expected = "sudo usermod -aG " + groupName + " " + nobody->pw_name;
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        // The order matters: once the user id is dropped, the process may no longer change its
        // groups. Exit status 77 tells the parent that the drop failed, and the test is then
        // skipped.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(77);
        }
        // The child starts with a copy of the parent's state, so any earlier note is dropped
        // before the open under test.
        link::ClearPortOpenFailure();
        const bool refused = link::OpenExclusiveDevice(kCom) < 0;
        const auto note = link::TakePortOpenFailure();
        std::string text = "no note";
        if (note) {
            text = link::DiagnosisText(link::ProbeOpenFailure(link::SystemPaths(), note->comNumber,
                                                              note->path, note->error));
        }
        (void)!::write(pipeFds[1], text.data(), text.size());
        // Status 0 needs all three: the open refused, a note left behind, and EACCES as its error.
        // Another reason for the refusal gives 1.
        _exit(refused && note && note->error == EACCES ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    // Reads to end of file before waiting for the child, so a long text cannot fill the pipe and
    // leave both sides stuck. The parent has closed its own write end, without which the end would
    // never come.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "cannot drop to an unprivileged user here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    EXPECT_NE(text.find("注销并重新登录"), std::string::npos) << text;
}

TEST_F(PortDoctorWindow, ComTooltipSaysWhenTheLinkLeadsNowhere) {
    auto* edit = dlg_->GetDlgItem(IDC_COM_NUMBER);
    const QString link = QString::fromStdString(Sim().ComLinkPath());
    EXPECT_EQ(edit->toolTip(), QStringLiteral("COM 3 → %1").arg(link));  // a pty: nothing more
    Unplug();
    // The link exists again but its target does not, which is a different state from the missing
    // link that Unplug() leaves.
    std::filesystem::create_symlink(portDir_->Path() + "/unplugged", Sim().ComLinkPath());
    // Going to 4 and back makes the second call a real change of text. Setting 3 over 3 would give
    // the edit nothing new to react to.
    SetText(IDC_COM_NUMBER, "4");
    SetText(IDC_COM_NUMBER, "3");
    EXPECT_EQ(edit->toolTip(), QStringLiteral("COM 3 → %1 (没有设备)").arg(link));
}

// Does nothing unless RAVEX_SNAPSHOT_DIR is set. When it is, an image that cannot be written fails
// the test.
void SaveSnapshot(QWidget& window, const QString& name) {
    const QString dir = qEnvironmentVariable("RAVEX_SNAPSHOT_DIR");
    if (dir.isEmpty()) {
        return;
    }
    QDir().mkpath(dir);
    EXPECT_TRUE(window.grab().save(dir + "/" + name)) << name.toStdString();
}

// A cell without an item reads as empty text, and so does a row outside the table, such as the -1
// from RowOf. A check that a cell is empty therefore proves something only for a row known to
// exist.
QString Cell(QTableWidget* table, int row, int column) {
    QTableWidgetItem* item = table->item(row, column);
    return item != nullptr ? item->text() : QString();
}

// Matches by prefix because the device cell of a link goes on with an arrow and its target. The
// first match wins, so the prefix has to be distinct among the rows; -1 means none.
int RowOf(QTableWidget* table, const QString& devicePrefix) {
    for (int row = 0; row < table->rowCount(); ++row) {
        if (Cell(table, row, CPortDoctorDlg::kDevice).startsWith(devicePrefix)) {
            return row;
        }
    }
    return -1;
}

TEST_F(PortDoctorWindow, ContextMenuOpensTheDiagnosisWindowWhichRefreshes) {
    // Choose the entry in the real context menu by its mnemonic.
    bool chosen = false;
    // Set up before the event is sent, because the menu runs its own event loop and sendEvent
    // returns only after it closes. The timer fires inside that loop, and the flag shows that a
    // menu was really there.
    QTimer::singleShot(100, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            chosen = true;
            QTest::keyClick(menu, Qt::Key_D);
        }
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                            dlg_->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(dlg_.get(), &event);
    ASSERT_TRUE(chosen);
    ASSERT_NE(dlg_->m_dlgPortDoctor, nullptr);
    CPortDoctorDlg& doctor = *dlg_->m_dlgPortDoctor;
    EXPECT_TRUE(doctor.isVisible());
    EXPECT_EQ(doctor.windowTitle(), kCaption);
    EXPECT_TRUE(Messages().isEmpty());

    QTableWidget* table = doctor.Table();
    const QString link = QString::fromStdString(Sim().ComLinkPath());
    const int row = RowOf(table, link);
    ASSERT_GE(row, 0);
    EXPECT_EQ(Cell(table, row, CPortDoctorDlg::kDevice),
              link + " → " + QString::fromStdString(Sim().PtyPath()));
    EXPECT_EQ(Cell(table, row, CPortDoctorDlg::kCom), QStringLiteral("COM 3"));
    EXPECT_EQ(Cell(table, row, CPortDoctorDlg::kAccess), QStringLiteral("可以"));
    EXPECT_TRUE(Cell(table, row, CPortDoctorDlg::kDriver).isEmpty());  // a pty has none
    EXPECT_TRUE(doctor.ServiceLine()->text().contains(QStringLiteral("brltty：")));
    EXPECT_TRUE(doctor.ServiceLine()->text().contains(QStringLiteral("ModemManager：")));
    SaveSnapshot(doctor, QStringLiteral("port-doctor-pty.png"));

    Unplug();
    doctor.RefreshButton()->click();
    EXPECT_LT(RowOf(table, link), 0);
    doctor.CloseButton()->click();
    EXPECT_FALSE(doctor.isVisible());
    // Shown again: probed afresh.
    std::filesystem::create_symlink(Sim().PtyPath(), Sim().ComLinkPath());
    dlg_->ShowPortDoctor();
    EXPECT_TRUE(doctor.isVisible());
    EXPECT_GE(RowOf(table, link), 0);
}

TEST_F(PortDoctorWindow, DiagnosisWindowShowsUsbAdaptersAndServices) {
    test::FakeSystemTree tree;
    tree.Write("dev/ttyUSB0", "");
    chmod(tree.Dev("ttyUSB1").c_str(), 0);
    // The window gets its paths from a callable instead of the real system. The callable refers to
    // the tree, which is declared first and so outlives the window.
    CPortDoctorDlg doctor(dlg_.get(), [&] { return tree.paths; });
    doctor.show();
    QTableWidget* table = doctor.Table();
    ASSERT_EQ(table->rowCount(), 4);  // ttyACM0, ttyS0, ttyUSB0, ttyUSB1
    const int ftdi = RowOf(table, QString::fromStdString(tree.Dev("ttyUSB0")));
    ASSERT_GE(ftdi, 0);
    const std::pair<int, QString> expected[] = {
        {CPortDoctorDlg::kDevice, QString::fromStdString(tree.Dev("ttyUSB0"))},
        {CPortDoctorDlg::kCom, QStringLiteral("COM 1")},
        {CPortDoctorDlg::kAccess, QStringLiteral("可以")},
        {CPortDoctorDlg::kDriver, QStringLiteral("ftdi_sio")},
        {CPortDoctorDlg::kUsbId, QStringLiteral("0403:6001")},
        {CPortDoctorDlg::kProduct, QStringLiteral("FT232R USB UART")},
        {CPortDoctorDlg::kById, QString::fromLatin1(test::FakeSystemTree::kFtdiById)},
    };
    for (const auto& [column, text] : expected) {
        EXPECT_EQ(Cell(table, ftdi, column), text) << column;
    }
    const int acm = RowOf(table, QString::fromStdString(tree.Dev("ttyACM0")));
    EXPECT_EQ(Cell(table, acm, CPortDoctorDlg::kUsbId), QStringLiteral("2341:0043"));
    EXPECT_TRUE(Cell(table, acm, CPortDoctorDlg::kCom).isEmpty());  // COM 1 is ttyUSB0's
    if (geteuid() != 0) {                                           // root may open anything
        const int denied = RowOf(table, QString::fromStdString(tree.Dev("ttyUSB1")));
        EXPECT_EQ(Cell(table, denied, CPortDoctorDlg::kAccess), QStringLiteral("不能（无权限）"));
    }
    EXPECT_EQ(doctor.ServiceLine()->text(),
              QStringLiteral("brltty：正在运行（PID 101）    ModemManager：正在运行（PID 202）"));
    SaveSnapshot(doctor, QStringLiteral("port-doctor-usb.png"));

    // A replug renumbers the adapter: 刷新 shows it under its new name.
    std::filesystem::rename(tree.Dev("ttyUSB0"), tree.Dev("ttyUSB2"));
    std::filesystem::remove(tree.Path("dev/serial/by-id/") + test::FakeSystemTree::kFtdiById);
    std::filesystem::create_symlink(
        "../../ttyUSB2", tree.Path("dev/serial/by-id/") + test::FakeSystemTree::kFtdiById);
    doctor.RefreshButton()->click();
    const int moved = RowOf(table, QString::fromStdString(tree.Dev("ttyUSB2")));
    ASSERT_GE(moved, 0);
    EXPECT_EQ(Cell(table, moved, CPortDoctorDlg::kById),
              QString::fromLatin1(test::FakeSystemTree::kFtdiById));
    // The COM number follows the new device name and not the adapter: ttyUSB0 was COM 1, and
    // ttyUSB2 is COM 3.
    EXPECT_EQ(Cell(table, moved, CPortDoctorDlg::kCom), QStringLiteral("COM 3"));
}

}  // namespace
}  // namespace ravex::app
