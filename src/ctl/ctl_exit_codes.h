// ravexctl's exit statuses, which every subcommand returns.
#pragma once

namespace ravex::ctl {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;   // the logger did not answer or refused
inline constexpr int kExitUsage = 2;    // the command line is wrong
inline constexpr int kExitRefused = 3;  // the values fail the program's checks; nothing was sent
inline constexpr int kExitUnchecked = 4;  // archive verify: chains intact, checkpoint signatures not checked

}  // namespace ravex::ctl
