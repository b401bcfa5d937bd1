// The framework controls: IP address control, drop-down list, report list.
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "platform/controls.h"
#include "platform/dialog.h"
#include "support/qt_fixture.h"

namespace ravex::test {
namespace {

using platform::CComboBox;
using platform::CIPAddressCtrl;
using platform::CListCtrl;
using platform::ColumnAlign;
using platform::ControlKind;
using platform::ControlTemplate;

enum : int { kIp = 10, kCombo = 11, kSortedCombo = 12, kList = 13, kNote = 14 };

// Positions and sizes are in dialog units. The two combos differ in height on purpose, 100 against
// 12, for the height test below.
constexpr ControlTemplate kControls[] = {
    {kIp, ControlKind::IpAddress, "", 10, 10, 90, 12, 0, platform::kStyleNone, 0},
    {kCombo, ControlKind::ComboList, "", 10, 30, 60, 100, 0, platform::kStyleNone, 0},
    {kSortedCombo, ControlKind::ComboList, "", 80, 30, 60, 12, 0, platform::kStyleSorted, 0},
    {kList, ControlKind::ReportList, "", 10, 50, 200, 80, 0, platform::kStyleNone, 0},
    {kNote, ControlKind::Edit, "", 110, 10, 40, 12, 0, platform::kStyleNone, 0},
};
const platform::DialogTemplate kTemplate{901, "controls", 220, 140, "宋体", 12, kControls};

class ControlsTest : public QtTest {
protected:
    void SetUp() override {
        dlg.Create();
        dlg.show();
        dlg.activateWindow();
        // Several tests send keys to the widget that has the focus, which is dependable only in an
        // active window. A failure here skips the test body.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    }
    // A fixture object is made for each test, so contents, selection and handlers never carry over
    // from one test to the next.
    platform::CDialog dlg{kTemplate, nullptr};
};

// --- IP address control -----------------------------------------------------

TEST_F(ControlsTest, IpControlReadsBlankFieldsAsZero) {
    CIPAddressCtrl* ip = dlg.IpAddress(kIp);
    ASSERT_NE(ip, nullptr);
    // The nines show that GetAddress writes 0 into the places of blank fields and does not leave
    // the caller's values there.
    std::array<std::uint8_t, 4> fields{9, 9, 9, 9};
    EXPECT_TRUE(ip->IsBlank());
    EXPECT_EQ(ip->Text(), QStringLiteral("0.0.0.0"));
    EXPECT_EQ(dlg.GetDlgItemText(kIp), QStringLiteral("0.0.0.0"));
    EXPECT_EQ(ip->GetAddress(fields), 0);
    EXPECT_EQ(fields, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));

    ip->Field(0)->setText(QStringLiteral("192"));
    ip->Field(2)->setText(QStringLiteral("05"));
    EXPECT_FALSE(ip->IsBlank());
    EXPECT_EQ(ip->Text(), QStringLiteral("192.0.5.0"));
    // The result counts the filled fields, not the bytes written: only fields 0 and 2 hold text,
    // so it is 2. The leading zero of "05" is lost in the value.
    EXPECT_EQ(ip->GetAddress(fields), 2);
    EXPECT_EQ(fields, (std::array<std::uint8_t, 4>{192, 0, 5, 0}));
}

TEST_F(ControlsTest, IpControlSetAddressAndTextRoundTrip) {
    CIPAddressCtrl* ip = dlg.IpAddress(kIp);
    QSignalSpy changed(ip, &CIPAddressCtrl::AddressChanged);
    ip->SetAddress({10, 0, 0, 255});
    EXPECT_EQ(ip->Text(), QStringLiteral("10.0.0.255"));
    // Filling four fields may signal more than once, so the test asks only for at least one
    // signal.
    EXPECT_GT(changed.count(), 0);
    std::array<std::uint8_t, 4> fields{};
    // A field holding a zero counts as filled: two of these four are 0, yet the result is 4.
    EXPECT_EQ(ip->GetAddress(fields), 4);
    EXPECT_EQ(fields, (std::array<std::uint8_t, 4>{10, 0, 0, 255}));

    // Text shows a blank field and a typed 0 alike, so blank3 looks at the last field itself. The
    // rows run on one control: "1.2.3" also has to remove the 1 that the row before it left there.
    const struct {
        const char* in;
        const char* out;
        bool blank3;
    } texts[] = {
        {"127.0.0.1", "127.0.0.1", false},
        {"1.2.3", "1.2.3.0", true},       // missing field stays blank
        {"300.1.1.1", "0.1.1.1", false},  // out of range: that field blank
        {"a.b.c.d", "0.0.0.0", true},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.in);
        dlg.SetDlgItemText(kIp, QString::fromUtf8(t.in));
        EXPECT_EQ(dlg.GetDlgItemText(kIp), QString::fromUtf8(t.out));
        EXPECT_EQ(ip->Field(3)->text().isEmpty(), t.blank3);
    }
    ip->ClearAddress();
    EXPECT_TRUE(ip->IsBlank());
}

// Types into whatever field has the focus, as the operator would.
void TypeIntoFocus(QWidget* window, const QString& keys) {
    for (QChar c : keys) {
        // Looks up the focus anew for each key, because the control may have moved it to the next
        // field after the last one.
        QTest::keyClick(window->focusWidget(), c.toLatin1());
    }
}

TEST_F(ControlsTest, IpControlTypingMovesOnAfterThreeDigitsOrADot) {
    CIPAddressCtrl* ip = dlg.IpAddress(kIp);
    const struct {
        const char* keys;
        const char* text;
    } cases[] = {
        {"192.168.1.20", "192.168.1.20"},  // the dot after three digits is not a second move
        {"10.1.2.3", "10.1.2.3"},
        {"1..2", "1.2.0.0"},  // a dot in an empty field does nothing
        {"256", "25.0.0.0"},  // 256 does not fit: the 6 is refused
        {"1.x2", "1.2.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        ip->ClearAddress();
        // The row before leaves the focus in a later field, so typing has to be sent back to the
        // start.
        ip->Field(0)->setFocus();
        TypeIntoFocus(&dlg, QString::fromLatin1(c.keys));
        EXPECT_EQ(ip->Text(), QString::fromLatin1(c.text));
    }
}

TEST_F(ControlsTest, IpControlIsDisabledAsAWhole) {
    dlg.EnableDlgItem(kIp, false);
    CIPAddressCtrl* ip = dlg.IpAddress(kIp);
    // Checks the inner fields, because they are what takes the typing; the state of the outer
    // control alone would not show that they follow it.
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(ip->Field(i)->isEnabled()) << i;
    }
    dlg.EnableDlgItem(kIp, true);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(ip->Field(i)->isEnabled()) << i;
    }
}

