// Data exchange between members and controls: the integer and range checks,
// the stop after the first failure, and radio groups in both directions.
#include <QLineEdit>
#include <QRadioButton>

#include "platform/controls.h"
#include "platform/dialog.h"
#include "support/qt_fixture.h"

namespace ravex::test {
namespace {

using platform::ControlKind;
using platform::ControlTemplate;
using platform::DialogTemplate;

// The tests below address controls by these ids. Within the unit group the days radio has index 2,
// not 3, because the note edit takes no index.
enum : int {
    kOld = 10,
    kNew = 11,
    kUnitHours = 20,
    kUnitMinutes = 21,
    kUnitNote = 22,  // an edit between the radios of one group
    kUnitDays = 23,
    kModeA = 30,
    kModeB = 31,
};

// Row order matters, not just the ids. A radio group begins at a row with kStyleGroupStart and
// runs on until the next such row, so hours, minutes and days have the indexes 0, 1 and 2, while
// kModeA closes that group and opens its own with 0 and 1. Moving a radio row changes the indexes
// the tests expect.
constexpr ControlTemplate kControls[] = {
    {kOld, ControlKind::Edit, "", 10, 10, 40, 12, 0, platform::kStyleNone, 0},
    {kNew, ControlKind::Edit, "", 10, 26, 40, 12, 0, platform::kStyleNone, 0},
    {kUnitHours, ControlKind::Radio, "h", 60, 10, 30, 12, 0, platform::kStyleGroupStart, 0},
    {kUnitMinutes, ControlKind::Radio, "m", 60, 26, 30, 12, 0, platform::kStyleNone, 0},
    {kUnitNote, ControlKind::Edit, "", 60, 42, 30, 12, 0, platform::kStyleNone, 0},
    {kUnitDays, ControlKind::Radio, "d", 60, 58, 30, 12, 0, platform::kStyleNone, 0},
    {kModeA, ControlKind::Radio, "a", 100, 10, 30, 12, 0, platform::kStyleGroupStart, 0},
    {kModeB, ControlKind::Radio, "b", 100, 26, 30, 12, 0, platform::kStyleNone, 0},
};
const DialogTemplate kTemplate{900, "dx", 150, 80, "宋体", 12, kControls};

// Binds like the main window: two addresses in 0..256, then two radio groups.
class BoundDialog : public platform::CDialog {
public:
    BoundDialog() : CDialog(kTemplate, nullptr) {}
    int m_nOld = 0;
    int m_nNew = 0;
    int m_nUnit = 0;
    int m_nMode = 0;

protected:
    // Serves both directions: UpdateData(true) reads the controls into the members and
    // UpdateData(false) writes the members out. When saving, Text has to run before the MinMaxInt
    // of the same field, since the check gets the member as its argument: for the text "257" the
    // member must already hold 257 when it is passed. The order of the fields also decides what a
    // failure leaves untouched, which the tests check.
    void DoDataExchange(platform::CDataExchange& dx) override {
        dx.Text(kOld, m_nOld);
        dx.MinMaxInt(kOld, m_nOld, 0, 256);
        dx.Text(kNew, m_nNew);
        dx.MinMaxInt(kNew, m_nNew, 0, 256);
        dx.Radio(kUnitHours, m_nUnit);
        dx.Radio(kModeA, m_nMode);
    }
};

const QString kNotInteger = QStringLiteral("Please enter an integer.");
// The bounds in this text repeat the 0 and 256 passed in DoDataExchange, so they have to change
// together.
const QString kOutOfRange = QStringLiteral("Please enter an integer between 0 and 256.");

class DataExchangeTest : public QtTest {
protected:
    void SetUp() override {
        // Create comes first because it already runs a loading transfer, which would overwrite
        // texts and checks set before it with the members' initial zeros.
        dlg.Create();
        dlg.show();
        // Valid input everywhere; each case then spoils one field.
        dlg.SetDlgItemText(kOld, QStringLiteral("1"));
        dlg.SetDlgItemText(kNew, QStringLiteral("5"));
        dlg.CheckDlgButton(kUnitMinutes, true);
        dlg.CheckDlgButton(kModeB, true);
        // -7 marks "not transferred". A successful save can't produce it, because the integers
        // must lie in 0..256 and a radio index is -1 or higher.
        dlg.m_nOld = -7;
        dlg.m_nNew = -7;
        dlg.m_nUnit = -7;
        dlg.m_nMode = -7;
    }

