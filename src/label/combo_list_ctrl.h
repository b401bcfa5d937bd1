// A report list whose cells are edited in place: a click on an editable cell
// opens the shared cell editor exactly over it, and the text goes back into
// the cell when the editor loses the focus.
#pragma once

#include <QString>

#include <array>
#include <vector>

#include "platform/controls.h"

namespace ravex::label {

class CComboListCtrl : public platform::CListCtrl {
    Q_OBJECT
public:
    static constexpr int kMaxColumns = 100;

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

private:
    std::vector<int> m_readOnlyColumns;
    std::array<QString, kMaxColumns> m_validChars;
    bool m_bLabelEditing = true;
};

}  // namespace ravex::label
