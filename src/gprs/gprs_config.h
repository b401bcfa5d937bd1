// The GPRS panel of the main window's panel area: a GPRS logger's server
// address or domain, port, instrument ID, send switch, alarm phone numbers and
// alarm name, read and written with one Logger method each.
#pragma once

#include <QString>

#include "operations/logger_source.h"
#include "gprs/gprs_panel_owner.h"
#include "protocol/gprs_params.h"
#include "platform/controls.h"
#include "platform/dialog.h"

namespace ravex::gprs {

class CGprsConfig : public platform::CDialog {
    Q_OBJECT
public:
    CGprsConfig(operations::ILoggerSource& loggers, IGprsPanelOwner& owner, QWidget* parent);

    void OnReadGprs();
    void OnWriteGprs();
    void OnSendEnableClicked();
    void OnUseDomainClicked();
    void OnAdvancedConfig();
    // Server fields (domain switch, domain, IP, port) usable only while the
    // logger is set to send.
    void UpdateSendControls();
    // The IP field names the DNS server while the domain is used.
    void UpdateServerLabel();

    // The server IP control, and the phone numbers 1 to 3 and the alarm
    // name as the last transfer saw them.
    platform::CIPAddressCtrl* ServerIp() const { return m_ipServer; }
    const QString& Phone(int number) const {
        return number == 1 ? m_strPhone1 : number == 2 ? m_strPhone2 : m_strPhone3;
    }
    const QString& AlarmName() const { return m_strAlarmName; }

protected:
    void DoDataExchange(platform::CDataExchange& dx) override;
    bool OnInitDialog() override;

private:
    protocol::GprsParams ParamsFromControls() const;
    void ShowParams(const protocol::GprsReading& params);
    void Message(const char* text);

    platform::CIPAddressCtrl* m_ipServer = nullptr;
    QString m_strPhone1;
    QString m_strPhone2;
    QString m_strPhone3;
    QString m_strAlarmName;
    operations::ILoggerSource& m_loggers;
    IGprsPanelOwner& m_owner;
};

}  // namespace ravex::gprs
