/*
 * Lists an archive's audit entries under the filters typed, verifies the archive on request, and
 * exports the rows last listed. Refresh() and Verify() both go through Start(), which takes the
 * filter from the controls and starts a reader thread; the thread posts its result to Finished(),
 * which joins it and fills the window. One reader runs at a time, and requests made meanwhile are
 * noted in again_ and verifyAgain_ for Finished() to start. ExportShown() works from shown_ and
 * verificationLines_, which the last results left behind, without reading the archive again.
 */
#include "app/audit_dlg.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <set>
#include <utility>

#include "accounts/rights.h"
#include "app/window_archive.h"
#include "archive/location.h"
#include "operations/operations.h"
#include "platform/application.h"
#include "platform/message_box.h"
#include "report/audit_report.h"

namespace ravex::app {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The archive's UTC stamps in the PC's local time, as the archive window shows them.
QString LocalTime(const std::string& utc) {
    // A stamp ending in Z is parsed as UTC, so at UTC+8 "2024-03-01T08:00:00Z" shows as 2024-03-01
    // 16:00:00. Text that is no ISO date is shown as stored.
    const QDateTime when = QDateTime::fromString(Q(utc), Qt::ISODate);
    return when.isValid() ? when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : Q(utc);
}

// "zhang（主管）": the role an entry of controlled mode was made in.
QString UserShown(const archive::AuditEntry& e) {
    // An entry without a role gives the user alone; a role key that is not known is shown as
    // stored, so neither case hides who made the entry.
    if (!e.role) {
        return Q(e.user);
    }
    const auto role = accounts::RoleFromKey(*e.role);
    return Q(e.user) + QStringLiteral("（") + (role ? QString::fromUtf8(accounts::RoleName(*role)) : Q(*e.role)) +
           QStringLiteral("）");
}

// The order is shared by the header labels, the texts List() gives a row and kMostWidth; a new
// column must go into the same place in each. kValues stays last because the last section
// stretches and the width loop stops before it, which leaves its 0 in kMostWidth unused.
enum Column { kWhen, kUser, kLink, kAddress, kOperation, kResult, kReason, kBefore, kValues, kColumns };

// The widest a column is made for its texts; a text wider than that shows
// whole in its tooltip. The operation is shown whole (an old name is what
// it is there for); the result gives way first, down to kLeastResult, so
// that the values, often long, keep kLeastValues of the window at least.
constexpr int kMostWidth[kColumns] = {200, 160, 200, 80, 480, 320, 160, 200, 0};
constexpr int kLeastResult = 90;
constexpr int kLeastValues = 120;

constexpr char kAll[] = "全部";
// The combo boxes' first items, which a screen reader says as their names.
constexpr char kAllLoggers[] = "全部记录仪";
constexpr char kAllOperations[] = "全部操作";

// A local time typed as "YYYY-MM-DD HH:MM" (seconds optional, or a day
// alone) as the archive's UTC text; `end`: the last second it names.
std::optional<std::string> UtcOf(const QString& typed, bool end) {
    const QString text = typed.trimmed();
    // The number beside each format is the seconds from the time parsed to the last second it
    // names: 59 for a minute, 86399 (24 × 3600 − 1) for a day. At UTC+8 an end of "2024-03-01"
    // becomes 23:59:59 local and so "2024-03-01T15:59:59Z"; as a start it stays at midnight,
    // "2024-02-29T16:00:00Z".
    for (const auto& [format, span] : {std::pair{QStringLiteral("yyyy-MM-dd HH:mm:ss"), 0},
                                       std::pair{QStringLiteral("yyyy-MM-dd HH:mm"), 59},
                                       std::pair{QStringLiteral("yyyy-MM-dd"), 86399}}) {
        QDateTime when = QDateTime::fromString(text, format);
        if (when.isValid()) {
            if (end) {
                when = when.addSecs(span);
            }
            return when.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toStdString();
        }
    }
    return std::nullopt;
}

// A named logger reads like "Cellar · COM3 · 地址 5"; without a name the text starts at the link.
// FilterLines() puts the same text into the export.
QString LoggerText(const archive::Logger& logger) {
    QString text = logger.name ? Q(*logger.name) + QStringLiteral(" · ") : QString();
    return text + Q(logger.link) + QStringLiteral(" · 地址 ") + QString::number(logger.address);
}

}  // namespace

