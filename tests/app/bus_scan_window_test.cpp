// The bus scan window against a simulator answering addresses 1, 3 and 7 on
// one line: the table shows exactly those, "使用此地址" puts one into the
// address edit, and "取消" ends a long scan early with what it found.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "app/batch_dlg.h"
#include "app/bus_scan_dlg.h"
#include "app/main_window_fixture.h"
#include "app/window_archive.h"
#include "link/port_doctor.h"
#include "link/port_hold.h"
#include "link/serial_port.h"
#include "support/dead_endpoint.h"

namespace ravex::app {
namespace {

using namespace ravex::resources;
using test::WaitUntil;

// Each test runs once for every link in the list at the end of the file. The simulator already
// answers at address 1; SetUp adds 3 and 7 before the scan window opens.
class BusScanWindow : public MainWindowOnBothLinks {
  protected:
    void SetUp() override {
        MainWindowOnBothLinks::SetUp();
        for (const int address : {3, 7}) {
            sim::LoggerState other(protocol::LoggerKind::TemperatureHumidity);
            other.address = static_cast<std::uint8_t>(address);
            // Turns the address into its digit, '3' or '7', so that each logger reports a version
            // of its own and the table can be checked for mixing them up.
            other.softwareMinor = static_cast<char>('0' + address);
            Sim().Serve(other);
        }
        // The link is chosen before the scan window is opened, so the window comes up with it in
        // place.
        UseLink(GetParam());
        dlg_->ShowBusScan();
        scan_ = dlg_->findChild<CBusScanDlg*>();
        ASSERT_NE(scan_, nullptr);
    }
    template <typename T>
    T* Find(const char* name) {
        // Looks up a control by type and object name. A wrong name or type gives null, which
        // callers dereference directly, so the names must match those in the dialog.
        return scan_->findChild<T*>(QString::fromLatin1(name));
    }
    QTreeWidget* Results() { return Find<QTreeWidget>("results"); }
    void Scan(int from, int to, bool quick) {
        Find<QSpinBox>("from")->setValue(from);
        Find<QSpinBox>("to")->setValue(to);
        Find<QCheckBox>("quick")->setChecked(quick);
        Find<QPushButton>("start")->click();
        // The scan must be running as soon as the click returns. Otherwise the wait below could
        // see the idle state from before the start and pass without any scan.
        ASSERT_TRUE(scan_->IsScanning());
        ASSERT_TRUE(WaitUntil([&] { return !scan_->IsScanning(); }, 120'000))
            << "the scan did not end";
    }
    // Reads column 0 from top to bottom, so comparing the result checks the order of the rows as
    // well as their content.
    std::vector<QString> Addresses() {
        std::vector<QString> out;
        for (int i = 0; i < Results()->topLevelItemCount(); ++i)
            out.push_back(Results()->topLevelItem(i)->text(0));
        return out;
    }

    CBusScanDlg* scan_ = nullptr;
};

TEST_P(BusScanWindow, TableShowsExactlyTheAnsweringLoggersAndUsesOne) {
    // Both passes use the same window. Still finding exactly three rows after the second shows
    // that a new scan replaces the earlier results.
    for (const bool quick : {true, false}) {
        SCOPED_TRACE(quick ? "quick" : "full");
        Scan(1, 9, quick);
        EXPECT_EQ(Addresses(), (std::vector<QString>{"1", "3", "7"}));
        ASSERT_EQ(Results()->topLevelItemCount(), 3);
        EXPECT_EQ(Results()->topLevelItem(2)->text(3), QStringLiteral("温湿"));
        EXPECT_EQ(Find<QLabel>("status")->text(), QStringLiteral("扫描完毕，找到 3 台记录仪"));
    }
    // RAVEX_SHOT_DIR=folder: the README's picture of the scan window.
    if (const char* shots = std::getenv("RAVEX_SHOT_DIR");
        shots != nullptr && GetParam() == LinkKind::Serial)
        scan_->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/bus_scan.png"));
    // The version column is each logger's own.
    EXPECT_NE(Results()->topLevelItem(1)->text(2), Results()->topLevelItem(2)->text(2));

    // Row 2 is the logger at address 7, as the list of addresses above has established.
    Results()->setCurrentItem(Results()->topLevelItem(2));
    Find<QPushButton>("use")->click();
    EXPECT_EQ(Text(IDC_DEVICE_ADDRESS), QStringLiteral("7"));
    // The main window now talks to logger 7.
    Sim().ClearRequests();
    Click(IDC_READ_VERSION);
    ASSERT_FALSE(Sim().Requests().empty());
    // Byte 1 of a request carries the logger's address.
    EXPECT_EQ(Sim().Requests().front().bytes.at(1), 7);
    EXPECT_TRUE(Messages().empty()) << Messages().join(QLatin1Char('|')).toStdString();
}

TEST_P(BusScanWindow, APortThatCannotBeOpenedIsNoEmptyLine) {
    if (GetParam() != LinkKind::Serial) {
        GTEST_SKIP() << "a COM port only";
    }
    SetText(IDC_COM_NUMBER, "9");  // no such port in the test's port folder
    Scan(1, 255, true);
    // A port that does not open gets a status of its own, so it cannot be mistaken for a line on
    // which nobody answered.
    EXPECT_EQ(Find<QLabel>("status")->text(), QStringLiteral("串口无法打开，扫描未进行"));
    EXPECT_EQ(Results()->topLevelItemCount(), 0);
    // With no logger found there is nothing to apply batch settings to.
    EXPECT_FALSE(Find<QPushButton>("batch")->isEnabled());
}

// A line that goes away during the scan ends it with what was found so far,
// and says so.
TEST_P(BusScanWindow, ALineThatGoesAwayEndsTheScanWithWhatWasFound) {
    Find<QSpinBox>("from")->setValue(1);
    Find<QSpinBox>("to")->setValue(255);
    Find<QCheckBox>("quick")->setChecked(true);
    Find<QPushButton>("start")->click();
    ASSERT_TRUE(WaitUntil([&] { return Find<QProgressBar>("progress")->value() >= 4; }, 60'000));
    Sim().Stop();
    ASSERT_TRUE(WaitUntil([&] { return !scan_->IsScanning(); }, 60'000));
    EXPECT_LT(Find<QProgressBar>("progress")->value(), 255);
    EXPECT_EQ(Addresses(), (std::vector<QString>{"1", "3"}));
    const QString status = Find<QLabel>("status")->text();
    if (GetParam() == LinkKind::Serial) {
        EXPECT_EQ(status, QStringLiteral("串口无法使用，扫描已中止，找到 2 台记录仪"));
    } else {
        EXPECT_TRUE(status.startsWith(QStringLiteral("无法连接 127.0.0.1:"))) << status.toStdString();
    }
    (void)link::TakePortOpenFailure();
}

// A TCP endpoint that refuses is said in the window, not shown as a line
// where nobody answered.
TEST_P(BusScanWindow, ARefusingTcpEndpointIsSaid) {
    if (GetParam() != LinkKind::Tcp) {
        GTEST_SKIP() << "a TCP endpoint only";
    }
    test::DeadEndpoint dead(test::DeadEndpoint::Kind::Refuses);
    SetText(IDC_TCP_PORT, std::to_string(dead.Port()).c_str());
    Scan(1, 255, true);
    EXPECT_EQ(Find<QLabel>("status")->text(),
              QString::fromStdString("无法连接 " + dead.Text() + "（连接被拒绝）"));
    EXPECT_EQ(Results()->topLevelItemCount(), 0);
    EXPECT_FALSE(Find<QPushButton>("batch")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>("start")->isEnabled());
}

// "首字节等待" is the wait for a reply to begin: a logger slow to start is
// missed with the quick default and found with a longer wait.
TEST_P(BusScanWindow, FirstByteWaitGivesASlowLoggerItsTime) {
    sim::Fault slow;
    slow.delayMs = 400;
    Sim().SetFault(protocol::ToByte(protocol::CommandCode::ReadVersion), slow);
    EXPECT_EQ(Find<QSpinBox>("wait")->text(), QStringLiteral("默认"));
    Scan(1, 1, true);
    EXPECT_EQ(Results()->topLevelItemCount(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // its reply comes all the same
    Find<QSpinBox>("wait")->setValue(700);
    Scan(1, 1, true);
    EXPECT_EQ(Addresses(), (std::vector<QString>{"1"}));
}

TEST_P(BusScanWindow, CancelEndsTheScanWithWhatItFound) {
    // The controls are set directly because Scan() would wait for the end and leave no chance to
    // cancel.
    Find<QSpinBox>("from")->setValue(1);
    Find<QSpinBox>("to")->setValue(255);
    Find<QCheckBox>("quick")->setChecked(false);
    Find<QPushButton>("start")->click();
    // Past logger 3, then cancelled.
    ASSERT_TRUE(WaitUntil([&] { return Find<QProgressBar>("progress")->value() >= 4; }, 60'000));
    Find<QPushButton>("cancel")->click();
    ASSERT_TRUE(WaitUntil([&] { return !scan_->IsScanning(); }, 60'000));
    // Stopping short of 255 shows that the cancel ended the scan and not its range.
    EXPECT_LT(Find<QProgressBar>("progress")->value(), 255);
    const std::vector<QString> found = Addresses();
    // At least two and not exactly two: the scan may still reach logger 7 before the cancel takes
    // effect.
    ASSERT_GE(found.size(), 2u);
    EXPECT_EQ(found[0], QStringLiteral("1"));
    EXPECT_EQ(found[1], QStringLiteral("3"));
    EXPECT_TRUE(Find<QLabel>("status")->text().startsWith(QStringLiteral("扫描已取消")));
    EXPECT_TRUE(Find<QPushButton>("start")->isEnabled());
}

TEST_P(BusScanWindow, BatchSettingsOfTheLoggersFoundShowWhatEachTook) {
    Scan(1, 9, true);
    ASSERT_EQ(Results()->topLevelItemCount(), 3);
    Find<QPushButton>("batch")->click();
    auto* batch = scan_->findChild<CBatchDlg*>();
    ASSERT_NE(batch, nullptr);
    // Logger 3 does not take recording parameters.
    sim::Fault silent;
    silent.noReply = true;
    silent.onlyAddress = 3;
    Sim().SetFault(protocol::ToByte(protocol::CommandCode::WriteRecordParams), silent);

    // Values the checks refuse are said and nothing is sent.
    batch->findChild<QCheckBox*>(QStringLiteral("record"))->setChecked(true);
    batch->findChild<QLineEdit*>(QStringLiteral("interval"))->setText(QStringLiteral("0"));
    batch->findChild<QLineEdit*>(QStringLiteral("capacity"))->setText(QStringLiteral("3000"));
    Sim().ClearRequests();
    messages_.Clear();
    batch->findChild<QPushButton*>(QStringLiteral("start"))->click();
    EXPECT_EQ(Messages().size(), 1);
    EXPECT_FALSE(batch->IsRunning());
    EXPECT_TRUE(Sim().Requests().empty());

    batch->findChild<QLineEdit*>(QStringLiteral("interval"))->setText(QStringLiteral("5"));
    batch->findChild<QCheckBox*>(QStringLiteral("controlSwitches"))->setChecked(true);
    batch->findChild<QCheckBox*>(QStringLiteral("controlCh1"))->setChecked(true);
    batch->findChild<QPushButton*>(QStringLiteral("start"))->click();
    ASSERT_TRUE(WaitUntil([&] { return !batch->IsRunning(); }, 120'000));
    auto* table = batch->findChild<QTreeWidget*>(QStringLiteral("results"));
    ASSERT_EQ(table->topLevelItemCount(), 3);
    const struct {
        const char* address;
        const char* record;
        const char* overall;
    } expected[] = {{"1", "成功（5 分钟 3000）", "成功"},
                    {"3", "无应答", "失败"},
                    {"7", "成功（5 分钟 3000）", "成功"}};
    for (int i = 0; i < 3; ++i) {
        const QTreeWidgetItem* row = table->topLevelItem(i);
        EXPECT_EQ(row->text(0), QString::fromUtf8(expected[i].address));
        EXPECT_EQ(row->text(2), QString::fromUtf8(expected[i].record));
        EXPECT_TRUE(row->text(6).startsWith(QStringLiteral("成功"))) << row->text(6).toStdString();
        EXPECT_EQ(row->text(7), QString::fromUtf8(expected[i].overall));
    }
    if (const char* shots = std::getenv("RAVEX_SHOT_DIR");
        shots != nullptr && GetParam() == LinkKind::Serial)
        batch->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/batch.png"));
    EXPECT_EQ(Sim().StateCopy(7)->recordInterval, 5);
    EXPECT_EQ(Sim().StateCopy(3)->recordInterval, 10);
    EXPECT_EQ(Sim().StateCopy(3)->controlSwitches, 0x01);
    EXPECT_EQ(batch->findChild<QLabel*>(QStringLiteral("status"))->text(),
              QStringLiteral("3 台中 1 台未全部成功"));

    // Each write that went out is in the audit trail, per logger.
    auto opened = OpenWindowArchive();
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<archive::Archive>>(opened));
    auto entries = std::get<std::unique_ptr<archive::Archive>>(opened)->AuditEntries();
    ASSERT_TRUE(std::holds_alternative<std::vector<archive::AuditEntry>>(entries));
    const std::string link = dlg_->CurrentAuditContext().link;
    int records = 0;
    int unanswered = 0;
    for (const auto& e : std::get<std::vector<archive::AuditEntry>>(entries)) {
        if (e.operation == "设置记录参数" && e.link == link) {
            ++records;
            unanswered += e.address == 3 && e.result.find("无应答") != std::string::npos ? 1 : 0;
        }
    }
    EXPECT_EQ(records, 3);
    EXPECT_EQ(unanswered, 1);
    // What a logger read back is kept in its entry, in the words ravexctl prints.
    std::map<std::string, std::string> logger1;
    for (const auto& e : std::get<std::vector<archive::AuditEntry>>(entries)) {
        if (e.address == 1 && e.link == link) {
            logger1[e.operation] = e.result;
        }
    }
    EXPECT_EQ(logger1["设置记录参数"], "批量设置：成功（读回 5 minutes 3000）");
    EXPECT_EQ(logger1["设置控制开关"], "批量设置：成功（读回 on off）");
}

// A line somebody else holds (another program on the COM port, another run
// on the TCP endpoint) is refused at once: the window says who holds it,
// sends nothing and audits nothing.
TEST_P(BusScanWindow, BatchOnALineHeldElsewhereSendsAndAuditsNothing) {
    Scan(1, 9, true);
    ASSERT_EQ(Results()->topLevelItemCount(), 3);
    Find<QPushButton>("batch")->click();
    auto* batch = scan_->findChild<CBatchDlg*>();
    ASSERT_NE(batch, nullptr);
    batch->findChild<QCheckBox*>(QStringLiteral("clock"))->setChecked(true);

    // Held on this (the window's) thread: the batch's worker is somebody else.
    int device = -1;
    link::PortHold endpoint;
    if (GetParam() == LinkKind::Serial) {
        device = link::OpenExclusiveDevice(kCom);
        ASSERT_GE(device, 0);
    } else {
        endpoint = link::PortHold::Endpoint("127.0.0.1", Sim().TcpPort());
        ASSERT_TRUE(endpoint.Held());
    }
    Sim().ClearRequests();
    messages_.Clear();
    batch->findChild<QPushButton*>(QStringLiteral("start"))->click();
    ASSERT_TRUE(WaitUntil([&] { return !batch->IsRunning(); }, 30'000));
    link::CloseExclusiveDevice(device);
    endpoint.Release();

    EXPECT_TRUE(Sim().Requests().empty());
    ASSERT_EQ(Messages().size(), 1) << Messages().join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(Messages().front().contains(QStringLiteral("正被另一个程序占用")))
        << Messages().front().toStdString();
    EXPECT_TRUE(Messages().front().contains(QStringLiteral("PID %1").arg(getpid())))
        << Messages().front().toStdString();
    EXPECT_EQ(batch->findChild<QTreeWidget*>(QStringLiteral("results"))->topLevelItemCount(), 0);
    EXPECT_EQ(batch->findChild<QLabel*>(QStringLiteral("status"))->text(),
              QStringLiteral("批量设置未执行"));
    auto opened = OpenWindowArchive();
    if (auto* archive = std::get_if<std::unique_ptr<archive::Archive>>(&opened)) {
        auto entries = (*archive)->AuditEntries();
        ASSERT_TRUE(std::holds_alternative<std::vector<archive::AuditEntry>>(entries));
        for (const auto& e : std::get<std::vector<archive::AuditEntry>>(entries)) {
            EXPECT_NE(e.operation, "设置时钟") << e.result;
        }
    }
}

// A batch that sets the recording interval of the logger the window read it
// from makes the window forget what it read.
TEST_P(BusScanWindow, BatchRecordSettingsForgetTheIntervalTheWindowRead) {
    SetText(IDC_DEVICE_ADDRESS, "1");
    Click(IDC_READ_RECORD_PARAMS);
    const std::string link = dlg_->CurrentAuditContext().link;
    ASSERT_EQ(dlg_->ReadIntervalOf(link, 1), 10);
    Scan(1, 9, true);
    ASSERT_EQ(Results()->topLevelItemCount(), 3);
    Find<QPushButton>("batch")->click();
    auto* batch = scan_->findChild<CBatchDlg*>();
    ASSERT_NE(batch, nullptr);
    batch->findChild<QCheckBox*>(QStringLiteral("record"))->setChecked(true);
    batch->findChild<QLineEdit*>(QStringLiteral("interval"))->setText(QStringLiteral("5"));
    batch->findChild<QLineEdit*>(QStringLiteral("capacity"))->setText(QStringLiteral("3000"));
    batch->findChild<QPushButton*>(QStringLiteral("start"))->click();
    ASSERT_TRUE(WaitUntil([&] { return !batch->IsRunning(); }, 120'000));
    EXPECT_EQ(Sim().StateCopy(1)->recordInterval, 5);
    EXPECT_EQ(dlg_->ReadIntervalOf(link, 1), std::nullopt);
}

// The kind the operator chose in the main window is what the scan names the
// loggers it found and what the batch checks its values for: a
// single-temperature logger has no channel 2 to refuse; with no kind chosen
// the batch checks both channels.
TEST_P(BusScanWindow, TheKindChosenInTheMainWindowReachesTheScanAndTheBatch) {
    const struct {
        int index;  // in combo 1098; -1: no item chosen
        const char* type;
        bool channel2Checked;
    } cases[] = {{0, "单温", false}, {1, "温湿", true}, {2, "双温", true},
                 {3, "GPRS", true},  {4, "标签", true}, {-1, "", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        if (c.index >= 0) {
            ChooseKind(c.index);
        } else {
            dlg_->Combo(IDC_DEVICE_TYPE)->SetCurSel(7);  // past the items: none chosen
        }
        Scan(1, 1, true);
        ASSERT_EQ(Results()->topLevelItemCount(), 1);
        EXPECT_EQ(Results()->topLevelItem(0)->text(3), QString::fromUtf8(c.type));

        Find<QPushButton>("batch")->click();
        auto* batch = scan_->findChild<CBatchDlg*>();
        ASSERT_NE(batch, nullptr);
        batch->findChild<QCheckBox*>(QStringLiteral("alarmLimits"))->setChecked(true);
        for (const auto& [edit, text] : {std::pair{"alarmCh1Upper", "40"},
                                         {"alarmCh1Lower", "-10"},
                                         {"alarmCh2Upper", "9999"},
                                         {"alarmCh2Lower", "0"}}) {
            batch->findChild<QLineEdit*>(QString::fromLatin1(edit))
                ->setText(QString::fromUtf8(text));
        }
        const auto settings = batch->Settings();
        if (c.channel2Checked) {
            ASSERT_TRUE(std::holds_alternative<QString>(settings));
            EXPECT_EQ(std::get<QString>(settings),
                      QString::fromUtf8(protocol::kMsgChannel2UpperOutOfRange));
        } else {
            ASSERT_TRUE(std::holds_alternative<device::BatchSettings>(settings))
                << std::get<QString>(settings).toStdString();
            EXPECT_DOUBLE_EQ(std::get<device::BatchSettings>(settings).alarmLimits->at(0).upper,
                             40);
        }
        batch->close();
    }
}

// Runs every test above over the serial port and over TCP, with LinkName supplying the name of
// each variant.
INSTANTIATE_TEST_SUITE_P(Links, BusScanWindow, ::testing::Values(LinkKind::Serial, LinkKind::Tcp),
                         LinkName);

}  // namespace
}  // namespace ravex::app
