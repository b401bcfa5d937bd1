// Controlled mode's accounts: switching the mode, signing in, and what an
// administrator does to accounts. Each change is one transaction under the
// audit chain's lock with the entry that records it; a refusal of a right
// and a failed sign-in are kept (committed) although the act is not done.
#include "archive/archive_impl.h"

#include "accounts/lockout.h"
#include "accounts/pam.h"
#include "accounts/password.h"
#include "accounts/rights.h"
#include "archive/account_row.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <functional>

namespace ravex::archive {

namespace {

using accounts::Role;

// Whole seconds since the epoch, the unit in which locked_until is stored and the lockout
// functions are given the time.
std::int64_t NowSeconds() {
    return QDateTime::currentSecsSinceEpoch();
}

// QJsonObject keeps its keys sorted, so the same values give the same text in whatever order they
// were set.
std::string Json(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

// For people to read: the machine's own time zone, without an offset. What is stored and compared
// stays in epoch seconds, so a change of time zone moves the shown time but not the end of a lock.
std::string LocalTime(std::int64_t seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds).toString("yyyy-MM-dd HH:mm:ss").toStdString();
}

constexpr const char kMsgOpenModeSignIn[] = "档案处于开放模式，无需登录";
constexpr const char kMsgOpenModeAccounts[] =
    "档案处于开放模式：账户只在受控模式下管理（先用 ravexctl users init 启用受控模式）";
constexpr const char kMsgNotSignedIn[] = "档案处于受控模式：请先用账户登录";
constexpr const char kMsgDisabled[] = "账户已停用，请联系管理员";
constexpr const char kMsgLastAdministrator[] = "不能停用或降级最后一个有效的管理员";
constexpr const char kMsgPamPassword[] = "PAM 账户的密码由系统管理，请在系统中修改";
// What an entry keeps of a login that breaks the rule: it may be a
// password typed into the wrong field.
constexpr const char kInvalidLogin[] = "（无效的登录名）";
constexpr const char kMsgRowMismatch[] = "账户记录与审计记录不符，请运行 archive verify";

// The login as it is stored: ASCII letters folded to lower case; nothing
// (and why in `why`) for a login that breaks the rule.
std::optional<std::string> FoldLogin(const std::string& typed, std::string* why) {
    // Works byte by byte: "Anna.K" gives "anna.k", while "anna k" fails at the space. A letter
    // outside ASCII arrives as UTF-8 bytes that are in none of the ranges, so it is refused too.
    // `why` may be null for callers that treat a bad login as an unknown one.
    std::string login;
    for (char c : typed) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                             c == '_' || c == '-';
        if (!allowed) {
            if (why != nullptr)
                *why = "用户名只能由小写英文字母、数字、“.”、“_”和“-”组成";
            return std::nullopt;
        }
        login += c;
    }
    // Measured after the loop, when nothing but one-byte characters is left, so size() counts
    // characters: 32 pass, 33 do not.
    if (login.empty() || login.size() > 32) {
        if (why != nullptr)
            *why = "用户名应为 1 到 32 个字符";
        return std::nullopt;
    }
    return login;
}

// The full name trimmed; nothing (and why in `why`) for one that is empty,
// too long, not UTF-8 or holds control characters.
std::optional<std::string> CleanFullName(const std::string& typed, std::string& why) {
    const QByteArray raw = QByteArray::fromStdString(typed);
    const QString whole = QString::fromUtf8(raw);
    // fromUtf8 puts a replacement character where the bytes are invalid, so encoding the result
    // again no longer gives the bytes that came in.
    if (whole.toUtf8() != raw)
        {
            why = "全名不是有效的 UTF-8 文本";
            return std::nullopt;
        }
    // Trimmed before the checks below: a trailing newline is dropped without complaint and a name
    // of nothing but spaces counts as empty, while a tab between two words still reaches the
    // control-character check.
    const QString name = whole.trimmed();
    if (name.isEmpty())
        {
            why = "请填写全名";
            return std::nullopt;
        }
    // QString counts UTF-16 units, so a character outside the basic plane takes two of the 64.
    if (name.size() > 64)
        {
            why = "全名最多 64 个字符";
            return std::nullopt;
        }
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            {
            why = "全名不能含控制字符";
            return std::nullopt;
        }
    }
    return name.toStdString();
}

// A hash nobody's password was made into, for the unknown login: its check
// takes as long as a real one, so the time does not tell the login is unknown.
const std::string& DecoyHash() {
    // Made once, at the first call, and kept for the life of the process. Later calls hand out the
    // same string, so an unknown login then costs one check and no hashing.
    static const std::string hash = accounts::HashPassword("\x01" "decoy" "\x01").value_or("");
    return hash;
}

// The audit entry that holds this object is where the policy is stored. PolicyOf reads it back by
// the same keys, so the two must change together, and a renamed key would lose the value in
// entries already written.
QJsonObject PolicyJson(const SitePolicy& p) {
    QJsonObject o;
    o["attempts"] = p.lockout.attempts;
    o["lockSeconds"] = qint64(p.lockout.lockSeconds);
    o["idleMinutes"] = p.idleMinutes;
    return o;
}

// A key that is missing or no number keeps what SitePolicy starts with: from {"attempts":3} come 3
// attempts and the default lock and idle times. An entry written before a field existed can
// therefore still be read.
SitePolicy PolicyOf(const QJsonObject& o) {
    SitePolicy p;
    p.lockout.attempts = o.value("attempts").toInt(p.lockout.attempts);
    p.lockout.lockSeconds = o.value("lockSeconds").toInteger(p.lockout.lockSeconds);
    p.idleMinutes = o.value("idleMinutes").toInt(p.idleMinutes);
    return p;
}

// What a change or a refusal leaves: the entry, and for a refusal kept in
// the audit the text the caller is told.
struct Outcome {
    // The id of the audit entry the act left, 0 where none was appended, as when accounts are
    // merely listed.
    std::int64_t entry = 0;
    // Set where the act was refused but its entries must stay. The body returns it inside an
    // Outcome and not as an error string, for an error would drop the entries along with the rest
    // of the transaction.
    std::optional<std::string> refusal;
    std::optional<AccountRow> row;  // a sign-in's account
};