    // Gives nullptr when the control with this id is not a line edit.
    QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(dlg.GetDlgItem(id)); }

    // Declared before the dialog, so it is in place before the dialog is built and outlives it.
    ScopedMessageRecorder recorder;
    BoundDialog dlg;
};

struct BadInput {
    const char* text;
    QString message;
};

TEST_F(DataExchangeTest, RejectedFirstFieldShowsOneMessageFocusesItAndStopsTheTransfer) {
    // An integer outside the range and a text that is no integer get different messages.
    // "99999999999" counts as the second kind: it has digits only, but does not fit an int, so
    // there is no value to compare with the bounds. "12abc" and "1 2" show that a valid beginning
    // is not enough.
    const BadInput cases[] = {
        {"257", kOutOfRange}, {"-1", kOutOfRange},          {"abc", kNotInteger},
        {"", kNotInteger},    {"12abc", kNotInteger},       {"1 2", kNotInteger},
        {"+", kNotInteger},   {"99999999999", kNotInteger},
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.text);
        recorder.Clear();
        dlg.m_nNew = dlg.m_nUnit = dlg.m_nMode = -7;
        dlg.SetDlgItemText(kOld, QString::fromUtf8(c.text));
        dlg.SetDlgItemText(kNew, QStringLiteral("5"));
        // Puts the focus on the other edit, so that finding it on kOld afterwards proves that the
        // failed transfer moved it there.
        Edit(kNew)->setFocus();

        EXPECT_FALSE(dlg.UpdateData(true));

        // ASSERT rather than EXPECT, because the next lines index messages[0].
        ASSERT_EQ(recorder.messages.size(), 1u);
        EXPECT_EQ(recorder.messages[0].text, c.message);
        EXPECT_EQ(recorder.messages[0].caption, QStringLiteral("RavexTool"));
        EXPECT_EQ(recorder.messages[0].parent.data(), static_cast<QWidget*>(&dlg));
        // focusWidget() names the child that has the focus within this dialog, whether or not the
        // window is the active one.
        EXPECT_EQ(dlg.focusWidget(), Edit(kOld));
        // The whole rejected text is selected, so typing replaces it. For the empty input both
        // sides are empty.
        EXPECT_EQ(Edit(kOld)->selectedText(), QString::fromUtf8(c.text));
        // Nothing after the failing field was transferred.
        EXPECT_EQ(dlg.m_nNew, -7);
        EXPECT_EQ(dlg.m_nUnit, -7);
        EXPECT_EQ(dlg.m_nMode, -7);
    }
}

