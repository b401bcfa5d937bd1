#include "app/frame_trace_dlg.h"

#include <QBrush>
#include <QCloseEvent>
#include <QColor>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QTableView>
#include <QVBoxLayout>

#include <chrono>
#include <iterator>

#include "platform/message_box.h"
#include "platform/readable_colour.h"
#include "platform/save_file.h"

namespace ravex::app {

namespace {

constexpr char kSaveFilter[] = "文本文件(*.txt)|*.txt||";
// A failed check, in red.
const QColor kFailureColour(0xB0, 0x00, 0x00);

// The window whose observer is installed; touched on the UI thread only. A
// second trace window takes the trace over, and the first one's hiding must
// then leave it alone.
CFrameTraceDlg* g_tracingWindow = nullptr;

QString TimeText(std::chrono::system_clock::time_point time) {
    const qint64 ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

bool IsFailure(link::ReplyCheck check) {
    return check == link::ReplyCheck::Invalid || check == link::ReplyCheck::Short ||
           check == link::ReplyCheck::NoReply;
}

}  // namespace

// --- CFrameTraceModel ---------------------------------------------------------

int CFrameTraceModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int CFrameTraceModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant CFrameTraceModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) {
        return {};
    }
    const link::FrameTraceEvent& event = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            return CellText(index.row(), index.column());
        case Qt::ForegroundRole:
            if (index.column() == kCheck && IsFailure(event.check)) {
                // The list draws on the palette's base, dark under a dark theme.
                return QBrush(platform::ReadableColour(
                    kFailureColour, QGuiApplication::palette().color(QPalette::Base)));
            }
            return {};
        case Qt::FontRole:
            if (index.column() == kBytes) {
                return QFontDatabase::systemFont(QFontDatabase::FixedFont);
            }
            return {};
        default:
            return {};
    }
}

QVariant CFrameTraceModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    switch (section) {
        case kTime:
            return QStringLiteral("时间");
        case kLink:
            return QStringLiteral("链路");
        case kDirection:
            return QStringLiteral("方向");
        case kBytes:
            return QStringLiteral("字节");
        case kCheck:
            return QStringLiteral("检查");
        default:
            return {};
    }
}

void CFrameTraceModel::Append(std::vector<link::FrameTraceEvent> events) {
    if (events.empty()) {
        return;
    }
    constexpr std::size_t kMax = kMaxTraceRows;
    // A batch larger than the table keeps only its newest events.
    const std::size_t skipped = events.size() > kMax ? events.size() - kMax : 0;
    const std::size_t incoming = events.size() - skipped;
    const std::size_t overflow =
        rows_.size() + incoming > kMax ? rows_.size() + incoming - kMax : 0;
    if (overflow > 0) {
        beginRemoveRows(QModelIndex(), 0, static_cast<int>(overflow) - 1);
        rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(overflow));
        endRemoveRows();
    }
    const int first = static_cast<int>(rows_.size());
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(incoming) - 1);
    rows_.insert(rows_.end(),
                 std::make_move_iterator(events.begin() + static_cast<std::ptrdiff_t>(skipped)),
                 std::make_move_iterator(events.end()));
    endInsertRows();
}

void CFrameTraceModel::Clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
}

QString CFrameTraceModel::CellText(int row, int column) const {
    if (row < 0 || row >= rowCount()) {
        return {};
    }
    const link::FrameTraceEvent& event = rows_[static_cast<std::size_t>(row)];
    switch (column) {
        case kTime:
            return TimeText(event.time);
        case kLink:
            return QString::fromStdString(event.link);
        case kDirection:
            return QString::fromStdString(link::DirectionText(event.direction));
        case kBytes:
            return QString::fromStdString(link::EventBytesText(event));
        case kCheck:
            return QString::fromStdString(link::EventCheckText(event));
        default:
            return {};
    }
}

QString CFrameTraceModel::RowLine(int row) const {
    QStringList cells;
    for (int column = 0; column < kColumnCount; ++column) {
        cells << CellText(row, column);
    }
    return cells.join(QLatin1Char('\t'));
}

// --- CFrameTraceDlg -------------------------------------------------------------

