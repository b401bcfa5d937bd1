// Downloads the archive could not take (busy, read-only, server away), kept
// in files beside it until it can: each stored, with its audit entry, before
// anything new at the next run or window start, and removed only once that
// is committed. A file is written under a temporary name, synced and then
// renamed, so a kill at any moment leaves either the whole download or none.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/location.h"
#include "device/downloader.h"

namespace ravex::archive {

// A kept download as read back.
struct SpooledDownload {
    std::string file;
    std::string archive;  // the archive it was meant for, as Display() says
    DownloadMeta meta;
    device::DownloadedHistory history;
    std::string resultText;  // what the operator was shown: its audit entry's result
};

// The spool folder of an archive: "<file>.spool" beside a SQLite file; for
// PostgreSQL "spool" in the default archive folder, the archive named in
// each file.
std::string SpoolFolder(const ArchiveLocation& at);

// Keeps a download (files 0600 in a folder 0700) with the user and role of
// `meta`; the error, if any, and
// the file in `file`. A download without its time gets the time of now,
// when it was made.
std::optional<std::string> SpoolDownload(const ArchiveLocation& at, DownloadMeta meta,
                                         const device::DownloadedHistory& history,
                                         const std::string& resultText, std::string* file = nullptr);

// How many downloads wait in the spool of `at`.
int SpooledCount(const ArchiveLocation& at);

// The kept downloads of `at`, oldest first; a file that cannot be read is
// left where it is and named in `problems`.
std::vector<SpooledDownload> ReadSpool(const ArchiveLocation& at,
                                       std::vector<std::string>* problems = nullptr);

struct ReplayOutcome {
    int stored = 0;                 // stored and removed from the spool
    int left = 0;                   // still kept (the archive refused, or unreadable)
    std::vector<std::string> lines;  // what to tell the operator, one per line
};

// Stores every kept download of `at` into `archive` in the order they were
// kept, each with its "下载历史数据" audit entry; stops at the first the
// archive refuses, keeping it and the rest for the next time. `storer`, the
// actor of the run that stores them, needs the right to download; each is
// stored as the user (and, made in controlled mode, the role) its file
// keeps, who downloaded it.
ReplayOutcome ReplaySpool(Archive& archive, const accounts::Actor& storer, const ArchiveLocation& at);

}  // namespace ravex::archive
