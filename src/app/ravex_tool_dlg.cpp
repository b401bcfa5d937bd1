/*
 * Runs the main window: it wires the controls to their handlers, swaps panels and history columns
 * with the chosen device kind, and opens the secondary windows. OnInitDialog has to fill the
 * controls before the link settings are first read, because the COM number and device address are
 * taken from the controls at each use, while the link mode is a member refreshed by UpdateData.
 * Loggers and audit entries are built from that same state. Secondary windows are created at first
 * use and then kept, and a running download is stopped before the window goes away.
 */
#include "app/ravex_tool_dlg.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>

#include <ctime>

#include "app/audit_dlg.h"
#include "app/archive_dlg.h"
#include "app/bus_scan_dlg.h"
#include "app/frame_trace_dlg.h"
#include "archive/session.h"
#include "app/port_doctor_dlg.h"
#include "app/report_dlg.h"
#include "app/session.h"
#include "link/com_port_path.h"
#include "protocol/frame.h"
#include "link/port_doctor.h"
#include "platform/application.h"
#include "platform/message_box.h"
#include "resources/dialog_ids.h"
#include "resources/templates.h"

namespace ravex::app {

using namespace ravex::resources;
using protocol::LoggerKind;

namespace {

// Must differ from kInputPollTimer: OnTimer tests this id first, so with equal ids the input would
// not be polled.
constexpr int kClockTimer = 0;
constexpr int kClockPeriodMs = 1000;
// Where the panels sit, in pixels of the client area.
constexpr QRect kPanelArea(7, 247, 460, 378);

const QColor kClockColour(255, 0, 0);
const QColor kLiveValueColour(0, 0, 255);

// asctime's form: "Tue Dec 22 02:51:15 2026\n", in English whatever the locale.
QString ClockLineText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // asctime_r needs room for at least 26 bytes, the final newline and terminator included.
    char text[32] = {};
    if (asctime_r(&local, text) == nullptr) {
        return QString();
    }
    return QString::fromLatin1(text);
}

}  // namespace

CRavexToolDlg::CRavexToolDlg(QWidget* parent)
    : CDialog(MainDialogTemplate(), parent), m_hIcon(QIcon(QStringLiteral(":/ravextool.svg"))) {}

// Covers destruction without a preceding OnCancel. The download has to stop in this body, while
// the members its worker may use still exist.
CRavexToolDlg::~CRavexToolDlg() { StopDownload(); }

// Copies between controls and members, in the direction UpdateData asks for. Order matters: each
// range check follows the transfer of its own field, and LinkMode comes last, so a rejected
// address such as 300 ends the transfer with LinkMode unchanged.
void CRavexToolDlg::DoDataExchange(platform::CDataExchange& dx) {
    dx.Text(IDC_OLD_ADDRESS, m_nOldAddr);
    dx.MinMaxInt(IDC_OLD_ADDRESS, m_nOldAddr, 0, 256);
    dx.Text(IDC_NEW_ADDRESS, m_nNewAddr);
    dx.MinMaxInt(IDC_NEW_ADDRESS, m_nNewAddr, 0, 256);
    dx.Radio(IDC_UNIT_HOURS, m_nRecordUnit);
    dx.Radio(IDC_LINK_SERIAL, LinkMode);
}

