// Every message box and file dialog of the program goes through one seam, so
// that tests can record the texts and answer without a modal loop.
#pragma once

#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace ravex::platform {

enum class MessageIcon { None, Information, Warning, Stop };

class IMessageSink {
public:
    virtual ~IMessageSink() = default;
    // A modal box with one OK button.
    virtual void ShowMessage(QWidget* parent, const QString& text, const QString& caption,
                             MessageIcon icon) = 0;
    // The save-file dialog: the chosen path, or nothing when cancelled.
    // `filter` in Qt's form, e.g. "文本文件 (*.txt);;CSV (*.csv)".
    virtual std::optional<QString> GetSaveFileName(QWidget* parent, const QString& caption,
                                                   const QString& defaultName,
                                                   const QString& filter) = 0;
};

// The real boxes (QMessageBox, QFileDialog) unless a test installed its own.
// Safe to call from a worker thread: the box is shown on the UI thread and the
// call waits for it.
void MessageBox(QWidget* parent, const QString& text, const QString& caption = QString(),
                MessageIcon icon = MessageIcon::None);
std::optional<QString> GetSaveFileName(QWidget* parent, const QString& caption,
                                       const QString& defaultName, const QString& filter);

// Installs a sink for the lifetime of the returned guard (tests).
class ScopedMessageSink {
public:
    explicit ScopedMessageSink(IMessageSink* sink);
    ~ScopedMessageSink();
    ScopedMessageSink(const ScopedMessageSink&) = delete;
    ScopedMessageSink& operator=(const ScopedMessageSink&) = delete;

private:
    IMessageSink* m_pPrevious;
};

}  // namespace ravex::platform
