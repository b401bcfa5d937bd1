// Small pieces the window benchmarks share: a steady-clock stopwatch and a
// message sink that records every box and answers the save dialog, so that no
// modal loop ever stops a measurement.
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>

#include "protocol/history_records.h"
#include "protocol/frame.h"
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
    std::optional<platform::SaveFileChoice> GetSaveFileName(QWidget*, const QString&,
                                                            const QString&) override {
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

// The pieces of a logger's bulk reply: the stamp of step k (ten minutes a
// step from 03-01 00:00 of 2010, the day cycling through 28), a value in
// tenths, and the frame around a payload.
inline void PutStamp(protocol::Bytes& out, int k) {
    const int minutes = k * 10;
    out.insert(out.end(), {0x10, 0x03, protocol::EncodeBcd(1 + (minutes / 1440) % 28),
                           protocol::EncodeBcd((minutes / 60) % 24), protocol::EncodeBcd(minutes % 60)});
}

inline void PutTenths(protocol::Bytes& out, int tenths) {
    const auto v = static_cast<std::uint16_t>(tenths);
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline protocol::Bytes Bulk(const protocol::Bytes& payload) {
    protocol::Bytes bulk(protocol::kBulkHeadLength, 0);
    bulk[0] = protocol::kReplyStart;
    bulk.reserve(payload.size() + protocol::kBulkOverhead);
    bulk.insert(bulk.end(), payload.begin(), payload.end());
    bulk.push_back(protocol::kEndMark);
    bulk.push_back(protocol::ComputeFrameChecksum(bulk.data(), static_cast<int>(bulk.size())));
    return bulk;
}

// A bulk reply of `n` records ten minutes apart, as a logger sends it.
inline protocol::Bytes BulkReply(int n) {
    protocol::Bytes records;
    records.reserve(static_cast<std::size_t>(n) * protocol::kRecordLength);
    for (int k = 0; k < n; ++k) {
        PutStamp(records, k);
        PutTenths(records, 200 + k % 100);
        PutTenths(records, 550 - k % 50);
        records.push_back(0);
    }
    return Bulk(records);
}

}  // namespace ravex::bench
