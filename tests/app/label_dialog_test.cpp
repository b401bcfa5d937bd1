// The label parameter dialog of the real main window against the simulator
// over its pty and over TCP: the count, the address-to-ID table and the limit
// tables, their refusals, and the window that is hidden, never destroyed.
#include <QDir>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTest>

#include <gtest/gtest.h>

#include "app/main_window_fixture.h"
#include "app/recording_source.h"
#include "label/label_config_dlg.h"
#include "protocol/frame.h"
#include "resources/dialog_ids.h"

namespace ravex::app {
namespace {

using namespace ravex::resources;
using label::CComboListCtrl;
using label::CLabelConfigDlg;

// Builds the expected request with the same protocol code the program links, for device address 1.
// Where the layout itself is under test, the expected bytes are spelled out literally instead.
Bytes Frame(std::uint8_t command, const Bytes& data) {
    return protocol::BuildRequestFrame(1, static_cast<protocol::CommandCode>(command), 0, data);
}

// Drives the dialog through the main window that owns it, using control IDs as the resource script
// names them. No link is chosen here: tests that expect traffic call UseLink and UseLabels first,
// and the others check that nothing was sent.
class LabelDialog : public MainWindow {
protected:
    // Asks the main window for the dialog only while none exists. A dialog that was hidden is
    // therefore returned still hidden, which the visibility checks rely on.
    CLabelConfigDlg& Dialog() {
        if (!dlg_->m_dlgLabel) {
            dlg_->ShowLabelDialog();
        }
        return *dlg_->m_dlgLabel;
    }
    // click() runs the button's handler before returning, so messages and requests can be checked
    // right after. It does not move the keyboard focus, so an open cell editor is not closed by
    // it. A failed ASSERT leaves only this helper, not the calling test.
    void Press(int id) {
        auto* button = qobject_cast<QAbstractButton*>(Dialog().GetDlgItem(id));
        ASSERT_NE(button, nullptr) << id;
        button->click();
    }
    // Types the count as the operator does, key by key.
    void TypeCount(const char* keys) {
        auto* edit = qobject_cast<QLineEdit*>(Dialog().GetDlgItem(IDC_LABEL_POINT_COUNT));
        ASSERT_NE(edit, nullptr);
        // Clearing is a change of its own: the count drops to 0 and the grids are emptied before
        // the first key arrives. TypeCount("") relies on this, and even retyping the same number
        // discards the cell texts.
        edit->clear();
        QTest::keyClicks(edit, QString::fromLatin1(keys));
    }
    // Returns one text per existing row, so comparing the list also checks the number of rows.
    static QStringList Column(const CComboListCtrl* grid, int column) {
        QStringList texts;
        for (int row = 0; row < grid->GetItemCount(); ++row) {
            texts << grid->GetItemText(row, column);
        }
        return texts;
    }
    // Fills from row 0 and adds no rows. Type the count first: it creates the rows, and typing it
    // afterwards would wipe these texts.
    static void SetColumn(CComboListCtrl* grid, int column, const QStringList& texts) {
        for (int row = 0; row < texts.size(); ++row) {
            grid->SetItemText(row, column, texts[row]);
        }
    }
    // The dialog as the active window, so that focus and keys work in it.
    // (qWaitForWindowActive would take an owned dialog for active while its
    // owner still is.)
    bool Activate() {
        // The offscreen platform leaves no window active once the dialog was
        // hidden; the owner first, as a window manager would.
        dlg_->activateWindow();
        Dialog().activateWindow();
        // Activation arrives through the event loop, so it is polled for up to ten seconds.
        // Callers must assert the result, because without an active window focusWidget() cannot
        // find the cell editor.
        return QTest::qWaitFor([this] { return QApplication::activeWindow() == &Dialog(); }, 10000);
    }
    // Seeds the simulator, not the dialog. Entry n gets address n and ID 1000 + n, so the second
    // row reads 2 and 1002.
    void UseLabels(int count) {
        Sim().WithState([count](sim::LoggerState& s) { s.SetUpLabels(count); });
    }
    // Replaces the acknowledgement byte for one command only. The override is not withdrawn here,
    // so tests check the accepted write first and set the refusal afterwards.
    void SetAck(std::uint8_t command, std::uint8_t ack) {
        Sim().WithState([=](sim::LoggerState& s) { s.ackByteOverride[command] = ack; });
    }
};

// Runs the same expectations over serial and TCP, so the request bytes and messages must not
// depend on the link.
class LabelDialogOnBothLinks : public LabelDialog,
                               public ::testing::WithParamInterface<LinkKind> {
protected:
    void SetUp() override {
        LabelDialog::SetUp();
        UseLink(GetParam());
        // Over TCP the tables are read as full tables of 20 entries.
        UseLabels(20);
        // Comes last so that requests recorded during set-up do not count. Tests can then compare
        // RequestBytes() with the exact list they caused.
        Sim().ClearRequests();
    }
};

// Both ends are included: Numbers(1, 3) gives "1", "2", "3", the form in which the grids show row
// numbers and default addresses.
QStringList Numbers(int from, int to) {
    QStringList texts;
    for (int i = from; i <= to; ++i) {
        texts << QString::number(i);
    }
    return texts;
}

TEST_F(LabelDialog, IsCreatedOnceCentredAndClosingOnlyHidesIt) {
    dlg_->ShowLabelDialog();
    CLabelConfigDlg* first = dlg_->m_dlgLabel.get();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->windowTitle(), QStringLiteral("标签参数配置"));
    EXPECT_EQ(first->parentWidget(), dlg_.get());
    const QPoint offset = first->frameGeometry().center() - dlg_->frameGeometry().center();
    // The centres are integer points, so odd sizes may round them apart; a combined offset of 2
    // pixels is allowed for that.
    EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << "," << offset.y();