// Builds the controls but reads nothing: rows come with the first Refresh() or Verify().
CAuditDlg::CAuditDlg(QWidget* parent) : QDialog(parent, Qt::Window) {
    setObjectName(QStringLiteral("audit"));
    setWindowTitle(QStringLiteral("审计记录"));
    // A Qt widget that is a window of its own does not inherit its parent's font, so it is copied
    // here.
    if (parent != nullptr) {
        setFont(parent->font());
    }
    auto field = [this](const char* name, const QString& accessible, const QString& placeholder) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setAccessibleName(accessible);
        edit->setPlaceholderText(placeholder);
        return edit;
    };
    from_ = field("from", QStringLiteral("起始时间"), QStringLiteral("YYYY-MM-DD HH:MM"));
    to_ = field("to", QStringLiteral("截止时间"), QStringLiteral("YYYY-MM-DD HH:MM"));
    user_ = field("user", QStringLiteral("用户"), QString::fromUtf8(kAll));
    logger_ = new QComboBox(this);
    logger_->setObjectName(QStringLiteral("logger"));
    logger_->setAccessibleName(QStringLiteral("记录仪"));
    // This item stays at index 0 and carries no data. MakeFilter() and FilterLines() take an index
    // above 0 as a choice, and UpdateLoggers() tells it from a logger by the missing data.
    logger_->addItem(QString::fromUtf8(kAllLoggers));
    logger_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    operation_ = new QComboBox(this);
    operation_->setObjectName(QStringLiteral("operation"));
    operation_->setAccessibleName(QStringLiteral("操作"));
    operation_->addItem(QString::fromUtf8(kAllOperations));
    // Today's names of the known operations; UpdateOperations() later adds others found in the
    // entries.
    for (const operations::OperationInfo* info : operations::Operations()) {
        operation_->addItem(QString::fromUtf8(info->auditName));
    }
    auto* apply = new QPushButton(QStringLiteral("查询(&Q)"), this);
    apply->setObjectName(QStringLiteral("apply"));
    auto* filters = new QHBoxLayout;
    auto labelled = [this, filters](const QString& caption, QWidget* control, int stretch) {
        auto* label = new QLabel(caption, this);
        // The buddy makes the letter after & in the caption move the focus to the control.
        label->setBuddy(control);
        filters->addWidget(label);
        filters->addWidget(control, stretch);
    };
    labelled(QStringLiteral("自(&F)"), from_, 2);
    labelled(QStringLiteral("至(&T)"), to_, 2);
    labelled(QStringLiteral("用户(&E)"), user_, 1);
    labelled(QStringLiteral("记录仪(&L)"), logger_, 2);
    labelled(QStringLiteral("操作(&O)"), operation_, 2);
    filters->addWidget(apply);

    entries_ = new QTreeWidget(this);
    entries_->setObjectName(QStringLiteral("entries"));
    entries_->setAccessibleName(QStringLiteral("审计记录"));
    entries_->setRootIsDecorated(false);
    entries_->setAllColumnsShowFocus(true);
    entries_->setUniformRowHeights(true);
    entries_->setHeaderLabels({QStringLiteral("时间"), QStringLiteral("用户"), QStringLiteral("连接"),
                                QStringLiteral("地址"), QStringLiteral("操作"), QStringLiteral("结果"),
                                QStringLiteral("原因"), QStringLiteral("原值"), QStringLiteral("数值")});
    // The values column takes whatever width the others leave, which is why List() limits those.
    entries_->header()->setStretchLastSection(true);
    notice_ = new QLabel(this);
    notice_->setObjectName(QStringLiteral("notice"));
    notice_->setWordWrap(true);
    verification_ = new QLabel(this);
    verification_->setObjectName(QStringLiteral("verification"));
    verification_->setWordWrap(true);
    verification_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    verification_->setAccessibleName(QStringLiteral("验证结果"));
    auto* verify = new QPushButton(QStringLiteral("验证档案(&V)"), this);
    verify->setObjectName(QStringLiteral("verify"));
    auto* pdf = new QPushButton(QStringLiteral("导出 PDF(&P)..."), this);
    pdf->setObjectName(QStringLiteral("exportPdf"));
    auto* csv = new QPushButton(QStringLiteral("导出 CSV(&C)..."), this);
    csv->setObjectName(QStringLiteral("exportCsv"));
    auto* refresh = new QPushButton(QStringLiteral("刷新"), this);
    refresh->setObjectName(QStringLiteral("refresh"));
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(notice_, 1);
    buttons->addWidget(verify);
    buttons->addWidget(pdf);
    buttons->addWidget(csv);
    buttons->addWidget(refresh);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(entries_, 1);
    layout->addWidget(verification_);
    layout->addLayout(buttons);
    resize(1000, 460);
    connect(apply, &QPushButton::clicked, this, [this] { Refresh(); });
    connect(refresh, &QPushButton::clicked, this, [this] { Refresh(); });
    connect(verify, &QPushButton::clicked, this, [this] { Verify(); });
    connect(pdf, &QPushButton::clicked, this, [this] { ExportShown(Export::Pdf); });
    connect(csv, &QPushButton::clicked, this, [this] { ExportShown(Export::Csv); });
    // Hiding keeps the object, so filters, rows and verification text are still there when it is
    // shown again, and a read under way still reaches Finished().
    connect(close, &QPushButton::clicked, this, &QDialog::hide);
}

