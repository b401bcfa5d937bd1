// Windows built from templates: controls by id, group parenting, what a screen
// reader hears of them, child panels, the key filter, timers, and calls from
// worker threads.
#include <QAccessible>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "platform/application.h"
#include "platform/controls.h"
#include "platform/dialog.h"
#include "support/accessible_names.h"
#include "support/qt_fixture.h"

namespace ravex::test {
namespace {

using platform::CDialog;
using platform::ControlKind;
using platform::ControlTemplate;
using platform::DialogRole;

// Ids by which the tests fetch controls. Labels that no test fetches by id carry -1 in the tables
// and are looked up by their text instead.
enum : int {
    kGroup = 100,
    kEdit = 10,
    kNumber = 11,
    kLabel = 12,
    kCheck = 13,
    kRadioA = 14,
    kRadioB = 15,
    kApply = 16,
    kHiddenEdit = 17,
};

// Positions are dialog units measured from the dialog's corner, also for a control inside a group,
// which names its group by id after its size. The last field of a label is the id of the control
// it names; that control may come in a later row, as kEdit does here.
constexpr ControlTemplate kControls[] = {
    {kGroup, ControlKind::GroupBox, "组", 5, 5, 120, 60, 0, platform::kStyleNone, 0},
    {-1, ControlKind::Static, "名称：", 10, 20, 30, 9, kGroup, platform::kStyleNone, kEdit},
    {kEdit, ControlKind::Edit, "", 40, 18, 40, 12, kGroup, platform::kStyleNone, 0},
    {kNumber, ControlKind::Edit, "", 40, 34, 40, 12, kGroup, platform::kStyleNumber, 0},
    {kLabel, ControlKind::Static, "值", 130, 10, 30, 9, 0, platform::kStyleNone, 0},
    {kCheck, ControlKind::CheckBox, "开启", 130, 24, 40, 10, 0, platform::kStyleNone, 0},
    {kRadioA, ControlKind::Radio, "甲", 130, 38, 30, 10, 0, platform::kStyleGroupStart, 0},
    {kRadioB, ControlKind::Radio, "乙", 130, 50, 30, 10, 0, platform::kStyleNone, 0},
    {kHiddenEdit, ControlKind::Edit, "x", 10, 70, 40, 12, 0,
     platform::kStyleHidden | platform::kStyleDisabled, 0},
    {kApply, ControlKind::Button, "应用", 60, 70, 40, 14, 0, platform::kStyleNone, 0},
    {platform::kIdOk, ControlKind::Button, "确定", 110, 70, 40, 14, 0, platform::kStyleDefault, 0},
};
// 180 by 90 is the size in dialog units; the first test converts it to pixels to check the window.
const platform::DialogTemplate kTemplate{902, "测试窗口", 180, 90, "宋体", 12, kControls};

class DialogTest : public QtTest {};

TEST_F(DialogTest, ControlsSitInTheirGroupAtTemplatePositions) {
    CDialog dlg(kTemplate, nullptr);
    // Create() comes before any lookup by id in these tests, as it does before show().
    dlg.Create();
    QGroupBox* group = dlg.Group(kGroup);
    ASSERT_NE(group, nullptr);
    QWidget* edit = dlg.GetDlgItem(kEdit);
    EXPECT_EQ(edit->parentWidget(), group);
    // A widget's position is relative to its parent, so the edit at 40,18 in a group at 5,5 has to
    // sit at 35,13 dialog units. The difference is taken before the conversion, since converting
    // both corners and subtracting the pixels could round differently.
    EXPECT_EQ(edit->pos(), dlg.DluToPixels(40 - 5, 18 - 5));
    EXPECT_EQ(edit->size(), QSize(dlg.DluToPixels(40, 12).x(), dlg.DluToPixels(40, 12).y()));
    // Group 0 in the table means no group: the dialog itself is the parent and the template
    // position is used as it stands.
    EXPECT_EQ(dlg.GetDlgItem(kLabel)->parentWidget(), &dlg);
    EXPECT_EQ(dlg.GetDlgItem(kLabel)->pos(), dlg.DluToPixels(130, 10));

    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("测试窗口"));
    const QPoint size = dlg.DluToPixels(180, 90);
    EXPECT_EQ(dlg.size(), QSize(size.x(), size.y()));
    EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize());  // not resizable
    EXPECT_EQ(dlg.GetDlgItem(999), nullptr);
}

