/*
 * Asks a range of addresses on the line which loggers answer, lists them, and passes the chosen
 * address to the main window or the whole list to the batch window. OnStart copies the range,
 * options and link settings and starts a worker that runs ScanBus. Progress and the end come back
 * as queued calls, so OnProgress and OnFinished run on the window's thread. scanning_ holds from
 * OnStart until OnFinished; cancelRequested_ is the one flag the window raises for the worker, and
 * a cancelled scan still ends through OnFinished.
 */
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
    // Both ends count, so 1 and 255 can themselves be scanned.
    box->setRange(1, 255);
    box->setValue(value);
    return box;
}

}  // namespace

CBusScanDlg::CBusScanDlg(IWindowContext& owner, QWidget* parent)
    : QDialog(parent, Qt::Window), owner_(owner) {
    setWindowTitle(QString::fromUtf8(kBusScanCaption));
    // A separate window does not take over its parent's font, so it is copied.
    if (parent != nullptr) {
        setFont(parent->font());
    }

    from_ = AddressBox(this, QStringLiteral("from"), 1);
    to_ = AddressBox(this, QStringLiteral("to"), 255);
    quick_ = new QCheckBox(QStringLiteral("快速（每个地址只试一次）"), this);
    quick_->setObjectName(QStringLiteral("quick"));
    wait_ = new QSpinBox(this);
    wait_->setObjectName(QStringLiteral("wait"));
    // 0 is the box's minimum, and Qt shows the special text "默认" in place of the minimum. It is
    // passed on as 0, which stands for the default wait and not for no wait.
    wait_->setRange(0, device::kScanLongestFirstByteMs);
    wait_->setSingleStep(10);
    wait_->setSuffix(QStringLiteral(" ms"));
    wait_->setSpecialValueText(QStringLiteral("默认"));
    wait_->setValue(0);
    // The figures come from the constants in device, so the text follows when they change.
    wait_->setToolTip(QStringLiteral("每次尝试等待应答开始的时间；默认：快速 %1 ms（TCP %2 ms），"
                                     "否则与其它命令相同。已开始的应答总有完整的等待时间")
                          .arg(device::kScanQuickFirstByteSerialMs)
                          .arg(device::kScanQuickFirstByteTcpMs));
    start_ = new QPushButton(QStringLiteral("开始扫描"), this);
    start_->setObjectName(QStringLiteral("start"));
    cancel_ = new QPushButton(QStringLiteral("取消"), this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    // Enabled by OnStart for the length of a scan; OnCancel and OnFinished turn it off again.
    cancel_->setEnabled(false);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("progress"));
    progress_->setValue(0);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));
    results_ = new QTreeWidget(this);
    results_->setObjectName(QStringLiteral("results"));
    results_->setRootIsDecorated(false);
    results_->setAllColumnsShowFocus(true);
    results_->setHeaderLabels({QStringLiteral("地址"), QStringLiteral("硬件版本"),
                               QStringLiteral("软件版本"), QStringLiteral("类型")});
    for (int c = 0; c < 4; ++c) results_->setColumnWidth(c, 90);
    use_ = new QPushButton(QStringLiteral("使用此地址"), this);
    use_->setObjectName(QStringLiteral("use"));
    use_->setEnabled(false);
    batch_ = new QPushButton(QStringLiteral("批量设置..."), this);
    batch_->setObjectName(QStringLiteral("batch"));
    // Stays off until a scan has found at least one logger.
    batch_->setEnabled(false);
    auto* close = new QPushButton(QStringLiteral("关闭"), this);

    // Each caption labels its box for a screen reader; "到" alone says
    // little, so the range boxes carry names of their own.
    const auto caption = [this](const QString& text, QWidget* control) {
        auto* label = new QLabel(text, this);
        label->setBuddy(control);
        return label;
    };
    from_->setAccessibleName(QStringLiteral("起始地址"));
    to_->setAccessibleName(QStringLiteral("结束地址"));
    results_->setAccessibleName(QStringLiteral("扫描结果"));

    auto* range = new QHBoxLayout;
    range->addWidget(caption(QStringLiteral("地址从"), from_));
    range->addWidget(from_);
    range->addWidget(caption(QStringLiteral("到"), to_));
    range->addWidget(to_);
    range->addWidget(quick_);
    range->addWidget(caption(QStringLiteral("首字节等待"), wait_));
    range->addWidget(wait_);
    range->addStretch(1);
    range->addWidget(start_);
    range->addWidget(cancel_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(status_, 1);
    buttons->addWidget(use_);
    buttons->addWidget(batch_);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(range);
    layout->addWidget(progress_);
    layout->addWidget(results_, 1);
    layout->addLayout(buttons);
    resize(560, 380);

    connect(start_, &QPushButton::clicked, this, [this] { OnStart(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { OnCancel(); });
    connect(use_, &QPushButton::clicked, this, [this] { OnUseAddress(); });
    connect(batch_, &QPushButton::clicked, this, [this] { OnBatch(); });
    connect(results_, &QTreeWidget::currentItemChanged, this,
            [this] { use_->setEnabled(results_->currentItem() != nullptr); });
    connect(results_, &QTreeWidget::itemDoubleClicked, this, [this] { OnUseAddress(); });
    // Ends in closeEvent, which also cancels a running scan.
    connect(close, &QPushButton::clicked, this, &QDialog::close);
}

CBusScanDlg::~CBusScanDlg() {
    // Raised before the join, which would otherwise last until the scan had gone through its
    // range. The join must come while the members still exist, as the worker uses this flag and,
    // over TCP, endpoint_.
    cancelRequested_ = true;
    Join();
}

void CBusScanDlg::Join() {
    // Joining a thread that was not started or is already joined throws, so this test lets Join be
    // called at any time.
    if (worker_.joinable()) {
        worker_.join();
    }
}

void CBusScanDlg::OnStart() {
    if (scanning_) {
        return;
    }
    // Equal ends are allowed and scan a single address.
    if (from_->value() > to_->value()) {
        status_->setText(QStringLiteral("起始地址大于结束地址"));
        return;
    }
    Join();  // the worker of the last scan has posted its end already
    device::ScanOptions options;
    options.from = from_->value();
    options.to = to_->value();
    options.quick = quick_->isChecked();
    // 0 when the box shows "默认".
    options.firstByteMs = wait_->value();
    link::LinkSettings settings = owner_.CurrentLinkSettings();
    if (settings.kind == protocol::LinkKind::Tcp) {
        std::string host;
        int port = 0;
        owner_.ReadNetEndpoint(host, port);
        // The worker reads the endpoint through this pointer after OnStart has returned, so it is
        // a member. It is set after the join above, when no earlier worker can still be reading
        // it.
        endpoint_.Set(host, port);
        settings.endpoint = &endpoint_;
    }
    const std::optional<protocol::LoggerKind> kind = owner_.CurrentKind();
    // The kind is the one chosen in the main window, not something the loggers reported. It is
    // kept from the start, so a change during the scan does not alter the rows; with none chosen
    // the column stays blank.
    kindName_ = kind ? QString::fromUtf8(protocol::LoggerKindCaption(*kind)) : QString();

    results_->clear();
    use_->setEnabled(false);
    batch_->setEnabled(false);
    // One step for each address, both ends included: 1 to 255 gives 255, and 10 to 10 gives 1.
    progress_->setRange(0, options.to - options.from + 1);
    progress_->setValue(0);
    status_->setText(QStringLiteral("正在扫描……"));
    scanning_ = true;
    // Reset before the thread starts: a flag left raised by the last cancelled scan would stop
    // this one at once.
    cancelRequested_ = false;
    // The inputs are locked until OnFinished enables the same five. The casts give the list one
    // element type, which the loop needs to deduce it.
    for (QWidget* w :
         {static_cast<QWidget*>(from_), static_cast<QWidget*>(to_), static_cast<QWidget*>(quick_),
          static_cast<QWidget*>(wait_), static_cast<QWidget*>(start_)}) {
        w->setEnabled(false);
    }
    cancel_->setEnabled(true);

    QPointer<CBusScanDlg> self(this);
    // The settings and options are copied into the thread, so it does not read the widgets.
    worker_ = std::thread([this, self, settings, options] {
        device::ScanEnd end = device::ScanEnd::Done;
        link::ScanLineFailure failure;
        auto found = device::ScanBus(
            settings, options,
            [self](const device::ScanProgress& p) {
                // Queued, since widgets belong to the window's thread. The progress is captured by
                // value because the reference is good only during the callback.
                QMetaObject::invokeMethod(
                    self,
                    [self, p] {
                        if (self)
                            self->OnProgress(p);
                    },
                    Qt::QueuedConnection);
            },
            &cancelRequested_, &end, &failure);
        // Posted after the scan has returned, so the progress calls queued before it are delivered
        // first, and OnFinished can rely on the bar being up to date.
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
    // Only asks for the end: scanning_ stays set and the inputs stay locked until the worker
    // notices the flag and OnFinished runs. Without a scan it does nothing, so closeEvent calls it
    // unconditionally.
    if (scanning_) {
        cancelRequested_ = true;
        cancel_->setEnabled(false);
        status_->setText(QStringLiteral("正在取消……"));
    }
}

void CBusScanDlg::OnProgress(const device::ScanProgress& progress) {
    progress_->setValue(progress.done);
    // Progress queued before the cancel can still arrive after it. The bar moves on, but the text
    // is left alone so that "正在取消……" is not overwritten.
    if (scanning_ && !cancelRequested_) {
        status_->setText(QStringLiteral("正在扫描地址 %1（%2 / %3）")
                             .arg(progress.address)
                             .arg(progress.done)
                             .arg(progress.total));
    }
}

void CBusScanDlg::OnFinished(std::vector<device::FoundLogger> found, device::ScanEnd end,
                             const link::ScanLineFailure& failure) {
    const bool cancelled = end == device::ScanEnd::Cancelled;
    // The worker posted this call as its last act, so the join hardly waits. It comes before
    // scanning_ is cleared, which is what lets OnStart run again.
    Join();
    scanning_ = false;
    for (const device::FoundLogger& f : found) {
        auto* item = new QTreeWidgetItem(
            results_, {QString::number(f.address),
                       QString::fromStdString(protocol::VersionText(f.version.hardware)),
                       QString::fromStdString(protocol::VersionText(f.version.software)),
                       kindName_});
        // OnBatch and OnUseAddress read the address from here as a number, not from the cell's
        // text.
        item->setData(0, Qt::UserRole, f.address);
    }
    if (results_->topLevelItemCount() > 0) {
        // Setting the current row enables the use button through currentItemChanged, so a scan
        // with one logger needs no click in the list.
        results_->setCurrentItem(results_->topLevelItem(0));
    }
    const QString count = found.empty() ? QStringLiteral("没有记录仪应答")
                                        : QStringLiteral("找到 %1 台记录仪").arg(found.size());
    // The order of the cases matters. A busy line has its own text and goes first for either kind
    // of link; then a TCP failure names its endpoint. What is left is serial: with the bar past 1
    // the port counts as lost on the way and the count is given, at 0 or 1 as not opened at all.
    if (end == device::ScanEnd::LinkFailed && !failure.busyText.empty()) {
        status_->setText(QString::fromStdString(failure.busyText));
    } else if (end == device::ScanEnd::LinkFailed && failure.kind == protocol::LinkKind::Tcp) {
        status_->setText(QString::fromStdString(
            protocol::TcpEndpointFailureText(failure.host, failure.port, failure.error)));
    } else if (end == device::ScanEnd::LinkFailed && progress_->value() > 1) {
        // The port went away during the scan: what was found so far stays listed.
        status_->setText(QStringLiteral("串口无法使用，扫描已中止，") + count);
    } else if (end == device::ScanEnd::LinkFailed) {
        status_->setText(QStringLiteral("串口无法打开，扫描未进行"));
    } else {
        // A cancelled scan keeps what it found, as in "扫描已取消，找到 3 台记录仪".
        status_->setText(cancelled ? QStringLiteral("扫描已取消，") + count
                                   : QStringLiteral("扫描完毕，") + count);
    }
    for (QWidget* w :
         {static_cast<QWidget*>(from_), static_cast<QWidget*>(to_), static_cast<QWidget*>(quick_),
          static_cast<QWidget*>(wait_), static_cast<QWidget*>(start_)}) {
        w->setEnabled(true);
    }
    cancel_->setEnabled(false);
    // Depends on what was found, not on how the scan ended, so the loggers of a cancelled or
    // broken scan can still be set in a batch.
    batch_->setEnabled(!found.empty());
}

void CBusScanDlg::OnBatch() {
    // All rows are handed over, whichever is current; the choice among them is made by the ticks
    // in the batch window.
    std::vector<int> addresses;
    for (int i = 0; i < results_->topLevelItemCount(); ++i) {
        addresses.push_back(results_->topLevelItem(i)->data(0, Qt::UserRole).toInt());
    }
    // Made on first use and kept, so field values entered there survive closing it. The address
    // list is replaced on each call, with every logger ticked again.
    if (!batchDialog_) {
        batchDialog_ = std::make_unique<CBatchDlg>(owner_, this);
    }
    batchDialog_->SetAddresses(addresses);
    batchDialog_->show();
    // show() alone does nothing for a window that is already open behind others, so it is also
    // raised and activated.
    batchDialog_->raise();
    batchDialog_->activateWindow();
}

void CBusScanDlg::OnUseAddress() {
    const QTreeWidgetItem* item = results_->currentItem();
    // A double click and the button both lead here; without a current row there is no address to
    // pass on.
    if (item == nullptr) {
        return;
    }
    owner_.UseAddress(item->data(0, Qt::UserRole).toInt());
}

void CBusScanDlg::closeEvent(QCloseEvent* event) {
    // Closing stops a running scan; the window can be shown again for the next.
    OnCancel();
    // The base class accepts the event and the window is hidden without waiting for the worker.
    // The end of the cancelled scan is still delivered, so the controls are ready when the window
    // is shown again.
    QDialog::closeEvent(event);
}

}  // namespace ravex::app