// --- Drop-down list ---------------------------------------------------------------

QStringList Items(const CComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->GetCount(); ++i) {
        items.append(combo->itemText(i));
    }
    return items;
}

TEST_F(ControlsTest, SortedComboOrdersAsTextAndReturnsWhereItemsLanded) {
    CComboBox* combo = dlg.Combo(kSortedCombo);
    // Each index is where the text lands at that moment: "10" goes before "9", then "2" between
    // them, since text order compares characters and not numbers. "ABD" after "abc" shows that
    // case is ignored, as capitals would otherwise come first.
    const struct {
        const char* text;
        int index;
    } adds[] = {{"9", 0}, {"10", 0}, {"2", 1}, {"abc", 3}, {"ABD", 4}, {"100", 1}};
    for (const auto& a : adds) {
        SCOPED_TRACE(a.text);
        const int index = combo->AddString(QString::fromUtf8(a.text));
        EXPECT_EQ(index, a.index);
        // The value records both text length and landing place, so it still identifies the item
        // after a move: "9" gets 1 * 100 + 0 = 100 and "100" gets 3 * 100 + 1 = 301.
        combo->SetItemData(index, QString::fromUtf8(a.text).size() * 100 + index);
    }
    EXPECT_EQ(Items(combo), (QStringList{"10", "100", "2", "9", "abc", "ABD"}));
    // Item data travels with its item when later items land before it.
    EXPECT_EQ(combo->GetItemData(3), 100);  // "9", stored at index 0
    EXPECT_EQ(combo->GetItemData(0), 200);  // "10", stored at index 0
    // Six items end at index 5, so 6 is out of range and gives -1.
    EXPECT_EQ(combo->GetItemData(6), -1);
    // Adding selects nothing.
    EXPECT_EQ(combo->GetCurSel(), -1);

    CComboBox* plain = dlg.Combo(kCombo);
    for (const char* t : {"单温", "温湿", "双温", "GPRS", "标签"}) {
        plain->AddString(QString::fromUtf8(t));
    }
    // Without the sorted style the items keep the order in which they were added.
    EXPECT_EQ(Items(plain), (QStringList{"单温", "温湿", "双温", "GPRS", "标签"}));
    EXPECT_EQ(plain->GetCurSel(), -1);
    combo->ResetContent();
    EXPECT_EQ(combo->GetCount(), 0);
    EXPECT_EQ(combo->GetCurSel(), -1);
}

TEST_F(ControlsTest, SelectionChangeFiresForTheOperatorOnlyNotForSetCurSel) {
    CComboBox* combo = dlg.Combo(kCombo);
    for (const char* t : {"a", "b", "c"}) {
        combo->AddString(QString::fromUtf8(t));
    }
    int events = 0;
    dlg.OnSelChange(kCombo, [&] { ++events; });

    combo->SetCurSel(1);
    EXPECT_EQ(combo->GetCurSel(), 1);
    EXPECT_EQ(events, 0);
    // An index past the last item clears the selection instead of keeping the old one, and does so
    // without an event.
    combo->SetCurSel(7);
    EXPECT_EQ(combo->GetCurSel(), -1);
    EXPECT_EQ(events, 0);

    // Sets a known start after the cleared selection, so that one Down key leads from 1 to 2.
    combo->SetCurSel(1);
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(combo->GetCurSel(), 2);
    EXPECT_EQ(events, 1);
}

