// The records the history list shows, kept beside it in list order, and the
// report's series made from them.
#pragma once

#include <optional>
#include <vector>

#include "protocol/history_records.h"
#include "report/report.h"

namespace ravex::app {

// One row of the history list as a record: a label's ID in the label layout,
// nothing in the standard one; the values as the row shows them.
struct ListedRecord {
    std::optional<int> labelId;
    protocol::Record record;
};

struct ListedSeries {
    std::vector<report::SeriesReport> series;  // one per label, in first-listed order
    int rowsWithoutTime = 0;                   // rows whose stamp names no real time
};

// The series of the listed rows: samples in list order, the alarm of a
// label's reading counted as 1 from 1 up as the list shows "是".
ListedSeries SeriesOfListed(const std::vector<ListedRecord>& listed);

}  // namespace ravex::app