    TypeCount("3");
    // A count and a cell text are left behind as markers. If closing destroyed the dialog, or
    // showing it rebuilt the grids, they would be gone below.
    first->TempGrid()->SetItemText(1, 1, QStringLiteral("12.5"));
    first->close();  // the close box
    EXPECT_FALSE(first->isVisible());

    dlg_->move(dlg_->pos() + QPoint(40, 30));
    dlg_->ShowLabelDialog();
    EXPECT_EQ(dlg_->m_dlgLabel.get(), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->GetDlgItemText(IDC_LABEL_POINT_COUNT), QStringLiteral("3"));
    EXPECT_EQ(first->PointCount(), 3);
    EXPECT_EQ(first->TempGrid()->GetItemText(1, 1), QStringLiteral("12.5"));
    // The owner moved by 40 + 30 = 70 pixels while the dialog was hidden, so this passes only if
    // showing it again centres it anew.
    const QPoint moved = first->frameGeometry().center() - dlg_->frameGeometry().center();
    EXPECT_LE(moved.manhattanLength(), 2);

    // Esc is the dialog's own key here: it hides the window as well.
    QTest::keyClick(first, Qt::Key_Escape);
    EXPECT_FALSE(first->isVisible());
    EXPECT_TRUE(dlg_->isVisible());
    EXPECT_TRUE(Messages().isEmpty());
}

TEST_F(LabelDialog, GridsHaveTheirColumnsAndReadOnlyColumns) {
    // Column 1 is what sets the grids apart: the ID grid holds the address there, which the
    // operator may not edit, while the limit grids hold the editable upper limit.
    struct Case {
        CComboListCtrl* grid;
        QStringList headings;
        bool column1ReadOnly;
    };
    const Case cases[] = {
        {Dialog().IdGrid(), {"序号", "地址", "ID号"}, true},
        {Dialog().TempGrid(), {"序号", "温度上限", "温度下限"}, false},
        {Dialog().HumGrid(), {"序号", "湿度上限", "湿度下限"}, false},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.grid, nullptr);
        ASSERT_EQ(c.grid->GetColumnCount(), 3);
        for (int column = 0; column < 3; ++column) {
            EXPECT_EQ(c.grid->horizontalHeaderItem(column)->text(), c.headings[column]);
            EXPECT_EQ(c.grid->columnWidth(column), column == 0 ? 50 : 67);
            EXPECT_TRUE(c.grid->ColumnValidChars(column).isEmpty());
        }
        EXPECT_TRUE(c.grid->IsReadOnlyColumn(0));
        EXPECT_EQ(c.grid->IsReadOnlyColumn(1), c.column1ReadOnly);
        EXPECT_FALSE(c.grid->IsReadOnlyColumn(2));
        EXPECT_TRUE(c.grid->AllowsLabelEditing());
    }
}

TEST_F(LabelDialog, TypedCountIsCappedAtTwentyAndRebuildsEveryGrid) {
    // The handler runs after each key: "2" builds two rows, then "25" is replaced by "20" and
    // twenty rows are built.
    TypeCount("25");
    EXPECT_EQ(Dialog().GetDlgItemText(IDC_LABEL_POINT_COUNT), QStringLiteral("20"));
    EXPECT_EQ(Dialog().PointCount(), 20);
    for (const CComboListCtrl* grid : {Dialog().IdGrid(), Dialog().TempGrid(), Dialog().HumGrid()}) {
        EXPECT_EQ(Column(grid, 0), Numbers(1, 20));
        EXPECT_EQ(Column(grid, 2), QStringList(20, QString()));
    }
    // A rebuild numbers the addresses from 1 but leaves IDs and limits blank, as those have no
    // default.
    EXPECT_EQ(Column(Dialog().IdGrid(), 1), Numbers(1, 20));
    EXPECT_EQ(Column(Dialog().TempGrid(), 1), QStringList(20, QString()));

    // Typed texts go with a rebuild.
    Dialog().HumGrid()->SetItemText(0, 1, QStringLiteral("80.0"));
    TypeCount("2");
    EXPECT_EQ(Column(Dialog().HumGrid(), 1), QStringList(2, QString()));

    // An empty edit counts as 0 and removes the rows. Up to here only the dialog has changed;
    // typing a count sends no request.
    TypeCount("");
    EXPECT_EQ(Dialog().PointCount(), 0);
    EXPECT_EQ(Dialog().IdGrid()->GetItemCount(), 0);
    EXPECT_TRUE(Sim().Requests().empty());
}

