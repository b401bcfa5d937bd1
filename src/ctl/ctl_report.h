// ravexctl's reports and statistics of a stored logger: `report` writes the
// PDF, the XLSX workbook or the figures as JSON into a file, `stats` prints
// the same figures. Both read the merged series from the archive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "archive/archive.h"
#include "ctl/ctl_args.h"

namespace ravex::ctl {

// The result of a report written, as its audit entry keeps it.
inline constexpr char kMsgReportSaved[] = "报告已保存";
inline constexpr char kMsgReportFailed[] = "报告保存失败";

// The logger --logger NAME or --address N names among `loggers`; nothing
// with the reason in `error` when none or more than one is meant. Usage
// errors (neither or both given, a bad number) are thrown.
const archive::Logger* PickLogger(const Args& args, const std::vector<archive::Logger>& loggers,
                                  std::string& error);

// `report` and `stats`; the exit status.
int RunReport(const Args& args, const archive::ArchiveLocation& at);
int RunStats(const Args& args, const archive::ArchiveLocation& at);

// The period of a report that collect makes, and what its audit entry keeps
// of it for the next night's report.
struct CollectPeriod {
    std::optional<std::string> from;  // "YYYY-MM-DD HH:MM", inclusive; nothing: from the first record
    std::string period;               // the fleet file's word for it ("previous" by default)
    std::string until;                // when the report was made ("YYYY-MM-DD HH:MM", local)
};

// The limits and ΔH of a report collect makes, and where they came from
// (the report's 限值来源 line).
struct ReportLimits {
    analysis::Options options;
    std::string source;
};

// The report of the stored logger `loggerId` (its archive id) over its stored series
// (from `period->from` on when given; with `limits` when given, else none
// and the default ΔH), as `format` ("pdf" or "xlsx") into
// `output`, whole or not at all, and its 生成报告 audit entry (with the
// period's "period" and "until" when given, and "last_record", the newest
// record's stamp, when it covered any). The failure text; nothing when
// written.
std::optional<std::string> MakeLoggerReport(const archive::ArchiveLocation& at, std::int64_t loggerId,
                                            const std::string& format, const std::string& output,
                                            const CollectPeriod* period = nullptr,
                                            const ReportLimits* limits = nullptr,
                                            const accounts::Actor* actor = nullptr);

}  // namespace ravex::ctl
