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
    std::string error;                  // else why not (opening, storing or refused)
    bool refused = false;               // the actor may not: nothing spooled
    std::string spoolFile;              // kept there for the next run instead,
    std::string spoolError;             // or why it could not be kept either
};

// Keeps a download of `actor`'s in the archive at `at`: into `archive` where
// the caller has it open, else opened here for this download. A download
// the actor may not store is refused (`refused`, the refusal in `error` and
// in the audit) and not kept in the spool; one the archive cannot take now is
// spooled as the actor's. `meta.loggerName` is the
// name the operator gave, if any. `replaySpoolFirst`: the downloads kept
// earlier go in before it, oldest first.
KeptDownload KeepDownload(const ArchiveLocation& at, Archive* archive, const accounts::Actor& actor,
                          const DownloadMeta& meta,
                          const device::DownloadedHistory& history, const std::string& resultText,
                          bool replaySpoolFirst = false);

}  // namespace ravex::archive
