/*
 * Reads account rows from the database and turns them into JSON snapshots that can be compared
 * with those kept in audit entries. ReadAccountRow() and ReadAccountRows() share one column list
 * and one row reader; Snapshot() gives the row's present state, NewestSnapshot() the state last
 * recorded in the audit table, and SameSnapshot() compares two such objects. A query that cannot
 * be executed comes back as an error text, kept apart from an empty result.
 */
#include "archive/account_row.h"

#include "archive/archive_impl.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonValue>

namespace ravex::archive {

namespace {

// Reads by position, so the query must select kAccountColumns in that order and already stand on a
// row. Password hash and lock time stay optional, so NULL is not confused with an empty text or 0.
AccountRow ReadRow(const QSqlQuery& q) {
    AccountRow r;
    r.id = q.value(0).toLongLong();
    r.login = S(q.value(1));
    r.fullName = S(q.value(2));
    r.role = S(q.value(3));
    r.state = S(q.value(4));
    r.auth = S(q.value(5));
    r.passwordHash = OptS(q.value(6));
    r.mustChange = q.value(7).toLongLong() != 0;
    r.failures = q.value(8).toInt();
    r.lockedUntil = OptI(q.value(9));
    return r;
}

}  // namespace

std::optional<std::string> CredentialFingerprint(const std::optional<std::string>& hash) {
    if (!hash)
        return std::nullopt;
    // Hashes the stored hash text, not the password, and gives 64 hex digits.
    return QCryptographicHash::hash(QByteArray::fromStdString(*hash), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

QJsonObject Snapshot(const AccountRow& row) {
    const auto credential = CredentialFingerprint(row.passwordHash);
    QJsonObject o;
    o["login"] = Q(row.login);
    o["fullName"] = Q(row.fullName);
    o["role"] = Q(row.role);
    o["state"] = Q(row.state);
    o["auth"] = Q(row.auth);
    // An absent credential is written as JSON null rather than left out, so the object has the
    // same nine keys for every row, as the size check in SameSnapshot() expects.
    o["credential"] = credential ? QJsonValue(Q(*credential)) : QJsonValue();
    o["mustChange"] = row.mustChange;
    o["failures"] = row.failures;
    o["lockedUntil"] = row.lockedUntil ? QJsonValue(qint64(*row.lockedUntil)) : QJsonValue();
    return o;
}

bool SameSnapshot(const QJsonObject& a, const QJsonObject& b) {
    // With equal sizes, finding each key of one object in the other is enough; a key missing there
    // yields an undefined value, which differs even from null.
    if (a.size() != b.size())
        return false;
    for (auto field = a.begin(); field != a.end(); ++field) {
        const QJsonValue x = field.value();
        const QJsonValue y = b.value(field.key());
        // Numbers are compared both ways. As doubles, 2^53 and 2^53 + 1 would look equal; as
        // integers, 1.5 falls back to 0 and would equal 0.
        const bool same = x.isDouble() && y.isDouble()
                              ? x.toInteger() == y.toInteger() && x.toDouble() == y.toDouble()
                              : x == y;
        if (!same)
            return false;
    }
    return true;
}

Result<std::optional<QJsonObject>> NewestSnapshot(Archive::Impl& d, const std::string& login) {
    // One placeholder per operation; the values must be bound in the same order, the operations
    // first and the LIKE pattern last.
    QString marks;
    for (std::size_t i = 0; i < AccountOperations().size(); ++i)
        marks += i == 0 ? "?" : ", ?";
    QSqlQuery q(d.db);
    q.setForwardOnly(true);
    // The LIKE only narrows the scan; the login is compared exactly below.
    q.prepare("SELECT values_sent FROM audit WHERE operation IN (" + marks + ") AND values_sent LIKE ?"
              " ORDER BY id DESC");
    for (const std::string& operation : AccountOperations())
        q.addBindValue(Q(operation));
    q.addBindValue(QString("%\"account\"%") + Q(login) + "%");
    if (!q.exec())
        return d.Error(q, "读取");
    while (q.next()) {
        const QJsonObject values = QJsonDocument::fromJson(q.value(0).toString().toUtf8()).object();
        const QJsonObject account = values.value("account").toObject();
        // Rows come newest first, so the first exact match is the answer. Text that is not JSON,
        // or has no account object, is passed over.
        if (values.value("account").isObject() && account.value("login").toString() == Q(login))
            return std::optional<QJsonObject>(account);
    }
    return std::optional<QJsonObject>();
}

Result<std::optional<AccountRow>> ReadAccountRow(Archive::Impl& d, const std::string& login) {
    QSqlQuery q(d.db);
    q.prepare(QString("SELECT ") + kAccountColumns + " FROM accounts WHERE login = ?");
    q.addBindValue(Q(login));
    if (!q.exec())
        return d.Error(q, "读取");
    // No such login is a success with an empty optional, not an error text.
    if (!q.next())
        return std::optional<AccountRow>();
    return std::optional<AccountRow>(ReadRow(q));
}

Result<std::vector<AccountRow>> ReadAccountRows(Archive::Impl& d) {
    QSqlQuery q(d.db);
    q.setForwardOnly(true);
    if (!q.exec(QString("SELECT ") + kAccountColumns + " FROM accounts ORDER BY id"))
        return d.Error(q, "读取");
    std::vector<AccountRow> rows;
    while (q.next())
        rows.push_back(ReadRow(q));
    return rows;
}

const std::vector<std::string>& AccountOperations() {
    // An operation that records an account must be listed here, or NewestSnapshot() will not see
    // its entries. The list is built once and lives on, so the returned reference stays valid.
    static const std::vector<std::string> operations = {
        kOperationAccountAdd,     kOperationAccountDisable, kOperationAccountEnable,
        kOperationPasswordReset,  kOperationRoleChange,     kOperationPasswordChange,
        kOperationSignIn,         kOperationSignInFailed,   kOperationAccountLock,
    };
    return operations;
}

}  // namespace ravex::archive