// Called once the transaction is over. A kept refusal becomes an ordinary error here, so the
// caller sees no difference between it and a failure that left nothing; turning it into an error
// any earlier would undo the entry.
Result<std::int64_t> Finish(const Result<Outcome>& r) {
    if (auto* e = std::get_if<std::string>(&r))
        return *e;
    const Outcome& o = std::get<Outcome>(r);
    if (o.refusal)
        return *o.refusal;
    return o.entry;
}

// `role` is empty for an attempt on a login that has no account. valuesBefore is left unset; those
// who have an earlier state to show fill it in afterwards.
AuditEntry EntryOf(const std::string& user, const std::optional<std::string>& role,
                   const char* operation, const QJsonObject& values, const std::string& result) {
    AuditEntry a;
    a.user = user;
    a.role = role;
    a.operation = operation;
    a.valuesSent = Json(values);
    a.result = result;
    return a;
}

// An entry that records `row` as the change leaves it, and as it was.
AuditEntry ChangeEntry(const std::string& user, const std::string& role, const char* operation,
                       const AccountRow& row, const std::optional<AccountRow>& before,
                       const std::string& result) {
    // MatchesAudit later compares the stored row with the newest snapshot of its login. So each
    // write of a row needs such an entry in the same transaction, made from exactly the values
    // written; without it the account would be refused at its next use.
    QJsonObject values;
    values["account"] = Snapshot(row);
    AuditEntry a = EntryOf(user, role, operation, values, result);
    // A new account has no earlier state, and its entry goes without one.
    if (before)
        a.valuesBefore = Json(Snapshot(*before));
    return a;
}

// Writes the changeable columns and finds the row by id; login and created_at stay as they were
// inserted. It leaves no trace in the audit itself, so the caller appends the entry. The values
// are bound by position, in the order of the columns in the statement.
std::optional<std::string> WriteRow(Archive::Impl& d, const AccountRow& r) {
    QSqlQuery q(d.db);
    q.prepare("UPDATE accounts SET full_name = ?, role = ?, state = ?, auth = ?, password_hash = ?,"
              " must_change = ?, failures = ?, locked_until = ? WHERE id = ?");
    q.addBindValue(Q(r.fullName));
    q.addBindValue(Q(r.role));
    q.addBindValue(Q(r.state));
    q.addBindValue(Q(r.auth));
    q.addBindValue(Opt(r.passwordHash));
    q.addBindValue(r.mustChange ? 1 : 0);
    q.addBindValue(r.failures);
    // A typed null QVariant is bound as SQL NULL, which stands for "no lock".
    q.addBindValue(r.lockedUntil ? QVariant(qlonglong(*r.lockedUntil)) : QVariant(QMetaType(QMetaType::LongLong)));
    q.addBindValue(qlonglong(r.id));
    if (!q.exec())
        return d.Error(q, "写入");
    return std::nullopt;
}

// The statement itself sets no failures and no lock, so those fields of `r` are not looked at, nor
// is r.id. The id the database gives comes back through RETURNING, and the caller puts it into its
// row before recording it.
Result<std::int64_t> InsertRow(Archive::Impl& d, const AccountRow& r) {
    QSqlQuery q(d.db);
    q.prepare("INSERT INTO accounts (login, full_name, role, state, auth, password_hash, must_change,"
              " failures, locked_until, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, 0, NULL, ?) RETURNING id");
    q.addBindValue(Q(r.login));
    q.addBindValue(Q(r.fullName));
    q.addBindValue(Q(r.role));
    q.addBindValue(Q(r.state));
    q.addBindValue(Q(r.auth));
    q.addBindValue(Opt(r.passwordHash));
    q.addBindValue(r.mustChange ? 1 : 0);
    q.addBindValue(Q(NowUtc()));
    // RETURNING makes the insert yield a result row, so exec() alone is not enough: next() must
    // reach that row before the id can be read.
    if (!q.exec() || !q.next())
        return d.Error(q, "写入");
    return std::int64_t{q.value(0).toLongLong()};
}

// Disabled accounts count too. Any row at all means controlled mode has been set up before, which
// is what InitControlled needs to know.
Result<std::int64_t> CountAccounts(Archive::Impl& d) {
    QSqlQuery q(d.db);
    if (!q.exec("SELECT COUNT(*) FROM accounts") || !q.next())
        return d.Error(q, "读取");
    return std::int64_t{q.value(0).toLongLong()};
}

// Whether an active administrator other than `id` is left.
Result<bool> OtherAdministrator(Archive::Impl& d, std::int64_t id) {
    // Goes by the state column alone. A locked administrator still counts as one that is left,
    // since a lock is kept in locked_until and ends by itself. The answer holds only within the
    // transaction that acts on it.
    QSqlQuery q(d.db);
    q.prepare("SELECT COUNT(*) FROM accounts WHERE role = ? AND state = ? AND id <> ?");
    q.addBindValue(QString(accounts::RoleKey(Role::Administrator)));
    q.addBindValue(QString("active"));
    q.addBindValue(qlonglong(id));
    if (!q.exec() || !q.next())
        return d.Error(q, "读取");
    return q.value(0).toLongLong() > 0;
}

// The usual last step of a transaction's body. With `refusal` the entry is kept and the caller is
// told that text; `row` is passed on by a sign-in, which builds its actor from it after the
// transaction.
Result<Outcome> Append(Archive::Impl& d, const AuditEntry& a, const std::optional<std::string>& refusal = {},
                       const std::optional<AccountRow>& row = {}) {
    auto appended = d.InsertAudit(a);
    if (auto* e = std::get_if<std::string>(&appended))
        return *e;
    return Outcome{std::get<std::int64_t>(appended), refusal, row};
}

// Whether `row` is what the newest entry of its login left: a row changed
// by SQL must not be acted on, or the act's entry would make it look right.
Result<bool> MatchesAudit(Archive::Impl& d, const AccountRow& row) {
    auto newest = NewestSnapshot(d, row.login);
    if (auto* e = std::get_if<std::string>(&newest))
        return *e;
    const auto& snapshot = std::get<std::optional<QJsonObject>>(newest);
    // No snapshot at all is a mismatch as well: an account inserted straight into the table has no
    // entry that vouches for it.
    return snapshot && SameSnapshot(Snapshot(row), *snapshot);
}