TEST_F(DataExchangeTest, AcceptedIntegersAreStoredAndTheTransferGoesOn) {
    const struct {
        const char* text;
        int value;
    } cases[] = {{" 12 ", 12}, {"0", 0}, {"256", 256}, {"+5", 5}, {"007", 7}, {"\t3", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        dlg.SetDlgItemText(kOld, QString::fromUtf8(c.text));
        EXPECT_TRUE(dlg.UpdateData(true));
        EXPECT_TRUE(recorder.messages.empty());
        EXPECT_EQ(dlg.m_nOld, c.value);
        // The values set up by the fixture: "5" in the second edit, and minutes and mode b
        // checked, each at index 1 of its group.
        EXPECT_EQ(dlg.m_nNew, 5);
        EXPECT_EQ(dlg.m_nUnit, 1);
        EXPECT_EQ(dlg.m_nMode, 1);
    }
}

TEST_F(DataExchangeTest, FailureInTheSecondFieldKeepsTheFirstAndStopsBeforeTheRadios) {
    dlg.SetDlgItemText(kNew, QStringLiteral("300"));
    EXPECT_FALSE(dlg.UpdateData(true));
    ASSERT_EQ(recorder.Texts(), QStringList{kOutOfRange});
    // A failure does not roll back: the first field went through before 300 was refused, so its
    // member has changed from -7 to 1.
    EXPECT_EQ(dlg.m_nOld, 1);
    EXPECT_EQ(dlg.focusWidget(), Edit(kNew));
    EXPECT_EQ(dlg.m_nUnit, -7);
    EXPECT_EQ(dlg.m_nMode, -7);
}

TEST_F(DataExchangeTest, RangeMessageCarriesTheBoundsOfTheCall) {
    // Drives the exchange object directly, in the saving direction, so that bounds other than
    // those of DoDataExchange can be tried.
    platform::CDataExchange dx(&dlg, true);
    dx.MinMaxInt(kOld, -3, -2, 99);
    EXPECT_TRUE(dx.Failed());
    EXPECT_EQ(recorder.Texts(),
              QStringList{QStringLiteral("Please enter an integer between -2 and 99.")});
    // A stopped transfer does nothing more, not even another message.
    int value = 42;
    // kNew holds a valid "5", so without the earlier failure this call would set value to 5;
    // likewise 1000 in 0..1 would bring a second message.
    dx.Text(kNew, value);
    dx.MinMaxInt(kNew, 1000, 0, 1);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(recorder.messages.size(), 1u);
}

TEST_F(DataExchangeTest, LoadingWritesDecimalTextsAndChecksTheRadioOfTheIndex) {
    dlg.m_nOld = 256;
    // Below the minimum of 0 on purpose: loading writes the value anyway and reports success, so
    // the range is enforced when saving.
    dlg.m_nNew = -12;
    dlg.m_nUnit = 2;  // the third radio, after the edit inside the group
    dlg.m_nMode = 0;
    EXPECT_TRUE(dlg.UpdateData(false));
    EXPECT_EQ(dlg.GetDlgItemText(kOld), QStringLiteral("256"));
    EXPECT_EQ(dlg.GetDlgItemText(kNew), QStringLiteral("-12"));
    EXPECT_FALSE(dlg.IsDlgButtonChecked(kUnitHours));
    EXPECT_FALSE(dlg.IsDlgButtonChecked(kUnitMinutes));
    EXPECT_TRUE(dlg.IsDlgButtonChecked(kUnitDays));
    EXPECT_TRUE(dlg.IsDlgButtonChecked(kModeA));
    EXPECT_FALSE(dlg.IsDlgButtonChecked(kModeB));
    EXPECT_TRUE(recorder.messages.empty());

    // And back: the index counts radios only.
    dlg.SetDlgItemText(kNew, QStringLiteral("5"));
    dlg.m_nUnit = -7;
    EXPECT_TRUE(dlg.UpdateData(true));
    EXPECT_EQ(dlg.m_nUnit, 2);
    EXPECT_EQ(dlg.m_nMode, 0);
}

TEST_F(DataExchangeTest, RadioIndexMinusOneOrOutOfRangeUnchecksTheWholeGroup) {
    // Values within the range, so that the save further down gets past both integer checks and
    // reaches the radio group.
    dlg.m_nOld = 1;
    dlg.m_nNew = 5;
    // The group has the indexes 0 to 2, so 3 is the first one past its end.
    for (int index : {-1, 3}) {
        SCOPED_TRACE(index);
        // Gives the load a checked radio to clear; with nothing checked the expectations below
        // would prove nothing.
        dlg.CheckDlgButton(kUnitMinutes, true);
        dlg.m_nUnit = index;
        dlg.UpdateData(false);
        for (int id : {kUnitHours, kUnitMinutes, kUnitDays}) {
            EXPECT_FALSE(dlg.IsDlgButtonChecked(id)) << id;
        }
        // Differs from -1, so the -1 found afterwards must come from the save, which reports a
        // group with nothing checked that way.
        dlg.m_nUnit = 99;
        EXPECT_TRUE(dlg.UpdateData(true));
        EXPECT_EQ(dlg.m_nUnit, -1);
    }
    // The group is still exclusive afterwards.
    dlg.CheckDlgButton(kUnitHours, true);
    // Goes through click(), as a user would, because clearing a whole group is something Qt's
    // exclusive buttons do not normally allow. Days must still switch hours off.
    qobject_cast<QRadioButton*>(dlg.GetDlgItem(kUnitDays))->click();
    EXPECT_FALSE(dlg.IsDlgButtonChecked(kUnitHours));
    EXPECT_TRUE(dlg.IsDlgButtonChecked(kUnitDays));
}

TEST_F(DataExchangeTest, RadioGroupsEndAtTheNextGroupStart) {
    EXPECT_EQ(dlg.RadioGroupIds(kUnitHours), (QList<int>{kUnitHours, kUnitMinutes, kUnitDays}));
    EXPECT_EQ(dlg.RadioGroupIds(kModeA), (QList<int>{kModeA, kModeB}));
    // Clicking in one group leaves the other alone.
    qobject_cast<QRadioButton*>(dlg.GetDlgItem(kModeA))->click();
    EXPECT_TRUE(dlg.IsDlgButtonChecked(kUnitMinutes));
}

}  // namespace
}  // namespace ravex::test

