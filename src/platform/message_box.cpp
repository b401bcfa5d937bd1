#include "platform/message_box.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QMessageBox>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/application.h"

namespace ravex::platform {

namespace {

QMessageBox::Icon ToQt(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information:
            return QMessageBox::Information;
        case MessageIcon::Warning:
            return QMessageBox::Warning;
        case MessageIcon::Stop:
            return QMessageBox::Critical;
        case MessageIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

// Qt sizes a box by its text alone, so a short message got a box whose
// title bar cut the caption to "…". Sized once shown, as Qt does its own.
class CMessageBox final : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        int wanted = MessageBoxWidthForTitle(windowTitle());
        if (const QScreen* shown = screen()) {
            wanted = std::min(wanted, shown->availableGeometry().width());
        }
        if (width() < wanted) {
            setFixedWidth(wanted);
        }
    }
};

class QtMessageSink final : public IMessageSink {
public:
    void ShowMessage(QWidget* parent, const QString& text, const QString& caption,
                     MessageIcon icon) override {
        CreateMessageBox(parent, text, caption, icon)->exec();
    }

    std::optional<SaveFileChoice> GetSaveFileName(QWidget* parent, const QString& filter,
                                                  const QString& proposedName) override {
        const QStringList filters = NameFiltersFromFrameworkFilter(filter);
        QFileDialog dialog(parent);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.setNameFilters(filters);
        if (!proposedName.isEmpty()) {
            dialog.selectFile(proposedName);
        }
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return std::nullopt;
        }
        const int index = static_cast<int>(filters.indexOf(dialog.selectedNameFilter()));
        return SaveFileChoice{dialog.selectedFiles().first(), index < 0 ? 1 : index + 1};
    }

    void Beep() override { QApplication::beep(); }
};

std::atomic<IMessageSink*> g_pSink{nullptr};

std::mutex g_followUpMutex;
MessageFollowUp g_followUp;
// Kept per thread, so a follow-up running on one thread does not suppress the follow-up of a box
// shown from another.
thread_local bool t_inFollowUp = false;

IMessageSink& Sink() {
    static QtMessageSink real;
    IMessageSink* installed = g_pSink.load();
    return installed ? *installed : real;
}

// A box without a caption carries the program's name, as the framework's boxes do.
QString CaptionOrAppName(const QString& caption) {
    if (!caption.isEmpty()) {
        return caption;
    }
    const QString name = QGuiApplication::applicationDisplayName();
    return name.isEmpty() ? QStringLiteral("RavexTool") : name;
}

}  // namespace

int MessageBoxWidthForTitle(const QString& caption) {
    // Title bars draw their text bold; the icon, the buttons and the margins
    // around them take about eight lines' height beside it.
    QFont title = QApplication::font();
    title.setBold(true);
    const QFontMetrics metrics(title);
    return metrics.horizontalAdvance(caption) + 8 * metrics.height();
}

std::unique_ptr<QMessageBox> CreateMessageBox(QWidget* parent, const QString& text,
                                              const QString& caption, MessageIcon icon) {
    return std::make_unique<CMessageBox>(ToQt(icon), caption, text, QMessageBox::Ok, parent);
}

QStringList NameFiltersFromFrameworkFilter(const QString& filter) {
    QStringList filters;
    const QStringList parts = filter.split(QLatin1Char('|'));
    // Walks the parts in pairs. "Text (*.txt)|*.txt|CSV|*.csv||" splits into six parts, the last
    // two empty: the first two pairs give "Text (*.txt)" and "CSV (*.csv)", the third stops the
    // loop. A last description without a pattern is dropped.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        const QString& pattern = parts[i + 1];
        if (description.isEmpty()) {
            break;  // the "||" that ends the list
        }
        const QString shown = QStringLiteral("(%1)").arg(pattern);
        filters.append(description.endsWith(shown) ? description
                                                   : QStringLiteral("%1 %2").arg(description, shown));
    }
    return filters;
}

void MessageBox(QWidget* parent, const QString& text, const QString& caption, MessageIcon icon) {
    const QString shownCaption = CaptionOrAppName(caption);
    RunOnUiThread([&] { Sink().ShowMessage(parent, text, shownCaption, icon); });
    // Without this return, a follow-up that shows a box would start itself again from that box.
    if (t_inFollowUp) {
        return;
    }
    MessageFollowUp followUp;
    {
        // Only the copy is made under the lock. The follow-up runs after its release, so it can
        // call SetMessageFollowUp without deadlocking on this non-recursive mutex.
        std::lock_guard<std::mutex> lock(g_followUpMutex);
        followUp = g_followUp;
    }
    if (followUp) {
        t_inFollowUp = true;
        followUp(parent);
        t_inFollowUp = false;
    }
}

void SetMessageFollowUp(MessageFollowUp followUp) {
    std::lock_guard<std::mutex> lock(g_followUpMutex);
    g_followUp = std::move(followUp);
}

std::optional<SaveFileChoice> GetSaveFileName(QWidget* parent, const QString& filter,
                                              const QString& proposedName) {
    std::optional<SaveFileChoice> chosen;
    RunOnUiThread([&] { chosen = Sink().GetSaveFileName(parent, filter, proposedName); });
    return chosen;
}

void MessageBeep() {
    Sink().Beep();
}

// Keeping the earlier pointer lets guards nest, provided they are destroyed in reverse order. The
// sink is not owned and must outlive the guard.
ScopedMessageSink::ScopedMessageSink(IMessageSink* sink) : m_pPrevious(g_pSink.exchange(sink)) {}

ScopedMessageSink::~ScopedMessageSink() {
    g_pSink.store(m_pPrevious);
}

}  // namespace ravex::platform
