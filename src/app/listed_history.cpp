/*
 * Groups the listed rows into report series, one per label, with standard rows falling together
 * under an empty label. A row whose stamp gives no chart time is counted and skipped before a
 * series is looked up, so a label with only such rows gets no series. Values held in tenths become
 * decimals, 253 giving 25.3.
 */
#include "app/listed_history.h"

#include <algorithm>
#include <string>

#include "history/chart_data.h"

namespace ravex::app {

namespace {

std::optional<double> Value(const std::optional<int>& tenths) {
    if (!tenths) {
        return std::nullopt;
    }
    return *tenths / 10.0;
}

}  // namespace

ListedSeries SeriesOfListed(const std::vector<ListedRecord>& listed) {
    ListedSeries out;
    for (const ListedRecord& row : listed) {
        const auto stamp = history::ChartStampOf(row.record.stamp);
        if (!stamp) {
            ++out.rowsWithoutTime;
            continue;
        }
        const std::string label = row.labelId ? std::to_string(*row.labelId) : std::string();
        auto it = std::find_if(out.series.begin(), out.series.end(),
                               [&](const report::SeriesReport& s) { return s.label == label; });
        if (it == out.series.end()) {
            it = out.series.insert(out.series.end(), report::SeriesReport{});
            it->label = label;
        }
        analysis::Sample sample;
        sample.stamp = analysis::MinutesFromCivil(
            {stamp->year, stamp->month, stamp->day, stamp->hour, stamp->minute});
        sample.values = {row.record.channel1 / 10.0, Value(row.record.channel2)};
        if (row.labelId) {
            // Set only for rows with a label ID: a missing alarm gives 0, and an alarm of 3 gives
            // 1.
            sample.alarm = row.record.alarm.value_or(0) >= 1 ? 1 : 0;
        }
        it->samples.push_back(sample);
    }
    return out;
}

}  // namespace ravex::app
