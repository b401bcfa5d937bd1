// What collect learns of a logger beside its history, and what it says of
// it: whether its clock is off the PC's, whether it stopped recording, and
// the limits its nightly report takes (the fleet file's, else the logger's
// own alarm or label limits).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "ctl/ctl_report.h"
#include "ctl/fleet_file.h"
#include "device/downloader.h"
#include "device/logger.h"

namespace ravex::ctl {

// The logger's clock reading (`clock`, nothing when it did not answer)
// against the PC's at `pcNow`.
struct ClockJudgement {
    std::optional<std::int64_t>
        clock;  // the reading in seconds of its local time, when it could be read
    std::optional<std::string> warning;  // unreadable, or more than 5 minutes off
};
ClockJudgement JudgeClock(const std::optional<protocol::ClockTime>& clock, std::time_t pcNow);

// The warning for a logger whose newest record is older than twice its
// recording interval (by its own clock `clock` when read, else the PC's);
// nothing while it records. Without `interval` the download's usual step
// is taken. A logger whose memory is empty is judged by `newestStored`,
// its newest record in the archive.
std::optional<std::string> StoppedRecording(
    const device::DownloadedHistory& history, std::optional<analysis::Minutes> interval,
    std::optional<std::int64_t> clock,
    const std::function<std::optional<analysis::Minutes>()>& newestStored);

// The limits of a logger's report and where they came from.
struct CollectLimits {
    ReportLimits report;        // the options (limits, ΔH) and the 限值来源 text
    std::string kind = "none";  // "fleet", "logger" or "none"
    std::vector<std::string> warnings;
};
CollectLimits CollectLimitsOf(const FleetLogger& l, device::Logger& logger,
                              const device::DownloadedHistory& history);

}  // namespace ravex::ctl