CAuditDlg::~CAuditDlg() {
    // Raised before the join so that the reader is told to end early. The join must come before
    // the members go, because the thread uses this object and its interrupt_. A reader still
    // joinable here means Finished() has not run, so its cursor is still set.
    interrupt_.Raise();
    if (reader_.joinable()) {
        reader_.join();
        QApplication::restoreOverrideCursor();  // its Finished never comes
    }
    // What it posted goes with this object, never run.
}

void CAuditDlg::Refresh() {
    if (Reading()) {
        again_ = true;  // what it reads may be from before the change asked about
        return;
    }
    Start(false);
}

void CAuditDlg::Verify() {
    if (Reading()) {
        // Several requests during one read end in a single further run, which Finished() starts.
        verifyAgain_ = true;
        return;
    }
    Start(true);
}

// Returns the message to show when a time cannot be read, or nothing when the filter is ready.
// Empty fields leave their part of the filter unset, and chosenOperation stays empty when all
// operations are wanted.
std::optional<QString> CAuditDlg::MakeFilter(archive::AuditFilter& filter, QString& chosenOperation) const {
    if (!from_->text().trimmed().isEmpty()) {
        const auto utc = UtcOf(from_->text(), false);
        if (!utc) {
            return QStringLiteral("起始时间应写作 YYYY-MM-DD HH:MM");
        }
        filter.fromUtc = *utc;
    }
    if (!to_->text().trimmed().isEmpty()) {
        // The end takes in the whole minute or day typed: 14:30 reaches to 14:30:59.
        const auto utc = UtcOf(to_->text(), true);
        if (!utc) {
            return QStringLiteral("截止时间应写作 YYYY-MM-DD HH:MM");
        }
        filter.toUtc = *utc;
    }
    if (!user_->text().trimmed().isEmpty()) {
        filter.user = user_->text().trimmed().toStdString();
    }
    if (logger_->currentIndex() > 0) {
        filter.loggerId = logger_->currentData().toLongLong();
    }
    if (operation_->currentIndex() > 0) {
        chosenOperation = operation_->currentText();
        const std::string name = chosenOperation.toStdString();
        // The filter asks for today's name and, where there is one, the old name. An old name can
        // stand for several operations, so Start() sorts those entries out again by
        // chosenOperation.
        filter.operations = {name};
        // An entry stored under the name an earlier version gave it.
        for (const operations::OperationInfo* info : operations::Operations()) {
            if (name == info->auditName && info->oldName.name != nullptr) {
                filter.operations.emplace_back(info->oldName.name);
            }
        }
    }
    return std::nullopt;
}

// Puts the filters into words for the exported document, one line for each that is set and none
// when nothing is filtered. One side of the time may stay empty: with just a start of 2024-03-01
// the line has nothing after 至.
std::vector<std::string> CAuditDlg::FilterLines() const {
    std::vector<std::string> lines;
    if (!from_->text().trimmed().isEmpty() || !to_->text().trimmed().isEmpty()) {
        lines.push_back("时间：" + from_->text().trimmed().toStdString() + " 至 " + to_->text().trimmed().toStdString());
    }
    if (!user_->text().trimmed().isEmpty()) {
        lines.push_back("用户：" + user_->text().trimmed().toStdString());
    }
    if (logger_->currentIndex() > 0) {
        lines.push_back("记录仪：" + logger_->currentText().toStdString());
    }
    if (operation_->currentIndex() > 0) {
        lines.push_back("操作：" + operation_->currentText().toStdString());
    }
    return lines;
}

