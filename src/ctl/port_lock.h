// Keeps two ravexctl runs off one port: an exclusive flock on a lock file per
// port (COM number or TCP endpoint), held while the port is in use. A run
// that finds the lock taken waits for it.
//
// This is a lock among ravexctl runs. The window never takes it; it flocks
// the tty itself for each exchange, which the link layer reports as a busy
// port.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace ravex::ctl {

// The folder of the lock files: $XDG_RUNTIME_DIR/ravextool when the runtime
// folder is set and can hold it, else `fallback` (created when missing).
// Nothing when neither can be made.
std::optional<std::string> LockFolder(const std::string& fallback);

// The lock file's name of a port: "com3.lock", "tcp-192.168.1.20-5000.lock".
// A host's characters other than letters, digits, '.', '-' and '_' become '_'
// so that the name stays one file in the lock folder.
std::string ComLockName(int comNumber);
std::string TcpLockName(const std::string& host, int port);

class PortLock {
public:
    PortLock() = default;
    ~PortLock() { Release(); }
    PortLock(PortLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    PortLock& operator=(PortLock&& other) noexcept;
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

    // Takes the lock `name` in `folder`, waiting while somebody holds it;
    // `waiting` (may be empty) is called once before such a wait. The
    // failure text when the lock file cannot be opened or locked.
    std::optional<std::string> Acquire(const std::string& folder, const std::string& name,
                                       const std::function<void()>& waiting = {});
    void Release();
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace ravex::ctl
