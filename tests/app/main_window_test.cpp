// The real main window, offscreen, against the simulator over its pty and over TCP.
#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/ravex_tool_app.h"
#include "app/ravex_tool_dlg.h"
#include "device/logger.h"
#include "link/serial_port.h"
#include "platform/application.h"
#include "platform/message_box.h"
#include "platform/readable_colour.h"
#include "resources/dialog_ids.h"
#include "app/main_window_fixture.h"
#include "support/qt_fixture.h"
#include "support/sim_fixture.h"

namespace ravex::app {
namespace {

using namespace ravex::resources;
// The TEST_P cases of this suite run twice, once over the serial link and once over TCP, and
// LinkName gives each run its readable suffix. A byte sequence expected in such a case must
// therefore hold for both links unless the case asks GetParam().
INSTANTIATE_TEST_SUITE_P(Links, MainWindowOnBothLinks,
                         ::testing::Values(LinkKind::Serial, LinkKind::Tcp), LinkName);

// A second window is created here because the fixture's own has already been set up for the
// simulator: its COM edit holds 3, while a new window starts at 1.
TEST_F(MainWindow, StartsInItsInitialState) {
    CRavexToolDlgProbe fresh;
    fresh.Create();
    EXPECT_EQ(fresh.windowTitle(), QStringLiteral("岚澈科技 - 配置工具 V1.8.1"));
    EXPECT_EQ(fresh.Combo(IDC_DEVICE_TYPE)->currentText(), QStringLiteral("温湿"));
    EXPECT_EQ(fresh.Combo(IDC_DEVICE_TYPE)->GetCount(), 5);
    EXPECT_EQ(fresh.GetDlgItemText(IDC_COM_NUMBER), "1");
    EXPECT_EQ(fresh.GetDlgItemText(IDC_DEVICE_ADDRESS), "1");
    EXPECT_EQ(fresh.GetDlgItemText(IDC_LIVE_CH1), "0.0");
    EXPECT_EQ(fresh.GetDlgItemText(IDC_LIVE_CH2), "0.0");
    EXPECT_EQ(fresh.GetDlgItemText(IDC_OLD_ADDRESS), "0");
    EXPECT_EQ(fresh.GetDlgItemText(IDC_NEW_ADDRESS), "0");
    EXPECT_TRUE(fresh.IsDlgButtonChecked(IDC_UNIT_HOURS));
    EXPECT_TRUE(fresh.IsDlgButtonChecked(IDC_LINK_SERIAL));
    // The enabled controls must agree with the serial radio checked above: the COM number is open
    // to input, the IP address and the TCP port are not.
    EXPECT_TRUE(fresh.GetDlgItem(IDC_COM_NUMBER)->isEnabled());
    EXPECT_FALSE(fresh.GetDlgItem(IDC_IP_ADDRESS)->isEnabled());
    EXPECT_FALSE(fresh.GetDlgItem(IDC_TCP_PORT)->isEnabled());
    EXPECT_EQ(fresh.ChannelCount, 2);
    EXPECT_EQ(fresh.LinkMode, 0);
    // asctime's form, ended by a line break.
    static const QRegularExpression clock(
        R"(^(Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123]\d \d\d:\d\d:\d\d \d{4}\n$)");
    // The day of the month is padded with a blank, not a zero, as in "Thu Mar  5 08:07:06 2009"
    // and a line break, hence the blank in the pattern's day class.
    EXPECT_TRUE(clock.match(fresh.GetDlgItemText(IDC_CLOCK_LINE)).hasMatch())
        << fresh.GetDlgItemText(IDC_CLOCK_LINE).toStdString();
    auto* list = fresh.List(IDC_HISTORY_LIST);
    // The count is asserted, not just expected, because the loop below dereferences the header
    // item of each of the four columns.
    ASSERT_EQ(list->GetColumnCount(), 4);
    const char* headings[] = {"序号", "时间", "通道1", "通道2"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list->horizontalHeaderItem(i)->text(), QString::fromUtf8(headings[i]));
    }
    EXPECT_FALSE(fresh.IsDlgItemVisible(IDC_LABEL_FILTER));
}

// The line shows whole seconds, so a wait of a little over two seconds spans at least one change
// even if the first text was taken just after a tick.
TEST_F(MainWindow, ClockLineAdvances) {
    const QString before = Text(IDC_CLOCK_LINE);
    QTest::qWait(2100);
    EXPECT_NE(Text(IDC_CLOCK_LINE), before);
}

// The version is kept in the logger as characters, and the minor one ':' is the character after
// '9'. It stands for ten and is shown as the hexadecimal digit, so '2' and ':' give "2.a".
TEST_P(MainWindowOnBothLinks, ReadsVersionAndClock) {
    UseLink(GetParam());
    Sim().WithState([](sim::LoggerState& s) {
        s.hardwareMajor = '1';
        s.hardwareMinor = '0';
        s.softwareMajor = '2';
        s.softwareMinor = ':';
        s.SetClock({2009, 3, 5, 8, 7, 6});
    });
    Sim().ClearRequests();
    Click(IDC_READ_VERSION);
    Click(IDC_READ_CLOCK);
    EXPECT_EQ(Text(IDC_HARDWARE_VERSION), "1.0");
    EXPECT_EQ(Text(IDC_SOFTWARE_VERSION), "2.a");
    // The last digit of the seconds is left open: the clock was set to 06 and may have moved on to
    // 09 by the time the read is answered.
    EXPECT_TRUE(Text(IDC_DEVICE_CLOCK).startsWith("2009-03-05 08:07:0")) << Text(IDC_DEVICE_CLOCK).toStdString();
    EXPECT_TRUE(Messages().isEmpty()) << Messages().join('|').toStdString();
    // A request is 0xC1, address, command, channel, data length, the data, 0x55 and a checksum,
    // the low byte of the sum of all before it. For the version: C1+01+10+00+00+55 = 0x127, kept
    // as 0x27.
    const std::vector<Bytes> expected = {{0xC1, 0x01, 0x10, 0x00, 0x00, 0x55, 0x27},
                                         {0xC1, 0x01, 0x07, 0x00, 0x00, 0x55, 0x1E}};
    EXPECT_EQ(RequestBytes(), expected);
}

// The edit says 3 and the logger is 7. The write goes to address 0, which this logger answers with
// its own address, and the window puts that 7 into the edit, so the commands after it can reach
// the logger.
TEST_P(MainWindowOnBothLinks, WritesTheClockAndTakesOverTheAnsweringAddress) {
    UseLink(GetParam());
    Sim().WithState([](sim::LoggerState& s) {
        s.address = 7;
        // A date far in the past makes sure that the year checked at the end can come only from
        // the write.
        s.SetClock({2001, 1, 1, 0, 0, 0});
    });
    SetText(IDC_DEVICE_ADDRESS, "3");
    Sim().ClearRequests();
    const std::time_t before = std::time(nullptr);
    Click(IDC_WRITE_CLOCK);
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("时间设置成功")});
    EXPECT_EQ(Text(IDC_DEVICE_ADDRESS), "7");
    const auto requests = RequestBytes();
    ASSERT_EQ(requests.size(), 1u);
    // Seven bytes of frame and six of data, the clock's fields.
    EXPECT_EQ(requests[0].size(), 13u);
    EXPECT_EQ(requests[0][1], 0x00);  // always address 0
    const auto clock = Sim().StateCopy().Clock();
    std::tm local{};
    localtime_r(&before, &local);
    // Year and month alone are compared, so the time that passes between taking `before` and the
    // write does not matter. tm_year counts from 1900 and tm_mon from 0, hence the two additions.
    EXPECT_EQ(clock.year, local.tm_year + 1900);
    EXPECT_EQ(clock.month, local.tm_mon + 1);
}

