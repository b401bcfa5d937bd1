/*
 * Shows the archive's loggers and the chosen logger's downloads in two tables, from where a logger
 * can be named, opened or reported on and the archive verified. Refresh reads the logger list
 * itself; while the dialog is visible a watch hands later changes to Follow, and both paths end in
 * ShowLoggers, which keeps the choice by archive id. list_ backs the logger rows and shown_ is the
 * mark of the state on screen. WatchFromHere has to run again when the location, mark or choice
 * changes, since the watch is given those three.
 */
#include "app/archive_dlg.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "analysis/figures.h"
#include "app/archive_watch.h"
#include "app/audit_dlg.h"
#include "app/window_archive.h"
#include "app/window_context.h"
#include "archive/session.h"
#include "platform/application.h"
#include "platform/message_box.h"

namespace ravex::app {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// The archive's UTC stamps in the PC's local time, as the clock line shows it.
QString LocalTime(const std::string& utc) {
    const QDateTime when = QDateTime::fromString(Q(utc), Qt::ISODate);
    return when.isValid() ? when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                          : Q(utc);
}

// The archive's id of a row's logger or download.
constexpr int kIdRole = Qt::UserRole + 1;

QString KindName(protocol::LoggerKind kind) {
    return QString::fromUtf8(protocol::LoggerKindCaption(kind));
}

QTreeWidget* MakeTable(QWidget* parent, const QString& name,
                       std::initializer_list<std::pair<const char*, int>> columns) {
    auto* table = new QTreeWidget(parent);
    table->setObjectName(name);
    table->setRootIsDecorated(false);
    table->setAllColumnsShowFocus(true);
    table->setUniformRowHeights(true);
    QStringList headings;
    for (const auto& column : columns) {
        headings << QString::fromUtf8(column.first);
    }
    table->setHeaderLabels(headings);
    int i = 0;
    for (const auto& column : columns) {
        table->setColumnWidth(i++, column.second);
    }
    return table;
}

// Sets the texts of row `i` of `table`, adding the row when it is not there.
QTreeWidgetItem* SetRow(QTreeWidget* table, int i, const QStringList& texts) {
    QTreeWidgetItem* item = table->topLevelItem(i);
    if (item == nullptr) {
        // Past the last row topLevelItem gives null and the new item goes to the end, so callers
        // fill from row 0 upward. Surplus rows are not removed here: the table has to be cleared
        // beforehand when ListedFirst says no.
        return new QTreeWidgetItem(table, texts);
    }
    for (int c = 0; c < texts.size(); ++c) {
        if (item->text(c) != texts[c]) {
            item->setText(c, texts[c]);
        }
    }
    return item;
}

// Whether the rows listed are, in order, the first of `ids`: then the table
// is brought up to date in place, its selection and scroll position kept.
bool ListedFirst(const QTreeWidget* table, const std::vector<std::int64_t>& ids) {
    const int rows = table->topLevelItemCount();
    // An empty table passes. Rows 4, 7 against ids 4, 7, 9 pass too, and 9 is then added below;
    // against 7, 9 the first row differs, and against 4 alone there is a row too many.
    if (static_cast<std::size_t>(rows) > ids.size()) {
        return false;
    }
    for (int i = 0; i < rows; ++i) {
        if (table->topLevelItem(i)->data(0, kIdRole).toLongLong() != ids[std::size_t(i)]) {
            return false;
        }
    }
    return true;
}

}  // namespace