namespace ravex::test {
namespace {

// --- combo texts ---------------------------------------------------------------

enum : int { kChannel = 40, kKind = 41 };

// The newline separates the items, whose indexes follow this order: Temp 0, Humidity 1, Temp 2 at
// 2. Two items share the beginning "Temp" so that the choice of the first match can be tested.
constexpr ControlTemplate kComboControls[] = {
    {kChannel, ControlKind::ComboEdit, "Temp\nHumidity\nTemp 2", 10, 10, 60, 40, 0,
     platform::kStyleNone, 0},
    {kKind, ControlKind::ComboList, "", 10, 30, 60, 40, 0, platform::kStyleSorted, 0},
};
const DialogTemplate kComboTemplate{901, "combo", 150, 80, "宋体", 12, kComboControls};

class ComboDialog : public platform::CDialog {
public:
    ComboDialog() : CDialog(kComboTemplate, nullptr) {}
    QString m_strChannel = QStringLiteral("hum");

protected:
    void DoDataExchange(platform::CDataExchange& dx) override { dx.ComboText(kChannel, m_strChannel); }
};

class ComboTextExchange : public QtTest {};

TEST_F(ComboTextExchange, LoadingSelectsTheFirstItemThatBeginsWithTheTextElseTypesIt) {
    ComboDialog dlg;
    dlg.Create();  // the first transfer loads "hum": item "Humidity", case ignored
    platform::CComboBox* combo = dlg.Combo(kChannel);
    ASSERT_TRUE(combo->isEditable());
    EXPECT_EQ(combo->count(), 3);  // the template's items, unsorted
    EXPECT_EQ(combo->GetCurSel(), 1);
    EXPECT_EQ(combo->currentText(), "Humidity");

    dlg.m_strChannel = QStringLiteral("Temp");
    dlg.UpdateData(false);
    EXPECT_EQ(combo->GetCurSel(), 0);  // the first of the two that begin with it

    dlg.m_strChannel = QStringLiteral("nothing like it");
    dlg.UpdateData(false);
    EXPECT_EQ(combo->currentText(), "nothing like it");
    EXPECT_EQ(combo->count(), 3);
}

TEST_F(ComboTextExchange, SavingCopiesWhatTheComboShowsTypedOrSelected) {
    ComboDialog dlg;
    dlg.Create();
    platform::CComboBox* combo = dlg.Combo(kChannel);
    // Changes the edit text without touching the list, as typing does.
    combo->setEditText(QStringLiteral("typed"));
    ASSERT_TRUE(dlg.UpdateData(true));
    EXPECT_EQ(dlg.m_strChannel, "typed");
    EXPECT_EQ(combo->count(), 3) << "a typed text never becomes an item";
    // Selecting an item replaces the typed text, so the next save stores the item's text, "Temp
    // 2".
    combo->SetCurSel(2);
    dlg.UpdateData(true);
    EXPECT_EQ(dlg.m_strChannel, "Temp 2");
    EXPECT_EQ(dlg.GetDlgItemText(kChannel), "Temp 2");
    dlg.SetDlgItemText(kChannel, QStringLiteral("set"));
    EXPECT_EQ(combo->currentText(), "set");

    // Emptying the list takes the edit text with it.
    combo->ResetContent();
    EXPECT_EQ(combo->currentText(), "");
    EXPECT_FALSE(dlg.Combo(kKind)->isEditable());
}

}  // namespace
}  // namespace ravex::test
