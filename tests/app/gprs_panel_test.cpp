// The GPRS panel inside the real main window, against the simulator over its
// pty and over TCP.
#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "app/main_window_fixture.h"
#include "app/recording_source.h"
#include "gprs/gprs_config.h"
#include "label/label_config_dlg.h"
#include "protocol/frame.h"
#include "resources/dialog_ids.h"

namespace ravex::app {
namespace {

using namespace ravex::resources;
using gprs::CGprsConfig;

constexpr int kGprsKind = 3;

// Every control the panel reads or writes.
const int kFieldIds[] = {IDC_GPRS_DEVICE_ID,   IDC_GPRS_SEND_ENABLE, IDC_GPRS_USE_DOMAIN,
                         IDC_GPRS_DOMAIN,      IDC_GPRS_SERVER_IP,   IDC_GPRS_PORT,
                         IDC_GPRS_PHONE1,      IDC_GPRS_PHONE2,      IDC_GPRS_PHONE3,
                         IDC_GPRS_ALARM_NAME,  IDC_GPRS_SERVER_LABEL};
// Enabled only while the send box is checked. The domain edit follows the send box too, not the
// domain switch.
const int kSendGoverned[] = {IDC_GPRS_USE_DOMAIN, IDC_GPRS_DOMAIN, IDC_GPRS_SERVER_IP,
                             IDC_GPRS_PORT};
// These stay enabled in both states of the send box. It is in this list itself, or sending could
// not be switched on again.
const int kAlwaysEnabled[] = {IDC_GPRS_DEVICE_ID,  IDC_GPRS_SEND_ENABLE, IDC_GPRS_PHONE1,
                              IDC_GPRS_PHONE2,     IDC_GPRS_PHONE3,      IDC_GPRS_ALARM_NAME,
                              IDC_GPRS_READ,       IDC_GPRS_WRITE,       IDC_GPRS_ADVANCED};

CGprsConfig& Panel(CRavexToolDlgProbe& dlg) { return *dlg.m_panelGprs; }

// click() on a disabled button does nothing, so the enabled check turns a silently ignored click
// into a failure. A failed ASSERT leaves only this helper; the calling test runs on.
void ClickIn(CGprsConfig& panel, int id) {
    auto* button = qobject_cast<QAbstractButton*>(panel.GetDlgItem(id));
    ASSERT_NE(button, nullptr) << id;
    ASSERT_TRUE(button->isEnabled()) << id;
    button->click();
}

// What the operator sees of the panel: texts, check marks, enabled states.
struct PanelView {
    // The three lists run parallel: entry i of each belongs to kFieldIds[i].
    QStringList texts;
    std::vector<bool> checked;
    std::vector<bool> enabled;
    bool operator==(const PanelView&) const = default;
};

// Taken before and after an exchange, two views compare equal only if no text, check mark or
// enabled state changed.
PanelView View(const CGprsConfig& panel) {
    PanelView v;
    for (const int id : kFieldIds) {
        v.texts << panel.GetDlgItemText(id);
        v.checked.push_back(panel.IsDlgButtonChecked(id));
        v.enabled.push_back(panel.GetDlgItem(id)->isEnabled());
    }
    return v;
}

// GoogleTest calls this when an EXPECT_EQ on two views fails. It prints the texts only, so two
// views that print alike can still differ in check marks or enabled states.
void PrintTo(const PanelView& v, std::ostream* os) {
    *os << v.texts.join(QLatin1Char('|')).toStdString();
}

// The 90 bytes the simulator holds, by frame position (block byte = position - 5).
void Put(sim::LoggerState& s, int framePos, std::initializer_list<int> bytes) {
    // Frame position 9, for example, is block byte 4. Callers must stay within positions 5 to 94,
    // the span of the 90 bytes.
    int at = framePos - protocol::kHeadLength;
    for (const int b : bytes) {
        s.gprsBlock[static_cast<std::size_t>(at++)] = static_cast<std::uint8_t>(b);
    }
}

// Copies the characters without a closing zero and leaves the bytes behind them alone, so a
// shorter text over a longer one keeps the old tail unless the block is cleared first.
void PutText(sim::LoggerState& s, int framePos, const char* text) {
    int at = framePos - protocol::kHeadLength;
    for (const char* c = text; *c != '\0'; ++c) {
        s.gprsBlock[static_cast<std::size_t>(at++)] = static_cast<std::uint8_t>(*c);
    }
}

// A logger that sends by domain name, with two numbers and a name.
void FillLogger(sim::LoggerState& s) {
    s.gprsBlock.fill(0);
    // The address goes in reading order: C0 A8 01 0A is 192.168.1.10.
    Put(s, 5, {0xC0, 0xA8, 0x01, 0x0A});
    // Port and device ID are stored low byte first: 90 1F is 0x1F90, or 8080.
    Put(s, 9, {0x90, 0x1F});
    Put(s, 11, {0x39, 0x30});  // 12345
    Put(s, 13, {1});
    // Two numbers, yet they sit in the first and third slots. The read test expects the third to
    // be shown, so this byte must not be taken as "show the first two slots".
    Put(s, 14, {2});
    // A phone number takes 11 bytes, one digit value per byte and not ASCII. The slots start at
    // positions 15, 26 and 37.
    Put(s, 15, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1});
    // Three leading zeros make the slot count as empty, even with other digits behind them.
    Put(s, 26, {0, 0, 0, 5, 5, 5, 5, 5, 5, 5, 5});  // empty
    // The counterpart to the slot above: only two leading zeros, so this is a number and must be
    // shown with its zeros, as 00512345678.
    Put(s, 37, {0, 0, 5, 1, 2, 3, 4, 5, 6, 7, 8});
    // The length counts bytes, not characters: 4 for two UTF-16 units. Unlike the port, each unit
    // is stored high byte first, so 4E 2D is U+4E2D.
    Put(s, 48, {4, 0x4E, 0x2D, 0x65, 0x87});
    // First the domain switch, then the text length. The text starts at position 71 and the block
    // ends at 94, which leaves room for 24 bytes whatever length is announced.
    Put(s, 69, {1, 30});  // 30 announced, 24 taken
    PutText(s, 71, "gprs.example-logger.com.");
}

// The expected frame for the controls that SetUpWrite types.
Bytes ExpectedWrite() {
    // Address 0 and command 0x19 in the head, then the server IP, port 80 as 50 00, ID 65535 as FF
    // FF, the send flag at position 13 and the count of kept numbers at 14.
    Bytes f = {0xC1, 0x00, 0x19, 0x00, 0x5B, 10, 1, 2, 3, 0x50, 0x00, 0xFF, 0xFF, 0x01, 0x02};
    // The first and third typed numbers, back to back: the incomplete second one is dropped and
    // the third moves up into its slot.
    for (int d : {1, 3, 9, 1, 2, 3, 4, 5, 6, 7, 8, 1, 5, 0, 0, 0, 0, 0, 0, 0, 0, 1}) {
        f.push_back(static_cast<std::uint8_t>(d));
    }
    // Leaves the third phone slot, positions 37 to 47, zero.
    f.resize(48, 0);
    // Six bytes for three UTF-16 units, the Latin letter also taking two: 00 41.
    for (int b : {6, 0x51, 0xB7, 0x5E, 0x93, 0x00, 0x41}) {  // 冷库A
        f.push_back(static_cast<std::uint8_t>(b));
    }
    // Zeros the rest of the 20-byte name area, positions 49 to 68.
    f.resize(69, 0);
    // The domain switch is off, but the length and text of the domain follow all the same.
    f.push_back(0);
    f.push_back(6);
    for (char c : std::string("a.b.cn")) {
        f.push_back(static_cast<std::uint8_t>(c));
    }
    // Pads the domain area to the end of the block; the closing 0x55 must land at position 95.
    f.resize(95, 0);
    f.push_back(0x55);
    // The checksum covers the 96 bytes before it, the closing 0x55 included, and makes the frame
    // 97 bytes long.
    f.push_back(protocol::ComputeFrameChecksum(f.data(), 96));
    return f;
}

// The click toggles the send box, so this expects a panel where sending is still off; called with
// it on, it would switch sending off. The domain switch is not touched. ExpectedWrite() must be
// kept in step with the values typed here.
void SetUpWrite(CGprsConfig& panel) {
    ClickIn(panel, IDC_GPRS_SEND_ENABLE);
    panel.IpAddress(IDC_GPRS_SERVER_IP)->SetAddress({10, 1, 2, 3});
    panel.SetDlgItemText(IDC_GPRS_PORT, "80");
    panel.SetDlgItemText(IDC_GPRS_DEVICE_ID, "65535");  // the largest ID, sent as FF FF
    panel.SetDlgItemText(IDC_GPRS_PHONE1, "13912345678");
    panel.SetDlgItemText(IDC_GPRS_PHONE2, "1391234567");  // 10 digits: left out
    panel.SetDlgItemText(IDC_GPRS_PHONE3, "15000000001");
    panel.SetDlgItemText(IDC_GPRS_ALARM_NAME, QStringLiteral("冷库A"));
    panel.SetDlgItemText(IDC_GPRS_DOMAIN, "a.b.cn");
}

class GprsPanel : public MainWindow {
protected:
    void SetUp() override {
        MainWindow::SetUp();
        ChooseKind(kGprsKind);
        // Drops what was recorded while the window was set up, so that an empty RequestBytes()
        // later means the test itself sent nothing.
        Sim().ClearRequests();
    }
    CGprsConfig& P() { return Panel(*dlg_); }
};

// Runs each TEST_P below twice, once over the serial link and once over TCP.
INSTANTIATE_TEST_SUITE_P(Links, MainWindowOnBothLinks,
                         ::testing::Values(LinkKind::Serial, LinkKind::Tcp), LinkName);

TEST_F(GprsPanel, StartsEmptyWithTheServerFieldsOff) {
    EXPECT_TRUE(P().isVisible());
    EXPECT_EQ(P().GetDlgItemText(IDC_GPRS_SERVER_LABEL), "服务器IP：");
    EXPECT_FALSE(P().IsDlgButtonChecked(IDC_GPRS_SEND_ENABLE));
    EXPECT_FALSE(P().IsDlgButtonChecked(IDC_GPRS_USE_DOMAIN));
    for (const int id : kSendGoverned) {
        EXPECT_FALSE(P().GetDlgItem(id)->isEnabled()) << id;
    }
    for (const int id : kAlwaysEnabled) {
        EXPECT_TRUE(P().GetDlgItem(id)->isEnabled()) << id;
    }
    for (const int id : {IDC_GPRS_DEVICE_ID, IDC_GPRS_DOMAIN, IDC_GPRS_PORT, IDC_GPRS_PHONE1,
                         IDC_GPRS_PHONE2, IDC_GPRS_PHONE3, IDC_GPRS_ALARM_NAME}) {
        EXPECT_EQ(P().GetDlgItemText(id), "") << id;
    }
    EXPECT_TRUE(P().IpAddress(IDC_GPRS_SERVER_IP)->IsBlank());
    // The named accessor and the lookup by ID must give the same control.
    EXPECT_EQ(P().ServerIp(), P().IpAddress(IDC_GPRS_SERVER_IP));
    EXPECT_TRUE(RequestBytes().empty());
}

TEST_F(GprsPanel, EditsTakeElevenDigitsAndTenNameUnits) {
    auto* phone = qobject_cast<QLineEdit*>(P().GetDlgItem(IDC_GPRS_PHONE2));
    ASSERT_NE(phone, nullptr);
    phone->setFocus();
    // Thirteen digits are typed; the last two must not get in.
    QTest::keyClicks(phone, "1380013800099");
    EXPECT_EQ(phone->text(), "13800138000");
    QTest::keyClicks(phone, "x");
    EXPECT_EQ(phone->text(), "13800138000");

    // Twelve characters of one UTF-16 unit each, of which ten are kept. Setting the text from code
    // is cut just as typing is.
    P().SetDlgItemText(IDC_GPRS_ALARM_NAME, QStringLiteral("一二三四五六七八九十百千"));
    EXPECT_EQ(P().GetDlgItemText(IDC_GPRS_ALARM_NAME), QStringLiteral("一二三四五六七八九十"));
}

TEST_F(GprsPanel, SendSwitchGovernsTheServerFieldsAndDomainSwitchTheLabel) {
    ClickIn(P(), IDC_GPRS_SEND_ENABLE);
    for (const int id : kSendGoverned) {
        EXPECT_TRUE(P().GetDlgItem(id)->isEnabled()) << id;
    }
    EXPECT_EQ(P().GetDlgItemText(IDC_GPRS_SERVER_LABEL), "服务器IP：");

    ClickIn(P(), IDC_GPRS_USE_DOMAIN);
    EXPECT_EQ(P().GetDlgItemText(IDC_GPRS_SERVER_LABEL), " DNS  IP：");
    for (const int id : kSendGoverned) {
        EXPECT_TRUE(P().GetDlgItem(id)->isEnabled()) << id;  // the label only
    }

    // Switching sending off leaves the domain switch and the label as they are.
    ClickIn(P(), IDC_GPRS_SEND_ENABLE);
    for (const int id : kSendGoverned) {
        EXPECT_FALSE(P().GetDlgItem(id)->isEnabled()) << id;
    }
    for (const int id : kAlwaysEnabled) {
        EXPECT_TRUE(P().GetDlgItem(id)->isEnabled()) << id;
    }
    EXPECT_TRUE(P().IsDlgButtonChecked(IDC_GPRS_USE_DOMAIN));
    EXPECT_EQ(P().GetDlgItemText(IDC_GPRS_SERVER_LABEL), " DNS  IP：");

    // Sending has to come back on first: the domain switch is disabled while it is off, and
    // ClickIn would fail on it.
    ClickIn(P(), IDC_GPRS_SEND_ENABLE);
    ClickIn(P(), IDC_GPRS_USE_DOMAIN);
    EXPECT_EQ(P().GetDlgItemText(IDC_GPRS_SERVER_LABEL), "服务器IP：");
    EXPECT_TRUE(RequestBytes().empty());
}

TEST_P(MainWindowOnBothLinks, GprsReadFillsEveryControl) {
    UseLink(GetParam());
    ChooseKind(kGprsKind);
    SetText(IDC_DEVICE_ADDRESS, "7");  // not used by the GPRS commands
    Sim().WithState(FillLogger);
    Sim().ClearRequests();
    CGprsConfig& panel = Panel(*dlg_);
    ClickIn(panel, IDC_GPRS_READ);

    EXPECT_EQ(Messages(), QStringList{"数据读取成功"});
    // A read carries no data, so its length is zero. The last byte matches the low byte of the
    // sum: C1 + 1A + 55 = 0x130, giving 30.
    EXPECT_EQ(RequestBytes(), (std::vector<Bytes>{{0xC1, 0x00, 0x1A, 0x00, 0x00, 0x55, 0x30}}));
    EXPECT_EQ(panel.GetDlgItemText(IDC_GPRS_SERVER_IP), "192.168.1.10");
    EXPECT_EQ(panel.GetDlgItemText(IDC_GPRS_PORT), "8080");
    EXPECT_EQ(panel.GetDlgItemText(IDC_GPRS_DEVICE_ID), "12345");
    EXPECT_TRUE(panel.IsDlgButtonChecked(IDC_GPRS_SEND_ENABLE));
    EXPECT_EQ(panel.GetDlgItemText(IDC_GPRS_PHONE1), "12345678901");
    EXPECT_EQ(panel.GetDlgItemText(IDC_GPRS_PHONE2), "");
    EXPECT_EQ(panel.GetDlgItemText(IDC_GPRS_PHONE3), "00512345678");
    // Phone() counts from 1, so 3 is the third edit.
    EXPECT_EQ(panel.Phone(3), "00512345678");
    EXPECT_EQ(panel.GetDlgItemText(IDC_GPRS_ALARM_NAME), QStringLiteral("中文"));
    EXPECT_EQ(panel.AlarmName(), QStringLiteral("中文"));
    EXPECT_TRUE(panel.IsDlgButtonChecked(IDC_GPRS_USE_DOMAIN));
    // Exactly the 24 characters that fit, although the logger announced 30.
    EXPECT_EQ(panel.GetDlgItemText(IDC_GPRS_DOMAIN), "gprs.example-logger.com.");
    EXPECT_EQ(panel.GetDlgItemText(IDC_GPRS_SERVER_LABEL), " DNS  IP：");
    for (const int id : kSendGoverned) {
        EXPECT_TRUE(panel.GetDlgItem(id)->isEnabled()) << id;
    }

    // A logger that does not send and uses no domain: every field is
    // overwritten, the server fields go off and the label back.
    Sim().WithState([](sim::LoggerState& s) {
        s.gprsBlock.fill(0);
        // Port 1 also pins the byte order: read the other way round, 01 00 would show as 256.
        Put(s, 9, {0x01, 0x00});
    });
    // Messages pile up over a test; without this the next comparison would also see the one from
    // the first read.
    messages_.Clear();
    ClickIn(panel, IDC_GPRS_READ);
    EXPECT_EQ(Messages(), QStringList{"数据读取成功"});
    EXPECT_EQ(panel.GetDlgItemText(IDC_GPRS_SERVER_IP), "0.0.0.0");
    EXPECT_EQ(panel.GetDlgItemText(IDC_GPRS_PORT), "1");
    EXPECT_EQ(panel.GetDlgItemText(IDC_GPRS_DEVICE_ID), "0");
    EXPECT_FALSE(panel.IsDlgButtonChecked(IDC_GPRS_SEND_ENABLE));
    EXPECT_FALSE(panel.IsDlgButtonChecked(IDC_GPRS_USE_DOMAIN));
    for (const int id : {IDC_GPRS_PHONE1, IDC_GPRS_PHONE3, IDC_GPRS_ALARM_NAME, IDC_GPRS_DOMAIN}) {
        EXPECT_EQ(panel.GetDlgItemText(id), "") << id;
    }
    EXPECT_EQ(panel.GetDlgItemText(IDC_GPRS_SERVER_LABEL), "服务器IP：");
    for (const int id : kSendGoverned) {
        EXPECT_FALSE(panel.GetDlgItem(id)->isEnabled()) << id;
    }
}

TEST_P(MainWindowOnBothLinks, GprsWriteSendsTheExpectedFrameAndReadsBack) {
    UseLink(GetParam());
    ChooseKind(kGprsKind);
    SetText(IDC_DEVICE_ADDRESS, "7");  // the frame still goes to address 0
    Sim().ClearRequests();
    CGprsConfig& panel = Panel(*dlg_);
    SetUpWrite(panel);
    ClickIn(panel, IDC_GPRS_WRITE);

    EXPECT_EQ(Messages(), QStringList{"数据设置成功"});
    const Bytes expected = ExpectedWrite();
    // Compares the whole list, so an additional request, such as a read before the write, would
    // fail here too.
    ASSERT_EQ(RequestBytes(), std::vector<Bytes>{expected});
    const auto block = Sim().StateCopy().gprsBlock;
    // Skips the 5 head bytes. The simulator must have stored the 90 block bytes as sent, without
    // the closing byte and checksum.
    EXPECT_TRUE(std::equal(block.begin(), block.end(), expected.begin() + 5));
    // The controls are the operator's; the write leaves them.
    EXPECT_EQ(panel.GetDlgItemText(IDC_GPRS_PHONE2), "1391234567");
    EXPECT_EQ(panel.GetDlgItemText(IDC_GPRS_DEVICE_ID), "65535");

    // What the logger now holds: the kept numbers moved up.
    messages_.Clear();
    ClickIn(panel, IDC_GPRS_READ);
    EXPECT_EQ(Messages(), QStringList{"数据读取成功"});
    EXPECT_EQ(panel.GetDlgItemText(IDC_GPRS_SERVER_IP), "10.1.2.3");
    EXPECT_EQ(panel.GetDlgItemText(IDC_GPRS_PORT), "80");
    EXPECT_EQ(panel.GetDlgItemText(IDC_GPRS_DEVICE_ID), "65535");
    EXPECT_EQ(panel.GetDlgItemText(IDC_GPRS_PHONE1), "13912345678");
    EXPECT_EQ(panel.GetDlgItemText(IDC_GPRS_PHONE2), "15000000001");
    EXPECT_EQ(panel.GetDlgItemText(IDC_GPRS_PHONE3), "");
    EXPECT_EQ(panel.GetDlgItemText(IDC_GPRS_ALARM_NAME), QStringLiteral("冷库A"));
    EXPECT_EQ(panel.GetDlgItemText(IDC_GPRS_DOMAIN), "a.b.cn");
}

TEST_P(MainWindowOnBothLinks, GprsFailedExchangesLeaveThePanelAsItWas) {
    UseLink(GetParam());
    ChooseKind(kGprsKind);
    CGprsConfig& panel = Panel(*dlg_);
    SetUpWrite(panel);
    // Moves the domain switch and the server label off their initial state, so a panel reset by a
    // failed exchange would show up in the view.
    ClickIn(panel, IDC_GPRS_USE_DOMAIN);
    const PanelView before = View(panel);
    FailEverything();
    Sim().ClearRequests();

    ClickIn(panel, IDC_GPRS_READ);
    EXPECT_EQ(Messages(), QStringList{"数据读取失败"});
    EXPECT_EQ(View(panel), before);

    messages_.Clear();
    ClickIn(panel, IDC_GPRS_WRITE);
    EXPECT_EQ(Messages(), QStringList{"数据设置失败"});
    EXPECT_EQ(View(panel), before);
    // Both were tried on the link, retries aside.
    const auto requests = RequestBytes();
    ASSERT_FALSE(requests.empty());
    // A failed command may be repeated, so the number of requests is left open. The read was
    // clicked first and the write last, which fixes the two ends of the list.
    EXPECT_EQ(requests.front()[2], 0x1A);
    EXPECT_EQ(requests.back()[2], 0x19);
}

TEST_F(GprsPanel, ReplyOfTheWrongLengthIsAFailedRead) {
    // The logger's values differ from the empty panel, so even a partly applied reply would change
    // the view.
    Sim().WithState(FillLogger);
    sim::Fault shortReply;
    // Makes the reply one byte shorter than it should be; the logger still answers, unlike a link
    // that is down.
    shortReply.lengthDelta = -1;
    Sim().SetFault(protocol::ToByte(protocol::CommandCode::ReadGprsParams), shortReply);
    const PanelView before = View(P());
    ClickIn(P(), IDC_GPRS_READ);
    EXPECT_EQ(Messages(), QStringList{"数据读取失败"});
    EXPECT_EQ(View(P()), before);
}

TEST_F(GprsPanel, NotSendingStillWritesTheServerFields) {
    SetUpWrite(P());
    ClickIn(P(), IDC_GPRS_SEND_ENABLE);  // off again: the fields are disabled
    ASSERT_FALSE(P().GetDlgItem(IDC_GPRS_PORT)->isEnabled());
    ClickIn(P(), IDC_GPRS_WRITE);
    EXPECT_EQ(Messages(), QStringList{"数据设置成功"});
    Bytes expected = ExpectedWrite();
    // Only the send flag differs from the normal frame; the server address, port and domain are
    // still sent from their disabled controls.
    expected[13] = 0;
    // The flag is part of the sum, so the checksum must be computed again. It covers bytes 0 to 95
    // and never its own old value at 96.
    expected[96] = protocol::ComputeFrameChecksum(expected.data(), 96);
    EXPECT_EQ(RequestBytes(), std::vector<Bytes>{expected});
}

// The name edit holds 10 units, so a character outside the Basic Multilingual
// Plane typed last can leave half of its pair; that half is not sent.
TEST_F(GprsPanel, NameCutInsideACharacterByTheEditSendsNoHalfCharacter) {
    SetUpWrite(P());
    // Nine letters and one surrogate pair make 11 units; the edit keeps 10, the last being the
    // first half of the pair.
    P().SetDlgItemText(IDC_GPRS_ALARM_NAME, QString::fromUtf16(u"ABCDEFGHI\U0001F600"));
    ASSERT_EQ(P().GetDlgItemText(IDC_GPRS_ALARM_NAME).size(), 10);
    ClickIn(P(), IDC_GPRS_WRITE);
    EXPECT_EQ(Messages(), QStringList{"数据设置成功"});
    const auto sent = RequestBytes();
    ASSERT_EQ(sent.size(), 1u);
    // Nine whole letters at two bytes each; with the half pair it would be 20.
    EXPECT_EQ(sent[0][48], 18);
    EXPECT_EQ(sent[0][49 + 16], 0);
    EXPECT_EQ(sent[0][49 + 17], 'I');
    // The place of the tenth unit must be zero and not hold the dropped half.
    EXPECT_EQ(sent[0][49 + 18], 0);
    EXPECT_EQ(sent[0][49 + 19], 0);
}

// Both GPRS commands go over the operator's link and wait longer for the
// serial reply than the main window's own commands; "高级配置" asks the owner
// for the label dialog and sends nothing.
TEST(GprsPanelExchanges, BothCommandsWaitLongerThanTheWindowsCommands) {
    // Qt needs its application object before a widget can be created, and this test has no window
    // fixture to provide it.
    test::EnsureQtApplication();
    test::ScopedMessageRecorder messages;
    test::RecordingSource source;
    // One recorder stands in for both of the panel's collaborators, so commands, label dialog
    // requests and write notes all end up in the same object.
    CGprsConfig panel(source, source, nullptr);
    panel.Create();
    for (const int id : {IDC_GPRS_READ, IDC_GPRS_WRITE, IDC_GPRS_ADVANCED}) {
        qobject_cast<QAbstractButton*>(panel.GetDlgItem(id))->click();
    }
    using Route = test::RecordingSource::Route;
    // Three buttons were clicked but only two exchanges recorded, so the advanced button sent
    // nothing. The ASSERT also guards the indexing below.
    ASSERT_EQ(source.calls.size(), 2u);
    EXPECT_EQ(source.calls[0].command, 0x1A);
    EXPECT_EQ(source.calls[1].command, 0x19);
    EXPECT_EQ(source.calls[0].route, Route::Commands);
    EXPECT_EQ(source.calls[1].route, Route::Commands);
    EXPECT_EQ(source.calls[0].serialReplyMs, source.calls[1].serialReplyMs);
    EXPECT_GT(source.calls[0].serialReplyMs, source.WindowCommandWait());
    EXPECT_EQ(source.labelDialogRequests, 1);
    EXPECT_EQ(messages.Texts(), (QStringList{"数据读取失败", "数据设置失败"}));
    // The write is noted with the parameters it sent and the message it showed.
    ASSERT_EQ(source.writes.size(), 1u);
    EXPECT_EQ(source.writes[0].operation, "设置GPRS参数");
    EXPECT_EQ(source.writes[0].result, "数据设置失败");
    // The send box was never clicked on this panel, so the note must say false.
    EXPECT_NE(source.writes[0].valuesSent.find(R"("sendEnabled":false)"), std::string::npos)
        << source.writes[0].valuesSent;
}

// One refused write: the three texts typed, the message expected, and what the port and ID edits
// hold afterwards. A refused number is cleared and the other one stays; a refused domain is left
// for the operator to correct.
struct Refusal {
    const char* port;
    const char* id;
    const char* domain;
    const char* message;
    const char* portAfter;
    const char* idAfter;
};

TEST_F(GprsPanel, RefusedWritesSendNothing) {
    // The rows also fix the order of the checks, port before ID before domain: with 70000 in both
    // number fields only the port is reported and cleared. Cut to 16 bits, 65537 would turn into
    // 1, a valid-looking value, so it must be refused and not shortened.
    const Refusal cases[] = {
        {"65536", "5", "a.cn", "端口号应在0到65535之间", "", "5"},  // would arrive as 0
        {"80", "65536", "a.cn", "仪器ID号应在0到65535之间", "80", ""},
        {"65537", "5", "a.cn", "端口号应在0到65535之间", "", "5"},
        {"70000", "70000", "a.cn", "端口号应在0到65535之间", "", "70000"},
        {"80", "65537", "a.cn", "仪器ID号应在0到65535之间", "80", ""},
        {"80", "1", "例子.cn", "域名地址含有无法发送的字符", "80", "1"},
        {"65537", "1", "例子.cn", "端口号应在0到65535之间", "", "1"},
        {"80", "65537", "例子.cn", "仪器ID号应在0到65535之间", "80", ""},
    };
    // Fills the other fields once with valid values; the loop retypes just the three under test.
    SetUpWrite(P());
    for (const Refusal& c : cases) {
        SCOPED_TRACE(std::string(c.port) + " / " + c.id + " / " + c.domain);
        messages_.Clear();
        P().SetDlgItemText(IDC_GPRS_PORT, c.port);
        P().SetDlgItemText(IDC_GPRS_DEVICE_ID, c.id);
        P().SetDlgItemText(IDC_GPRS_DOMAIN, QString::fromUtf8(c.domain));
        ClickIn(P(), IDC_GPRS_WRITE);
        EXPECT_EQ(Messages(), QStringList{QString::fromUtf8(c.message)});
        EXPECT_EQ(P().GetDlgItemText(IDC_GPRS_PORT), c.portAfter);
        EXPECT_EQ(P().GetDlgItemText(IDC_GPRS_DEVICE_ID), c.idAfter);
        EXPECT_EQ(P().GetDlgItemText(IDC_GPRS_DOMAIN), QString::fromUtf8(c.domain));
        // Requests are not cleared between rounds, so this covers the earlier ones too.
        EXPECT_TRUE(RequestBytes().empty());
    }
}

TEST_F(GprsPanel, AdvancedConfigOpensTheLabelDialog) {
    // The label dialog does not exist until it is first asked for, so the click must be what
    // creates it.
    ASSERT_EQ(dlg_->m_dlgLabel, nullptr);
    ClickIn(P(), IDC_GPRS_ADVANCED);
    ASSERT_NE(dlg_->m_dlgLabel, nullptr);
    EXPECT_TRUE(dlg_->m_dlgLabel->isVisible());
    EXPECT_TRUE(RequestBytes().empty());
}

// Captions must be readable in the font the panel really got: no text wider
// than its control, no two controls on top of each other.
TEST_F(GprsPanel, EveryCaptionFitsAndNoControlsOverlap) {
    QGroupBox* group = P().Group(IDC_GROUP_GPRS);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->title(), "GPRS配置");
    // Both captions of the server label must fit.
    auto* serverLabel = qobject_cast<QLabel*>(P().GetDlgItem(IDC_GPRS_SERVER_LABEL));
    ASSERT_NE(serverLabel, nullptr);
    // The label switches between these two at run time, while the loop further down measures only
    // the one showing now.
    for (const QString& text : {QStringLiteral("服务器IP："), QStringLiteral(" DNS  IP：")}) {
        EXPECT_LE(serverLabel->fontMetrics().horizontalAdvance(text), serverLabel->width())
            << text.toStdString();
    }

