#include "label/combo_list_ctrl.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>

namespace ravex::label {

CComboListCtrl::CComboListCtrl(QWidget* parent) : CListCtrl(parent) {
    // Cells are placed and scrolled by the pixel, as the editor is.
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // A click takes the focus only where it hits a cell (see mousePressEvent);
    // a click below the last row leaves an open edit alone.
    setFocusPolicy(Qt::TabFocus);
    // Tab moves on to the next control of the window, from the grid as from
    // its editor, and does not walk the cells.
    setTabKeyNavigation(false);
    horizontalScrollBar()->installEventFilter(this);
    verticalScrollBar()->installEventFilter(this);
    horizontalHeader()->viewport()->installEventFilter(this);
}

CComboListCtrl::~CComboListCtrl() {
    CInPlaceEdit::DeleteInstance(this);
}

void CComboListCtrl::SetReadOnlyColumn(int column) {
    if (!IsReadOnlyColumn(column)) {
        m_readOnlyColumns.push_back(column);
    }
}

bool CComboListCtrl::IsReadOnlyColumn(int column) const {
    return std::find(m_readOnlyColumns.begin(), m_readOnlyColumns.end(), column) !=
           m_readOnlyColumns.end();
}

void CComboListCtrl::SetColumnValidChars(int column, const QString& chars) {
    if (column >= 0 && column < kMaxColumns) {
        m_validChars[static_cast<std::size_t>(column)] = chars;
    }
}

QString CComboListCtrl::ColumnValidChars(int column) const {
    return column >= 0 && column < kMaxColumns ? m_validChars[static_cast<std::size_t>(column)]
                                               : QString();
}

void CComboListCtrl::SetLabelEditing(bool allow) { m_bLabelEditing = allow; }

QRect CComboListCtrl::RowBounds(int row) const {
    return QRect(-horizontalOffset(), rowViewportPosition(row), horizontalHeader()->length(),
                 rowHeight(row));
}

std::optional<CComboListCtrl::Cell> CComboListCtrl::HitTestEx(const QPoint& point) const {
    const int row = rowAt(point.y());
    if (row < 0) {
        return std::nullopt;
    }
    const QRect bounds = RowBounds(row);
    if (!bounds.contains(point)) {
        return std::nullopt;
    }
    int left = bounds.left();
    for (int column = 0; column < columnCount(); ++column) {
        const int width = columnWidth(column);
        if (point.x() >= left && point.x() <= left + width) {
            return Cell{row, column};
        }
        left += width;
    }
    return std::nullopt;
}

CInPlaceEdit* CComboListCtrl::EditSubLabel(int row, int column) {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) {
        return nullptr;
    }
    CInPlaceEdit* editor = CInPlaceEdit::GetInstance();
    if (editor->IsEditing()) {
        // Called while a cell is being edited: that edit ends into its own
        // cell, rather than its text going into the new cell later, also when
        // the grid cannot take the focus just now.
        editor->EndEdit();
        setFocus(Qt::OtherFocusReason);
    }

    int offset = 0;
    for (int c = 0; c < column; ++c) {
        offset += columnWidth(c);
    }
    const int width = columnWidth(column);
    const int clientRight = viewport()->width();
    const int x = RowBounds(row).left() + offset;
    int scroll = 0;
    if (x < 0 || x > clientRight) {
        scroll = x;
    } else if (x + width > clientRight) {
        scroll = x + width - clientRight;
    }
    if (scroll != 0) {
        QScrollBar* bar = horizontalScrollBar();
        bar->setValue(bar->value() + scroll);
    }
    // Measured after the scroll, so a scroll the bar could not take in full
    // still leaves the editor over its cell.
    const QRect bounds = RowBounds(row);
    const QRect cellRect(bounds.left() + offset, bounds.top(), width, bounds.height());

    editor->BeginCell(this, row, column, ColumnValidChars(column), GetItemText(row, column));
    if (!editor->HasWindow()) {
        editor->Create(m_editorStyle, cellRect, this);
    }
    return editor;
}

void CComboListCtrl::OnEndLabelEdit(const LabelEditResult& result) {
    SetItemText(result.row, result.column, result.text);
}

bool CComboListCtrl::IsEditingHere() const {
    const CInPlaceEdit* editor = CInPlaceEdit::Existing();
    return editor != nullptr && editor->IsEditing() && editor->Grid() == this;
}

void CComboListCtrl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        setFocus(Qt::MouseFocusReason);
        CListCtrl::mousePressEvent(event);
        return;
    }
    const std::optional<Cell> cell = HitTestEx(event->position().toPoint());
    if (!cell) {
        event->accept();  // neither selects nor takes the focus
        return;
    }
    // Taking the focus ends an edit open elsewhere and stores its text.
    setFocus(Qt::MouseFocusReason);
    CListCtrl::mousePressEvent(event);
    if (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) {
        return;  // such clicks only select
    }
    const QModelIndex current = currentIndex();
    if (cell->row < rowCount() && current.isValid() && current.row() == cell->row &&
        m_bLabelEditing && !IsReadOnlyColumn(cell->column)) {
        EditSubLabel(cell->row, cell->column);
    }
}

bool CComboListCtrl::eventFilter(QObject* watched, QEvent* event) {
    const bool scrollBar = watched == horizontalScrollBar() || watched == verticalScrollBar();
    const bool header = watched == horizontalHeader()->viewport();
    if (scrollBar || header) {
        if (event->type() == QEvent::MouseButtonPress && !hasFocus()) {
            // The focus first: an open edit stores its text before the list
            // scrolls or a column changes its width under it.
            setFocus(Qt::MouseFocusReason);
        } else if (event->type() == QEvent::Wheel && scrollBar && IsEditingHere() && !hasFocus()) {
            // A wheel turn anywhere over the list arrives here. The editor
            // would ride along with its cell, out of view, so the edit ends
            // first; without an edit the wheel leaves the focus alone.
            setFocus(Qt::OtherFocusReason);
        }
    }
    return CListCtrl::eventFilter(watched, event);
}

bool CComboListCtrl::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    if (index.isValid() && IsReadOnlyColumn(index.column())) {
        return false;
    }
    return CListCtrl::edit(index, trigger, event);
}

}  // namespace ravex::label
