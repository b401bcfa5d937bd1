// The editable grid and its shared cell editor, driven by real clicks and keys
// in an offscreen window.
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <optional>

#include "label/combo_list_ctrl.h"
#include "label/in_place_edit.h"
#include "support/qt_fixture.h"

namespace ravex::test {
namespace {

using label::CComboListCtrl;
using label::CInPlaceEdit;
using platform::ColumnAlign;

// Widths in pixels of the three columns Fill() creates; the tests also use them to work out where
// cells must be. They add up to 230, which leaves free space beside the last column in the 320
// pixel window and overflows the 160 pixel one.
constexpr int kWidths[] = {50, 80, 100};

// The editor's window while it is open, else nullptr.
CInPlaceEdit* OpenEditor() {
    // The editor object outlives a single edit, so a pointer from Existing() does not prove that
    // an edit is in progress. HasWindow() makes that distinction.
    CInPlaceEdit* editor = CInPlaceEdit::Existing();
    return editor != nullptr && editor->HasWindow() ? editor : nullptr;
}

// Runs what was posted, such as the editor's close request.
void Settle() {
    // Ending an edit stores the text at once but only posts the close. Until this has run,
    // OpenEditor() can still report the old editor and a click on another cell opens nothing.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// A point inside the cell, in the grid's cell-area coordinates.
QPoint CellPoint(const CComboListCtrl& grid, int row, int column) {
    // The centre is computed from the current scroll position: unscrolled, column 1 gives x = 50 +
    // 80 / 2 = 90. For a partly hidden column the centre can lie outside the visible area, so such
    // tests pick their own point.
    return {grid.columnViewportPosition(column) + grid.columnWidth(column) / 2,
            grid.rowViewportPosition(row) + grid.rowHeight(row) / 2};
}

void Click(CComboListCtrl& grid, QPoint point, Qt::KeyboardModifiers modifiers = {}) {
    // The event goes to the viewport, not to the grid widget, because a Qt scroll area takes cell
    // clicks there and the point is in viewport coordinates. Press and release are both delivered
    // before this returns.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, modifiers, point);
}

void ClickCell(CComboListCtrl& grid, int row, int column) {
    Click(grid, CellPoint(grid, row, column));
}

// Fills a grid like the label dialog does: a read-only number column and two
// editable ones.
void Fill(CComboListCtrl& grid, int rows) {
    // The columns must exist before the rows get their texts. Row r then reads r + 1, "a" and r,
    // "id" and r, so row 1 holds "2", "a1" and "id1" and each text tells which cell it came from.
    grid.InsertColumn(0, QStringLiteral("No."), ColumnAlign::Left, kWidths[0]);
    grid.InsertColumn(1, QStringLiteral("Address"), ColumnAlign::Left, kWidths[1]);
    grid.InsertColumn(2, QStringLiteral("ID"), ColumnAlign::Left, kWidths[2]);
    for (int r = 0; r < rows; ++r) {
        grid.InsertItem(r, QString::number(r + 1));
        grid.SetItemText(r, 1, QStringLiteral("a%1").arg(r));
        grid.SetItemText(r, 2, QStringLiteral("id%1").arg(r));
    }
    grid.SetReadOnlyColumn(0);
}

// Shows a window with a four-row grid above a plain line edit. The window is the parent of both
// and deletes them, so the pointers here do not own anything; a test that deletes the grid itself
// must also clear the pointer.
class GridTest : public QtTest {
protected:
    void SetUp() override {
        auto* layout = new QVBoxLayout(&window);
        grid = new CComboListCtrl(&window);
        other = new QLineEdit(&window);
        layout->addWidget(grid);
        layout->addWidget(other);
        Fill(*grid, 4);
        window.resize(320, 240);
        window.show();
        window.activateWindow();
        // A widget has the keyboard focus only while its window is active, so the focus checks
        // mean nothing before this wait succeeds.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        // The focus starts outside the grid, so a later check that the grid or editor has it
        // proves that the click moved it.
        other->setFocus();
        ASSERT_TRUE(other->hasFocus());
    }

    // Opens the editor over a cell, failing the test when none opens.
    CInPlaceEdit* Open(int row, int column) {
        // A single plain click is enough, and the editor is open when the click returns. The check
        // below does not stop the test, since this function returns a value, so callers must
        // assert the pointer before using it.
        ClickCell(*grid, row, column);
        CInPlaceEdit* editor = OpenEditor();
        EXPECT_NE(editor, nullptr) << "no editor over " << row << "," << column;
        return editor;
    }

    QWidget window;
    CComboListCtrl* grid = nullptr;
    QLineEdit* other = nullptr;
};

TEST_F(GridTest, ClickOnEditableCellOpensEditorExactlyOverIt) {
    CInPlaceEdit* editor = Open(1, 2);
    ASSERT_NE(editor, nullptr);
    // As a child of the viewport the editor shares the coordinates of columnViewportPosition() and
    // rowViewportPosition(), so its geometry can be compared with them directly.
    EXPECT_EQ(editor->parentWidget(), grid->viewport());
    EXPECT_EQ(editor->geometry(),
              QRect(grid->columnViewportPosition(2), grid->rowViewportPosition(1), kWidths[2],
                    grid->rowHeight(1)));
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(editor->hasFocus());
    EXPECT_FALSE(editor->hasFrame());
    EXPECT_EQ(editor->font(), grid->font());
    EXPECT_EQ(editor->text(), QStringLiteral("id1"));
    // The whole text starts out selected, which is why the first typed key below replaces "id1"
    // rather than adding to it.
    EXPECT_EQ(editor->selectedText(), QStringLiteral("id1"));
    EXPECT_EQ(grid->currentRow(), 1);
    EXPECT_EQ(grid->selectionModel()->selectedRows().size(), 1);

    // Typing replaces the selected text.
    QTest::keyClicks(editor, QStringLiteral("X7"));
    EXPECT_EQ(editor->text(), QStringLiteral("X7"));
    EXPECT_EQ(grid->GetItemText(1, 2), QStringLiteral("id1")) << "stored only when the edit ends";
}

// Every way of leaving the editor ends the edit; only Escape drops the typing.
TEST_F(GridTest, LeavingTheEditorStoresTheTextExceptAfterEscape) {
    struct Case {
        const char* name;
        std::function<void(CInPlaceEdit*)> leave;
        const char* stored;
        QWidget* focusAfter;
    };
    // Enter and Escape hand the focus back to the grid, while Tab and a click outside move it on
    // to the line edit. Only the Escape row expects the old text "id2".
    const Case cases[] = {
        {"Enter", [](CInPlaceEdit* e) { QTest::keyClick(e, Qt::Key_Return); }, "typed", grid},
        {"keypad Enter", [](CInPlaceEdit* e) { QTest::keyClick(e, Qt::Key_Enter); }, "typed", grid},
        {"Escape", [](CInPlaceEdit* e) { QTest::keyClick(e, Qt::Key_Escape); }, "id2", grid},
        {"Tab", [](CInPlaceEdit* e) { QTest::keyClick(e, Qt::Key_Tab); }, "typed", other},
        {"click elsewhere", [this](CInPlaceEdit*) { QTest::mouseClick(other, Qt::LeftButton); },
         "typed", other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier round left "typed" in the cell, so it is reset; otherwise the Escape round
        // could not tell dropped typing from stored typing.
        grid->SetItemText(2, 2, QStringLiteral("id2"));
        CInPlaceEdit* editor = Open(2, 2);
        ASSERT_NE(editor, nullptr);
        QTest::keyClicks(editor, QStringLiteral("typed"));
        c.leave(editor);
        // Text and focus are checked before Settle(), because both must be right as soon as the
        // key or click returns; only the closing of the editor may wait for the event loop.
        EXPECT_EQ(grid->GetItemText(2, 2), QString::fromLatin1(c.stored));
        EXPECT_TRUE(c.focusAfter->hasFocus());
        Settle();
        EXPECT_EQ(OpenEditor(), nullptr);
        // The pointer is still valid here: the end of an edit hides the editor without destroying
        // it.
        EXPECT_FALSE(editor->isVisible());
        other->setFocus();
    }
}

// Enter and Escape in a cell belong to the cell, not to the dialog's default
// button or its cancel.
TEST_F(GridTest, EnterAndEscapeDoNotReachTheDialog) {
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* dialogGrid = new CComboListCtrl(&dialog);
    auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
    layout->addWidget(dialogGrid);
    layout->addWidget(ok);
    ok->setDefault(true);
    int clicks = 0;
    QObject::connect(ok, &QPushButton::clicked, [&clicks] { ++clicks; });
    Fill(*dialogGrid, 2);
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));

    // These are the keys a QDialog acts on itself: both Enter keys press the default button and
    // Escape rejects the dialog. The editor has to consume them before they travel up to its
    // parents.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        SCOPED_TRACE(key);
        ClickCell(*dialogGrid, 1, 1);
        CInPlaceEdit* editor = OpenEditor();
        ASSERT_NE(editor, nullptr);
        QTest::keyClick(editor, key);
        EXPECT_TRUE(dialogGrid->hasFocus());
        Settle();
    }
    // Each check catches a different leak. A click count above zero means Enter reached the
    // button, and a hidden dialog means Escape rejected it; the result alone would not show that,
    // since QDialog::Rejected is 0 as well.
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);
}