// A new dialog has a count of 0. The reads are refused as well as the writes, although a reply
// brings a count of its own.
TEST_F(LabelDialog, TableButtonsWithoutACountAskForItAndSendNothing) {
    const int buttons[] = {IDC_LABEL_READ_IDS,  IDC_LABEL_WRITE_IDS, IDC_LABEL_READ_TEMP,
                           IDC_LABEL_WRITE_TEMP, IDC_LABEL_READ_HUM, IDC_LABEL_WRITE_HUM};
    for (const int id : buttons) {
        // Cleared for each button, so that each press has to show exactly one message itself.
        messages_.Clear();
        Press(id);
        EXPECT_EQ(Messages(), QStringList{"请先读取测试点总数"}) << id;
    }
    EXPECT_TRUE(Sim().Requests().empty());
}

TEST_F(LabelDialog, CountAboveTwentyIsNotWritten) {
    // The change handler keeps the edit at 20; a text it did not see is refused.
    auto* edit = qobject_cast<QLineEdit*>(Dialog().GetDlgItem(IDC_LABEL_POINT_COUNT));
    {
        // Blocks textChanged for this scope only, so the handler cannot turn 21 back into 20.
        const QSignalBlocker quiet(edit);
        edit->setText(QStringLiteral("21"));
    }
    Press(IDC_LABEL_WRITE_COUNT);
    EXPECT_EQ(Messages(), QStringList{"监测点总数不能超过20"});
    // The handler never saw this text, so the 21 shows that the write button takes the count from
    // the edit itself before refusing it.
    EXPECT_EQ(Dialog().PointCount(), 21);
    EXPECT_TRUE(Sim().Requests().empty());
}

TEST_P(LabelDialogOnBothLinks, CountReadFillsTheEditAndBuildsTheRows) {
    Sim().WithState([](sim::LoggerState& s) { s.labelPointCount = 5; });
    Press(IDC_LABEL_READ_COUNT);
    EXPECT_TRUE(Messages().isEmpty()) << Messages().join(",").toStdString();
    // Five header bytes with a data length of 0, then 55 and the checksum, the low byte of the sum
    // before it: C1 + 01 + 24 + 55 = 13B, hence 3B.
    EXPECT_EQ(RequestBytes(), (std::vector<Bytes>{{0xC1, 0x01, 0x24, 0x00, 0x00, 0x55, 0x3B}}));
    EXPECT_EQ(Dialog().GetDlgItemText(IDC_LABEL_POINT_COUNT), QStringLiteral("5"));
    EXPECT_EQ(Dialog().PointCount(), 5);
    EXPECT_EQ(Column(Dialog().IdGrid(), 1), Numbers(1, 5));
    EXPECT_EQ(Column(Dialog().HumGrid(), 0), Numbers(1, 5));

    // Read again with the same count: the rows are built anew all the same.
    Dialog().TempGrid()->SetItemText(0, 1, QStringLiteral("9.9"));
    // Setting a QLineEdit to the text it already holds emits no textChanged. A rebuild hung on
    // that signal alone would leave the 9.9 in place.
    Press(IDC_LABEL_READ_COUNT);
    EXPECT_EQ(Dialog().TempGrid()->GetItemText(0, 1), QString());

    // A device may report more points than the dialog can hold. The read applies the same limit of
    // 20 as typing does, without a message.
    Sim().WithState([](sim::LoggerState& s) { s.labelPointCount = 200; });
    Press(IDC_LABEL_READ_COUNT);
    EXPECT_EQ(Dialog().GetDlgItemText(IDC_LABEL_POINT_COUNT), QStringLiteral("20"));
    EXPECT_EQ(Dialog().PointCount(), 20);
    EXPECT_EQ(Dialog().IdGrid()->GetItemCount(), 20);

    FailEverything();
    Press(IDC_LABEL_READ_COUNT);
    EXPECT_EQ(Messages(), QStringList{"数据读取失败"});
    // A failed read leaves the last good count standing.
    EXPECT_EQ(Dialog().GetDlgItemText(IDC_LABEL_POINT_COUNT), QStringLiteral("20"));
}

