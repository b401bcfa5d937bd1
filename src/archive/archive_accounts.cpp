#include "archive/archive_impl.h"

#include "archive/session.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

namespace ravex::archive {

Result<AccessMode> Archive::Mode() {
    const auto watch = impl_->Watch();  // a server that stops answering is cut off
    Impl& d = *impl_;
    if (d.schemaVersion < 3)
        return AccessMode::Open;
    QSqlQuery q(d.db);
    q.prepare("SELECT values_sent FROM audit WHERE operation = ? ORDER BY id DESC LIMIT 1");
    q.addBindValue(QString(kOperationMode));
    if (!q.exec())
        return d.Error(q, "读取");
    if (!q.next())
        return AccessMode::Open;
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
        return std::string("档案处于受控模式：请先用账户登录");
    return accounts::Actor(accounts::Actor::Key{}, PcUserName());
}

}  // namespace ravex::archive
