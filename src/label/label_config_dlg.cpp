#include "label/label_config_dlg.h"

#include "resources/templates.h"

namespace ravex::label {

CLabelConfigDlg::CLabelConfigDlg(commands::IOwnerWindow& owner, QWidget* parent)
    : CDialog(resources::LabelConfigTemplate(), parent), m_owner(owner) {}

platform::CListCtrl* CLabelConfigDlg::CreateReportList(const platform::ControlTemplate&,
                                                       QWidget* parent) {
    return new CComboListCtrl(parent);
}

}  // namespace ravex::label
