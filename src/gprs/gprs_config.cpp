#include "gprs/gprs_config.h"

#include "resources/templates.h"

namespace ravex::gprs {

CGprsConfig::CGprsConfig(commands::IOwnerWindow& owner, QWidget* parent)
    : CDialog(resources::GprsPanelTemplate(), parent, platform::DialogRole::ChildPanel),
      m_owner(owner) {}

void CGprsConfig::DoDataExchange(platform::CDataExchange&) {}

bool CGprsConfig::OnInitDialog() {
    return CDialog::OnInitDialog();
}

void CGprsConfig::OnReadGprs() {}
void CGprsConfig::OnWriteGprs() {}
void CGprsConfig::OnSendEnableClicked() {}
void CGprsConfig::OnUseDomainClicked() {}
void CGprsConfig::OnAdvancedConfig() { m_owner.ShowLabelDialog(); }
void CGprsConfig::UpdateSendControls() {}
void CGprsConfig::UpdateServerLabel() {}

}  // namespace ravex::gprs