// The three texts are set to values no read has produced, so that a handler which cleared or
// overwrote its controls before knowing the outcome would show up here.
TEST_P(MainWindowOnBothLinks, FailedReadsShowTheirMessageAndKeepTheTexts) {
    UseLink(GetParam());
    SetText(IDC_HARDWARE_VERSION, "9.9");
    SetText(IDC_DEVICE_CLOCK, "earlier");
    SetText(IDC_LIVE_CH1, "1.5");
    FailEverything();
    Click(IDC_READ_VERSION);
    Click(IDC_READ_CLOCK);
    Click(IDC_READ_LIVE);
    // The version read and the live read share one message; the clock read has its own.
    EXPECT_EQ(Messages(), (QStringList{QStringLiteral("数据读取失败"), QStringLiteral("时间读取失败"),
                                       QStringLiteral("数据读取失败")}));
    EXPECT_EQ(Text(IDC_HARDWARE_VERSION), "9.9");
    EXPECT_EQ(Text(IDC_DEVICE_CLOCK), "earlier");
    EXPECT_EQ(Text(IDC_LIVE_CH1), "1.5");
}

// The new address travels as the single data byte, 0x05, and after the success the window's device
// address follows it, so that the next command already speaks to the logger's new address.
TEST_F(MainWindow, SetsTheAddressAfterValidatingBothEdits) {
    SetText(IDC_OLD_ADDRESS, "1");
    SetText(IDC_NEW_ADDRESS, "5");
    Click(IDC_SET_ADDRESS);
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("地址设置成功")});
    EXPECT_EQ(Text(IDC_DEVICE_ADDRESS), "5");
    EXPECT_EQ(RequestBytes(), (std::vector<Bytes>{{0xC1, 0x01, 0x02, 0x00, 0x01, 0x05, 0x55, 0x1F}}));
    EXPECT_EQ(Sim().StateCopy().address, 5);

    // 256 passes validation, goes out as 0 and shows as 256.
    messages_.Clear();
    Sim().ClearRequests();
    SetText(IDC_OLD_ADDRESS, "5");
    SetText(IDC_NEW_ADDRESS, "256");
    Click(IDC_SET_ADDRESS);
    EXPECT_EQ(Text(IDC_DEVICE_ADDRESS), "256");
    ASSERT_EQ(RequestBytes().size(), 1u);
    // Index 5 is the first data byte. 256 is 0x100, of which one byte keeps 0x00, while the edit
    // takes over the number as typed.
    EXPECT_EQ(RequestBytes()[0][5], 0x00);
}

// The old address is checked before the new one, and the first edit that fails gets the focus.
// Text that is no number, the empty one included, has a different message from a number out of
// range.
TEST_F(MainWindow, AddressValidationStopsBeforeAnythingIsSent) {
    struct Case { const char* oldText; const char* newText; const char* message; int focus; };
    const Case cases[] = {
        {"257", "1", "Please enter an integer between 0 and 256.", IDC_OLD_ADDRESS},
        {"-1", "1", "Please enter an integer between 0 and 256.", IDC_OLD_ADDRESS},
        {"abc", "1", "Please enter an integer.", IDC_OLD_ADDRESS},
        {"1", "300", "Please enter an integer between 0 and 256.", IDC_NEW_ADDRESS},
        {"1", "", "Please enter an integer.", IDC_NEW_ADDRESS},
    };
    for (const auto& c : cases) {
        messages_.Clear();
        SetText(IDC_OLD_ADDRESS, c.oldText);
        SetText(IDC_NEW_ADDRESS, c.newText);
        // Set anew for each case so that the check at the end of the pass proves a refused change
        // leaves the device address alone.
        SetText(IDC_DEVICE_ADDRESS, "1");
        Click(IDC_SET_ADDRESS);
        EXPECT_EQ(Messages(), QStringList{QString::fromUtf8(c.message)}) << c.oldText << " " << c.newText;
        EXPECT_EQ(dlg_->focusWidget(), dlg_->GetDlgItem(c.focus)) << c.oldText << " " << c.newText;
        EXPECT_EQ(Text(IDC_DEVICE_ADDRESS), "1");
    }
    // The request log is not cleared inside the loop, so this one check covers all the cases.
    EXPECT_TRUE(Sim().Requests().empty());
}

// The radios exchange which controls are enabled, and LinkMode follows: 0 for serial, 1 for IP.
// The device address is needed on either link and stays enabled.
TEST_F(MainWindow, LinkRadiosSwitchTheEnabledControls) {
    Click(IDC_LINK_IP);
    EXPECT_EQ(dlg_->LinkMode, 1);
    EXPECT_FALSE(dlg_->GetDlgItem(IDC_COM_NUMBER)->isEnabled());
    EXPECT_TRUE(dlg_->GetDlgItem(IDC_IP_ADDRESS)->isEnabled());
    EXPECT_TRUE(dlg_->GetDlgItem(IDC_TCP_PORT)->isEnabled());
    EXPECT_TRUE(dlg_->GetDlgItem(IDC_DEVICE_ADDRESS)->isEnabled());
    Click(IDC_LINK_SERIAL);
    EXPECT_EQ(dlg_->LinkMode, 0);
    EXPECT_TRUE(dlg_->GetDlgItem(IDC_COM_NUMBER)->isEnabled());
    EXPECT_FALSE(dlg_->GetDlgItem(IDC_IP_ADDRESS)->isEnabled());
    EXPECT_FALSE(dlg_->GetDlgItem(IDC_TCP_PORT)->isEnabled());
}

