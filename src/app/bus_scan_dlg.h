// The bus scan window (context menu "总线扫描(&S)..."): the version of every
// device address in a range read over the link the main window is set to,
// the loggers that answered in a table, and "使用此地址" to put one into the
// address edit. "首字节等待" is how long an attempt waits for a reply to
// begin ("默认": the mode's own). The scan runs on a worker; the window shows
// its progress and "取消" stops it after the address it is at.
#pragma once

#include <QDialog>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "device/bus_scan.h"
#include "link/net_link.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTreeWidget;

namespace ravex::app {

class IWindowContext;
class CBatchDlg;

inline constexpr char kBusScanCaption[] = "总线扫描";

class CBusScanDlg : public QDialog {
    Q_OBJECT
  public:
    CBusScanDlg(IWindowContext& owner, QWidget* parent);
    ~CBusScanDlg() override;

    void OnStart();
    void OnCancel();
    void OnUseAddress();
    // The batch settings window for the loggers found.
    void OnBatch();
    bool IsScanning() const { return scanning_; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void OnProgress(const device::ScanProgress& progress);
    void OnFinished(std::vector<device::FoundLogger> found, device::ScanEnd end,
                    const link::ScanLineFailure& failure);
    void Join();

    IWindowContext& owner_;
    QSpinBox* from_ = nullptr;
    QSpinBox* to_ = nullptr;
    QCheckBox* quick_ = nullptr;
    QSpinBox* wait_ = nullptr;  // ms; 0 shows "默认"
    QPushButton* start_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* use_ = nullptr;
    QPushButton* batch_ = nullptr;
    std::unique_ptr<CBatchDlg> batchDialog_;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QTreeWidget* results_ = nullptr;
    QString kindName_;  // the kind chosen in the main window when the scan began

    // The TCP endpoint as the IP fields held at the start: the worker never
    // asks the window (which may be waiting for it) for them.
    link::FixedEndpoint endpoint_;

    std::thread worker_;
    std::atomic<bool> cancelRequested_{false};
    bool scanning_ = false;
};

}  // namespace ravex::app
