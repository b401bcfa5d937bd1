#include "archive/archive_impl.h"

#include "archive/chain_hash.h"

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>
#include <limits>
#include <map>

namespace ravex::archive {

Result<VerifyResult> Archive::Impl::VerifyDownloads() {
    if (auto e = ReadVerifiedLoggers())
        return *e;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QString("SELECT ") + kDownloadColumns + " FROM downloads ORDER BY id"))
        return Error(q, "读取");
    // All rows first: one connection runs one statement at a time.
    std::vector<Download> downloads;
    std::vector<QString> kinds;  // as stored: a text that is no kind reads as one
    while (q.next()) {
        Progress();
        downloads.push_back(ReadDownload(q));
        kinds.push_back(q.value(6).toString());
    }
    q.finish();
    QSqlQuery recs(db);
    recs.setForwardOnly(true);
    // Every record of the download in the order it came, from its runs;
    // a record missing from a run leaves a gap in the positions.
    recs.prepare(
        "SELECT run.seq + r.id - run.first_record_id, r.logger_id, r.label_id, r.stamp, "
        "r.channel1, r.channel2, r.alarm, r.id, r.first_download_id"
        " FROM download_runs run JOIN records r ON r.id >= run.first_record_id AND r.id < "
        "run.first_record_id + run.record_count"
        " WHERE run.download_id = ? ORDER BY run.seq, r.id");
    QSqlQuery runs(db);
    runs.setForwardOnly(true);
    runs.prepare("SELECT first_record_id, record_count FROM download_runs WHERE download_id = ?");
    verifiedRuns.clear();
    std::string expectedPrev = kGenesisHash;
    for (std::size_t k = 0; k < downloads.size(); ++k) {
        const Download& d = downloads[k];
        if (d.prevHash != expectedPrev)
            return Found("downloads", d.id,
                                "前一条下载的哈希不符（有下载被删除、插入或改动）");
        if (auto found = CheckDownloadPlace(d, kinds[k]))
            return *found;
        QCryptographicHash hash(QCryptographicHash::Sha256);
        Canon c;
        AddDownloadHead(c, d);
        recs.bindValue(0, qlonglong(d.id));
        if (!recs.exec())
            return Error(recs, "读取");
        std::int64_t n = 0;
        // A record out of place is told after the hash: a download whose
        // records were changed is named as such.
        std::optional<VerifyResult> misplaced;
        while (recs.next()) {
            Progress();
            LinkedRecord r;
            if (!recs.value(1).isNull())
                r.loggerId = recs.value(1).toLongLong();
            r.record = ReadRecord(recs, 2);
            if (!misplaced)
                misplaced = CheckCoveredRecord(d, recs);
            AddRecord(c, recs.value(0).toLongLong(), r);
            if (++n % 1024 == 0)
                c.FeedInto(hash);
        }
        recs.finish();
        c.FeedInto(hash);
        if (hash.result().toHex().toStdString() != d.hash)
            return Found("downloads", d.id,
                n == d.recordCount ? "下载的内容或其记录与哈希不符" : "下载的记录条数与哈希不符");
        if (misplaced)
            return *misplaced;
        runs.bindValue(0, qlonglong(d.id));
        if (!runs.exec())
            return Error(runs, "读取");
        auto& ranges = verifiedRuns[d.id];
        while (runs.next()) {
            const std::int64_t first = runs.value(0).toLongLong();
            ranges.emplace_back(first, first + runs.value(1).toLongLong());
        }
        runs.finish();
        std::sort(ranges.begin(), ranges.end());
        expectedPrev = d.hash;
    }
    verifiedDownloads = std::move(downloads);
    auto made = CheckPlacesMade();
    if (!std::holds_alternative<VerifyResult>(made) || !std::get<VerifyResult>(made).ok)
        return made;
    return VerifyRecordPlaces();
}

