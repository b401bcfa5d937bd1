// Electronic signatures: each one a "电子签名" entry of the audit chain.
#include "archive/archive_impl.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <ctime>

namespace ravex::archive {

namespace {

// Now in the PC's zone: "2024-03-05 10:00:00 +08:00".
std::string LocalTimeWithZone(std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // Seconds east of UTC, with daylight saving included. The sign is split off before dividing so
    // that hours and minutes are both positive: -12600 gives 210 minutes and " -03:30".
    const long offset = local.tm_gmtoff;
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char zone[32] = {};
    std::snprintf(zone, sizeof zone, " %c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return std::string(stamp) + zone;
}

// Each field has a fixed width, so these texts sort in time order.
std::string UtcText(std::time_t now) {
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Lower case only, because Signatures compares the stored text exactly: the same hash in upper
// case would not be found by a lower-case query.
bool IsSha256Hex(const std::string& text) {
    if (text.size() != 64)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// The entry's values: who signed, as what, when and what.
std::string SignatureValues(const StoredSignature& s) {
    // FromEntry reads these same keys back, so renaming one would make it miss that value in
    // entries already stored.
    QJsonObject o;
    o["login"] = QString::fromStdString(s.login);
    o["full_name"] = QString::fromStdString(s.fullName);
    o["role"] = QString::fromStdString(s.role);
    o["meaning"] = QString::fromStdString(s.meaning);
    o["time"] = QString::fromStdString(s.when);
    // "signed" tells the two shapes apart: a download is named by its id and chained hash, a
    // report by its content hash and file.
    if (s.downloadId) {
        o["signed"] = "download";
        o["download_id"] = qlonglong(*s.downloadId);
        o["download_hash"] = QString::fromStdString(s.downloadHash);
    } else {
        o["signed"] = "report";
        o["content_sha256"] = QString::fromStdString(s.contentSha256);
        o["file"] = QString::fromStdString(s.file);
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

// Gives nothing when the values are not a JSON object. A missing text key becomes empty text and
// does not by itself reject the entry.
std::optional<StoredSignature> FromEntry(const AuditEntry& e) {
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(e.valuesSent));
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    StoredSignature s;
    s.entryId = e.id;
    s.whenUtc = e.whenUtc;
    s.login = o.value("login").toString().toStdString();
    s.fullName = o.value("full_name").toString().toStdString();
    s.role = o.value("role").toString().toStdString();
    s.meaning = o.value("meaning").toString().toStdString();
    s.when = o.value("time").toString().toStdString();
    // Anything other than "download", a missing key included, is read as a report.
    if (o.value("signed").toString() == "download") {
        s.downloadId = o.value("download_id").toInteger();
        s.downloadHash = o.value("download_hash").toString().toStdString();
    } else {
        s.contentSha256 = o.value("content_sha256").toString().toStdString();
        s.file = o.value("file").toString().toStdString();
    }
    // The entry's own columns say who acted; values that differ from them
    // are no signature of that user.
    if (s.login != e.user)
        return std::nullopt;
    return s;
}

}  // namespace

// The meanings a signature may have and the right each one needs. Review and approval share one
// right; for any other text Sign refuses.
std::optional<accounts::Right> SignatureRight(const std::string& meaning) {
    if (meaning == "记录")
        return accounts::Right::Report;
    if (meaning == "审核" || meaning == "批准")
        return accounts::Right::SignAsReviewer;
    return std::nullopt;
}

// Each refusal returns its text before AppendAudit is reached, so an attempt refused here adds no
// signature entry to the chain.
Result<StoredSignature> Archive::Sign(const accounts::Actor& actor, const SignatureRequest& request) {
    auto mode = Mode();
    if (auto* e = std::get_if<std::string>(&mode))
        return *e;
    if (std::get<AccessMode>(mode) == AccessMode::Open || !actor.Controlled())
        return std::string(kMsgNoSignatureInOpenMode);
    const std::optional<accounts::Right> right = SignatureRight(request.meaning);
    if (!right)
        return "签名含义应为 记录、审核 或 批准，不是“" + request.meaning + "”";
    if (const auto refused = actor.Refusal(*right))
        return *refused;
    // A download id takes precedence: the content hash is then neither checked here nor stored.
    if (!request.downloadId && !IsSha256Hex(request.contentSha256))
        return std::string("没有要签名的报告内容校验码");

    // The account as it is now: disabled or demoted since signing in, it
    // signs no more.
    Impl& d = *impl_;
    {
        const auto watch = d.Watch();
        QSqlQuery q(d.db);
        q.prepare("SELECT full_name, role, state FROM accounts WHERE login = ?");
        q.addBindValue(QString::fromStdString(actor.User()));
        if (!q.exec())
            return d.Error(q, "读取");
        if (!q.next())
            return "档案中没有账户 " + actor.User();
        if (S(q.value(2)) != "active")
            return "账户 " + actor.User() + " 已停用或锁定，不能签名";
        // A role key that is not recognised gives no role and so refuses the signature. The right
        // is tested again because the check above used the actor, not the stored account.
        const auto role = accounts::RoleFromKey(S(q.value(1)));
        if (!role || !accounts::HasRight(*role, *right))
            return role ? accounts::MissingRightText(*role, *right) : std::string("账户的角色无法识别");
    }

    // A download is signed as the archive holds it: its chained hash.
    std::string downloadHash;
    if (request.downloadId) {
        const auto watch = d.Watch();
        QSqlQuery q(d.db);
        q.prepare("SELECT hash FROM downloads WHERE id = ?");
        q.addBindValue(qlonglong(*request.downloadId));
        if (!q.exec())
            return d.Error(q, "读取");
        if (!q.next())
            return "档案中没有编号为 " + std::to_string(*request.downloadId) + " 的下载";
        downloadHash = S(q.value(0));
        // An expected hash is optional, but one that is given must equal the stored hash, which
        // ties the signature to the download the caller meant.
        if (!request.downloadHash.empty() && request.downloadHash != downloadHash)
            return "下载 " + std::to_string(*request.downloadId) + " 的校验值与档案不符，未签名";
    }

    StoredSignature s;
    // The clock is read once for both texts, so the local time and the UTC time name the same
    // second.
    const std::time_t now = std::time(nullptr);
    s.login = actor.User();
    s.fullName = actor.FullName();
    s.role = accounts::RoleKey(*actor.AccountRole());
    s.meaning = request.meaning;
    s.when = LocalTimeWithZone(now);
    s.whenUtc = UtcText(now);
    // Report fields are emptied for a download, so the returned signature holds what
    // SignatureValues writes and FromEntry would read back.
    s.contentSha256 = request.downloadId ? std::string() : request.contentSha256;
    s.file = request.downloadId ? std::string() : request.file;
    s.downloadId = request.downloadId;
    s.downloadHash = downloadHash;

    AuditEntry entry;
    entry.whenUtc = s.whenUtc;
    // Must be the same login as in the values: FromEntry drops an entry where the two differ.
    entry.user = s.login;
    entry.operation = kOperationSignature;
    entry.valuesSent = SignatureValues(s);
    entry.result = request.meaning + "：" + s.fullName + "（" + s.login + "） " + s.when;
    entry.role = s.role;
    auto id = AppendAudit(entry);
    if (auto* e = std::get_if<std::string>(&id))
        return *e;
    // The id exists only once the entry is stored, so it is filled in last and is not part of the
    // signed values.
    s.entryId = std::get<std::int64_t>(id);
    return s;
}

// Finds the signatures of one report by its content hash. The hash sits inside the JSON text and
// has no column of its own, so all signature entries are read and sifted here, and the work grows
// with their number. The result keeps the order of the audit ids.
Result<std::vector<StoredSignature>> Archive::Signatures(const std::string& contentSha256) {
    AuditFilter filter;
    filter.operations = {kOperationSignature};
    auto entries = AuditEntries(filter);
    if (auto* e = std::get_if<std::string>(&entries))
        return *e;
    std::vector<StoredSignature> out;
    for (const AuditEntry& e : std::get<std::vector<AuditEntry>>(entries)) {
        // An entry that cannot be read as a signature is passed over without an error, so one such
        // entry does not hide the others.
        const auto s = FromEntry(e);
        if (s && !s->downloadId && s->contentSha256 == contentSha256)
            out.push_back(*s);
    }
    return out;
}

}  // namespace ravex::archive
