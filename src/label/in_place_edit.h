// The cell editor of the editable grids: one borderless single-line edit for
// the whole program, opened over one cell at a time.
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QString>

class QFocusEvent;
class QInputMethodEvent;
class QKeyEvent;

namespace ravex::label {

class CComboListCtrl;

// What an edit reports to its grid when it ends.
struct LabelEditResult {
    int row = -1;
    int column = -1;
    QString text;
};

// The characters a key press types, as a Windows-style edit receives them:
// Ctrl with a letter types its control code (Ctrl+C 3, Ctrl+V 22, Ctrl+X 24),
// Backspace types 8, and keys that only move the caret or delete (arrows,
// Home, Delete) type nothing, so no filter ever stops them.
QString TypedCharacters(const QKeyEvent& event);

class CInPlaceEdit : public QLineEdit {
    Q_OBJECT
public:
    // How the grid wants its editor to look.
    struct Style {
        bool border = false;
        Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    };

    ~CInPlaceEdit() override;

    // The shared editor, created on first use.
    static CInPlaceEdit* GetInstance();
    // The shared editor if it exists.
    static CInPlaceEdit* Existing();
    // Destroys the shared editor, as a grid does when it goes. An edit still
    // open over another grid is stored there first, so its text is not lost.
    static void DeleteInstance(const CComboListCtrl* dyingGrid);

    // The cell the next edit is about; clears the cancel flag.
    void BeginCell(CComboListCtrl* grid, int row, int column, const QString& validChars,
                   const QString& initialText);
    // Opens the window as a child of `grid` over `cellRect` (in the
    // coordinates of the grid's cell area), with the cell's text all selected
    // and the keyboard focus.
    void Create(const Style& style, const QRect& cellRect, CComboListCtrl* grid);
    // True from Create until the posted close request has been handled: while
    // it holds, no new window opens.
    bool HasWindow() const { return m_bHasWindow; }
    // Open and not yet ended: the text typed so far still belongs to the cell.
    bool IsEditing() const { return m_bHasWindow && !m_bEnded; }

    // Ends an open edit now: the text goes back to the grid and the close is
    // queued. Nothing happens when no edit is open.
    void EndEdit();

    CComboListCtrl* Grid() const { return m_pGrid; }
    int Row() const { return m_nRow; }
    int Column() const { return m_nColumn; }
    const QString& ValidChars() const { return m_validChars; }

protected:
    // Enter and Escape are taken before anything else sees them, so a
    // dialog's default button or cancel never fires from a cell.
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // Tab leaves the cell as it would leave the grid.
    bool focusNextPrevChild(bool next) override;

private:
    CInPlaceEdit();
    bool IsAllowed(QChar c) const;
    void CloseWindow();

    QPointer<CComboListCtrl> m_pGrid;
    int m_nRow = -1;
    int m_nColumn = -1;
    bool m_bCancel = false;
    QString m_validChars;
    QString m_initialText;
    bool m_bHasWindow = false;
    // The text went back to the grid and the close is queued.
    bool m_bEnded = false;
};

}  // namespace ravex::label