// Nothing where `row` matches its entries; else the refusal of `operation`
// by `user`, kept in the audit.
std::optional<Result<Outcome>> GuardRow(Archive::Impl& d, const std::string& user,
                                        const std::optional<std::string>& role, const char* operation,
                                        const AccountRow& row) {
    // Three results: nothing, and the caller goes on; an error, where the audit could not be read;
    // or an Outcome with a refusal, whose entry is already appended. Callers return whatever they
    // get at once, before they write anything.
    auto matches = MatchesAudit(d, row);
    if (auto* e = std::get_if<std::string>(&matches))
        return Result<Outcome>(*e);
    if (std::get<bool>(matches))
        return std::nullopt;
    // Names the login alone and leaves out the row's snapshot, so that this entry does not itself
    // vouch for the values that failed the comparison.
    QJsonObject values;
    values["login"] = Q(row.login);
    return Append(d, EntryOf(user, role, operation, values, std::string("拒绝：") + kMsgRowMismatch),
                  std::string(kMsgRowMismatch));
}

// The attempt of `login` with `secret`: a refusal with its entries written,
// or the account's row as a good credential leaves it (no failures, no
// lock, a hash of today's costs), not yet written.
struct Attempt {
    // When this is set, `row` and `before` are empty and must not be used; when it is not, `entry`
    // is 0, because nothing has been written yet.
    std::optional<std::string> refusal;
    std::int64_t entry = 0;
    AccountRow row;
    AccountRow before;  // the row as stored
};

Result<Attempt> TryCredential(Archive::Impl& d, const std::string& typed, const std::string& secret,
                              const SitePolicy& policy) {
    // A login that breaks the rule is not reported as such: it skips the read and is handled below
    // like one that has no account.
    const std::optional<std::string> login = FoldLogin(typed, nullptr);
    auto read = login ? ReadAccountRow(d, *login) : Result<std::optional<AccountRow>>(std::optional<AccountRow>());
    if (auto* e = std::get_if<std::string>(&read))
        return *e;
    const std::optional<AccountRow>& found = std::get<std::optional<AccountRow>>(read);
    // Keeps two texts apart: the entry holds the true reason, for the administrator, while `told`
    // is what the person at the login hears, often less.
    auto refused = [&](const AuditEntry& a, const std::string& told) -> Result<Attempt> {
        auto appended = d.InsertAudit(a);
        if (auto* e = std::get_if<std::string>(&appended))
            return *e;
        return Attempt{told, std::get<std::int64_t>(appended), {}, {}};
    };
    if (!found) {
        (void)accounts::VerifyPassword(DecoyHash(), secret);
        // Who tried is worth keeping, but only a login that could be one.
        QJsonObject values;
        values["login"] = Q(login.value_or(kInvalidLogin));
        return refused(EntryOf(login.value_or(kInvalidLogin), std::nullopt, kOperationSignInFailed,
                               values, "没有此账户"),
                       kMsgSignInRefused);
    }
    // A copy to work on; `found` keeps the row as stored, for the caller's entry.
    AccountRow row = *found;
    // Comes before the password is tried, so that a hash or state changed by SQL is not acted on.
    // The refusal is entered as a failed sign-in under the account's own login and role.
    if (auto refusal = GuardRow(d, row.login, row.role, kOperationSignInFailed, row)) {
        if (auto* e = std::get_if<std::string>(&*refusal))
            return *e;
        const Outcome& o = std::get<Outcome>(*refusal);
        return Attempt{o.refusal, o.entry, {}, {}};
    }
    // Read once, so that the test of the old lock, the start of a new one and the test of that one
    // share the same moment.
    const std::int64_t now = NowSeconds();
    const accounts::LoginState state{row.failures, row.lockedUntil};
    QJsonObject values;
    values["login"] = Q(row.login);
    if (accounts::IsLocked(state, now)) {
        // No password is tried while the lock lasts, so that the lock is no
        // way to go on guessing: every attempt hears of the lock, right
        // password or not, and nothing is counted. The hash is still
        // worked through, so the answer comes no faster than another.
        if (row.passwordHash)
            (void)accounts::VerifyPassword(*row.passwordHash, secret);
        // The row is not written, so attempts made during a lock neither add failures nor move its
        // end.
        return refused(EntryOf(row.login, row.role, kOperationSignInFailed, values, "账户已锁定"),
                       "账户已锁定，请在 " + LocalTime(*row.lockedUntil) + " 之后再试，或请管理员解锁");
    }
    bool good = false;
    // An unavailable PAM says nothing about the password. It is therefore recorded and told as its
    // own case and returns before the count of failures; otherwise an outage of the system's
    // service would lock people out.
    if (row.auth == AuthKey(AuthKind::Pam)) {
        const accounts::PamResult pam = accounts::PamAuthenticate(row.login, secret);
        if (pam.verdict == accounts::PamVerdict::Unavailable)
            return refused(EntryOf(row.login, row.role, kOperationSignInFailed, values,
                                   "无法通过系统（PAM）验证：" + pam.detail),
                           "无法通过系统（PAM）验证：" + pam.detail);
        good = pam.verdict == accounts::PamVerdict::Accepted;
    } else {
        // An account without a hash matches no password.
        good = row.passwordHash && accounts::VerifyPassword(*row.passwordHash, secret);
    }

    // Comes after the credential check, since the answer depends on whether the password was
    // right. Both ways out leave the row as it is, so a disabled account gathers no failures.
    if (row.state != "active") {
        // A disabled account says so only to whoever knows its password.
        if (!good)
            return refused(EntryOf(row.login, row.role, kOperationSignInFailed, values, "密码错误（账户已停用）"),
                           kMsgSignInRefused);
        return refused(EntryOf(row.login, row.role, kOperationSignInFailed, values, "账户已停用"), kMsgDisabled);
    }
    // The new count is written first and then recorded with the row's snapshot before and after.
    // With failures now at 3, the entry's result reads 密码错误（连续第 3 次）. The caller hears just the
    // general refusal and not the count.
    if (!good) {
        const AccountRow before = row;
        const accounts::LoginState after = accounts::AfterFailure(state, now, policy.lockout);
        row.failures = after.failures;
        row.lockedUntil = after.lockedUntil;
        if (auto e = WriteRow(d, row))
            return *e;
        auto failed = d.InsertAudit(ChangeEntry(row.login, row.role, kOperationSignInFailed, row, before,
                                                "密码错误（连续第 " + std::to_string(row.failures) + " 次）"));
        if (auto* e = std::get_if<std::string>(&failed))
            return *e;
        // The failure that sets the lock leaves two entries: the wrong password and then the lock.
        // The row was written once, so the second has the same snapshot on both sides, and it is
        // the one whose id is returned. The person hears of the lock at the next attempt.
        if (accounts::IsLocked(after, now)) {
            failed = d.InsertAudit(ChangeEntry(row.login, row.role, kOperationAccountLock, row, row,
                                               "连续 " + std::to_string(row.failures) + " 次密码错误，锁定至 " +
                                                   LocalTime(*row.lockedUntil)));
            if (auto* e = std::get_if<std::string>(&failed))
                return *e;
        }
        return Attempt{std::string(kMsgSignInRefused), std::get<std::int64_t>(failed), {}, {}};
    }
    // From here the credential is good. One success wipes the count, so failures add up to a lock
    // only when they follow one another.
    row.failures = 0;
    row.lockedUntil.reset();
    // The hash can be renewed only now, while the password itself is at hand. If hashing fails,
    // the old hash stays and the sign-in goes on, since that hash has just been proved to match.
    if (row.passwordHash && accounts::NeedsRehash(*row.passwordHash)) {
        if (auto rehashed = accounts::HashPassword(secret))
            row.passwordHash = *rehashed;
    }
    // The caller has to write `row` and append an entry with its snapshot, in this same
    // transaction. Leaving that to the caller lets a change of password put in its own hash and
    // write once.
    return Attempt{std::nullopt, 0, row, *found};
}

}  // namespace

