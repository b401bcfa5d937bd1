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
    if (!location || archive::SpooledCount(*location) == 0) {
        return std::nullopt;
    }
    auto opened = archive::Archive::Open(*location);
    if (auto* error = std::get_if<std::string>(&opened)) {
        return "暂存的下载（" + std::to_string(archive::SpooledCount(*location)) +
               " 个）未能存入档案：" + *error;
    }
    std::string text;
    for (const std::string& line : archive::ReplaySpool(*std::get<0>(opened), *location).lines) {
        text += (text.empty() ? "" : "\n") + line;
    }
    return text;
}

std::optional<std::string> AppendWindowAudit(const AuditContext& where,
                                             const std::string& operation,
                                             const std::string& valuesSent,
                                             const std::string& result) {
    auto opened = OpenWindowArchive();
    if (auto* error = std::get_if<std::string>(&opened)) {
        return *error;
    }
    archive::AuditEntry entry;
    entry.user = archive::PcUserName();
    entry.link = where.link;
    entry.address = where.address;
    entry.operation = operation;
    entry.valuesSent = valuesSent;
    entry.result = result;
    auto appended = std::get<0>(opened)->AppendAudit(entry);
    if (auto* error = std::get_if<std::string>(&appended)) {
        return *error;
    }
    return std::nullopt;
}

std::optional<std::string> AuditWindowWrite(const AuditContext& where, const operations::Write& write,
                                            const std::string& result) {
    auto opened = OpenWindowArchive();
    if (auto* error = std::get_if<std::string>(&opened)) {
        return *error;
    }
    return operations::AuditWrite(*std::get<0>(opened), {where.link, where.address, {}}, write, result);
}

std::string ValuesJson(std::initializer_list<std::pair<const char*, QString>> values) {
    QJsonObject object;
    for (const auto& [key, value] : values) {
        object.insert(QString::fromUtf8(key), value);
    }
    return platform::CompactJson(object);
}

}  // namespace ravex::app
