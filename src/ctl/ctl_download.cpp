#include "ctl/ctl_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>

#include "device/downloader.h"
#include "protocol/device_requests.h"
#include "protocol/history_records.h"

namespace ravex::ctl {

using namespace ravex::protocol;

namespace {

link::BulkReader::Progress ProgressOnStderr(bool shown) {
    if (!shown) {
        return {};
    }
    return [](int received, int expected) {
        std::fprintf(stderr, "\r%d / %d", received, expected);
        if (received >= expected) {
            std::fputc('\n', stderr);
        }
        std::fflush(stderr);
    };
}

// The rows of a download as the window lists them, and whether its bulk
// reply's checksum was wrong. Nothing when the download failed.
struct Downloaded {
    ListRows rows;
    bool checksumBad = false;
    device::DownloadedHistory history;
};

std::optional<Downloaded> Download(device::Logger& logger, const DownloadRequest& request) {
    device::Downloader::Hooks hooks;
    hooks.progress = ProgressOnStderr(request.progress);
    device::Downloader downloader(std::move(hooks));
    const device::DownloadOutcome outcome = downloader.Run(logger, request.kind);
    if (outcome.status != device::DownloadStatus::Done) {
        return std::nullopt;
    }
    Downloaded result;
    result.history = outcome.history;
    const device::DownloadedHistory& history = result.history;
    result.checksumBad = history.checksumBad;
    ListRows& rows = result.rows;
    if (!IsLabelNetwork(request.kind)) {
        for (const Record& r : history.records) {
            // Numbered from 0; "ERR" for a one-channel logger's second channel.
            rows.push_back({std::to_string(rows.size()), StampText(r.stamp), TenthsText(r.channel1),
                            Channel2Text(r.channel2)});
        }
        return result;
    }
    // Listed label by label in the order of the ID list, numbered from 1.
    const auto& ids = history.labelIds;
    for (std::size_t j = 0; j < ids.size() && j < history.labels.size(); ++j) {
        for (const Record& r : history.labels[j]) {
            rows.push_back({std::to_string(rows.size() + 1), std::to_string(ids[j]),
                            StampText(r.stamp), TenthsText(r.channel1), Channel2Text(r.channel2),
                            AlarmText(r.alarm.value_or(0))});
        }
    }
    return result;
}

bool StatOf(const std::string& path, struct stat& info) { return ::stat(path.c_str(), &info) == 0; }

// --- the export file ------------------------------------------------------------

// The half-written file of this run, removed when a signal ends the run
// before it is complete. Only async-signal-safe calls touch it.
char g_pendingPath[PATH_MAX + 1] = {};
volatile std::sig_atomic_t g_pendingSet = 0;
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[std::size(kCleanupSignals)];

extern "C" void RemovePendingAndDie(int signo) {
    if (g_pendingSet != 0) {
        ::unlink(g_pendingPath);
    }
    ::signal(signo, SIG_DFL);
    ::raise(signo);
}

// Where the export goes. It is opened before the first frame is sent, so a
// path that cannot be written costs no download.
//  - A device, pipe or other existing non-regular file is written into as it
//    stands (opened without waiting, so a pipe nobody reads fails at once);
//    it is never replaced or removed.
//  - Anything else is written to a new file beside it, which takes the name
//    only once complete: a failed download leaves no file where there was
//    none and an earlier file of that name whole.
class ExportFile {
public:
    ExportFile() = default;
    ExportFile(const ExportFile&) = delete;
    ExportFile& operator=(const ExportFile&) = delete;
    ~ExportFile() { Discard(); }

    bool Open(const std::string& path) {
        struct stat info {};
        if (StatOf(path, info)) {
            if (S_ISDIR(info.st_mode)) {
                return false;
            }
            if (!S_ISREG(info.st_mode)) {
                return OpenExisting(path);
            }
            // Through a symbolic link to the file it names, so that the link stays.
            char real[PATH_MAX + 1] = {};
            if (::realpath(path.c_str(), real) == nullptr || ::access(real, W_OK) != 0) {
                return false;  // a file the user may not write stays as it is
            }
            return OpenBeside(real, static_cast<mode_t>(info.st_mode & 07777));
        }
        struct stat link {};
        if (errno != ENOENT || ::lstat(path.c_str(), &link) == 0) {
            return false;  // a dangling link, or a folder that is not there or not ours
        }
        return OpenBeside(path, std::nullopt);
    }