TEST_P(LabelDialogOnBothLinks, CountWriteSucceedsOnlyWithTheAcknowledgement) {
    TypeCount("5");
    Press(IDC_LABEL_WRITE_COUNT);
    // One data byte, the count 5, with the length byte before it set to 1. The bare list also
    // shows that typing the count sent nothing.
    EXPECT_EQ(RequestBytes(), (std::vector<Bytes>{{0xC1, 0x01, 0x22, 0x00, 0x01, 0x05, 0x55, 0x3F}}));
    EXPECT_EQ(Messages(), QStringList{"数据设置成功"});
    EXPECT_EQ(Sim().StateCopy().labelPointCount, 5);

    messages_.Clear();
    // The reply still arrives but its acknowledgement is 0, and the operator sees the same message
    // as for the failed exchange further down.
    SetAck(0x22, 0);
    Press(IDC_LABEL_WRITE_COUNT);
    EXPECT_EQ(Messages(), QStringList{"数据设置失败"});

    messages_.Clear();
    FailEverything();
    Press(IDC_LABEL_WRITE_COUNT);
    EXPECT_EQ(Messages(), QStringList{"数据设置失败"});
}

TEST_P(LabelDialogOnBothLinks, IdTableReadShowsAddressesAndUnsignedIds) {
    // The first and last entries are changed, so an offset that drifts over the table would show.
    // The entries between keep their seeded values.
    Sim().WithState([](sim::LoggerState& s) {
        s.labelIds[0] = {7, 4660};
        // 0x8005 has its top bit set: read as a signed 16-bit number it would show as -32763
        // instead of 32773.
        s.labelIds[19] = {255, 0x8005};
    });
    TypeCount("20");
    Sim().ClearRequests();
    Press(IDC_LABEL_READ_IDS);
    EXPECT_TRUE(Messages().isEmpty()) << Messages().join(",").toStdString();
    EXPECT_EQ(RequestBytes(), (std::vector<Bytes>{{0xC1, 0x01, 0x25, 0x00, 0x00, 0x55, 0x3C}}));
    const QStringList addresses = Column(Dialog().IdGrid(), 1);
    const QStringList ids = Column(Dialog().IdGrid(), 2);
    EXPECT_EQ(addresses.first(), QStringLiteral("7"));
    EXPECT_EQ(ids.first(), QStringLiteral("4660"));
    EXPECT_EQ(addresses[1], QStringLiteral("2"));
    EXPECT_EQ(ids[1], QStringLiteral("1002"));
    EXPECT_EQ(addresses.last(), QStringLiteral("255"));
    EXPECT_EQ(ids.last(), QStringLiteral("32773"));
    EXPECT_EQ(Dialog().PointCount(), 20);

    FailEverything();
    Press(IDC_LABEL_READ_IDS);
    EXPECT_EQ(Messages(), QStringList{"数据读取失败"});
    // The failed read must not blank or partly overwrite the column shown before it.
    EXPECT_EQ(Column(Dialog().IdGrid(), 2), ids);
}

TEST_P(LabelDialogOnBothLinks, ReplyAnnouncingMoreThanTwentyEntriesIsLimitedToTwenty) {
    // 21 entries announced in a full table; the checksum is made to match.
    Sim().WithState([](sim::LoggerState& s) {
        s.countByteOverride[0x25] = 63;
        // The byte counts data bytes, not entries: a limit entry takes 4, so 255 announces 63
        // whole entries where 20 fit.
        s.countByteOverride[0x29] = 255;
    });
    TypeCount("20");
    Press(IDC_LABEL_READ_IDS);
    EXPECT_TRUE(Messages().isEmpty()) << Messages().join(",").toStdString();
    EXPECT_EQ(Dialog().PointCount(), 20);
    Press(IDC_LABEL_READ_TEMP);
    EXPECT_EQ(Dialog().PointCount(), 20);

    Sim().ClearRequests();
    Press(IDC_LABEL_WRITE_IDS);
    Press(IDC_LABEL_WRITE_TEMP);
    // The frame sizes show which count the writes used. With 20 entries they are 60 + 7 = 67 and
    // 80 + 7 = 87 bytes; a count of 21 would give 70 and 91.
    const auto sent = RequestBytes();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].size(), 3u * 20 + 7);
    EXPECT_EQ(sent[1].size(), 4u * 20 + 7);
    EXPECT_EQ(Messages(), (QStringList{"数据设置成功", "数据设置成功"}));
}

TEST_P(LabelDialogOnBothLinks, IdTableWriteSendsTheCellsAndNeedsTheAcknowledgement) {
    TypeCount("2");
    SetColumn(Dialog().IdGrid(), 1, {"7", "44"});
    // The second ID is left empty on purpose: it is sent as 0 and the row is neither skipped nor
    // refused.
    SetColumn(Dialog().IdGrid(), 2, {"4660", ""});
    Sim().ClearRequests();
    Press(IDC_LABEL_WRITE_IDS);
    EXPECT_EQ(Messages(), QStringList{"数据设置成功"});
    // Each entry is an address byte and the ID with its low byte first: 7 and 4660 (0x1234) give
    // 07 34 12, 44 and the empty ID give 2C 00 00.
    EXPECT_EQ(RequestBytes(), (std::vector<Bytes>{Frame(0x23, {0x07, 0x34, 0x12, 0x2C, 0x00, 0x00})}));
    const auto stored = Sim().StateCopy().labelIds;
    // The simulator held 20 entries before, so a size of 2 shows that the write replaced the table
    // and did not merely update its first rows.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0], (sim::LabelIdEntry{7, 4660}));

    messages_.Clear();
    // Being non-zero is not enough: an acknowledgement of 2 counts as a refusal just as 0 does.
    SetAck(0x23, 2);
    Press(IDC_LABEL_WRITE_IDS);
    EXPECT_EQ(Messages(), QStringList{"数据设置失败"});
}

