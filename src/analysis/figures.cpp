/*
 * Formats figures as text with fixed printf patterns or plain joining; the functions share no
 * state and do not depend on the order of calls.
 */
#include "analysis/figures.h"

#include <cstdio>

namespace ravex::analysis {

std::string ValueText(double value) {
    // The list's own format, so that a figure equals the row it comes from
    // ("-0.0" included).
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string ValueText(const std::optional<double>& value) {
    return value ? ValueText(*value) : std::string("ERR");
}

std::string MktText(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

std::string DurationText(Minutes minutes) {
    // Clipped first because / and % keep the sign: -5 would otherwise print as "0:-5".
    if (minutes < 0)
        minutes = 0;
    char text[64];
    // Hours are not carried into days: 1565 minutes are 26 hours and 5 minutes, padded to "26:05".
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(minutes / 60),
                  static_cast<long long>(minutes % 60));
    return text;
}

std::string ListTimeText(Minutes m) {
    const CivilTime t = CivilFromMinutes(m);
    char text[64];
    std::snprintf(text, sizeof text, "%04d年%02d月%02d日%02d时%02d分", t.year, t.month, t.day,
                  t.hour, t.minute);
    return text;
}

std::string UnitText(Quantity quantity) {
    return quantity == Quantity::Temperature ? "°C" : "%RH";
}

std::string RepeatedStampsText(int records) {
    return "存在重复时间的记录 " + std::to_string(records) + " 条";
}

}  // namespace ravex::analysis
