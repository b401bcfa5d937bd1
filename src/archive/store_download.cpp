#include "archive/store_download.h"

#include <memory>
#include <utility>

#include "archive/spool.h"

namespace ravex::archive {

KeptDownload KeepDownload(const ArchiveLocation& at, Archive* archive, const accounts::Actor& actor,
                          const DownloadMeta& given, const device::DownloadedHistory& history,
                          const std::string& resultText, bool replaySpoolFirst) {
    KeptDownload kept;
    // Kept as the actor's, in the archive or the spool.
    const DownloadMeta meta = ActedMeta(actor, given);
    std::unique_ptr<Archive> opened;
    if (archive == nullptr) {
        auto open = Archive::Open(at);
        if (auto* error = std::get_if<std::string>(&open)) {
            kept.error = *error;
        } else {
            opened = std::move(std::get<std::unique_ptr<Archive>>(open));
            archive = opened.get();
        }
    }
    if (archive != nullptr) {
        if (auto refusal = archive->Permit(actor, accounts::Right::Download, DownloadRefusalEntry(meta, history))) {
            kept.error = *refusal;
            kept.refused = true;
            return kept;
        }
        if (replaySpoolFirst && SpooledCount(at) > 0)
            kept.replayed = ReplaySpool(*archive, actor, at).lines;
        auto stored = archive->StoreDownload(actor, meta, history, resultText);
        if (auto* done = std::get_if<StoreResult>(&stored)) {
            kept.stored = *done;
            return kept;
        }
        kept.error = std::get<std::string>(stored);
    }
    // Kept as it came, with the name the operator gave and no other: a
    // logger named meanwhile is found when it is stored.
    if (const auto failed = SpoolDownload(at, meta, history, resultText, &kept.spoolFile))
        kept.spoolError = *failed;
    return kept;
}

}  // namespace ravex::archive
