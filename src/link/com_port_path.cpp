/*
 * Turns a COM number into a device path by probing candidate names in a fixed order, without
 * opening a device. ResolveComPort supplies the port directory from the environment and the real
 * device directory; ResolveComPortIn does the search over whatever directories it is given.
 * Nothing is cached, so a changed entry or a newly plugged device counts from the next call.
 */
#include "link/com_port_path.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace ravex::link {

namespace {

std::string HomeDirectory() {
    // An empty HOME is treated like a missing one.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    // Started without HOME (e.g. from a service): fall back to the password entry.
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir;
    }
    return {};
}

bool EntryExists(const std::string& path) {
    // lstat looks at the entry itself, so a symlink counts even when its target is gone.
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool TargetExists(const std::string& path) {
    // stat follows symlinks, so here the target has to exist.
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string JoinPath(const std::string& dir, std::string_view name) {
    if (dir.empty()) {
        return std::string(name);
    }
    std::string path = dir;
    if (path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

std::string PortDirectory() {
    if (const char* dir = std::getenv("RAVEXTOOL_PORT_DIR"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    const std::string home = HomeDirectory();
    if (home.empty()) {
        // An empty result makes ResolveComPortIn skip the port directory and go straight to the
        // device names.
        return {};
    }
    return JoinPath(home, ".config/ravextool/ports");
}

std::optional<std::string> ResolveComPortIn(const std::string& portDir, const std::string& devDir,
                                            int comNumber) {
    if (comNumber < 1) {
        return std::nullopt;
    }
    if (!portDir.empty()) {
        std::string entry = JoinPath(portDir, "com" + std::to_string(comNumber));
        if (EntryExists(entry)) {
            return entry;
        }
    }
    const std::string index = std::to_string(comNumber - 1);
    // The order decides when several exist: for COM 3 with ttyACM2 and ttyS2 present but no
    // ttyUSB2, ttyACM2 is chosen.
    for (std::string_view family : {"ttyUSB", "ttyACM", "ttyS"}) {
        std::string device = JoinPath(devDir, std::string(family) + index);
        if (TargetExists(device)) {
            return device;
        }
    }
    return std::nullopt;
}

std::optional<std::string> ResolveComPort(int comNumber) {
    return ResolveComPortIn(PortDirectory(), "/dev", comNumber);
}

}  // namespace ravex::link
