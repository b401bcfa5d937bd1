/*
 * Shapes data between the archive, the logger's settings and the main window's list, chart and
 * report. Archived records become list rows, and unreadable stamps travel beside them in a map
 * keyed by row position. The list is then read back as text for the chart, so the column layout is
 * shared knowledge between building the list and reading it. The functions keep no state; what
 * must be remembered is returned to the caller or passed in.
 */
#include "app/window_values.h"

#include <span>

#include "archive/stored_record.h"

namespace ravex::app {

std::optional<ReadInterval> IntervalOf(const AuditContext& where, protocol::RecordUnit unit,
                                       int interval) {
    if (interval <= 0) {
        return std::nullopt;
    }
    // Minutes are the one unit kept: an interval of 2 with unit Hours is stored as 120, while any
    // other unit passes through unchanged.
    return ReadInterval{where, unit == protocol::RecordUnit::Hours ? 60 * interval : interval};
}

std::optional<int> IntervalAt(const std::optional<ReadInterval>& known, const std::string& link,
                              int address) {
    // Both link and address must match, since loggers on different links can share an address;
    // otherwise one logger's interval would be taken for another's.
    if (known && known->where.link == link && known->where.address == address) {
        return known->minutes;
    }
    return std::nullopt;
}

std::vector<protocol::Record> ListedRecordsOf(const archive::LabelSeries& series, bool alarmKnown,
                                              StoredStampTexts& storedStamps) {
    std::vector<protocol::Record> records;
    // Keys are positions in this series, so entries left from an earlier one would put stamp texts
    // on the wrong rows.
    storedStamps.clear();
    for (const archive::StoredRecord& r : series.records) {
        std::optional<protocol::Record> record = archive::RecordOf(r);
        if (!record) {
            // Still the legal record of the goods: listed, not dropped. Month 0
            // names no time, so nothing reads it as one.
            record.emplace();
            record->stamp = protocol::RecordStamp{0, 0, 0, 0, 0};
            // A missing first channel becomes 0, while a missing second channel stays empty.
            record->channel1 = static_cast<int>(r.channel1.value_or(0));
            if (r.channel2) {
                record->channel2 = static_cast<int>(*r.channel2);
            }
            record->alarm = r.alarm;
            // Runs before push_back, so size() is the index this record is about to get: for the
            // third record the key is 2.
            storedStamps[records.size()] = r.stamp;
        }
        if (alarmKnown) {
            record->alarm = record->alarm.value_or(0);
        }
        records.push_back(*record);
    }
    return records;
}

std::array<std::optional<double>, 4> ReportAlarmLimits(const std::array<std::string, 4>& editTexts,
                                                       int channelCount) {
    std::array<std::optional<double>, 4> limits;
    for (const history::ChartLimitLine& line : history::LimitLinesFromTexts(editTexts, channelCount)) {
        // Maps channel and side to a slot: channel 1 lower is 0, channel 2 upper is 2 * 1 + 1 = 3.
        // The channel must be 1 or 2 to stay inside the array; slots without a line stay empty.
        limits[static_cast<std::size_t>(2 * (line.channel - 1) + (line.upper ? 1 : 0))] = line.value;
    }
    return limits;
}

void InsertHistoryColumns(platform::CListCtrl& list, bool labelColumns) {
    struct Column {
        const char* heading;
        int width;
    };
    static const Column standard[] = {{"序号", 50}, {"时间", 200}, {"通道1", 70}, {"通道2", 70}};
    static const Column label[] = {{"序号", 50},  {"ID", 50},    {"时间", 200},
                                   {"通道1", 70}, {"通道2", 70}, {"报警", 70}};
    // The sets differ in length, four columns against six, so a span carries the chosen one with
    // its size.
    const std::span<const Column> columns = labelColumns ? std::span<const Column>(label)
                                                         : std::span<const Column>(standard);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        list.InsertColumn(static_cast<int>(i), QString::fromUtf8(columns[i].heading),
                          platform::ColumnAlign::Centre, columns[i].width);
    }
}

std::vector<history::ChartCells> ChartRowsOf(const platform::CListCtrl& list, bool labelColumns) {
    // Must agree with the order in InsertHistoryColumns(): both channels are read relative to the
    // time column, so moving a column there shifts what is read here.
    const int timeColumn = labelColumns ? 2 : 1;
    const int rows = list.GetItemCount();
    std::vector<history::ChartCells> out;
    out.reserve(static_cast<std::size_t>(rows));
    const auto cell = [&list](int row, int column) { return list.GetItemText(row, column).toStdString(); };
    for (int row = 0; row < rows; ++row) {
        out.push_back({labelColumns ? cell(row, 1) : std::string(), cell(row, timeColumn),
                       cell(row, timeColumn + 1), cell(row, timeColumn + 2)});
    }
    return out;
}

}  // namespace ravex::app
