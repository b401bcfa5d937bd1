#include "archive/stored_record.h"

#include <cmath>
#include <cstdio>
#include <regex>

namespace ravex::archive {

std::string StampFromTimeText(const std::string& time) {
    static const std::regex shape("^(\\d+)年(\\d+)月(\\d+)日(\\d+)时(\\d+)分$");
    std::smatch m;
    if (!std::regex_match(time, m, shape))
        return time;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", std::stoi(m[1]), std::stoi(m[2]),
                  std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]));
    return text;
}

std::string TimeTextFromStamp(const std::string& stamp) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    if (std::sscanf(stamp.c_str(), "%d-%d-%d %d:%d", &y, &mo, &d, &h, &mi) != 5)
        return stamp;
    char text[64];
    std::snprintf(text, sizeof text, "%d年%02d月%02d日%02d时%02d分", y, mo, d, h, mi);
    return text;
}

std::int64_t ToTenths(double value) {
    return std::llround(value * 10.0);
}
double FromTenths(std::int64_t tenths) {
    return static_cast<double>(tenths) / 10.0;
}

StoredRecord FromStandard(const protocol::StandardRecord& r, protocol::LoggerKind kind) {
    StoredRecord s;
    s.stamp = StampFromTimeText(r.time);
    s.channel1 = ToTenths(r.channel1);
    // A one-channel logger's second channel is shown as "ERR": there is none.
    if (protocol::HasChannel2(protocol::ChannelCount(kind)))
        s.channel2 = ToTenths(r.channel2);
    return s;
}

StoredRecord FromLabel(int labelId, const protocol::HistoryRecord& r) {
    StoredRecord s;
    s.labelId = labelId;
    s.stamp = StampFromTimeText(r.m_strTime);
    s.channel1 = ToTenths(r.m_dChannel1);
    // The labels send exactly -100.0 for a missing second channel.
    if (r.m_dChannel2 != -100.0)
        s.channel2 = ToTenths(r.m_dChannel2);
    s.alarm = r.m_nAlarm;
    return s;
}

}  // namespace ravex::archive