TEST_F(GridTest, ClicksThatOpenNoEditor) {
    // The field selects tells whether the point lies on a cell. Such a click still selects row 1
    // and focuses the grid although no editor opens; a click on no cell changes neither.
    struct Case {
        const char* name;
        QPoint point;
        Qt::KeyboardModifiers modifiers;
        bool selects;
    };
    const int lastColumnRight = grid->columnViewportPosition(2) + kWidths[2];
    const int belowLastRow = grid->rowViewportPosition(3) + grid->rowHeight(3) + 5;
    const Case cases[] = {
        {"read-only column", CellPoint(*grid, 1, 0), {}, true},
        {"with Shift", CellPoint(*grid, 1, 1), Qt::ShiftModifier, true},
        {"with Ctrl", CellPoint(*grid, 1, 2), Qt::ControlModifier, true},
        {"below the last row", QPoint(CellPoint(*grid, 0, 1).x(), belowLastRow), {}, false},
        {"right of the last column",
         QPoint(lastColumnRight + 10, CellPoint(*grid, 1, 1).y()),
         {},
         false},
    };
    // The point 10 pixels beyond the last column must still be inside the viewport, or that case
    // would not test a click on the empty area.
    ASSERT_LT(lastColumnRight + 10, grid->viewport()->width());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Selection, current cell and focus are cleared for each case, so that what is found
        // afterwards comes from this click and not from the one before.
        grid->clearSelection();
        grid->setCurrentCell(-1, -1);
        other->setFocus();
        Click(*grid, c.point, c.modifiers);
        EXPECT_EQ(OpenEditor(), nullptr);
        if (c.selects) {
            EXPECT_TRUE(grid->selectionModel()->isRowSelected(1, QModelIndex()));
            EXPECT_TRUE(grid->hasFocus());
        } else {
            EXPECT_TRUE(grid->selectionModel()->selectedRows().isEmpty());
            EXPECT_TRUE(other->hasFocus()) << "a click on no cell takes no focus";
        }
    }
}

