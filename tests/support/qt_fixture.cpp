/*
 * Gives widget tests one shared QApplication, a throwaway home directory, an event-pumping wait
 * and a message sink that records instead of opening boxes. A global test environment calls
 * EnsureQtApplication before the first test; that redirects the XDG directories first and creates
 * the application second, so Qt sees the temporary paths from the start. Later calls find both in
 * place and change nothing.
 */
#include "support/qt_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

namespace ravex::test {

namespace {

// QApplication keeps a reference to argc and uses argv for its whole life, so these have static
// storage.
int g_argc = 1;
char g_programName[] = "ravex-widget-test";
char* g_argv[] = {g_programName, nullptr};
std::unique_ptr<QApplication> g_app;
// The settings and the archive of this test program, removed at its end.
std::unique_ptr<QTemporaryDir> g_home;

// Nothing a window stores (settings, downloads kept in the archive) reaches
// the real ~/.config or ~/.local/share.
void UseTemporaryHome() {
    if (g_home) {
        return;
    }
    // Stays set even when the directory is invalid, so the failure is reported once and not on
    // every call.
    g_home = std::make_unique<QTemporaryDir>();
    if (!g_home->isValid()) {
        ADD_FAILURE() << "no temporary directory for the settings and the archive";
        return;
    }
    qputenv("XDG_DATA_HOME", QFile::encodeName(g_home->filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(g_home->filePath(QStringLiteral("config"))));
}

// Tears the application down after the last test, inside main, while Qt's own
// globals still exist.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override { EnsureQtApplication(); }
    void TearDown() override {
        if (g_app) {
            QApplication::closeAllWindows();
            QApplication::processEvents();
            g_app.reset();
        }
    }
};

// Registered during static initialisation, ahead of RUN_ALL_TESTS; googletest owns and deletes the
// object.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // Checked after done(), so a timeout of 0 still tests the condition at least once.
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns at once when nothing is pending; the sleep keeps the loop from
        // spinning.
        QThread::msleep(2);
    }
    return true;
}

QString TemporaryHome() {
    UseTemporaryHome();
    return g_home ? g_home->path() : QString();
}

void EnsureQtApplication() {
    UseTemporaryHome();
    if (QApplication::instance() != nullptr) {
        return;
    }
    // The platform plugin is chosen in the QApplication constructor, so this must come first; a
    // value already set wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    g_app = std::make_unique<QApplication>(g_argc, g_argv);
    QApplication::setApplicationName(QStringLiteral("RavexTool"));
    QApplication::setApplicationDisplayName(QStringLiteral("RavexTool"));
}

void RecordingMessageSink::ShowMessage(QWidget* parent, const QString& text, const QString& caption,
                                       platform::MessageIcon icon) {
    // Recorded before the callback runs, so onShow can already find this message in the list.
    messages.push_back({parent, text, caption, icon});
    if (onShow) {
        onShow(text);  // while the box would be open
    }
}

std::optional<platform::SaveFileChoice> RecordingMessageSink::GetSaveFileName(
    QWidget*, const QString& filter, const QString& proposedName) {
    fileDialogs.push_back({filter, proposedName});
    // An unset savePath plays the user cancelling; the request is recorded either way.
    if (!savePath) {
        return std::nullopt;
    }
    return platform::SaveFileChoice{*savePath, filterIndex};
}

QStringList RecordingMessageSink::Texts() const {
    QStringList texts;
    for (const RecordedMessage& m : messages) {
        texts.append(m.text);
    }
    return texts;
}

// Drops only what was recorded: onShow, savePath and filterIndex keep their values.
void RecordingMessageSink::Clear() {
    messages.clear();
    fileDialogs.clear();
    beeps = 0;
}

}  // namespace ravex::test
