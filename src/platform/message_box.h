// Every message box and file dialog of the program goes through one seam, so
// that tests can record the texts and answer without a modal loop.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QMessageBox;
class QWidget;

namespace ravex::platform {

enum class MessageIcon { None, Information, Warning, Stop };

// What the operator chose in a save-file dialog.
struct SaveFileChoice {
    QString path;         // the full path as chosen, nothing appended
    int filterIndex = 1;  // the chosen filter's position, counted from 1
    bool operator==(const SaveFileChoice&) const = default;
};

// The framework's filter form, description and pattern separated by '|' and
// the list ended by "||" ("Text (*.txt)|*.txt|CSV|*.csv||"), as Qt name
// filters; a description that does not show its pattern gets it added.
QStringList NameFiltersFromFrameworkFilter(const QString& filter);

class IMessageSink {
public:
    virtual ~IMessageSink() = default;
    // A modal box with one OK button.
    virtual void ShowMessage(QWidget* parent, const QString& text, const QString& caption,
                             MessageIcon icon) = 0;
    // The save-file dialog (no default extension, no overwrite prompt): the
    // choice, or nothing when cancelled. `filter` in the framework's form
    // (see NameFiltersFromFrameworkFilter); `proposedName` the file name the
    // dialog starts with (empty: none).
    virtual std::optional<SaveFileChoice> GetSaveFileName(QWidget* parent, const QString& filter,
                                                          const QString& proposedName) = 0;
    // The warning sound (a refused key).
    virtual void Beep() = 0;
};

// The real boxes (QMessageBox, QFileDialog) unless a test installed its own.
// Safe to call from a worker thread: the box is shown on the UI thread and the
// call waits for it.
void MessageBox(QWidget* parent, const QString& text, const QString& caption = QString(),
                MessageIcon icon = MessageIcon::None);
std::optional<SaveFileChoice> GetSaveFileName(QWidget* parent, const QString& filter,
                                              const QString& proposedName = QString());
// Runs on the thread that called MessageBox once its box has closed, with that
// box's parent, so that a further box can follow the first one and never sit
// beside it. Boxes shown from within the follow-up get none. Empty: nothing.
using MessageFollowUp = std::function<void(QWidget* parent)>;
void SetMessageFollowUp(MessageFollowUp followUp);
// The warning sound, on the UI thread.
void MessageBeep();

// The real box that MessageBox shows (unless a test installed its sink), not
// yet shown: once shown it is at least MessageBoxWidthForTitle(caption) wide
// (no wider than the screen), so that the title bar shows the caption whole.
std::unique_ptr<QMessageBox> CreateMessageBox(QWidget* parent, const QString& text,
                                              const QString& caption, MessageIcon icon);
// The width a window needs for `caption` in its title bar, with the bar's
// icon and buttons beside it.
int MessageBoxWidthForTitle(const QString& caption);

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
