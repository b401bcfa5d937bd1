/*
 * Turns a report's settings and analysed series into the short texts and summary values that its
 * outputs show. The text functions depend on their arguments alone. Period, record count and
 * interval are gathered from each series' analysis, so they are meaningful only once the series
 * have been analysed.
 */
#include "report/report_texts.h"

#include <algorithm>
#include <cstdio>

#include "analysis/figures.h"

namespace ravex::report {

using analysis::Minutes;
using analysis::Quantity;

std::string KindText(protocol::LoggerKind kind) {
    return protocol::LoggerKindCaption(kind);
}

std::string QuantityWord(Quantity quantity) {
    return quantity == Quantity::Humidity ? "湿度" : "温度";
}

std::string ChannelName(int channel) {
    return "通道" + std::to_string(channel + 1);
}

std::string ChannelTitle(int channel, Quantity quantity) {
    return ChannelName(channel) + " " + QuantityWord(quantity) + " (" +
           analysis::UnitText(quantity) + ")";
}

std::string DirectionText(bool above) {
    return above ? "超上限" : "超下限";
}

// A record without an alarm byte counts as 0 and so reads "否".
std::string AlarmText(const std::optional<int>& alarm) {
    return alarm.value_or(0) >= 1 ? "是" : "否";
}

std::string EnergyText(double kilojoules) {
    char text[32];
    // Six significant digits, not six decimals: 83.14472 becomes "83.1447". From 1000000 up, %g
    // changes to exponent form.
    std::snprintf(text, sizeof text, "%.6g", kilojoules);
    return text;
}

std::string LimitsText(const analysis::Limits& limits) {
    if (!limits.Any()) {
        return "未设定";
    }
    std::string text;
    if (limits.lower) {
        text = "下限 " + analysis::ValueText(*limits.lower);
    }
    if (limits.upper) {
        // The two spaces go in only after a lower limit, so an upper limit alone starts the text.
        text +=
            (text.empty() ? "" : "  ") + std::string("上限 ") + analysis::ValueText(*limits.upper);
    }
    return text;
}

std::vector<Quantity> ReportQuantities(const ReportInput& input) {
    return analysis::ChannelQuantities(input.logger.kind);
}

std::optional<Period> ReportPeriod(const ReportInput& input) {
    std::optional<Minutes> first;
    std::optional<Minutes> last;
    // Series without stamps are passed over. Two series covering 10 to 50 and 30 to 80 give 10 to
    // 80.
    for (const SeriesReport& s : input.series) {
        if (s.analysis.first) {
            first = first ? std::min(*first, *s.analysis.first) : *s.analysis.first;
        }
        if (s.analysis.last) {
            last = last ? std::max(*last, *s.analysis.last) : *s.analysis.last;
        }
    }
    const std::optional<Minutes> from = input.from ? input.from : first;
    const std::optional<Minutes> to = input.to ? input.to : last;
    if (!from && !to) {
        return std::nullopt;
    }
    return Period{from.value_or(*to), to.value_or(*from)};
}

int ReportRecordCount(const ReportInput& input) {
    std::size_t count = 0;
    for (const SeriesReport& s : input.series) {
        // Counts from the analysis, not from `samples`, which stays empty when a streamed report
        // does not keep them.
        count += static_cast<std::size_t>(s.analysis.records);
    }
    return static_cast<int>(count);
}

std::optional<Minutes> ReportInterval(const ReportInput& input) {
    for (const SeriesReport& s : input.series) {
        if (s.analysis.interval) {
            return s.analysis.interval;
        }
    }
    return std::nullopt;
}

bool HasLabels(const ReportInput& input) {
    return protocol::IsLabelNetwork(input.logger.kind);
}

}  // namespace ravex::report