// Describes what differs between the temperature and humidity tables, so that one test body serves
// both. The two member pointers pick the grid in the dialog and the matching table in the
// simulator.
struct LimitCase {
    const char* name;
    int readId, writeId;
    std::uint8_t writeCommand;
    const char* orderMessage;
    CComboListCtrl* (CLabelConfigDlg::*grid)() const;
    std::vector<sim::RawLimits> sim::LoggerState::*table;
};

const LimitCase kLimitCases[] = {
    {"temperature", IDC_LABEL_READ_TEMP, IDC_LABEL_WRITE_TEMP, 0x2A, "温度上限不能小于下限",
     &CLabelConfigDlg::TempGrid, &sim::LoggerState::labelTempLimits},
    {"humidity", IDC_LABEL_READ_HUM, IDC_LABEL_WRITE_HUM, 0x2C, "湿度上限不能小于下限",
     &CLabelConfigDlg::HumGrid, &sim::LoggerState::labelHumLimits},
};

TEST_P(LabelDialogOnBothLinks, LimitTablesReadAndWriteTheSameBytes) {
    for (const LimitCase& c : kLimitCases) {
        SCOPED_TRACE(c.name);
        Sim().WithState([&c](sim::LoggerState& s) {
            (s.*c.table).assign(20, sim::RawLimits{0, 10});
            (s.*c.table)[0] = {-200, 250};  // 38 FF FA 00
        });
        // Typing the count blanks the rows first, so the texts checked below can only come from
        // the reply.
        TypeCount("20");
        messages_.Clear();
        Press(c.readId);
        EXPECT_TRUE(Messages().isEmpty()) << Messages().join(",").toStdString();
        CComboListCtrl* grid = (Dialog().*c.grid)();
        // Limits travel as tenths with the lower one first, but the grid shows the upper one
        // first: {-200, 250} appears as 25.0 in column 1 and -20.0 in column 2.
        EXPECT_EQ(grid->GetItemText(0, 1), QStringLiteral("25.0"));
        EXPECT_EQ(grid->GetItemText(0, 2), QStringLiteral("-20.0"));
        EXPECT_EQ(grid->GetItemText(19, 1), QStringLiteral("1.0"));
        EXPECT_EQ(grid->GetItemText(19, 2), QStringLiteral("0.0"));
        // Saves a picture of the dialog only when the variable names a directory, and once per
        // run: in the humidity round over serial. The additional ID read fills its grid for the
        // picture; its request is cleared again before the write is checked.
        if (const QString dir = qEnvironmentVariable("RAVEX_SNAPSHOT_DIR");
            !dir.isEmpty() && GetParam() == LinkKind::Serial && c.writeCommand == 0x2C) {
            Press(IDC_LABEL_READ_IDS);
            EXPECT_TRUE(Dialog().grab().save(QDir(dir).filePath("label_dialog.png")));
        }

        // Emptying the simulator's table means the 20 entries found after the write can only have
        // come from the dialog.
        Sim().WithState([&c](sim::LoggerState& s) { (s.*c.table).clear(); });
        Sim().ClearRequests();
        Press(c.writeId);
        EXPECT_EQ(Messages(), QStringList{"数据设置成功"});
        const auto sent = RequestBytes();
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_EQ(sent[0].size(), 87u);
        EXPECT_EQ(sent[0][2], c.writeCommand);
        // The data starts at offset 5, so these eight bytes are the first two rows: 38 FF is -200,
        // FA 00 is 250, then 0 and 0A 00 for 10. They equal what was read, so the trip through
        // text loses nothing.
        EXPECT_EQ(Bytes(sent[0].begin() + 5, sent[0].begin() + 13),
                  (Bytes{0x38, 0xFF, 0xFA, 0x00, 0x00, 0x00, 0x0A, 0x00}));
        EXPECT_EQ((Sim().StateCopy().*c.table).size(), 20u);

        messages_.Clear();
        SetAck(c.writeCommand, 0);
        Press(c.writeId);
        EXPECT_EQ(Messages(), QStringList{"数据设置失败"});
    }
}

TEST_P(LabelDialogOnBothLinks, LimitRowOutOfOrderSendsNothing) {
    for (const LimitCase& c : kLimitCases) {
        SCOPED_TRACE(c.name);
        TypeCount("2");
        CComboListCtrl* grid = (Dialog().*c.grid)();
        // The second row has 10.0 above 20.0 and fails. One bad row holds back the whole table,
        // including the good row before it.
        SetColumn(grid, 1, {"30.0", "10.0"});
        SetColumn(grid, 2, {"30.0", "20.0"});  // the first row's equal limits are fine
        messages_.Clear();
        Sim().ClearRequests();
        Press(c.writeId);
        EXPECT_EQ(Messages(), QStringList{c.orderMessage});
        EXPECT_TRUE(Sim().Requests().empty());
    }
}

