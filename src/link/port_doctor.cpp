/*
 * Finds out why a serial port could not be opened and words the answer for the operator.
 * ProbeOpenFailure collects the facts from the device, sysfs and procfs trees named in DoctorPaths
 * and from the process's own user and groups; DiagnosisText then works from that report without
 * probing again. What cannot be read mostly comes back as an empty string or list, so a partial
 * view still gives a diagnosis. The device list and the one-line summary share the same lookups.
 * The last open failure is kept per thread, so it has to be taken on the thread that recorded it.
 */
#include "link/port_doctor.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string_view>

#include "link/com_port_path.h"

namespace ravex::link {


namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoDevice = "没有设备";
// Levels above the tty's device directory searched for the USB device itself
// (port → interface → device, with room for a hub or two).
constexpr int kUsbParentLevels = 6;

// Follows all links. An empty result also covers a link whose target is gone, and DescribeDevice
// uses exactly that as its test for existence.
std::string RealPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) {
        return {};
    }
    return buffer;
}

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The first line of a small sysfs or procfs file, without its line break.
std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return {};
    }
    // getline has already removed the newline; this takes off a carriage return or padding spaces
    // so that values compare and print cleanly.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
        line.pop_back();
    }
    return line;
}

// Reads one link and returns its text unresolved, unlike RealPath. That also works for procfs
// descriptors whose target is no path, such as a socket or a pipe. readlink writes no terminating
// zero, so the string is built from the returned count.
std::string ReadLink(const std::string& path) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) {
        return {};
    }
    return std::string(buffer, static_cast<std::size_t>(n));
}

bool IsFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Non-empty and digits only. ListSerialDevices uses it for device and COM numbers as well. It sets
// no upper limit, so a caller that converts untested names has to bound their length itself.
bool IsPid(std::string_view name) {
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The names in `dir`, sorted; nothing when it cannot be read.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code forms keep a missing or unreadable directory from throwing; the loop then
    // ends with the names read so far. This matters in procfs, where processes come and go during
    // the walk.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    // Sorted as text, so ttyUSB10 comes before ttyUSB2. Code that needs numeric order has to sort
    // again.
    std::sort(names.begin(), names.end());
    return names;
}

// Falls back to the number as text, for instance "1234", when the group has no name or the lookup
// fails, so the result is never empty for lack of a database entry.
std::string GroupName(gid_t gid) {
    std::vector<char> buffer(4096);
    group entry{};
    group* found = nullptr;
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->gr_name != nullptr) {
        return found->gr_name;
    }
    return std::to_string(gid);
}

// When `known` is false, `name` holds the numeric user id and `primaryGroup` says nothing: its 0
// is only the initial value. Check `known` before using the group.
struct UserEntry {
    std::string name;
    gid_t primaryGroup = 0;
    bool known = false;
};

UserEntry EffectiveUser() {
    UserEntry user;
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_name != nullptr) {
        user.name = found->pw_name;
        user.primaryGroup = found->pw_gid;
        user.known = true;
    } else {
        user.name = std::to_string(geteuid());
    }
    return user;
}

