// ravexctl batch: one set of values written to many loggers of one line
// (the clock, the recording parameters, the limits or the switches of a
// group), each logger read back and shown with its own outcome.
#pragma once

#include <string>

#include "archive/location.h"
#include "ctl/ctl_args.h"
#include "device/batch.h"
#include "link/link.h"
#include "protocol/domain.h"

namespace ravex::ctl {

struct BatchLine {
    const Args& args;
    link::LinkSettings settings;  // the link of the command line
    protocol::LoggerKind kind;
    archive::ArchiveLocation archiveAt;
    std::string link;  // as the archive shows it
};

// What a logger did with a setting, for its audit entry: the single write's
// message and what was read back.
std::string StepResultText(const device::StepResult& result);
// took, refused, differs, no-read-back, not-run.
const char* StepOutcomeName(device::StepOutcome outcome);

// Checks the settings (the single-logger writes' refusals, exit 3, nothing
// sent), writes them, prints one result per logger and audits every write
// that went out per logger. 0 when every logger took every setting, else 1.
int RunBatch(const BatchLine& line);

}  // namespace ravex::ctl
