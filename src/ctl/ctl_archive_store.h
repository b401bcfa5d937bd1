// What a logger subcommand leaves in the history archive: a download's
// records and a write's audit entry.
#pragma once

#include "ctl/ctl_context.h"
#include "ctl/ctl_download.h"

namespace ravex::ctl {

// Stores a completed download with records and its audit entry, after what
// earlier runs had to keep in the spool; a download the archive cannot take
// is kept there for the next run. False (and the messages on stderr) when
// the archive does not have it now.
bool StoreInArchive(const Context& ctx, const DownloadResult& result);

// Appends the audit entry of a write that went out. An archive that cannot
// take it does not undo the write: a warning, the status unchanged.
void AuditWrite(Context& ctx);

}  // namespace ravex::ctl