// These words are stored in the auth column and compared as text throughout, so a changed spelling
// would no longer match the rows and snapshots already there.
const char* AuthKey(AuthKind auth) {
    return auth == AuthKind::Pam ? "pam" : "password";
}

// "locked" is not a value this code writes to the state column, which gets "active" or "disabled".
// Accounts() works the locked state out from locked_until and the clock.
const char* AccountStateKey(AccountState state) {
    switch (state) {
        case AccountState::Disabled:
            return "disabled";
        case AccountState::Locked:
            return "locked";
        case AccountState::Active:
            break;
    }
    return "active";
}

// Returns the reason a policy is refused, or nothing for a good one. The bounds themselves are
// allowed, and the first value out of range decides the message.
std::optional<std::string> CheckPolicy(const SitePolicy& p) {
    if (p.lockout.attempts < 1 || p.lockout.attempts > 100)
        return std::string("锁定前允许的错误次数应在 1 到 100 之间");
    // Seven days are 604800 seconds: that value passes, 604801 does not.
    if (p.lockout.lockSeconds < 1 || p.lockout.lockSeconds > 7 * 24 * 3600)
        return std::string("锁定时间应在 1 秒到 7 天之间");
    if (p.idleMinutes < 1 || p.idleMinutes > 24 * 60)
        return std::string("空闲时间应在 1 到 1440 分钟之间");
    return std::nullopt;
}

// The policy has no table of its own; it is whatever the newest entry that carries one says.
// Called inside a transaction, as sign-in does, it gives the policy in force for that act.
Result<SitePolicy> Archive::Policy() {
    const auto watch = impl_->Watch();
    Impl& d = *impl_;
    if (d.schemaVersion < 3)
        return SitePolicy{};
    QSqlQuery q(d.db);
    q.setForwardOnly(true);
    // Both operations are searched because a switch to controlled mode records the policy along
    // with the mode.
    q.prepare("SELECT values_sent FROM audit WHERE operation IN (?, ?) ORDER BY id DESC");
    q.addBindValue(QString(kOperationPolicy));
    q.addBindValue(QString(kOperationMode));
    if (!q.exec())
        return d.Error(q, "读取");
    // Usually stops at the first row, but passes over entries with no policy at the top level.
    // With {"mode":"open"} newest, then {"refused":{"policy":…}}, then {"policy":{…}}, the third
    // is taken: leaving controlled mode forgets nothing, and a refused change takes no effect.
    while (q.next()) {
        const QJsonObject values = QJsonDocument::fromJson(q.value(0).toString().toUtf8()).object();
        if (values.value("policy").isObject())
            return PolicyOf(values.value("policy").toObject());
    }
    // No entry has set a policy, as in an archive that has never been controlled: the defaults
    // apply.
    return SitePolicy{};
}