    QList<QWidget*> shown;
    // Direct children only: the inner parts of a compound control lie on top of it and would count
    // as overlaps.
    for (QWidget* w : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!w->isVisibleTo(group)) {
            continue;
        }
        shown << w;
        QString text;
        int room = w->width();
        if (auto* label = qobject_cast<QLabel*>(w)) {
            text = label->text();
        } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
            text = check->text();
            // The size hint less the text width is what the box and its spacing take; the rest is
            // left for the caption. With a hint of 100, a text of 70 and a width of 110, the room
            // is 80.
            room = w->width() - (check->sizeHint().width() -
                                 check->fontMetrics().horizontalAdvance(text));
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            text = button->text();
            // Keeps 8 pixels back for the button's border.
            room = w->width() - 8;
        }
        // Controls of other types, such as edits, leave the text empty and are checked for
        // position and overlap only.
        if (!text.isEmpty()) {
            EXPECT_LE(w->fontMetrics().horizontalAdvance(text), room) << text.toStdString();
            EXPECT_LE(w->fontMetrics().height(), w->height()) << text.toStdString();
        }
        EXPECT_TRUE(group->contentsRect().contains(w->geometry())) << w->metaObject()->className();
    }
    // Starting j after i compares each pair once and no control with itself.
    for (qsizetype i = 0; i < shown.size(); ++i) {
        for (qsizetype j = i + 1; j < shown.size(); ++j) {
            EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
                << shown[i]->metaObject()->className() << " "
                << shown[i]->accessibleName().toStdString() << " / "
                << shown[j]->metaObject()->className() << " "
                << shown[j]->accessibleName().toStdString();
        }
    }

    // RAVEX_GRAB_DIR=/tmp saves the window for a look.
    if (const char* dir = std::getenv("RAVEX_GRAB_DIR")) {
        dlg_->grab().save(QString::fromLocal8Bit(dir) + "/gprs_panel.png");
        // And with the widest values every field can hold.
        Sim().WithState([](sim::LoggerState& s) {
            // Supplies the send flag, the domain switch and the first and third numbers; the lines
            // below overwrite only what should be wider.
            FillLogger(s);
            Put(s, 5, {200, 200, 200, 200});
            Put(s, 9, {0xFF, 0xFF});
            Put(s, 11, {0xFF, 0xFF});
            Put(s, 26, {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8});
            // 20 bytes are ten UTF-16 units, the full name area, filled by the loop below.
            Put(s, 48, {20});
            for (int k = 0; k < 10; ++k) {
                Put(s, 49 + 2 * k, {0x9F, 0x98});  // 龘
            }
            // 24 characters, the full domain area.
            PutText(s, 71, "WWWWWWWWWWWWWWWWWWWWWWWW");
        });
        // The picture is taken from the panel, so the new state has to be read into the controls
        // first.
        ClickIn(P(), IDC_GPRS_READ);
        P().grab().save(QString::fromLocal8Bit(dir) + "/gprs_panel_full.png");
    }
}

}  // namespace
}  // namespace ravex::app
