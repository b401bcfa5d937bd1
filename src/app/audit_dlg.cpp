#include "app/audit_dlg.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/window_archive.h"
#include "operations/operations.h"
#include "platform/application.h"
#include "platform/message_box.h"

namespace ravex::app {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The archive's UTC stamps in the PC's local time, as the archive window shows them.
QString LocalTime(const std::string& utc) {
    const QDateTime when = QDateTime::fromString(Q(utc), Qt::ISODate);
    return when.isValid() ? when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : Q(utc);
}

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
                                QStringLiteral("地址"), QStringLiteral("操作"), QStringLiteral("数值"),
                                QStringLiteral("结果")});
    const int widths[] = {140, 70, 120, 50, 220, 240, 160};
    for (int c = 0; c < 7; ++c) {
        entries_->setColumnWidth(c, widths[c]);
    }
    auto* refresh = new QPushButton(QStringLiteral("刷新"), this);
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(refresh);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(entries_, 1);
    layout->addLayout(buttons);
    resize(900, 420);
    connect(refresh, &QPushButton::clicked, this, [this] { Refresh(); });
    connect(close, &QPushButton::clicked, this, &QDialog::hide);
}

void CAuditDlg::Refresh() {
    QString failure;
    {
        platform::CWaitCursor busy;
        auto opened = OpenWindowArchive(archive::OpenMode::ReadOnly);
        if (auto* store = std::get_if<0>(&opened)) {
            auto read = (*store)->AuditEntries();
            if (auto* entries = std::get_if<0>(&read)) {
                entries_->clear();
                for (const archive::AuditEntry& e : *entries) {
                    new QTreeWidgetItem(entries_, {LocalTime(e.whenUtc), Q(e.user), Q(e.link),
                                                    QString::number(e.address),
                                                    Q(operations::ShownOperation(e.operation, e.valuesSent)),
                                                    Q(e.valuesSent), Q(e.result)});
                }
            } else {
                failure = QStringLiteral("档案未能读出：") + Q(std::get<1>(read));
            }
        } else {
            failure = QStringLiteral("档案未能打开：") + Q(std::get<1>(opened));
        }
    }
    if (!failure.isEmpty()) {
        platform::MessageBox(this, failure);
    }
}

}  // namespace ravex::app
