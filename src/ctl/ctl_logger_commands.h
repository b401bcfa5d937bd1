// The subcommands that talk to a logger: each does what the main window's
// button does, with the options of the command line.
#pragma once

#include "ctl/ctl_context.h"

namespace ravex::ctl {

int RunVersion(Context& ctx);
int RunClockRead(Context& ctx);
int RunClockWrite(Context& ctx);
int RunSetAddress(Context& ctx);
int RunScan(Context& ctx);
int RunLive(Context& ctx);
int RunRecordRead(Context& ctx);
int RunRecordWrite(Context& ctx);
int RunClearHistory(Context& ctx);
int RunSwitchesRead(Context& ctx);
int RunSwitchesWrite(Context& ctx);
int RunLimitsRead(Context& ctx);
int RunLimitsWrite(Context& ctx);
int RunDownloadCommand(Context& ctx);
int RunCurveRead(Context& ctx);
int RunCurveWrite(Context& ctx);
int RunZeroRead(Context& ctx);
int RunZeroWrite(Context& ctx);
int RunGprsRead(Context& ctx);
int RunGprsWrite(Context& ctx);
int RunLabelCountRead(Context& ctx);
int RunLabelCountWrite(Context& ctx);
int RunLabelIdsRead(Context& ctx);
int RunLabelIdsWrite(Context& ctx);
int RunLabelLimitsRead(Context& ctx);
int RunLabelLimitsWrite(Context& ctx);
int RunBatchCommand(Context& ctx);

}  // namespace ravex::ctl