Result<VerifyResult> Archive::Impl::VerifyAudit() {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec("SELECT " + AuditColumns() + " FROM audit ORDER BY id"))
        return Error(q, "读取");
    std::string expectedPrev = kGenesisHash;
    // What the download entries say: download id -> entry, counts.
    std::map<std::int64_t, SaidOfDownload> said;
    std::vector<Naming> namings;
    // A version-1 archive read in place: no download names its entry.
    std::int64_t lastUnlinked = schemaVersion < 2 ? std::numeric_limits<std::int64_t>::max() : 0;
    verifiedAuditHashes.clear();
    while (q.next()) {
        Progress();
        const AuditEntry a = ReadAudit(q);
        verifiedAuditHashes.push_back(a.hash);
        if (a.prevHash != expectedPrev)
            return Found("audit", a.id,
                                "前一条审计记录的哈希不符（有记录被删除、插入或改动）");
        if (AuditHash(a) != a.hash)
            return Found("audit", a.id, "审计记录的内容与哈希不符");
        expectedPrev = a.hash;
        if (a.operation == kOperationDownload) {
            const QJsonObject v =
                QJsonDocument::fromJson(QByteArray::fromStdString(a.valuesSent)).object();
            // An entry of an older program names no download, nor its logger.
            if (v.contains("download")) {
                SaidOfDownload s{a.id, v.value("records").toInteger(-1),
                                 v.value("new").toInteger(-1), std::nullopt};
                if (v.contains("logger"))
                    s.logger = v.value("logger").toInteger(-1);
                said.emplace(v.value("download").toInteger(), s);
            }
        } else if (a.operation == kOperationName &&
                   !QJsonDocument::fromJson(QByteArray::fromStdString(a.valuesSent))
                        .object()
                        .value("refused")
                        .toBool()) {
            // A naming asked and refused ({"refused":true}) named nothing.
            auto naming = ReadNaming(a);
            if (auto* found = std::get_if<VerifyResult>(&naming))
                return *found;
            namings.push_back(std::get<Naming>(naming));
        } else if (a.operation == kOperationUpgrade) {
            const QJsonObject v =
                QJsonDocument::fromJson(QByteArray::fromStdString(a.valuesSent)).object();
            lastUnlinked =
                std::max<std::int64_t>(lastUnlinked, v.value("lastUnlinkedDownload").toInteger());
        }
    }
    // Each download has its entry (those before the upgrade aside), and
    // each entry that names a download has it, with its counts and logger.
    std::map<std::int64_t, const Download*> byId;
    for (const Download& d : verifiedDownloads) {
        byId.emplace(d.id, &d);
        if (d.id > lastUnlinked && said.count(d.id) == 0)
            return Found("downloads", d.id, "下载没有它的审计记录");
    }
    for (const auto& [download, entry] : said) {
        auto it = byId.find(download);
        if (it == byId.end())
            return Found("audit", entry.entry, "审计记录所记的下载不存在");
        if (entry.records != it->second->recordCount || entry.fresh != it->second->newRecordCount)
            return Found("audit", entry.entry, "审计记录与其下载的记录条数不符");
        if (entry.logger && *entry.logger != it->second->loggerId)
            return Found("audit", entry.entry, "审计记录所记的记录仪与其下载的不符");
    }
    return CheckNames(said, namings);
}

