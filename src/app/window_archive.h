// The main window's way to the history archive: where it lives (a setting),
// what every entry says about who and where, and the audit entry of every
// logger write and export.
#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <string>

#include "accounts/rights.h"
#include "archive/archive.h"
#include "operations/acting.h"
#include "operations/operations.h"

namespace ravex::app {

// The settings key of the archive's location: a SQLite path or file: URI, or
// a postgresql:// URL. Empty or missing: archive::DefaultArchivePath().
inline constexpr char kArchiveLocationKey[] = "archive/location";

// The location text as set (~/.config/ravextool/ravextool.conf), else the default.
std::string ArchiveLocationText();

// Opens the archive of the setting on the calling thread (one per thread);
// what only reads opens it read-only and never makes one.
archive::Result<std::unique_ptr<archive::Archive>> OpenWindowArchive(
    archive::OpenMode mode = archive::OpenMode::Create);

// Stores what was kept in the spool before; the text for the operator,
// nothing when nothing was kept.
std::optional<std::string> ReplayWindowSpool();

// Who and where for every entry of the window.
struct AuditContext {
    std::string link;  // as shown, "COM 3"
    int address = 0;
};

// Who acts in the window now, asked afresh at every act from the archive of
// the setting: in open mode the PC's user, also where there is no archive
// file yet or it cannot be opened (the act goes ahead and its entry's
// failure is told, as it always was); in controlled mode nobody until a
// login, so every write and store is refused. No reason is asked yet: none.
operations::Acting WindowActing();

// Whether the window's actor may do what `right` allows (before an export
// or a report is made); where not, the refusal, which is appended as an
// entry of `operation` with `valuesSent`.
std::optional<std::string> WindowRefusal(const AuditContext& where, accounts::Right right,
                                         const std::string& operation, const std::string& valuesSent);

// Appends one audit entry of what is no logger write (an export, a report)
// as the window's actor, who needs `right`; the error text when the archive
// refused it.
std::optional<std::string> AppendWindowAudit(const AuditContext& where, accounts::Right right,
                                             const std::string& operation,
                                             const std::string& valuesSent,
                                             const std::string& result);

// Appends the entry of a logger write made by `by`; the error text when the archive refused it.
std::optional<std::string> AuditWindowWrite(const AuditContext& where, const operations::Acting& by,
                                            const operations::Write& write, const std::string& result);

// Compact JSON of a flat object, for an entry's values.
std::string ValuesJson(std::initializer_list<std::pair<const char*, QString>> values);

}  // namespace ravex::app
