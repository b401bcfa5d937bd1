// The one way a write to a logger reaches the audit trail, for every front
// end: who made it and where it went, the operation and its values from
// operations.h, and the text the operator was shown.
#pragma once

#include <optional>
#include <string>

#include "archive/archive.h"
#include "archive/location.h"
#include "operations/acting.h"
#include "operations/operations.h"

namespace ravex::operations {

// Where a write went.
struct Origin {
    std::string link;  // as the operator sees it: "COM 3", "192.168.1.20:5000"
    int address = 0;
};

// The entry of one write made by `by`: its user (the PC's user where nobody
// could act), in controlled mode its role, the reason given and the values
// before; `result` is the text the operator was shown (a failure's or a
// refusal's included).
archive::AuditEntry AuditEntryOf(const Acting& by, const Origin& origin, const Write& write,
                                 const std::string& result);

// Appends the entry of one write; the archive's error text when it refused it.
std::optional<std::string> AuditWrite(archive::Archive& store, const Acting& by, const Origin& origin,
                                      const Write& write, const std::string& result);
// As above, opening the archive at `at` (made when missing) for the entry.
std::optional<std::string> AuditWrite(const archive::ArchiveLocation& at, const Acting& by, const Origin& origin,
                                      const Write& write, const std::string& result);

}  // namespace ravex::operations