// The press on the radio also reads the address edits, so a 257 in one of them makes the whole
// exchange fail. LinkMode must then stay at 0 and the enabled controls with it, or the window
// would show one link and use the other.
TEST_F(MainWindow, LinkRadioWithABadAddressEditKeepsTheLinkMode) {
    SetText(IDC_NEW_ADDRESS, "257");
    Click(IDC_LINK_IP);
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("Please enter an integer between 0 and 256.")});
    EXPECT_EQ(dlg_->LinkMode, 0);
    EXPECT_TRUE(dlg_->GetDlgItem(IDC_COM_NUMBER)->isEnabled());
    EXPECT_FALSE(dlg_->GetDlgItem(IDC_IP_ADDRESS)->isEnabled());
    // The commands still use the serial link.
    Click(IDC_READ_CLOCK);
    ASSERT_EQ(Sim().Requests().size(), 1u);
    // The request log notes the link a request came in on, which proves the route and not just
    // that the command worked.
    EXPECT_EQ(Sim().Requests()[0].link, sim::Link::Serial);
}

TEST_F(MainWindow, BlankIpControlFailsWithoutTraffic) {
    dlg_->SetDlgItemText(IDC_TCP_PORT, QString::number(Sim().TcpPort()));
    Click(IDC_LINK_IP);
    Click(IDC_READ_CLOCK);
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("时间读取失败")});
    EXPECT_TRUE(Sim().Requests().empty());
    EXPECT_EQ(dlg_->m_strIpAddress, "0.0.0.0");
}

TEST_P(MainWindowOnBothLinks, ReadsRecordParametersInEitherUnit) {
    UseLink(GetParam());
    Sim().WithState([](sim::LoggerState& s) {
        s.recordUnit = protocol::RecordUnit::Minutes;
        s.recordInterval = 15;
        // Unit and interval change between the two reads, and so does the radio that must be
        // checked. The second pass starts with Minutes checked and so proves that a read also
        // moves the radio back to Hours.
        s.SetCapacity(10000);
    });
    Click(IDC_READ_RECORD_PARAMS);
    EXPECT_TRUE(dlg_->IsDlgButtonChecked(IDC_UNIT_MINUTES));
    EXPECT_EQ(Text(IDC_RECORD_INTERVAL), "15");
    EXPECT_EQ(Text(IDC_STORAGE_CAPACITY), "10000");
    // Over IP the length is learnt first, then the values come in a second exchange.
    EXPECT_EQ(Sim().Requests().size(), GetParam() == LinkKind::Tcp ? 2u : 1u);

    Sim().WithState([](sim::LoggerState& s) {
        s.recordUnit = protocol::RecordUnit::Hours;
        s.recordInterval = 2;
        // The capacity is read as a signed number and shown as it comes, even a negative one. The
        // checks that refuse such a value apply to writing only.
        s.SetCapacity(-1000);
    });
    Click(IDC_READ_RECORD_PARAMS);
    EXPECT_TRUE(dlg_->IsDlgButtonChecked(IDC_UNIT_HOURS));
    EXPECT_EQ(Text(IDC_RECORD_INTERVAL), "2");
    EXPECT_EQ(Text(IDC_STORAGE_CAPACITY), "-1000");
    EXPECT_TRUE(Messages().isEmpty());
}

TEST_P(MainWindowOnBothLinks, WritesRecordParameters) {
    UseLink(GetParam());
    Click(IDC_UNIT_MINUTES);
    SetText(IDC_RECORD_INTERVAL, "30");
    SetText(IDC_STORAGE_CAPACITY, "5000");
    Click(IDC_WRITE_RECORD_PARAMS);
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("设置参数成功")});
    // The three data bytes are the interval, 30 = 0x1E, and the capacity with its low byte first:
    // 5000 = 0x1388 goes out as 88 13. Both links must send these same bytes.
    EXPECT_EQ(RequestBytes(),
              (std::vector<Bytes>{{0xC1, 0x01, 0x08, 0x00, 0x03, 0x1E, 0x88, 0x13, 0x55, 0xDB}}));
    const auto state = Sim().StateCopy();
    EXPECT_EQ(state.recordUnit, protocol::RecordUnit::Minutes);
    EXPECT_EQ(state.recordInterval, 30);
    EXPECT_EQ(state.Capacity(), 5000);
}

// The simulator answers command 0x08, the write of the record parameters, with an acknowledgement
// byte of 2. The serial path looks at that byte and reports failure; the TCP path reports success
// once the answer is in.
TEST_P(MainWindowOnBothLinks, WrongAcknowledgementFailsTheWriteOnlyOverSerial) {
    UseLink(GetParam());
    Sim().WithState([](sim::LoggerState& s) { s.ackByteOverride[0x08] = 2; });
    Click(IDC_UNIT_MINUTES);
    SetText(IDC_RECORD_INTERVAL, "30");
    SetText(IDC_STORAGE_CAPACITY, "5000");
    Click(IDC_WRITE_RECORD_PARAMS);
    EXPECT_EQ(Messages(), QStringList{GetParam() == LinkKind::Serial ? QStringLiteral("设置参数失败")
                                                                     : QStringLiteral("设置参数成功")});
}

// The interval is checked before the capacity: with hours, "0" and "0", both are wrong and the
// interval's message alone appears. Text that is no number counts as out of range. 59 minutes and
// 23 hours are the largest intervals accepted, so those rows get as far as the capacity.
TEST_F(MainWindow, RecordParameterChecksRunInOrderAndSendNothing) {
    struct Case { int unit; const char* interval; const char* capacity; const char* message; };
    const Case cases[] = {
        {IDC_UNIT_HOURS, "24", "100", "小时的时间间隔在1到23之间"},
        {IDC_UNIT_HOURS, "0", "0", "小时的时间间隔在1到23之间"},
        {IDC_UNIT_MINUTES, "60", "100", "时间间隔应该在1到59之间"},
        {IDC_UNIT_MINUTES, "abc", "100", "时间间隔应该在1到59之间"},
        {IDC_UNIT_MINUTES, "59", "0", "存储容量不能小于等于0"},
        {IDC_UNIT_HOURS, "23", "-5", "存储容量不能小于等于0"},
        // 40000 would be stored as -7232.
        {IDC_UNIT_HOURS, "23", "40000", "存储容量不能大于32767"},
        {IDC_UNIT_MINUTES, "1", "99999999999", "存储容量不能大于32767"},
    };
    // The upper bound 32767 is the largest signed 16-bit number. The row with 99999999999 does not
    // even fit a 32-bit integer and must still be refused as too large.
    for (const auto& c : cases) {
        messages_.Clear();
        Click(c.unit);
        SetText(IDC_RECORD_INTERVAL, c.interval);
        SetText(IDC_STORAGE_CAPACITY, c.capacity);
        Click(IDC_WRITE_RECORD_PARAMS);
        EXPECT_EQ(Messages(), QStringList{QString::fromUtf8(c.message)}) << c.interval << " " << c.capacity;
    }
    EXPECT_TRUE(Sim().Requests().empty());
}

