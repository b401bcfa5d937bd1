// The history download and its export, as the main window's download button
// followed by its save button.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ctl/ctl_link.h"
#include "history/export_format.h"

namespace ravex::ctl {

struct DownloadRequest {
    history::ExportFormat format = history::ExportFormat::Text;
    std::string output = "-";   // a file path, or "-" for stdout
    std::uint8_t address = 1;
    std::string deviceText = "1";  // the address as typed: the export's device text
    bool label = false;            // the label network kind
    int channelCount = 2;
    bool progress = false;         // show the bulk progress on stderr
};

struct DownloadResult {
    std::string message;  // the failure text; empty on success
    int recordCount = 0;
    std::string path;     // the file written ("-" for stdout)
};

// The rows of the history list, cell texts as the window lists them.
using ListRows = std::vector<std::vector<std::string>>;

// Downloads the history and writes the export; the lines are the window's.
DownloadResult RunDownload(CtlLink& link, const DownloadRequest& request);

// The export lines (UTF-8, no line ends) of `rows` saved at `saveTime`.
std::vector<std::string> ExportLines(history::ExportFormat format,
                                     const history::SaveTime& saveTime,
                                     const std::string& deviceText, bool labelLayout,
                                     const ListRows& rows);

}  // namespace ravex::ctl
