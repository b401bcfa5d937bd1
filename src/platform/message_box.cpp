#include "platform/message_box.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QWidget>

#include <atomic>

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

class QtMessageSink final : public IMessageSink {
public:
    void ShowMessage(QWidget* parent, const QString& text, const QString& caption,
                     MessageIcon icon) override {
        QMessageBox box(ToQt(icon), caption, text, QMessageBox::Ok, parent);
        box.exec();
    }

    std::optional<QString> GetSaveFileName(QWidget* parent, const QString& caption,
                                           const QString& defaultName,
                                           const QString& filter) override {
        const QString path = QFileDialog::getSaveFileName(parent, caption, defaultName, filter);
        if (path.isEmpty()) {
            return std::nullopt;
        }
        return path;
    }
};

std::atomic<IMessageSink*> g_pSink{nullptr};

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

void MessageBox(QWidget* parent, const QString& text, const QString& caption, MessageIcon icon) {
    const QString shownCaption = CaptionOrAppName(caption);
    RunOnUiThread([&] { Sink().ShowMessage(parent, text, shownCaption, icon); });
}

std::optional<QString> GetSaveFileName(QWidget* parent, const QString& caption,
                                       const QString& defaultName, const QString& filter) {
    std::optional<QString> chosen;
    RunOnUiThread([&] { chosen = Sink().GetSaveFileName(parent, caption, defaultName, filter); });
    return chosen;
}

ScopedMessageSink::ScopedMessageSink(IMessageSink* sink) : m_pPrevious(g_pSink.exchange(sink)) {}

ScopedMessageSink::~ScopedMessageSink() {
    g_pSink.store(m_pPrevious);
}

}  // namespace ravex::platform