// Sets the start state by hand. The selected kind, the panel CreatePanels leaves visible and the
// history columns must agree here, as OnSelchangeDeviceType is not called to align them.
bool CRavexToolDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    ConnectCommands();

    setWindowIcon(m_hIcon);

    m_comboDeviceType = Combo(IDC_DEVICE_TYPE);
    m_comboFilter = Combo(IDC_LABEL_FILTER);
    m_listHistory = List(IDC_HISTORY_LIST);
    // CurrentKind turns the list position back into a kind, so the captions must be added in the
    // order LoggerKindFromIndex expects.
    for (const protocol::LoggerKind kind : protocol::kAllLoggerKinds) {
        m_comboDeviceType->AddString(QString::fromUtf8(protocol::LoggerKindCaption(kind)));
    }
    m_comboDeviceType->SetCurSel(1);
    CreatePanels();

    SetTimer(kClockTimer, kClockPeriodMs);

    // Writes the members into the controls named in DoDataExchange. The device address and COM
    // number are not among them and get their first values below.
    UpdateData(false);
    UpdateClockLine();
    SetDlgItemText(IDC_DEVICE_ADDRESS, QStringLiteral("1"));
    SetDlgItemText(IDC_COM_NUMBER, QStringLiteral("1"));
    UpdateComPortTip();
    SetDlgItemText(IDC_LIVE_CH1, QStringLiteral("0.0"));
    SetDlgItemText(IDC_LIVE_CH2, QStringLiteral("0.0"));
    SetDlgItemTextColor(IDC_CLOCK_LINE, kClockColour);
    SetDlgItemTextColor(IDC_LIVE_CH1, kLiveValueColour);
    SetDlgItemTextColor(IDC_LIVE_CH2, kLiveValueColour);

    InsertHistoryColumns(*m_listHistory, false);
    // The history list shows what a larger window has room for.
    AllowGrowth({IDC_GROUP_HISTORY, IDC_HISTORY_LIST});

    // The progress window is built once and kept hidden, with its cancel button already tied to
    // CancelDownload.
    m_dlgProgress = std::make_unique<history::CDataPro>(this);
    m_dlgProgress->Create();
    m_dlgProgress->SetCancelHandler([this] { CancelDownload(); });
    m_dlgProgress->hide();

    // Needs the COM number set above, since CurrentLinkSettings reads it from the control.
    const bool tcp = CurrentLinkSettings().kind == protocol::LinkKind::Tcp;
    EnableDlgItem(IDC_IP_ADDRESS, tcp);
    EnableDlgItem(IDC_TCP_PORT, tcp);
    // Downloads an earlier run could not store go in first, once the window shows.
    QTimer::singleShot(0, this, [this] {
        // The timer is bound to this window, so the call is dropped if the window is destroyed
        // first. A box appears just when the replay returns a text.
        if (const auto told = ReplayWindowSpool()) {
            Message(*told);
        }
    });
    return true;
}

// The three panels share the panel area; the one of the kind shown at start
// (temperature-humidity) is created last.
void CRavexToolDlg::CreatePanels() {
    const auto place = [](platform::CDialog& panel) {
        panel.Create();
        panel.setGeometry(kPanelArea);
    };
    operations::ILoggerSource& loggers = *this;
    // The panels are both held by smart pointers and children of this window. The members are
    // destroyed before the QWidget base, and each panel then leaves its parent's child list, so
    // none is deleted twice.
    m_panelTT = std::make_unique<calibration::CCurseSW>(loggers, this);
    place(*m_panelTT);
    m_panelTT->InitCurves(2);
    m_panelTT->hide();

    m_panelGprs = std::make_unique<gprs::CGprsConfig>(loggers, *this, this);
    place(*m_panelGprs);
    m_panelGprs->hide();

    m_panelTH = std::make_unique<calibration::CCurseWS>(loggers, this);
    place(*m_panelTH);
    m_panelTH->InitCurves();
    m_panelTH->show();
}

// With no valid kind, ChannelCount and the visible panel stay as they were, but the history list
// is still emptied and gets the non-label columns.
void CRavexToolDlg::OnSelchangeDeviceType() {
    const std::optional<LoggerKind> kind = CurrentKind();
    if (kind) {
        ChannelCount = protocol::ChannelCount(*kind);
        switch (*kind) {
            case LoggerKind::SingleTemperature:
            case LoggerKind::DualTemperature:
                // One panel serves both temperature kinds; the channel count tells it how many
                // curves to set up.
                m_panelTT->InitCurves(ChannelCount);
                break;
            case LoggerKind::TemperatureHumidity:
                m_panelTH->InitCurves();
                break;
            case LoggerKind::Gprs:
            case LoggerKind::Label:
                break;  // the GPRS panel keeps what it holds
        }
        m_panelTH->setVisible(kind == LoggerKind::TemperatureHumidity);
        m_panelTT->setVisible(kind == LoggerKind::SingleTemperature ||
                              kind == LoggerKind::DualTemperature);
        // Label devices share the GPRS panel, so exactly one of the three panels is visible for
        // each kind.
        m_panelGprs->setVisible(kind == LoggerKind::Gprs || kind == LoggerKind::Label);
    }
    const bool labels = kind == LoggerKind::Label;

    // The list starts over for every choice, whatever was chosen.
    ClearHistoryList();
    m_comboFilter->ResetContent();
    // Deletes column 0 each time because the rest move left. With four columns the loop runs for n
    // = 4, 3, 2, 1 and index 0 is valid throughout.
    for (int n = m_listHistory->GetColumnCount(); n > 0; --n) {
        m_listHistory->DeleteColumn(0);
    }
    SetDlgItemText(IDC_RECORD_COUNT, QString());
    ShowDlgItem(IDC_LABEL_FILTER, labels);
    // Comes after the old columns are gone, as the new set would otherwise join them.
    InsertHistoryColumns(*m_listHistory, labels);
}