TEST_F(GridTest, ClickOutsideTheCellsLeavesAnOpenEditAlone) {
    CInPlaceEdit* editor = Open(0, 1);
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("kept"));
    // The point is below the top of the last row by 40 pixels, meant for the empty area. Since a
    // click there takes no focus, the editor does not lose it, and losing it is what would end the
    // edit.
    Click(*grid, QPoint(CellPoint(*grid, 0, 1).x(), grid->rowViewportPosition(3) + 40));
    EXPECT_EQ(OpenEditor(), editor);
    EXPECT_TRUE(editor->hasFocus());
    EXPECT_EQ(editor->text(), QStringLiteral("kept"));
}

TEST_F(GridTest, GridWithoutLabelEditingOpensNoEditor) {
    // Switching label editing off stops only the editor; the click still makes its row current.
    grid->SetLabelEditing(false);
    ClickCell(*grid, 1, 1);
    EXPECT_EQ(OpenEditor(), nullptr);
    EXPECT_EQ(grid->currentRow(), 1);
}

// A point on the line between two columns edits the left one.
TEST_F(GridTest, ColumnBordersBelongToTheLeftColumn) {
    const int y = CellPoint(*grid, 1, 1).y();
    // Unscrolled, the borders are at x = 50 and x = 130. Qt counts x = 50 as the first pixel of
    // column 1, but HitTestEx() gives it to column 0, and column 1 starts at 51.
    const int border01 = grid->columnViewportPosition(1);
    const int border12 = grid->columnViewportPosition(2);
    struct Case {
        int x;
        int column;
    };
    const Case cases[] = {
        {border01 - 1, 0},
        {border01, 0},
        {border01 + 1, 1},
        {border12 - 1, 1},
        {border12, 1},
        {border12 + 1, 2},
        {border12 + kWidths[2] - 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        const auto hit = grid->HitTestEx(QPoint(c.x, y));
        ASSERT_TRUE(hit.has_value());
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(*hit, (CComboListCtrl::Cell{1, c.column}));
    }
    // The last column has no such border pixel: x = 130 + 100 = 230 already hits nothing, while
    // 229 is still column 2.
    EXPECT_FALSE(grid->HitTestEx(QPoint(border12 + kWidths[2], y))) << "past the last column";

    // A real click must follow the same rule as HitTestEx(): x = 130 opens the editor over column
    // 1, whose left edge is at 50.
    Click(*grid, QPoint(border12, y));
    CInPlaceEdit* editor = OpenEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->Column(), 1);
    EXPECT_EQ(editor->text(), QStringLiteral("a1"));
    EXPECT_EQ(editor->x(), border01);
}