// Answers for the groups this process carries, which are the ones the kernel checks. They are
// inherited from the login session, so a later change to the group database does not show here;
// comparing with InDatabaseGroups reveals that case.
bool InProcessGroups(gid_t gid) {
    if (getegid() == gid) {
        return true;
    }
    // A size of 0 only asks for the count. The effective group is tested separately above because
    // this list need not contain it.
    const int count = getgroups(0, nullptr);
    if (count <= 0) {
        return false;
    }
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// The user's groups as the group database has them now (through NSS).
bool InDatabaseGroups(const UserEntry& user, gid_t gid) {
    if (!user.known) {
        return false;
    }
    if (user.primaryGroup == gid) {
        return true;
    }
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // With too little room the call fails and puts the needed count into `count`, so the second
    // call gets a vector of the right size. A user in 80 groups fails with 64 and succeeds with
    // 80.
    if (getgrouplist(user.name.c_str(), user.primaryGroup, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (getgrouplist(user.name.c_str(), user.primaryGroup, groups.data(), &count) < 0) {
            return false;
        }
    }
    // On success `count` is the number of groups written. Without the cut, a user in 3 groups
    // would keep 61 zero entries, and group 0 would seem to be among them.
    groups.resize(static_cast<std::size_t>(count));
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// The USB device above a tty's device directory: the first one with an idVendor.
void ReadUsbParent(const std::string& sysDir, const std::string& ttyDevice, DeviceFacts& facts) {
    // The device entry in sysfs is a link, so it is resolved first: the parents of the link's own
    // path would lead through the tty class and not through the USB tree.
    std::string dir = RealPath(ttyDevice);
    const std::string root = RealPath(sysDir);
    // The walk goes upwards and ends at the first match, so the adapter is found before a hub it
    // hangs on. A line that is not on USB reaches the root or the level limit and leaves the USB
    // facts empty.
    for (int level = 0; level < kUsbParentLevels && !dir.empty() && dir != "/" && dir != root;
         ++level) {
        if (IsFile(JoinPath(dir, "idVendor"))) {
            facts.vendorId = FirstLine(JoinPath(dir, "idVendor"));
            facts.productId = FirstLine(JoinPath(dir, "idProduct"));
            facts.product = FirstLine(JoinPath(dir, "product"));
            facts.manufacturer = FirstLine(JoinPath(dir, "manufacturer"));
            return;
        }
        dir = fs::path(dir).parent_path().string();
    }
}

// Joins both ids as "1a2b:3c4d". Without a vendor id the result is empty, not a lone colon.
std::string HexId(const DeviceFacts& facts) {
    if (facts.vendorId.empty()) {
        return {};
    }
    return facts.vendorId + ":" + facts.productId;
}

// "/dev/ttyUSB1 (ftdi_sio, FT232R USB UART, by-id usb-FTDI_...)" and its COM numbers.
std::string DeviceLine(const SerialDevice& device) {
    const DeviceFacts& f = device.facts;
    std::string line = "  " + f.path;
    if (!f.realPath.empty() && f.realPath != f.path) {
        line += " → " + f.realPath;
    }
    std::vector<std::string> details;
    if (!f.driver.empty()) {
        details.push_back(f.driver);
    }
    if (!f.vendorId.empty()) {
        details.push_back(HexId(f));
    }
    if (!f.product.empty()) {
        details.push_back(f.product);
    }
    for (const std::string& id : f.byId) {
        details.push_back("by-id " + id);
    }
    // A link in the port directory can outlive its device. It stays in the list with this remark,
    // so the operator sees which link needs changing.
    if (!f.exists) {
        details.emplace_back("链接指向的设备不存在");
    }
    if (!details.empty()) {
        line += " (";
        for (std::size_t i = 0; i < details.size(); ++i) {
            line += (i == 0 ? "" : ", ") + details[i];
        }
        line += ")";
    }
    if (device.comNumbers.empty()) {
        line += "：没有 COM 号指向它";
    } else {
        line += "：";
        for (std::size_t i = 0; i < device.comNumbers.size(); ++i) {
            line += (i == 0 ? "COM " : "、COM ") + std::to_string(device.comNumbers[i]);
        }
    }
    return line + "\n";
}

// Gives for example "abc（PID 12）、def（PID 34）", and an empty text for an empty list.
std::string ProcessList(const std::vector<ProcessRef>& processes) {
    std::string text;
    for (std::size_t i = 0; i < processes.size(); ++i) {
        text += (i == 0 ? "" : "、") + processes[i].name + "（PID " +
                std::to_string(processes[i].pid) + "）";
    }
    return text;
}

std::string PresentList(const OpenFailureReport& report) {
    std::string text = "现有的串口设备：\n";
    if (report.present.empty()) {
        return text + "  （一个也没有找到）\n";
    }
    for (const SerialDevice& device : report.present) {
        text += DeviceLine(device);
    }
    return text;
}

// The caller decides whether ModemManager is worth a mention: DiagnosisText asks for it when the
// port is busy, but not when the device is absent, since a program that holds a port does not make
// its node disappear.
std::string GrabberNotes(const PortGrabbers& grabbers, bool withModemManager) {
    std::string text;
    if (!grabbers.brltty.empty()) {
        text +=
            "brltty（盲文显示器服务）正在运行：它会抢占某些 USB 串口适配器。用不到盲文显示器时，"
            "可以 sudo systemctl stop brltty，或卸载 brltty 软件包。\n";
    }
    if (withModemManager && !grabbers.modemManager.empty()) {
        text +=
            "ModemManager 正在运行：它会打开新插入的串口探测调制解调器。可以 sudo systemctl stop "
            "ModemManager，或用 udev 规则 ENV{ID_MM_DEVICE_IGNORE}=\"1\" 让它忽略这个适配器。\n";
    }
    return text;
}

// strerror_r comes in a GNU and an XSI flavour; both end up as a text here.
[[maybe_unused]] std::string ErrorText(int result, const char* buffer) {
    return result == 0 ? buffer : "Unknown error";
}
// The GNU form may return a text of its own and leave the buffer untouched, so the returned
// pointer is what counts. The type strerror_r returns picks the overload, which leaves the other
// one unused in a given build.
[[maybe_unused]] std::string ErrorText(const char* result, const char*) {
    return result;
}

std::string ErrorName(int error) {
    char buffer[256] = {};
    return ErrorText(strerror_r(error, buffer, sizeof buffer), buffer);
}

// One slot per thread: a failure recorded on a worker cannot be taken on another thread, and
// threads do not overwrite each other's.
thread_local std::optional<PortOpenFailure> t_lastFailure;

}  // namespace

DoctorPaths SystemPaths() {
    DoctorPaths paths;
    paths.portDir = PortDirectory();
    return paths;
}

std::optional<std::string> ComTarget(const DoctorPaths& paths, int comNumber) {
    return ResolveComPortIn(paths.portDir, paths.devDir, comNumber);
}

// Fills the facts in stages and returns at the first stage that does not apply, leaving the later
// fields empty. `path` stays as the caller gave it, while `realPath` is what other lookups
// compare.
DeviceFacts DescribeDevice(const DoctorPaths& paths, const std::string& path) {
    DeviceFacts facts;
    facts.path = path;
    facts.realPath = RealPath(path);
    facts.exists = !facts.realPath.empty();
    if (!facts.exists) {
        return facts;
    }
    const std::string byIdDir = JoinPath(paths.devDir, "serial/by-id");
    for (const std::string& name : Entries(byIdDir)) {
        // Compares resolved paths, because the by-id names are links themselves. Several names may
        // lead to one device, and all of them are kept.
        if (RealPath(JoinPath(byIdDir, name)) == facts.realPath) {
            facts.byId.push_back(name);
        }
    }
    // A pty (/dev/pts/N) has no entry in the tty class; only real lines do.
    const std::string name = BaseName(facts.realPath);
    const std::string classDir = JoinPath(paths.sysDir, "class/tty/" + name);
    struct stat st {};
    if (::stat(classDir.c_str(), &st) != 0) {
        return facts;
    }
    facts.ttyName = name;
    const std::string device = JoinPath(classDir, "device");
    // The driver entry links to the driver's directory, so its last path component is the driver's
    // name.
    const std::string driver = ReadLink(JoinPath(device, "driver"));
    if (!driver.empty()) {
        facts.driver = BaseName(driver);
    }
    ReadUsbParent(paths.sysDir, device, facts);
    return facts;
}

// Looks at the device as this process sees it now. With `tryOpen` it really opens the device for a
// moment, which can tell a busy line from a forbidden one; without it the open and busy fields
// keep their initial values.
AccessFacts ProbeAccess(const std::string& path, bool tryOpen) {
    AccessFacts facts;
    const UserEntry user = EffectiveUser();
    facts.userName = user.name;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        facts.statOk = true;
        facts.groupId = st.st_gid;
        facts.groupName = GroupName(st.st_gid);
        facts.inProcessGroups = InProcessGroups(st.st_gid);
        facts.inDatabaseGroups = InDatabaseGroups(user, st.st_gid);
    }
    facts.accessOk = ::access(path.c_str(), R_OK | W_OK) == 0;
    // errno is read straight after access, before another call can change it.
    facts.accessError = facts.accessOk ? 0 : errno;
    if (!tryOpen) {
        return facts;
    }
    // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the line
    // from becoming the controlling terminal of this process.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        facts.openError = errno;
        facts.busy = facts.openError == EBUSY;
        return facts;
    }
    facts.openOk = true;
    // Our own ports take a flock; somebody holding one has the line.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // These codes mean that the lock is held through another open descriptor, which may even
        // belong to this process. Other flock errors say nothing about use and leave `busy` false.
        facts.busy = errno == EWOULDBLOCK || errno == EAGAIN;
    } else {
        (void)flock(fd, LOCK_UN);
    }
    ::close(fd);
    return facts;
}

