/*
 * Moves GPRS settings between the panel's controls and a logger, with one handler per direction.
 * The phone numbers and the alarm name pass through member strings by UpdateData, while the IP,
 * port, ID, domain and both check boxes are read and set directly on their controls. A write
 * collects the controls into GprsParams, builds a request that may be refused, and only then
 * reaches the logger. A read fills the controls and then refreshes what depends on the check
 * boxes.
 */
#include "gprs/gprs_config.h"

#include <utility>

#include "operations/perform.h"
#include "platform/application.h"
#include "platform/message_box.h"
#include "protocol/device_requests.h"
#include "resources/dialog_ids.h"
#include "resources/templates.h"

using namespace ravex::protocol;

namespace ravex::gprs {

using namespace ravex::resources;

// Only references to the logger source and the owner are kept, so both must outlive the panel.
CGprsConfig::CGprsConfig(operations::ILoggerSource& loggers, IGprsPanelOwner& owner, QWidget* parent)
    : CDialog(resources::GprsPanelTemplate(), parent, platform::DialogRole::ChildPanel),
      m_loggers(loggers),
      m_owner(owner) {}

void CGprsConfig::DoDataExchange(platform::CDataExchange& dx) {
    // The pointer is looked up once, in the first transfer. ParamsFromControls and ShowParams use
    // it without a null check, so a transfer must have run before either is called.
    if (m_ipServer == nullptr) {
        m_ipServer = IpAddress(IDC_GPRS_SERVER_IP);
    }
    dx.Text(IDC_GPRS_PHONE1, m_strPhone1);
    dx.Text(IDC_GPRS_PHONE2, m_strPhone2);
    dx.Text(IDC_GPRS_PHONE3, m_strPhone3);
    dx.Text(IDC_GPRS_ALARM_NAME, m_strAlarmName);
}

bool CGprsConfig::OnInitDialog() {
    // The logger holds 11 digits per number and 10 UTF-16 units of the name.
    for (const int id : {IDC_GPRS_PHONE1, IDC_GPRS_PHONE2, IDC_GPRS_PHONE3}) {
        LimitText(id, kPhoneDigits);
    }
    LimitText(IDC_GPRS_ALARM_NAME, kAlarmNameUnits);
    CDialog::OnInitDialog();

    const std::pair<int, void (CGprsConfig::*)()> routes[] = {
        {IDC_GPRS_READ, &CGprsConfig::OnReadGprs},
        {IDC_GPRS_WRITE, &CGprsConfig::OnWriteGprs},
        {IDC_GPRS_SEND_ENABLE, &CGprsConfig::OnSendEnableClicked},
        {IDC_GPRS_USE_DOMAIN, &CGprsConfig::OnUseDomainClicked},
        {IDC_GPRS_ADVANCED, &CGprsConfig::OnAdvancedConfig},
    };
    for (const auto& [id, handler] : routes) {
        // The handler is captured by value because the routes table is local and gone once this
        // method returns, while the clicks come later.
        OnClicked(id, [this, handler] { (this->*handler)(); });
    }
    // No click has run yet, so the label and the enabled states are derived here from the check
    // boxes as they start out.
    UpdateServerLabel();
    UpdateSendControls();
    return true;
}

void CGprsConfig::Message(const char* text) {
    platform::MessageBox(this, QString::fromUtf8(text));
}

// Mixes two sources: phones and alarm name come from the last transfer, everything else from the
// controls as they are now. Port and device ID stay text, so a number out of range is left for
// BuildWriteGprsRequest to refuse.
GprsParams CGprsConfig::ParamsFromControls() const {
    GprsParams p;
    m_ipServer->GetAddress(p.serverIp);
    p.port = GetDlgItemText(IDC_GPRS_PORT).toStdString();
    p.deviceId = GetDlgItemText(IDC_GPRS_DEVICE_ID).toStdString();
    p.sendEnabled = IsDlgButtonChecked(IDC_GPRS_SEND_ENABLE);
    p.phones = {m_strPhone1.toStdU16String(), m_strPhone2.toStdU16String(),
                m_strPhone3.toStdU16String()};
    p.alarmName = m_strAlarmName.toStdU16String();
    p.useDomain = IsDlgButtonChecked(IDC_GPRS_USE_DOMAIN);
    p.domain = GetDlgItemText(IDC_GPRS_DOMAIN).toStdU16String();
    return p;
}

void CGprsConfig::ShowParams(const GprsReading& p) {
    m_ipServer->SetAddress(p.serverIp);
    SetDlgItemText(IDC_GPRS_PORT, QString::fromStdString(protocol::FormatInteger(p.port)));
    SetDlgItemText(IDC_GPRS_DEVICE_ID, QString::fromStdString(protocol::FormatInteger(p.deviceId)));
    CheckDlgButton(IDC_GPRS_SEND_ENABLE, p.sendEnabled);
    m_strPhone1 = QString::fromStdU16String(p.phones[0]);
    m_strPhone2 = QString::fromStdU16String(p.phones[1]);
    m_strPhone3 = QString::fromStdU16String(p.phones[2]);
    m_strAlarmName = QString::fromStdU16String(p.alarmName);
    // Copies the four strings just assigned into their edits, so it has to follow the assignments;
    // run earlier, it would show the previous texts.
    UpdateData(false);
    CheckDlgButton(IDC_GPRS_USE_DOMAIN, p.useDomain);
    SetDlgItemText(IDC_GPRS_DOMAIN, QString::fromStdU16String(p.domain));
}

void CGprsConfig::OnReadGprs() {
    const auto params =
        platform::WithLogger(m_loggers, [](device::Logger& logger) { return logger.ReadGprs(); });
    // A failed read returns before ShowParams, which leaves what the user had typed untouched.
    if (!params) {
        Message(protocol::kMsgReadFailed);
        return;
    }
    ShowParams(*params);
    UpdateServerLabel();
    UpdateSendControls();
    Message(kMsgReadSucceeded);
}

void CGprsConfig::OnWriteGprs() {
    // Fetches the typed phones and alarm name into the members; without it the write would carry
    // the texts of the previous transfer.
    UpdateData(true);  // text transfers cannot fail
    const GprsParams params = ParamsFromControls();
    const WriteGprsRequest write = BuildWriteGprsRequest(params);
    // A refused request ends here: the logger is not contacted and RecordWrite is not called.
    if (write.refusal) {
        Message(RefusalMessage(*write.refusal));
        // A number out of range is cleared for retyping; a domain is kept to be corrected.
        if (*write.refusal == WriteRefusal::PortTooLarge) {
            SetDlgItemText(IDC_GPRS_PORT, QString());
        } else if (*write.refusal == WriteRefusal::IdTooLarge) {
            SetDlgItemText(IDC_GPRS_DEVICE_ID, QString());
        }
        return;
    }
    const operations::Acting by = m_loggers.CurrentActing();
    const auto written = platform::WithLogger(m_loggers, [&](device::Logger& logger) {
        return operations::WriteGprs(by, logger, params, write);
    });
    // One text serves both the message and the record, and a failed write is passed to RecordWrite
    // as well as a successful one.
    const std::string result =
        operations::Told(written, written.answer ? protocol::kMsgSetSucceeded : protocol::kMsgSetFailed);
    Message(result.c_str());
    m_loggers.RecordWrite(written.write, result);
}

void CGprsConfig::OnSendEnableClicked() { UpdateSendControls(); }

void CGprsConfig::OnUseDomainClicked() { UpdateServerLabel(); }

void CGprsConfig::OnAdvancedConfig() { m_owner.ShowLabelDialog(); }

// The device ID, the phones and the alarm name stay editable whatever the switch says. Disabling a
// field does not drop it from a write, since ParamsFromControls reads the fields regardless of
// their state.
void CGprsConfig::UpdateSendControls() {
    const bool sending = IsDlgButtonChecked(IDC_GPRS_SEND_ENABLE);
    for (const int id : {IDC_GPRS_USE_DOMAIN, IDC_GPRS_DOMAIN, IDC_GPRS_SERVER_IP, IDC_GPRS_PORT}) {
        EnableDlgItem(id, sending);
    }
}

// Only the caption changes; the address in the field stays and is sent as serverIp in both cases.
void CGprsConfig::UpdateServerLabel() {
    SetDlgItemText(IDC_GPRS_SERVER_LABEL, IsDlgButtonChecked(IDC_GPRS_USE_DOMAIN)
                                              ? QStringLiteral(" DNS  IP：")
                                              : QStringLiteral("服务器IP："));
}

}  // namespace ravex::gprs