// Takes one of two ways. With no accounts it creates the first administrator from the arguments;
// with accounts kept from an earlier time it asks one of their administrators for the password,
// and then `fullName` and `policy` are not used. The policy argument must be within its bounds
// either way.
Result<std::int64_t> Archive::InitControlled(const std::string& typedLogin, const std::string& fullName,
                                             const std::string& password, const SitePolicy& policy) {
    Impl& d = *impl_;
    if (d.schemaVersion < 3)
        return std::string("档案的结构版本太旧，无法启用受控模式");
    std::string why;
    const auto login = FoldLogin(typedLogin, &why);
    if (!login)
        return why;
    if (auto bad = CheckPolicy(policy))
        return *bad;
    // The mode and the number of accounts are read inside the transaction, so that two people
    // starting this at once cannot both find the archive empty.
    auto body = [&]() -> Result<Outcome> {
        auto mode = Mode();
        if (auto* e = std::get_if<std::string>(&mode))
            return *e;
        if (std::get<AccessMode>(mode) == AccessMode::Controlled)
            return std::string("档案已处于受控模式");
        auto count = CountAccounts(d);
        if (auto* e = std::get_if<std::string>(&count))
            return *e;
        const std::string administrator = accounts::RoleKey(Role::Administrator);
        QJsonObject values;
        values["mode"] = "controlled";
        if (std::get<std::int64_t>(count) > 0) {
            // Back to controlled mode: an administrator of the accounts kept.
            auto current = Policy();
            if (auto* e = std::get_if<std::string>(&current))
                return *e;
            auto attempt = TryCredential(d, *login, password, std::get<SitePolicy>(current));
            if (auto* e = std::get_if<std::string>(&attempt))
                return *e;
            const Attempt& a = std::get<Attempt>(attempt);
            // A wrong password here counts as a failed sign-in, and can lock the account, so the
            // refusal travels as an Outcome to keep its entries.
            if (a.refusal)
                return Outcome{a.entry, a.refusal, {}};
            // A plain error is enough: TryCredential writes nothing for a good password, so there
            // is nothing to keep.
            if (a.row.role != administrator)
                return std::string("档案已有账户：只有管理员能重新启用受控模式");
            if (auto e = WriteRow(d, a.row))
                return *e;
            // Where nothing changed, the account's newest entry still matches the row and no other
            // is needed. Where something did, leaving this entry out would make the next GuardRow
            // refuse the account.
            if (!SameSnapshot(Snapshot(a.row), Snapshot(a.before))) {
                // The good password cleared failures or renewed the hash:
                // the row's entry says so, as a sign-in's would.
                auto kept = d.InsertAudit(ChangeEntry(a.row.login, a.row.role, kOperationSignIn, a.row, a.before,
                                                      "密码正确（重新启用受控模式）"));
                if (auto* e = std::get_if<std::string>(&kept))
                    return *e;
            }
            // Repeats the policy that was already in force and not the one passed in, so the entry
            // states in full what applies from now on.
            values["policy"] = PolicyJson(std::get<SitePolicy>(current));
            return Append(d, EntryOf(a.row.login, administrator, kOperationMode, values, "已切换为受控模式"));
        }
        std::string why;
        const auto name = CleanFullName(fullName, why);
        if (!name)
            return why;
        if (auto bad = accounts::CheckNewPassword(*login, password))
            return *bad;
        const auto hash = accounts::HashPassword(password);
        if (!hash)
            return std::string("无法生成密码的哈希（内存不足）");
        // mustChange is not set, unlike in AddAccount: the first administrator has chosen this
        // password and nobody else has handed it over.
        AccountRow row;
        row.login = *login;
        row.fullName = *name;
        row.role = administrator;
        row.state = "active";
        row.auth = AuthKey(AuthKind::Password);
        row.passwordHash = *hash;
        auto id = InsertRow(d, row);
        if (auto* e = std::get_if<std::string>(&id))
            return *e;
        row.id = std::get<std::int64_t>(id);
        // Recorded under the new administrator's own name, as there is no one else yet. This
        // entry, the row and the entry for the mode stand or fall together, so controlled mode
        // cannot begin without an account to sign in with.
        auto added = d.InsertAudit(ChangeEntry(row.login, administrator, kOperationAccountAdd, row, std::nullopt,
                                               "已添加第一个管理员 " + row.login));
        if (auto* e = std::get_if<std::string>(&added))
            return *e;
        values["policy"] = PolicyJson(policy);
        // Appending this entry is all that is done here to switch the mode. Its id is what the
        // caller gets, not the id of the account's entry.
        return Append(d, EntryOf(row.login, administrator, kOperationMode, values, "已切换为受控模式"));
    };
    return Finish(d.InTransaction<Outcome>("audit", body));
}

// Checks the credential and records the sign-in in one transaction, then makes the actor from the
// row that was recorded. The actor is a picture of that moment: Administer reads the account again
// at each act.
Result<accounts::Actor> Archive::SignIn(const std::string& login, const std::string& secret) {
    Impl& d = *impl_;
    auto body = [&]() -> Result<Outcome> {
        auto mode = Mode();
        if (auto* e = std::get_if<std::string>(&mode))
            return *e;
        if (std::get<AccessMode>(mode) == AccessMode::Open)
            return std::string(kMsgOpenModeSignIn);
        auto policy = Policy();
        if (auto* e = std::get_if<std::string>(&policy))
            return *e;
        auto attempt = TryCredential(d, login, secret, std::get<SitePolicy>(policy));
        if (auto* e = std::get_if<std::string>(&attempt))
            return *e;
        const Attempt& a = std::get<Attempt>(attempt);
        if (a.refusal)
            return Outcome{a.entry, a.refusal, {}};
        // Written at each success, changed or not, so the row is the one that the entry below
        // records.
        if (auto e = WriteRow(d, a.row))
            return *e;
        // The password was right, so the cleared failures stay written and the entry needs the
        // snapshot, yet no actor is given. The way on is ChangePassword by login, which needs no
        // sign-in.
        if (a.row.mustChange)
            return Append(d, ChangeEntry(a.row.login, a.row.role, kOperationSignInFailed, a.row, a.before,
                                         "密码正确，须先设置新密码"),
                          std::string(kMsgMustChangePassword) + "：ravexctl users passwd --user " + a.row.login);
        return Append(d, ChangeEntry(a.row.login, a.row.role, kOperationSignIn, a.row, a.before, "登录成功"),
                      std::nullopt, a.row);
    };
    const Result<Outcome> r = d.InTransaction<Outcome>("audit", body);
    if (auto* e = std::get_if<std::string>(&r))
        return *e;
    const Outcome& o = std::get<Outcome>(r);
    if (o.refusal)
        return *o.refusal;
    // Set whenever there is no refusal: the only return in the body without one passes the row
    // along.
    const AccountRow& row = *o.row;
    const auto role = accounts::RoleFromKey(row.role);
    if (!role)
        return "账户 " + row.login + " 的角色“" + row.role + "”无效";
    return accounts::Actor(accounts::Actor::Key{}, row.id, row.login, row.fullName, *role);
}