// Asks the accessibility relations, not QLabel::buddy(), so it checks what a screen reader would
// be told. The interface is matched by the QObject behind it.
bool IsLabelledBy(QWidget* w, QWidget* label) {
    const auto labels = LabelsOf(w);
    return std::any_of(labels.begin(), labels.end(),
                       [&](QAccessibleInterface* l) { return l->object() == label; });
}

// Finds labels whose id is -1. The search is recursive, so labels inside a group box are found
// too. If none matches, it records a failure and returns null, and callers must therefore assert
// before they use the result.
QLabel* LabelWithText(const CDialog& dlg, const char* text) {
    for (QLabel* label : dlg.findChildren<QLabel*>()) {
        if (label->text() == QString::fromUtf8(text)) {
            return label;
        }
    }
    ADD_FAILURE() << "no label " << text;
    return nullptr;
}

TEST_F(DialogTest, LabelNamesItsEditForAccessibility) {
    CDialog dlg(kTemplate, nullptr);
    dlg.Create();
    QWidget* edit = dlg.GetDlgItem(kEdit);
    // The spoken name is the label's text without its trailing full-width colon.
    EXPECT_EQ(Said(edit, QAccessible::Name), "名称");
    QLabel* label = LabelWithText(dlg, "名称：");
    ASSERT_NE(label, nullptr);
    // The label is tied to the edit twice: as Qt's buddy and, checked next, as an accessible label
    // relation.
    EXPECT_EQ(label->buddy(), edit);
    EXPECT_TRUE(IsLabelledBy(edit, label));
    // Typing does not rename the field.
    dlg.SetDlgItemText(kEdit, QStringLiteral("abc"));
    EXPECT_EQ(Said(edit, QAccessible::Name), "名称");
    EXPECT_EQ(qobject_cast<QPushButton*>(dlg.GetDlgItem(kApply))->text(), QStringLiteral("应用"));
}

// Statics that show values: one named by a visible label, one by a hidden
// label laid over it (as the main window names its clocks), one by both.
enum : int { kVersion = 20, kClock = 21, kTwiceNamed = 22 };
// A label may stand before the control it names, as for kVersion, or after it, as for kClock, so
// both orders are covered. The hidden labels have no colon and take up the same rectangle as a
// visible static.
constexpr ControlTemplate kValueControls[] = {
    {-1, ControlKind::Static, "版本：", 5, 5, 30, 9, 0, platform::kStyleNone, kVersion},
    {kVersion, ControlKind::Static, "", 35, 5, 40, 9, 0, platform::kStyleNone, 0},
    {kClock, ControlKind::Static, "", 5, 20, 80, 9, 0, platform::kStyleNone, 0},
    {-1, ControlKind::Static, "时钟", 5, 20, 80, 9, 0, platform::kStyleHidden, kClock},
    {-1, ControlKind::Static, "通道：", 5, 35, 30, 9, 0, platform::kStyleNone, kTwiceNamed},
    {-1, ControlKind::Static, "实时通道", 5, 35, 30, 9, 0, platform::kStyleHidden, kTwiceNamed},
    {kTwiceNamed, ControlKind::Static, "", 35, 35, 40, 9, 0, platform::kStyleNone, 0},
};
const platform::DialogTemplate kValueTemplate{903, "数值", 100, 50, "宋体", 12, kValueControls};

TEST_F(DialogTest, ValueStaticReadsItsValueAndIsDescribedByItsLabel) {
    CDialog dlg(kValueTemplate, nullptr);
    dlg.Create();
    struct Case {
        int id;
        const char* description;
        const char* visibleLabel;  // nullptr when only a hidden label names it
    };
    const Case cases[] = {
        {kVersion, "版本", "版本："},
        {kClock, "时钟", nullptr},
        {kTwiceNamed, "实时通道", "通道："},  // the last label gives the description
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        QWidget* value = dlg.GetDlgItem(c.id);
        // For a value static the label becomes the description, because the name is needed for the
        // changing value. An edit is the other way round: its label is the name, and typing leaves
        // it alone.
        EXPECT_EQ(Said(value, QAccessible::Description), c.description);
        // The name is whatever the program shows, each time it changes.
        for (const char* text : {"1.2", "2009-03-05 08:07:06"}) {
            dlg.SetDlgItemText(c.id, QString::fromUtf8(text));
            EXPECT_EQ(Said(value, QAccessible::Name), text);
        }
        if (c.visibleLabel != nullptr) {
            // For kTwiceNamed the two sources differ: the description comes from the hidden label,
            // the relation from the visible one.
            QLabel* label = LabelWithText(dlg, c.visibleLabel);
            ASSERT_NE(label, nullptr);
            EXPECT_TRUE(IsLabelledBy(value, label));
        } else {
            // A hidden label still gives the description but must not appear as a label relation.
            EXPECT_TRUE(LabelsOf(value).empty());
        }
    }
}

