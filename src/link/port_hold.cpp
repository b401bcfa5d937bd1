#include "link/port_hold.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "link/com_port_path.h"

namespace ravex::link {

namespace {

// The ports this process holds, by "dev:REALPATH" or "tcp:HOST:PORT". A hold
// taken again by the thread that has it is counted, so that a run and the
// batch inside it can both hold the same line.
struct Held {
    int fd = -1;
    std::thread::id owner;
    int count = 0;
    bool device = false;
    std::string lockFile;  // an endpoint's, removed when let go
};

std::mutex g_heldMutex;
std::map<std::string, Held>& HeldPorts() {
    static std::map<std::string, Held> held;
    return held;
}
std::set<int>& Borrowed() {
    static std::set<int> borrowed;
    return borrowed;
}

std::optional<std::string> RealPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) {
        return std::nullopt;
    }
    return std::string(buffer);
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return "/";
}

std::string CommOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// The processes with a flock on the file at `path`, from /proc/locks
// ("2: FLOCK  ADVISORY  WRITE 812 00:1e:7 0 EOF": the device's filesystem as
// hex major:minor, then its inode).
std::vector<ProcessRef> FlockHolders(const std::string& path) {
    std::vector<ProcessRef> holders;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return holders;
    }
    char want[64];
    std::snprintf(want, sizeof want, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream words(line);
        std::string id, kind, mode, access, file;
        int pid = 0;
        if (words >> id >> kind >> mode >> access >> pid >> file && kind == "FLOCK" && file == want &&
            pid > 0 && pid != ::getpid()) {
            holders.push_back({pid, CommOf(pid)});
        }
    }
    return holders;
}

// Who keeps others off the device: the flock's holder when there is one,
// else (TIOCEXCL of a program without flock) every process but this one with
// the device open.
std::vector<ProcessRef> DeviceHolders(const std::string& realPath) {
    if (auto locking = FlockHolders(realPath); !locking.empty()) {
        return locking;
    }
    std::vector<ProcessRef> others;
    for (ProcessRef& p : FindHolders(SystemPaths(), realPath)) {
        if (p.pid != ::getpid()) {
            others.push_back(std::move(p));
        }
    }
    return others;
}

// Takes `key` again when this thread holds it: true then.
bool TakeAgain(const std::string& key, bool& busyHere) {
    std::lock_guard<std::mutex> lock(g_heldMutex);
    const auto it = HeldPorts().find(key);
    busyHere = false;
    if (it == HeldPorts().end()) {
        return false;
    }
    if (it->second.owner != std::this_thread::get_id()) {
        busyHere = true;
        return false;
    }
    ++it->second.count;
    return true;
}

void Register(const std::string& key, int fd, bool device, std::string lockFile = {}) {
    std::lock_guard<std::mutex> lock(g_heldMutex);
    HeldPorts()[key] = Held{fd, std::this_thread::get_id(), 1, device, std::move(lockFile)};
}

thread_local std::optional<std::string> t_endpointBusy;

}  // namespace

void NoteEndpointBusy(std::string text) { t_endpointBusy = std::move(text); }

std::optional<std::string> TakeEndpointBusy() {
    std::optional<std::string> taken = std::move(t_endpointBusy);
    t_endpointBusy.reset();
    return taken;
}

std::string LockFolder() { return HomeFolder() + "/.local/state/ravextool/locks"; }

std::string EndpointLockName(const std::string& host, int port) {
    std::string safe;
    for (const char c : host) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '-' || c == '_';
        safe += plain ? c : '_';
    }
    return "tcp-" + safe + "-" + std::to_string(port) + ".lock";
}

std::string HolderText(const std::vector<ProcessRef>& holders) {
    std::string text;
    for (std::size_t i = 0; i < holders.size(); ++i) {
        text += (i == 0 ? "" : "、") + (holders[i].name.empty() ? std::string("?") : holders[i].name) +
                "（PID " + std::to_string(holders[i].pid) + "）";
    }
    return text;
}

PortHold::PortHold(PortHold&& other) noexcept
    : key_(std::move(other.key_)),
      error_(other.error_),
      comNumber_(other.comNumber_),
      path_(std::move(other.path_)),
      holders_(std::move(other.holders_)),
      portText_(std::move(other.portText_)) {
    other.key_.reset();
}

PortHold& PortHold::operator=(PortHold&& other) noexcept {
    if (this != &other) {
        Release();
        key_ = std::move(other.key_);
        other.key_.reset();
        error_ = other.error_;
        comNumber_ = other.comNumber_;
        path_ = std::move(other.path_);
        holders_ = std::move(other.holders_);
        portText_ = std::move(other.portText_);
    }
    return *this;
}

PortHold PortHold::Serial(int comNumber) {
    PortHold hold;
    hold.comNumber_ = comNumber;
    hold.portText_ = "COM " + std::to_string(comNumber);
    const auto fail = [&](int error) {
        hold.error_ = error;
        RecordPortOpenFailure({comNumber, hold.path_, error});
        return std::move(hold);
    };
    hold.path_ = ResolveComPort(comNumber);
    if (!hold.path_) {
        hold.path_.reset();
        return fail(ENOENT);
    }
    const auto real = RealPath(*hold.path_);
    if (!real) {
        return fail(errno != 0 ? errno : ENOENT);
    }
    const std::string key = "dev:" + *real;
    bool busyHere = false;
    if (TakeAgain(key, busyHere)) {
        hold.key_ = key;
        return hold;
    }
    if (busyHere) {
        hold.holders_ = {{::getpid(), CommOf(::getpid())}};
        return fail(EBUSY);
    }
    // Non-blocking so that the open never waits for carrier.
    const int fd = ::open(hold.path_->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == EBUSY) {
            hold.holders_ = DeviceHolders(*real);  // TIOCEXCL of another program
        }
        return fail(error);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        if (error == EBUSY) {
            hold.holders_ = DeviceHolders(*real);
        }
        return fail(error);
    }
    // Keeps out programs that open the line without a flock; root ignores it
    // and a non-tty refuses it, the flock stands either way.
    (void)::ioctl(fd, TIOCEXCL);
    Register(key, fd, true);
    hold.key_ = key;
    ClearPortOpenFailure();
    return hold;
}

