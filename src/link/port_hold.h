// A port held by this process for as long as a run uses it, so that no other
// program (another ravexctl run started by a unit or by cron, the window)
// talks on the same line in between.
//
// A serial port is held on the device itself: the open device with an
// exclusive flock plus TIOCEXCL, which every program that locks serial lines
// this way sees, wherever it was started from. A TCP endpoint has no device,
// so it is held by an exclusive flock on a lock file in one fixed folder of
// the user (LockFolder()), with the holder's pid written into it.
//
// While a thread holds a port, that thread's exchanges on it borrow the held
// descriptor (OpenExclusiveDevice hands out a duplicate); other threads, like
// other processes, find the port busy.
#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "link/link.h"
#include "link/port_doctor.h"

namespace ravex::link {

// The lock files' folder: ~/.local/state/ravextool/locks of the user ($HOME,
// or the home of the password database when HOME is not an absolute path),
// made for the user alone when missing. It does not depend on
// XDG_RUNTIME_DIR, which a desktop session has and cron has not.
std::string LockFolder();

// The lock file's name of an endpoint: "tcp-192.168.1.20-5000.lock". A host's
// characters other than letters, digits, '.', '-' and '_' become '_'.
std::string EndpointLockName(const std::string& host, int port);

class PortHold {
public:
    PortHold() = default;
    ~PortHold() { Release(); }
    PortHold(PortHold&& other) noexcept;
    PortHold& operator=(PortHold&& other) noexcept;
    PortHold(const PortHold&) = delete;
    PortHold& operator=(const PortHold&) = delete;

    // The device COM `comNumber` leads to. A failed open is also recorded
    // for the port diagnosis (RecordPortOpenFailure), as a failed exchange's is.
    static PortHold Serial(int comNumber);
    // The lock file of `host`:`port` in LockFolder().
    static PortHold Endpoint(const std::string& host, int port);
    // What an exchange over `settings` would use: the COM port, or over TCP
    // the endpoint it names now.
    static PortHold For(const LinkSettings& settings);

    bool Held() const { return key_.has_value(); }
    // Why it is not held: an errno, EBUSY when somebody else holds the port.
    int Error() const { return error_; }
    bool Busy() const { return !Held() && error_ == EBUSY; }
    // Who holds it, when busy and that can be found (the program and pid).
    const std::vector<ProcessRef>& Holders() const { return holders_; }
    // "COM 3", "192.168.1.20:5000".
    const std::string& PortText() const { return portText_; }
    // Why the port cannot be used, for the operator: the port diagnosis for
    // a COM port, the lock file and its error or holder for an endpoint.
    std::string FailureText() const;

    void Release();

private:
    std::optional<std::string> key_;  // the registry's name of the port while held
    int error_ = 0;
    int comNumber_ = 0;
    std::optional<std::string> path_;  // where the COM number led
    std::vector<ProcessRef> holders_;
    std::string portText_;
};

// The programs and pids in `holders` as text: "ravexctl（PID 812）".
std::string HolderText(const std::vector<ProcessRef>& holders);

// The last TCP endpoint an exchange of the calling thread found held by
// somebody else (the text naming the holder), kept until taken; the window
// shows it after the command's own failure message, as it explains a COM
// port that could not be opened.
void NoteEndpointBusy(std::string text);
std::optional<std::string> TakeEndpointBusy();

// For the link layer's own opens of a device (OpenExclusiveDevice): when a
// PortHold of this process holds `devicePath`, a duplicate of its descriptor
// for the thread that holds it, EBUSY for any other thread (returned as
// -EBUSY); kNotHeld when nobody here holds it. CloseHeldOrExclusive undoes a
// borrow without touching the hold.
inline constexpr int kNotHeld = -1000;
int BorrowHeldDevice(const std::string& devicePath);
// True when `fd` was a borrowed duplicate (now closed); false otherwise.
bool ReturnBorrowedDevice(int fd);

}  // namespace ravex::link