TEST_F(GridTest, ColumnWithoutCharacterListTakesEverything) {
    // The recorder counts the warning sounds, so it has to exist before the first key is typed.
    ScopedMessageRecorder recorder;
    CInPlaceEdit* editor = Open(0, 1);
    ASSERT_NE(editor, nullptr);
    const QString typed = QStringLiteral("aZ9-+.,/ #_");
    QTest::keyClicks(editor, typed);
    EXPECT_EQ(editor->text(), typed);
    EXPECT_EQ(recorder.beeps, 0);
}

TEST_F(GridTest, CharacterListRefusesOtherKeysWithTheWarningSound) {
    ScopedMessageRecorder recorder;
    // The list is set on the grid by column, and the editor takes it over when it opens there, as
    // ValidChars() shows below.
    grid->SetColumnValidChars(2, QStringLiteral("0123456789"));
    // The clipboard text contains a letter the list refuses, so a successful paste proves that the
    // list is not applied to pasted text.
    QApplication::clipboard()->setText(QStringLiteral("x5"));

    CInPlaceEdit* editor = Open(0, 2);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->ValidChars(), QStringLiteral("0123456789"));
    // The "1" replaces the selected "id0", the "a" is dropped with one beep, and the "2" is
    // appended, which leaves "12".
    QTest::keyClicks(editor, QStringLiteral("1a2"));
    EXPECT_EQ(editor->text(), QStringLiteral("12"));
    EXPECT_EQ(recorder.beeps, 1);

    // Backspace counts as typing character 8, which is not in the list, yet it must work and stay
    // silent; the beep count is still 1 further down.
    QTest::keyClick(editor, Qt::Key_Backspace);
    EXPECT_EQ(editor->text(), QStringLiteral("1"));
    // Paste is a key of its own and takes whatever the clipboard holds.
    QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(editor->text(), QStringLiteral("1x5"));
    // Caret keys and Delete type nothing, so the list does not stop them.
    QTest::keyClick(editor, Qt::Key_Home);
    QTest::keyClick(editor, Qt::Key_Delete);
    EXPECT_EQ(editor->text(), QStringLiteral("x5"));
    // After Home and Delete the caret stands before "x5", so Shift+Right selects the "x" and
    // Ctrl+X moves it to the clipboard.
    QTest::keyClick(editor, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(editor, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(editor->text(), QStringLiteral("5"));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("x"));
    EXPECT_EQ(recorder.beeps, 1);

    // An input method's text passes the same list.
    QInputMethodEvent refused(QString(), {});
    // Committed text arrives without a key press, so a check on key events alone would let it
    // through. The refused character adds a second beep; the accepted "4" goes in at the caret,
    // before the "5", giving "45".
    refused.setCommitString(QStringLiteral("四"));
    QApplication::sendEvent(editor, &refused);
    QInputMethodEvent accepted(QString(), {});
    accepted.setCommitString(QStringLiteral("4"));
    QApplication::sendEvent(editor, &accepted);
    EXPECT_EQ(editor->text(), QStringLiteral("45"));
    EXPECT_EQ(recorder.beeps, 2);

    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(grid->GetItemText(0, 2), QStringLiteral("45"));

    // The list belongs to its column: the next column takes letters again.
    Settle();
    // The Settle() before this is needed: with the close still queued, the click would open no
    // editor.
    editor = Open(1, 1);
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("ab"));
    EXPECT_EQ(editor->text(), QStringLiteral("ab"));
    EXPECT_EQ(recorder.beeps, 2);
}

