// Exported history files: formats, file names, header and row lines, the GBK
// encoding and the writer, checked against files made outside this program.
#include "protocol/export_format.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

using namespace ravex::protocol;

namespace ravex::history {
namespace {

using Cells = std::vector<std::string>;

// Binary mode keeps CR LF as it is on disk. A file that cannot be opened reads as an empty string,
// so callers comparing with a fixture must first check that it is not empty.
std::string ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string FixturePath(const std::string& name) {
    return std::string(RAVEX_FIXTURE_DIR) + "/" + name;
}

// A fresh folder for the files a test writes, removed afterwards.
class ScratchDir {
  public:
    ScratchDir() {
        // mkdtemp overwrites the six X's in place and needs a writable buffer. On failure m_path
        // stays empty, which is what Ok reports.
        std::string pattern = ::testing::TempDir() + "ravex-export-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
    }
    ~ScratchDir() {
        if (!m_path.empty()) {
            // The overload with an error code reports a failed removal there instead of throwing,
            // since an exception leaving a destructor would end the whole test run.
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    // A copy would name the same folder, and the first of the two to be destroyed would delete it
    // under the other.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // Tests must assert this before using File: with an empty m_path, File("out.txt") would be
    // "/out.txt", in the root folder.
    bool Ok() const { return !m_path.empty(); }
    // Builds a name and creates nothing. An empty name gives the folder itself with a trailing
    // slash, which one test below uses as a path that cannot be created.
    std::string File(const std::string& name) const { return m_path + "/" + name; }

  private:
    std::string m_path;
};

// --- formats and file names ----------------------------------------------------

TEST(ExportFormat, FilterIndexChoosesFormatAndExtension) {
    // The index counts from 1. Zero, negative numbers and anything past the last filter give no
    // format, not a default one.
    const struct {
        int index;
        std::optional<ExportFormat> format;
        const char* extension;
    } cases[] = {
        {1, ExportFormat::Text, "txt"}, {2, ExportFormat::Csv, "csv"},
        {3, ExportFormat::Word, "doc"}, {0, std::nullopt, ""},
        {4, std::nullopt, ""},          {-1, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto format = FormatFromFilterIndex(c.index);
        ASSERT_EQ(format, c.format) << c.index;
        if (format) {
            EXPECT_EQ(FormatExtension(*format), c.extension) << c.index;
        }
    }
}

// The extension is what follows the last dot of the last path component, in its own case. In
// "/tmp/a.b/report" the dot belongs to a folder, so there is none, and a trailing dot gives an
// empty extension too.
TEST(ExportFilePath, ExtensionIsTakenFromTheFileNameOnly) {
    const struct {
        const char* path;
        const char* extension;
    } cases[] = {
        {"report", ""},     {"report.txt", "txt"},   {"report.TXT", "TXT"},     {"report.", ""},
        {"a.b.csv", "csv"}, {"/tmp/a.b/report", ""}, {"/tmp/a.b/r.doc", "doc"}, {"./report", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileNameExtension(c.path), c.extension) << c.path;
    }
}

// The comparison is case-sensitive, so "report.TXT" becomes "report.TXT.txt". Another extension is
// kept and added to, never replaced. "report." has an empty extension, which does not match, so
// the whole ".txt" is added and two dots remain.
TEST(ExportFilePath, AppendsTheExtensionUnlessItMatchesExactly) {
    const struct {
        const char* chosen;
        ExportFormat format;
        const char* path;
    } cases[] = {
        {"report", ExportFormat::Text, "report.txt"},
        {"report.txt", ExportFormat::Text, "report.txt"},
        {"report.TXT", ExportFormat::Text, "report.TXT.txt"},
        {"report.csv", ExportFormat::Text, "report.csv.txt"},
        {"report.csv", ExportFormat::Csv, "report.csv"},
        {"report.txt", ExportFormat::Csv, "report.txt.csv"},
        {"report.doc", ExportFormat::Word, "report.doc"},
        {"report.txt", ExportFormat::Word, "report.txt.doc"},
        {"/tmp/a.b/report", ExportFormat::Text, "/tmp/a.b/report.txt"},
        {"/tmp/a.txt/report", ExportFormat::Text, "/tmp/a.txt/report.txt"},
        {"report.", ExportFormat::Text, "report..txt"},
        {"数据.txt", ExportFormat::Text, "数据.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExportFilePath(c.chosen, c.format), c.path) << c.chosen;
    }
}

// --- row lines -------------------------------------------------------------------

TEST(ExportFormat, RowCellsAreJoinedAsTheyStand) {
    // Text and Word join with tabs, CSV with commas. Empty cells keep their separators, so three
    // cells always give two, and no cells at all give an empty line.
    const struct {
        ExportFormat format;
        Cells cells;
        const char* line;
    } cases[] = {
        {ExportFormat::Text,
         {"0", "2009年03月05日08时07分", "-10.0", "ERR"},
         "0\t2009年03月05日08时07分\t-10.0\tERR"},
        {ExportFormat::Word, {"a", "b"}, "a\tb"},
        {ExportFormat::Csv, {"a", "b"}, "a,b"},
        // No quoting or escaping, even where a reader would want it.
        {ExportFormat::Csv, {"1,5", "\"x\"", "a\tb"}, "1,5,\"x\",a\tb"},
        {ExportFormat::Text, {"", "a", ""}, "\ta\t"},
        {ExportFormat::Csv, {"only"}, "only"},
        {ExportFormat::Text, {}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExportRowLine(c.format, c.cells), c.line) << c.line;
    }
}

// --- whole files against fixtures ------------------------------------------------

struct FileCase {
    // The expected file in the fixture folder, compared as raw bytes.
    const char* fixture;
    ExportFormat format;
    // Passed on to ExportHeaderLines and must suit the rows: true goes with the six-cell rows
    // below, false with the four-cell ones.
    bool labelLayout;
    const char* deviceText;
    std::vector<Cells> rows;
};

// The save time goes into the header lines, so it has to be fixed; with the current time the
// output could not match a stored file.
const ClockTime kSaveTime{2010, 3, 5, 8, 7, 6};

// Cells are UTF-8 here, and the conversion to GBK happens in the writer.
const std::vector<Cells> kStandardRows = {
    {"0", "2009年03月05日08时07分", "-10.0", "ERR"},
    {"1", "2009年03月05日09时07分", "-9.5", "ERR"},
};
const std::vector<Cells> kLabelRows = {
    {"1", "5", "2010年03月05日08时07分", "21.5", "ERR", "是"},
    {"2", "7", "2010年03月05日08时07分", "-100.0", "55.0", "否"},
};

// Writes the export as the main window does and returns the file's bytes.
std::string WriteExport(const ScratchDir& dir, const FileCase& c) {
    // The format chooses the extension, so cases of the same format write to the same path in one
    // folder.
    const std::string path = dir.File(ExportFilePath("export", c.format));
    GbkFileWriter writer;
    // EXPECT is used throughout because the ASSERT macros return without a value and cannot stand
    // in a function that returns a string.
    EXPECT_TRUE(writer.Create(path));
    // The header is given the number of rows, so it must be built from the same list that is
    // written below it.
    for (const std::string& line : ExportHeaderLines(
             c.format, kSaveTime, c.deviceText, static_cast<int>(c.rows.size()), c.labelLayout)) {
        EXPECT_TRUE(writer.WriteLine(line));
    }
    for (const Cells& row : c.rows) {
        EXPECT_TRUE(writer.WriteLine(ExportRowLine(c.format, row)));
    }
    // Close has to come before the read: until then lines may still sit in the writer's buffer and
    // the file would look too short.
    EXPECT_TRUE(writer.Close());
    return ReadBytes(path);
}

TEST(ExportFormat, WrittenFilesMatchFixturesByteForByte) {
    const FileCase cases[] = {
        {"standard.txt", ExportFormat::Text, false, "1", kStandardRows},
        {"standard.doc", ExportFormat::Word, false, "1", kStandardRows},
        {"standard.csv", ExportFormat::Csv, false, "1", kStandardRows},
        // The device text goes in as typed: the comma is not quoted in the CSV file.
        {"label.txt", ExportFormat::Text, true, "冷库,2号", kLabelRows},
        {"label.csv", ExportFormat::Csv, true, "冷库,2号", kLabelRows},
    };
    // One folder serves all the cases. The standard and the label text export both go to
    // export.txt, which works because Create empties an existing file.
    ScratchDir dir;
    ASSERT_TRUE(dir.Ok());
    for (const auto& c : cases) {
        const std::string expected = ReadBytes(FixturePath(c.fixture));
        // Without this check an unreadable fixture would count as an expected empty file, and the
        // failure would point at the export instead.
        ASSERT_FALSE(expected.empty()) << c.fixture;
        EXPECT_EQ(WriteExport(dir, c), expected) << c.fixture;
    }
}

// A .doc export is the same tab-separated text under another extension. This compares the two
// stored files with each other; the test above ties each of them to the writer.
TEST(ExportFormat, WordFileIsTheTextFile) {
    const std::string text = ReadBytes(FixturePath("standard.txt"));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(ReadBytes(FixturePath("standard.doc")), text);
}

// The bytes a reader of these files relies on, checked directly.
TEST(ExportFormat, FileIsGbkWithCrLfAndNoByteOrderMark) {
    ScratchDir dir;
    ASSERT_TRUE(dir.Ok());
    // WriteExport does not look at the fixture name, so it is left empty.
    const std::string bytes = WriteExport(dir, {"", ExportFormat::Text, false, "1", kStandardRows});
    // This also keeps bytes.size() - 2 below from wrapping around on an empty result.
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_NE(bytes.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(bytes.substr(0, 4), "\xCE\xC4\xBC\xFE");  // 文件
    // The column headings start the third line: 序号.
    std::size_t thirdLine = bytes.find("\r\n");
    ASSERT_NE(thirdLine, std::string::npos);
    // Searching from two bytes further on skips the line end just found; without that the same one
    // would be found again.
    thirdLine = bytes.find("\r\n", thirdLine + 2);
    ASSERT_NE(thirdLine, std::string::npos);
    EXPECT_EQ(bytes.substr(thirdLine + 2, 4), "\xD0\xF2\xBA\xC5");
    // Every line, the last one too, ends in CR LF; no bare LF or CR.
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    // A plain byte scan is enough, because the second byte of a GBK character is 0x40 or higher
    // and can never be a CR or LF. The index tests keep the look backward and forward inside the
    // string.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << i;
        }
        if (bytes[i] == '\r') {
            EXPECT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << i;
        }
    }
    EXPECT_EQ(bytes.find("\xEF\xBC\x9A"), std::string::npos);  // no UTF-8 '：' left
}

// --- GBK encoding ----------------------------------------------------------------

TEST(GbkEncoding, ConvertsAndReplacesWhatGbkCannotHold) {
    // Some literals are split because a hex escape takes in all the hex digits that follow:
    // "\xFFa" would be one escape, not 0xFF and then an a. The text with a NUL gives its length,
    // since a plain C string would stop there. A character GBK lacks becomes one question mark
    // however many bytes it has, and so does a truncated sequence.
    const struct {
        const char* name;
        std::string utf8;
        std::string gbk;
    } cases[] = {
        {"empty", "", ""},
        {"ascii", "ID 1\t-10.0,ERR ~", "ID 1\t-10.0,ERR ~"},
        {"chinese", "序号", "\xD0\xF2\xBA\xC5"},
        {"full-width colon", "：", "\xA3\xBA"},
        {"mixed", "通道1", std::string("\xCD\xA8\xB5\xC0") + "1"},
        {"euro as code page 936", "€", "\x80"},
        {"emoji inside", "a😀b", "a?b"},
        {"emojis side by side", "😀😀", "??"},
        {"hangul, outside GBK", "序한号", "\xD0\xF2?\xBA\xC5"},
        {"lone 0xFF", std::string("\xFF") + "a", "?a"},
        {"lone continuation byte", std::string("\x80") + "x", "?x"},
        {"truncated at the end", std::string("a\xE5\xBA"), "a?"},
        {"truncated emoji at the end", std::string("a\xF0\x9F\x98"), "a?"},
        // A broken sequence must not swallow the character after it.
        {"truncated before ascii", std::string("\xE5\xBA") + "x", "?x"},
        {"truncated before chinese", std::string("\xE5") + "序", "?\xD0\xF2"},
        {"embedded NUL", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeGbk(c.utf8), c.gbk) << c.name;
    }
}

// Longer than one conversion buffer, with a replacement across its end.
TEST(GbkEncoding, LongTextKeepsEveryCharacter) {
    std::string utf8;
    std::string gbk;
    // Each round adds 6 bytes of UTF-8 and 4 of GBK, so the input passes 18000 bytes and the
    // result 12000. The emoji comes after rounds 1000, 2000 and 3000, so replacements occur well
    // inside the text and not just at its end.
    for (int i = 0; i < 3000; ++i) {
        utf8 += "通道";
        gbk += "\xCD\xA8\xB5\xC0";
        if (i % 1000 == 999) {
            utf8 += "😀";
            gbk += "?";
        }
    }
    // A lone lead byte closes the long text: what is left over at the very end must still come out
    // as a question mark.
    utf8 += "\xE5";
    gbk += "?";
    EXPECT_EQ(EncodeGbk(utf8), gbk);
}

// --- the writer ------------------------------------------------------------------

TEST(GbkFileWriter, WritesLinesAndCloses) {
    ScratchDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string path = dir.File("out.txt");
    GbkFileWriter writer;
    ASSERT_TRUE(writer.Create(path));
    EXPECT_TRUE(writer.WriteLine("序号"));
    // An empty line is still written, as a bare CR LF.
    EXPECT_TRUE(writer.WriteLine(""));
    // A line ending inside a broken sequence must not spoil the next one.
    EXPECT_TRUE(writer.WriteLine("ab\xE5\xBA"));
    EXPECT_TRUE(writer.WriteLine("a😀号"));
    EXPECT_TRUE(writer.Close());
    EXPECT_EQ(ReadBytes(path), "\xD0\xF2\xBA\xC5\r\n\r\nab?\r\na?\xBA\xC5\r\n");
}

TEST(GbkFileWriter, CreateEmptiesAnExistingFile) {
    ScratchDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string path = dir.File("out.csv");
    // The temporary stream is closed at the end of this statement, so the 1000 bytes are on disk
    // before Create runs. If Create kept the old content, 997 of them would follow the three new
    // ones.
    std::ofstream(path, std::ios::binary) << std::string(1000, 'x');
    GbkFileWriter writer;
    ASSERT_TRUE(writer.Create(path));
    EXPECT_TRUE(writer.WriteLine("1"));
    EXPECT_TRUE(writer.Close());
    EXPECT_EQ(ReadBytes(path), "1\r\n");
    // The same writer serves a second export.
    ASSERT_TRUE(writer.Create(path));
    EXPECT_TRUE(writer.WriteLine("2"));
    EXPECT_TRUE(writer.Close());
    EXPECT_EQ(ReadBytes(path), "2\r\n");
}

TEST(GbkFileWriter, DestructorClosesAnOpenFile) {
    ScratchDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string path = dir.File("out.doc");
    {
        // Close is deliberately not called. Leaving the inner scope destroys the writer, and that
        // alone must get the buffered line into the file before it is read.
        GbkFileWriter writer;
        ASSERT_TRUE(writer.Create(path));
        EXPECT_TRUE(writer.WriteLine("是"));
    }
    EXPECT_EQ(ReadBytes(path), "\xCA\xC7\r\n");
}

TEST(GbkFileWriter, CreateFailsWhereNoFileCanBeMade) {
    ScratchDir dir;
    ASSERT_TRUE(dir.Ok());
    // The first path lies in a folder that does not exist, and Create must not make one.
    const std::string paths[] = {dir.File("missing/out.txt"), dir.File("")};  // a folder
    for (const auto& path : paths) {
        GbkFileWriter writer;
        EXPECT_FALSE(writer.Create(path)) << path;
        // With no file open, writing and closing must fail as well, so a caller that overlooks the
        // result of Create still does not report a saved file.
        EXPECT_FALSE(writer.WriteLine("1")) << path;
        EXPECT_FALSE(writer.Close()) << path;
    }
}

// A full disk must never report a saved file.
TEST(GbkFileWriter, FullDiskFailsOnClose) {
    // /dev/full is a Linux device that opens normally but refuses written data with "no space
    // left". Where it does not exist the test is skipped, not failed.
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "/dev/full is not available";
    }
    GbkFileWriter writer;
    ASSERT_TRUE(writer.Create("/dev/full"));
    writer.WriteLine("序号");  // buffered, so it may still look fine
    // Closing flushes the buffer, so this is the last moment the lost line can be noticed, and the
    // result must say so.
    EXPECT_FALSE(writer.Close());
}

TEST(GbkFileWriter, FullDiskFailureIsRemembered) {
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "/dev/full is not available";
    }
    GbkFileWriter writer;
    ASSERT_TRUE(writer.Create("/dev/full"));
    const std::string line(200, 'x');
    int failedAt = -1;
    // Each line is 202 bytes with its CR LF, so the loop offers about 2 MB, enough to overflow the
    // buffer and force a real write. It stops at the first failure.
    for (int i = 0; i < 10000 && failedAt < 0; ++i) {
        if (!writer.WriteLine(line)) {
            failedAt = i;
        }
    }
    ASSERT_GE(failedAt, 0) << "writing 2 MB to /dev/full never failed";
    // This short line might fit in the buffer again, but after one failure the file already lacks
    // data, so later writes and the close must keep failing.
    EXPECT_FALSE(writer.WriteLine("1"));
    EXPECT_FALSE(writer.Close());
}

}  // namespace
}  // namespace ravex::history