CArchiveDlg::CArchiveDlg(IWindowContext& owner, QWidget* parent)
    : QDialog(parent, Qt::Window), owner_(owner) {
    setWindowTitle(QStringLiteral("历史档案"));
    if (parent != nullptr) {
        setFont(parent->font());
    }
    loggers_ = MakeTable(this, QStringLiteral("loggers"),
                         {{"名称", 110},
                          {"地址", 50},
                          {"类型", 50},
                          {"连接", 130},
                          {"最后下载", 140},
                          {"记录数", 70}});
    downloads_ = MakeTable(this, QStringLiteral("downloads"),
                           {{"下载时间", 140},
                            {"用户", 70},
                            {"连接", 120},
                            {"记录数", 60},
                            {"新记录", 60},
                            {"硬件版本", 70},
                            {"软件版本", 70}});
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("name"));
    nameButton_ = new QPushButton(QStringLiteral("命名"), this);
    nameButton_->setObjectName(QStringLiteral("nameButton"));
    verifyButton_ = new QPushButton(QStringLiteral("校验"), this);
    verifyButton_->setObjectName(QStringLiteral("verifyButton"));
    openButton_ = new QPushButton(QStringLiteral("打开"), this);
    openButton_->setObjectName(QStringLiteral("openButton"));
    reportButton_ = new QPushButton(QStringLiteral("报告..."), this);
    reportButton_->setObjectName(QStringLiteral("reportButton"));
    auto* auditButton = new QPushButton(QStringLiteral("审计记录..."), this);
    auditButton->setObjectName(QStringLiteral("auditButton"));
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    notice_ = new QLabel(this);
    notice_->setObjectName(QStringLiteral("notice"));

    // Each caption labels its control for a screen reader; a table takes
    // no label's name, so the tables are named as well.
    const auto caption = [this](const QString& text, QWidget* control) {
        auto* label = new QLabel(text, this);
        label->setBuddy(control);
        return label;
    };
    loggers_->setAccessibleName(QStringLiteral("记录仪"));
    downloads_->setAccessibleName(QStringLiteral("下载"));

    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(caption(QStringLiteral("名称:"), name_));
    nameRow->addWidget(name_, 1);
    nameRow->addWidget(nameButton_);
    nameRow->addSpacing(20);
    nameRow->addWidget(openButton_);
    nameRow->addWidget(reportButton_);
    nameRow->addWidget(verifyButton_);
    nameRow->addWidget(auditButton);
    nameRow->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(caption(QStringLiteral("记录仪"), loggers_));
    layout->addWidget(loggers_, 3);
    layout->addWidget(caption(QStringLiteral("下载"), downloads_));
    layout->addWidget(downloads_, 2);
    layout->addWidget(notice_);
    layout->addLayout(nameRow);
    resize(640, 460);

    connect(loggers_, &QTreeWidget::currentItemChanged, this, [this] { OnSelectLogger(); });
    connect(nameButton_, &QPushButton::clicked, this, [this] { OnName(); });
    connect(verifyButton_, &QPushButton::clicked, this, [this] { OnVerify(); });
    connect(openButton_, &QPushButton::clicked, this, [this] { OnOpen(); });
    connect(reportButton_, &QPushButton::clicked, this, [this] { OnReport(); });
    connect(auditButton, &QPushButton::clicked, this, [this] {
        auto* audit = findChild<CAuditDlg*>();
        if (audit == nullptr) {
            audit = new CAuditDlg(this);
        }
        audit->Refresh();
        audit->show();
        audit->raise();
    });
    connect(close, &QPushButton::clicked, this, &QDialog::hide);

    watch_ = std::make_unique<ArchiveWatch>([this](ArchiveView view) {
        // The queued call lets Follow run later from the dialog's event loop, not inside the
        // watch's callback, and Qt drops it if the dialog is destroyed first. The lambda is
        // mutable because the captured view is moved out of it.
        QMetaObject::invokeMethod(
            this, [this, view = std::move(view)]() mutable { Follow(std::move(view)); },
            Qt::QueuedConnection);
        ++queued_;
    });
}

// Defaulted here, where ArchiveWatch is a complete type for watch_ to delete. As a member, watch_
// goes before the QDialog base deletes the child widgets.
CArchiveDlg::~CArchiveDlg() = default;

void CArchiveDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    WatchFromHere();
}

void CArchiveDlg::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // A spontaneous hide comes from the window system, such as minimising, and the watch goes on.
    // Otherwise it stops until showEvent, and a view still queued is dropped by Follow because the
    // dialog is not visible.
    if (!event->spontaneous()) {
        watch_->Stop();
    }
}

void CArchiveDlg::WatchFromHere() {
    // Refresh may run while the dialog is hidden; nothing is started then, and showEvent does it
    // later. Id 0 stands for no choice. Follow compares the returned number with a view's
    // generation.
    if (isVisible()) {
        watching_ = watch_->Watch(location_, shown_, Chosen() ? Chosen()->id : 0);
    }
}

void CArchiveDlg::Follow(ArchiveView view) {
    if (!isVisible() || view.generation != watching_) {
        return;  // read before a refresh or choice: the watch answers that one
    }
    shown_ = view.mark;
    // Moved out in a statement of its own: arguments of one call are evaluated in no fixed order,
    // so moving view.loggers and view together could take the list from an emptied view.
    std::vector<archive::Logger> list = std::move(view.loggers);
    ShowLoggers(std::move(list), true, std::move(view));
    WatchFromHere();
}

