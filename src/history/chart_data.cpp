/*
 * Turns the text cells of history rows into chart points grouped by label, and prepares the axis
 * titles, limit lines and figures that go with them. BuildChartData parses a row's time first and
 * drops the row if that fails; a channel without a value stays as an empty optional on its point.
 * The lines are sorted once all rows are in, and StampRange relies on that order. AnalyzeLine
 * hands a finished line to the analysis together with the limits from LimitLinesFromTexts. No
 * state is kept between calls.
 */
#include "history/chart_data.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "protocol/frame.h"

namespace ravex::history {

namespace {

// Reads decimal digits at `pos` into `value`; false when there are none or
// there are more than fit a stamp field.
bool ReadNumber(std::string_view text, std::size_t& pos, int& value) {
    constexpr std::size_t kMaxDigits = 6;
    const std::size_t start = pos;
    while (pos < text.size() && pos - start < kMaxDigits && text[pos] >= '0' && text[pos] <= '9') {
        ++pos;
    }
    // A seventh digit fails the whole field: "1234567" stops after six digits with another one
    // waiting, and is refused instead of being read as 123456.
    if (pos == start || (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')) {
        return false;
    }
    // The range holds one to six digits, at most 999999, so the conversion can neither fail nor
    // overflow an int and its result needs no check.
    std::from_chars(text.data() + start, text.data() + pos, value);
    return true;
}

// Compares and advances in bytes, as a mark such as "年" takes several. `pos` never passes the end
// of the text, which substr would answer with an exception; at the very end substr is empty and
// the mark does not match.
bool ReadMark(std::string_view text, std::size_t& pos, std::string_view mark) {
    if (text.substr(pos, mark.size()) != mark) {
        return false;
    }
    pos += mark.size();
    return true;
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, as it indexes the table directly. February gives 29 for 2024 and 2000,
// but 28 for 2023 and 1900.
int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<ChartStamp> ParseStampText(std::string_view text) {
    ChartStamp s;
    std::size_t pos = 0;
    // The chain stops at the first part that does not fit, and the last test refuses text left
    // over after "分". Numbers are only checked for form here: "165月" passes and is turned down by
    // ChartStampOf.
    const bool formed = ReadNumber(text, pos, s.year) && ReadMark(text, pos, "年") &&
                        ReadNumber(text, pos, s.month) && ReadMark(text, pos, "月") &&
                        ReadNumber(text, pos, s.day) && ReadMark(text, pos, "日") &&
                        ReadNumber(text, pos, s.hour) && ReadMark(text, pos, "时") &&
                        ReadNumber(text, pos, s.minute) && ReadMark(text, pos, "分") &&
                        pos == text.size();
    if (!formed) {
        return std::nullopt;
    }
    return ChartStampOf({s.year, s.month, s.day, s.hour, s.minute});
}

std::optional<ChartStamp> ChartStampOf(const protocol::RecordStamp& stamp) {
    const ChartStamp s{stamp.year, stamp.month, stamp.day, stamp.hour, stamp.minute};
    // The month is tested before the day because DaysInMonth would read outside its table for a
    // month such as 0 or 165; the short circuit keeps that call from happening.
    if (s.month < 1 || s.month > 12 || s.day < 1 || s.day > DaysInMonth(s.year, s.month) ||
        s.hour < 0 || s.hour > 23 || s.minute < 0 || s.minute > 59) {
        return std::nullopt;
    }
    return s;
}

std::optional<double> ParseChannelCell(std::string_view text) {
    if (text.empty() || text == "ERR") {
        return std::nullopt;
    }
    double value = 0.0;
    // The list's own texts are "%.1f"; anything else is no value to draw.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops quietly at the first character it cannot use, so "12.5x" is caught only by
    // comparing `end`. It also accepts "inf" and "nan", which is why the value must be finite.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::size_t ChartData::PointCount() const {
    std::size_t n = 0;
    for (const ChartLine& line : lines) {
        n += line.points.size();
    }
    return n;
}

std::optional<std::pair<ChartStamp, ChartStamp>> ChartData::StampRange() const {
    std::optional<std::pair<ChartStamp, ChartStamp>> range;
    for (const ChartLine& line : lines) {
        if (line.points.empty()) {
            continue;
        }
        // The first and last points are a line's earliest and latest only because BuildChartData
        // sorted it; lines filled in another way must be sorted too.
        const ChartStamp first = line.points.front().stamp;
        const ChartStamp last = line.points.back().stamp;
        range = range ? std::pair{std::min(range->first, first), std::max(range->second, last)}
                      : std::pair{first, last};
    }
    return range;
}

ChartData BuildChartData(const std::vector<ChartCells>& rows, int channelCount) {
    ChartData data;
    for (const ChartCells& cells : rows) {
        const std::optional<ChartStamp> stamp = ParseStampText(cells.time);
        if (!stamp) {
            ++data.rowsWithoutTime;
            continue;
        }
        // The point is kept even when both channels turn out empty, so PointCount counts it and
        // its stamp still widens StampRange.
        ChartPoint point{*stamp, ParseChannelCell(cells.channel1), std::nullopt};
        if (!point.channel1) {
            ++data.channel1Missing;
        }
        if (channelCount >= 2) {
            point.channel2 = ParseChannelCell(cells.channel2);
            if (!point.channel2) {
                ++data.channel2Missing;
            }
        }
        // A label's rows follow one another in the list, so the last line is
        // nearly always the one; a label listed again later joins its line.
        auto line = std::find_if(data.lines.rbegin(), data.lines.rend(),
                                 [&](const ChartLine& l) { return l.label == cells.label; });
        if (line == data.lines.rend()) {
            data.lines.push_back({cells.label, {}});
            // push_back may move the lines in memory and invalidate `line`, so it is set again, to
            // the line just added.
            line = data.lines.rbegin();
        }
        line->points.push_back(point);
    }
    for (ChartLine& line : data.lines) {
        // Sorting waits for the last row because a label listed again later may bring older
        // stamps.
        std::stable_sort(
            line.points.begin(), line.points.end(),
            [](const ChartPoint& a, const ChartPoint& b) { return a.stamp < b.stamp; });
    }
    return data;
}

ChartAxisTitles AxisTitlesForKind(int deviceKind) {
    switch (deviceKind) {
        case 0:
            return {1, "通道1 温度 (°C)", ""};
        case 1:
            return {2, "通道1 温度 (°C)", "通道2 湿度 (%RH)"};
        case 2:
            return {2, "通道1 温度 (°C)", "通道2 温度 (°C)"};
        default:
            // GPRS loggers and labels: the list does not say what the channels hold.
            return {2, "通道1", "通道2"};
    }
}

std::vector<ChartLimitLine> LimitLinesFromTexts(const std::array<std::string, 4>& texts,
                                                int channelCount) {
    std::vector<ChartLimitLine> lines;
    for (int i = 0; i < 4; ++i) {
        const int channel = i < 2 ? 1 : 2;
        if (channel > channelCount) {
            // Texts 0 and 1 belong to channel 1, texts 2 and 3 to channel 2, so nothing of a
            // wanted channel follows once this stops.
            break;
        }
        double value = 0.0;
        // A logger holds values as 16-bit tenths; a limit beyond them can never
        // be reached and would only squash the curves into a line.
        if (protocol::ParseDecimalText(texts[static_cast<std::size_t>(i)], value) &&
            std::isfinite(value) && std::fabs(value) <= kLargestLoggerValue) {
            lines.push_back({channel, i % 2 == 0, value});
        }
    }
    return lines;
}

analysis::Analysis AnalyzeLine(const ChartLine& line, int deviceKind,
                               const std::vector<ChartLimitLine>& limits,
                               std::optional<analysis::Minutes> recordingInterval) {
    // An index without a logger kind is analysed as temperature and humidity, so the analysis has
    // channel quantities in that case too.
    const protocol::LoggerKind kind = protocol::LoggerKindFromIndex(deviceKind)
                                          .value_or(protocol::LoggerKind::TemperatureHumidity);
    std::vector<analysis::Sample> samples;
    samples.reserve(line.points.size());
    for (const ChartPoint& p : line.points) {
        analysis::Sample s;
        s.stamp = analysis::MinutesFromCivil(
            {p.stamp.year, p.stamp.month, p.stamp.day, p.stamp.hour, p.stamp.minute});
        s.values = {p.channel1, p.channel2};
        samples.push_back(s);
    }
    analysis::Options options;
    options.recordingInterval = recordingInterval;
    for (const ChartLimitLine& limit : limits) {
        // Each channel has one upper and one lower slot, so of two lines for the same side the
        // later one counts. A side without a line keeps its default.
        analysis::Limits& l = options.limits[static_cast<std::size_t>(limit.channel == 2 ? 1 : 0)];
        (limit.upper ? l.upper : l.lower) = limit.value;
    }
    return analysis::Analyze(samples, analysis::ChannelQuantities(kind), options);
}

}  // namespace ravex::history
