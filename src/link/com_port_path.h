// Where a COM number leads on this machine.
//
// COM n is, in this order: the entry "comN" in the port directory
// ($RAVEXTOOL_PORT_DIR, default ~/.config/ravextool/ports) if it exists, else
// /dev/ttyUSB(n-1), else /dev/ttyACM(n-1), else /dev/ttyS(n-1). Numbers below 1
// lead nowhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ravex::link {

// `dir` and `name` with one slash between them; `name` alone when `dir` is empty.
std::string JoinPath(const std::string& dir, std::string_view name);

std::string PortDirectory();

// The device path for COM `comNumber`, or nothing when no candidate exists.
std::optional<std::string> ResolveComPort(int comNumber);

// The same rule over a given port directory and device directory ("/dev" for
// ResolveComPort). An entry in the port directory wins even when it is a
// dangling symlink: the operator chose that device, so an unplugged one must not
// silently fall through to some other tty.
std::optional<std::string> ResolveComPortIn(const std::string& portDir, const std::string& devDir,
                                            int comNumber);

}  // namespace ravex::link
