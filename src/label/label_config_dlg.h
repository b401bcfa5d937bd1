// The label parameter dialog: the number of test points of a label network,
// the table of their addresses and IDs, and their temperature and humidity
// limits. A window of its own, owned by the main window; closing hides it.
#pragma once

#include "commands/device_link.h"
#include "label/combo_list_ctrl.h"
#include "platform/dialog.h"

namespace ravex::label {

class CLabelConfigDlg : public platform::CDialog {
    Q_OBJECT
public:
    CLabelConfigDlg(commands::IOwnerWindow& owner, QWidget* parent);

    int m_nPointCount = 0;

protected:
    platform::CListCtrl* CreateReportList(const platform::ControlTemplate& control,
                                          QWidget* parent) override;

private:
    commands::IOwnerWindow& m_owner;
};

}  // namespace ravex::label