// One press, one request and one message: no question comes before the history is deleted.
TEST_F(MainWindow, ClearsTheHistoryAtOnce) {
    Sim().WithState([](sim::LoggerState& s) { s.GenerateHistory(20); });
    Click(IDC_CLEAR_HISTORY);
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("数据清除成功")});
    EXPECT_EQ(RequestBytes(), (std::vector<Bytes>{{0xC1, 0x01, 0x0A, 0x00, 0x00, 0x55, 0x21}}));
    EXPECT_TRUE(Sim().StateCopy().history.empty());
}

// The three groups of switches work alike, so one table drives them all: the two boxes, the two
// buttons, the simulator's field behind them and the command code of the write. The pointer to
// member lets the loop read and set a different field on each pass.
TEST_P(MainWindowOnBothLinks, SwitchesRoundTripThroughTheLogger) {
    UseLink(GetParam());
    struct Group { int ch1, ch2, read, write; std::uint8_t sim::LoggerState::*field; std::uint8_t writeCode; };
    const Group groups[] = {
        {IDC_CALIB_SWITCH_CH1, IDC_CALIB_SWITCH_CH2, IDC_READ_CALIB_SWITCH, IDC_WRITE_CALIB_SWITCH,
         &sim::LoggerState::calibSwitches, 0x05},
        {IDC_ALARM_SWITCH_CH1, IDC_ALARM_SWITCH_CH2, IDC_READ_ALARM_SWITCH, IDC_WRITE_ALARM_SWITCH,
         &sim::LoggerState::alarmSwitches, 0x0D},
        {IDC_CONTROL_SWITCH_CH1, IDC_CONTROL_SWITCH_CH2, IDC_READ_CONTROL_SWITCH,
         IDC_WRITE_CONTROL_SWITCH, &sim::LoggerState::controlSwitches, 0x13},
    };
    for (const auto& g : groups) {
        messages_.Clear();
        Sim().ClearRequests();
        // Bit 0 is channel 1 and bit 1 is channel 2. With channel 1 off and channel 2 on, the data
        // byte is therefore 0x02; the asymmetric choice would expose swapped channels.
        dlg_->CheckDlgButton(g.ch1, false);
        dlg_->CheckDlgButton(g.ch2, true);
        Click(g.write);
        EXPECT_EQ(Messages(), QStringList{QStringLiteral("数据设置成功")});
        ASSERT_EQ(RequestBytes().size(), 1u);
        const Bytes sent = RequestBytes()[0];
        EXPECT_EQ(sent[2], g.writeCode);
        EXPECT_EQ(sent[5], 0x02);
        EXPECT_EQ(Sim().StateCopy().*g.field, 0x02);

        Sim().WithState([&](sim::LoggerState& s) { s.*g.field = 0x03; });
        Click(g.read);
        EXPECT_TRUE(dlg_->IsDlgButtonChecked(g.ch1));
        EXPECT_TRUE(dlg_->IsDlgButtonChecked(g.ch2));
        // 0x04 has neither of the two low bits set, so both boxes must be cleared. A read that
        // took any nonzero value for "on" would fail here.
        Sim().WithState([&](sim::LoggerState& s) { s.*g.field = 0x04; });
        Click(g.read);
        EXPECT_FALSE(dlg_->IsDlgButtonChecked(g.ch1));
        EXPECT_FALSE(dlg_->IsDlgButtonChecked(g.ch2));
    }
    // The calibration write with only channel 2 on, byte for byte.
    Sim().ClearRequests();
    // The last read, of 0x04, cleared both calibration boxes, so the data byte is 0x00. The sum
    // C1+01+05+00+01+00+55 is 0x11D, kept as 0x1D.
    Click(IDC_WRITE_CALIB_SWITCH);
    EXPECT_EQ(RequestBytes()[0], (Bytes{0xC1, 0x01, 0x05, 0x00, 0x01, 0x00, 0x55, 0x1D}));
}

// Limits travel as signed tenths of a degree or percent in 16 bits, one request for each channel,
// and come back into the edits with one decimal.
TEST_P(MainWindowOnBothLinks, LimitsRoundTripThroughTheLogger) {
    UseLink(GetParam());
    SetText(IDC_ALARM_CH1_UPPER, "25.0");
    SetText(IDC_ALARM_CH1_LOWER, "-20");
    SetText(IDC_ALARM_CH2_UPPER, "80.55");
    SetText(IDC_ALARM_CH2_LOWER, "10");
    Click(IDC_WRITE_ALARM_LIMITS);
    // Two requests, one message: success is reported once for the command, not once for each
    // channel.
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("数据设置成功")});
    const auto requests = RequestBytes();
    ASSERT_EQ(requests.size(), 2u);
    // The lower limit goes first, each with its low byte first. -20 is -200 tenths, 0xFF38, sent
    // as 38 FF; 25.0 is 250 tenths, 0x00FA, sent as FA 00.
    EXPECT_EQ(requests[0], (Bytes{0xC1, 0x01, 0x0B, 0x01, 0x04, 0x38, 0xFF, 0xFA, 0x00, 0x55, 0x58}));
    EXPECT_EQ(requests[1][3], 0x02);
    const auto state = Sim().StateCopy();
    EXPECT_EQ(state.alarmLimits[1].upper, 805);  // truncated toward zero
    EXPECT_EQ(state.alarmLimits[1].lower, 100);

    // The edits are emptied so that the texts checked below can come only from the logger. They
    // also show the normal form: "-20" comes back as "-20.0" and 80.55, cut to 805 tenths, as
    // "80.5".
    for (int id : {IDC_ALARM_CH1_UPPER, IDC_ALARM_CH1_LOWER, IDC_ALARM_CH2_UPPER, IDC_ALARM_CH2_LOWER}) {
        SetText(id, "");
    }
    Click(IDC_READ_ALARM_LIMITS);
    EXPECT_EQ(Text(IDC_ALARM_CH1_UPPER), "25.0");
    EXPECT_EQ(Text(IDC_ALARM_CH1_LOWER), "-20.0");
    EXPECT_EQ(Text(IDC_ALARM_CH2_UPPER), "80.5");
    EXPECT_EQ(Text(IDC_ALARM_CH2_LOWER), "10.0");

    // The control limits are the same design on their own edits.
    SetText(IDC_CONTROL_CH1_UPPER, "30");
    SetText(IDC_CONTROL_CH1_LOWER, "30");  // equal limits are accepted
    SetText(IDC_CONTROL_CH2_UPPER, "1");
    SetText(IDC_CONTROL_CH2_LOWER, "-1");
    Click(IDC_WRITE_CONTROL_LIMITS);
    EXPECT_EQ(Sim().StateCopy().controlLimits[0].upper, 300);
    EXPECT_EQ(Sim().StateCopy().controlLimits[0].lower, 300);
    SetText(IDC_CONTROL_CH1_UPPER, "");
    Click(IDC_READ_CONTROL_LIMITS);
    EXPECT_EQ(Text(IDC_CONTROL_CH1_UPPER), "30.0");
    EXPECT_EQ(Text(IDC_CONTROL_CH2_LOWER), "-1.0");
}

