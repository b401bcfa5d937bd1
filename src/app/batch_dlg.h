// Batch settings (the bus scan window's "批量设置..."): one set of values —
// the PC's clock, the recording parameters, the alarm and control limits
// and switches — written to the chosen loggers of the line, each read back
// and compared, with a table of what each logger took or refused.
#pragma once

#include <QDialog>

#include <atomic>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "device/batch.h"
#include "link/net_link.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace ravex::app {

class IWindowContext;

inline constexpr char kBatchCaption[] = "批量设置";

class CBatchDlg : public QDialog {
    Q_OBJECT
  public:
    CBatchDlg(IWindowContext& owner, QWidget* parent);
    ~CBatchDlg() override;

    // The loggers to choose from (all chosen), as the scan found them.
    void SetAddresses(const std::vector<int>& addresses);
    void OnStart();
    bool IsRunning() const { return m_running; }
    // What the fields ask for, or the message that refuses them.
    std::variant<device::BatchSettings, QString> Settings() const;

  private:
    void OnFinished(std::vector<device::LoggerResult> results);
    // The line could not be had: nothing was sent, nothing is audited.
    void OnPortFailed(const QString& text);
    void Audit(const std::vector<device::LoggerResult>& results,
               const device::BatchSettings& batch);

    IWindowContext& m_owner;
    QTreeWidget* m_loggers = nullptr;
    QCheckBox* m_clock = nullptr;
    QCheckBox* m_record = nullptr;
    QComboBox* m_unit = nullptr;
    QLineEdit* m_interval = nullptr;
    QLineEdit* m_capacity = nullptr;
    QCheckBox* m_alarmLimits = nullptr;
    QCheckBox* m_controlLimits = nullptr;
    QLineEdit* m_limitEdits[2][4] =
        {};  // [alarm|control][ch1 upper, ch1 lower, ch2 upper, ch2 lower]
    QCheckBox* m_alarmSwitches = nullptr;
    QCheckBox* m_controlSwitches = nullptr;
    QCheckBox* m_switchEdits[2][2] = {};  // [alarm|control][channel]
    QPushButton* m_start = nullptr;
    QLabel* m_status = nullptr;
    QTreeWidget* m_results = nullptr;

    // The TCP endpoint as the IP fields held at the start.
    link::FixedEndpoint m_endpoint;
    std::string m_linkLabel;  // for the audit entries
    device::BatchSettings m_running_batch;
    std::thread m_worker;
    std::atomic<bool> m_cancel{false};
    bool m_running = false;
};

}  // namespace ravex::app
