// The main window: link settings, the logger-kind selector, one group per
// setting of the logger, live values and history, and the panel area.
//
// A thin front end over device::Logger and device::Downloader: a button reads
// its controls, calls one Logger method on the logger the operator has set up
// (CurrentLogger) and writes the controls or shows the message.
#pragma once

#include <QIcon>

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/listed_history.h"
#include "app/window_archive.h"
#include "app/window_context.h"
#include "app/window_values.h"
#include "archive/archive.h"
#include "calibration/curve_panel.h"
#include "device/downloader.h"
#include "device/logger.h"
#include "operations/logger_source.h"
#include "gprs/gprs_config.h"
#include "gprs/gprs_panel_owner.h"
#include "history/data_pro.h"
#include "history/history_chart.h"
#include "label/label_config_dlg.h"
#include "link/link.h"
#include "link/net_link.h"
#include "platform/application.h"
#include "platform/auto_reset_event.h"
#include "platform/controls.h"
#include "platform/dialog.h"
#include "protocol/device_requests.h"
#include "protocol/history_records.h"

namespace ravex::app {

class CPortDoctorDlg;
class CFrameTraceDlg;
class CArchiveDlg;
class CReportDlg;
class CBusScanDlg;
class CAuditDlg;
class CSession;
struct ListedRecords;

class CRavexToolDlg : public platform::CDialog,
                      public link::INetEndpointSource,
                      public operations::ILoggerSource,
                      public gprs::IGprsPanelOwner,
                      public IWindowContext {
    Q_OBJECT
public:
    // Timer 3 polls the history port for the first bytes of the bulk reply.
    static constexpr int kInputPollTimer = 3;

    explicit CRavexToolDlg(QWidget* parent = nullptr);
    ~CRavexToolDlg() override;

    // Reads the IP address control and the port edit into m_strIpAddress and
    // m_nTcpPort (on the UI thread, also when asked from a worker).
    void ReadNetEndpoint(std::string& ipAddress, int& tcpPort) override;

    // What the operator set: the link radios, edit 1000 and the IP fields
    // (read afresh for every TCP exchange). The one place where LinkMode
    // becomes a transport.
    link::LinkSettings CurrentLinkSettings() override;
    // The logger at the address of edit 1001 over CurrentLinkSettings(); also
    // what the panels and the label dialog talk to.
    device::Logger CurrentLogger() override;
    // The COM number typed into edit 1000, read as the C library reads integers.
    int ComNumber() const;
    // The kind chosen in combo 1098 (its index is the kind's position in
    // protocol::kAllLoggerKinds); nothing while no item is chosen. Every
    // reading of the kind goes through here.
    std::optional<protocol::LoggerKind> CurrentKind() const override;
    // The address into edit 1001 (the bus scan's "使用此地址").
    void UseAddress(int address) override;

    // For the GPRS panel's "高级配置": the label parameter dialog, created on
    // first use, shown and centred over the main window.
    void ShowLabelDialog() override;

    // Identity and clock.
    void OnReadVersion();
    void OnSetAddress();
    void OnReadClock();
    void OnWriteClock();
    // Recording parameters.
    void OnReadRecordParams();
    void OnWriteRecordParams();
    void OnClearHistory();
    // Switches and limits.
    void OnReadCalibSwitch();
    void OnWriteCalibSwitch();
    void OnReadAlarmLimits();
    void OnWriteAlarmLimits();
    void OnReadAlarmSwitch();
    void OnWriteAlarmSwitch();
    void OnReadControlLimits();
    void OnWriteControlLimits();
    void OnReadControlSwitch();
    void OnWriteControlSwitch();
    // Live values.
    void OnReadRealtime();

    // History download: the button starts the Downloader's worker and
    // returns at once; the progress window shows the bulk reply coming.
    void OnDownloadData();
    // Asks a running download to stop; it lists nothing and says so.
    void CancelDownload();
    bool IsDownloadRunning() const override { return m_bDownloadRunning.load(); }
    // For tests: the bulk reply's first byte is waited for no longer than
    // `limit` (nor longer than the bulk reader's own wait).
    void LimitBulkFirstByteWait(std::chrono::milliseconds limit);
    // The decoded records into the list (UI thread): standard rows counted on
    // from m_nRecordCount; label records into the store and listed in ID-list order.
    // `storedStamps`: the time texts of records whose stamp names no time, by
    // position in `records` (or in each label's records).
    void ListHistoryRecords(const std::vector<protocol::Record>& records, bool channel2Valid,
                            const StoredStampTexts& storedStamps = {});
    void ListLabelRecords(const std::vector<int>& ids,
                          std::vector<std::vector<protocol::Record>>& labels,
                          const std::vector<StoredStampTexts>& storedStamps = {});

    // History list and label filter.
    void ClearLabelStore();
    // Empties the list and the records kept beside it.
    void ClearHistoryList();
    // The records the list shows, row by row.
    const std::vector<ListedRecord>& ListedHistory() const { return m_listedRecords; }
    std::vector<protocol::Record>& LabelRecords(int labelId);
    int FillLabelRecords(int labelId);
    void OnSelchangeLabelId();
    // Export of the listed rows.
    void OnSaveData();
    // The chart of the listed rows (button "曲线"): created on first use, then
    // shown again; it follows the list and the alarm edits while it is shown.
    void ShowHistoryChart();
    history::ChartSource HistoryChartSource() const;
    // The four alarm edits: channel 1 upper, lower, channel 2 upper, lower.
    std::array<std::string, 4> AlarmEditTexts() const;
    // The report dialog of the listed records (button "报告..."); from the
    // archive window with the stored logger they came from.
    void OnShowReport() { ShowReportDialog(std::nullopt); }
    void ShowReportDialog(const std::optional<archive::Logger>& stored) override;
    // The listed records as the report takes them, with the logger of the
    // last download (before any, of the link and address edits) and the
    // versions read in this run.
    ListedRecords ListedForReport();

    void OnLinkModeChanged();
    // The logger kind chosen in combo 1098: channel count, panel, history columns.
    void OnSelchangeDeviceType();
    // The window-menu command: an id whose low four bits cleared is 16 opens the about box.
    void OnSysCommand(int commandId);
    void ShowAboutBox();
    // The port doctor window (context menu "串口诊断"): created on first use,
    // probed afresh every time it is shown.
    void ShowPortDoctor();
    // The frame trace (context menu "通信记录"): frames are traced exactly
    // while its window is shown.
    void ShowFrameTrace();

    // Shows one message box with an OK button.
    void Message(const std::string& text);

    // The archive's audit trail of a logger write or an export: one entry
    // with the link and address the operator set, after its message has been
    // shown; where the archive refuses it, one more message says so.
    void Audit(accounts::Right right, const std::string& operation, const std::string& valuesSent,
               const std::string& result) override;
    std::optional<std::string> Refusal(accounts::Right right, const std::string& operation,
                                       const std::string& valuesSent) override;
    // A logger write's entry, named and shaped by operations/, made by `by`.
    void Audit(const operations::Acting& by, const operations::Write& write, const std::string& result);
    // Who writes now (WindowActing); no reason is asked yet.
    operations::Acting CurrentActing() override { return WindowActing(); }
    // The panels' writes go to the same trail.
    void RecordWrite(const operations::Write& write, const std::string& result) override {
        Audit(CurrentActing(), write, result);
    }
    AuditContext CurrentAuditContext() override;
    // The recording interval read from the logger at `address` on `link`
    // is no longer known (a batch is setting it).
    void ForgetReadInterval(const std::string& link, int address) override;

    // The archive window (context menu "历史档案"): created on first use,
    // read afresh every time it is shown.
    void ShowArchiveWindow();
    // The audit viewer, a window of its own.
    void ShowAuditViewer();
    // Who uses the window (controlled mode): the title bar names the account
    // and its role, and the menu offers its log-off. Nothing: open mode.
    void SetSession(CSession* session);
    CSession* Session() const { return m_pSession; }
    // The title bar again, after a sign-in or a log-off.
    void ShowWho();
    // The bus scan (context menu "总线扫描"): created on first use.
    void ShowBusScan();
    // A logger's merged series from the archive into the list, as if just
    // downloaded: the kind chosen, label networks with their filter.
    void ListArchivedSeries(const archive::Logger& stored,
                            const std::vector<archive::LabelSeries>& series) override;

protected:
    void DoDataExchange(platform::CDataExchange& dx) override;
    bool OnInitDialog() override;
    void OnTimer(int id) override;
    void OnCancel() override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // One row of the list alone, without the record kept beside it: only
    // ListHistoryRecords, which keeps both, may add one.
    void AppendHistoryRow(int index, const std::string& time, double channel1, double channel2,
                          bool channel2Valid);
    // Shows the tests (tests/app/main_window_probe.h) what the members hold.
    friend class CRavexToolDlgProbe;

    // One operation on CurrentLogger() under the busy cursor, as every
    // button's exchange runs.
    template <typename Operation>
    auto WithLogger(Operation operation) {
        return platform::WithLogger(*this, operation);
    }

    // The three switch groups and the two limit groups share one design each.
    void ReadSwitches(protocol::SwitchGroup group);
    void WriteSwitches(protocol::SwitchGroup group);
    void ReadLimits(protocol::LimitGroup group);
    void WriteLimits(protocol::LimitGroup group);

    // One button of the logger's groups and what its press runs: one of the
    // On… handlers, or a function written beside the table (which, inside
    // DeviceCommands, has the window's access).
    class CommandRoute {
      public:
        constexpr CommandRoute(int controlId, void (CRavexToolDlg::*handler)())
            : controlId_(controlId), member_(handler) {}
        constexpr CommandRoute(int controlId, void (*handler)(CRavexToolDlg&))
            : controlId_(controlId), function_(handler) {}
        int ControlId() const { return controlId_; }
        void Run(CRavexToolDlg& window) const {
            if (member_ != nullptr) {
                (window.*member_)();
            } else {
                function_(window);
            }
        }

      private:
        int controlId_;
        void (CRavexToolDlg::*member_)() = nullptr;
        void (*function_)(CRavexToolDlg&) = nullptr;
    };
    // The logger's buttons, in device_handlers.cpp beside their handlers: a
    // new one is a row there and nothing here. ConnectCommands connects them
    // with the window's own (link radios, download, save, chart, report).
    static std::span<const CommandRoute> DeviceCommands();
    void ConnectCommands();
    void CreatePanels();
    void UpdateComPortTip();
    void UpdateClockLine();

    // The Downloader's first-byte wait (worker): wakes on m_hDataEvent, set
    // by timer 3 once bytes wait in the bulk port or by a cancel.
    bool WaitForBulkStart(link::BulkReader& reader, int timeoutMs);
    // The input poll of the bulk transfer (timer 3, UI thread).
    void PollBulkInput();
    // The label IDs into the filter as soon as the ID list has come (UI thread).
    void AddLabelIds(const std::vector<int>& ids);
    // The end of a download, on the Downloader's worker.
    void DownloadEnded(device::DownloadOutcome& outcome, bool labels, bool channel2Valid);
    // Ends a running download and waits for its worker (window closing).
    void StopDownload();
    void ShowProgressWindow();
    // On the worker, for a download that came whole: the archive keeps it
    // with its audit entry, whose result is `resultText`; the error text
    // where it did not.
    std::optional<std::string> StoreDownload(const device::DownloadedHistory& history,
                                             const std::string& resultText,
                                             archive::StoreResult& stored);

    QIcon m_hIcon;
    int m_nOldAddr = 0;
    int m_nNewAddr = 0;
    int m_nRecordUnit = 0;  // 0 hours, 1 minutes
    platform::CListCtrl* m_listHistory = nullptr;
    int m_nRecordCount = 0;
    int LinkMode = 0;  // 0 serial, 1 IP
    std::string m_strIpAddress;
    int m_nTcpPort = 0;
    platform::CComboBox* m_comboDeviceType = nullptr;
    int ChannelCount = 2;
    std::unique_ptr<calibration::CCurseWS> m_panelTH;
    std::unique_ptr<calibration::CCurseSW> m_panelTT;
    std::unique_ptr<gprs::CGprsConfig> m_panelGprs;
    // Created on first request, then only hidden and shown again.
    std::unique_ptr<label::CLabelConfigDlg> m_dlgLabel;
    platform::CComboBox* m_comboFilter = nullptr;
    std::unique_ptr<history::CDataPro> m_dlgProgress;
    // Set by timer 3 (or a cancel) to wake the worker waiting for the bulk reply.
    platform::CAutoResetEvent m_hDataEvent;
    std::map<int, std::vector<protocol::Record>> m_labelStore;
    std::vector<int> m_labelIds;
    // Beside the label store: the listed texts of stamps that name no time.
    std::map<int, StoredStampTexts> m_labelStampTexts;
    std::vector<ListedRecord> m_listedRecords;
    std::unique_ptr<CPortDoctorDlg> m_dlgPortDoctor;
    std::unique_ptr<history::CHistoryChartDlg> m_dlgChart;
    std::unique_ptr<CFrameTraceDlg> m_dlgFrameTrace;
    std::unique_ptr<CArchiveDlg> m_dlgArchive;
    std::unique_ptr<CReportDlg> m_dlgReport;
    std::unique_ptr<CBusScanDlg> m_dlgBusScan;
    std::unique_ptr<CAuditDlg> m_dlgAudit;
    CSession* m_pSession = nullptr;
    QString m_strBaseTitle;  // the caption before who is signed in is added
    // The versions read in this run, with the link and address they came from.
    struct ReadVersions {
        AuditContext where;
        std::string hardware;
        std::string software;
    };
    std::optional<ReadVersions> m_readVersions;
    // The recording interval in minutes read from (or taken by) a logger in
    // this run, with its link and address: what the last listed record
    // stands for in the figures. Forgotten when the logger there may have
    // changed: a read, write or download that got no answer, a download
    // from another logger, a batch setting that logger's interval. (A logger
    // swapped on the same cable that answers, or ravexctl setting it, the
    // window cannot see.)
    std::optional<ReadInterval> m_readInterval;
    std::optional<int> ReadIntervalOf(const std::string& link, int address) const;
    // The stored logger whose merged series the list shows; nothing once a
    // download has listed its records.
    std::optional<archive::Logger> m_listedArchiveLogger;
    // What the archive is told about the running download, set at its press.
    archive::DownloadMeta m_downloadMeta;
    std::atomic<bool> m_bDownloadRunning{false};
    std::atomic<bool> m_bClosing{false};
    // LimitBulkFirstByteWait's limit; 0: none.
    std::atomic<int> m_bulkFirstByteLimitMs{0};
    // The running or last download, with its own bulk port; one per download
    // (a cancelled Downloader stays cancelled). Destroyed before the members
    // its hooks use.
    std::unique_ptr<device::Downloader> m_downloader;
};

}  // namespace ravex::app
