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

std::mutex g_shownMutex;
std::set<int> g_shownComNumbers;

// Follows every message box: a port that could not be opened is explained
// right after the command's own failure message.
void FollowWithPortDiagnosis(QWidget* parent) {
    // A TCP endpoint held by another run: who holds it.
    if (const auto busy = link::TakeEndpointBusy()) {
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
        if (!g_shownComNumbers.insert(failure->comNumber).second) {
            return;
        }
    }
    const link::OpenFailureReport report = link::ProbeOpenFailure(
        link::SystemPaths(), failure->comNumber, failure->path, failure->error);
    platform::MessageBox(parent, QString::fromStdString(link::DiagnosisText(report)),
                         QString::fromUtf8(kPortDoctorCaption), platform::MessageIcon::Information);
}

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

void EnablePortDiagnosis(bool on) {
    platform::SetMessageFollowUp(on ? platform::MessageFollowUp(FollowWithPortDiagnosis)
                                    : platform::MessageFollowUp());
}

void ForgetShownPortDiagnoses() {
    std::lock_guard<std::mutex> lock(g_shownMutex);
    g_shownComNumbers.clear();
}

CPortDoctorDlg::CPortDoctorDlg(QWidget* parent, PathSource paths)
    : QDialog(parent), m_paths(std::move(paths)) {
    setWindowTitle(QString::fromUtf8(kPortDoctorCaption));
    m_table = new QTableWidget(0, kColumnCount, this);
    m_table->setObjectName(QStringLiteral("deviceTable"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("设备"), QStringLiteral("COM"),
                                        QStringLiteral("可读写"), QStringLiteral("驱动"),
                                        QStringLiteral("VID:PID"), QStringLiteral("产品"),
                                        QStringLiteral("by-id")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);

    m_services = new QLabel(this);
    m_services->setObjectName(QStringLiteral("serviceLine"));
    m_services->setWordWrap(true);

    m_refresh = new QPushButton(QStringLiteral("刷新"), this);
    m_refresh->setObjectName(QStringLiteral("refreshButton"));
    m_close = new QPushButton(QStringLiteral("关闭"), this);
    m_close->setObjectName(QStringLiteral("closeButton"));
    connect(m_refresh, &QPushButton::clicked, this, [this] { Refresh(); });
    connect(m_close, &QPushButton::clicked, this, &QDialog::close);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_refresh);
    buttons->addWidget(m_close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_table);
    layout->addWidget(m_services);
    layout->addLayout(buttons);
    resize(960, 320);
    Refresh();
}

void CPortDoctorDlg::Refresh() {
    const link::DoctorPaths paths = m_paths();
    const std::vector<link::SerialDevice> devices = link::ListSerialDevices(paths);
    m_table->setRowCount(0);
    m_table->setRowCount(static_cast<int>(devices.size()));
    for (int row = 0; row < static_cast<int>(devices.size()); ++row) {
        const link::SerialDevice& d = devices[static_cast<std::size_t>(row)];
        const link::DeviceFacts& f = d.facts;
        QString device = QString::fromStdString(f.path);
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
        const QString usbId =
            f.vendorId.empty() ? QString() : QString::fromStdString(f.vendorId + ":" + f.productId);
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
            m_table->setItem(row, column, new QTableWidgetItem(cells[column]));
        }
    }
    m_table->resizeColumnsToContents();
    m_table->resizeRowsToContents();

    const link::PortGrabbers grabbers = link::FindPortGrabbers(paths);
    m_services->setText(ServiceState("brltty", grabbers.brltty) + QStringLiteral("    ") +
                        ServiceState("ModemManager", grabbers.modemManager));
}

}  // namespace ravex::app