// The first press differs by one tenth, the smallest step the field can hold. For the second,
// channel 1 is put in order, 30.0 over 0, so that the check gets on to channel 2.
TEST_F(MainWindow, LimitOrderIsCheckedBeforeAnythingIsSent) {
    SetText(IDC_ALARM_CH1_UPPER, "30.0");
    SetText(IDC_ALARM_CH1_LOWER, "30.1");
    Click(IDC_WRITE_ALARM_LIMITS);
    SetText(IDC_ALARM_CH1_LOWER, "0");
    SetText(IDC_ALARM_CH2_UPPER, "5");
    SetText(IDC_ALARM_CH2_LOWER, "6");
    Click(IDC_WRITE_ALARM_LIMITS);
    EXPECT_EQ(Messages(), (QStringList{QStringLiteral("通道1上限不能小于下限"),
                                       QStringLiteral("通道2上限不能小于下限")}));
    EXPECT_TRUE(Sim().Requests().empty());
}

// A limit of 5000 went out as -1553.6 and quietly turned an alarm off.
TEST_F(MainWindow, LimitsThatDoNotFitTheirFieldAreRefusedBeforeAnythingIsSent) {
    // A limit is held in tenths in a signed 16-bit field, which gives the range -3276.8 to 3276.7.
    // -3276.9 is one tenth beyond it, and 1e400 is more than a double can hold and must be refused
    // like any other number that is too large.
    const struct {
        int writeButton;
        int edit;
        const char* text;
        const char* message;
    } cases[] = {
        {IDC_WRITE_ALARM_LIMITS, IDC_ALARM_CH1_UPPER, "5000", "通道1上限应在-3276.8到3276.7之间"},
        {IDC_WRITE_ALARM_LIMITS, IDC_ALARM_CH1_LOWER, "-3276.9", "通道1下限应在-3276.8到3276.7之间"},
        {IDC_WRITE_ALARM_LIMITS, IDC_ALARM_CH2_UPPER, "1e400", "通道2上限应在-3276.8到3276.7之间"},
        {IDC_WRITE_CONTROL_LIMITS, IDC_CONTROL_CH2_LOWER, "-99999", "通道2下限应在-3276.8到3276.7之间"},
    };
    // All eight limits go back to a valid 10 over -10 on each pass, so the one edit under test is
    // the only reason for a refusal and the message must name its channel and side.
    for (const auto& c : cases) {
        for (int id : {IDC_ALARM_CH1_UPPER, IDC_ALARM_CH2_UPPER, IDC_CONTROL_CH1_UPPER, IDC_CONTROL_CH2_UPPER}) {
            SetText(id, "10");
        }
        for (int id : {IDC_ALARM_CH1_LOWER, IDC_ALARM_CH2_LOWER, IDC_CONTROL_CH1_LOWER, IDC_CONTROL_CH2_LOWER}) {
            SetText(id, "-10");
        }
        messages_.Clear();
        SetText(c.edit, c.text);
        Click(c.writeButton);
        EXPECT_EQ(Messages(), QStringList{QString::fromUtf8(c.message)}) << c.text;
    }
    EXPECT_TRUE(Sim().Requests().empty());
    // The edges still go out, as the tenths they are.
    SetText(IDC_ALARM_CH1_UPPER, "3276.7");
    SetText(IDC_ALARM_CH1_LOWER, "-3276.8");
    SetText(IDC_ALARM_CH2_UPPER, "10");
    SetText(IDC_ALARM_CH2_LOWER, "-10");
    messages_.Clear();
    Click(IDC_WRITE_ALARM_LIMITS);
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("数据设置成功")});
    // The two ends of the field: 3276.7 becomes 32767 and -3276.8 becomes -32768. Since tenths are
    // truncated, a product that came out a hair below 32767 and was cut to 32766 would fail here.
    EXPECT_EQ(Sim().StateCopy().alarmLimits[0].upper, 32767);
    EXPECT_EQ(Sim().StateCopy().alarmLimits[0].lower, -32768);
}

// A failure on channel 1 does not end the command: channel 2 is still tried and reports for
// itself. The uppers are set to 1 so that the order check lets the write get as far as the link.
TEST_F(MainWindow, BothChannelFailuresShowTwoMessagesInOrder) {
    FailEverything();
    for (int id : {IDC_ALARM_CH1_UPPER, IDC_ALARM_CH2_UPPER, IDC_CONTROL_CH1_UPPER, IDC_CONTROL_CH2_UPPER}) {
        SetText(id, "1");
    }
    Click(IDC_WRITE_ALARM_LIMITS);
    Click(IDC_READ_CONTROL_LIMITS);
    EXPECT_EQ(Messages(), (QStringList{QStringLiteral("通道1报警数据设置失败"),
                                       QStringLiteral("通道2报警数据设置失败"),
                                       QStringLiteral("通道1控制数据读取失败"),
                                       QStringLiteral("通道2控制数据读取失败")}));
    // The failed read leaves the edit as it was.
    EXPECT_EQ(Text(IDC_CONTROL_CH1_UPPER), "1");
}