TEST_F(DialogTest, TextsStatesAndIntegerReadingById) {
    CDialog dlg(kTemplate, nullptr);
    dlg.Create();
    // Leading blanks and a sign are accepted and reading stops at the first character that is not
    // a digit, so "  -7x" gives -7. Text without a number gives 0, which a caller cannot tell from
    // a typed 0. A number too large for an int is held at INT_MAX.
    const struct {
        const char* text;
        int value;
    } ints[] = {{"12", 12}, {"  -7x", -7}, {"+3", 3},
                {"abc", 0}, {"", 0},       {"99999999999", INT_MAX}};
    for (const auto& c : ints) {
        SCOPED_TRACE(c.text);
        dlg.SetDlgItemText(kEdit, QString::fromUtf8(c.text));
        EXPECT_EQ(dlg.GetDlgItemText(kEdit), QString::fromUtf8(c.text));
        EXPECT_EQ(dlg.GetDlgItemInt(kEdit), c.value);
    }
    // The same two calls have to work for a label, a check box, a button and a group box, though
    // these are different Qt classes.
    for (int id : {kLabel, kCheck, kApply, kGroup}) {
        dlg.SetDlgItemText(id, QStringLiteral("新"));
        EXPECT_EQ(dlg.GetDlgItemText(id), QStringLiteral("新")) << id;
    }

    dlg.CheckDlgButton(kCheck, true);
    EXPECT_TRUE(dlg.IsDlgButtonChecked(kCheck));
    // kRadioA starts a group and kRadioB, without that style, joins it, so checking B must clear
    // A.
    dlg.CheckDlgButton(kRadioA, true);
    dlg.CheckDlgButton(kRadioB, true);
    EXPECT_FALSE(dlg.IsDlgButtonChecked(kRadioA));
    // Qt itself ignores setChecked(false) on the checked button of an exclusive group, so clearing
    // it takes more than passing the call on.
    dlg.CheckDlgButton(kRadioB, false);  // the program may clear an exclusive group
    EXPECT_FALSE(dlg.IsDlgButtonChecked(kRadioB));

    // The template combines the hidden and disabled styles. Each is undone by a call of its own
    // further down.
    EXPECT_FALSE(dlg.IsDlgItemVisible(kHiddenEdit));
    EXPECT_FALSE(dlg.GetDlgItem(kHiddenEdit)->isEnabled());
    // The dialog has not been shown, so QWidget::isVisible() would be false here; the answer has
    // to come from the control's own state.
    EXPECT_TRUE(dlg.IsDlgItemVisible(kEdit));  // visible once the window is shown
    dlg.ShowDlgItem(kHiddenEdit, true);
    dlg.EnableDlgItem(kHiddenEdit, true);
    EXPECT_TRUE(dlg.IsDlgItemVisible(kHiddenEdit));
    EXPECT_TRUE(dlg.GetDlgItem(kHiddenEdit)->isEnabled());

    dlg.SetDlgItemTextColor(kLabel, QColor(255, 0, 0));
    EXPECT_EQ(dlg.GetDlgItem(kLabel)->palette().color(QPalette::WindowText), QColor(255, 0, 0));

    int clicks = 0;
    dlg.OnClicked(kApply, [&] { ++clicks; });
    // click() emits the signal before it returns, so the count can be checked without running an
    // event loop.
    qobject_cast<QPushButton*>(dlg.GetDlgItem(kApply))->click();
    EXPECT_EQ(clicks, 1);
}

