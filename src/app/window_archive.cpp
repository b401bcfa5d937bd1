/*
 * Connects the window to the archive that the setting names: opening it, storing spooled
 * downloads, and settling and recording who acts. No archive handle is kept between calls; the
 * setting is read and the archive opened afresh, so a changed location takes effect at the next
 * call. WindowActing supplies the actor: WindowRefusal asks it before an act and AppendWindowAudit
 * asks again afterwards, while AuditWindowWrite takes the actor from its caller. For these last
 * three, nullopt means there is no error to show.
 */
#include "app/window_archive.h"

#include "platform/application.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include "archive/location.h"
#include "archive/session.h"
#include "archive/spool.h"
#include "operations/audit.h"

namespace ravex::app {

std::string ArchiveLocationText() {
    const QSettings settings(QStringLiteral("ravextool"), QStringLiteral("ravextool"));
    const QString text =
        settings.value(QString::fromLatin1(kArchiveLocationKey)).toString().trimmed();
    return text.isEmpty() ? archive::DefaultArchivePath() : text.toStdString();
}

archive::Result<std::unique_ptr<archive::Archive>> OpenWindowArchive(archive::OpenMode mode) {
    std::string error;
    const auto location = archive::ParseLocation(ArchiveLocationText(), &error);
    if (!location) {
        return error;
    }
    return archive::Archive::Open(*location, mode);
}

std::optional<std::string> ReplayWindowSpool() {
    const auto location = archive::ParseLocation(ArchiveLocationText());
    // An empty spool ends here without opening the archive; a location that does not parse is
    // treated the same way and gives no message.
    if (!location || archive::SpooledCount(*location) == 0) {
        return std::nullopt;
    }
    auto opened = archive::Archive::Open(*location);
    if (auto* error = std::get_if<std::string>(&opened)) {
        return "暂存的下载（" + std::to_string(archive::SpooledCount(*location)) +
               " 个）未能存入档案：" + *error;
    }
    auto actor = std::get<0>(opened)->OpenActor();
    if (auto* error = std::get_if<std::string>(&actor)) {
        return "暂存的下载（" + std::to_string(archive::SpooledCount(*location)) + " 个）未能存入档案：" + *error;
    }
    std::string text;
    for (const std::string& line :
         archive::ReplaySpool(*std::get<0>(opened), std::get<accounts::Actor>(actor), *location).lines) {
        text += (text.empty() ? "" : "\n") + line;
    }
    return text;
}

operations::Acting WindowActing() {
    std::string error;
    const auto location = archive::ParseLocation(ArchiveLocationText(), &error);
    if (!location) {
        // No archive to keep a mode: the act goes ahead, and its entry's failure is told.
        return operations::Acting::As(archive::Archive::ActorWithoutArchive());
    }
    auto actor = archive::Archive::ActorAt(*location, archive::WhenUnreadable::ActOpen);
    if (auto* refused = std::get_if<std::string>(&actor)) {
        return operations::Acting::Nobody(*refused);
    }
    return operations::Acting::As(std::move(std::get<accounts::Actor>(actor)));
}

namespace {

// Leaves user unset; the branches below that have no actor fill in the PC's user themselves.
archive::AuditEntry EntryOf(const AuditContext& where, const std::string& operation,
                            const std::string& valuesSent, const std::string& result) {
    archive::AuditEntry entry;
    entry.link = where.link;
    entry.address = where.address;
    entry.operation = operation;
    entry.valuesSent = valuesSent;
    entry.result = result;
    return entry;
}

}  // namespace

std::optional<std::string> WindowRefusal(const AuditContext& where, accounts::Right right,
                                         const std::string& operation, const std::string& valuesSent) {
    const operations::Acting by = WindowActing();
    // Open mode with the right ends here, before the archive is opened. In controlled mode even an
    // actor who has the right goes on to Permit.
    if (by.actor && by.actor->May(right) && !by.Controlled()) {
        return std::nullopt;  // open mode: the act goes ahead as it always did
    }
    auto opened = OpenWindowArchive();
    if (auto* error = std::get_if<std::string>(&opened)) {
        return by.Refusal(right).value_or(*error);
    }
    archive::Archive& store = *std::get<0>(opened);
    // With no actor the attempt is entered under the PC's user, with the reason as its result.
    // Whether that entry is stored does not change the answer, so its outcome is dropped.
    if (!by.actor) {
        archive::AuditEntry refused = EntryOf(where, operation, valuesSent, by.noActor);
        refused.user = archive::PcUserName();
        (void)store.AppendAudit(refused);
        return by.noActor;
    }
    return store.Permit(*by.actor, right, EntryOf(where, operation, valuesSent, {}));
}

std::optional<std::string> AppendWindowAudit(const AuditContext& where, accounts::Right right,
                                             const std::string& operation,
                                             const std::string& valuesSent,
                                             const std::string& result) {
    const operations::Acting by = WindowActing();
    auto opened = OpenWindowArchive();
    if (auto* error = std::get_if<std::string>(&opened)) {
        return *error;
    }
    archive::Archive& store = *std::get<0>(opened);
    archive::AuditEntry entry = EntryOf(where, operation, valuesSent, result);
    // The reason replaces the caller's result in the entry and is also returned, so the caller
    // sees an error even when the entry was stored.
    if (!by.actor) {
        entry.user = archive::PcUserName();
        entry.result = by.noActor;
        (void)store.AppendAudit(entry);
        return by.noActor;
    }
    auto appended = store.AppendActed(*by.actor, right, entry);
    if (auto* error = std::get_if<std::string>(&appended)) {
        return *error;
    }
    return std::nullopt;
}

// Takes the actor as handed in instead of calling WindowActing, so a login that changes during the
// write does not change whose entry it is.
std::optional<std::string> AuditWindowWrite(const AuditContext& where, const operations::Acting& by,
                                            const operations::Write& write, const std::string& result) {
    auto opened = OpenWindowArchive();
    if (auto* error = std::get_if<std::string>(&opened)) {
        return *error;
    }
    return operations::AuditWrite(*std::get<0>(opened), by, {where.link, where.address}, write, result);
}

// QJsonObject keeps one value per key, so a repeated key ends with its last value. Values go in as
// strings: 5 passed as text stays "5", not a number.
std::string ValuesJson(std::initializer_list<std::pair<const char*, QString>> values) {
    QJsonObject object;
    for (const auto& [key, value] : values) {
        object.insert(QString::fromUtf8(key), value);
    }
    return platform::CompactJson(object);
}

}  // namespace ravex::app
