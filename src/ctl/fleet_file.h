// The fleet file of ravexctl collect: one [[logger]] table per logger, in
// TOML.
//
//   [[logger]]
//   name = "冷库1"
//   com = 1                 # or tcp = "192.168.1.20:5000" (com then carries the history)
//   address = 1
//   kind = "th"             # single | th | dual | gprs | label
//   sync_clock = true       # optional, default false
//   report = "pdf"          # optional: pdf | xlsx
//   report_period = "week"  # optional with report: day | week | month | all
//   lower1 = 2.0            # optional with report: the report's limits per
//   upper1 = 8.0            #   channel (lower2, upper2) and its ΔH (dh, kJ/mol);
//                           #   without any limit, the logger's alarm limits
#pragma once

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analysis/analysis.h"
#include "ctl/ctl_link.h"
#include "protocol/domain.h"

namespace ravex::ctl {

enum class ReportFormat { Pdf, Xlsx };

// What a collect report covers: by default the time since the logger's
// previous collect report (the first one: everything stored); else the last
// day, week or month, or everything stored.
enum class ReportPeriod { SincePrevious, Day, Week, Month, All };

struct FleetLogger {
    std::string name;  // unique in the file; the archive's name of the logger
    int line = 0;      // of its [[logger]] header, for messages
    std::optional<int> com;
    std::optional<HostPort> tcp;
    int address = 1;  // 1..255
    protocol::LoggerKind kind = protocol::LoggerKind::TemperatureHumidity;
    bool syncClock = false;
    std::optional<ReportFormat> report;
    ReportPeriod reportPeriod = ReportPeriod::SincePrevious;
    // The report's limits and ΔH as the file gives them. No limit at all:
    // collect reads the logger's alarm limits.
    std::array<analysis::Limits, 2> limits;
    std::optional<double> dh;
    bool HasLimits() const { return limits[0].Any() || limits[1].Any(); }
};

// The loggers of the file in its order, or the text of what is wrong with it:
// toml11's own message (with line and column) for a file that is no TOML,
// "FILE:LINE: ..." naming the key for one that is TOML but no fleet.
std::variant<std::vector<FleetLogger>, std::string> ReadFleetFile(const std::string& path);

}  // namespace ravex::ctl
