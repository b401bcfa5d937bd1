/*
 * Reserves a uniquely named empty file beside the destination, lets the caller fill it by name,
 * then syncs it and renames it over the destination. Create must succeed before Commit, with the
 * writing done in between at TemporaryPath. Destroying the object without a successful Commit
 * unlinks the temporary file.
 */
#include "report/replaced_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ravex::report {

namespace {

// The operator named `path`; the temporary name beside it means nothing to them.
std::string ErrnoText(const std::string& what, const std::string& path, int error) {
    return what + " " + path + "：" + std::strerror(error);
}

}  // namespace

ReplacedFile::ReplacedFile(std::string path) : path_(std::move(path)) {}

ReplacedFile::~ReplacedFile() {
    if (!committed_ && !temporary_.empty()) {
        ::unlink(temporary_.c_str());
    }
}

std::optional<std::string> ReplacedFile::Create() {
    if (path_.empty()) {
        return std::string("没有文件名");
    }
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Process id and serial keep concurrent writers apart, as in "a.xlsx.tmp-4711-0". The name
        // shares the destination's directory because rename cannot cross file systems.
        const std::string candidate = path_ + ".tmp-" + std::to_string(::getpid()) + "-" +
                                      std::to_string(serial.fetch_add(1));
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            temporary_ = candidate;
            return std::nullopt;
        }
        // Only a name already taken is worth another serial; other errors end the attempt.
        if (errno != EEXIST) {
            return ErrnoText("无法写入", path_, errno);
        }
    }
    return "无法创建 " + path_ + " 的临时文件";
}

std::optional<std::string> ReplacedFile::Commit() {
    const int fd = ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return ErrnoText("无法写入", path_, errno);
    }
    const bool synced = ::fsync(fd) == 0;
    // Saved now, since close may overwrite errno.
    const int syncError = errno;
    ::close(fd);
    if (!synced) {
        return ErrnoText("无法写入", path_, syncError);
    }
    // Keep the mode of the file being replaced, as an editor would.
    struct stat old {};
    if (::stat(path_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        ::chmod(temporary_.c_str(), old.st_mode & 07777);
    }
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        return ErrnoText("无法保存", path_, errno);
    }
    // The temporary name is gone after the rename, so the destructor must not unlink it.
    committed_ = true;
    return std::nullopt;
}

}  // namespace ravex::report
