#include "app/bus_scan_dlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/batch_dlg.h"
#include "app/window_context.h"
#include "protocol/link_texts.h"

namespace ravex::app {

namespace {

QSpinBox* AddressBox(QWidget* parent, const QString& name, int value) {
    auto* box = new QSpinBox(parent);
    box->setObjectName(name);
    box->setRange(1, 255);
    box->setValue(value);
    return box;
}

}  // namespace

CBusScanDlg::CBusScanDlg(IWindowContext& owner, QWidget* parent)
    : QDialog(parent, Qt::Window), m_owner(owner) {
    setWindowTitle(QString::fromUtf8(kBusScanCaption));
    if (parent != nullptr) {
        setFont(parent->font());
    }

    m_from = AddressBox(this, QStringLiteral("from"), 1);
    m_to = AddressBox(this, QStringLiteral("to"), 255);
    m_quick = new QCheckBox(QStringLiteral("快速（每个地址只试一次）"), this);
    m_quick->setObjectName(QStringLiteral("quick"));
    m_wait = new QSpinBox(this);
    m_wait->setObjectName(QStringLiteral("wait"));
    m_wait->setRange(0, device::kScanLongestFirstByteMs);
    m_wait->setSingleStep(10);
    m_wait->setSuffix(QStringLiteral(" ms"));
    m_wait->setSpecialValueText(QStringLiteral("默认"));
    m_wait->setValue(0);
    m_wait->setToolTip(QStringLiteral("每次尝试等待应答开始的时间；默认：快速 %1 ms（TCP %2 ms），"
                                      "否则与其它命令相同。已开始的应答总有完整的等待时间")
                           .arg(device::kScanQuickFirstByteSerialMs)
                           .arg(device::kScanQuickFirstByteTcpMs));
    m_start = new QPushButton(QStringLiteral("开始扫描"), this);
    m_start->setObjectName(QStringLiteral("start"));
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_cancel->setEnabled(false);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setValue(0);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_results = new QTreeWidget(this);
    m_results->setObjectName(QStringLiteral("results"));
    m_results->setRootIsDecorated(false);
    m_results->setAllColumnsShowFocus(true);
    m_results->setHeaderLabels({QStringLiteral("地址"), QStringLiteral("硬件版本"),
                                QStringLiteral("软件版本"), QStringLiteral("类型")});
    for (int c = 0; c < 4; ++c) m_results->setColumnWidth(c, 90);
    m_use = new QPushButton(QStringLiteral("使用此地址"), this);
    m_use->setObjectName(QStringLiteral("use"));
    m_use->setEnabled(false);
    m_batch = new QPushButton(QStringLiteral("批量设置..."), this);
    m_batch->setObjectName(QStringLiteral("batch"));
    m_batch->setEnabled(false);
    auto* close = new QPushButton(QStringLiteral("关闭"), this);

    // Each caption labels its box for a screen reader; "到" alone says
    // little, so the range boxes carry names of their own.
    const auto caption = [this](const QString& text, QWidget* control) {
        auto* label = new QLabel(text, this);
        label->setBuddy(control);
        return label;
    };
    m_from->setAccessibleName(QStringLiteral("起始地址"));
    m_to->setAccessibleName(QStringLiteral("结束地址"));
    m_results->setAccessibleName(QStringLiteral("扫描结果"));

    auto* range = new QHBoxLayout;
    range->addWidget(caption(QStringLiteral("地址从"), m_from));
    range->addWidget(m_from);
    range->addWidget(caption(QStringLiteral("到"), m_to));
    range->addWidget(m_to);
    range->addWidget(m_quick);
    range->addWidget(caption(QStringLiteral("首字节等待"), m_wait));
    range->addWidget(m_wait);
    range->addStretch(1);
    range->addWidget(m_start);
    range->addWidget(m_cancel);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_status, 1);
    buttons->addWidget(m_use);
    buttons->addWidget(m_batch);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(range);
    layout->addWidget(m_progress);
    layout->addWidget(m_results, 1);
    layout->addLayout(buttons);
    resize(560, 380);