TEST_F(DialogTest, NumberEditTakesDigitsOnly) {
    CDialog dlg(kTemplate, nullptr);
    dlg.Create();
    auto* number = qobject_cast<QLineEdit*>(dlg.GetDlgItem(kNumber));
    // Keys arrive one by one and each is accepted or dropped by itself: the letter, the minus, the
    // blank and the point vanish and 123 remains.
    QTest::keyClicks(number, QStringLiteral("1a-2 3."));
    EXPECT_EQ(number->text(), QStringLiteral("123"));
    // The program itself may still write anything there.
    dlg.SetDlgItemText(kNumber, QStringLiteral("x1"));
    EXPECT_EQ(dlg.GetDlgItemText(kNumber), QStringLiteral("x1"));
}

TEST_F(DialogTest, ChildPanelIsABorderlessWidgetOfItsParent) {
    // The host is declared before the panel so that it is destroyed after it. A Qt parent deletes
    // its children, and the panel lives on the stack.
    QWidget host;
    CDialog panel(kTemplate, &host, DialogRole::ChildPanel);
    panel.Create();
    EXPECT_FALSE(panel.isWindow());
    EXPECT_EQ(panel.parentWidget(), &host);
    panel.move(7, 9);
    EXPECT_EQ(panel.pos(), QPoint(7, 9));
    // Esc in a panel is its window's business, not the panel's.
    host.show();
    panel.show();
    QTest::keyClick(panel.GetDlgItem(kEdit), Qt::Key_Escape);
    EXPECT_TRUE(panel.isVisible());
}

TEST_F(DialogTest, OkButtonAndEscEndTheDialogWithTheirCodes) {
    CDialog dlg(kTemplate, nullptr);
    dlg.Create();
    dlg.show();
    // Ending the dialog hides it and keeps its result. The object stays usable, so it can be shown
    // again for the Esc half below.
    qobject_cast<QPushButton*>(dlg.GetDlgItem(platform::kIdOk))->click();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), platform::kIdOk);

    dlg.show();
    // The key goes to the edit, not to the dialog, so this also shows that a focused edit does not
    // swallow Esc.
    QTest::keyClick(dlg.GetDlgItem(kEdit), Qt::Key_Escape);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), platform::kIdCancel);
}

TEST_F(DialogTest, EnterPressesTheFocusedButtonElseTheDefaultElseOk) {
    CDialog dlg(kTemplate, nullptr);
    dlg.Create();
    dlg.show();
    dlg.activateWindow();
    // Keyboard focus takes effect only in the active window, so setFocus() below depends on this
    // wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    auto* apply = qobject_cast<QPushButton*>(dlg.GetDlgItem(kApply));
    auto* ok = qobject_cast<QPushButton*>(dlg.GetDlgItem(platform::kIdOk));
    QSignalSpy applyClicks(apply, &QPushButton::clicked);
    QSignalSpy okClicks(ok, &QPushButton::clicked);

    // A focused button is what Enter presses, and the dialog stays.
    apply->setFocus();
    QTest::keyClick(apply, Qt::Key_Return);
    EXPECT_EQ(applyClicks.count(), 1);
    EXPECT_EQ(okClicks.count(), 0);
    EXPECT_TRUE(dlg.isVisible());

    // From an edit, Enter goes to the default button, not to the first button
    // in the tab order and not to the button that had the focus before.
    dlg.GetDlgItem(kEdit)->setFocus();
    // The earlier press used Return and this one uses the keypad's Enter, so both key codes are
    // covered. kApply comes before OK in the table and had the focus last; choosing it for either
    // reason would raise its count to 2.
    QTest::keyClick(dlg.GetDlgItem(kEdit), Qt::Key_Enter);
    EXPECT_EQ(applyClicks.count(), 1);
    EXPECT_EQ(okClicks.count(), 1);
    EXPECT_FALSE(dlg.isVisible());
}

