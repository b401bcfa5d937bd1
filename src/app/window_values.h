// Values and texts the main window shapes but that are none of its
// controls' business: the recording interval it remembers, the records of an
// archived series as the list takes them, the alarm limits of the report,
// the history list's columns and the cells the chart reads.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/window_archive.h"
#include "archive/archive.h"
#include "history/chart_data.h"
#include "platform/controls.h"
#include "protocol/domain.h"
#include "protocol/history_records.h"

namespace ravex::app {

// The recording interval in minutes read from (or taken by) the logger at
// `where`.
struct ReadInterval {
    AuditContext where;
    int minutes = 0;
};

// What a read or a write of the recording parameters leaves known: nothing
// for an interval of 0 (the logger records nothing).
std::optional<ReadInterval> IntervalOf(const AuditContext& where, protocol::RecordUnit unit,
                                       int interval);
// The interval known of the logger at `address` on `link`.
std::optional<int> IntervalAt(const std::optional<ReadInterval>& known, const std::string& link,
                              int address);

// The stamp texts of listed records whose stored stamp names no record time,
// by the record's position in its series: the list shows them as stored.
using StoredStampTexts = std::map<std::size_t, std::string>;

// The records of an archived label as the list shows them. A stored record
// whose stamp does not read as a record time is kept, with a stamp that
// names no time (the report counts it among the rows without time) and its
// stored text in `storedStamps`. `alarmKnown`: a missing alarm reads as
// none, as the label list shows it.
std::vector<protocol::Record> ListedRecordsOf(const archive::LabelSeries& series, bool alarmKnown,
                                              StoredStampTexts& storedStamps);

// The alarm edits' limits (channel 1 upper, lower, channel 2 upper, lower)
// as the report takes them: channel 1 lower, upper, channel 2 lower, upper.
std::array<std::optional<double>, 4> ReportAlarmLimits(const std::array<std::string, 4>& editTexts,
                                                       int channelCount);

// The history list's columns: the standard set or the label set.
void InsertHistoryColumns(platform::CListCtrl& list, bool labelColumns);
// The list's rows as the chart reads them; `labelColumns`: the label
// layout, with the label's ID before the time.
std::vector<history::ChartCells> ChartRowsOf(const platform::CListCtrl& list, bool labelColumns);

}  // namespace ravex::app