// With a channel count of 1, channel 2 is neither checked, sent nor read. Its edits hold a word
// and a limit that would otherwise be refused, so a stray look at them would produce a message.
TEST_F(MainWindow, OneChannelLoggerLeavesChannelTwoAlone) {
    dlg_->ChannelCount = 1;
    SetText(IDC_ALARM_CH2_UPPER, "keep");
    SetText(IDC_ALARM_CH2_LOWER, "99");  // above the upper: not checked with one channel
    SetText(IDC_ALARM_CH1_UPPER, "10");
    SetText(IDC_ALARM_CH1_LOWER, "0");
    Click(IDC_WRITE_ALARM_LIMITS);
    Click(IDC_READ_ALARM_LIMITS);
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("数据设置成功")});
    // One write and one read, both with channel 1 in the channel byte. The message list above
    // holds just the write's success, as a read that works says nothing.
    ASSERT_EQ(RequestBytes().size(), 2u);
    for (const auto& r : RequestBytes()) {
        EXPECT_EQ(r[3], 0x01);
    }
    EXPECT_EQ(Text(IDC_ALARM_CH2_UPPER), "keep");

    // The simulator does offer 600 for channel 2, yet the window shows "ERR" there because the
    // logger is taken to have one channel.
    Sim().WithState([](sim::LoggerState& s) { s.liveValues = {230, 600}; });
    Click(IDC_READ_LIVE);
    EXPECT_EQ(Text(IDC_LIVE_CH1), "23.0");
    EXPECT_EQ(Text(IDC_LIVE_CH2), "ERR");

    messages_.Clear();
    FailEverything();
    Click(IDC_READ_ALARM_LIMITS);
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("通道1报警数据读取失败")});
}

// A single request brings both channels, in tenths. -5 must show as "-0.5": the whole part is
// zero, so the sign would be lost if it were taken from that part alone.
TEST_P(MainWindowOnBothLinks, ReadsLiveValues) {
    UseLink(GetParam());
    Sim().WithState([](sim::LoggerState& s) { s.liveValues = {230, -5}; });
    Click(IDC_READ_LIVE);
    EXPECT_EQ(Text(IDC_LIVE_CH1), "23.0");
    EXPECT_EQ(Text(IDC_LIVE_CH2), "-0.5");
    EXPECT_EQ(RequestBytes(), (std::vector<Bytes>{{0xC1, 0x01, 0x01, 0x00, 0x00, 0x55, 0x18}}));
}

// Enter and Escape commonly end a dialog. The keys go to an edit, from which those it does not
// handle pass up to the window, and there they must neither close it nor press a button, hence the
// check for requests as well.
TEST_F(MainWindow, EnterAndEscapeDoNotCloseTheMainWindow) {
    dlg_->activateWindow();
    QApplication::setActiveWindow(dlg_.get());
    auto* edit = dlg_->GetDlgItem(IDC_RECORD_INTERVAL);
    edit->setFocus();
    for (auto key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        QTest::keyClick(edit, key);
    }
    QApplication::processEvents();
    EXPECT_TRUE(dlg_->isVisible());
    EXPECT_TRUE(Messages().isEmpty());
    EXPECT_TRUE(Sim().Requests().empty());
}


// The about box is modal, so the call that opens it returns only after the box has closed. Its
// closing must therefore be scheduled beforehand; the timer fires inside the box's own event loop,
// notes the title and closes it.
TEST_F(MainWindow, F1AndTheWindowMenuCommandOpenTheAboutBox) {
    QStringList seen;
    auto closeAbout = [&seen] {
        if (auto* box = QApplication::activeModalWidget()) {
            seen << box->windowTitle();
            box->close();
        }
    };
    QTimer::singleShot(200, closeAbout);
    QTest::keyClick(dlg_.get(), Qt::Key_F1);
    QTimer::singleShot(200, closeAbout);
    dlg_->OnSysCommand(IDM_ABOUTBOX | 0x0003);  // the low four bits do not count
    EXPECT_EQ(seen, (QStringList{QStringLiteral("关于 RavexTool"), QStringLiteral("关于 RavexTool")}));
    // Both timers have been used up by now, so a box opened here would stay open and hold up the
    // test.
    dlg_->OnSysCommand(0xF060);  // any other command opens nothing
    EXPECT_TRUE(dlg_->isVisible());
}

TEST_F(MainWindow, PortThatCannotBeConfiguredShowsTheErrorBoxThenTheFailure) {
    // COM 5 leads to a plain file: it opens, but is no serial line.
    const auto file = std::filesystem::path(portDir_->Path()) / "not-a-tty";
    std::ofstream(file) << "";
    std::filesystem::create_symlink(file, std::filesystem::path(portDir_->Path()) / "com5");
    // The program's real error box is put in as the sink for this one test, so that its text,
    // caption and icon pass through the message recorder.
    link::SetPortErrorSink(ShowPortErrorBox);
    SetText(IDC_COM_NUMBER, "5");
    Click(IDC_READ_CLOCK);
    // Taken out again before the first assertion, which would leave the function on failure and
    // let the sink stay in place for later tests.
    link::SetPortErrorSink(nullptr);
    const QStringList texts = Messages();
    // At least two, not exactly two: more than one step of setting up the port may fail and
    // report. What counts is that the first message is the time-out step's and the last is the
    // command's own.
    ASSERT_GE(texts.size(), 2);
    EXPECT_TRUE(texts.front().startsWith(
        "WARNING:  SetCommTimeouts() Failed with the following error: \nInappropriate ioctl for device\nPort: 5\n"))
        << texts.front().toStdString();
    EXPECT_EQ(messages_.messages.front().caption, QStringLiteral("Application Error"));
    EXPECT_EQ(messages_.messages.front().icon, platform::MessageIcon::Stop);
    EXPECT_EQ(texts.back(), QStringLiteral("时间读取失败"));
}

TEST_F(MainWindow, MissingComPortFailsWithTheCommandsOwnMessageOnly) {
    SetText(IDC_COM_NUMBER, "200");  // nothing is published as com200, no /dev/tty*199
    Click(IDC_READ_VERSION);
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("数据读取失败")});
}

// The worker makes the exchange, but the endpoint stands in controls that belong to the UI thread.
// The result starts at -1 for "still running" and becomes 1 for a clock read or 0 for a failure.
TEST_F(MainWindow, WorkerThreadReadsTheEndpointThroughTheUiThread) {
    UseLink(LinkKind::Tcp);
    std::atomic<int> result{-1};
    // Built on the UI thread as a press builds it; it reads the endpoint at the exchange.
    device::Logger logger = dlg_->CurrentLogger();
    std::thread worker([&] { result = logger.ReadClock().has_value() ? 1 : 0; });
    // The UI thread keeps serving events meanwhile, as during a download.
    while (result.load() == -1) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // The join waits until the loop has seen a result. Joining at once would block the UI thread
    // while the worker depends on it for the endpoint, and neither would get on.
    worker.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(RequestBytes(), (std::vector<Bytes>{{0xC1, 0x01, 0x07, 0x00, 0x00, 0x55, 0x1E}}));
    EXPECT_EQ(Sim().Requests()[0].link, sim::Link::Tcp);
    // These members hold what the window read from its controls for the exchange, which shows that
    // the endpoint was taken from there.
    EXPECT_EQ(dlg_->m_strIpAddress, "127.0.0.1");
    EXPECT_EQ(dlg_->m_nTcpPort, Sim().TcpPort());
}

