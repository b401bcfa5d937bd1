// ravexctl's archive command: list, audit, verify, backup, name and export
// of the history archive.
#pragma once

#include "archive/location.h"
#include "ctl/ctl_args.h"

namespace ravex::ctl {

// `archive ACTION` on the archive at `at`; the exit status.
int RunArchive(const Args& args, const archive::ArchiveLocation& at);

}  // namespace ravex::ctl