PortHold PortHold::Endpoint(const std::string& host, int port) {
    PortHold hold;
    hold.portText_ = host + ":" + std::to_string(port);
    const std::string key = "tcp:" + hold.portText_;
    bool busyHere = false;
    if (TakeAgain(key, busyHere)) {
        hold.key_ = key;
        return hold;
    }
    if (busyHere) {
        hold.error_ = EBUSY;
        hold.holders_ = {{::getpid(), CommOf(::getpid())}};
        return hold;
    }
    const std::string folder = LockFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    (void)::chmod(folder.c_str(), 0700);
    hold.path_ = folder + "/" + EndpointLockName(host, port);
    // The holder removes the file when it lets go, so that lock files do not
    // pile up; a lock won on a file removed meanwhile is no lock, and is
    // taken again on the file now there.
    int fd = -1;
    int lockError = 0;
    for (int attempt = 0;; ++attempt) {
        // Never through a link somebody planted in the folder.
        fd = ::open(hold.path_->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            hold.error_ = errno;
            return hold;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            lockError = errno == EWOULDBLOCK ? EBUSY : errno;
            break;
        }
        struct stat locked {};
        struct stat there {};
        if (::fstat(fd, &locked) == 0 && ::stat(hold.path_->c_str(), &there) == 0 &&
            locked.st_dev == there.st_dev && locked.st_ino == there.st_ino) {
            const std::string pid = std::to_string(::getpid()) + "\n";
            if (::ftruncate(fd, 0) == 0) {
                (void)::pwrite(fd, pid.data(), pid.size(), 0);
            }
            Register(key, fd, false, *hold.path_);
            hold.key_ = key;
            return hold;
        }
        ::close(fd);
        if (attempt >= 100) {
            hold.error_ = EBUSY;
            return hold;
        }
    }
    hold.error_ = lockError;
    if (hold.error_ == EBUSY) {
        // The holder wrote its pid when it took the lock.
        char text[32] = {};
        const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        const int pid = n > 0 ? std::atoi(text) : 0;
        if (pid > 0) {
            hold.holders_ = {{pid, CommOf(pid)}};
        }
    }
    ::close(fd);
    return hold;
}

PortHold PortHold::For(const LinkSettings& settings) {
    if (settings.kind == protocol::LinkKind::Tcp && settings.endpoint != nullptr) {
        std::string host;
        int port = 0;
        settings.endpoint->ReadNetEndpoint(host, port);
        return Endpoint(host, port);
    }
    return Serial(settings.comNumber);
}

std::string PortHold::FailureText() const {
    if (Held()) {
        return {};
    }
    if (portText_.rfind("COM ", 0) == 0) {
        OpenFailureReport report = ProbeOpenFailure(SystemPaths(), comNumber_, path_, error_);
        if (!holders_.empty()) {
            report.holders = holders_;
        }
        std::string text = DiagnosisText(report);
        while (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return text;
    }
    if (error_ == EBUSY) {
        return portText_ + " 正被另一个程序占用" +
               (holders_.empty() ? std::string() : "：" + HolderText(holders_));
    }
    return portText_ + " 的锁文件 " + path_.value_or(LockFolder()) + " 无法使用：" + std::strerror(error_);
}

void PortHold::Release() {
    if (!key_) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_heldMutex);
    const auto it = HeldPorts().find(*key_);
    key_.reset();
    if (it == HeldPorts().end() || --it->second.count > 0) {
        return;
    }
    if (it->second.device) {
        (void)::ioctl(it->second.fd, TIOCNXCL);  // a pty keeps it while its master lives
    } else if (!it->second.lockFile.empty()) {
        (void)::unlink(it->second.lockFile.c_str());  // still locked: nobody holds a removed file
    }
    ::close(it->second.fd);  // the flock goes with the descriptor
    HeldPorts().erase(it);
}

int BorrowHeldDevice(const std::string& devicePath) {
    std::lock_guard<std::mutex> lock(g_heldMutex);
    if (HeldPorts().empty()) {
        return kNotHeld;
    }
    const auto real = RealPath(devicePath);
    if (!real) {
        return kNotHeld;
    }
    const auto it = HeldPorts().find("dev:" + *real);
    if (it == HeldPorts().end()) {
        return kNotHeld;
    }
    if (it->second.owner != std::this_thread::get_id()) {
        return -EBUSY;
    }
    const int fd = ::fcntl(it->second.fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        return -errno;
    }
    Borrowed().insert(fd);
    return fd;
}

bool ReturnBorrowedDevice(int fd) {
    std::lock_guard<std::mutex> lock(g_heldMutex);
    if (Borrowed().erase(fd) == 0) {
        return false;
    }
    ::close(fd);  // a duplicate: the hold keeps the lock and TIOCEXCL
    return true;
}

}  // namespace ravex::link
