#include "app/audit_dlg.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "app/window_archive.h"
#include "archive/location.h"
#include "operations/operations.h"

namespace ravex::app {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The archive's UTC stamps in the PC's local time, as the archive window shows them.
QString LocalTime(const std::string& utc) {
    const QDateTime when = QDateTime::fromString(Q(utc), Qt::ISODate);
    return when.isValid() ? when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : Q(utc);
}

enum Column { kWhen, kUser, kLink, kAddress, kOperation, kResult, kValues, kColumns };

// The widest a column is made for its texts; a text wider than that shows
// whole in its tooltip. The operation is shown whole (an old name is what
// it is there for); the result gives way first, down to kLeastResult, so
// that the values, often long, keep kLeastValues of the window at least.
constexpr int kMostWidth[kColumns] = {200, 140, 200, 80, 480, 320, 0};
constexpr int kLeastResult = 90;
constexpr int kLeastValues = 120;

}  // namespace

CAuditDlg::CAuditDlg(QWidget* parent) : QDialog(parent, Qt::Window) {
    setObjectName(QStringLiteral("audit"));
    setWindowTitle(QStringLiteral("审计记录"));
    if (parent != nullptr) {
        setFont(parent->font());
    }
    entries_ = new QTreeWidget(this);
    entries_->setObjectName(QStringLiteral("entries"));
    entries_->setAccessibleName(QStringLiteral("审计记录"));
    entries_->setRootIsDecorated(false);
    entries_->setAllColumnsShowFocus(true);
    entries_->setUniformRowHeights(true);
    entries_->setHeaderLabels({QStringLiteral("时间"), QStringLiteral("用户"), QStringLiteral("连接"),
                                QStringLiteral("地址"), QStringLiteral("操作"), QStringLiteral("结果"),
                                QStringLiteral("数值")});
    entries_->header()->setStretchLastSection(true);
    notice_ = new QLabel(this);
    notice_->setObjectName(QStringLiteral("notice"));
    notice_->setWordWrap(true);
    auto* refresh = new QPushButton(QStringLiteral("刷新"), this);
    refresh->setObjectName(QStringLiteral("refresh"));
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(notice_, 1);
    buttons->addWidget(refresh);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(entries_, 1);
    layout->addLayout(buttons);
    resize(900, 420);
    connect(refresh, &QPushButton::clicked, this, [this] { Refresh(); });
    connect(close, &QPushButton::clicked, this, &QDialog::hide);
}

CAuditDlg::~CAuditDlg() {
    interrupt_.Raise();
    if (reader_.joinable()) {
        reader_.join();
    }
    // What it posted goes with this object, never run.
}

void CAuditDlg::Refresh() {
    if (Reading()) {
        again_ = true;  // what it reads may be from before the change asked about
        return;
    }
    Start();
}

void CAuditDlg::Start() {
    const std::string location = ArchiveLocationText();
    notice_->setText(QStringLiteral("正在读取审计记录…"));
    interrupt_.Reset();
    reader_ = std::thread([this, location] {
        Read read;
        {
            std::string error;
            const auto at = archive::ParseLocation(location, &error);
            // The connection lives and dies on this thread.
            auto opened = at ? archive::Archive::Open(*at, archive::OpenMode::ReadOnly, &interrupt_)
                             : archive::Result<std::unique_ptr<archive::Archive>>(error);
            if (auto* store = std::get_if<0>(&opened)) {
                auto got = (*store)->AuditEntries();
                if (auto* entries = std::get_if<0>(&got)) {
                    read.entries = std::move(*entries);
                } else {
                    read.failure = QStringLiteral("档案未能读出：") + Q(std::get<1>(got));
                }
            } else {
                read.failure = QStringLiteral("档案未能打开：") + Q(std::get<1>(opened));
            }
        }
        QMetaObject::invokeMethod(
            this, [this, read = std::move(read)]() mutable { Finished(std::move(read)); },
            Qt::QueuedConnection);
    });
}

void CAuditDlg::Finished(Read read) {
    reader_.join();  // posting this was the reader's last act
    if (std::exchange(again_, false)) {
        Start();
        return;
    }
    if (!read.failure.isEmpty()) {
        // Rows of an earlier read would pass for the archive's trail now.
        entries_->clear();
        notice_->setText(read.failure);
        return;
    }
    notice_->clear();
    List(read.entries);
}

void CAuditDlg::List(const std::vector<archive::AuditEntry>& entries) {
    entries_->clear();
    QTreeWidgetItem* last = nullptr;
    for (const archive::AuditEntry& e : entries) {
        last = new QTreeWidgetItem(entries_, {LocalTime(e.whenUtc), Q(e.user), Q(e.link),
                                              QString::number(e.address),
                                              Q(operations::ShownOperation(e.operation, e.valuesSent)),
                                              Q(e.result), Q(e.valuesSent)});
        for (const int c : {kLink, kOperation, kResult, kValues}) {
            last->setToolTip(c, last->text(c));
        }
    }
    int used = 0;
    for (int c = 0; c < kValues; ++c) {
        entries_->resizeColumnToContents(c);
        if (entries_->columnWidth(c) > kMostWidth[c]) {
            entries_->setColumnWidth(c, kMostWidth[c]);
        }
        if (c != kResult) {
            used += entries_->columnWidth(c);
        }
    }
    const int room = entries_->viewport()->width() - used - kLeastValues;
    if (entries_->columnWidth(kResult) > room) {
        entries_->setColumnWidth(kResult, std::max(kLeastResult, room));
    }
    if (last != nullptr) {
        entries_->scrollToItem(last, QAbstractItemView::PositionAtBottom);
        // Again once the layout has settled (a scroll bar come or gone).
        QMetaObject::invokeMethod(entries_, &QTreeWidget::scrollToBottom, Qt::QueuedConnection);
    }
}

}  // namespace ravex::app
