// Small pieces the window benchmarks share: a steady-clock stopwatch and a
// message sink that records every box and answers the save dialog, so that no
// modal loop ever stops a measurement.
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

#include "platform/message_box.h"

namespace ravex::bench {

using Clock = std::chrono::steady_clock;

inline double Between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}
inline double Since(Clock::time_point t) { return Between(t, Clock::now()); }

// Boxes are recorded; the save dialog answers with `savePath` and
// `filterIndex`, or is cancelled while `savePath` is empty.
class RecordedBoxes : public platform::IMessageSink {
public:
    void ShowMessage(QWidget*, const QString& text, const QString&, platform::MessageIcon) override {
        texts.append(text);
    }
    std::optional<platform::SaveFileChoice> GetSaveFileName(QWidget*, const QString&) override {
        if (savePath.isEmpty()) {
            return std::nullopt;
        }
        return platform::SaveFileChoice{savePath, filterIndex};
    }
    void Beep() override {}

    QStringList texts;
    QString savePath;
    int filterIndex = 1;
};

}  // namespace ravex::bench
