// The subcommands of ravexctl and their command line.
#pragma once

namespace ravex::ctl {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;   // the logger did not answer or refused
inline constexpr int kExitUsage = 2;    // the command line is wrong
inline constexpr int kExitRefused = 3;  // the values fail the program's checks; nothing was sent

// Parses the command line, runs one subcommand and returns the exit status.
int RunCtl(int argc, char** argv);

}  // namespace ravex::ctl