namespace {

// What an administrator's act is given: the actor's account as read now
// and the right checked.
using Change = std::function<Result<Outcome>(const AccountRow& actorRow)>;

// Checks that the archive is controlled, that `actor`'s account is still
// active and that its role (as stored now) holds `right`; a refusal of the
// right is an entry of `operation` with `request` as its values. Runs
// `change` in the same transaction.
Result<Outcome> Administer(Archive& archive, Archive::Impl& d, const accounts::Actor& actor,
                           accounts::Right right, const char* operation, const QJsonObject& request,
                           const Change& change) {
    // The one gate for acts of administrators. Its checks run inside the transaction that makes
    // the change, so a right taken away a moment before already counts. Failures up to the actor's
    // row are plain errors that leave no entry.
    auto body = [&]() -> Result<Outcome> {
        auto mode = archive.Mode();
        if (auto* e = std::get_if<std::string>(&mode))
            return *e;
        if (std::get<AccessMode>(mode) == AccessMode::Open)
            return std::string(kMsgOpenModeAccounts);
        if (!actor.Controlled())
            return std::string(kMsgNotSignedIn);
        auto read = ReadAccountRow(d, actor.User());
        if (auto* e = std::get_if<std::string>(&read))
            return *e;
        const auto& row = std::get<std::optional<AccountRow>>(read);
        // A signed-in actor is stopped as soon as the account is disabled or locked, even if the
        // lock comes from wrong passwords typed elsewhere. The id is compared too, so another
        // account under the same login would not inherit the session; an actor without an id
        // compares as -1.
        if (!row || row->id != actor.AccountId().value_or(-1) || row->state != "active" ||
            accounts::IsLocked({row->failures, row->lockedUntil}, NowSeconds()))
            return "账户 " + actor.User() + " 已不能使用（已停用、已锁定或不存在）";
        // The actor's own row is checked before its role is used, or a role raised by SQL would
        // grant the right.
        if (auto refusal = GuardRow(d, row->login, row->role, operation, *row))
            return *refusal;
        // The stored role decides, not the one the actor got at sign-in, so a demotion works at
        // once.
        const auto role = accounts::RoleFromKey(row->role);
        if (!role)
            return "账户 " + row->login + " 的角色“" + row->role + "”无效";
        if (!accounts::HasRight(*role, right)) {
            const std::string refusal = accounts::MissingRightText(*role, right);
            // What was asked, wrapped: a refused switch of the mode or the
            // policy must never read as one.
            QJsonObject refused;
            refused["refused"] = request;
            // Returned as an Outcome, so the refused attempt stays in the audit under the
            // operation that was asked for.
            return Append(d, EntryOf(row->login, row->role, operation, refused, "拒绝：" + refusal), refusal);
        }
        return change(*row);
    };
    return d.InTransaction<Outcome>("audit", body);
}

// The target of an act: the row of `typed`, an error where there is none.
Result<AccountRow> Target(Archive::Impl& d, const std::string& typed) {
    // Runs inside a change, after the right was checked, so it may say plainly what is wrong with
    // the login or that it has no account; a sign-in gives no such answer.
    std::string why;
    const auto login = FoldLogin(typed, &why);
    if (!login)
        return why;
    auto read = ReadAccountRow(d, *login);
    if (auto* e = std::get_if<std::string>(&read))
        return *e;
    const auto& row = std::get<std::optional<AccountRow>>(read);
    if (!row)
        return "没有账户 " + *login;
    return *row;
}

// What a refused act keeps of the login typed: the login as stored, or a
// marker for one that breaks the rule.
QJsonObject Request(const std::string& typed) {
    // Goes into the audit only when the right is missing. It holds the login and, from some
    // callers, the wanted role, but no password; a caller that adds fields must keep it so.
    QJsonObject o;
    o["login"] = Q(FoldLogin(typed, nullptr).value_or(kInvalidLogin));
    return o;
}

// Writes `after` over `before` and appends its entry.
Result<Outcome> Changed(Archive::Impl& d, const AccountRow& actorRow, const char* operation,
                        const AccountRow& before, const AccountRow& after, const std::string& result) {
    // The row and its entry belong together: a failure of either is returned as an error, so that
    // neither remains.
    if (auto e = WriteRow(d, after))
        return *e;
    return Append(d, ChangeEntry(actorRow.login, actorRow.role, operation, after, before, result));
}

// A stored key that is no known role is shown as it stands, so the text of an entry can still name
// it.
std::string RoleText(const std::string& key) {
    const auto role = accounts::RoleFromKey(key);
    return role ? accounts::RoleName(*role) : key;
}

}  // namespace

Result<std::int64_t> Archive::AddAccount(const accounts::Actor& actor, const std::string& typed,
                                         const std::string& fullName, accounts::Role role, AuthKind auth,
                                         const std::string& initialPassword) {
    Impl& d = *impl_;
    // Made before the transaction, from the raw arguments, because Administer may need it before
    // the login has been checked.
    QJsonObject request = Request(typed);
    request["role"] = accounts::RoleKey(role);
    request["auth"] = AuthKey(auth);
    return Finish(Administer(*this, d, actor, accounts::Right::ManageAccounts, kOperationAccountAdd, request,
                             [&](const AccountRow& by) -> Result<Outcome> {
        std::string why;
        const auto login = FoldLogin(typed, &why);
        if (!login)
            return why;
        const auto name = CleanFullName(fullName, why);
        if (!name)
            return why;
        auto existing = ReadAccountRow(d, *login);
        if (auto* e = std::get_if<std::string>(&existing))
            return *e;
        // A disabled account still holds its login, and so is in the way as well. Entries are
        // found by login, and a second account under the same one would share their history.
        if (std::get<std::optional<AccountRow>>(existing))
            return "账户 " + *login + " 已存在";
        AccountRow row;
        row.login = *login;
        row.fullName = *name;
        row.role = accounts::RoleKey(role);
        row.state = "active";
        row.auth = AuthKey(auth);
        // For a PAM account the password passed in is ignored, no hash is stored and no change is
        // demanded.
        if (auth == AuthKind::Password) {
            if (auto bad = accounts::CheckNewPassword(*login, initialPassword))
                return *bad;
            const auto hash = accounts::HashPassword(initialPassword);
            if (!hash)
                return std::string("无法生成密码的哈希（内存不足）");
            row.passwordHash = *hash;
            row.mustChange = true;  // the administrator knows it; its owner changes it
        }
        auto id = InsertRow(d, row);
        if (auto* e = std::get_if<std::string>(&id))
            return *e;
        // Set before the entry is made, so that the snapshot is taken of the row as it now stands
        // in the table.
        row.id = std::get<std::int64_t>(id);
        return Append(d, ChangeEntry(by.login, by.role, kOperationAccountAdd, row, std::nullopt,
                                     "已添加账户 " + row.login + "（" + accounts::RoleName(role) + "）"));
    }));
}

