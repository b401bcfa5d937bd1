/*
 * Lets a callback write a file's contents, either straight into an existing device or pipe, or
 * through QSaveFile, which replaces the target only on commit.
 */
#include "platform/save_file.h"

#include <QFile>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ravex::platform {

namespace {

bool WriteAndFlush(QFileDevice& file, const std::function<bool(QFileDevice&)>& write) {
    // Flushing pushes buffered bytes out, so that a late error such as a full disk shows up here,
    // before the caller commits or closes.
    return write(file) && file.flush() && file.error() == QFileDevice::NoError;
}

}  // namespace

bool SaveFileContents(const QString& path, const std::function<bool(QFileDevice&)>& write) {
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::stat(native.constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode)) {
            return false;
        }
        // There is no O_CREAT, since the target exists, and O_NOCTTY keeps a terminal line from
        // becoming the process's controlling terminal.
        const int fd = ::open(native.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        QFile file;
        if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return false;
        }
        const bool written = WriteAndFlush(file, write);
        file.close();
        return written;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    if (!WriteAndFlush(file, write)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

}  // namespace ravex::platform
