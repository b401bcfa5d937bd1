// The GPRS panel of the main window's panel area: a GPRS logger's server
// address or domain, port, instrument ID, send switch, alarm phone numbers and
// alarm name, read and written with one command each.
#pragma once

#include <QString>

#include "commands/device_link.h"
#include "platform/controls.h"
#include "platform/dialog.h"

namespace ravex::gprs {

class CGprsConfig : public platform::CDialog {
    Q_OBJECT
public:
    CGprsConfig(commands::IOwnerWindow& owner, QWidget* parent);

    void OnReadGprs();
    void OnWriteGprs();
    void OnSendEnableClicked();
    void OnUseDomainClicked();
    void OnAdvancedConfig();
    void UpdateSendControls();
    void UpdateServerLabel();

    platform::CIPAddressCtrl* m_ipServer = nullptr;
    QString m_strPhone1;
    QString m_strPhone2;
    QString m_strPhone3;
    QString m_strAlarmName;

protected:
    void DoDataExchange(platform::CDataExchange& dx) override;
    bool OnInitDialog() override;

private:
    commands::IOwnerWindow& m_owner;
};

}  // namespace ravex::gprs
