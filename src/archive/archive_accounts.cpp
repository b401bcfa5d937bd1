/*
 * Decides who may act on an archive and records what they did. The newest mode entry in the audit
 * table determines whether the archive is open or controlled, and an actor without an account is
 * handed out only while it reads as open. That actor is then passed to the write path, which
 * checks the right, reads the mode again for actors that are not controlled, and appends either
 * the action or its refusal to the same audit table. Failures travel back as strings in the
 * result, so a refusal and a read error have the same type.
 */
#include "archive/archive_impl.h"

#include "archive/session.h"

#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <memory>
#include <utility>

namespace ravex::archive {

Result<AccessMode> Archive::Mode() {
    const auto watch = impl_->Watch();  // a server that stops answering is cut off
    Impl& d = *impl_;
    // Older schemas count as open without the audit table being queried.
    if (d.schemaVersion < 3)
        return AccessMode::Open;
    QSqlQuery q(d.db);
    q.prepare("SELECT values_sent FROM audit WHERE operation = ? ORDER BY id DESC LIMIT 1");
    q.addBindValue(QString(kOperationMode));
    if (!q.exec())
        return d.Error(q, "读取");
    if (!q.next())
        return AccessMode::Open;
    // The match is exact: {"mode":"open"} gives Open, while {"mode":"Open"}, an empty text or
    // broken JSON all give Controlled.
    const QJsonObject values = QJsonDocument::fromJson(q.value(0).toString().toUtf8()).object();
    // Anything but a plain "open" keeps the archive controlled: a damaged
    // entry never opens it.
    return values.value("mode").toString() == "open" ? AccessMode::Open : AccessMode::Controlled;
}

Result<accounts::Actor> Archive::OpenActor() {
    auto mode = Mode();
    if (auto* e = std::get_if<std::string>(&mode))
        return *e;
    if (std::get<AccessMode>(mode) == AccessMode::Controlled)
        return std::string(kMsgSignInRequired);
    return accounts::Actor(accounts::Actor::Key{}, PcUserName());
}

accounts::Actor Archive::ActorWithoutArchive() { return accounts::Actor(accounts::Actor::Key{}, PcUserName()); }

Result<accounts::Actor> Archive::ActorAt(const ArchiveLocation& location, WhenUnreadable unreadable) {
    // No archive yet: nothing there is controlled, and asking makes none.
    if (location.engine == Engine::Sqlite && location.path.rfind("file:", 0) != 0 &&
        !QFileInfo::exists(QString::fromStdString(location.path)))
        return ActorWithoutArchive();
    auto opened = Open(location, OpenMode::ReadOnly);
    if (auto* error = std::get_if<std::string>(&opened)) {
        if (unreadable == WhenUnreadable::ActOpen)
            return ActorWithoutArchive();
        return "无法确认档案的运行模式：" + *error;
    }
    auto actor = std::get<std::unique_ptr<Archive>>(opened)->OpenActor();
    // The sign-in message is compared by text because it marks a controlled archive, not an
    // unreadable one. It reaches the caller even under ActOpen.
    if (auto* error = std::get_if<std::string>(&actor); error && *error != kMsgSignInRequired &&
                                                         unreadable == WhenUnreadable::ActOpen)
        return ActorWithoutArchive();
    return actor;
}

// User and role always come from the actor, overwriting whatever the caller had filled in.
AuditEntry ActedEntry(const accounts::Actor& actor, AuditEntry entry) {
    entry.user = actor.User();
    if (const auto role = actor.AccountRole())
        entry.role = accounts::RoleKey(*role);
    else
        entry.role = std::nullopt;
    return entry;
}

std::optional<std::string> Archive::Permit(const accounts::Actor& actor, accounts::Right right,
                                           AuditEntry refused) {
    std::optional<std::string> refusal = actor.Refusal(right);
    if (!refusal && !actor.Controlled()) {
        // The mode may have changed since the actor was had. Asked as a
        // store asks, so a server connection that was lost is made again.
        auto mode = impl_->Sqlite() ? Mode()
                                    : impl_->InTransaction<AccessMode>(QString(), [&] { return Mode(); });
        if (auto* e = std::get_if<std::string>(&mode))
            return *e;
        if (std::get<AccessMode>(mode) == AccessMode::Controlled)
            refusal = kMsgSignInRequired;
    }
    if (!refusal)
        return std::nullopt;
    refused = ActedEntry(actor, std::move(refused));
    refused.result = *refusal;
    // The refusal stands even if it cannot be recorded; the audit error is only added to its text.
    if (auto appended = AppendAudit(refused); auto* e = std::get_if<std::string>(&appended))
        return *refusal + "（拒绝未能记入审计记录：" + *e + "）";
    return refusal;
}

Result<std::int64_t> Archive::AppendActed(const accounts::Actor& actor, accounts::Right right, AuditEntry entry) {
    // Permit takes its own copy of the entry, so the original is still intact for the move below.
    if (auto refused = Permit(actor, right, entry))
        return *refused;
    return AppendAudit(ActedEntry(actor, std::move(entry)));
}

}  // namespace ravex::archive
