// A downloaded record as the archive keeps it: a sortable stamp and exact
// integer tenths, nothing where the list shows "ERR".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/domain.h"
#include "protocol/history_records.h"

namespace ravex::archive {

struct StoredRecord {
    int labelId = 0;                       // 0 for a standard logger
    std::string stamp;                     // "YYYY-MM-DD HH:MM"
    std::optional<std::int64_t> channel1;  // tenths
    std::optional<std::int64_t> channel2;
    std::optional<int> alarm;  // label networks only
    bool operator==(const StoredRecord&) const = default;
};

// The stamp of a downloaded record: "YYYY-MM-DD HH:MM" of its fields
// ("2024年01月02日03时04分" is "2024-01-02 03:04").
std::string StoredStamp(const protocol::RecordStamp& stamp);
// The record stamp of a stored one; nothing for a stamp of another shape.
std::optional<protocol::RecordStamp> RecordStampOf(const std::string& stamp);
// The record time text of the list for a stamp (the inverse of the above).
std::string TimeTextFromStamp(const std::string& stamp);

std::int64_t ToTenths(double value);
double FromTenths(std::int64_t tenths);

// The records of a series (in stamp order) whose stamp the record before
// already has: a clock set back, two records in one minute.
int RepeatedStamps(const std::vector<StoredRecord>& series);

// A downloaded record as the archive keeps it: of a standard logger of
// `kind` (label 0), or of the label `labelId`.
StoredRecord FromStandard(const protocol::Record& r, protocol::LoggerKind kind);
StoredRecord FromLabel(int labelId, const protocol::Record& r);
// A stored record back as a downloaded one; nothing when its stamp is no
// record's stamp. A label's record keeps its alarm, a missing value stays
// missing.
std::optional<protocol::Record> RecordOf(const StoredRecord& stored);

}  // namespace ravex::archive
