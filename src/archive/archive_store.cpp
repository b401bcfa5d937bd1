/*
 * Writes to the SQL archive: downloads with their records, audit entries and logger names.
 * Downloads and audit entries form two hash chains, in which a new row takes in the hash of the
 * newest row before it, so reading that hash and inserting the row belong in one transaction. A
 * download first gets its logger, then its records are split into those already held and fresh
 * ones, then the download row, the fresh records and the runs linking them are written, and an
 * audit entry closes the same transaction. The public methods check the actor's right first and
 * pass a prepared entry along for a refusal. Failures travel back as error texts, and a text
 * returned from inside a transaction undoes what was written in it.
 */
#include "archive/archive_impl.h"

#include "archive/chain_hash.h"
#include "protocol/text_field.h"

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>

#include <algorithm>
#include <initializer_list>
#include <map>

namespace ravex::archive {

// Gives the hash the next row of `table` must carry as its previous one: that of the highest id,
// or kGenesisHash while the table is empty. An empty return means success. The table name is
// pasted into the SQL, so pass fixed names only, and call this in the transaction that inserts the
// row, or two writers could follow the same predecessor.
std::optional<std::string> Archive::Impl::LastHash(const QString& table, std::string& hash) {
    QSqlQuery q(db);
    if (!q.exec("SELECT hash FROM " + table + " ORDER BY id DESC LIMIT 1"))
        return Error(q, "读取");
    hash = q.next() ? S(q.value(0)) : kGenesisHash;
    return std::nullopt;
}

// Appends one entry to the audit chain and returns its id. The entry is taken by value because the
// time, the previous hash and the hash are filled in here. The caller must already be in a
// transaction on the audit table.
Result<std::int64_t> Archive::Impl::InsertAudit(AuditEntry a) {
    if (a.whenUtc.empty())
        a.whenUtc = NowUtc();
    if (auto e = LastHash("audit", a.prevHash))
        return *e;
    // Hashed only after the time and the previous hash are set. VerifyAudit() recomputes the hash
    // from the row as read back, so a field changed below this line would make the stored entry
    // fail the check.
    a.hash = AuditHash(a);
    // An entry of open mode leaves the columns of controlled mode NULL, as
    // the entries of an older version that is still being upgraded must.
    const bool controlled = a.role || a.reason || a.valuesBefore;
    // Refused rather than written without its role, reason or earlier values, which only the
    // longer INSERT below has columns for.
    if (controlled && schemaVersion < 3)
        return std::string("档案的结构版本太旧，无法记录账户的操作");
    QSqlQuery q(db);
    q.prepare(controlled
                  ? "INSERT INTO audit (logged_at, pc_user, link, address, operation, values_sent, "
                    "result, prev_hash, hash, actor_role, reason, values_before)"
                    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id"
                  : "INSERT INTO audit (logged_at, pc_user, link, address, operation, values_sent, "
                    "result, prev_hash, hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id");
    // Binding is by position: these nine follow the column order shared by both statements, and
    // the three of controlled mode come after them.
    for (const QVariant& v :
         {QVariant(Q(a.whenUtc)), QVariant(Q(a.user)), QVariant(Q(a.link)), QVariant(a.address),
          QVariant(Q(a.operation)), QVariant(Q(a.valuesSent)), QVariant(Q(a.result)),
          QVariant(Q(a.prevHash)), QVariant(Q(a.hash))})
        q.addBindValue(v);
    if (controlled) {
        for (const QVariant& v : {Opt(a.role), Opt(a.reason), Opt(a.valuesBefore)})
            q.addBindValue(v);
    }
    if (!q.exec() || !q.next())
        return Error(q, "写入");
    appended = true;
    return std::int64_t{q.value(0).toLongLong()};
}

// Looks for the logger a download belongs to, without writing anything: first by name and kind,
// then by the last download of a named logger at the same place, then by an unnamed logger there.
// An empty optional means there is none yet. *nameSetAside is only ever set to true here, so the
// caller must start it at false.
Result<std::optional<std::int64_t>> Archive::Impl::FindLogger(const DownloadMeta& meta,
                                                              bool* nameSetAside) {
    const QString kind = protocol::LoggerKindName(meta.kind);
    // The first logger `sql` finds with `values` bound, if any.
    auto first =
        [&](const char* sql,
            std::initializer_list<QVariant> values) -> Result<std::optional<std::int64_t>> {
        QSqlQuery q(db);
        q.prepare(sql);
        for (const QVariant& v : values) q.addBindValue(v);
        if (!q.exec())
            return Error(q, "读取");
        if (!q.next())
            return std::optional<std::int64_t>{};
        return std::optional<std::int64_t>{q.value(0).toLongLong()};
    };
    std::optional<std::string> name = meta.loggerName;
    if (name) {
        // A name of the right kind settles it, even when the download came over another address or
        // link than the logger was created with.
        auto same = first("SELECT id FROM loggers WHERE name = ? AND kind = ?", {Q(*name), kind});
        if (auto* e = std::get_if<std::string>(&same))
            return *e;
        if (auto id = std::get<std::optional<std::int64_t>>(same))
            return id;
        auto other = first("SELECT id FROM loggers WHERE name = ?", {Q(*name)});
        if (auto* e = std::get_if<std::string>(&other))
            return *e;
        if (std::get<std::optional<std::int64_t>>(other)) {
            // The name is a logger of another kind, whose records these are
            // not: found as if no name were given.
            *nameSetAside = true;
            name.reset();
        }
    }
    if (!name) {
        // A named logger keeps what is downloaded where it was downloaded
        // last; else the unnamed logger of that address, kind and link.
        auto last = first(
            "SELECT l.id FROM downloads d JOIN loggers l ON l.id = d.logger_id"
            " WHERE l.name IS NOT NULL AND l.kind = ? AND d.address = ? AND d.kind = ? AND"
            " d.link = ? ORDER BY d.downloaded_at DESC, d.id DESC LIMIT 1",
            {kind, meta.address, kind, Q(meta.link)});
        if (auto* e = std::get_if<std::string>(&last))
            return *e;
        if (auto id = std::get<std::optional<std::int64_t>>(last))
            return id;
        // Also finds a logger whose name was taken away again: NameLogger() changes the name
        // alone, so the row still has the address, kind and link it was made with.
        auto unnamed = first(
            "SELECT id FROM loggers WHERE name IS NULL AND address = ? AND kind = ? AND link = ?",
            {meta.address, kind, Q(meta.link)});
        if (auto* e = std::get_if<std::string>(&unnamed))
            return *e;
        if (auto id = std::get<std::optional<std::int64_t>>(unnamed))
            return id;
    }
    return std::optional<std::int64_t>{};
}

// Returns the logger FindLogger() finds, or inserts one. *made becomes true only on an insert,
// which tells Store() whether a naming has to be audited.
Result<std::int64_t> Archive::Impl::FindOrCreateLogger(const DownloadMeta& meta,
                                                       bool* nameSetAside, bool* made) {
    auto found = FindLogger(meta, nameSetAside);
    if (auto* e = std::get_if<std::string>(&found))
        return *e;
    if (auto id = std::get<std::optional<std::int64_t>>(found))
        return *id;
    // A name set aside already belongs to a logger of another kind, so the new row is stored with
    // a NULL name.
    const std::optional<std::string> name = *nameSetAside ? std::nullopt : meta.loggerName;
    const QString kind = protocol::LoggerKindName(meta.kind);
    QSqlQuery q(db);
    q.prepare("INSERT INTO loggers (name, address, kind, link) VALUES (?, ?, ?, ?) RETURNING id");
    q.addBindValue(Opt(name));
    q.addBindValue(meta.address);
    q.addBindValue(kind);
    q.addBindValue(Q(meta.link));
    if (!q.exec() || !q.next())
        return Error(q, "写入");
    *made = true;
    return std::int64_t{q.value(0).toLongLong()};
}

// Flattens the history into one list and stores it in a single transaction together with its audit
// entries, so no download stays without its entry and no entry without its download.
Result<StoreResult> Archive::Impl::Store(const DownloadMeta& meta,
                                         const device::DownloadedHistory& history,
                                         const std::string& resultText) {
    std::vector<StoredRecord> incoming;
    if (protocol::IsLabelNetwork(meta.kind)) {
        for (std::size_t i = 0; i < history.labels.size(); ++i) {
            // Labels and their ids are matched by index. With three labels and two ids, the
            // records of the third are stored under label 0.
            const int id = i < history.labelIds.size() ? history.labelIds[i] : 0;
            for (const auto& r : history.labels[i]) incoming.push_back(FromLabel(id, r));
        }
    } else {
        for (const auto& r : history.records) incoming.push_back(FromStandard(r, meta.kind));
    }

    // The download and its entry carry the same time.
    DownloadMeta stamped = meta;
    if (stamped.whenUtc.empty())
        stamped.whenUtc = NowUtc();
    // Both tables are named because both chains grow here: StoreIn() reads the last hash of
    // downloads, InsertAudit() that of audit.
    return InTransaction<StoreResult>("downloads, audit", [&]() -> Result<StoreResult> {
        bool made = false;
        auto stored = StoreIn(stamped, incoming, history.bulk, &made);
        auto* done = std::get_if<StoreResult>(&stored);
        if (!done)
            return stored;
        if (made && meta.loggerName && !done->nameSetAside) {
            // A logger made with the name its download gave is named as
            // NameLogger names one: Verify() replays a logger's names from
            // its making.
            AuditEntry n;
            n.whenUtc = stamped.whenUtc;
            n.user = meta.user;
            n.role = meta.role;
            n.link = meta.link;
            n.address = meta.address;
            n.operation = kOperationName;
            // The old name is empty because the logger was created in this very transaction.
            n.valuesSent = NamingValues(done->loggerId, std::nullopt, meta.loggerName);
            n.result = kResultNamed;
            auto named = InsertAudit(n);
            if (auto* e = std::get_if<std::string>(&named))
                return *e;
        }
        AuditEntry a;
        a.whenUtc = stamped.whenUtc;
        a.user = meta.user;
        a.role = meta.role;
        a.link = meta.link;
        a.address = meta.address;
        a.operation = kOperationDownload;
        // VerifyAudit() reads these keys back and compares them with the download row, for
        // instance {"records":100,"new":3,"download":7,"logger":2}. Without "download" the entry
        // would count as one of an older program, and the download as having no entry. The values
        // are all integers, so nothing needs escaping.
        a.valuesSent = "{\"records\":" + std::to_string(done->records) +
                       ",\"new\":" + std::to_string(done->newRecords) +
                       ",\"download\":" + std::to_string(done->downloadId) +
                       ",\"logger\":" + std::to_string(done->loggerId) + "}";
        a.result = resultText;
        auto audited = InsertAudit(a);
        if (auto* e = std::get_if<std::string>(&audited))
            return *e;
        return stored;
    });
}

// Does the work of Store() inside its transaction. The download row has to be inserted before the
// records and runs, since both carry its id, and the fresh records before the runs, since those
// are built from record ids.
Result<StoreResult> Archive::Impl::StoreIn(const DownloadMeta& meta,
                                           const std::vector<StoredRecord>& incoming,
                                           const protocol::Bytes& bulk, bool* madeLogger) {
    StoreResult result;
    auto logger = FindOrCreateLogger(meta, &result.nameSetAside, madeLogger);
    if (auto* e = std::get_if<std::string>(&logger))
        return *e;
    result.loggerId = std::get<std::int64_t>(logger);
    result.records = int(incoming.size());

    // What the archive holds already over the download's stamps: such a
    // record stays as first stored and the download links to it.
    using Slot = std::pair<int, std::string>;  // label, stamp
    std::map<Identity, std::int64_t> held;     // -> record id
    std::map<Slot, int> nextOccurrence;
    // An empty download has no front() to start the range from. It is still stored, as a row with
    // zero records and no runs.
    if (!incoming.empty()) {
        // The range is taken over all records, not from the first and last, because the list of a
        // label network is joined label by label and its stamps can start over at each one.
        std::string from = incoming.front().stamp, to = from;
        for (const auto& r : incoming) {
            from = std::min(from, r.stamp);
            to = std::max(to, r.stamp);
        }
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // Ordering by occurrence last numbers equal records the same way on every run, so a
        // repeated download links to the same rows as before.
        q.prepare(
            "SELECT label_id, stamp, channel1, channel2, alarm, id, occurrence FROM records"
            " WHERE logger_id = ? AND stamp >= ? AND stamp <= ? ORDER BY label_id, stamp, "
            "occurrence");
        q.addBindValue(qlonglong(result.loggerId));
        q.addBindValue(Q(from));
        q.addBindValue(Q(to));
        if (!q.exec())
            return Error(q, "读取");
        std::map<Identity, int> equalSeen;
        while (q.next()) {
            Progress();
            const StoredRecord r = ReadRecord(q, 0);
            // Equal records are told apart by counting them. Three equal rows held become numbers
            // 0, 1 and 2. If a download then brings four such records, the first three link to
            // those rows and the fourth is fresh.
            int& before = equalSeen[IdentityOf(r, 0)];
            held.emplace(IdentityOf(r, before++), q.value(5).toLongLong());
            // Occurrence counts all records of one label and stamp, whatever their values, unlike
            // the count of equal ones above. With occurrences 0 and 1 stored, the next free one is
            // 2.
            int& next = nextOccurrence[Slot{r.labelId, r.stamp}];
            next = std::max(next, q.value(6).toInt() + 1);
        }
    }
    // Per incoming record the id it links to; 0 until a fresh record is
    // inserted, then found again by its slot and occurrence.
    std::vector<std::int64_t> linked(incoming.size(), 0);
    // An incoming record the archive does not hold yet, with the occurrence reserved for it in its
    // slot.
    struct Fresh {
        std::size_t index;  // into incoming
        int occurrence;
    };
    std::vector<Fresh> fresh;
    {
        // A count of its own, starting from zero: the incoming records are numbered apart from the
        // held ones so that equal numbers meet in `held`.
        std::map<Identity, int> equalSeen;
        for (std::size_t i = 0; i < incoming.size(); ++i) {
            const StoredRecord& r = incoming[i];
            int& before = equalSeen[IdentityOf(r, 0)];
            auto it = held.find(IdentityOf(r, before++));
            if (it != held.end()) {
                linked[i] = it->second;
            } else {
                // The increment reserves the number at once. Two fresh records in a slot that
                // holds occurrence 0 get 1 and 2; in an unknown slot the map starts them at 0.
                fresh.push_back({i, nextOccurrence[Slot{r.labelId, r.stamp}]++});
            }
        }
    }
    result.newRecords = int(fresh.size());

    Download d;
    d.loggerId = result.loggerId;
    d.whenUtc = meta.whenUtc.empty() ? NowUtc() : meta.whenUtc;
    d.user = meta.user;
    d.link = meta.link;
    d.address = meta.address;
    d.kind = meta.kind;
    d.hardwareVersion = meta.hardwareVersion;
    d.softwareVersion = meta.softwareVersion;
    d.recordCount = result.records;
    d.newRecordCount = result.newRecords;
    // Only this digest of the bulk bytes goes into the row; the bytes themselves are not stored
    // here.
    d.bulkSha256 = QCryptographicHash::hash(QByteArray(reinterpret_cast<const char*>(bulk.data()),
                                                       qsizetype(bulk.size())),
                                            QCryptographicHash::Sha256)
                       .toHex()
                       .toStdString();
    // The previous hash, like the counts and the digest above, must be in `d` before
    // AddDownloadHead() reads it for the hash.
    if (auto e = LastHash("downloads", d.prevHash))
        return *e;
    {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        Canon c;
        AddDownloadHead(c, d);
        // Every incoming record is hashed with its position, including those held already, so the
        // hash covers the download as it came and not just what was new. VerifyDownloads()
        // rebuilds the same sequence from the runs.
        for (std::size_t i = 0; i < incoming.size(); ++i) {
            AddRecord(c, std::int64_t(i), {result.loggerId, incoming[i]});
            // Hands over the gathered bytes in pieces. VerifyDownloads() cuts at other places,
            // after 1024 records where this cuts after the first, which is fine because SHA-256
            // sees one continuous stream.
            if (i % 1024 == 0)
                c.FeedInto(hash);
        }
        c.FeedInto(hash);
        d.hash = hash.result().toHex().toStdString();
    }

    QSqlQuery ins(db);
    ins.prepare(
        "INSERT INTO downloads (logger_id, downloaded_at, pc_user, link, address, kind, "
        "hardware_version,"
        " software_version, record_count, new_record_count, bulk_sha256, prev_hash, hash)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id");
    for (const QVariant& v :
         {QVariant(qlonglong(d.loggerId)), QVariant(Q(d.whenUtc)), QVariant(Q(d.user)),
          QVariant(Q(d.link)), QVariant(d.address),
          QVariant(QString(protocol::LoggerKindName(d.kind))), Opt(d.hardwareVersion),
          Opt(d.softwareVersion), QVariant(d.recordCount), QVariant(d.newRecordCount),
          QVariant(Q(d.bulkSha256)), QVariant(Q(d.prevHash)), QVariant(Q(d.hash))})
        ins.addBindValue(v);
    if (!ins.exec() || !ins.next())
        return Error(ins, "写入");
    result.downloadId = ins.value(0).toLongLong();
    // Ends the RETURNING statement, of which only the first row was fetched, before the connection
    // runs the next ones.
    ins.finish();

    // The new records in one statement and the download's runs in
    // another: the rows travel as one JSON array parameter, which the
    // engine unpacks itself, so a 32767-record download is two
    // statements, not 32768 (one round trip each on a server).
    if (!fresh.empty()) {
        std::string rows = "[";
        rows.reserve(fresh.size() * 44);
        for (const Fresh& f : fresh) {
            const StoredRecord& r = incoming[f.index];
            if (rows.size() > 1)
                rows += ',';
            // The order inside a row counts: the INSERT below picks label, stamp, both channels,
            // alarm and occurrence by their index, 0 to 5.
            rows += '[' + std::to_string(r.labelId) + ',' + JsonString(r.stamp) + ',' +
                    JsonNumber(r.channel1) + ',' + JsonNumber(r.channel2) + ',' +
                    JsonNumber(r.alarm ? std::optional<std::int64_t>(*r.alarm) : std::nullopt) +
                    ',' + std::to_string(f.occurrence) + ']';
        }
        rows += ']';
        QSqlQuery rec(db);
        rec.setForwardOnly(true);
        // SQLite needs the "WHERE true": without it, the ON of ON CONFLICT after a SELECT could be
        // parsed as a join condition. A conflicting row is skipped and missing from the RETURNING
        // rows, so it shows up in the count below instead of as an SQL error.
        rec.prepare(
            "INSERT INTO records (logger_id, label_id, stamp, channel1, channel2, alarm, "
            "occurrence, first_download_id)"
            " SELECT ?, CAST(value ->> 0 AS INTEGER), value ->> 1, CAST(value ->> 2 AS "
            "BIGINT),"
            " CAST(value ->> 3 AS BIGINT), CAST(value ->> 4 AS INTEGER), CAST(value ->> 5 AS "
            "INTEGER), ? FROM " +
            JsonRows() +
            " WHERE true ON CONFLICT DO NOTHING RETURNING id, label_id, stamp, occurrence");
        // Logger and download fill the two placeholders of the SELECT list; the JSON text comes
        // last, for the one JsonRows() brings.
        rec.addBindValue(qlonglong(result.loggerId));
        rec.addBindValue(qlonglong(result.downloadId));
        rec.addBindValue(QString::fromUtf8(rows.data(), qsizetype(rows.size())));
        if (!rec.exec())
            return Error(rec, "写入");
        // SQL promises no order for RETURNING rows, so the new ids are matched by label, stamp and
        // occurrence and not by position. The logger is the same for all of them and can stay out
        // of the key.
        std::map<std::tuple<int, std::string, int>, std::int64_t> inserted;
        while (rec.next())
            inserted.emplace(
                std::tuple{rec.value(1).toInt(), S(rec.value(2)), rec.value(3).toInt()},
                rec.value(0).toLongLong());
        // Under the chain's lock nobody else adds this logger's records.
        if (inserted.size() != fresh.size())
            return std::string("档案写入失败: ") +
                   std::to_string(fresh.size() - std::min(fresh.size(), inserted.size())) +
                   " 条记录已被另一程序写入";
        for (const Fresh& f : fresh) {
            const StoredRecord& r = incoming[f.index];
            auto it = inserted.find({r.labelId, r.stamp, f.occurrence});
            if (it == inserted.end())
                return std::string("档案写入失败: 记录 ") + r.stamp + " 对不上";
            linked[f.index] = it->second;
        }
    }
    if (!linked.empty()) {
        // Runs of consecutive ids: an unchanged logger downloaded again
        // links its whole history in one row.
        std::string runs = "[";
        std::size_t runCount = 0;
        // Cuts the ids into runs of [position, first id, length]. Ids 10, 11, 12, 40, 41 give
        // [0,10,3] and [3,40,2]. VerifyDownloads() gets a position back as seq + id - first id, so
        // record 41 is at 3 + 41 - 40 = 4. Order matters: ids that do not rise by exactly one
        // start a new run.
        for (std::size_t i = 0; i < linked.size();) {
            std::size_t j = i + 1;
            while (j < linked.size() && linked[j] == linked[j - 1] + 1) ++j;
            if (runs.size() > 1)
                runs += ',';
            runs += '[' + std::to_string(i) + ',' + std::to_string(linked[i]) + ',' +
                    std::to_string(j - i) + ']';
            ++runCount;
            i = j;
        }
        runs += ']';
        QSqlQuery link(db);
        link.prepare(
            "INSERT INTO download_runs (download_id, seq, first_record_id, record_count)"
            " SELECT ?, CAST(value ->> 0 AS INTEGER), CAST(value ->> 1 AS BIGINT), CAST(value "
            "->> 2 AS INTEGER) FROM " +
            JsonRows());
        link.addBindValue(qlonglong(result.downloadId));
        link.addBindValue(QString::fromUtf8(runs.data(), qsizetype(runs.size())));
        if (!link.exec())
            return Error(link, "写入");
        // A run that was not inserted would leave records out of the download, and its hash could
        // no longer be reproduced. The error undoes the whole download instead.
        if (link.numRowsAffected() != int(runCount))
            return std::string("档案写入失败: 下载的记录未能全部登记");
    }
    return result;
}

// Settles who a download is recorded for. An actor with an account overrides the user and role in
// `meta`; without one, a user already given is kept, the actor's is used only to fill an empty
// one, and any role is dropped.
DownloadMeta ActedMeta(const accounts::Actor& actor, DownloadMeta meta) {
    if (const auto role = actor.AccountRole()) {
        meta.user = actor.User();
        meta.role = accounts::RoleKey(*role);
    } else {
        if (meta.user.empty())
            meta.user = actor.User();
        meta.role = std::nullopt;
    }
    return meta;
}

// Builds the entry for a download that is refused. It counts plain and label records together and
// has no "download" key, so VerifyAudit() does not look for a download belonging to it.
AuditEntry DownloadRefusalEntry(const DownloadMeta& meta, const device::DownloadedHistory& history) {
    std::size_t records = history.records.size();
    for (const auto& label : history.labels)
        records += label.size();
    AuditEntry a;
    a.link = meta.link;
    a.address = meta.address;
    a.operation = kOperationDownload;
    a.valuesSent = "{\"records\":" + std::to_string(records) + "}";
    return a;
}

// Stores a download for the actor at hand. The right is checked before anything is written, and
// ActedMeta() puts the actor's identity into the download.
Result<StoreResult> Archive::StoreDownload(const accounts::Actor& actor, const DownloadMeta& meta,
                                           const device::DownloadedHistory& history,
                                           const std::string& resultText) {
    if (auto refused = Permit(actor, accounts::Right::Download, DownloadRefusalEntry(meta, history)))
        return *refused;
    return impl_->Store(ActedMeta(actor, meta), history, resultText);
}

// Differs from StoreDownload() in whose name is recorded: the right checked is the storer's, but
// `meta` is passed on unchanged, so user and role stay as they were noted in it.
Result<StoreResult> Archive::StoreSpooled(const accounts::Actor& storer, const DownloadMeta& meta,
                                          const device::DownloadedHistory& history,
                                          const std::string& resultText) {
    if (auto refused = Permit(storer, accounts::Right::Download, DownloadRefusalEntry(meta, history)))
        return *refused;
    return impl_->Store(meta, history, resultText);
}

// Tells which logger a download would go to as the archive stands; empty means storing it would
// create one. Nothing is reserved, so the answer can change before the download is stored.
Result<std::optional<std::int64_t>> Archive::LoggerOf(const DownloadMeta& meta) {
    const auto watch = impl_->Watch();  // a server that stops answering is cut off
    bool nameSetAside = false;
    return impl_->FindLogger(meta, &nameSetAside);
}

// The transaction keeps reading the last audit hash and inserting the entry that follows it
// together.
Result<std::int64_t> Archive::AppendAudit(const AuditEntry& entry) {
    return impl_->InTransaction<std::int64_t>("audit", [&] { return impl_->InsertAudit(entry); });
}

// Tests writing by really inserting an audit row and then undoing it. Returns nothing if that
// worked, else the error text.
std::optional<std::string> Archive::CheckWritable() {
    Impl& d = *impl_;
    // The trial entry is rolled back by failing the transaction on purpose.
    static const std::string kTried = "\x01tried";
    auto tried = d.InTransaction<bool>("audit", [&]() -> Result<bool> {
        QSqlQuery q(d.db);
        if (!q.exec("INSERT INTO audit (logged_at, pc_user, link, address, operation, values_sent,"
                    " result, prev_hash, hash) VALUES ('', '', '', 0, '', '', '', '', '')"))
            return d.Error(q, "写入");
        return kTried;
    });
    // The body returns a text on both of its paths, never a bool, so the string alternative is the
    // one to read. A path returning a bool would make this std::get throw.
    const std::string& error = std::get<std::string>(tried);
    // The leading control character keeps the marker apart from any ordinary error message.
    if (error == kTried)
        return std::nullopt;
    return error;
}

// Gives a logger a new name, or takes its name away when `name` is empty, and returns the id of
// the audit entry, not of the logger.
Result<std::int64_t> Archive::NameLogger(const accounts::Actor& actor, std::int64_t loggerId,
                                         const std::optional<std::string>& name) {
    Impl& d = *impl_;
    {
        AuditEntry refused;
        refused.operation = kOperationName;
        // The "refused" flag makes VerifyAudit() pass over this entry; without it, the entry would
        // be read as a naming that took place.
        refused.valuesSent =
            "{\"logger\":" + std::to_string(loggerId) + ",\"new\":" + JsonString(name) + ",\"refused\":true}";
        if (auto refusal = Permit(actor, accounts::Right::WriteSettings, std::move(refused)))
            return *refusal;
    }
    // The old name is read in the same transaction as the update, so the entry states the very
    // name that was replaced.
    return d.InTransaction<std::int64_t>("audit", [&]() -> Result<std::int64_t> {
        QSqlQuery q(d.db);
        q.prepare("SELECT name, address, link FROM loggers WHERE id = ?");
        q.addBindValue(qlonglong(loggerId));
        if (!q.exec())
            return d.Error(q, "读取");
        if (!q.next())
            return "档案中没有记录仪 " + std::to_string(loggerId);
        const std::optional<std::string> old = OptS(q.value(0));
        AuditEntry a = ActedEntry(actor, {});
        a.address = q.value(1).toInt();
        a.link = S(q.value(2));
        q.finish();
        if (name) {
            // Every name the archive holds must be able to head a report of its logger.
            if (const auto problem = protocol::CheckHeaderField(*name)) {
                return protocol::FieldProblemText("记录仪名称", *problem);
            }
            // Names are unique across all kinds, as FindLogger() also looks them up by name alone.
            // The logger itself is left out of the search, so giving it the name it already has is
            // accepted.
            QSqlQuery taken(d.db);
            taken.prepare("SELECT id FROM loggers WHERE name = ? AND id <> ?");
            taken.addBindValue(Q(*name));
            taken.addBindValue(qlonglong(loggerId));
            if (!taken.exec())
                return d.Error(taken, "读取");
            if (taken.next())
                return "名称 \"" + *name + "\" 已属于另一台记录仪";
        }
        QSqlQuery set(d.db);
        set.prepare("UPDATE loggers SET name = ? WHERE id = ?");
        set.addBindValue(Opt(name));
        set.addBindValue(qlonglong(loggerId));
        if (!set.exec())
            return d.Error(set, "写入");
        a.operation = kOperationName;
        // Records old and new name together, since Verify() replays a logger's names from these
        // entries. If the entry cannot be written, the UPDATE above is undone with it.
        a.valuesSent = NamingValues(loggerId, old, name);
        a.result = kResultNamed;
        return d.InsertAudit(a);
    });
}

// Wording for a download whose name was set aside: it says that the name belongs to a logger of
// another kind, and under which address and link the download was stored instead.
std::string NameSetAsideText(const std::string& name, int address, const std::string& link) {
    return "档案中的“" + name + "”是另一类型的记录仪，此次下载存于地址 " + std::to_string(address) + "、" +
           link + " 的记录仪下";
}

}  // namespace ravex::archive