// An ID of 99999999 went out as 0xE0FF and a limit of 5000 as -1553.6.
TEST_F(LabelDialog, CellsTheirFieldsCannotCarryAreRefusedWithTheirRow) {
    UseLink(LinkKind::Serial);
    UseLabels(3);
    TypeCount("3");
    // Only the middle row is out of range, so the message has to name row 2, counted from 1 as the
    // operator sees it.
    SetColumn(Dialog().IdGrid(), 2, {"1", "99999999", "3"});
    SetColumn(Dialog().TempGrid(), 1, {"30", "30", "5000"});
    // 5000 becomes 50000 tenths, beyond the signed 16-bit maximum of 32767. Both limits of row 3
    // are out of range, yet only the upper one is reported. Their order is correct, so the range
    // check alone must catch them.
    SetColumn(Dialog().TempGrid(), 2, {"10", "10", "-5000"});
    SetColumn(Dialog().HumGrid(), 1, {"90", "90", "90"});
    // -1e400 is beyond the range of a double, so this covers a text that has no finite value as
    // well as one that is merely too large.
    SetColumn(Dialog().HumGrid(), 2, {"10", "-1e400", "10"});
    messages_.Clear();
    Sim().ClearRequests();
    Press(IDC_LABEL_WRITE_IDS);
    Press(IDC_LABEL_WRITE_TEMP);
    Press(IDC_LABEL_WRITE_HUM);
    EXPECT_EQ(Messages(), (QStringList{"第2行ID号应在0到65535之间", "第3行温度上限应在-3276.8到3276.7之间",
                                       "第2行湿度下限应在-3276.8到3276.7之间"}));
    EXPECT_TRUE(Sim().Requests().empty());

    // The largest ID still goes out whole.
    SetColumn(Dialog().IdGrid(), 2, {"1", "65535", "3"});
    messages_.Clear();
    Press(IDC_LABEL_WRITE_IDS);
    EXPECT_EQ(Messages(), QStringList{"数据设置成功"});
    const auto requests = RequestBytes();
    ASSERT_EQ(requests.size(), 1u);
    // Data starts at offset 5 with 3 bytes per entry, so row 2 begins at 8 with its address and
    // its ID fills bytes 9 and 10.
    EXPECT_EQ(requests[0][9], 0xFF);
    EXPECT_EQ(requests[0][10], 0xFF);
}

// Runs each TEST_P above once per link, with LinkName supplying the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Links, LabelDialogOnBothLinks,
                         ::testing::Values(LinkKind::Serial, LinkKind::Tcp), LinkName);

// Three labels make a table shorter than 20 entries, which the serial read accepts and the TCP
// read refuses.
class LabelDialogOnSerial : public LabelDialog {
protected:
    void SetUp() override {
        LabelDialog::SetUp();
        UseLink(LinkKind::Serial);
        UseLabels(3);
        Sim().ClearRequests();
    }
};

TEST_F(LabelDialogOnSerial, ShortTableLowersTheCountAndLeavesTheOtherRows) {
    TypeCount("5");
    SetColumn(Dialog().TempGrid(), 1, {"", "", "", "44.4", "55.5"});
    Press(IDC_LABEL_READ_IDS);
    EXPECT_TRUE(Messages().isEmpty()) << Messages().join(",").toStdString();
    // The reply lowers the count in use but not the edit, which keeps the typed 5. Changing the
    // edit would rebuild the grids and lose the texts in rows 4 and 5.
    EXPECT_EQ(Dialog().PointCount(), 3);
    EXPECT_EQ(Dialog().GetDlgItemText(IDC_LABEL_POINT_COUNT), QStringLiteral("5"));
    EXPECT_EQ(Column(Dialog().IdGrid(), 2), (QStringList{"1001", "1002", "1003", "", ""}));
    EXPECT_EQ(Column(Dialog().IdGrid(), 1), Numbers(1, 5));

    // The next write carries the three announced entries only.
    Sim().ClearRequests();
    Press(IDC_LABEL_WRITE_IDS);
    ASSERT_EQ(RequestBytes().size(), 1u);
    // Three entries make 3 * 3 + 7 = 16 bytes; going by the five visible rows would give 22.
    EXPECT_EQ(RequestBytes()[0].size(), 3u * 3 + 7);

    Press(IDC_LABEL_READ_TEMP);
    // The temperature read fills the first three rows only, so what was typed in the last two
    // survives.
    EXPECT_EQ(Column(Dialog().TempGrid(), 1).mid(3), (QStringList{"44.4", "55.5"}));
}