TEST(TypedCharacters, AsTheEditReceivesThem) {
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        QString typed;
    };
    // Ctrl with a letter yields the letter's place in the alphabet as a control code, whatever
    // text the event carries: C gives 3, V gives 22, and X gives 24 even with Shift and no text.
    // Backspace yields 8 although its text is empty, and Delete yields nothing although its text
    // is character 127.
    const Case cases[] = {
        {Qt::Key_A, {}, QStringLiteral("a"), QStringLiteral("a")},
        {Qt::Key_C, Qt::ControlModifier, QStringLiteral("c"), QString(QChar(3))},
        {Qt::Key_V, Qt::ControlModifier, QString(QChar(22)), QString(QChar(22))},
        {Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier, QString(), QString(QChar(24))},
        {Qt::Key_Backspace, {}, QString(), QString(QChar(8))},
        {Qt::Key_Delete, {}, QString(QChar(127)), QString()},
        {Qt::Key_Left, {}, QString(), QString()},
        {Qt::Key_5, Qt::KeypadModifier, QStringLiteral("5"), QStringLiteral("5")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, c.text);
        EXPECT_EQ(label::TypedCharacters(event), c.typed);
    }
}

// A column cut off at either side of the list scrolls fully into view before
// the editor opens over it.
TEST_F(GridTest, PartlyHiddenColumnScrollsIntoViewFirst) {
    window.resize(160, 240);
    // The new size reaches the grid and its scroll bars through the event loop, so the positions
    // may be read only after this.
    QTest::qWait(0);
    Settle();
    QScrollBar* bar = grid->horizontalScrollBar();
    const int clientWidth = grid->viewport()->width();
    // Both limits matter: the columns together must not fit, so that there is something to scroll,
    // but column 2 alone must fit, so that it can be brought fully into view.
    ASSERT_LT(clientWidth, kWidths[0] + kWidths[1] + kWidths[2]);
    ASSERT_GT(clientWidth, kWidths[2]);

    // Column 2 starts inside the list and runs past its right edge.
    bar->setValue(0);
    ASSERT_LT(grid->columnViewportPosition(2), clientWidth);
    ASSERT_GT(grid->columnViewportPosition(2) + kWidths[2], clientWidth);
    // The click goes 5 pixels into the column because its centre may be beyond the visible edge.
    Click(*grid, QPoint(grid->columnViewportPosition(2) + 5, CellPoint(*grid, 1, 2).y()));
    CInPlaceEdit* editor = OpenEditor();
    ASSERT_NE(editor, nullptr);
    // The list scrolls only as far as needed: the right edge of the column ends up exactly on the
    // right edge of the viewport.
    EXPECT_EQ(grid->columnViewportPosition(2) + kWidths[2], clientWidth);
    EXPECT_EQ(editor->geometry(),
              QRect(grid->columnViewportPosition(2), grid->rowViewportPosition(1), kWidths[2],
                    grid->rowHeight(1)));
    QTest::keyClick(editor, Qt::Key_Escape);
    Settle();

    // Column 1 starts left of the list.
    bar->setValue(kWidths[0] + 20);
    ASSERT_LT(grid->columnViewportPosition(1), 0);
    Click(*grid,
          QPoint(grid->columnViewportPosition(1) + kWidths[1] - 5, CellPoint(*grid, 2, 1).y()));
    editor = OpenEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(bar->value(), kWidths[0]);
    EXPECT_EQ(grid->columnViewportPosition(1), 0);
    EXPECT_EQ(editor->geometry(),
              QRect(0, grid->rowViewportPosition(2), kWidths[1], grid->rowHeight(2)));
    EXPECT_EQ(editor->text(), QStringLiteral("a2"));

    // A column in full view does not move the list.
    QTest::keyClick(editor, Qt::Key_Escape);
    Settle();
    const int before = bar->value();
    ClickCell(*grid, 0, 1);
    ASSERT_NE(OpenEditor(), nullptr);
    EXPECT_EQ(bar->value(), before);
}