// Must be called with no reader joinable, since assigning to a joinable std::thread ends the
// program. Refresh() and Verify() therefore test Reading() first, and Finished() joins before it
// starts another run.
void CAuditDlg::Start(bool verify) {
    const std::string location = ArchiveLocationText();
    archive::AuditFilter filter;
    QString chosen;
    // The controls are read here because widgets may be used on the window's thread only. A bad
    // time shows its message and starts nothing, leaving the rows listed as they are.
    if (auto bad = MakeFilter(filter, chosen)) {
        notice_->setText(*bad);
        return;
    }
    notice_->setText(verify ? QStringLiteral("正在验证档案…") : QStringLiteral("正在读取审计记录…"));
    // Override cursors stack, so this one needs exactly one restore: in Finished(), or in the
    // destructor when Finished() no longer runs.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    interrupt_.Reset();
    // The location, filter and operation are captured by value; the reader shares nothing with the
    // controls and uses this object for interrupt_ and as the receiver of its result.
    reader_ = std::thread([this, location, filter, chosen = chosen.toStdString(), verify] {
        // Filled in the block below, whose end closes the connection before the result is posted.
        Read read;
        {
            std::string error;
            const auto at = archive::ParseLocation(location, &error);
            // The connection lives and dies on this thread.
            auto opened = at ? archive::Archive::Open(*at, archive::OpenMode::ReadOnly, &interrupt_)
                             : archive::Result<std::unique_ptr<archive::Archive>>(error);
            if (auto* store = std::get_if<0>(&opened)) {
                if (verify) {
                    auto verified = (*store)->Verify();
                    if (auto* v = std::get_if<archive::VerifyResult>(&verified)) {
                        read.verified = std::move(*v);
                    } else {
                        read.failure = QStringLiteral("档案未能验证：") + Q(std::get<1>(verified));
                    }
                }
                auto got = (*store)->AuditEntries(filter);
                auto loggers = (*store)->Loggers();
                if (auto* entries = std::get_if<0>(&got)) {
                    for (archive::AuditEntry& e : *entries) {
                        // An old name that stood for several operations: the one chosen only.
                        if (chosen.empty() || e.operation == chosen ||
                            operations::ShownOperation(e.operation, e.valuesSent).find(chosen) != std::string::npos) {
                            read.entries.push_back(std::move(e));
                        }
                    }
                } else if (read.failure.isEmpty()) {
                    // A failure of the verify is kept in preference to this one, as it came first.
                    read.failure = QStringLiteral("档案未能读出：") + Q(std::get<1>(got));
                }
                if (auto* l = std::get_if<0>(&loggers)) {
                    read.loggers = std::move(*l);
                }
            } else {
                read.failure = QStringLiteral("档案未能打开：") + Q(std::get<1>(opened));
            }
        }
        // Queued, so that Finished() runs on the window's thread, where the widgets may be
        // changed.
        QMetaObject::invokeMethod(
            this, [this, read = std::move(read)]() mutable { Finished(std::move(read)); },
            Qt::QueuedConnection);
    });
}

void CAuditDlg::Finished(Read read) {
    // The join also leaves reader_ empty, which Start() needs before it can assign a new thread.
    reader_.join();  // posting this was the reader's last act
    QApplication::restoreOverrideCursor();
    // Done before the checks below, so a finished verification is shown even when the entries
    // failed or another run follows.
    if (read.verified) {
        ShowVerification(*read.verified);
    }
    // The flag is cleared before Start() so that one request gives one run. When both a verify and
    // a refresh are waiting, the verify alone runs; the rows just read are not listed, as newer
    // ones are on their way.
    if (std::exchange(verifyAgain_, false)) {
        again_ = false;  // the verify reads the entries too
        Start(true);
        return;
    }
    if (std::exchange(again_, false)) {
        Start(false);
        return;
    }
    if (!read.failure.isEmpty()) {
        // Rows of an earlier read would pass for the archive's trail now.
        entries_->clear();
        shown_.clear();
        notice_->setText(read.failure);
        return;
    }
    UpdateLoggers(read.loggers);
    UpdateOperations(read.entries);
    notice_->clear();
    List(read.entries);
    // Moved last, because the steps above still read the entries. These are the rows ExportShown()
    // writes.
    shown_ = std::move(read.entries);
}

