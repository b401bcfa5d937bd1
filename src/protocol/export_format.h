// The content of an exported history file: the header lines, one line per
// list row, the file name rule, and the GBK text file they are written to.
// Pure except for GbkFileWriter, which writes the file.
#pragma once

#include "protocol/domain.h"

#include <array>
#include <cstdio>
#include <optional>
#include <span>
#include <ctime>
#include <string>
#include <string_view>

#include <iconv.h>

namespace ravex::protocol {

// Tab-separated text, comma-separated, and the tab-separated text named .doc.
enum class ExportFormat { Text, Csv, Word };


// The save dialog's filter index (1-based) as a format; nothing outside 1..3.
std::optional<ExportFormat> FormatFromFilterIndex(int filterIndex);
// "txt", "csv", "doc".
std::string_view FormatExtension(ExportFormat format);

// The extension of the file name at the end of `path`: what follows its last
// dot, without the dot; "" when the name has none. Dots in folder names do not count.
std::string FileNameExtension(std::string_view path);
// The path to create: `chosenPath` itself when its extension is the format's
// exactly (letter case counts), else `chosenPath` with ".ext" appended.
std::string ExportFilePath(std::string_view chosenPath, ExportFormat format);

// The three header lines (UTF-8, without line ends): save time, device text and
// record count, column headings of the label or the standard layout.
std::array<std::string, 3> ExportHeaderLines(ExportFormat format, const ClockTime& saveTime,
                                             std::string_view deviceText, int recordCount,
                                             bool labelLayout);
// One list row: the cells joined by a tab (text, Word) or a comma (CSV), as they stand.
std::string ExportRowLine(ExportFormat format, std::span<const std::string> cells);

// UTF-8 to GBK (code page 936). A character GBK cannot hold, and a byte that
// is not part of valid UTF-8, becomes '?'; the rest of the text is kept.
std::string EncodeGbk(std::string_view utf8);

// A text file in GBK with CR LF line ends and no byte-order mark.
class GbkFileWriter {
public:
    GbkFileWriter();
    ~GbkFileWriter();  // closes a file still open (its result is lost: call Close)
    GbkFileWriter(const GbkFileWriter&) = delete;
    GbkFileWriter& operator=(const GbkFileWriter&) = delete;

    // Creates the file, or empties an existing one. False when it cannot.
    bool Create(const std::string& path);
    // Writes the line in GBK followed by CR LF. False once any write has failed.
    bool WriteLine(std::string_view utf8Line);
    // Flushes and closes. False when any write, the flush or the close failed.
    bool Close();

private:
    std::FILE* file_ = nullptr;
    iconv_t converter_;
    bool failed_ = false;
};

}  // namespace ravex::protocol
