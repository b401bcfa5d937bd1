// Application-wide pieces: running a call on the UI thread from a worker, the
// key filter that keeps Enter and Esc from the main window, the busy cursor,
// and the CJK font fallback.
#pragma once

#include <QJsonObject>

#include <string>

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

#include <QWidget>

namespace ravex::platform {

// Runs `f` on the UI thread and waits for it; runs it at once when called there.
void RunOnUiThread(const std::function<void()>& f);

// Enter and Esc key presses meant for `mainWindow` or any widget inside it are
// discarded before the widget sees them, whichever window is active; every
// other window (dialogs, message boxes, drop-down lists) gets them.
class CKeyFilter : public QObject {
    Q_OBJECT
public:
    explicit CKeyFilter(QObject* parent = nullptr) : QObject(parent) {}
    void SetMainWindow(QWidget* mainWindow) { m_mainWindow = mainWindow; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_mainWindow;
};

// A wait cursor for the lifetime of the object (a blocking exchange).
class CWaitCursor {
public:
    CWaitCursor();
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
};

// One operation on the logger that `source` gives (as the operator has set
// it up at this moment), under the busy cursor.
template <typename Source, typename Operation>
auto WithLogger(Source& source, Operation operation) {
    auto logger = source.CurrentLogger();
    CWaitCursor busy;
    return operation(logger);
}

// Compact JSON text of `values`, for an audit entry's values sent.
std::string CompactJson(const QJsonObject& values);

// The family to use for a template's font: the family itself when installed,
// else an installed CJK family (WenQuanYi Zen Hei, Noto Sans CJK, ...).
QString ResolveFontFamily(const QString& requested);

}  // namespace ravex::platform