// The account is switched off and not deleted: its row and login stay, and EnableAccount can bring
// it back.
Result<std::int64_t> Archive::DisableAccount(const accounts::Actor& actor, const std::string& typed) {
    Impl& d = *impl_;
    return Finish(Administer(*this, d, actor, accounts::Right::ManageAccounts, kOperationAccountDisable,
                             Request(typed), [&](const AccountRow& by) -> Result<Outcome> {
        auto target = Target(d, typed);
        if (auto* e = std::get_if<std::string>(&target))
            return *e;
        const AccountRow before = std::get<AccountRow>(target);
        // Now the target's row is checked, but in the actor's name: the refusal belongs to whoever
        // asked for the act.
        if (auto refusal = GuardRow(d, by.login, by.role, kOperationAccountDisable, before))
            return *refusal;
        if (before.state != "active")
            return "账户 " + before.login + " 已停用";
        // Someone must be left who can enable accounts and switch modes. Administrators may
        // disable themselves while another active one exists. As the count and the write share a
        // transaction, two administrators disabling each other at once cannot both succeed.
        if (before.role == accounts::RoleKey(Role::Administrator)) {
            auto other = OtherAdministrator(d, before.id);
            if (auto* e = std::get_if<std::string>(&other))
                return *e;
            if (!std::get<bool>(other))
                return std::string(kMsgLastAdministrator);
        }
        // Only the state changes. Failures and a running lock stay in the row until EnableAccount
        // clears them.
        AccountRow after = before;
        after.state = "disabled";
        return Changed(d, by, kOperationAccountDisable, before, after, "已停用账户 " + after.login);
    }));
}

// Does two jobs with one operation: it brings back a disabled account and it lifts a lock. The
// password and the demand to change it stay as they were.
Result<std::int64_t> Archive::EnableAccount(const accounts::Actor& actor, const std::string& typed) {
    Impl& d = *impl_;
    return Finish(Administer(*this, d, actor, accounts::Right::ManageAccounts, kOperationAccountEnable,
                             Request(typed), [&](const AccountRow& by) -> Result<Outcome> {
        auto target = Target(d, typed);
        if (auto* e = std::get_if<std::string>(&target))
            return *e;
        const AccountRow before = std::get<AccountRow>(target);
        if (auto refusal = GuardRow(d, by.login, by.role, kOperationAccountEnable, before))
            return *refusal;
        // An active account with 2 failures and no lock is still let through, and its count goes
        // back to 0. The act is turned down only when there is nothing to undo.
        if (before.state == "active" && before.failures == 0 && !before.lockedUntil)
            return "账户 " + before.login + " 未停用也未锁定";
        AccountRow after = before;
        after.state = "active";
        after.failures = 0;
        after.lockedUntil.reset();
        return Changed(d, by, kOperationAccountEnable, before, after, "已启用账户 " + after.login);
    }));
}

// Sets a password the administrator knows, so the owner has to replace it before signing in. A
// disabled account gets the new password but stays disabled.
Result<std::int64_t> Archive::ResetPassword(const accounts::Actor& actor, const std::string& typed,
                                            const std::string& newPassword) {
    Impl& d = *impl_;
    return Finish(Administer(*this, d, actor, accounts::Right::ManageAccounts, kOperationPasswordReset,
                             Request(typed), [&](const AccountRow& by) -> Result<Outcome> {
        auto target = Target(d, typed);
        if (auto* e = std::get_if<std::string>(&target))
            return *e;
        const AccountRow before = std::get<AccountRow>(target);
        if (auto refusal = GuardRow(d, by.login, by.role, kOperationPasswordReset, before))
            return *refusal;
        if (before.auth == AuthKey(AuthKind::Pam))
            return std::string(kMsgPamPassword);
        if (auto bad = accounts::CheckNewPassword(before.login, newPassword))
            return *bad;
        const auto hash = accounts::HashPassword(newPassword);
        if (!hash)
            return std::string("无法生成密码的哈希（内存不足）");
        AccountRow after = before;
        after.passwordHash = *hash;
        after.mustChange = true;
        // Failures made with the old password say nothing about the new one, and a lock left
        // standing would keep the owner from using it.
        after.failures = 0;
        after.lockedUntil.reset();
        return Changed(d, by, kOperationPasswordReset, before, after,
                       "已重置账户 " + after.login + " 的密码，下次登录须设置新密码");
    }));
}

Result<std::int64_t> Archive::SetRole(const accounts::Actor& actor, const std::string& typed,
                                      accounts::Role role) {
    Impl& d = *impl_;
    QJsonObject request = Request(typed);
    request["role"] = accounts::RoleKey(role);
    return Finish(Administer(*this, d, actor, accounts::Right::ManageAccounts, kOperationRoleChange, request,
                             [&](const AccountRow& by) -> Result<Outcome> {
        auto target = Target(d, typed);
        if (auto* e = std::get_if<std::string>(&target))
            return *e;
        const AccountRow before = std::get<AccountRow>(target);
        if (auto refusal = GuardRow(d, by.login, by.role, kOperationRoleChange, before))
            return *refusal;
        if (before.role == accounts::RoleKey(role))
            return "账户 " + before.login + " 已是" + accounts::RoleName(role);
        // Only an active administrator needs a successor, since OtherAdministrator counts active
        // ones and a disabled one was not among them. The target's role differs from the new one
        // by now, so an administrator here is being demoted.
        if (before.role == accounts::RoleKey(Role::Administrator) && before.state == "active") {
            auto other = OtherAdministrator(d, before.id);
            if (auto* e = std::get_if<std::string>(&other))
                return *e;
            if (!std::get<bool>(other))
                return std::string(kMsgLastAdministrator);
        }
        AccountRow after = before;
        after.role = accounts::RoleKey(role);
        return Changed(d, by, kOperationRoleChange, before, after,
                       "账户 " + after.login + " 的角色由" + RoleText(before.role) + "改为" + accounts::RoleName(role));
    }));
}

// The accounts, their hashes and the policy are left alone, so InitControlled can later return to
// them. An archive that is already open is turned away by Administer.
Result<std::int64_t> Archive::SetOpenMode(const accounts::Actor& actor) {
    Impl& d = *impl_;
    // The same object serves as the request and as the entry's values: a refusal wraps it in
    // "refused", and success records it at the top level, where it counts.
    QJsonObject values;
    values["mode"] = "open";
    return Finish(Administer(*this, d, actor, accounts::Right::ManageModes, kOperationMode, values,
                             [&](const AccountRow& by) -> Result<Outcome> {
        return Append(d, EntryOf(by.login, by.role, kOperationMode, values, "已切换为开放模式"));
    }));
}