    bool Write(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Closes the file and gives the new one its name. False when anything of
    // it did not reach its place; the new file is gone then.
    bool Commit() {
        const bool closed = CloseFd();
        if (temp_.empty()) {
            return closed;
        }
        // Never rename over something that has become a device or folder meanwhile.
        struct stat now {};
        const bool targetIsFile = ::lstat(target_.c_str(), &now) != 0 || S_ISREG(now.st_mode);
        if (!closed || !targetIsFile || ::rename(temp_.c_str(), target_.c_str()) != 0) {
            Discard();
            return false;
        }
        temp_.clear();
        ForgetPending();
        return true;
    }

    // Removes the new file (nothing else) and closes whatever is open.
    void Discard() {
        CloseFd();
        if (!temp_.empty()) {
            ::unlink(temp_.c_str());
            ForgetPending();
        }
    }

private:
    bool OpenExisting(const std::string& path) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) {
            return false;
        }
        // Opened without waiting; written as usual, so a slow reader is waited for.
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags >= 0) {
            (void)::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
        }
        return true;
    }

    // A hidden file in the folder of `target`, with the mode of the file it
    // replaces, or the user's default for a new one.
    bool OpenBeside(const std::string& target, std::optional<mode_t> keepMode) {
        const std::size_t slash = target.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
        const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string temp = folder + "." + name + ".part-" + std::to_string(::getpid()) + "-" +
                               std::to_string(attempt);
            if (temp.size() > PATH_MAX) {
                return false;
            }
            // No signal between creating the file and noting it for removal.
            sigset_t block;
            sigset_t previous;
            sigemptyset(&block);
            for (const int signo : kCleanupSignals) {
                sigaddset(&block, signo);
            }
            ::sigprocmask(SIG_BLOCK, &block, &previous);
            fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
            const int openError = errno;
            if (fd_ >= 0) {
                Remember(temp);
            }
            ::sigprocmask(SIG_SETMASK, &previous, nullptr);
            if (fd_ >= 0) {
                temp_ = std::move(temp);
                target_ = target;
                if (keepMode) {
                    (void)::fchmod(fd_, *keepMode);
                }
                return true;
            }
            if (openError != EEXIST) {
                return false;
            }
        }
        return false;
    }

    bool CloseFd() {
        if (fd_ < 0) {
            return true;
        }
        const bool ok = ::close(fd_) == 0;
        fd_ = -1;
        return ok;
    }

    static void Remember(const std::string& temp) {
        g_pendingSet = 0;
        std::memcpy(g_pendingPath, temp.c_str(), temp.size() + 1);
        g_pendingSet = 1;
        struct sigaction action {};
        action.sa_handler = RemovePendingAndDie;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i) {
            ::sigaction(kCleanupSignals[i], &action, &g_previous[i]);
        }
    }

    static void ForgetPending() {
        if (g_pendingSet == 0) {
            return;
        }
        for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i) {
            ::sigaction(kCleanupSignals[i], &g_previous[i], nullptr);
        }
        g_pendingSet = 0;
    }

    int fd_ = -1;
    std::string temp_;    // the new file while it is written; empty when writing into a device
    std::string target_;  // the name it takes
};

std::string GbkText(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += "\r\n";
    }
    // One conversion for the whole file; the line ends are the same in GBK.
    return EncodeGbk(text);
}

}  // namespace

std::string ExportTargetPath(const std::string& output, ExportFormat format) {
    struct stat info {};
    if (StatOf(output, info) && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        return output;  // /dev/full stays /dev/full, never /dev/full.txt
    }
    return ExportFilePath(output, format);
}

std::optional<std::string> OutputProblem(const std::string& output, ExportFormat format) {
    if (output.empty()) {
        return "--output wants a file name, or - for stdout";
    }
    struct stat info {};
    if (output.back() == '/' || (StatOf(output, info) && S_ISDIR(info.st_mode))) {
        return "--output names a folder, not a file: '" + output + "'";
    }
    const std::string target = ExportTargetPath(output, format);
    if (StatOf(target, info) && S_ISDIR(info.st_mode)) {
        return "--output '" + output + "' would be written to '" + target + "', which is a folder";
    }
    return std::nullopt;
}