// Builds the lines once for two uses: joined into the label here, and kept in verificationLines_
// for the export. The counts and latest hashes are given for a damaged archive as well as a whole
// one.
void CAuditDlg::ShowVerification(const archive::VerifyResult& result) {
    // In the words of the archive window's "校验", line by line for the PDF.
    verificationLines_.clear();
    if (result.ok) {
        verificationLines_.push_back("档案完整");
    } else {
        verificationLines_.push_back("档案已被改动：" + result.table + " #" + std::to_string(result.id) + " " +
                                     result.what);
        verificationLines_.push_back(std::string("损坏的类型：") + archive::DamageName(result.damage));
    }
    verificationLines_.push_back("下载 " + std::to_string(result.downloads) + " 次，最新一次的哈希：" +
                                 result.downloadsHead);
    verificationLines_.push_back("审计记录 " + std::to_string(result.auditEntries) + " 条，最新一条的哈希：" +
                                 result.auditHead);
    if (result.anchor) {
        // The words added when signatures were not checked keep an anchor from reading as if its
        // signature had been verified on this PC.
        verificationLines_.push_back(archive::CheckpointSummary(*result.anchor) + " #" +
                                     std::to_string(result.anchor->id) +
                                     (result.signaturesUnchecked ? "（本机没有站点证书，签名未校验）" : ""));
    } else {
        verificationLines_.push_back("未锚定（档案没有签名的校验点）");
    }
    QString text;
    for (const std::string& line : verificationLines_) {
        text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + Q(line);
    }
    verification_->setText(text);
}

void CAuditDlg::UpdateLoggers(const std::vector<archive::Logger>& loggers) {
    // The choice is remembered by the logger's id, since its name and place in the list can differ
    // after a new read.
    const QVariant chosen = logger_->currentData();
    // Removes from index 1 until the first item alone is left: with three loggers the count goes
    // from 4 to 1 and "全部记录仪" stays.
    while (logger_->count() > 1) {
        logger_->removeItem(1);
    }
    for (const archive::Logger& logger : loggers) {
        logger_->addItem(LoggerText(logger), QVariant::fromValue<qlonglong>(logger.id));
    }
    // The first item has no data and gives 0. A logger no longer listed gives -1 from findData(),
    // which the max turns into 0, so the choice falls back to all loggers.
    const int again = chosen.isValid() ? logger_->findData(chosen) : 0;
    logger_->setCurrentIndex(std::max(0, again));
}

void CAuditDlg::UpdateOperations(const std::vector<archive::AuditEntry>& entries) {
    // Besides the logger writes, the names the archive holds of today (downloads, accounts, …).
    std::set<QString> seen;
    for (const archive::AuditEntry& e : entries) {
        // An entry whose shown name differs from the stored one has an old name; it is left out
        // here, as it is found under today's name.
        if (operations::ShownOperation(e.operation, e.valuesSent) == e.operation) {
            seen.insert(Q(e.operation));
        }
    }
    // The set gives each name once and in order, and findText() skips those already offered. Items
    // are added but not removed, so the chosen operation keeps its place even when a filtered read
    // returns few names.
    for (const QString& name : seen) {
        if (operation_->findText(name) < 0) {
            operation_->addItem(name);
        }
    }
}

