// What stands between the operator and a serial port on Linux: where a COM
// number leads, what sits behind that path, whether this user may open it, who
// holds it, which serial devices exist at all, and a plain explanation of a
// failed open with the fix.
//
// Every probe reads the system through a set of directories (DoctorPaths), so
// that a test can point it at a fake tree; SystemPaths() gives the real ones.
// Nothing here writes to a device: a probe that opens one closes it at once.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace ravex::link {

struct DoctorPaths {
    std::string devDir = "/dev";
    std::string sysDir = "/sys";
    std::string procDir = "/proc";
    std::string portDir;  // the COM port directory (PortDirectory())
};

// /dev, /sys, /proc and the port directory of this user.
DoctorPaths SystemPaths();

// What a device path leads to.
struct DeviceFacts {
    std::string path;               // as given (a port-directory entry, a /dev node, ...)
    bool exists = false;            // something is there, symlinks followed
    std::string realPath;           // behind every symlink; empty when nothing is there
    std::string ttyName;            // the kernel's name, e.g. "ttyUSB0"; empty for a pty
    std::vector<std::string> byId;  // names in <dev>/serial/by-id leading to the same device
    std::string driver;             // e.g. "ftdi_sio", "cdc_acm", "serial8250"
    std::string vendorId;           // USB idVendor, 4 hex digits
    std::string productId;          // USB idProduct
    std::string product;            // USB product string
    std::string manufacturer;       // USB manufacturer string
};

DeviceFacts DescribeDevice(const DoctorPaths& paths, const std::string& path);

// The device's owning group and this user's standing with it.
struct AccessFacts {
    bool statOk = false;
    gid_t groupId = 0;
    std::string groupName;  // from the group database; the number when unknown
    std::string userName;   // the login name of the effective user
    bool accessOk = false;  // access(R_OK | W_OK)
    int accessError = 0;
    bool openOk = false;  // an actual O_RDWR | O_NONBLOCK | O_NOCTTY open
    int openError = 0;
    bool busy = false;              // EBUSY on open, a flock held elsewhere, or TIOCEXCL
    bool inProcessGroups = false;   // the device's group is among this process's groups
    bool inDatabaseGroups = false;  // ... among the user's groups in the group database
};

// Probes `path` (symlinks followed). `tryOpen` false skips the open and the
// lock test: opening a real serial line raises its modem lines.
AccessFacts ProbeAccess(const std::string& path, bool tryOpen = true);

struct ProcessRef {
    int pid = 0;
    std::string name;  // /proc/PID/comm
    bool operator==(const ProcessRef&) const = default;
};

// Processes with a descriptor open on `devicePath` (compared with the targets
// of <proc>/*/fd/* links); what cannot be read is skipped.
std::vector<ProcessRef> FindHolders(const DoctorPaths& paths, const std::string& devicePath);

// Programs known to grab serial adapters.
struct PortGrabbers {
    std::vector<ProcessRef> brltty;
    std::vector<ProcessRef> modemManager;
};
PortGrabbers FindPortGrabbers(const DoctorPaths& paths);

// One serial device present, or one port-directory entry.
struct SerialDevice {
    DeviceFacts facts;
    std::vector<int> comNumbers;  // the COM numbers that lead to this device now
    bool canOpen = false;         // access(R_OK | W_OK) for this user
};

// ttyUSB* and ttyACM* always, ttyS* only with a driver behind it, then every
// comN entry of the port directory that leads elsewhere (a pty, a dangling
// link), in name order.
std::vector<SerialDevice> ListSerialDevices(const DoctorPaths& paths);

// Where COM `comNumber` leads (the port-directory rule over `paths`).
std::optional<std::string> ComTarget(const DoctorPaths& paths, int comNumber);

// "COM 3 → /dev/ttyUSB2 (ftdi_sio, FT232R USB UART, by-id usb-FTDI_...)":
// the path, then what is known about the device. "没有设备" when nothing is
// there; without anything known just "COM 3 → path".
std::string ComPortSummary(const DoctorPaths& paths, int comNumber);

// Everything the explanation of a failed open needs.
struct OpenFailureReport {
    int comNumber = 0;
    std::optional<std::string> path;  // where the number led; nothing when nowhere
    int error = 0;                    // errno of the failed open
    std::string portDir;
    DeviceFacts device;
    AccessFacts access;
    std::vector<ProcessRef> holders;
    PortGrabbers grabbers;
    std::vector<SerialDevice> present;
};

OpenFailureReport ProbeOpenFailure(const DoctorPaths& paths, int comNumber,
                                   const std::optional<std::string>& path, int error);

// The explanation in Chinese, with the fix.
std::string DiagnosisText(const OpenFailureReport& report);

// The last failed open of a COM port on the calling thread, kept until it is
// taken or a later open on that thread succeeds. OpenExclusiveDevice records
// it; the window layer takes it after the command's own failure message.
struct PortOpenFailure {
    int comNumber = 0;
    std::optional<std::string> path;  // nothing when the number led nowhere
    int error = 0;
};
void RecordPortOpenFailure(PortOpenFailure failure);
void ClearPortOpenFailure();
std::optional<PortOpenFailure> TakePortOpenFailure();

}  // namespace ravex::link
