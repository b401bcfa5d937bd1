#include "platform/application.h"

#include <QJsonDocument>

#include <QApplication>
#include <QCursor>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QThread>
#include <QWidget>

namespace ravex::platform {

void RunOnUiThread(const std::function<void()>& f) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        f();
        return;
    }
    QMetaObject::invokeMethod(
        app, [&f] { f(); }, Qt::BlockingQueuedConnection);
}

bool CKeyFilter::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Decided by the widget the key goes to, not by the active window: the two
    // differ when the window system's focus and Qt's disagree (no window
    // manager, focus following the mouse), and a stray Esc must never close
    // the main window then either.
    auto* target = qobject_cast<QWidget*>(watched);
    if ((type == QEvent::KeyPress || type == QEvent::ShortcutOverride) && m_mainWindow &&
        target != nullptr && target->window() == m_mainWindow) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

CWaitCursor::CWaitCursor() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

CWaitCursor::~CWaitCursor() {
    QApplication::restoreOverrideCursor();
}

QString ResolveFontFamily(const QString& requested) {
    if (QFontDatabase::hasFamily(requested)) {
        return requested;
    }
    // Micro Hei comes late: its degree-Celsius sign (U+2103) is an empty glyph.
    static const char* const kCjkFamilies[] = {
        "WenQuanYi Zen Hei",   "Noto Sans CJK SC",  "Noto Sans SC",   "Source Han Sans SC",
        "WenQuanYi Micro Hei", "Noto Serif CJK SC", "AR PL UMing CN", "Droid Sans Fallback",
    };
    for (const char* family : kCjkFamilies) {
        if (QFontDatabase::hasFamily(QString::fromLatin1(family))) {
            return QString::fromLatin1(family);
        }
    }
    const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    if (!chinese.isEmpty()) {
        return chinese.front();
    }
    return requested;  // fontconfig's own fallback is all that is left
}

std::string CompactJson(const QJsonObject& values) {
    return QJsonDocument(values).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace ravex::platform