TEST_F(ControlsTest, ComboHeightIsOneLineWhateverTheTemplateSays) {
    // The template asks for 100 units here, but the control takes its natural one-line height. The
    // other combo's 12 units are used as given.
    EXPECT_EQ(dlg.Combo(kCombo)->height(), dlg.Combo(kCombo)->sizeHint().height());
    EXPECT_EQ(dlg.Combo(kSortedCombo)->height(), dlg.DluToPixels(0, 12).y());
}

// --- Report list ------------------------------------------------------------------

TEST_F(ControlsTest, ListColumnsCarryHeadingAlignmentAndWidth) {
    CListCtrl* list = dlg.List(kList);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->InsertColumn(0, QStringLiteral("序号"), ColumnAlign::Centre, 50), 0);
    EXPECT_EQ(list->InsertColumn(1, QStringLiteral("时间"), ColumnAlign::Left, 200), 1);
    // A position past the end is brought back to the next free one, so 9 becomes 2, and the return
    // value tells the caller which column it got.
    EXPECT_EQ(list->InsertColumn(9, QStringLiteral("通道1"), ColumnAlign::Right, 70), 2);
    EXPECT_EQ(list->GetColumnCount(), 3);
    EXPECT_EQ(list->horizontalHeaderItem(2)->text(), QStringLiteral("通道1"));
    EXPECT_EQ(list->columnWidth(0), 50);
    EXPECT_EQ(list->columnWidth(1), 200);
    EXPECT_EQ(list->columnWidth(2), 70);
    EXPECT_FALSE(list->verticalHeader()->isVisibleTo(list));

    EXPECT_EQ(list->InsertItem(0, QStringLiteral("1")), 0);
    EXPECT_EQ(list->InsertItem(99, QStringLiteral("2")), 1);
    // Inserting at 0 pushes the others down, so the rows now read 0, 1, 2 and row 1 is the one
    // that was added first.
    EXPECT_EQ(list->InsertItem(0, QStringLiteral("0")), 0);
    EXPECT_TRUE(list->SetItemText(1, 2, QStringLiteral("23.5")));
    // Row 3 and column 3 are each one past the end. Setting text there is refused and does not add
    // a row or column.
    EXPECT_FALSE(list->SetItemText(3, 0, QStringLiteral("x")));
    EXPECT_FALSE(list->SetItemText(0, 3, QStringLiteral("x")));
    EXPECT_EQ(list->GetItemCount(), 3);
    EXPECT_EQ(list->GetItemText(0, 0), QStringLiteral("0"));
    EXPECT_EQ(list->GetItemText(1, 0), QStringLiteral("1"));
    EXPECT_EQ(list->GetItemText(2, 0), QStringLiteral("2"));
    EXPECT_EQ(list->GetItemText(1, 2), QStringLiteral("23.5"));
    EXPECT_EQ(list->GetItemText(1, 1), QString());
    // Cells take their column's alignment.
    EXPECT_EQ(list->item(0, 0)->textAlignment(), int(Qt::AlignCenter));
    // AlignCenter above already includes the vertical centre, while AlignRight needs AlignVCenter
    // beside it.
    EXPECT_EQ(list->item(1, 2)->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));

    list->DeleteAllItems();
    EXPECT_EQ(list->GetItemCount(), 0);
    EXPECT_EQ(list->GetColumnCount(), 3);
    EXPECT_FALSE(list->DeleteColumn(3));
    while (list->GetColumnCount() > 0) {
        // An assertion rather than an expectation: if a delete failed, the count would not fall
        // and the loop would never end.
        ASSERT_TRUE(list->DeleteColumn(0));
    }
}

TEST_F(ControlsTest, ListSelectsWholeRowsAndDoesNotEdit) {
    CListCtrl* list = dlg.List(kList);
    list->InsertColumn(0, QStringLiteral("a"), ColumnAlign::Left, 40);
    list->InsertColumn(1, QStringLiteral("b"), ColumnAlign::Left, 40);
    list->InsertItem(0, QStringLiteral("r0"));
    list->InsertItem(1, QStringLiteral("r1"));
    list->SetItemText(1, 1, QStringLiteral("r1b"));

    const QRect cell = list->visualItemRect(list->item(1, 1));
    // Clicks go to the viewport, because visualItemRect gives its rectangle in viewport
    // coordinates.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    const QList<QTableWidgetItem*> selected = list->selectedItems();
    // selectedItems lists cells that hold an item. One click in column 1 must give both cells of
    // row 1.
    ASSERT_EQ(selected.size(), 2);
    EXPECT_EQ(selected[0]->row(), 1);
    EXPECT_EQ(selected[1]->row(), 1);

    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    // An open cell editor would be a line edit under the viewport, so finding none shows that the
    // double click started no editing.
    EXPECT_EQ(list->viewport()->findChild<QLineEdit*>(), nullptr);
    EXPECT_EQ(list->GetItemText(1, 1), QStringLiteral("r1b"));
}

}  // namespace
}  // namespace ravex::test
