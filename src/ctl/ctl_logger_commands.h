// The subcommands that talk to a logger: each does what the main window's
// button does, with the options of the command line.
#pragma once

#include "ctl/ctl_context.h"

namespace ravex::ctl {

int RunVersion(Context& ctx);
int RunSetAddress(Context& ctx);
int RunScan(Context& ctx);
int RunLive(Context& ctx);
int RunClearHistory(Context& ctx);
int RunDownloadCommand(Context& ctx);
int RunBatchCommand(Context& ctx);

}  // namespace ravex::ctl
