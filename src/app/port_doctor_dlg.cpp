/*
 * Explains why a serial port would not open, in a box that follows a failed command's own message
 * and in a window that lists the devices. EnablePortDiagnosis installs the follow-up hook; from
 * then on the hook takes the noted failure, probes it and shows the diagnosis unless that COM
 * number was explained before. The numbers already explained are kept for the whole process behind
 * a mutex, until ForgetShownPortDiagnoses clears them. The window does its own probing in Refresh,
 * which the constructor calls last because it fills widgets built before it.
 */
#include "app/port_doctor_dlg.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <QVBoxLayout>

#include <mutex>
#include <set>

#include "link/port_hold.h"
#include "platform/message_box.h"

namespace ravex::app {

namespace {

// Guards g_shownComNumbers. It is held just for the insert or the clear, not while a box is open.
std::mutex g_shownMutex;
std::set<int> g_shownComNumbers;

// Follows every message box: a port that could not be opened is explained
// right after the command's own failure message.
void FollowWithPortDiagnosis(QWidget* parent) {
    // A TCP endpoint held by another run: who holds it.
    if (const auto busy = link::TakeEndpointBusy()) {
        // A busy endpoint takes precedence: a port failure noted as well is not taken on this
        // pass.
        platform::MessageBox(parent, QString::fromStdString(*busy),
                             QString::fromUtf8(kPortDoctorCaption), platform::MessageIcon::Information);
        return;
    }
    const auto failure = link::TakePortOpenFailure();
    if (!failure) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_shownMutex);
        // insert() reports false in .second when the number is already there. If COM 3 fails
        // twice, the first failure adds 3 and is explained, the second ends here although it has
        // been taken.
        if (!g_shownComNumbers.insert(failure->comNumber).second) {
            return;
        }
    }
    // Runs after the lock is released, so a box waiting for the user does not block another thread
    // that needs the set.
    const link::OpenFailureReport report = link::ProbeOpenFailure(
        link::SystemPaths(), failure->comNumber, failure->path, failure->error);
    platform::MessageBox(parent, QString::fromStdString(link::DiagnosisText(report)),
                         QString::fromUtf8(kPortDoctorCaption), platform::MessageIcon::Information);
}

// Two processes with PIDs 812 and 907 give "brltty：正在运行（PID 812、907）"; an empty list gives
// "brltty：未运行".
QString ServiceState(const char* name, const std::vector<link::ProcessRef>& processes) {
    if (processes.empty()) {
        return QStringLiteral("%1：未运行").arg(QString::fromUtf8(name));
    }
    QStringList pids;
    for (const link::ProcessRef& p : processes) {
        pids << QString::number(p.pid);
    }
    return QStringLiteral("%1：正在运行（PID %2）")
        .arg(QString::fromUtf8(name), pids.join(QStringLiteral("、")));
}

}  // namespace

// Switching off installs an empty function in place of the hook. The set of explained COM numbers
// is left alone, so switching on again does not repeat earlier explanations.
void EnablePortDiagnosis(bool on) {
    platform::SetMessageFollowUp(on ? platform::MessageFollowUp(FollowWithPortDiagnosis)
                                    : platform::MessageFollowUp());
}

void ForgetShownPortDiagnoses() {
    std::lock_guard<std::mutex> lock(g_shownMutex);
    g_shownComNumbers.clear();
}

