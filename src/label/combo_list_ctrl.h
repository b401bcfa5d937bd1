// A report list whose cells are edited in place: a click on an editable cell
// opens the shared cell editor exactly over it, and the text goes back into
// the cell when the editor loses the focus.
#pragma once

#include <QString>

#include <array>
#include <optional>
#include <vector>

#include "label/in_place_edit.h"
#include "platform/controls.h"

namespace ravex::label {

class CComboListCtrl : public platform::CListCtrl {
    Q_OBJECT
public:
    static constexpr int kMaxColumns = 100;

    struct Cell {
        int row = -1;
        int column = -1;
        bool operator==(const Cell&) const = default;
    };

    explicit CComboListCtrl(QWidget* parent = nullptr);
    ~CComboListCtrl() override;

    // Cells of a read-only column never open an editor.
    void SetReadOnlyColumn(int column);
    bool IsReadOnlyColumn(int column) const;
    // The characters the editor of `column` (0..99) takes; empty takes any.
    void SetColumnValidChars(int column, const QString& chars);
    QString ColumnValidChars(int column) const;
    // The list style that allows label editing (on by default).
    void SetLabelEditing(bool allow);
    bool AllowsLabelEditing() const { return m_bLabelEditing; }

    // The cell under `point` (coordinates of the cell area, viewport()):
    // nothing below the last row or right of the last column. A point on the
    // border between two columns belongs to the left one.
    std::optional<Cell> HitTestEx(const QPoint& point) const;
    // Scrolls the column fully into view and opens the shared editor over the
    // cell. An edit still open ends first and keeps its text; and while the
    // editor's previous window is still closing, nothing opens. Returns the
    // editor, or nullptr for a cell that does not exist.
    CInPlaceEdit* EditSubLabel(int row, int column);
    // The end of an edit: the text goes into the cell as it is.
    void OnEndLabelEdit(const LabelEditResult& result);

    using QTableWidget::edit;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The list's built-in label editing: refused for read-only columns.
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;

private:
    // The whole row across all columns, in viewport coordinates.
    QRect RowBounds(int row) const;
    bool IsEditingHere() const;

    std::vector<int> m_readOnlyColumns;
    std::array<QString, kMaxColumns> m_validChars;
    bool m_bLabelEditing = true;
    CInPlaceEdit::Style m_editorStyle;
};

}  // namespace ravex::label