// Refills the grid with 40 rows in a lower window, so that a vertical scroll bar is needed. The
// base SetUp() has to run first because it creates the window and the grid.
class ScrollingGridTest : public GridTest {
protected:
    void SetUp() override {
        GridTest::SetUp();
        grid->DeleteAllItems();
        Fill(*grid, 40);
        window.resize(320, 200);
        QTest::qWait(0);
        Settle();
        ASSERT_TRUE(grid->verticalScrollBar()->isVisible());
    }

    // The style computes the handle from range, page step and position, so these are copied from
    // the bar by hand; the bar's own function for this is protected. The result is in the bar's
    // coordinates and holds only until the bar moves.
    QPoint HandleCentre() const {
        QScrollBar* bar = grid->verticalScrollBar();
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = Qt::Vertical;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = bar->sliderPosition();
        option.sliderValue = bar->value();
        option.singleStep = bar->singleStep();
        option.pageStep = bar->pageStep();
        option.upsideDown = bar->invertedAppearance();
        return bar->style()
            ->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar)
            .center();
    }
};

TEST_F(ScrollingGridTest, DraggingTheScrollBarStoresTheEditFirst) {
    CInPlaceEdit* editor = Open(1, 2);
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("dragged"));

    QScrollBar* bar = grid->verticalScrollBar();
    const QPoint handle = HandleCentre();
    // The press alone must already end the edit and focus the grid. The checks sit between press
    // and move because a store after scrolling would look the same once the drag is over.
    QTest::mousePress(bar, Qt::LeftButton, {}, handle);
    EXPECT_EQ(grid->GetItemText(1, 2), QStringLiteral("dragged"));
    EXPECT_TRUE(grid->hasFocus());
    EXPECT_EQ(bar->value(), 0) << "stored before the list moved";
    QTest::mouseMove(bar, handle + QPoint(0, 40));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, handle + QPoint(0, 40));
    EXPECT_GT(bar->value(), 0);
    Settle();
    EXPECT_EQ(OpenEditor(), nullptr);
    EXPECT_EQ(grid->GetItemText(1, 2), QStringLiteral("dragged"));
}