// Without a default button and without button 1, Enter is the OK command.
TEST_F(DialogTest, EnterWithoutDefaultOrOkButtonIsTheOkCommand) {
    static const ControlTemplate controls[] = {
        {kEdit, ControlKind::Edit, "", 10, 10, 40, 12, 0, platform::kStyleNone, 0},
        {kApply, ControlKind::Button, "读取", 60, 10, 40, 14, 0, platform::kStyleNone, 0},
    };
    static const platform::DialogTemplate noDefault{903, "无默认", 120, 40, "宋体", 12, controls};
    CDialog dlg(noDefault, nullptr);
    dlg.Create();
    dlg.show();
    dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    // In a plain QDialog push buttons are auto-default, and Enter in an edit would click this one.
    // The zero count below shows that CDialog does not let that happen.
    QSignalSpy readClicks(qobject_cast<QPushButton*>(dlg.GetDlgItem(kApply)), &QPushButton::clicked);
    QTest::keyClick(dlg.GetDlgItem(kEdit), Qt::Key_Return);
    EXPECT_EQ(readClicks.count(), 0);
    EXPECT_FALSE(dlg.isVisible());
    // No control here has the id kIdOk, so the result comes from the Enter key itself.
    EXPECT_EQ(dlg.result(), platform::kIdOk);
}

// --- Key filter ---------------------------------------------------------------------

class KeyFilterTest : public QtTest {
protected:
    // Installed on the application object, the filter sees events before the widget they are meant
    // for does. TearDown takes it off again, because qApp lives on into the next test.
    void SetUp() override { qApp->installEventFilter(&filter); }
    void TearDown() override { qApp->removeEventFilter(&filter); }

    // ASSERT returns from this helper only, not from the test that called it, and needs a void
    // function. A test that relies on the window being active can check it again afterwards.
    static void ShowActive(CDialog& dlg) {
        dlg.Create();
        dlg.show();
        dlg.activateWindow();
        // qWaitForWindowActive would take an owned dialog for active while its
        // owner still is.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &dlg; }, 10000));
    }

    platform::CKeyFilter filter;
};

TEST_F(KeyFilterTest, EnterAndEscNeverReachTheActiveMainWindow) {
    CDialog main(kTemplate, nullptr);
    filter.SetMainWindow(&main);
    ShowActive(main);
    QSignalSpy okClicks(qobject_cast<QPushButton*>(main.GetDlgItem(platform::kIdOk)),
                        &QPushButton::clicked);
    auto* edit = qobject_cast<QLineEdit*>(main.GetDlgItem(kEdit));
    // returnPressed would fire if the edit received the key. Watching it tells a key stopped on
    // the way from one that was delivered and then had no effect.
    QSignalSpy returns(edit, &QLineEdit::returnPressed);
    edit->setFocus();

    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        SCOPED_TRACE(key);
        QTest::keyClick(edit, key);
        // Without the filter, Esc would end this dialog and Enter would click its default button,
        // as the DialogTest cases show.
        EXPECT_TRUE(main.isVisible());
        EXPECT_EQ(okClicks.count(), 0);
        EXPECT_EQ(returns.count(), 0);
    }
    // Other keys pass.
    QTest::keyClicks(edit, QStringLiteral("42"));
    EXPECT_EQ(edit->text(), QStringLiteral("42"));
}

TEST_F(KeyFilterTest, KeysMeantForTheMainWindowAreDiscardedWhileAnotherWindowIsActive) {
    // Without a window manager the X focus can stay on the main window while
    // Qt counts a dialog opened from it as active.
    CDialog main(kTemplate, nullptr);
    filter.SetMainWindow(&main);
    ShowActive(main);
    // Owned by main and declared after it, so it is destroyed first.
    CDialog other(kTemplate, &main);
    ShowActive(other);
    ASSERT_EQ(QApplication::activeWindow(), &other);
    auto* edit = main.GetDlgItem(kEdit);
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        SCOPED_TRACE(key);
        // The key goes to the main window's edit although the other window is active. Neither
        // window may close: main must not act on the key, and it must not be passed on to the
        // dialog.
        QTest::keyClick(edit, key);
        EXPECT_TRUE(main.isVisible());
        EXPECT_TRUE(other.isVisible());
    }
}

TEST_F(KeyFilterTest, OtherWindowsGetEnterAndEscNormally) {
    CDialog main(kTemplate, nullptr);
    filter.SetMainWindow(&main);
    ShowActive(main);

    const struct {
        Qt::Key key;
        int result;
    } cases[] = {{Qt::Key_Return, platform::kIdOk},
                 {Qt::Key_Enter, platform::kIdOk},
                 {Qt::Key_Escape, platform::kIdCancel}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // A new dialog for each key, since the key ends it. Its owner is the main window known to
        // the filter, which shows that being owned by that window does not bring a dialog under
        // its rule.
        CDialog other(kTemplate, &main);
        ShowActive(other);
        QSignalSpy okClicks(qobject_cast<QPushButton*>(other.GetDlgItem(platform::kIdOk)),
                            &QPushButton::clicked);
        QWidget* edit = other.GetDlgItem(kEdit);
        edit->setFocus();
        QTest::keyClick(edit, c.key);
        EXPECT_FALSE(other.isVisible());
        EXPECT_EQ(other.result(), c.result);
        // Enter closes the dialog by clicking its default OK button, while Esc closes it with no
        // click at all; the click count tells the two apart.
        EXPECT_EQ(okClicks.count(), c.result == platform::kIdOk ? 1 : 0);
    }
    EXPECT_TRUE(main.isVisible());
}