    connect(m_start, &QPushButton::clicked, this, [this] { OnStart(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    connect(m_use, &QPushButton::clicked, this, [this] { OnUseAddress(); });
    connect(m_batch, &QPushButton::clicked, this, [this] { OnBatch(); });
    connect(m_results, &QTreeWidget::currentItemChanged, this,
            [this] { m_use->setEnabled(m_results->currentItem() != nullptr); });
    connect(m_results, &QTreeWidget::itemDoubleClicked, this, [this] { OnUseAddress(); });
    connect(close, &QPushButton::clicked, this, &QDialog::close);
}

CBusScanDlg::~CBusScanDlg() {
    m_cancelRequested = true;
    Join();
}

void CBusScanDlg::Join() {
    if (m_worker.joinable()) {
        m_worker.join();
    }
}

void CBusScanDlg::OnStart() {
    if (m_scanning) {
        return;
    }
    if (m_from->value() > m_to->value()) {
        m_status->setText(QStringLiteral("起始地址大于结束地址"));
        return;
    }
    Join();  // the worker of the last scan has posted its end already
    device::ScanOptions options;
    options.from = m_from->value();
    options.to = m_to->value();
    options.quick = m_quick->isChecked();
    options.firstByteMs = m_wait->value();
    link::LinkSettings settings = m_owner.CurrentLinkSettings();
    if (settings.kind == protocol::LinkKind::Tcp) {
        std::string host;
        int port = 0;
        m_owner.ReadNetEndpoint(host, port);
        m_endpoint.Set(host, port);
        settings.endpoint = &m_endpoint;
    }
    const std::optional<protocol::LoggerKind> kind = m_owner.CurrentKind();
    m_kindName = kind ? QString::fromUtf8(protocol::LoggerKindCaption(*kind)) : QString();

    m_results->clear();
    m_use->setEnabled(false);
    m_batch->setEnabled(false);
    m_progress->setRange(0, options.to - options.from + 1);
    m_progress->setValue(0);
    m_status->setText(QStringLiteral("正在扫描……"));
    m_scanning = true;
    m_cancelRequested = false;
    for (QWidget* w : {static_cast<QWidget*>(m_from), static_cast<QWidget*>(m_to),
                       static_cast<QWidget*>(m_quick), static_cast<QWidget*>(m_wait),
                       static_cast<QWidget*>(m_start)}) {
        w->setEnabled(false);
    }
    m_cancel->setEnabled(true);

    QPointer<CBusScanDlg> self(this);
    m_worker = std::thread([this, self, settings, options] {
        device::ScanEnd end = device::ScanEnd::Done;
        link::ScanLineFailure failure;
        auto found = device::ScanBus(
            settings, options,
            [self](const device::ScanProgress& p) {
                QMetaObject::invokeMethod(
                    self,
                    [self, p] {
                        if (self)
                            self->OnProgress(p);
                    },
                    Qt::QueuedConnection);
            },
            &m_cancelRequested, &end, &failure);
        QMetaObject::invokeMethod(
            self,
            [self, found = std::move(found), end, failure]() mutable {
                if (self)
                    self->OnFinished(std::move(found), end, failure);
            },
            Qt::QueuedConnection);
    });
}

void CBusScanDlg::OnCancel() {
    if (m_scanning) {
        m_cancelRequested = true;
        m_cancel->setEnabled(false);
        m_status->setText(QStringLiteral("正在取消……"));
    }
}

void CBusScanDlg::OnProgress(const device::ScanProgress& progress) {
    m_progress->setValue(progress.done);
    if (m_scanning && !m_cancelRequested) {
        m_status->setText(QStringLiteral("正在扫描地址 %1（%2 / %3）")
                              .arg(progress.address)
                              .arg(progress.done)
                              .arg(progress.total));
    }
}

void CBusScanDlg::OnFinished(std::vector<device::FoundLogger> found, device::ScanEnd end,
                             const link::ScanLineFailure& failure) {
    const bool cancelled = end == device::ScanEnd::Cancelled;
    Join();
    m_scanning = false;
    for (const device::FoundLogger& f : found) {
        auto* item = new QTreeWidgetItem(
            m_results, {QString::number(f.address),
                        QString::fromStdString(protocol::VersionText(f.version.hardware)),
                        QString::fromStdString(protocol::VersionText(f.version.software)),
                        m_kindName});
        item->setData(0, Qt::UserRole, f.address);
    }
    if (m_results->topLevelItemCount() > 0) {
        m_results->setCurrentItem(m_results->topLevelItem(0));
    }
    const QString count = found.empty() ? QStringLiteral("没有记录仪应答")
                                        : QStringLiteral("找到 %1 台记录仪").arg(found.size());
    if (end == device::ScanEnd::LinkFailed && !failure.busyText.empty()) {
        m_status->setText(QString::fromStdString(failure.busyText));
    } else if (end == device::ScanEnd::LinkFailed && failure.kind == protocol::LinkKind::Tcp) {
        m_status->setText(QString::fromStdString(
            protocol::TcpEndpointFailureText(failure.host, failure.port, failure.error)));
    } else if (end == device::ScanEnd::LinkFailed && m_progress->value() > 1) {
        // The port went away during the scan: what was found so far stays listed.
        m_status->setText(QStringLiteral("串口无法使用，扫描已中止，") + count);
    } else if (end == device::ScanEnd::LinkFailed) {
        m_status->setText(QStringLiteral("串口无法打开，扫描未进行"));
    } else {
        m_status->setText(cancelled ? QStringLiteral("扫描已取消，") + count
                                    : QStringLiteral("扫描完毕，") + count);
    }
    for (QWidget* w : {static_cast<QWidget*>(m_from), static_cast<QWidget*>(m_to),
                       static_cast<QWidget*>(m_quick), static_cast<QWidget*>(m_wait),
                       static_cast<QWidget*>(m_start)}) {
        w->setEnabled(true);
    }
    m_cancel->setEnabled(false);
    m_batch->setEnabled(!found.empty());
}

void CBusScanDlg::OnBatch() {
    std::vector<int> addresses;
    for (int i = 0; i < m_results->topLevelItemCount(); ++i) {
        addresses.push_back(m_results->topLevelItem(i)->data(0, Qt::UserRole).toInt());
    }
    if (!m_dlgBatch) {
        m_dlgBatch = std::make_unique<CBatchDlg>(m_owner, this);
    }
    m_dlgBatch->SetAddresses(addresses);
    m_dlgBatch->show();
    m_dlgBatch->raise();
    m_dlgBatch->activateWindow();
}

void CBusScanDlg::OnUseAddress() {
    const QTreeWidgetItem* item = m_results->currentItem();
    if (item == nullptr) {
        return;
    }
    m_owner.UseAddress(item->data(0, Qt::UserRole).toInt());
}

void CBusScanDlg::closeEvent(QCloseEvent* event) {
    // Closing stops a running scan; the window can be shown again for the next.
    OnCancel();
    QDialog::closeEvent(event);
}

}  // namespace ravex::app