// Searches the descriptors of every process for a link to the device. Descriptor directories of
// other users are usually unreadable and simply look empty, so an empty result does not prove that
// nobody holds the port.
std::vector<ProcessRef> FindHolders(const DoctorPaths& paths, const std::string& devicePath) {
    std::vector<ProcessRef> holders;
    const std::string wanted = RealPath(devicePath).empty() ? devicePath : RealPath(devicePath);
    for (const std::string& pid : Entries(paths.procDir)) {
        if (!IsPid(pid)) {
            continue;
        }
        const std::string fdDir = JoinPath(paths.procDir, pid + "/fd");
        for (const std::string& fd : Entries(fdDir)) {
            const std::string target = ReadLink(JoinPath(fdDir, fd));
            if (!target.empty() && (target == wanted || target == devicePath)) {
                holders.push_back({std::stoi(pid), FirstLine(JoinPath(paths.procDir, pid + "/comm"))});
                // One entry per process is enough, even if it has the device open several times.
                break;
            }
        }
    }
    return holders;
}

// Goes by the exact command name in procfs. The kernel cuts such names to 15 characters, and both
// names fit within that.
PortGrabbers FindPortGrabbers(const DoctorPaths& paths) {
    PortGrabbers grabbers;
    for (const std::string& pid : Entries(paths.procDir)) {
        if (!IsPid(pid)) {
            continue;
        }
        const std::string name = FirstLine(JoinPath(paths.procDir, pid + "/comm"));
        if (name == "brltty") {
            grabbers.brltty.push_back({std::stoi(pid), name});
        } else if (name == "ModemManager") {
            grabbers.modemManager.push_back({std::stoi(pid), name});
        }
    }
    return grabbers;
}