void CArchiveDlg::Message(const QString& text) {
    platform::MessageBox(this, text);
}

void CArchiveDlg::Refresh() {
    std::vector<archive::Logger> list;
    location_ = ArchiveLocationText();
    shown_.reset();
    {
        platform::CWaitCursor busy;
        auto opened = OpenWindowArchive(archive::OpenMode::ReadOnly);
        if (auto* archive = std::get_if<0>(&opened)) {
            // The mark before the list: a change between the two is seen again.
            auto mark = (*archive)->Mark();
            auto loggers = (*archive)->Loggers();
            if (auto* read = std::get_if<0>(&loggers)) {
                list = std::move(*read);
                if (auto* m = std::get_if<0>(&mark)) {
                    shown_ = std::move(*m);
                }
            } else {
                Message(QStringLiteral("档案未能读出：") + Q(std::get<1>(loggers)));
            }
        } else {
            Message(QStringLiteral("档案未能打开：") + Q(std::get<1>(opened)));
        }
    }
    // Comes after the block so that the archive opened there is released before ShowDownloads
    // opens it again. After a failure the list is empty, and the table is cleared with it.
    ShowLoggers(std::move(list), false);
    WatchFromHere();
}

void CArchiveDlg::ShowLoggers(std::vector<archive::Logger> list, bool follow,
                              std::optional<ArchiveView> view) {
    // Taken before list_ is replaced: Chosen() finds its logger by the row's index, which may mean
    // another logger in the new list.
    const std::int64_t before = Chosen() ? Chosen()->id : 0;
    list_ = std::move(list);
    std::vector<std::int64_t> ids;
    for (const archive::Logger& l : list_) ids.push_back(l.id);
    // Without this, clear() and setCurrentItem() would call OnSelectLogger in the middle of the
    // filling, with rows and list_ out of step, and a followed change would read the archive after
    // all.
    const QSignalBlocker quiet(loggers_);
    if (!ListedFirst(loggers_, ids)) {
        loggers_->clear();
    }
    QTreeWidgetItem* chosen = nullptr;
    for (std::size_t i = 0; i < list_.size(); ++i) {
        const archive::Logger& l = list_[i];
        QTreeWidgetItem* item =
            SetRow(loggers_, static_cast<int>(i),
                   QStringList{Q(l.name.value_or("")), QString::number(l.address), KindName(l.kind),
                               Q(l.link), LocalTime(l.lastDownloadUtc.value_or("")),
                               QString::number(l.recordCount)});
        item->setData(0, Qt::UserRole, static_cast<qulonglong>(i));
        item->setData(0, kIdRole, static_cast<qlonglong>(l.id));
        // The first row is taken at once and gives way to the logger chosen before, if still
        // listed. With 7 chosen, ids 4, 7, 9 move the choice from 4 to 7; ids 4, 9 leave it at 4.
        if (l.id == before || !chosen) {
            chosen = item;
        }
    }
    const std::int64_t now = chosen != nullptr ? chosen->data(0, kIdRole).toLongLong() : 0;
    // Both the row and the id have to match: rows made anew after clear() have no current item, so
    // the fields are then filled again even for the same logger.
    const bool same = chosen != nullptr && loggers_->currentItem() == chosen && now == before;
    if (chosen && !same) {
        loggers_->setCurrentItem(chosen);
    }
    if (!follow) {
        // The signal is blocked, so the name, buttons and downloads are brought up to date by a
        // direct call, also when the row has not changed or no logger is left.
        OnSelectLogger();
        return;
    }
    // A change followed: nothing is read here, the watch read it. The
    // operator's place stays where the logger is the same: the name being
    // typed, the notice of the series opened, the downloads chosen and
    // scrolled to.
    if (!same) {
        ShowChosen();  // the first logger, where none was chosen
    } else {
        nameButton_->setEnabled(true);
        openButton_->setEnabled(true);
        reportButton_->setEnabled(true);
    }
    // The downloads were read for the logger the view names, which need not be the one chosen now.
    // If none was chosen (0) and a first logger 4 turns up, 0 and 4 differ and the downloads are
    // not used.
    if (view && view->downloadsOf == now) {
        ShowDownloads(same, std::move(view->downloads));
    } else {
        if (!same) {
            downloads_->clear();
        }
        shown_.reset();  // the watch reads again, for the logger chosen now
    }
}

