// The port doctor of the main window: the list of serial devices with what
// stands between this user and each of them, and the explanation that follows
// the failure message of a command whose port could not be opened.
#pragma once

#include <QDialog>

#include <functional>

#include "link/port_doctor.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace ravex::app {

// Caption of the window and of the explanation box.
inline constexpr const char* kPortDoctorCaption = "串口诊断";

// On: after every message box, a port-open failure noted on that thread since
// its last successful open is explained in a second box, once per COM number
// for the rest of the run. Off (the default): boxes are shown alone.
void EnablePortDiagnosis(bool on);
// Lets every COM number be explained once more (a new run, for tests).
void ForgetShownPortDiagnoses();

class CPortDoctorDlg : public QDialog {
    Q_OBJECT
  public:
    // Column order of the device table.
    enum Column { kDevice, kCom, kAccess, kDriver, kUsbId, kProduct, kById, kColumnCount };

    using PathSource = std::function<link::DoctorPaths()>;
    explicit CPortDoctorDlg(QWidget* parent = nullptr, PathSource paths = link::SystemPaths);

    // Probes everything again and fills the table and the service line.
    void Refresh();

    QTableWidget* Table() const { return table_; }
    QLabel* ServiceLine() const { return services_; }
    QPushButton* RefreshButton() const { return refresh_; }
    QPushButton* CloseButton() const { return close_; }

  private:
    PathSource paths_;
    QTableWidget* table_ = nullptr;
    QLabel* services_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace ravex::app
