#include "label/combo_list_ctrl.h"

#include <algorithm>

namespace ravex::label {

CComboListCtrl::CComboListCtrl(QWidget* parent) : CListCtrl(parent) {}

CComboListCtrl::~CComboListCtrl() = default;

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

}  // namespace ravex::label
