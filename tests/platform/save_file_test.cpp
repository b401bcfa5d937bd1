// Saving to a name the operator chose: regular files replaced only when the
// new content is complete, devices and pipes written into without waiting.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/save_file.h"

namespace ravex::platform {
namespace {

// Each test runs in its own temporary directory and calls SaveFileContents with a path and a
// callback that does the writing, then checks the returned flag and what the path holds
// afterwards. Read turns a file back into bytes, with a marker text when it cannot be opened, and
// Writes builds the usual callback. IsCharacterDevice and the closing stat of the pipe show that
// the node itself is still there after a save.
QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

auto Writes(const QByteArray& bytes) {
    // The bytes are captured by value because the callback outlives the argument. A short write,
    // or -1 on error, differs from the size and reports failure.
    return [bytes](QFileDevice& file) { return file.write(bytes) == bytes.size(); };
}

bool IsCharacterDevice(const char* path) {
    struct stat info {};
    return ::stat(path, &info) == 0 && S_ISCHR(info.st_mode);
}

class SaveFile : public ::testing::Test {
protected:
    QString Path(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }
    QTemporaryDir dir_;
};

TEST_F(SaveFile, ANewFileOrAnEarlierOneGetsTheWholeContent) {
    const QString path = Path("trace.txt");
    ASSERT_TRUE(SaveFileContents(path, Writes("first\n")));
    EXPECT_EQ(Read(path), "first\n");
    ASSERT_TRUE(SaveFileContents(path, Writes("second, longer\n")));
    EXPECT_EQ(Read(path), "second, longer\n");
    // Nothing is left beside it.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{QStringLiteral("trace.txt")});
}

TEST_F(SaveFile, AFailedSaveLeavesTheEarlierFileWhole) {
    const QString path = Path("chart.png");
    ASSERT_TRUE(SaveFileContents(path, Writes("good picture")));
    const auto failsHalfWay = [](QFileDevice& file) {
        // Four bytes go out before the failure, so a save straight into the target would show up
        // in the next comparison.
        file.write("half");
        return false;
    };
    EXPECT_FALSE(SaveFileContents(path, failsHalfWay));
    EXPECT_EQ(Read(path), "good picture");
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{QStringLiteral("chart.png")});
}

TEST_F(SaveFile, NamesThatCannotBeWrittenFail) {
    EXPECT_FALSE(SaveFileContents(Path("no/such/folder/x.txt"), Writes("x")));
    EXPECT_FALSE(SaveFileContents(dir_.path(), Writes("x")));  // a folder
}

TEST_F(SaveFile, ADeviceIsWrittenIntoAndNeverReplaced) {
    ASSERT_TRUE(IsCharacterDevice("/dev/full"));
    // /dev/full opens normally and refuses writes with ENOSPC, so the failure must come from
    // writing, not from opening.
    EXPECT_FALSE(SaveFileContents(QStringLiteral("/dev/full"), Writes(QByteArray(100000, 'x'))));
    EXPECT_TRUE(IsCharacterDevice("/dev/full"));
    EXPECT_TRUE(SaveFileContents(QStringLiteral("/dev/null"), Writes("gone")));
    EXPECT_TRUE(IsCharacterDevice("/dev/null"));
}

TEST_F(SaveFile, APipeNobodyReadsFailsAtOnceAndOneWithAReaderGetsTheBytes) {
    const QString fifo = Path("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // No reader: the open would wait for one; it fails instead.
    EXPECT_FALSE(SaveFileContents(fifo, Writes("x")));

    // O_NONBLOCK lets a read-only open return without a writer. The descriptor stays open during
    // the save, which gives the pipe its reader.
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(SaveFileContents(fifo, Writes("through the pipe")));
    char buffer[64] = {};
    // "through the pipe" is 16 bytes, and the zeroed 64-byte buffer keeps it terminated for the
    // string comparison.
    EXPECT_EQ(::read(fd, buffer, sizeof buffer), 16);
    EXPECT_STREQ(buffer, "through the pipe");
    ::close(fd);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(fifo).constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

}  // namespace
}  // namespace ravex::platform
