// Widget-test support: one QApplication on the offscreen platform for the
// whole test program, and a message sink that records every box and answers
// the save-file dialog without a modal loop.
#pragma once

#include <gtest/gtest.h>

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "platform/message_box.h"

namespace ravex::test {

// The program's QApplication (offscreen unless QT_QPA_PLATFORM says otherwise),
// created on first use and destroyed after the last test. First it points
// XDG_DATA_HOME and XDG_CONFIG_HOME at a temporary directory of this test
// program.
void EnsureQtApplication();
// That directory.
QString TemporaryHome();

// Runs the event loop until `done` says yes (true) or `timeoutMs` have passed
// (false): for what a worker thread or a queued call finishes.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs);

// Base fixture for widget tests.
class QtTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureQtApplication(); }
};

struct RecordedMessage {
    QPointer<QWidget> parent;
    QString text;
    QString caption;
    platform::MessageIcon icon;
};

struct RecordedFileDialog {
    QString filter;
    QString proposedName;
};

class RecordingMessageSink : public platform::IMessageSink {
public:
    // `savePath` (with `filterIndex`) is the answer of every save-file dialog;
    // nothing = cancelled.
    explicit RecordingMessageSink(std::optional<QString> savePath = std::nullopt)
        : savePath(std::move(savePath)) {}

    void ShowMessage(QWidget* parent, const QString& text, const QString& caption,
                     platform::MessageIcon icon) override;
    std::optional<platform::SaveFileChoice> GetSaveFileName(QWidget* parent, const QString& filter,
                                                            const QString& proposedName) override;
    void Beep() override { ++beeps; }

    QStringList Texts() const;
    void Clear();

    std::optional<QString> savePath;
    int filterIndex = 1;
    std::vector<RecordedMessage> messages;
    // Called with each message as it is shown, as if while its box is open.
    std::function<void(const QString&)> onShow;
    std::vector<RecordedFileDialog> fileDialogs;
    int beeps = 0;
};

// A recording sink installed for its own lifetime.
class ScopedMessageRecorder : public RecordingMessageSink {
public:
    explicit ScopedMessageRecorder(std::optional<QString> savePath = std::nullopt)
        : RecordingMessageSink(std::move(savePath)) {}

private:
    platform::ScopedMessageSink m_scope{this};
};

}  // namespace ravex::test
