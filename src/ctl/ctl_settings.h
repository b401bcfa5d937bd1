// The settings of a logger that ravexctl reads and writes: one row each,
// from which its read and write subcommands, their help and their entries
// in the manual come.
#pragma once

#include <string>
#include <vector>

#include "ctl/ctl_context.h"

namespace ravex::ctl {

struct Setting {
    const char* name;
    // The command the pair comes before in the list of commands; nullptr:
    // after the settings before it, ahead of the bus scan.
    const char* before;
    Command read;
    Command write;
};

// Every setting, in the order of the program's help.
const std::vector<Setting>& Settings();

// The line of the written manual page that the entries replace.
inline constexpr char kSettingsManualMarker[] = ".\\\" The setting commands come here";

// The manual's entries of every setting command (roff, each after its .TP).
std::string SettingsManual();

}  // namespace ravex::ctl
