/*
 * Runs the one text editor that the grids share, from opening over a cell to handing the text
 * back. BeginCell must come before Create, which shows the text that BeginCell stored. Typed and
 * input-method text passes the character filter, while Enter, Escape and Tab give the focus back
 * to the grid. Losing the focus, except to a popup, runs EndEdit, which reports to the grid once
 * and queues CloseWindow. Until that call has run, the editor counts as ended but still has a
 * window, and CComboListCtrl does not open it again.
 */
#include "label/in_place_edit.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>

#include "label/combo_list_ctrl.h"
#include "platform/message_box.h"

namespace ravex::label {

namespace {

CInPlaceEdit* g_pEditor = nullptr;

constexpr char16_t kBackspace = 8;
constexpr char16_t kCopy = 3;    // Ctrl+C
constexpr char16_t kPaste = 22;  // Ctrl+V
constexpr char16_t kCut = 24;    // Ctrl+X
constexpr char16_t kDelete = 127;

}  // namespace

QString TypedCharacters(const QKeyEvent& event) {
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    const int key = event.key();
    // Ctrl together with Alt is left out because AltGr can arrive that way and types an ordinary
    // character, which the event text below supplies.
    if ((modifiers & Qt::ControlModifier) && !(modifiers & Qt::AltModifier) && key >= Qt::Key_A &&
        key <= Qt::Key_Z) {
        // The letter's place in the alphabet is its code: C is the third letter, so Key_C - Key_A
        // + 1 gives 3.
        return QString(QChar(static_cast<char16_t>(key - Qt::Key_A + 1)));
    }
    if (key == Qt::Key_Backspace) {
        return QString(QChar(kBackspace));
    }
    QString text = event.text();
    text.remove(QChar(kDelete));  // the Delete key
    return text;
}

CInPlaceEdit::CInPlaceEdit() : QLineEdit(nullptr) {
    // A drop would put text into the cell past the character filter.
    setAcceptDrops(false);
    hide();
}

CInPlaceEdit::~CInPlaceEdit() {
    // Create makes the editor a child of a grid's viewport, so Qt may delete it along with that
    // parent. Clearing the pointer here lets the next GetInstance build a new editor instead of
    // returning a dead one.
    if (g_pEditor == this) {
        g_pEditor = nullptr;
    }
}

CInPlaceEdit* CInPlaceEdit::GetInstance() {
    if (g_pEditor == nullptr) {
        g_pEditor = new CInPlaceEdit;
    }
    return g_pEditor;
}

CInPlaceEdit* CInPlaceEdit::Existing() {
    return g_pEditor;
}

void CInPlaceEdit::DeleteInstance(const CComboListCtrl* dyingGrid) {
    CInPlaceEdit* editor = g_pEditor;
    if (editor == nullptr) {
        return;
    }
    // The dying grid gets no report, since it is already being destroyed and must not be written
    // to.
    if (editor->m_bHasWindow && editor->m_pGrid != nullptr && editor->m_pGrid != dyingGrid) {
        editor->EndEdit();
    }
    delete editor;  // clears g_pEditor; a queued close dies with it
}

void CInPlaceEdit::BeginCell(CComboListCtrl* grid, int row, int column, const QString& validChars,
                             const QString& initialText) {
    m_pGrid = grid;
    m_nRow = row;
    m_nColumn = column;
    m_validChars = validChars;
    m_initialText = initialText;
    // If an earlier Escape left this set, EndEdit would throw away the next edit's text as well.
    m_bCancel = false;
}

void CInPlaceEdit::Create(const Style& style, const QRect& cellRect, CComboListCtrl* grid) {
    setParent(grid->viewport());
    setFrame(style.border);
    setAlignment(style.alignment);
    setGeometry(cellRect);
    m_bHasWindow = true;
    // CloseWindow leaves this flag set from the previous edit. Without the reset, EndEdit would
    // return early and the new text would never reach the grid.
    m_bEnded = false;

    setFont(grid->font());
    show();
    setText(m_initialText);
    selectAll();  // leaves the caret at the end, scrolled into view
    setFocus(Qt::OtherFocusReason);
}

bool CInPlaceEdit::event(QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::ShortcutOverride || type == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            // Accepting the ShortcutOverride makes Qt deliver the key as a KeyPress instead of
            // firing a shortcut bound to it. The work is done on that KeyPress only.
            event->accept();
            if (type == QEvent::KeyPress) {
                // The flag has to be set before the focus moves, because EndEdit runs during the
                // focus change and reads it.
                if (key == Qt::Key_Escape) {
                    m_bCancel = true;
                }
                // The focus loss ends the edit.
                if (m_pGrid != nullptr) {
                    m_pGrid->setFocus(Qt::OtherFocusReason);
                }
            }
            return true;
        }
    }
    return QLineEdit::event(event);
}