TEST_F(LabelDialogOnSerial, CountByteClaimingMoreThanArrivedTakesWhatArrived) {
    // 30 data bytes would be 10 entries, yet the table behind the reply still holds 3. The count
    // has to follow the bytes received, or rows would be filled from beyond them.
    Sim().WithState([](sim::LoggerState& s) { s.countByteOverride[0x25] = 30; });
    TypeCount("10");
    Press(IDC_LABEL_READ_IDS);
    // Ten entries announced in the 16 bytes that hold three.
    EXPECT_TRUE(Messages().isEmpty()) << Messages().join(",").toStdString();
    EXPECT_EQ(Dialog().PointCount(), 3);
    EXPECT_EQ(Column(Dialog().IdGrid(), 2).mid(2), (QStringList{"1003", "", "", "", "", "", "", ""}));
}

// What the operator does: click a cell, type, Enter; then write.
TEST_F(LabelDialogOnSerial, TypedCellsAreWhatTheWriteSends) {
    ASSERT_TRUE(Activate());
    TypeCount("2");
    CComboListCtrl* grid = Dialog().TempGrid();
    // Cells are painted on the grid's viewport and are no widgets themselves, so the click goes to
    // the viewport at the middle of the cell. The editor it opens is then found as the focus
    // widget, which is why the dialog must be active.
    const auto typeInto = [grid](int row, int column, const char* keys) {
        const QPoint centre(grid->columnViewportPosition(column) + grid->columnWidth(column) / 2,
                            grid->rowViewportPosition(row) + grid->rowHeight(row) / 2);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, centre);
        QWidget* editor = QApplication::focusWidget();
        ASSERT_NE(editor, nullptr);
        ASSERT_EQ(editor->parentWidget(), grid->viewport());
        QTest::keyClicks(editor, QString::fromLatin1(keys));
        QTest::keyClick(editor, Qt::Key_Return);
        // Enter can leave the storing of the text and the closing of the editor queued; both must
        // be done before the next cell is clicked.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    };
    typeInto(0, 1, "25.0");
    typeInto(0, 2, "-20.0");
    typeInto(1, 1, "5");
    typeInto(1, 2, "5");
    EXPECT_EQ(Column(grid, 1), (QStringList{"25.0", "5"}));
    EXPECT_EQ(Column(grid, 2), (QStringList{"-20.0", "5"}));
    // Escape gives the cell its text back.
    const QPoint lower(grid->columnViewportPosition(2) + 5, grid->rowViewportPosition(1) + 5);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, lower);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("99"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(grid->GetItemText(1, 2), QStringLiteral("5"));
    // Escape pressed on the dialog itself would hide it, so the editor has to consume the key.
    EXPECT_TRUE(Dialog().isVisible());
    // The number column opens no editor.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      QPoint(10, grid->rowViewportPosition(0) + 3));
    // Focus may rest on the grid or nowhere at all, hence the null check. Only a child of the
    // viewport would be an open editor.
    EXPECT_NE(QApplication::focusWidget() ? QApplication::focusWidget()->parentWidget() : nullptr,
              grid->viewport());

    // Enter in a cell ends the edit only: the dialog stays open.
    EXPECT_TRUE(Dialog().isVisible());

    // The last cell is still being typed into when the operator clicks the
    // write button: the press takes the focus, so the text is stored first.
    const QPoint first(grid->columnViewportPosition(2) + 5, grid->rowViewportPosition(0) + 5);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, first);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("-20.5"));
    Sim().ClearRequests();
    // A real mouse click instead of Press(), because click() would not take the focus from the
    // editor and so would not exercise the storing of its text.
    QTest::mouseClick(Dialog().GetDlgItem(IDC_LABEL_WRITE_TEMP), Qt::LeftButton);
    EXPECT_EQ(Messages(), QStringList{"数据设置成功"});
    EXPECT_EQ(grid->GetItemText(0, 2), QStringLiteral("-20.5"));
    // The first row carries the text just typed: -20.5 is -205 tenths, 33 FF, followed by FA 00
    // for 25.0. The second row is 5 twice, 32 00 each.
    EXPECT_EQ(RequestBytes(),
              (std::vector<Bytes>{Frame(0x2A, {0x33, 0xFF, 0xFA, 0x00, 0x32, 0x00, 0x32, 0x00})}));
}

