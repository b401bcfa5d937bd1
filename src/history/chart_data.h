// What the history chart draws, taken from the cells of the history list as
// they stand: the stamps, the two channels with "ERR" left out, the axis
// titles of the logger kind and the alarm limits typed in the main window.
// Pure functions; the chart window turns the result into series.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "protocol/history_records.h"

namespace ravex::history {

// A record's stamp, read back from its list text.
struct ChartStamp {
    int year = 2000;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;

    friend bool operator==(const ChartStamp&, const ChartStamp&) = default;
    friend auto operator<=>(const ChartStamp&, const ChartStamp&) = default;
};

// The stamp of a time cell ("2026年12月22日07时05分"); nothing when the text
// is not of that form or names no real date and time (a record whose stamp
// bytes were no digits lists as e.g. "2165年165月...").
std::optional<ChartStamp> ParseStampText(std::string_view text);
// The same of a record's stamp as it came: nothing when it names no real date
// and time.
std::optional<ChartStamp> ChartStampOf(const protocol::RecordStamp& stamp);

// The value of a channel cell ("%.1f" text); nothing for "ERR", an empty
// cell or anything that is not entirely a number.
std::optional<double> ParseChannelCell(std::string_view text);

// The cells of one list row the chart reads. `label` is the label's ID cell
// of the label layout and empty in the standard one.
struct ChartCells {
    std::string label;
    std::string time;
    std::string channel1;
    std::string channel2;
};

struct ChartPoint {
    ChartStamp stamp;
    std::optional<double> channel1;
    std::optional<double> channel2;
};

// The points of one label (or of every row outside the label layout), in
// time order; rows of the same time keep their list order.
struct ChartLine {
    std::string label;
    std::vector<ChartPoint> points;
};

struct ChartData {
    // One line per label in the order the list first shows them; one line
    // with an empty label outside the label layout.
    std::vector<ChartLine> lines;
    // Rows left out entirely because their time cell names no time.
    int rowsWithoutTime = 0;
    // Channel values left out ("ERR" or no number), per channel.
    int channel1Missing = 0;
    int channel2Missing = 0;

    std::size_t PointCount() const;
    // The earliest and the latest stamp of all lines; nothing without points.
    std::optional<std::pair<ChartStamp, ChartStamp>> StampRange() const;
};

// The chart's points of the listed rows. With `channelCount` 1 channel 2 is
// not drawn and not counted as missing. Each label is a line of its own, so
// that the labels of one network never join into one zigzag.
ChartData BuildChartData(const std::vector<ChartCells>& rows, int channelCount);

// The titles of the y axes for the logger kind of the kind selector
// (0 single, 1 temperature-humidity, 2 two temperatures, 3 GPRS, 4 label).
struct ChartAxisTitles {
    int channelCount = 2;
    std::string channel1;
    std::string channel2;
};
ChartAxisTitles AxisTitlesForKind(int deviceKind);

// One alarm limit drawn as a line across the chart.
struct ChartLimitLine {
    int channel = 1;  // 1 or 2
    bool upper = true;
    double value = 0.0;
};

// The largest value a logger can hold (16-bit tenths).
inline constexpr double kLargestLoggerValue = 3276.8;

// The limits of the four alarm edits (channel 1 upper, lower, channel 2
// upper, lower) that hold a number as the program reads edit numbers; empty
// edits, other text and values beyond kLargestLoggerValue draw nothing.
// Channel 2's only with two channels.
std::vector<ChartLimitLine> LimitLinesFromTexts(const std::array<std::string, 4>& texts,
                                                int channelCount);

// The figures of one line as the report computes them: its points as the
// records of the logger kind of the kind selector, against the limit lines
// drawn (an alarm limit typed in the main window); the last point stands
// for the logger's recording interval where it is known.
analysis::Analysis AnalyzeLine(const ChartLine& line, int deviceKind,
                               const std::vector<ChartLimitLine>& limits,
                               std::optional<analysis::Minutes> recordingInterval = std::nullopt);

}  // namespace ravex::history