TEST_F(ScrollingGridTest, ScrollBarClickTakesTheFocusAndScrolls) {
    QScrollBar* bar = grid->verticalScrollBar();
    // Below the handle: one page down.
    const QPoint page(HandleCentre().x(), bar->height() - bar->width() - 4);
    // The point stays clear of the bottom by the bar's width plus 4 pixels, which leaves room for
    // a square arrow button, so the click hits the groove and not the arrow.
    QTest::mouseClick(bar, Qt::LeftButton, {}, page);
    EXPECT_TRUE(grid->hasFocus());
    EXPECT_GT(bar->value(), 0);
}

TEST_F(ScrollingGridTest, WheelEndsAnOpenEditButTakesNoFocusOtherwise) {
    // Sends one wheel notch downwards, an angle of -120, straight to the viewport. The cell point
    // is worked out anew on each call, as the list may have scrolled in between.
    const auto turn = [this] {
        const QPoint at = CellPoint(*grid, 0, 1);
        QWheelEvent wheel(at, grid->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(grid->viewport(), &wheel);
    };
    // The first turn happens with no edit open: the list scrolls and the line edit keeps the
    // focus. In the second turn the grid takes the focus, and that stores the text.
    turn();
    EXPECT_TRUE(other->hasFocus());
    EXPECT_GT(grid->verticalScrollBar()->value(), 0);

    // Row 0 has scrolled away and must be back in view before it can be clicked.
    grid->verticalScrollBar()->setValue(0);
    CInPlaceEdit* editor = Open(0, 1);
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("wheel"));
    turn();
    EXPECT_EQ(grid->GetItemText(0, 1), QStringLiteral("wheel"));
    EXPECT_TRUE(grid->hasFocus());
}

// The close of the first editor is queued, so the click that ended the first
// edit opens nothing; the next click on the cell does.
TEST_F(GridTest, ClickOnSecondCellWhileEditingOnlyEndsTheFirstEdit) {
    CInPlaceEdit* editor = Open(0, 1);
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("first"));

    // This click moves the focus to the grid, which stores "first", and it selects row 2. The cell
    // under it keeps "id2" because no editor gets there.
    ClickCell(*grid, 2, 2);
    EXPECT_EQ(grid->GetItemText(0, 1), QStringLiteral("first"));
    EXPECT_EQ(grid->currentRow(), 2);
    EXPECT_TRUE(grid->hasFocus());
    Settle();
    EXPECT_EQ(OpenEditor(), nullptr);
    EXPECT_EQ(grid->GetItemText(2, 2), QStringLiteral("id2"));

    editor = Open(2, 2);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->Row(), 2);
    EXPECT_EQ(editor->Column(), 2);
    EXPECT_EQ(editor->text(), QStringLiteral("id2"));
    EXPECT_EQ(editor->y(), grid->rowViewportPosition(2));
}

// An edit asked for by the program while another is open ends that one first,
// so its text cannot land in the new cell.
TEST_F(GridTest, EditRequestedWhileEditingStoresTheOpenEditFirst) {
    CInPlaceEdit* editor = Open(0, 1);
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("mine"));
    grid->EditSubLabel(3, 2);
    EXPECT_EQ(grid->GetItemText(0, 1), QStringLiteral("mine"));
    // Moving the focus away would store the text of an editor open over the new cell. That "id3"
    // survives shows that "mine" was not carried over.
    other->setFocus();
    Settle();
    EXPECT_EQ(grid->GetItemText(3, 2), QStringLiteral("id3"));
    EXPECT_EQ(grid->GetItemText(0, 1), QStringLiteral("mine"));

    // With the close handled, the same request now opens the editor and returns it.
    editor = grid->EditSubLabel(3, 2);
    ASSERT_EQ(OpenEditor(), editor);
    EXPECT_TRUE(editor->hasFocus());
    EXPECT_EQ(editor->text(), QStringLiteral("id3"));
}