// The path source must hold a callable, since the Refresh at the end of this constructor already
// calls it.
CPortDoctorDlg::CPortDoctorDlg(QWidget* parent, PathSource paths)
    : QDialog(parent), paths_(std::move(paths)) {
    setWindowTitle(QString::fromUtf8(kPortDoctorCaption));
    table_ = new QTableWidget(0, kColumnCount, this);
    table_->setObjectName(QStringLiteral("deviceTable"));
    // The labels follow the order of the Column enum; a column moved in one must be moved in the
    // other.
    table_->setHorizontalHeaderLabels({QStringLiteral("设备"), QStringLiteral("COM"),
                                       QStringLiteral("可读写"), QStringLiteral("驱动"),
                                       QStringLiteral("VID:PID"), QStringLiteral("产品"),
                                       QStringLiteral("by-id")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);

    services_ = new QLabel(this);
    services_->setObjectName(QStringLiteral("serviceLine"));
    services_->setWordWrap(true);

    refresh_ = new QPushButton(QStringLiteral("刷新"), this);
    refresh_->setObjectName(QStringLiteral("refreshButton"));
    close_ = new QPushButton(QStringLiteral("关闭"), this);
    close_->setObjectName(QStringLiteral("closeButton"));
    connect(refresh_, &QPushButton::clicked, this, [this] { Refresh(); });
    connect(close_, &QPushButton::clicked, this, &QDialog::close);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(refresh_);
    buttons->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    layout->addWidget(services_);
    layout->addLayout(buttons);
    resize(960, 320);
    Refresh();
}

// Asks the path source once and uses that answer for both the devices and the services, so the two
// halves of the window describe the same system.
void CPortDoctorDlg::Refresh() {
    const link::DoctorPaths paths = paths_();
    const std::vector<link::SerialDevice> devices = link::ListSerialDevices(paths);
    // Going through zero rows discards the old items, so nothing from a previous probe remains.
    table_->setRowCount(0);
    table_->setRowCount(static_cast<int>(devices.size()));
    for (int row = 0; row < static_cast<int>(devices.size()); ++row) {
        const link::SerialDevice& d = devices[static_cast<std::size_t>(row)];
        const link::DeviceFacts& f = d.facts;
        QString device = QString::fromStdString(f.path);
        // A link /dev/logger that leads to /dev/ttyUSB0 reads "/dev/logger → /dev/ttyUSB0". The
        // missing-device text is used just when no different real path is known.
        if (!f.realPath.empty() && f.realPath != f.path) {
            device += QStringLiteral(" → ") + QString::fromStdString(f.realPath);
        } else if (!f.exists) {
            device += QStringLiteral(" → 没有设备");
        }
        QStringList ids;
        for (const std::string& id : f.byId) {
            ids << QString::fromStdString(id);
        }
        QStringList coms;
        for (int com : d.comNumbers) {
            coms << QStringLiteral("COM %1").arg(com);
        }
        // The vendor ID decides: 1a86 and 7523 give "1a86:7523", and without a vendor the cell
        // stays empty even if a product ID is present.
        const QString usbId =
            f.vendorId.empty() ? QString() : QString::fromStdString(f.vendorId + ":" + f.productId);
        // Existence is tested first, so a missing device shows a dash and not a permission
        // problem.
        const QString access = !f.exists   ? QStringLiteral("—")
                               : d.canOpen ? QStringLiteral("可以")
                                           : QStringLiteral("不能（无权限）");
        QString cells[kColumnCount];
        cells[kDevice] = device;
        cells[kCom] = coms.join(QStringLiteral("、"));
        cells[kAccess] = access;
        cells[kDriver] = QString::fromStdString(f.driver);
        cells[kUsbId] = usbId;
        cells[kProduct] = QString::fromStdString(f.product);
        cells[kById] = ids.join(QStringLiteral("\n"));
        for (int column = 0; column < kColumnCount; ++column) {
            // The table takes ownership of each item and deletes it when the rows are dropped.
            table_->setItem(row, column, new QTableWidgetItem(cells[column]));
        }
    }
    // Sizes are fitted once all cells are filled; the by-id cell can hold several lines, which
    // need the taller rows.
    table_->resizeColumnsToContents();
    table_->resizeRowsToContents();

    const link::PortGrabbers grabbers = link::FindPortGrabbers(paths);
    services_->setText(ServiceState("brltty", grabbers.brltty) + QStringLiteral("    ") +
                       ServiceState("ModemManager", grabbers.modemManager));
}

}  // namespace ravex::app