// Works in three steps: real lines from the device directory, then links in the port directory
// that lead to something not yet listed, and last the COM numbers for each device. The numbers
// come last because they are matched against the finished list.
std::vector<SerialDevice> ListSerialDevices(const DoctorPaths& paths) {
    std::vector<SerialDevice> devices;
    std::set<int> candidates;  // COM numbers worth resolving
    const auto indexOf = [](const std::string& name, std::string_view family) -> int {
        const std::string_view rest = std::string_view(name).substr(family.size());
        // Six digits at most keep stoi within int; a name with anything but digits after the
        // family is no numbered line.
        if (!IsPid(rest) || rest.size() > 6) {
            return -1;
        }
        return std::stoi(std::string(rest));
    };
    for (const std::string& name : Entries(paths.devDir)) {
        for (std::string_view family : {"ttyUSB", "ttyACM", "ttyS"}) {
            if (name.rfind(family, 0) != 0) {
                continue;
            }
            const int index = indexOf(name, family);
            if (index < 0) {
                break;
            }
            // A ttyS without a UART is only a placeholder of the 8250 driver.
            if (family == "ttyS" &&
                ReadLink(JoinPath(paths.sysDir, "class/tty/" + name + "/device/driver")).empty()) {
                break;
            }
            SerialDevice device;
            device.facts = DescribeDevice(paths, JoinPath(paths.devDir, name));
            devices.push_back(std::move(device));
            // COM numbers start at 1 and device indexes at 0, so ttyUSB0 suggests COM 1. It is
            // only a suggestion: ttyACM0 suggests the same number, and ComTarget decides below
            // which device it means.
            candidates.insert(index + 1);
            break;
        }
    }
    std::vector<std::pair<int, std::string>> entries;
    for (const std::string& name : Entries(paths.portDir)) {
        // Accepts "com" and one to six digits: "com12" gives 12, while "com" and "comx" are
        // skipped.
        if (name.rfind("com", 0) == 0 && name.size() > 3 && IsPid(name.substr(3)) &&
            name.size() <= 9) {
            entries.emplace_back(std::stoi(name.substr(3)), JoinPath(paths.portDir, name));
        }
    }
    // Sorts by number, so com2 comes before com10, which the text order of Entries would reverse.
    std::sort(entries.begin(), entries.end());
    for (const auto& [number, entry] : entries) {
        candidates.insert(number);
        const std::string real = RealPath(entry);
        // A device already found, or reached through an earlier link, is not listed twice. A
        // dangling link has no real path to compare and therefore gets an entry of its own.
        const bool listed = !real.empty() &&
                            std::any_of(devices.begin(), devices.end(), [&](const SerialDevice& d) {
                                return d.facts.realPath == real;
                            });
        if (!listed) {
            SerialDevice device;
            device.facts = DescribeDevice(paths, entry);
            devices.push_back(std::move(device));
        }
    }
    // The set holds each number once and in ascending order, so every device gets its COM numbers
    // sorted and without repeats.
    for (int com : candidates) {
        const auto target = ComTarget(paths, com);
        if (!target) {
            continue;
        }
        const std::string real = RealPath(*target);
        for (SerialDevice& device : devices) {
            // A target that does not resolve can only be matched by its path text; this is how a
            // dangling link gets its own COM number.
            const bool same =
                real.empty() ? device.facts.path == *target : device.facts.realPath == real;
            if (same) {
                device.comNumbers.push_back(com);
                break;
            }
        }
    }
    for (SerialDevice& device : devices) {
        // Checks permissions only. A port that another program is using can still count as
        // openable here.
        device.canOpen =
            device.facts.exists && ::access(device.facts.path.c_str(), R_OK | W_OK) == 0;
    }
    return devices;
}