std::vector<std::string> ExportLines(ExportFormat format, const ClockTime& saveTime,
                                     const std::string& deviceText, bool labelLayout,
                                     const ListRows& rows) {
    std::vector<std::string> lines;
    for (const std::string& line : ExportHeaderLines(format, saveTime, deviceText,
                                                     static_cast<int>(rows.size()), labelLayout)) {
        lines.push_back(line);
    }
    for (const auto& cells : rows) {
        lines.push_back(ExportRowLine(format, cells));
    }
    return lines;
}

DownloadResult RunDownload(device::Logger& logger, const DownloadRequest& request) {
    DownloadResult result;
    const bool toStdout = request.output == "-";
    result.path = toStdout ? "-" : ExportTargetPath(request.output, request.format);
    ExportFile file;
    if (!toStdout && !file.Open(result.path)) {
        result.message = kMsgCreateFileFailed;
        return result;
    }

    const auto downloaded = Download(logger, request);
    if (!downloaded) {
        result.message = kMsgDownloadFailed;
        return result;
    }
    result.bulkChecksumBad = downloaded->checksumBad;
    result.history = downloaded->history;
    const ListRows& rows = downloaded->rows;
    result.recordCount = static_cast<int>(rows.size());
    if (rows.empty()) {
        result.message = kMsgNothingToSave;
        return result;
    }
    const std::string bytes = GbkText(ExportLines(request.format, LocalClockTime(std::time(nullptr)),
                                                  request.deviceText, IsLabelNetwork(request.kind), rows));
    if (toStdout) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
            std::fflush(stdout) != 0) {
            result.message = kMsgSaveFailed;
        }
        return result;
    }
    // A file that did not take every byte is not given the name.
    if (!file.Write(bytes) || !file.Commit()) {
        file.Discard();
        result.message = kMsgSaveFailed;
    }
    return result;
}

}  // namespace ravex::ctl

namespace ravex::ctl {

std::string SaveRows(const std::string& output, protocol::ExportFormat format,
                     const std::string& deviceText, bool labelLayout, const ListRows& rows,
                     std::string& path) {
    path = ExportTargetPath(output, format);
    if (rows.empty()) {
        return kMsgNothingToSave;
    }
    ExportFile file;
    if (!file.Open(path)) {
        return kMsgCreateFileFailed;
    }
    const std::string bytes =
        GbkText(ExportLines(format, LocalClockTime(std::time(nullptr)), deviceText, labelLayout, rows));
    if (!file.Write(bytes) || !file.Commit()) {
        file.Discard();
        return kMsgSaveFailed;
    }
    return {};
}

std::string SaveRowStream(const std::string& output, protocol::ExportFormat format,
                          const std::string& deviceText, bool labelLayout,
                          const RowSource& source, std::string& path) {
    path = ExportTargetPath(output, format);
    ExportFile file;
    std::string failure;
    std::string text;  // UTF-8 lines waiting for their conversion
    bool written = true;
    long long announced = -1;
    long long rows = 0;
    // GBK has no state, so converting line by line gives the bytes of one
    // conversion of the whole file.
    const auto flush = [&] {
        written = written && file.Write(EncodeGbk(text));
        text.clear();
    };
    RowSink sink;
    sink.begin = [&](int count) {
        announced = count;
        if (count == 0) {
            failure = kMsgNothingToSave;
            return false;
        }
        if (!file.Open(path)) {
            failure = kMsgCreateFileFailed;
            return false;
        }
        for (const std::string& line : ExportHeaderLines(format, LocalClockTime(std::time(nullptr)),
                                                         deviceText, count, labelLayout)) {
            text += line;
            text += "\r\n";
        }
        return true;
    };
    sink.row = [&](const std::vector<std::string>& cells) {
        text += ExportRowLine(format, cells);
        text += "\r\n";
        ++rows;
        if (text.size() >= std::size_t{1} << 16) {
            flush();
        }
        return written;
    };
    const bool read = source(sink);
    if (!failure.empty()) {
        return failure;
    }
    if (announced < 0) {
        return read ? kMsgNothingToSave : kMsgSaveFailed;
    }
    flush();
    if (!read || rows != announced || !written || !file.Commit()) {
        file.Discard();
        return kMsgSaveFailed;
    }
    return {};
}

}  // namespace ravex::ctl