void CRavexToolDlg::ConnectCommands() {
    // The lambda keeps a reference to the route, so the table behind DeviceCommands() must outlive
    // this window.
    for (const CommandRoute& route : DeviceCommands()) {
        OnClicked(route.ControlId(), [this, &route] { route.Run(*this); });
    }
    const std::pair<int, void (CRavexToolDlg::*)()> routes[] = {
        {IDC_LINK_SERIAL, &CRavexToolDlg::OnLinkModeChanged},
        {IDC_LINK_IP, &CRavexToolDlg::OnLinkModeChanged},
        {IDC_DOWNLOAD, &CRavexToolDlg::OnDownloadData},
        {IDC_SAVE_DATA, &CRavexToolDlg::OnSaveData},
        {IDC_SHOW_CHART, &CRavexToolDlg::ShowHistoryChart},
        {IDC_SHOW_REPORT, &CRavexToolDlg::OnShowReport},
    };
    for (const auto& [id, handler] : routes) {
        // The member pointer is captured by value; the local routes array is gone by the time a
        // button is clicked.
        OnClicked(id, [this, handler] { (this->*handler)(); });
    }
    OnTextChanged(IDC_COM_NUMBER, [this] { UpdateComPortTip(); });
    OnSelChange(IDC_DEVICE_TYPE, [this] { OnSelchangeDeviceType(); });
    OnSelChange(IDC_LABEL_FILTER, [this] { OnSelchangeLabelId(); });
}

// Where the typed COM number leads on this machine.
void CRavexToolDlg::UpdateComPortTip() {
    // "COM n → path", with the driver, product and by-id name when the device has them.
    const std::string tip = link::ComPortSummary(link::SystemPaths(), ComNumber());
    GetDlgItem(IDC_COM_NUMBER)->setToolTip(QString::fromStdString(tip));
}

void CRavexToolDlg::UpdateClockLine() { SetDlgItemText(IDC_CLOCK_LINE, ClockLineText()); }

void CRavexToolDlg::OnTimer(int id) {
    if (id == kClockTimer) {
        UpdateClockLine();
    } else if (id == kInputPollTimer) {
        PollBulkInput();
    }
}

// Acts on the mode after the transfer, not on the button clicked: serial enables the COM number,
// TCP enables the IP address and port.
void CRavexToolDlg::OnLinkModeChanged() {
    if (!UpdateData(true)) {
        return;  // the transfer stopped before LinkMode: nothing changes
    }
    const bool tcp = CurrentLinkSettings().kind == protocol::LinkKind::Tcp;
    EnableDlgItem(IDC_COM_NUMBER, !tcp);
    EnableDlgItem(IDC_IP_ADDRESS, tcp);
    EnableDlgItem(IDC_TCP_PORT, tcp);
}

void CRavexToolDlg::ReadNetEndpoint(std::string& ipAddress, int& tcpPort) {
    // Everything, the copies included, happens on the UI thread: a worker must
    // not read the members while a button press rewrites them.
    platform::RunOnUiThread([&] {
        // The lambda writes through references to the caller's variables, which relies on
        // RunOnUiThread returning after the lambda has finished.
        m_strIpAddress = IpAddress(IDC_IP_ADDRESS)->Text().toStdString();
        m_nTcpPort = GetDlgItemInt(IDC_TCP_PORT);
        ipAddress = m_strIpAddress;
        tcpPort = m_nTcpPort;
    });
}

// Combines the mode from the last successful transfer with the COM number now in its control. The
// IP address and port are not read here; ReadNetEndpoint supplies them.
link::LinkSettings CRavexToolDlg::CurrentLinkSettings() {
    return link::LinkSettingsForMode(LinkMode, ComNumber(), this);
}

// Built anew for each call from the current fields, so an edited address applies to the next
// logger and not to one already handed out.
device::Logger CRavexToolDlg::CurrentLogger() {
    return device::Logger(CurrentLinkSettings(), GetDlgItemInt(IDC_DEVICE_ADDRESS));
}

int CRavexToolDlg::ComNumber() const { return GetDlgItemInt(IDC_COM_NUMBER); }

// Empty when the list position matches no kind; callers must handle that.
std::optional<protocol::LoggerKind> CRavexToolDlg::CurrentKind() const {
    return protocol::LoggerKindFromIndex(m_comboDeviceType->GetCurSel());
}