// The pointer leads into list_ and holds until ShowLoggers replaces that list, so it must not be
// kept across Refresh. Null when no row is current or its index lies beyond the list.
const archive::Logger* CArchiveDlg::Chosen() const {
    const QTreeWidgetItem* item = loggers_->currentItem();
    if (!item) {
        return nullptr;
    }
    const auto i = item->data(0, Qt::UserRole).toULongLong();
    return i < list_.size() ? &list_[i] : nullptr;
}

void CArchiveDlg::OnSelectLogger() {
    ShowChosen();
    ShowDownloads();
    WatchFromHere();  // the watch reads this logger's downloads from now on
}

// Overwrites whatever is in the name field and clears the notice, which is why ShowLoggers skips
// it when a followed change leaves the same logger chosen.
void CArchiveDlg::ShowChosen() {
    const archive::Logger* logger = Chosen();
    name_->setText(logger ? Q(logger->name.value_or("")) : QString());
    notice_->clear();
    nameButton_->setEnabled(logger != nullptr);
    openButton_->setEnabled(logger != nullptr);
    reportButton_->setEnabled(logger != nullptr);
}

// Takes the downloads from read when the watch brought them, else from the archive opened here.
// Without keep the old rows go first, so a failed read cannot leave one logger's downloads under
// another; with keep they stay until a new list arrives.
void CArchiveDlg::ShowDownloads(bool keep, std::optional<std::vector<archive::Download>> read) {
    if (!keep) {
        downloads_->clear();
    }
    const archive::Logger* logger = Chosen();
    if (!logger) {
        downloads_->clear();
        return;
    }
    archive::Result<std::vector<archive::Download>> downloads;
    if (read) {
        downloads = std::move(*read);
    } else {
        std::optional<platform::CWaitCursor> busy;
        if (!keep) {
            busy.emplace();  // a change followed is no wait of the operator's
        }
        auto opened = OpenWindowArchive(archive::OpenMode::ReadOnly);
        auto* archive = std::get_if<0>(&opened);
        if (!archive) {
            return;  // Refresh has said why; a change followed keeps what is shown
        }
        downloads = (*archive)->Downloads(logger->id);
    }
    if (auto* list = std::get_if<0>(&downloads)) {
        std::vector<std::int64_t> ids;
        for (const archive::Download& d : *list) ids.push_back(d.id);
        if (!ListedFirst(downloads_, ids)) {
            downloads_->clear();
        }
        int i = 0;
        for (const archive::Download& d : *list) {
            // SetRow returns the row, new or old, so that its id can be stored for the next
            // ListedFirst.
            SetRow(
                downloads_, i++,
                QStringList{LocalTime(d.whenUtc), Q(d.user), Q(d.link),
                            QString::number(d.recordCount), QString::number(d.newRecordCount),
                            Q(d.hardwareVersion.value_or("")), Q(d.softwareVersion.value_or(""))})
                ->setData(0, kIdRole, static_cast<qlonglong>(d.id));
        }
    }
}

void CArchiveDlg::OnName() {
    const archive::Logger* logger = Chosen();
    if (!logger) {
        return;
    }
    const QString text = name_->text().trimmed();
    // An emptied field, or one of blanks alone, is passed on as no name rather than as an empty
    // text.
    const std::optional<std::string> name =
        text.isEmpty() ? std::nullopt : std::optional<std::string>(text.toStdString());
    std::optional<std::string> error;
    {
        platform::CWaitCursor busy;
        // Named by the window's actor; nobody (controlled mode, no login) is refused.
        const operations::Acting by = WindowActing();
        // Existing rather than ReadOnly, since both branches below write: one an audit entry, the
        // other the name.
        auto opened = OpenWindowArchive(archive::OpenMode::Existing);
        if (auto* archive = std::get_if<0>(&opened); archive && !by.actor) {
            // The refused attempt is itself put on the audit trail, under the PC's user name as
            // there is no actor to enter, with the name asked for and the reason as its result.
            archive::AuditEntry refused;
            refused.user = archive::PcUserName();
            refused.link = logger->link;
            refused.address = logger->address;
            refused.operation = archive::kOperationName;
            refused.valuesSent = platform::CompactJson(
                QJsonObject{{"logger", static_cast<qint64>(logger->id)}, {"new", text}, {"refused", true}});
            refused.result = by.noActor;
            (void)(*archive)->AppendAudit(refused);
            error = by.noActor;
        } else if (archive) {
            auto named = (*archive)->NameLogger(*by.actor, logger->id, name);
            if (auto* e = std::get_if<std::string>(&named)) {
                error = *e;
            }
        } else {
            error = std::get<1>(opened);
        }
    }
    if (error) {
        // Returns without Refresh, which would put the stored name back over the text typed.
        Message(QStringLiteral("未能命名：") + Q(*error));
        return;
    }
    // Reads the name back from the archive; logger points into the list replaced here and must not
    // be used afterwards.
    Refresh();
}