// --- Timers -------------------------------------------------------------------------

class TimerDialog : public CDialog {
public:
    // Built on kTemplate because a dialog needs one; its controls play no part. The using lines
    // below open SetTimer and KillTimer to the tests.
    TimerDialog() : CDialog(kTemplate, nullptr) {}
    std::vector<int> fired;
    using CDialog::KillTimer;
    using CDialog::SetTimer;

protected:
    void OnTimer(int id) override {
        // Recorded before the timer is killed, so a one-shot timer leaves exactly one entry.
        fired.push_back(id);
        if (id == 3) {
            KillTimer(3);  // one-shot, stopped from its own event
        }
    }
};

int Count(const std::vector<int>& ids, int id) {
    return static_cast<int>(std::count(ids.begin(), ids.end(), id));
}

// Waits (generously) until `done` holds, handling events meanwhile.
template <typename Pred>
bool WaitFor(Pred done) {
    // Returns as soon as the condition holds and gives up with false after ten seconds, so callers
    // assert on the result. Timers and calls from workers need the events it handles.
    return QTest::qWaitFor(done, 10000);
}

TEST_F(DialogTest, TimersFireOnTimerWithTheirIdUntilKilled) {
    TimerDialog dlg;
    dlg.Create();
    // 0 is an ordinary timer id here, not a mark for no timer.
    dlg.SetTimer(0, 5);
    dlg.SetTimer(3, 5);
    dlg.SetTimer(5, 5);
    dlg.SetTimer(5, 3600 * 1000);  // re-arming replaces the earlier period
    // Twenty ticks of timer 0 serve as the clock for the two checks below. Timers 3 and 5 were
    // given the same 5 ms, so had the kill or the re-arming failed, they would have fired again by
    // then.
    ASSERT_TRUE(WaitFor([&] { return Count(dlg.fired, 0) >= 20; }));
    EXPECT_EQ(Count(dlg.fired, 3), 1);
    EXPECT_EQ(Count(dlg.fired, 5), 0);

    dlg.KillTimer(0);
    // Timer 7 takes over as the clock to show that timer 0 stays silent. The list is cleared after
    // the kill, so timer 0's earlier entries do not count.
    dlg.SetTimer(7, 5);
    dlg.fired.clear();
    ASSERT_TRUE(WaitFor([&] { return Count(dlg.fired, 7) >= 20; }));
    EXPECT_EQ(Count(dlg.fired, 0), 0);
    dlg.KillTimer(7);
    dlg.KillTimer(42);  // unknown ids are fine
}

// --- Worker threads -----------------------------------------------------------------

TEST_F(DialogTest, RunOnUiThreadRunsOnTheUiThreadAndWaits) {
    QThread* ranOn = nullptr;
    // No event loop is running at this point, so a call that was merely queued would leave ranOn
    // null at the next check.
    platform::RunOnUiThread([&] { ranOn = QThread::currentThread(); });
    EXPECT_EQ(ranOn, qApp->thread());  // at once on the UI thread

    // The flag is atomic because the UI thread polls it while the worker runs. The plain variables
    // beside it are read only after join().
    std::atomic<bool> done{false};
    QThread* workerRanOn = nullptr;
    int afterCall = 0;
    std::thread worker([&] {
        int value = 0;
        // The lambda writes to a local of the worker's by reference, which is sound only because
        // the call does not return before the lambda has run.
        platform::RunOnUiThread([&] {
            workerRanOn = QThread::currentThread();
            value = 17;
        });
        afterCall = value;  // the call waited for the result
        done = true;
    });
    // Events must be handled before join(): the worker is waiting for this thread, and joining
    // first would leave each waiting for the other.
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(workerRanOn, qApp->thread());
    EXPECT_EQ(afterCall, 17);
}