// Builds a single line without a line break, such as "COM 1 → /dev/ttyUSB0 (ftdi_sio, FT232R USB
// UART)". It is briefer than DeviceLine: the ids appear only when there is no product name, and
// just the first by-id name is shown.
std::string ComPortSummary(const DoctorPaths& paths, int comNumber) {
    const auto target = ComTarget(paths, comNumber);
    std::string text = "COM " + std::to_string(comNumber) + " → ";
    if (!target) {
        return text + std::string(kNoDevice);
    }
    text += *target;
    const DeviceFacts f = DescribeDevice(paths, *target);
    std::vector<std::string> details;
    if (!f.exists) {
        details.emplace_back(kNoDevice);
    }
    if (!f.driver.empty()) {
        details.push_back(f.driver);
    }
    if (!f.product.empty()) {
        details.push_back(f.product);
    } else if (!f.vendorId.empty()) {
        details.push_back(HexId(f));
    }
    if (!f.byId.empty()) {
        details.push_back("by-id " + f.byId.front());
    }
    if (details.empty()) {
        return text;
    }
    text += " (";
    for (std::size_t i = 0; i < details.size(); ++i) {
        text += (i == 0 ? "" : ", ") + details[i];
    }
    return text + ")";
}

// `path` is empty when the COM number led to no device, and `error` is the errno of the open that
// failed. The probes run after that failure, so the state may have changed since; DiagnosisText
// chooses its case by `error`, not by the new open attempt.
OpenFailureReport ProbeOpenFailure(const DoctorPaths& paths, int comNumber,
                                   const std::optional<std::string>& path, int error) {
    OpenFailureReport report;
    report.comNumber = comNumber;
    report.path = path;
    report.error = error;
    report.portDir = paths.portDir;
    if (path) {
        report.device = DescribeDevice(paths, *path);
        report.access = ProbeAccess(*path, report.device.exists);
        if (report.device.exists) {
            report.holders = FindHolders(paths, report.device.realPath);
        }
    } else {
        // With no path there is nothing to probe, but the report still names the user.
        report.access.userName = EffectiveUser().name;
    }
    report.grabbers = FindPortGrabbers(paths);
    report.present = ListSerialDevices(paths);
    return report;
}

