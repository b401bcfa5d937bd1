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
#include "operations/acting.h"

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
    bool IsRunning() const { return running_; }
    // What the fields ask for, or the message that refuses them.
    std::variant<device::BatchSettings, QString> Settings() const;

  private:
    void OnFinished(std::vector<device::LoggerResult> results);
    // The line could not be had: nothing was sent, nothing is audited.
    void OnPortFailed(const QString& text);
    void Audit(const std::vector<device::LoggerResult>& results,
               const device::BatchSettings& batch);

    IWindowContext& owner_;
    QTreeWidget* loggers_ = nullptr;
    QCheckBox* clock_ = nullptr;
    QCheckBox* record_ = nullptr;
    QComboBox* unit_ = nullptr;
    QLineEdit* interval_ = nullptr;
    QLineEdit* capacity_ = nullptr;
    QCheckBox* alarmLimits_ = nullptr;
    QCheckBox* controlLimits_ = nullptr;
    QLineEdit* limitEdits_[2][4] =
        {};  // [alarm|control][ch1 upper, ch1 lower, ch2 upper, ch2 lower]
    QCheckBox* alarmSwitches_ = nullptr;
    QCheckBox* controlSwitches_ = nullptr;
    QCheckBox* switchEdits_[2][2] = {};  // [alarm|control][channel]
    QPushButton* start_ = nullptr;
    QLabel* status_ = nullptr;
    QTreeWidget* results_ = nullptr;

    // The TCP endpoint as the IP fields held at the start.
    link::FixedEndpoint endpoint_;
    std::string linkLabel_;  // for the audit entries
    device::BatchSettings runningBatch_;
    int runningChannels_ = 2;  // the kind's channels when the batch started
    operations::Acting runningBy_;  // who started it
    std::thread worker_;
    std::atomic<bool> cancel_{false};
    bool running_ = false;
};

}  // namespace ravex::app