namespace {

// The heads checked, for the auditor to note and compare later.
QString VerifiedHeadsText(const archive::VerifyResult& result) {
    return QStringLiteral("\n下载 %1 次，最新一次的哈希：%2\n审计记录 %3 条，最新一条的哈希：%4")
        .arg(result.downloads)
        .arg(Q(result.downloadsHead))
        .arg(result.auditEntries)
        .arg(Q(result.auditHead)) +
           (result.anchor ? QStringLiteral("\n") + Q(archive::CheckpointSummary(*result.anchor)) +
                                QStringLiteral(" #%1").arg(result.anchor->id) +
                                (result.signaturesUnchecked
                                     ? QStringLiteral("（本机没有站点证书，签名未校验）")
                                     : QString())
                          : QStringLiteral("\n未锚定（档案没有签名的校验点）"));
}

}  // namespace

// Tells apart an archive that did not open, a check that could not be carried out, and one that
// found the archive intact or altered. The message waits until the block has released the archive
// and the wait cursor.
void CArchiveDlg::OnVerify() {
    QString text;
    {
        platform::CWaitCursor busy;
        auto opened = OpenWindowArchive(archive::OpenMode::ReadOnly);
        if (auto* archive = std::get_if<0>(&opened)) {
            auto verified = (*archive)->Verify();
            if (auto* result = std::get_if<0>(&verified)) {
                text = result->ok ? QStringLiteral("档案完整")
                                  : QStringLiteral("档案已被改动：%1 #%2 %3\n损坏的类型：%4")
                                        .arg(Q(result->table))
                                        .arg(result->id)
                                        .arg(Q(result->what))
                                        .arg(Q(archive::DamageName(result->damage)));
                text += VerifiedHeadsText(*result);
            } else {
                text = QStringLiteral("校验失败：") + Q(std::get<1>(verified));
            }
        } else {
            text = QStringLiteral("档案未能打开：") + Q(std::get<1>(opened));
        }
    }
    Message(text);
}

// True only when the series was handed to the window for listing, which OnReport relies on. The
// failures return before that call and leave the notice as it was.
bool CArchiveDlg::OnOpen() {
    const archive::Logger* logger = Chosen();
    if (!logger) {
        return false;
    }
    if (owner_.IsDownloadRunning()) {
        Message(QStringLiteral("正在下载，请稍后再打开"));
        return false;
    }
    std::vector<archive::LabelSeries> series;
    {
        platform::CWaitCursor busy;
        auto opened = OpenWindowArchive(archive::OpenMode::ReadOnly);
        if (auto* archive = std::get_if<0>(&opened)) {
            auto read = (*archive)->Series(logger->id);
            if (auto* s = std::get_if<0>(&read)) {
                series = std::move(*s);
            } else {
                Message(QStringLiteral("档案未能读出：") + Q(std::get<1>(read)));
                return false;
            }
        } else {
            Message(QStringLiteral("档案未能打开：") + Q(std::get<1>(opened)));
            return false;
        }
        owner_.ListArchivedSeries(*logger, series);
    }
    // Records that share a stamp are all listed; the reader is told.
    QStringList notes;
    for (const archive::LabelSeries& one : series) {
        if (const int n = archive::RepeatedStamps(one.records); n > 0) {
            const QString text = Q(analysis::RepeatedStampsText(n));
            // In a label network the note names its label, since repeats are counted within one
            // label's records: two labels with a record in the same minute are no repeat.
            notes << (protocol::IsLabelNetwork(logger->kind)
                          ? QStringLiteral("标签 %1：").arg(one.labelId) + text
                          : text);
        }
    }
    // Set even when there are no notes, which clears those of a series opened before.
    notice_->setText(notes.join(QStringLiteral("；")));
    return true;
}

void CArchiveDlg::OnReport() {
    const archive::Logger* logger = Chosen();
    // The report dialog is shown only once the chosen logger's series has been listed; otherwise
    // OnOpen has already told the operator why.
    if (logger && OnOpen()) {
        owner_.ShowReportDialog(*logger);
    }
}

}  // namespace ravex::app
