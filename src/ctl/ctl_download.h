// The history download and its export, as the main window's download button
// followed by its save button.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device/downloader.h"
#include "device/logger.h"
#include "protocol/domain.h"
#include "protocol/export_format.h"

namespace ravex::ctl {

struct DownloadRequest {
    protocol::ExportFormat format = protocol::ExportFormat::Text;
    std::string output = "-";   // a file path (see OutputProblem), or "-" for stdout
    std::string deviceText = "1";  // the address as typed: the export's device text
    protocol::LoggerKind kind = protocol::LoggerKind::TemperatureHumidity;
    bool progress = false;         // show the bulk progress on stderr
};

struct DownloadResult {
    std::string message;  // the failure text; empty on success
    int recordCount = 0;
    std::string path;     // the file written ("-" for stdout)
    // The bulk reply was a frame but its checksum was wrong: the records are
    // exported as they came and may be wrong.
    bool bulkChecksumBad = false;
    // The history of a completed download, whatever became of its export:
    // the archive keeps it. Nothing when the download failed.
    std::optional<device::DownloadedHistory> history;
};

// The rows of the history list, cell texts as the window lists them.
using ListRows = std::vector<std::vector<std::string>>;

// Why `output` (not "-") can take no export, as a usage error: an empty
// name, a folder, or a name whose file with the extension is a folder.
// Nothing when it can.
std::optional<std::string> OutputProblem(const std::string& output, protocol::ExportFormat format);

// The file the export of `output` goes to: an existing device, pipe or other
// non-regular file as it stands, anything else as the window names it (the
// format's extension appended unless the name has it).
std::string ExportTargetPath(const std::string& output, protocol::ExportFormat format);

// Downloads the history and writes the export; the lines are the window's.
// The output is opened before anything is sent: one that cannot be written
// ends the run with 创建文件失败 and nothing on the wire. A failed run leaves
// no file where there was none and an earlier file whole; a device or pipe
// is written into, never replaced or removed.
DownloadResult RunDownload(device::Logger& logger, const DownloadRequest& request);

// Writes `rows` as the export to `output` (a file, named as ExportTargetPath
// says; `path` is set to it). The message of a failure, empty on success.
std::string SaveRows(const std::string& output, protocol::ExportFormat format,
                     const std::string& deviceText, bool labelLayout, const ListRows& rows,
                     std::string& path);

// Where a RowSource hands its rows: `begin` once with their number, then
// `row` for each. Either returns false when the export cannot go on.
struct RowSink {
    std::function<bool(int count)> begin;
    std::function<bool(const std::vector<std::string>& cells)> row;
};
// Hands its rows to the sink; false when they could not all be read.
using RowSource = std::function<bool(const RowSink& sink)>;

// SaveRows for rows too many to hold: each goes to the file as `source`
// hands it over. A source that fails, or hands over another number of rows
// than it announced, leaves no new file (kMsgSaveFailed).
std::string SaveRowStream(const std::string& output, protocol::ExportFormat format,
                          const std::string& deviceText, bool labelLayout,
                          const RowSource& source, std::string& path);

// The export lines (UTF-8, no line ends) of `rows` saved at `saveTime`.
std::vector<std::string> ExportLines(protocol::ExportFormat format,
                                     const protocol::ClockTime& saveTime,
                                     const std::string& deviceText, bool labelLayout,
                                     const ListRows& rows);

}  // namespace ravex::ctl