std::string DiagnosisText(const OpenFailureReport& report) {
    const std::string com = "COM " + std::to_string(report.comNumber);
    const int n = report.comNumber;
    std::string text;

    // Tested first because the later cases need a path: past this block `report.path` is known to
    // hold one. A device that has vanished since the failure also lands here, whatever the error
    // was.
    const bool absent = !report.path || !report.device.exists || report.error == ENOENT ||
                        report.error == ENODEV || report.error == ENXIO;
    if (absent) {
        if (n < 1) {
            text = "COM 号从 1 开始：" + com + " 不指向任何设备。\n";
        } else if (!report.path) {
            // The reverse of the numbering in ListSerialDevices: for COM 3 the text names ttyUSB2,
            // ttyACM2 and ttyS2.
            const std::string index = std::to_string(n - 1);
            text = com + " 没有对应的设备：端口目录 " +
                   (report.portDir.empty() ? std::string("（未设定）") : report.portDir) +
                   " 里没有 com" + std::to_string(n) + "，/dev/ttyUSB" + index + "、/dev/ttyACM" +
                   index + "、/dev/ttyS" + index + " 也都不存在。\n";
        } else {
            text = com + " 指向 " + *report.path +
                   "，但那里没有设备：适配器可能拔掉了，或者链接指向的设备已不存在。\n";
        }
        if (n >= 1) {
            text +=
                "USB 串口拔下再插上后可能换了编号（例如 ttyUSB0 变成 "
                "ttyUSB1）。请按下面的列表改用对应的 "
                "COM 号，或者在端口目录里把 com" +
                std::to_string(n) + " 链接到 /dev/serial/by-id 下不随插拔改变的名字。\n";
        }
        text += PresentList(report);
        // brltty claims some adapters so that their ttyUSB node never appears.
        return text + GrabberNotes(report.grabbers, false);
    }

    const std::string& path = *report.path;
    const AccessFacts& a = report.access;
    const std::string group = a.groupName.empty() ? std::string("dialout") : a.groupName;
    if (report.error == EACCES || report.error == EPERM) {
        // Three cases with different remedies: the process has the group and is still refused, so
        // the device's permissions are the cause; only the database has it, so a new login is
        // needed; or neither has it, so the user must be added first.
        if (a.inProcessGroups) {
            text = "当前用户 " + a.userName + " 已经在 " + group + " 组里，却仍然没有 " + path +
                   " 的读写权限：可能是 udev 规则或 ACL 改了这个设备的权限（用 ls -l " + path +
                   " 和 getfacl " + path + " 查看）。\n";
        } else if (a.inDatabaseGroups) {
            text = "用户 " + a.userName + " 已经加入 " + group +
                   " 组，但当前的登录会话早于这次修改，" +
                   "本程序还没有这个组的权限。请注销并重新登录（或重启）后再打开本程序。\n";
        } else {
            text = "当前用户 " + a.userName + " 没有 " + path + " 的读写权限（设备属于 " + group +
                   " 组）。把用户加入这个组：\n    sudo usermod -aG " + group + " " + a.userName +
                   "\n然后注销并重新登录，新的组才会生效。\n";
        }
        return text;
    }

    // EBUSY is the system's refusal, while the other two are what a non-blocking lock attempt
    // gives when somebody else holds the lock. For the operator they mean the same.
    if (report.error == EBUSY || report.error == EWOULDBLOCK || report.error == EAGAIN) {
        if (!report.holders.empty()) {
            text = path + " 正被另一个程序占用：" + ProcessList(report.holders) +
                   "。请先关闭它，再重试。\n";
        } else {
            text = path +
                   " 正被另一个程序占用（找不到是哪个进程，它可能属于别的用户）。请先关闭它，再重试"
                   "。\n";
        }
        return text + GrabberNotes(report.grabbers, true);
    }

    text = "打开 " + path + " 失败：" + ErrorName(report.error) + "（errno " +
           std::to_string(report.error) + "）。\n";
    return text + PresentList(report);
}

// Replaces a failure that has not been taken yet, so only the latest one on this thread is kept.
void RecordPortOpenFailure(PortOpenFailure failure) {
    t_lastFailure = std::move(failure);
}

void ClearPortOpenFailure() {
    t_lastFailure.reset();
}

std::optional<PortOpenFailure> TakePortOpenFailure() {
    std::optional<PortOpenFailure> taken = std::move(t_lastFailure);
    // Moving from an optional leaves it engaged with a moved-from value. Without the reset a
    // second call would return that husk instead of nothing.
    t_lastFailure.reset();
    return taken;
}

}  // namespace ravex::link