// The tooltip follows the edit's text without a command being pressed. COM 3 leads to the
// simulator's link; a number with nothing behind it is shown as having no device.
TEST_F(MainWindow, ComEditTellsWhereTheNumberLeads) {
    auto* edit = dlg_->GetDlgItem(IDC_COM_NUMBER);
    EXPECT_EQ(edit->toolTip(),
              QStringLiteral("COM 3 → %1").arg(QString::fromStdString(Sim().ComLinkPath())));
    SetText(IDC_COM_NUMBER, "200");
    EXPECT_EQ(edit->toolTip(), QStringLiteral("COM 200 → 没有设备"));
}

}  // namespace
}  // namespace ravex::app

namespace ravex::app {
namespace {

using namespace ravex::resources;

// Every control of the template with an id, and the panels over the panel area.
std::vector<std::pair<QString, QWidget*>> FixedControls(CRavexToolDlgProbe& dlg) {
    std::vector<std::pair<QString, QWidget*>> controls;
    for (const platform::ControlTemplate& c : dlg.Template().controls) {
        // -1 is the id of controls that have none of their own, so they cannot be looked up by it.
        // The history list and its group are left out because they are the two that grow.
        if (c.id == -1 || c.id == IDC_HISTORY_LIST || c.id == IDC_GROUP_HISTORY) {
            continue;
        }
        controls.emplace_back(QString::number(c.id), dlg.GetDlgItem(c.id));
    }
    // The panels are not in the template's list and are added by hand. The pointers are borrowed
    // from the window and hold only as long as it lives.
    controls.emplace_back(QStringLiteral("温湿 panel"), dlg.m_panelTH.get());
    controls.emplace_back(QStringLiteral("双温 panel"), dlg.m_panelTT.get());
    controls.emplace_back(QStringLiteral("GPRS panel"), dlg.m_panelGprs.get());
    return controls;
}

TEST_F(MainWindow, GrowsFromItsTemplateSizeWithTheHistoryListTakingTheRoom) {
    const QSize templateSize = dlg_->size();
    // The template's size is the lower bound, and there must be no practical upper one.
    EXPECT_EQ(dlg_->minimumSize(), templateSize);
    EXPECT_GT(dlg_->maximumWidth(), 4000);
    EXPECT_GT(dlg_->maximumHeight(), 4000);

    QWidget* list = dlg_->GetDlgItem(IDC_HISTORY_LIST);
    QWidget* group = dlg_->GetDlgItem(IDC_GROUP_HISTORY);
    const QRect listBefore = list->geometry();
    const QRect groupBefore = group->geometry();
    std::vector<QRect> before;
    const auto fixed = FixedControls(*dlg_);
    for (const auto& [name, w] : fixed) {
        before.push_back(w->geometry());
    }
    // Forty rows put content into the list before the resize, so the geometry is checked with a
    // filled list and not just an empty one.
    dlg_->ListHistoryRecords(
        std::vector<protocol::Record>(40, {{2009, 3, 5, 8, 0}, 235, 650, std::nullopt}), true);

    const QSize grown(1400, 1000);
    dlg_->resize(grown);
    QApplication::processEvents();
    ASSERT_EQ(dlg_->size(), grown);
    const QSize gained = grown - templateSize;
    // The top left corner stays and the right and bottom edges move by the whole gain: a window 10
    // pixels wider has a list and a group 10 pixels wider.
    EXPECT_EQ(list->geometry(), listBefore.adjusted(0, 0, gained.width(), gained.height()));
    EXPECT_EQ(group->geometry(), groupBefore.adjusted(0, 0, gained.width(), gained.height()));
    for (std::size_t i = 0; i < fixed.size(); ++i) {
        // `before` was filled in the order of `fixed`, so the same index means the same control.
        EXPECT_EQ(fixed[i].second->geometry(), before[i]) << fixed[i].first.toStdString();
    }
    // RAVEX_SHOT_DIR=folder: the grown window, to look at.
    if (const char* shots = std::getenv("RAVEX_SHOT_DIR")) {
        EXPECT_TRUE(dlg_->grab().save(QString::fromLocal8Bit(shots) +
                                      QStringLiteral("/main_window_grown.png")));
    }

    // Smaller than the template it cannot get; back at it, all is as it was.
    dlg_->resize(400, 300);
    QApplication::processEvents();
    EXPECT_EQ(dlg_->size(), templateSize);
    EXPECT_EQ(list->geometry(), listBefore);
    EXPECT_EQ(group->geometry(), groupBefore);
}

// The Menu key as the window system passes it on: a keyboard menu request to
// the window, which hands it to the widget with the focus.
QStringList MenuFromTheKeyboard(QWidget& window) {
    QStringList items;
    // A timer of this scope: gone with `items`, however long the event loop took.
    QTimer look;
    look.setSingleShot(true);
    QObject::connect(&look, &QTimer::timeout, [&items] {
        // If the active popup is no menu, or there is none, the list stays empty and the caller
        // sees that nothing opened.
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (const QAction* action : menu->actions()) {
                items << action->text();
            }
            // Closing the menu also ends a nested event loop it may be running, without which
            // sendEvent below would not return.
            menu->close();
        }
    });
    // Started before the request is sent, because the menu may block inside sendEvent until this
    // timer closes it.
    look.start(100);
    QWidget* focus = QApplication::focusWidget();
    const QPoint pos = focus != nullptr ? focus->rect().center() : QPoint();
    QContextMenuEvent request(QContextMenuEvent::Keyboard, pos,
                              focus != nullptr ? focus->mapToGlobal(pos) : pos);
    // The event goes to the QWindow, not to the focused widget, so that Qt's own passing on to the
    // focus is part of the test. The window must have been shown before, or it has no window
    // handle.
    QApplication::sendEvent(window.windowHandle(), &request);
    // Nothing opened: let the timer run out all the same.
    (void)QTest::qWaitFor([&look] { return !look.isActive(); }, 5000);
    return items;
}

// The child of the test below: this test program started again, it starts
// as the program does, before the tests' own application object exists,
// says the text of a box's button and ends there.
[[maybe_unused]] const bool g_startChild = [] {
    if (std::getenv("RAVEX_START_CHILD") == nullptr)
        return false;
    {
        // argc and argv are locals of the block that also holds the application, and declared
        // before it, because Qt keeps referring to them for as long as the application object
        // exists.
        int argc = 1;
        char name[] = "ravextool";
        char* argv[] = {name, nullptr};
        CRavexToolApp app(argc, argv);
        auto box = platform::CreateMessageBox(nullptr, QStringLiteral("x"), QString(),
                                              platform::MessageIcon::None);
        std::printf("button=%s\n", box->button(QMessageBox::Ok)->text().toUtf8().constData());
    }
    // _Exit does not flush the standard streams, so without this the line with the button's text
    // could be lost in the pipe to the parent. It also skips main, and with it the tests, which
    // would otherwise start this child again.
    std::fflush(stdout);
    std::_Exit(0);
}();

// The program started as it starts, under an English desktop: Qt's own
// texts (a box's button) are Chinese like the program's.
TEST(ProgramStart, QtsOwnTextsAreChineseUnderAnEnglishDesktop) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // All four variables are set because a single one left over from the tester's own desktop,
    // such as LC_ALL or LANGUAGE, could outrank LANG.
    for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"})
        env.insert(QString::fromLatin1(name), QStringLiteral("en_US.UTF-8"));
    // Its presence alone turns the new process into the child; the value is not looked at.
    env.insert(QStringLiteral("RAVEX_START_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const char* name : {"GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_STATUS_FILE",
                             "GTEST_OUTPUT"})
        env.remove(QString::fromLatin1(name));
    child.setProcessEnvironment(env);
    // The link in /proc leads to the running test program, wherever it was built or started from.
    child.start(QString::fromLocal8Bit(std::filesystem::read_symlink("/proc/self/exe").c_str()),
                QStringList());
    ASSERT_TRUE(child.waitForFinished(60'000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    // The box's standard OK button must carry Qt's Chinese translation. The output is searched,
    // not compared, so other lines printed by the child do no harm.
    EXPECT_TRUE(out.contains(QStringLiteral("button=确定"))) << out.toStdString();
}

TEST_F(MainWindow, MenuKeyOpensTheWindowsMenuFromTheStart) {
    CRavexToolDlgProbe fresh;
    fresh.Create();
    fresh.show();
    QApplication::setActiveWindow(&fresh);
    // The focus widget is known only once the window is active, so the test waits for that before
    // looking at it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&fresh));
    // The window opens with its first control focused: the logger-kind combo.
    ASSERT_EQ(QApplication::focusWidget(), fresh.GetDlgItem(IDC_DEVICE_TYPE));
    const QStringList atStart = MenuFromTheKeyboard(fresh);
    ASSERT_FALSE(atStart.isEmpty());
    EXPECT_TRUE(atStart.front().startsWith(QStringLiteral("关于 RavexTool")))
        << atStart.join('|').toStdString();

    // Tab on: the same menu.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // Makes sure Tab really moved the focus; otherwise the second menu would prove nothing beyond
    // the first.
    ASSERT_NE(QApplication::focusWidget(), fresh.GetDlgItem(IDC_DEVICE_TYPE));
    EXPECT_EQ(MenuFromTheKeyboard(fresh), atStart);
}

// Light text on dark backgrounds for windows, input fields and buttons. The clock and the live
// values are measured against the Window colour, 0x31363b.
QPalette DarkDesktopPalette() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x31, 0x36, 0x3b));
    dark.setColor(QPalette::WindowText, QColor(0xfc, 0xfc, 0xfc));
    dark.setColor(QPalette::Base, QColor(0x1b, 0x1e, 0x20));
    dark.setColor(QPalette::Text, QColor(0xfc, 0xfc, 0xfc));
    dark.setColor(QPalette::Button, QColor(0x31, 0x36, 0x3b));
    dark.setColor(QPalette::ButtonText, QColor(0xfc, 0xfc, 0xfc));
    return dark;
}