// Writes the rows last listed, in the file format asked for, then records the export in the
// archive. Cancelling the file dialog leaves everything as it was.
void CAuditDlg::ExportShown(Export format) {
    const bool pdf = format == Export::Pdf;
    const QString suffix = pdf ? QStringLiteral(".pdf") : QStringLiteral(".csv");
    const auto choice = platform::GetSaveFileName(
        this, pdf ? QStringLiteral("PDF 文件 (*.pdf)|*.pdf||") : QStringLiteral("CSV 文件 (*.csv)|*.csv||"),
        QStringLiteral("审计记录") + suffix);
    if (!choice) {
        return;
    }
    QString path = choice->path;
    // "march" becomes "march.pdf" and "march.csv" exported as PDF becomes "march.csv.pdf", while
    // "March.PDF" is kept, as case does not count.
    if (!path.endsWith(suffix, Qt::CaseInsensitive)) {
        path += suffix;
    }
    // The audit entry and the message name the file by this path, so it must not depend on the
    // current directory.
    path = QFileInfo(path).absoluteFilePath();
    report::AuditDocument doc;
    doc.filter = FilterLines();
    // Empty when no verification has been shown in this window yet.
    doc.verification = verificationLines_;
    doc.archive = ArchiveLocationText();
    doc.generatedAt = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    for (const archive::AuditEntry& e : shown_) {
        report::AuditRow row;
        row.when = LocalTime(e.whenUtc).toStdString();
        row.user = e.user;
        if (e.role) {
            // The same fallback as in UserShown(), but the role goes into a field of its own
            // instead of brackets after the user.
            const auto role = accounts::RoleFromKey(*e.role);
            row.role = role ? accounts::RoleName(*role) : *e.role;
        }
        row.place = e.link + " · 地址 " + std::to_string(e.address);
        row.operation = operations::ShownOperation(e.operation, e.valuesSent);
        row.values = e.valuesSent;
        row.before = e.valuesBefore.value_or(std::string());
        row.reason = e.reason.value_or(std::string());
        row.result = e.result;
        doc.rows.push_back(std::move(row));
    }
    std::optional<std::string> failure;
    {
        // The wait cursor ends with this block, before the message box opens.
        platform::CWaitCursor busy;
        failure = pdf ? report::WriteAuditPdf(doc, path.toStdString()) : report::WriteAuditCsv(doc, path.toStdString());
    }
    const QString what = QStringLiteral("审计记录（%1 条）").arg(doc.rows.size());
    std::optional<std::string> audited;
    // An export is recorded once the file has been written, so a failed one leaves no entry saying
    // it was done. If the record itself cannot be stored, the file stays and the message says so.
    if (!failure) {
        audited = AppendWindowAudit({}, accounts::Right::Export, "导出审计记录",
                                    ValuesJson({{"format", pdf ? QStringLiteral("pdf") : QStringLiteral("csv")},
                                                {"file", path},
                                                {"entries", QString::number(doc.rows.size())}}),
                                    "已导出");
    }
    platform::MessageBox(this, failure ? what + QStringLiteral("未能导出：") + Q(*failure)
                                       : what + QStringLiteral("已导出到 ") + path +
                                             (audited ? QStringLiteral("\n审计记录未能存入档案：") + Q(*audited)
                                                      : QString()));
}

// Fills the table in the order given, then shares out the widths. Clearing deletes the old items,
// which the tree owns.
void CAuditDlg::List(const std::vector<archive::AuditEntry>& entries) {
    entries_->clear();
    QTreeWidgetItem* last = nullptr;
    for (const archive::AuditEntry& e : entries) {
        last = new QTreeWidgetItem(entries_, {LocalTime(e.whenUtc), UserShown(e), Q(e.link),
                                              QString::number(e.address),
                                              Q(operations::ShownOperation(e.operation, e.valuesSent)),
                                              Q(e.result), Q(e.reason.value_or(std::string())),
                                              Q(e.valuesBefore.value_or(std::string())), Q(e.valuesSent)});
        // These columns can be cut short by the width limits or the window, so their whole text is
        // in the tooltip.
        for (const int c : {kLink, kOperation, kResult, kReason, kBefore, kValues}) {
            last->setToolTip(c, last->text(c));
        }
    }
    int used = 0;
    for (int c = 0; c < kValues; ++c) {
        entries_->resizeColumnToContents(c);
        if (entries_->columnWidth(c) > kMostWidth[c]) {
            entries_->setColumnWidth(c, kMostWidth[c]);
        }
        // The result column is left out of the sum because its width is settled last, from what
        // the others leave.
        if (c != kResult) {
            used += entries_->columnWidth(c);
        }
    }
    // With a viewport of 980 and 700 used, 980 − 700 − 120 leaves 160, so a result column of 320
    // shrinks to 160. With 820 used just 40 is left, and the max holds the column at kLeastResult,
    // 90; the values column then gets less than its 120.
    const int room = entries_->viewport()->width() - used - kLeastValues;
    if (entries_->columnWidth(kResult) > room) {
        entries_->setColumnWidth(kResult, std::max(kLeastResult, room));
    }
    // An empty list has no last row to scroll to.
    if (last != nullptr) {
        entries_->scrollToItem(last, QAbstractItemView::PositionAtBottom);
        // Again once the layout has settled (a scroll bar come or gone).
        QMetaObject::invokeMethod(entries_, &QTreeWidget::scrollToBottom, Qt::QueuedConnection);
    }
}

}  // namespace ravex::app