Result<std::int64_t> Archive::SetPolicy(const accounts::Actor& actor, const SitePolicy& policy) {
    // Checked before the transaction starts, so a policy out of bounds is turned down without an
    // entry and whatever the actor's right.
    if (auto bad = CheckPolicy(policy))
        return *bad;
    Impl& d = *impl_;
    QJsonObject values;
    values["policy"] = PolicyJson(policy);
    return Finish(Administer(*this, d, actor, accounts::Right::ManageModes, kOperationPolicy, values,
                             [&](const AccountRow& by) -> Result<Outcome> {
        // Read before the new entry is appended; afterwards Policy() would find the new one.
        auto old = Policy();
        if (auto* e = std::get_if<std::string>(&old))
            return *e;
        // This entry is the change itself, as there is no row to write. Its earlier value has the
        // same {"policy": …} shape, so both sides can be compared.
        AuditEntry a = EntryOf(by.login, by.role, kOperationPolicy, values, "已修改登录策略");
        QJsonObject before;
        before["policy"] = PolicyJson(std::get<SitePolicy>(old));
        a.valuesBefore = Json(before);
        return Append(d, a);
    }));
}

// Reading goes through the same gate as the changes, so a refused look is recorded with the
// operation 查看账户. A look that is allowed leaves no entry.
Result<std::vector<Account>> Archive::Accounts(const accounts::Actor& actor) {
    Impl& d = *impl_;
    std::vector<Account> list;
    auto r = Administer(*this, d, actor, accounts::Right::ManageAccounts, "查看账户", QJsonObject(),
                        [&](const AccountRow&) -> Result<Outcome> {
        auto rows = ReadAccountRows(d);
        if (auto* e = std::get_if<std::string>(&rows))
            return *e;
        const std::int64_t now = NowSeconds();
        for (const AccountRow& row : std::get<std::vector<AccountRow>>(rows)) {
            Account a;
            a.login = row.login;
            a.fullName = row.fullName;
            a.role = accounts::RoleFromKey(row.role).value_or(Role::Operator);
            const bool locked = accounts::IsLocked({row.failures, row.lockedUntil}, now);
            // Disabled wins over locked: an account that is both is shown as disabled, though the
            // end of the lock is still filled in below.
            a.state = row.state != "active" ? AccountState::Disabled
                      : locked              ? AccountState::Locked
                                            : AccountState::Active;
            a.auth = row.auth == AuthKey(AuthKind::Pam) ? AuthKind::Pam : AuthKind::Password;
            a.mustChange = row.mustChange;
            // A lock that has run out may still be in the row until the next sign-in; it is not
            // shown.
            if (locked)
                a.lockedUntil = row.lockedUntil;
            list.push_back(std::move(a));
        }
        return Outcome{};
    });
    if (auto* e = std::get_if<std::string>(&r))
        return *e;
    // The list goes out through the captured variable and the Outcome carries only a refusal, so
    // both alternatives of the result are looked at before the list is returned.
    if (std::get<Outcome>(r).refusal)
        return *std::get<Outcome>(r).refusal;
    return list;
}

// Being signed in does not replace the old password: it goes to the overload below with the login
// and is tried there like any other.
Result<std::int64_t> Archive::ChangePassword(const accounts::Actor& actor, const std::string& oldPassword,
                                             const std::string& newPassword) {
    if (!actor.Controlled())
        return std::string(kMsgNotSignedIn);
    return ChangePassword(actor.User(), oldPassword, newPassword);
}

// Works by login, without an actor, because an account that must change its password cannot sign
// in. It does not sign the person in either; that is a separate step afterwards.
Result<std::int64_t> Archive::ChangePassword(const std::string& typed, const std::string& oldPassword,
                                             const std::string& newPassword) {
    Impl& d = *impl_;
    // A new password that may not be refuses before the old one is tried.
    if (const auto login = FoldLogin(typed, nullptr)) {
        // A login that breaks the rule skips this check and is refused later by TryCredential,
        // with the same words as an unknown one.
        if (auto bad = accounts::CheckNewPassword(*login, newPassword))
            return *bad;
    }
    // Comes before the transaction too, so it neither tries the password nor counts a failure.
    if (newPassword == oldPassword)
        return std::string("新密码不能与旧密码相同");
    auto body = [&]() -> Result<Outcome> {
        auto mode = Mode();
        if (auto* e = std::get_if<std::string>(&mode))
            return *e;
        if (std::get<AccessMode>(mode) == AccessMode::Open)
            return std::string(kMsgOpenModeSignIn);
        auto policy = Policy();
        if (auto* e = std::get_if<std::string>(&policy))
            return *e;
        // The old password is tried under the same rules as a sign-in: a wrong one adds a failure
        // and can lock the account, so this is no way round the lockout.
        auto attempt = TryCredential(d, typed, oldPassword, std::get<SitePolicy>(policy));
        if (auto* e = std::get_if<std::string>(&attempt))
            return *e;
        const Attempt& a = std::get<Attempt>(attempt);
        if (a.refusal)
            return Outcome{a.entry, a.refusal, {}};
        if (a.row.auth == AuthKey(AuthKind::Pam))
            return std::string(kMsgPamPassword);
        const auto hash = accounts::HashPassword(newPassword);
        if (!hash)
            return std::string("无法生成密码的哈希（内存不足）");
        // TryCredential has not written the row for a good password, so this still reads the
        // stored state, with the failures and hash as they were before.
        auto before = ReadAccountRow(d, a.row.login);
        if (auto* e = std::get_if<std::string>(&before))
            return *e;
        // Starts from the row TryCredential returned, so the cleared failures are saved together
        // with the new hash in a single write.
        AccountRow after = a.row;
        after.passwordHash = *hash;
        // Ends the demand set by AddAccount or ResetPassword; the next sign-in with the new
        // password is let through.
        after.mustChange = false;
        if (auto e = WriteRow(d, after))
            return *e;
        return Append(d, ChangeEntry(after.login, after.role, kOperationPasswordChange, after,
                                     std::get<std::optional<AccountRow>>(before), "密码已修改"));
    };
    return Finish(d.InTransaction<Outcome>("audit", body));
}

}  // namespace ravex::archive
