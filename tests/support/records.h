// Downloaded records for fixtures, written as the history list shows them:
// the time text and the channel values. The values become tenths as the
// archive has always rounded them; -100.0 is a label's missing channel 2.
#pragma once

#include <cmath>
#include <cstdlib>
#include <string_view>

#include "protocol/history_records.h"

namespace ravex::test {

inline protocol::RecordStamp StampOfText(std::string_view time) {
    const auto stamp = protocol::ParseRecordStampText(time);
    if (!stamp) {
        std::abort();  // a fixture written wrong
    }
    return *stamp;
}

inline int TenthsOf(double value) {
    return static_cast<int>(std::llround(value * 10.0));
}

inline protocol::Record StandardRecordOf(std::string_view time, double channel1, double channel2) {
    return {StampOfText(time), TenthsOf(channel1), TenthsOf(channel2), std::nullopt};
}

inline protocol::Record LabelRecordOf(std::string_view time, double channel1, double channel2,
                                      int alarm) {
    protocol::Record r{StampOfText(time), TenthsOf(channel1), std::nullopt, alarm};
    if (channel2 != -100.0) {
        r.channel2 = TenthsOf(channel2);
    }
    return r;
}

}  // namespace ravex::test