TEST_F(DialogTest, MessagesAndFileDialogsFromAWorkerGoThroughTheSeamOnTheUiThread) {
    // Takes the place of the real message boxes and file dialogs for this scope and answers a save
    // request with this path, so nothing waits for a user.
    ScopedMessageRecorder recorder(QStringLiteral("/tmp/out.csv"));
    QThread* sinkThread = nullptr;
    std::atomic<bool> done{false};
    // Comes back unchanged in the choice, next to the path.
    recorder.filterIndex = 2;
    std::optional<platform::SaveFileChoice> chosen;
    std::thread worker([&] {
        platform::MessageBox(nullptr, QStringLiteral("数据设置成功"));
        platform::RunOnUiThread([&] { sinkThread = QThread::currentThread(); });
        chosen = platform::GetSaveFileName(nullptr, QStringLiteral("Text|*.txt|CSV|*.csv||"));
        done = true;
    });
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    worker.join();
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].text, QStringLiteral("数据设置成功"));
    EXPECT_EQ(recorder.messages[0].caption, QStringLiteral("RavexTool"));  // no caption given
    EXPECT_EQ(sinkThread, qApp->thread());
    EXPECT_EQ(chosen, (platform::SaveFileChoice{QStringLiteral("/tmp/out.csv"), 2}));
    ASSERT_EQ(recorder.fileDialogs.size(), 1u);
    EXPECT_EQ(recorder.fileDialogs[0].filter, QStringLiteral("Text|*.txt|CSV|*.csv||"));

    // Without a path the recorder plays a user who cancels, which the caller sees as nullopt.
    recorder.savePath.reset();
    EXPECT_EQ(platform::GetSaveFileName(nullptr, {}), std::nullopt);
}

TEST(SaveFileFilters, FrameworkFilterBecomesQtNameFilters) {
    // The input is a run of description and pattern pairs parted by single bars and closed by a
    // double one. These descriptions already contain their pattern and are kept as they are.
    EXPECT_EQ(platform::NameFiltersFromFrameworkFilter(QStringLiteral(
                  "文本文件(*.txt)|*.txt|Excel文件(*.csv)|*.csv|Word文件(*.doc)|*.doc||")),
              (QStringList{QStringLiteral("文本文件(*.txt)"), QStringLiteral("Excel文件(*.csv)"),
                           QStringLiteral("Word文件(*.doc)")}));
    // A description without its pattern gets it, so the dialog can filter.
    EXPECT_EQ(platform::NameFiltersFromFrameworkFilter(QStringLiteral("Text|*.txt||")),
              QStringList{QStringLiteral("Text (*.txt)")});
    EXPECT_TRUE(platform::NameFiltersFromFrameworkFilter(QString()).isEmpty());
}

TEST_F(DialogTest, ScopedSinksNest) {
    // Both recorders are declared outside the scopes, so they outlive the scoped sinks that point
    // to them.
    RecordingMessageSink outer;
    RecordingMessageSink inner;
    {
        platform::ScopedMessageSink a(&outer);
        {
            // Takes over while it lives. When it ends, the sink before it must come back, not the
            // default one: message 2 has to reach the outer recorder.
            platform::ScopedMessageSink b(&inner);
            platform::MessageBox(nullptr, QStringLiteral("1"), QStringLiteral("c"));
        }
        platform::MessageBox(nullptr, QStringLiteral("2"), QStringLiteral("c"));
    }
    EXPECT_EQ(inner.Texts(), QStringList{QStringLiteral("1")});
    EXPECT_EQ(outer.Texts(), QStringList{QStringLiteral("2")});
    EXPECT_EQ(outer.messages[0].caption, QStringLiteral("c"));
}

TEST_F(DialogTest, WaitCursorsNestAndRestore) {
    // A cursor left over from an earlier test would make the checks below meaningless, so the test
    // stops here in that case.
    ASSERT_EQ(QApplication::overrideCursor(), nullptr);
    {
        platform::CWaitCursor outer;
        {
            platform::CWaitCursor inner;
            ASSERT_NE(QApplication::overrideCursor(), nullptr);
            EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        }
        // Qt keeps override cursors on a stack, so the end of the inner one may remove just one
        // entry and the outer wait cursor must still show.
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace ravex::test
