// The subcommands of ravexctl and their command line.
#pragma once

#include "ctl/ctl_exit_codes.h"

namespace ravex::ctl {

// Parses the command line, runs one subcommand and returns the exit status.
int RunCtl(int argc, char** argv);

}  // namespace ravex::ctl