bool CInPlaceEdit::IsAllowed(QChar c) const {
    const char16_t u = c.unicode();
    return m_validChars.contains(c) || u == kBackspace || u == kCopy || u == kPaste || u == kCut;
}

// One refused character drops the whole key press. With the filter "0123456789", 5 passes, while a
// letter beeps, and so does Ctrl+A, whose code 1 is not among the exceptions in IsAllowed.
void CInPlaceEdit::keyPressEvent(QKeyEvent* event) {
    if (!m_validChars.isEmpty()) {
        const QString typed = TypedCharacters(*event);
        for (QChar c : typed) {
            if (!IsAllowed(c)) {
                event->accept();
                platform::MessageBeep();
                return;
            }
        }
    }
    QLineEdit::keyPressEvent(event);
}

// An input method hands over its text without key presses; the filter holds
// for it all the same.
void CInPlaceEdit::inputMethodEvent(QInputMethodEvent* event) {
    if (!m_validChars.isEmpty()) {
        for (QChar c : event->commitString()) {
            if (!IsAllowed(c)) {
                platform::MessageBeep();
                // The composition text still goes through, so the display of an unfinished input
                // stays in step; only the committed text is dropped, as a whole.
                QInputMethodEvent withoutCommit(event->preeditString(), event->attributes());
                QLineEdit::inputMethodEvent(&withoutCommit);
                event->accept();
                return;
            }
        }
    }
    QLineEdit::inputMethodEvent(event);
}

void CInPlaceEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // The editor's own context menu takes the focus only for a moment.
    if (event->reason() != Qt::PopupFocusReason) {
        EndEdit();
    }
}

bool CInPlaceEdit::focusNextPrevChild(bool next) {
    if (m_pGrid == nullptr) {
        return QLineEdit::focusNextPrevChild(next);
    }
    CComboListCtrl* grid = m_pGrid;
    grid->setFocus(Qt::TabFocusReason);  // ends the edit
    // The grid does not walk its cells on Tab, so this key press moves the focus on from the grid
    // to its neighbour.
    QKeyEvent tab(QEvent::KeyPress, next ? Qt::Key_Tab : Qt::Key_Backtab,
                  next ? Qt::NoModifier : Qt::ShiftModifier);
    QCoreApplication::sendEvent(grid, &tab);
    return true;
}

void CInPlaceEdit::EndEdit() {
    if (!m_bHasWindow || m_bEnded) {
        return;
    }
    // Set before the grid is told, so that a focus loss during the report cannot deliver the text
    // a second time.
    m_bEnded = true;
    const QString current = text();
    if (m_pGrid != nullptr) {
        m_pGrid->OnEndLabelEdit({m_nRow, m_nColumn, m_bCancel ? m_initialText : current});
    }
    // Closed once the event that took the focus has been handled.
    QMetaObject::invokeMethod(this, &CInPlaceEdit::CloseWindow, Qt::QueuedConnection);
}

void CInPlaceEdit::CloseWindow() {
    hide();
    m_bHasWindow = false;
}

}  // namespace ravex::label