TEST_F(MainWindow, ClockAndLiveValuesReadOnADarkThemeAndKeepTheirColoursOnALightOne) {
    const int coloured[] = {IDC_CLOCK_LINE, IDC_LIVE_CH1, IDC_LIVE_CH2};
    // The light palette: the colours the window always had.
    EXPECT_EQ(dlg_->GetDlgItem(IDC_CLOCK_LINE)->palette().color(QPalette::WindowText),
              QColor(255, 0, 0));
    EXPECT_EQ(dlg_->GetDlgItem(IDC_LIVE_CH1)->palette().color(QPalette::WindowText),
              QColor(0, 0, 255));
    EXPECT_EQ(dlg_->GetDlgItem(IDC_LIVE_CH2)->palette().color(QPalette::WindowText),
              QColor(0, 0, 255));

    // The palette belongs to the whole application, so it is kept here and put back at the end, or
    // the tests that follow would run under the dark theme.
    const QPalette light = QApplication::palette();
    QApplication::setPalette(DarkDesktopPalette());
    {
        CRavexToolDlgProbe dark;  // opened under the dark theme
        dark.Create();
        dark.show();
        QApplication::processEvents();
        // One window takes the dark palette as it is created, the other has to react to a change
        // while open. Both ways must end in readable colours.
        for (CRavexToolDlgProbe* window : {&dark, dlg_.get()}) {  // and one open before it
            for (const int id : coloured) {
                // Text and background are read from the same control, so the ratio is that of the
                // colours its palette really pairs.
                const QPalette& p = window->GetDlgItem(id)->palette();
                EXPECT_GE(platform::ContrastRatio(p.color(QPalette::WindowText),
                                                  p.color(QPalette::Window)),
                          platform::kReadableContrast)
                    << id << " " << p.color(QPalette::WindowText).name().toStdString();
            }
        }
        // Still red and blue, only lighter.
        const QColor clock =
            dark.GetDlgItem(IDC_CLOCK_LINE)->palette().color(QPalette::WindowText);
        const QColor live = dark.GetDlgItem(IDC_LIVE_CH1)->palette().color(QPalette::WindowText);
        // Hue 0 is red and 240 is blue. A colour lightened all the way to white or grey has no hue
        // and gives -1, so it would be readable but fail here.
        EXPECT_EQ(clock.hslHue(), 0);
        EXPECT_EQ(live.hslHue(), 240);
    }
    QApplication::setPalette(light);
    QApplication::processEvents();
    // Back under the light theme the blue is the full one again: the lighter shade must not
    // replace the colour from which the next one is worked out.
    EXPECT_EQ(dlg_->GetDlgItem(IDC_LIVE_CH1)->palette().color(QPalette::WindowText),
              QColor(0, 0, 255));
}

}  // namespace
}  // namespace ravex::app