CFrameTraceDlg::CFrameTraceDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromUtf8(kFrameTraceCaption));
    // A tool window beside the main window, not a modal box in front of it.
    setModal(false);

    model_ = new CFrameTraceModel(this);
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("traceTable"));
    table_->setModel(model_);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    // Fixed row heights: a view of many thousand rows must not measure each one.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    QHeaderView* header = table_->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    // Wide enough for the longest usual text of each column (a 13-byte reply
    // in full); longer frames can be read by widening the column.
    const QFontMetrics metrics = table_->fontMetrics();
    const QFontMetrics fixed(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const auto fit = [&](int column, const char* sample) {
        const QFontMetrics& m = column == CFrameTraceModel::kBytes ? fixed : metrics;
        table_->setColumnWidth(column, m.horizontalAdvance(QString::fromUtf8(sample)) + 16);
    };
    fit(CFrameTraceModel::kTime, "2026-12-22 23:59:59.999");
    fit(CFrameTraceModel::kLink, "255.255.255.255:65535");
    fit(CFrameTraceModel::kDirection, "接收");
    fit(CFrameTraceModel::kBytes, "C2 01 07 00 06 26 12 22 08 10 26 55 BD");

    clear_ = new QPushButton(QStringLiteral("清除"), this);
    clear_->setObjectName(QStringLiteral("clearButton"));
    save_ = new QPushButton(QStringLiteral("保存..."), this);
    save_->setObjectName(QStringLiteral("saveButton"));
    close_ = new QPushButton(QStringLiteral("关闭"), this);
    close_->setObjectName(QStringLiteral("closeButton"));
    // Enter in the table must not press a button of its own accord.
    for (QPushButton* button : {clear_, save_, close_}) {
        button->setAutoDefault(false);
    }
    connect(clear_, &QPushButton::clicked, this, [this] { model_->Clear(); });
    connect(save_, &QPushButton::clicked, this, [this] { OnSave(); });
    connect(close_, &QPushButton::clicked, this, &QDialog::close);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(clear_);
    buttons->addWidget(save_);
    buttons->addStretch();
    buttons->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    layout->addLayout(buttons);
    resize(1000, 420);
}

CFrameTraceDlg::~CFrameTraceDlg() {
    // Before anything of ours goes: once this returns, no link calls us any more.
    StopTrace();
}

void CFrameTraceDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    StartTrace();
}

void CFrameTraceDlg::hideEvent(QHideEvent* event) {
    // Minimising hides the window spontaneously; it is still open and the
    // operator expects its rows to go on. Only a real hide or close ends it.
    if (!event->spontaneous()) {
        StopTrace();
    }
    QDialog::hideEvent(event);
}

void CFrameTraceDlg::closeEvent(QCloseEvent* event) {
    StopTrace();
    QDialog::closeEvent(event);
}

void CFrameTraceDlg::StartTrace() {
    if (g_tracingWindow == this) {
        return;
    }
    link::SetFrameObserver([this](const link::FrameTraceEvent& e) { Enqueue(e); });
    g_tracingWindow = this;
}

void CFrameTraceDlg::StopTrace() {
    if (g_tracingWindow != this) {
        return;
    }
    link::SetFrameObserver({});
    g_tracingWindow = nullptr;
}

void CFrameTraceDlg::Enqueue(const link::FrameTraceEvent& event) {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        queue_.push_back(event);
        // While the UI thread is busy (an exchange on it) the queue holds no
        // more than the table would.
        if (queue_.size() > static_cast<std::size_t>(kMaxTraceRows)) {
            queue_.pop_front();
        }
        if (takePosted_) {
            return;
        }
        takePosted_ = true;
    }
    QMetaObject::invokeMethod(this, [this] { TakeQueued(); }, Qt::QueuedConnection);
}

void CFrameTraceDlg::TakeQueued() {
    std::vector<link::FrameTraceEvent> events;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        events.assign(std::make_move_iterator(queue_.begin()),
                      std::make_move_iterator(queue_.end()));
        queue_.clear();
        takePosted_ = false;
    }
    if (events.empty()) {
        return;
    }
    // Follow the newest row only when the operator has not scrolled away from it.
    const QScrollBar* bar = table_->verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    model_->Append(std::move(events));
    if (atEnd) {
        table_->scrollToBottom();
    }
}

void CFrameTraceDlg::OnSave() {
    const auto choice = platform::GetSaveFileName(this, QString::fromUtf8(kSaveFilter));
    if (!choice || choice->path.isEmpty()) {
        return;
    }
    QString path = choice->path;
    if (QFileInfo(path).suffix().isEmpty()) {
        path += QStringLiteral(".txt");
    }
    SaveTo(path);
}

bool CFrameTraceDlg::WriteRows(QFileDevice& file) const {
    for (int row = 0; row < model_->rowCount(); ++row) {
        const QByteArray line = (model_->RowLine(row) + QLatin1Char('\n')).toUtf8();
        if (file.write(line) != line.size()) {
            return false;
        }
    }
    return true;
}

bool CFrameTraceDlg::SaveTo(const QString& path) {
    // Rows that arrived but are not in the table yet belong in the file too.
    TakeQueued();
    const bool ok = platform::SaveFileContents(
        path, [this](QFileDevice& file) { return WriteRows(file); });
    if (!ok) {
        platform::MessageBox(this, QString::fromUtf8(kMsgTraceSaveFailed),
                             QString::fromUtf8(kFrameTraceCaption), platform::MessageIcon::Warning);
    }
    return ok;
}

}  // namespace ravex::app
