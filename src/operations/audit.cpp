/*
 * Turns one write into an audit entry and appends it to an archive, giving back the archive's
 * error text or nothing when it was kept. The overload that takes a location opens the archive and
 * hands over to the one that takes an open store, so both build their entry through AuditEntryOf.
 */
#include "operations/audit.h"

#include <memory>
#include <utility>
#include <variant>

#include "archive/session.h"

namespace ravex::operations {

archive::AuditEntry AuditEntryOf(const Acting& by, const Origin& origin, const Write& write,
                                 const std::string& result) {
    archive::AuditEntry entry;
    if (by.actor) {
        // Comes before the other fields are filled: the entry is moved in and replaced by what
        // comes back.
        entry = archive::ActedEntry(*by.actor, std::move(entry));
    } else {
        entry.user = archive::PcUserName();  // who sat at the PC, refused
    }
    entry.link = origin.link;
    entry.address = origin.address;
    entry.operation = write.operation->auditName;
    // Text a panel took from the operator may hold what is no UTF-8; it is
    // kept readable rather than refused.
    entry.valuesSent = write.values.dump(-1, ' ', false, Values::error_handler_t::replace);
    entry.result = result;
    // The reason is read from `write`, not from `by.reason`, so a caller has to copy it into the
    // Write.
    if (HasReason(write.reason)) {
        entry.reason = write.reason;
    }
    entry.valuesBefore = write.valuesBefore;
    return entry;
}

std::optional<std::string> AuditWrite(archive::Archive& store, const Acting& by, const Origin& origin,
                                      const Write& write, const std::string& result) {
    const auto appended = store.AppendAudit(AuditEntryOf(by, origin, write, result));
    if (const auto* error = std::get_if<std::string>(&appended)) {
        return *error;
    }
    return std::nullopt;
}

std::optional<std::string> AuditWrite(const archive::ArchiveLocation& at, const Acting& by, const Origin& origin,
                                      const Write& write, const std::string& result) {
    auto opened = archive::Archive::Open(at);
    if (const auto* error = std::get_if<std::string>(&opened)) {
        return *error;
    }
    // `opened` owns the archive, which therefore lives until the append has returned.
    return AuditWrite(*std::get<std::unique_ptr<archive::Archive>>(opened), by, origin, write, result);
}

}  // namespace ravex::operations