// Outside a cell, Enter is the dialog's OK command, which only hides it: it
// never presses a read that would replace what was typed.
TEST_F(LabelDialogOnSerial, EnterOutsideACellSendsNothingAndKeepsTheTexts) {
    ASSERT_TRUE(Activate());
    TypeCount("2");
    Dialog().GetDlgItem(IDC_LABEL_POINT_COUNT)->setFocus();
    QTest::keyClick(Dialog().GetDlgItem(IDC_LABEL_POINT_COUNT), Qt::Key_Return);
    EXPECT_FALSE(Dialog().isVisible());

    // Hiding cost the dialog its activation, so it has to be shown and activated again before
    // cells can be typed into.
    dlg_->ShowLabelDialog();
    ASSERT_TRUE(Activate());
    CComboListCtrl* grid = Dialog().HumGrid();
    const QPoint cell(grid->columnViewportPosition(1) + 5, grid->rowViewportPosition(0) + 5);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("33.3"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // ends the edit
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(Dialog().isVisible());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // the grid's: OK
    EXPECT_FALSE(Dialog().isVisible());

    EXPECT_TRUE(Sim().Requests().empty());
    EXPECT_TRUE(Messages().isEmpty());
    EXPECT_EQ(Dialog().GetDlgItemText(IDC_LABEL_POINT_COUNT), QStringLiteral("2"));
    // The typed cell outlives the OK command, since hiding neither rebuilds nor clears the grid.
    EXPECT_EQ(grid->GetItemText(0, 1), QStringLiteral("33.3"));
}

// The count goes the way of the main window's own commands. The table reads
// take the table link (TCP, or the direct serial exchange on the COM port);
// the table writes go over the operator's link and wait longer for the serial
// reply than the main window's commands, all three alike.
TEST(LabelDialogExchanges, CountGoesLikeTheWindowsCommandsAndTableWritesWaitLonger) {
    test::EnsureQtApplication();
    test::ScopedMessageRecorder messages;
    // Stands in for the main window and records each exchange with its route and serial wait. It
    // is declared before the dialog, which refers to it, and so is destroyed after it.
    test::RecordingSource source;
    CLabelConfigDlg dlg(source, nullptr);
    dlg.Create();
    // The table buttons need a count, and the failing count read that comes first must leave this
    // one in place.
    dlg.SetDlgItemText(IDC_LABEL_POINT_COUNT, QStringLiteral("2"));
    const int buttons[] = {IDC_LABEL_READ_COUNT, IDC_LABEL_WRITE_COUNT, IDC_LABEL_READ_IDS,
                           IDC_LABEL_WRITE_IDS,  IDC_LABEL_READ_TEMP,   IDC_LABEL_WRITE_TEMP,
                           IDC_LABEL_READ_HUM,   IDC_LABEL_WRITE_HUM};
    for (const int id : buttons) {
        qobject_cast<QAbstractButton*>(dlg.GetDlgItem(id))->click();
    }
    using Call = test::RecordingSource::Call;
    using Route = test::RecordingSource::Route;
    const int command = source.WindowCommandWait();
    // Must hold before the calls are indexed below; it also shows that each of the eight buttons
    // made exactly one exchange.
    ASSERT_EQ(source.calls.size(), 8u);
    // The waits are taken from the first table read and write, so the comparison demands that the
    // three of a kind agree without fixing their length. Only the relation to the window's own
    // wait is asserted.
    const int tableRead = source.calls[2].serialReplyMs;
    const int tableWrite = source.calls[3].serialReplyMs;
    EXPECT_EQ(source.calls, (std::vector<Call>{{0x24, Route::Commands, command},
                                               {0x22, Route::Commands, command},
                                               {0x25, Route::Tables, tableRead},
                                               {0x23, Route::Commands, tableWrite},
                                               {0x29, Route::Tables, tableRead},
                                               {0x2A, Route::Commands, tableWrite},
                                               {0x2B, Route::Tables, tableRead},
                                               {0x2C, Route::Commands, tableWrite}}));
    EXPECT_GT(tableWrite, command);
    EXPECT_EQ(messages.Texts(), (QStringList{"数据读取失败", "数据设置失败", "数据读取失败",
                                             "数据设置失败", "数据读取失败", "数据设置失败",
                                             "数据读取失败", "数据设置失败"}));

    // Each write that went out is noted with the message it showed; reads are not.
    std::vector<std::string> noted;
    for (const auto& w : source.writes) {
        noted.push_back(w.operation);
        EXPECT_EQ(w.result, "数据设置失败") << w.operation;
    }
    EXPECT_EQ(noted, (std::vector<std::string>{"设置测试点总数", "设置地址ID映射", "设置温度上下限",
                                               "设置湿度上下限"}));
    // The note carries the values that were sent, as JSON text, here the count of 2.
    EXPECT_EQ(source.writes[0].valuesSent, R"({"count":2})");
    // A count refused before sending is no write.
    dlg.SetDlgItemText(IDC_LABEL_POINT_COUNT, QStringLiteral("-1"));
    qobject_cast<QAbstractButton*>(dlg.GetDlgItem(IDC_LABEL_WRITE_COUNT))->click();
    // Still the four from before: -1 is turned down ahead of the exchange, so there is nothing to
    // note.
    EXPECT_EQ(source.writes.size(), 4u);
}

TEST_F(LabelDialog, TcpTableReadNeedsAFullTable) {
    UseLink(LinkKind::Tcp);
    UseLabels(3);
    TypeCount("3");
    Press(IDC_LABEL_READ_IDS);
    // The same three-entry table is read without complaint over serial; over TCP the read fails
    // and the ID cells stay blank.
    EXPECT_EQ(Messages(), QStringList{"数据读取失败"});
    EXPECT_EQ(Column(Dialog().IdGrid(), 2), QStringList(3, QString()));
}

}  // namespace
}  // namespace ravex::app