Result<VerifyResult> Archive::Verify() {
    const auto watch = impl_->Watch();  // a server that stops answering is cut off
    Impl& d = *impl_;
    // The file first: a checkpoint appended to it is committed already, so
    // the snapshot begun next holds it (read after, it could be newer).
    if (auto e = d.ReadCheckpointFile())
        return *e;
    // One snapshot for the downloads, the records and the entries: a
    // download stored meanwhile is not half seen and taken for a change.
    if (auto e = d.Exec(d.Sqlite() ? "BEGIN" : "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY",
                        "读取"))
        return *e;
    VerifyResult heads;
    Result<VerifyResult> result = d.ReadHeads(heads);
    if (std::holds_alternative<VerifyResult>(result)) {
        // The checkpoint the check is anchored at, whatever is found.
        auto newest = d.ReadCheckpoints(true);
        if (auto* e = std::get_if<std::string>(&newest))
            result = *e;
        else if (!std::get<std::vector<Checkpoint>>(newest).empty())
            heads.anchor = std::get<std::vector<Checkpoint>>(newest).front();
    }
    if (std::holds_alternative<VerifyResult>(result))
        result = d.VerifyDownloads();
    if (std::holds_alternative<VerifyResult>(result) && std::get<VerifyResult>(result).ok)
        result = d.VerifyAudit();
    if (std::holds_alternative<VerifyResult>(result) && std::get<VerifyResult>(result).ok)
        result = d.VerifyAccounts();
    // The chains hold together: now against the heads signed outside them.
    if (std::holds_alternative<VerifyResult>(result) && std::get<VerifyResult>(result).ok)
        result = d.VerifyAnchors(heads);
    d.Rollback();  // read only: nothing to keep
    d.verifiedAuditHashes.clear();
    d.verifiedDownloads.clear();
    d.verifiedRuns.clear();
    d.verifiedLoggers.clear();
    d.checkpointFileLines.clear();
    if (auto* v = std::get_if<VerifyResult>(&result)) {
        if (!v->ok && v->damage == Damage::None)
            v->damage = Damage::Edited;
        v->downloads = heads.downloads;
        v->downloadsHead = heads.downloadsHead;
        v->auditEntries = heads.auditEntries;
        v->auditHead = heads.auditHead;
        v->anchor = heads.anchor;
        v->signaturesUnchecked = heads.signaturesUnchecked;
        v->note = heads.note;
    }
    return result;
}

std::optional<std::string> Archive::Backup(const std::string& path) {
    if (!impl_->Sqlite())
        return "PostgreSQL 档案请用 pg_dump 备份";
    const QFileInfo target(Q(path));
    if (target.exists() || target.isSymLink())
        return "备份文件已存在：" + path + "（不会覆盖）";
    const QString folder = target.absolutePath();
    if (!QFileInfo(folder).isDir())
        return "备份的文件夹不存在：" + folder.toStdString();
    // A killed backup must leave nothing that passes for one: the copy gets
    // the target's name only when it is complete and on the disk.
    static std::atomic<unsigned> counter{0};
    const QString part = folder + "/." + target.fileName() +
                         QString(".part-%1-%2").arg(::getpid()).arg(counter.fetch_add(1));
    const QByteArray partName = QFile::encodeName(part);
    auto cleanUp = [&] {
        ::unlink(partName.constData());
        ::unlink((partName + "-journal").constData());
    };
    {
        const auto watch = impl_->Watch();
        QSqlQuery q(impl_->db);
        q.prepare("VACUUM INTO ?");
        q.addBindValue(part);
        if (!q.exec()) {
            const std::string error = impl_->Error(q, "备份");
            cleanUp();
            return error;
        }
    }
    // VACUUM INTO writes a rollback-journal database: readable where
    // nothing can be written.
    const int fd = ::open(partName.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        if (fd >= 0)
            ::close(fd);
        cleanUp();
        return "档案备份失败: 无法写入 " + part.toStdString();
    }
    ::close(fd);
    const QByteArray targetName = QFile::encodeName(target.absoluteFilePath());
    if (::renameat2(AT_FDCWD, partName.constData(), AT_FDCWD, targetName.constData(),
                    RENAME_NOREPLACE) != 0) {
        // A file system without no-replace renames: a hard link never replaces either.
        const int renameError = errno;
        const bool linked = (renameError == EINVAL || renameError == ENOSYS) &&
                            ::link(partName.constData(), targetName.constData()) == 0;
        cleanUp();
        if (!linked)
            return renameError == EEXIST ? "备份文件已存在：" + path + "（不会覆盖）"
                                         : "档案备份失败: 无法命名为 " + path;
    }
    const int dir =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return std::nullopt;
}

}  // namespace ravex::archive
