/*
 * Converts downloaded records to the archive's form and back, with the text stamp as the part that
 * can fail. FromStandard and FromLabel write it through StoredStamp; RecordOf reads it back
 * through RecordStampOf and gives nothing when that does. Channel values pass between the two
 * forms as integer tenths, without going through floating point.
 */
#include "archive/stored_record.h"

#include <cmath>
#include <cstdio>
#include <optional>

namespace ravex::archive {

std::string TimeTextFromStamp(const std::string& stamp) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    // A stamp that does not yield all five numbers comes back unchanged, so the caller still has a
    // text to show.
    if (std::sscanf(stamp.c_str(), "%d-%d-%d %d:%d", &y, &mo, &d, &h, &mi) != 5)
        return stamp;
    char text[64];
    std::snprintf(text, sizeof text, "%d年%02d月%02d日%02d时%02d分", y, mo, d, h, mi);
    return text;
}

// Rounds to the nearest tenth, halves away from zero: 21.25 becomes 213 and -21.25 becomes -213.
std::int64_t ToTenths(double value) {
    return std::llround(value * 10.0);
}
double FromTenths(std::int64_t tenths) {
    return static_cast<double>(tenths) / 10.0;
}

// Compares neighbours only. Three equal stamps in a row count as 2, and an empty series gives 0.
int RepeatedStamps(const std::vector<StoredRecord>& series) {
    int n = 0;
    for (std::size_t i = 1; i < series.size(); ++i)
        n += series[i].stamp == series[i - 1].stamp ? 1 : 0;
    return n;
}

// The zero padding makes text order equal time order for four-digit years.
std::string StoredStamp(const protocol::RecordStamp& stamp) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", stamp.year, stamp.month, stamp.day,
                  stamp.hour, stamp.minute);
    return text;
}

std::optional<protocol::RecordStamp> RecordStampOf(const std::string& stamp) {
    // Read as the list's time text has always been made from it.
    protocol::RecordStamp s;
    if (std::sscanf(stamp.c_str(), "%d-%d-%d %d:%d", &s.year, &s.month, &s.day, &s.hour,
                    &s.minute) != 5)
        return std::nullopt;
    return s;
}

StoredRecord FromStandard(const protocol::Record& r, protocol::LoggerKind kind) {
    StoredRecord s;
    s.stamp = StoredStamp(r.stamp);
    s.channel1 = r.channel1;
    // A one-channel logger's second channel is shown as "ERR": there is none.
    if (protocol::HasChannel2(protocol::ChannelCount(kind)))
        s.channel2 = r.channel2;
    return s;
}

StoredRecord FromLabel(int labelId, const protocol::Record& r) {
    StoredRecord s;
    s.labelId = labelId;
    s.stamp = StoredStamp(r.stamp);
    s.channel1 = r.channel1;
    s.channel2 = r.channel2;  // nothing where the label sent none
    s.alarm = r.alarm.value_or(0);
    return s;
}

std::optional<protocol::Record> RecordOf(const StoredRecord& stored) {
    const auto stamp = RecordStampOf(stored.stamp);
    if (!stamp)
        return std::nullopt;
    protocol::Record r;
    r.stamp = *stamp;
    r.channel1 = static_cast<int>(stored.channel1.value_or(0));
    if (stored.channel2)
        r.channel2 = static_cast<int>(*stored.channel2);
    r.alarm = stored.alarm;
    return r;
}

}  // namespace ravex::archive