// A press on the column headings ends the edit before a column can change its
// width under the editor.
TEST_F(GridTest, HeaderPressEndsTheEditFirst) {
    CInPlaceEdit* editor = Open(1, 1);
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("header"));
    QHeaderView* header = grid->horizontalHeader();
    // Ten pixels into the heading keeps the press away from the border, where it would start a
    // resize instead.
    const QPoint heading(header->sectionViewportPosition(2) + 10, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, heading);
    EXPECT_EQ(grid->GetItemText(1, 1), QStringLiteral("header"));
    EXPECT_TRUE(grid->hasFocus());
}

TEST_F(GridTest, BuiltInLabelEditingIsRefusedOnReadOnlyColumns) {
    // The list's own editor, which the grid never asks for itself.
    const auto builtInEditor = [this]() -> QLineEdit* {
        // CInPlaceEdit is a line edit under the same viewport, so it has to be filtered out to
        // find the one Qt creates itself.
        for (QLineEdit* edit : grid->viewport()->findChildren<QLineEdit*>()) {
            if (qobject_cast<CInPlaceEdit*>(edit) == nullptr && edit->isVisible()) {
                return edit;
            }
        }
        return nullptr;
    };
    // Both items are made editable by their flags, so the refusal on column 0 can come only from
    // the grid's read-only setting. Column 1 shows that the call does open an editor otherwise.
    for (int column : {0, 1}) {
        QTableWidgetItem* item = grid->item(1, column);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
    grid->editItem(grid->item(1, 0));
    EXPECT_EQ(builtInEditor(), nullptr);
    grid->editItem(grid->item(1, 1));
    EXPECT_NE(builtInEditor(), nullptr);
}

TEST_F(GridTest, OneEditorServesEveryGrid) {
    auto* second = new CComboListCtrl(&window);
    window.layout()->addWidget(second);
    Fill(*second, 2);
    window.resize(320, 400);
    QTest::qWait(0);
    Settle();

    CInPlaceEdit* editor = Open(0, 1);
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("one"));
    // The first click on the other grid ends the edit; the next one opens
    // the same editor there.
    ClickCell(*second, 1, 2);
    EXPECT_EQ(grid->GetItemText(0, 1), QStringLiteral("one"));
    Settle();
    ClickCell(*second, 1, 2);
    ASSERT_EQ(OpenEditor(), editor);
    EXPECT_EQ(editor->parentWidget(), second->viewport());
    EXPECT_EQ(editor->Grid(), second);
    QTest::keyClicks(editor, QStringLiteral("two"));

    // A grid that goes takes the editor with it; an edit open over another
    // grid keeps its text.
    QPointer<CInPlaceEdit> watch(editor);
    // The editor is open over the second grid at this point, with "two" typed but not stored.
    // Deleting the first grid must store that text before the editor goes.
    delete grid;
    // The window forgets a deleted child by itself, so its destructor does not delete the grid
    // again.
    grid = nullptr;
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(CInPlaceEdit::Existing(), nullptr);
    EXPECT_EQ(second->GetItemText(1, 2), QStringLiteral("two"));
    Settle();

    // The next edit creates a new editor.
    ClickCell(*second, 0, 2);
    editor = OpenEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), QStringLiteral("id0"));
    // And destroying the grid it is open over is just as safe.
    delete second;
    EXPECT_EQ(CInPlaceEdit::Existing(), nullptr);
}

TEST_F(GridTest, SwitchingWindowsEndsTheEdit) {
    CInPlaceEdit* editor = Open(3, 1);
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("away"));
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    // The focus leaves the editor only when the other window really becomes active, and that loss
    // of focus is what stores the text.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
    EXPECT_EQ(grid->GetItemText(3, 1), QStringLiteral("away"));
    Settle();
    EXPECT_EQ(OpenEditor(), nullptr);

    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Qt gives the focus back to the widget that last had it in the window. That must not be the
    // editor, which is hidden by now and would swallow the keys.
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(focus->isVisible()) << "the focus does not come back to a hidden editor";
}

}  // namespace
}  // namespace ravex::test