// Goes through the control, where CurrentLogger and CurrentAuditContext read the address, so both
// follow it.
void CRavexToolDlg::UseAddress(int address) {
    SetDlgItemText(IDC_DEVICE_ADDRESS, QString::number(address));
}

void CRavexToolDlg::ShowLabelDialog() {
    if (!m_dlgLabel) {
        operations::ILoggerSource& loggers = *this;
        m_dlgLabel = std::make_unique<label::CLabelConfigDlg>(loggers, this);
        m_dlgLabel->Create();
    }
    if (!m_dlgLabel->isVisible()) {
        // Shown before it is measured, because the frame's size is not known until the window
        // system has put the dialog on screen.
        m_dlgLabel->show();
    }
    // Over the middle of the main window, by the frames of both (a window's
    // position is that of its frame).
    const QRect own = m_dlgLabel->frameGeometry();
    // With the main window's centre at (600, 400) and a dialog frame of 400 by 300, the dialog
    // moves to (400, 250).
    m_dlgLabel->move(frameGeometry().center() - QPoint(own.width() / 2, own.height() / 2));
    m_dlgLabel->raise();
    m_dlgLabel->activateWindow();
}

void CRavexToolDlg::Message(const std::string& text) {
    platform::MessageBox(this, QString::fromStdString(text));
}

// On a serial link the host stays empty and the port 0. On TCP, reading the endpoint also
// refreshes the members that hold it.
AuditContext CRavexToolDlg::CurrentAuditContext() {
    const link::LinkSettings settings = CurrentLinkSettings();
    std::string host;
    int port = 0;
    if (settings.kind == protocol::LinkKind::Tcp) {
        ReadNetEndpoint(host, port);
    }
    return {archive::LinkLabel(settings.kind, settings.comNumber, host, port),
            GetDlgItemInt(IDC_DEVICE_ADDRESS)};
}

// The result is passed in, so the write is already over: a failure to record it is reported to the
// user but undoes nothing.
void CRavexToolDlg::Audit(const operations::Acting& by, const operations::Write& write,
                          const std::string& result) {
    std::optional<std::string> error;
    {
        // The inner block ends the wait cursor before a message box can open.
        platform::CWaitCursor busy;
        error = AuditWindowWrite(CurrentAuditContext(), by, write, result);
    }
    if (error) {
        Message("审计记录未能存入档案：" + *error);
    }
}

// An empty return means no refusal. Nothing is shown here; the caller gets the text and has to act
// on it.
std::optional<std::string> CRavexToolDlg::Refusal(accounts::Right right, const std::string& operation,
                                                  const std::string& valuesSent) {
    platform::CWaitCursor busy;
    return WindowRefusal(CurrentAuditContext(), right, operation, valuesSent);
}

// The same reporting as the other overload, for an operation described by its right, name and
// values instead of a Write.
void CRavexToolDlg::Audit(accounts::Right right, const std::string& operation, const std::string& valuesSent,
                          const std::string& result) {
    std::optional<std::string> error;
    {
        platform::CWaitCursor busy;
        error = AppendWindowAudit(CurrentAuditContext(), right, operation, valuesSent, result);
    }
    if (error) {
        Message("审计记录未能存入档案：" + *error);
    }
}

// Closing the window ends a running download first; its worker must not
// outlive the window it writes to.
void CRavexToolDlg::OnCancel() {
    StopDownload();
    CDialog::OnCancel();
}

void CRavexToolDlg::OnSysCommand(int commandId) {
    // Ignores the low four bits, which Windows reserves in system commands: 0x0012 and 0x0010 both
    // compare as 0x0010.
    if ((commandId & 0xFFF0) == IDM_ABOUTBOX) {
        ShowAboutBox();
    }
}

void CRavexToolDlg::ShowAboutBox() {
    platform::CDialog about(AboutDialogTemplate(), this);
    about.Create();
    about.setWindowIcon(m_hIcon);
    about.DoModal();
}

