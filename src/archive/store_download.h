// The one way a front end keeps a download: the window, ravexctl download
// and collect each say where it came from and what name the operator gave,
// and tell the operator what happened in their own words. The archive
// finds the logger (Archive::StoreDownload) and stores the download with
// its audit entry in the chains; a download the archive cannot take now is
// kept in the spool, which stores it the same way later.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/location.h"
#include "device/downloader.h"

namespace ravex::archive {

struct KeptDownload {
    // Asked for: what storing the downloads kept earlier said, one line each.
    std::vector<std::string> replayed;
    std::optional<StoreResult> stored;  // the archive has it
    std::string error;                  // else why not (opening or storing)
    std::string spoolFile;              // kept there for the next run instead,
    std::string spoolError;             // or why it could not be kept either
};

// Keeps a download in the archive at `at`: into `archive` where the caller
// has it open, else opened here for this download. `meta.loggerName` is the
// name the operator gave, if any. `replaySpoolFirst`: the downloads kept
// earlier go in before it, oldest first.
KeptDownload KeepDownload(const ArchiveLocation& at, Archive* archive, const DownloadMeta& meta,
                          const device::DownloadedHistory& history, const std::string& resultText,
                          bool replaySpoolFirst = false);

}  // namespace ravex::archive
