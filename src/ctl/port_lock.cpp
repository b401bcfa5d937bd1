/*
 * Picks a folder for lock files, names the file of a port and holds an exclusive flock on it. A
 * caller gets the folder from LockFolder and the name from ComLockName or TcpLockName, and passes
 * both to PortLock::Acquire. The lock lives as long as the descriptor in the PortLock, which a
 * move hands on and Release or the destructor closes.
 */
#include "ctl/port_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace ravex::ctl {

namespace {

// A folder that exists (made when missing, for the user alone) and is one.
bool Usable(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // An error is forgiven if the folder is there after all.
    if (ec && !std::filesystem::is_directory(folder)) {
        return false;
    }
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(folder.c_str(), W_OK) == 0;
}

}  // namespace

std::optional<std::string> LockFolder(const std::string& fallback) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        const std::string folder = std::string(runtime) + "/ravextool";
        // mkdir makes one level only: when the runtime folder itself is missing it fails, and the
        // fallback is tried. EEXIST may also mean a plain file, which Usable turns down.
        if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) {
            if (Usable(folder)) {
                return folder;
            }
        }
    }
    if (!fallback.empty() && Usable(fallback)) {
        return fallback;
    }
    return std::nullopt;
}

std::string ComLockName(int comNumber) { return "com" + std::to_string(comNumber) + ".lock"; }

std::string TcpLockName(const std::string& host, int port) {
    std::string safe;
    for (const char c : host) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '-' || c == '_';
        safe += plain ? c : '_';
    }
    return "tcp-" + safe + "-" + std::to_string(port) + ".lock";
}

PortLock& PortLock::operator=(PortLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far is given up first. Emptying `other` then keeps two objects from
        // closing one descriptor.
        Release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

std::optional<std::string> PortLock::Acquire(const std::string& folder, const std::string& name,
                                             const std::function<void()>& waiting) {
    // flock treats a second open of the same file as a stranger even within one process, so taking
    // the same name again without this would wait on itself forever. After a failure no lock is
    // held, not even the former one.
    Release();
    const std::string path = folder + "/" + name;
    // Never through a link somebody else planted in the folder.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return "cannot open the lock file " + path + ": " + std::strerror(errno);
    }
    // Tried without blocking first, so that `waiting` is called only when there is a wait.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            // Saved because close may change errno.
            const int error = errno;
            ::close(fd);
            return "cannot lock " + path + ": " + std::strerror(error);
        }
        if (waiting) {
            waiting();
        }
        int locked = -1;
        // A signal that interrupts the wait does not end it.
        do {
            locked = ::flock(fd, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            const int error = errno;
            ::close(fd);
            return "cannot lock " + path + ": " + std::strerror(error);
        }
    }
    fd_ = fd;
    return std::nullopt;
}

// The file stays in the folder: if it were deleted, one run could hold the old file while another
// locks a new one of the same name.
void PortLock::Release() {
    if (fd_ >= 0) {
        ::close(fd_);  // the lock goes with the descriptor
        fd_ = -1;
    }
}

}  // namespace ravex::ctl