// The title-bar menu belongs to the window manager on Linux, so the about item
// sits in the window's context menu, and F1 opens it too.
void CRavexToolDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* about = menu.addAction(QStringLiteral("关于 RavexTool(&A)..."));
    QAction* doctor =
        menu.addAction(QString::fromUtf8(kPortDoctorCaption) + QStringLiteral("(&D)..."));
    QAction* trace = menu.addAction(QStringLiteral("通信记录(&T)..."));
    QAction* archive = menu.addAction(QStringLiteral("历史档案(&H)..."));
    QAction* scan = menu.addAction(QStringLiteral("总线扫描(&S)..."));
    QAction* audit = menu.addAction(QStringLiteral("审计记录(&U)..."));
    // Stays null outside controlled mode. Dismissing the menu also yields null, so the comparison
    // at the end tests for null first; otherwise a dismissed menu would count as a log-off and use
    // a session that may not be set.
    QAction* logOff = nullptr;
    if (m_pSession != nullptr && m_pSession->Controlled()) {
        menu.addSeparator();
        logOff = menu.addAction(QStringLiteral("注销(&O)"));
    }
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == about) {
        OnSysCommand(IDM_ABOUTBOX);
    } else if (chosen == doctor) {
        ShowPortDoctor();
    } else if (chosen == trace) {
        ShowFrameTrace();
    } else if (chosen == archive) {
        ShowArchiveWindow();
    } else if (chosen == scan) {
        ShowBusScan();
    } else if (chosen == audit) {
        ShowAuditViewer();
    } else if (chosen != nullptr && chosen == logOff) {
        m_pSession->LogOff();
    }
}

void CRavexToolDlg::ShowAuditViewer() {
    if (!m_dlgAudit) {
        m_dlgAudit = std::make_unique<CAuditDlg>(this);
        m_dlgAudit->setWindowIcon(m_hIcon);
    }
    // Refreshed at each opening, so a window kept from earlier does not come back with old
    // records.
    m_dlgAudit->Refresh();
    m_dlgAudit->show();
    m_dlgAudit->raise();
    m_dlgAudit->activateWindow();
}

// The session is not owned and must outlive its use here; the application declares it before the
// window, so it is destroyed after it.
void CRavexToolDlg::SetSession(CSession* session) {
    m_pSession = session;
    ShowWho();
}

void CRavexToolDlg::ShowWho() {
    // The plain title is saved at the first call. Later calls build on it, so after a change of
    // account "Tool — op1" becomes "Tool — op2" and the names do not pile up.
    if (m_strBaseTitle.isEmpty()) {
        m_strBaseTitle = windowTitle();
    }
    const QString who = m_pSession != nullptr ? m_pSession->Who() : QString();
    setWindowTitle(who.isEmpty() ? m_strBaseTitle : m_strBaseTitle + QStringLiteral(" — ") + who);
}

// Unlike the audit and archive windows, a reopened scan window is not refreshed and comes back as
// it was left.
void CRavexToolDlg::ShowBusScan() {
    if (!m_dlgBusScan) {
        m_dlgBusScan = std::make_unique<CBusScanDlg>(*this, this);
        m_dlgBusScan->setWindowIcon(m_hIcon);
    }
    m_dlgBusScan->show();
    m_dlgBusScan->raise();
    m_dlgBusScan->activateWindow();
}

void CRavexToolDlg::ShowPortDoctor() {
    if (!m_dlgPortDoctor) {
        m_dlgPortDoctor = std::make_unique<CPortDoctorDlg>(this);
        m_dlgPortDoctor->setWindowIcon(m_hIcon);
    } else {
        // Needed just for a reopened window, since the constructor already probes once.
        m_dlgPortDoctor->Refresh();
    }
    m_dlgPortDoctor->show();
    m_dlgPortDoctor->raise();
    m_dlgPortDoctor->activateWindow();
}

// Reuses the kept window without a refresh call.
void CRavexToolDlg::ShowFrameTrace() {
    if (!m_dlgFrameTrace) {
        m_dlgFrameTrace = std::make_unique<CFrameTraceDlg>(this);
        m_dlgFrameTrace->setWindowIcon(m_hIcon);
    }
    m_dlgFrameTrace->show();
    m_dlgFrameTrace->raise();
    m_dlgFrameTrace->activateWindow();
}

void CRavexToolDlg::ShowArchiveWindow() {
    if (!m_dlgArchive) {
        // Gets this window twice, as the object it works with and as its Qt parent.
        m_dlgArchive = std::make_unique<CArchiveDlg>(*this, this);
        m_dlgArchive->setWindowIcon(m_hIcon);
    }
    m_dlgArchive->Refresh();
    m_dlgArchive->show();
    m_dlgArchive->raise();
    m_dlgArchive->activateWindow();
}

void CRavexToolDlg::keyPressEvent(QKeyEvent* event) {
    // F1 ends here; other keys go on to the base dialog.
    if (event->key() == Qt::Key_F1) {
        OnSysCommand(IDM_ABOUTBOX);
        return;
    }
    CDialog::keyPressEvent(event);
}

}  // namespace ravex::app
