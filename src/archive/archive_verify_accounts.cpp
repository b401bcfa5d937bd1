// The accounts against their entries: every entry that changes an account
// records the row as it leaves it, so replaying them in order tells what
// each row must hold now. A row edited, a hash swapped, a role raised, an
// account inserted or deleted behind the program's back no longer matches.
#include "archive/archive_impl.h"

#include "archive/account_row.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <map>

namespace ravex::archive {

namespace {

bool SameValue(const QJsonValue& a, const QJsonValue& b) {
    if (a.isDouble() && b.isDouble())
        return a.toInteger() == b.toInteger() && a.toDouble() == b.toDouble();
    return a == b;
}

// What the stored row's field is called where it differs.
const char* FieldText(const QString& key) {
    if (key == "fullName")
        return "全名";
    if (key == "role")
        return "角色";
    if (key == "state")
        return "状态";
    if (key == "auth")
        return "验证方式";
    if (key == "credential")
        return "密码哈希";
    if (key == "mustChange")
        return "须改密码标记";
    if (key == "failures")
        return "密码错误次数";
    if (key == "lockedUntil")
        return "锁定时间";
    return "登录名";
}

}  // namespace

Result<VerifyResult> Archive::Impl::VerifyAccounts() {
    if (schemaVersion < 3)
        return VerifyResult{};
    QSqlQuery q(db);
    q.setForwardOnly(true);
    QString marks;
    for (std::size_t i = 0; i < AccountOperations().size(); ++i)
        marks += i == 0 ? "?" : ", ?";
    q.prepare("SELECT id, values_sent, values_before FROM audit WHERE operation IN (" + marks + ") ORDER BY id");
    for (const std::string& operation : AccountOperations())
        q.addBindValue(Q(operation));
    if (!q.exec())
        return Error(q, "读取");
    // Each login's row as its newest entry left it, and that entry.
    std::map<std::string, std::pair<std::int64_t, QJsonObject>> expected;
    while (q.next()) {
        Progress();
        const QJsonObject values = QJsonDocument::fromJson(q.value(1).toString().toUtf8()).object();
        if (!values.value("account").isObject())
            continue;  // a refusal or a failed attempt on no row: nothing changed
        const QJsonObject account = values.value("account").toObject();
        const std::string login = account.value("login").toString().toStdString();
        const std::int64_t id = q.value(0).toLongLong();
        // An entry's "before" is the row its login's previous entry left: a
        // row changed by SQL and then acted on shows here though the act's
        // entry matches the row.
        if (!q.value(2).isNull()) {
            const QJsonObject before = QJsonDocument::fromJson(q.value(2).toString().toUtf8()).object();
            const auto previous = expected.find(login);
            if (previous == expected.end() || !SameSnapshot(before, previous->second.second))
                return VerifyResult{false, "audit", id,
                                    "审计记录 " + std::to_string(id) + " 所记账户 " + login +
                                        " 的原值与之前的审计记录不符（账户曾在程序之外被修改）"};
        }
        expected[login] = {id, account};
    }
    q.finish();
    auto rows = ReadAccountRows(*this);
    if (auto* e = std::get_if<std::string>(&rows))
        return *e;
    for (const AccountRow& row : std::get<std::vector<AccountRow>>(rows)) {
        const auto it = expected.find(row.login);
        if (it == expected.end())
            return VerifyResult{false, "accounts", row.id,
                                "账户 " + row.login + " 没有添加它的审计记录（由程序之外加入）"};
        const QJsonObject stored = Snapshot(row);
        for (auto field = stored.begin(); field != stored.end(); ++field) {
            if (!SameValue(field.value(), it->second.second.value(field.key())))
                return VerifyResult{false, "accounts", row.id,
                                    "账户 " + row.login + " 的" + FieldText(field.key()) +
                                        "与审计记录 " + std::to_string(it->second.first) + " 不符"};
        }
        expected.erase(it);
    }
    if (!expected.empty()) {
        const auto& [login, entry] = *expected.begin();
        return VerifyResult{false, "accounts", entry.first,
                            "账户 " + login + " 在档案中已不存在（审计记录 " + std::to_string(entry.first) +
                                " 记有它）"};
    }
    return VerifyResult{};
}

}  // namespace ravex::archive
