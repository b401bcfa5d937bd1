// The archive's insides, shared by its units (archive.cpp: the connection
// and its errors; archive_schema.cpp: creating and upgrading the tables;
// archive_store.cpp: storing downloads, audit entries and names, and the
// chains; archive_read.cpp: reading loggers, downloads, series and the
// audit; archive_verify.cpp: verifying and backing up;
// archive_verify_places.cpp: what Verify() checks beside the chains;
// archive_checkpoints.cpp: the signed checkpoints). Nothing outside
// src/archive includes it.
#pragma once

#include "archive/archive.h"
#include "archive/wait_watch.h"
#include "signing/site_key.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtSql/QSqlDatabase>
#include <QtSql/QSqlError>
#include <QtSql/QSqlQuery>

#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

namespace ravex::archive {

inline QString Q(const std::string& s) {
    return QString::fromStdString(s);
}
inline std::string S(const QVariant& v) {
    return v.toString().toStdString();
}
inline QVariant Opt(const std::optional<std::string>& s) {
    return s ? QVariant(Q(*s)) : QVariant(QMetaType(QMetaType::QString));
}
inline std::optional<std::string> OptS(const QVariant& v) {
    if (v.isNull())
        return std::nullopt;
    return S(v);
}
inline std::optional<std::int64_t> OptI(const QVariant& v) {
    if (v.isNull())
        return std::nullopt;
    return v.toLongLong();
}

inline std::string NowUtc() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
}

inline protocol::LoggerKind KindFromText(const QVariant& v) {
    return protocol::ParseLoggerKind(S(v)).value_or(protocol::LoggerKind::TemperatureHumidity);
}

// The result of a naming entry that named a logger. A naming asked and
// refused says so in its values ({"refused":true}) and names nothing.
inline constexpr const char kResultNamed[] = "已命名";

inline std::string JsonString(const std::optional<std::string>& s) {
    if (!s)
        return "null";
    std::string out = "\"";
    for (unsigned char ch : *s) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += char(ch);
        } else if (ch < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", ch);
            out += buf;
        } else {
            out += char(ch);
        }
    }
    return out + "\"";
}

// The values of a "命名" entry: the logger, its name before and after.
inline std::string NamingValues(std::int64_t logger, const std::optional<std::string>& old,
                                const std::optional<std::string>& name) {
    return "{\"logger\":" + std::to_string(logger) + ",\"old\":" + JsonString(old) +
           ",\"new\":" + JsonString(name) + "}";
}

inline std::string JsonNumber(const std::optional<std::int64_t>& v) {
    return v ? std::to_string(*v) : "null";
}

// What Verify() found: the table, the row's id and what does not hold.
inline VerifyResult Found(const char* table, std::int64_t id, std::string what) {
    VerifyResult v;
    v.ok = false;
    v.table = table;
    v.id = id;
    v.what = std::move(what);
    v.damage = Damage::Edited;
    return v;
}

// What a failed statement means for the one who called it.
enum class Failure {
    None,
    Busy,        // another program held the archive longer than the wait: try later
    Retry,       // PostgreSQL's serialization failure or deadlock: run the transaction again
    Connection,  // the server went away: connect again, run it again
    Other,
};

// SQLite's primary result codes (sqlite3.h) as the driver reports them.
enum SqliteCode {
    kSqliteBusy = 5,
    kSqliteLocked = 6,
    kSqliteReadOnly = 8,
    kSqliteIoError = 10,
    kSqliteCorrupt = 11,
    kSqliteFull = 13,
    kSqliteCantOpen = 14,
    kSqliteNotADb = 26,
};

struct Archive::Impl {
    ArchiveLocation location;
    OpenMode mode = OpenMode::Create;
    QString connection;
    QSqlDatabase db;
    int schemaVersion = 0;
    Failure lastFailure = Failure::None;
    int lastSqliteCode = 0;
    std::atomic<bool> cut{false};    // the watch ended a connection that did not answer
    Interrupt* interrupt = nullptr;  // another thread may end the work under way

    bool Interrupted() const { return interrupt != nullptr && interrupt->Raised(); }
    // Closes the connection; from here on an interrupt leaves it alone.
    void Close() {
        if (interrupt != nullptr)
            interrupt->Detach();
        db.close();
    }

    bool Sqlite() const { return location.engine == Engine::Sqlite; }
    // A table of the elements of a JSON array bound as one parameter, the
    // element in the column `value`.
    QString JsonRows() const {
        return Sqlite() ? "json_each(?)" : "json_array_elements(CAST(? AS json)) AS t(value)";
    }

    bool inTransaction = false;

    // The site key that signs the checkpoints, loaded at Open where its
    // files are there; why it could not be, where it could not.
    std::optional<signing::SiteKey> siteKey;
    std::optional<std::string> siteKeyProblem;
    // An entry was appended in the transaction under way: it ends with a
    // checkpoint. The checkpoint made, for the file after the commit.
    bool appended = false;
    std::optional<Checkpoint> madeCheckpoint;
    void LoadKey();
    // Before the commit of a transaction that appended: the checkpoint into
    // the archive; the error that fails the transaction, if any.
    std::optional<std::string> CheckpointBeforeCommit();
    // After the commit: the checkpoint made into this PC's file.
    void CheckpointAfterCommit();
    Result<std::vector<Checkpoint>> ReadCheckpoints(bool newestOnly);
    // The chains' hashes in order, for the checks against the checkpoints.
    std::vector<std::string> verifiedAuditHashes;
    Result<VerifyResult> VerifyAnchors(VerifyResult& heads);
    // This PC's checkpoint file as read before the check's snapshot began:
    // every checkpoint in it is committed, so the snapshot holds it. A final
    // line without its newline was cut off while being written.
    struct FileLine {
        int number = 0;
        std::string text;
        std::optional<Checkpoint> checkpoint;
        bool torn = false;
    };
    std::vector<FileLine> checkpointFileLines;
    std::optional<std::string> ReadCheckpointFile();

    // The error of a failed statement. One that failed to prepare leaves
    // only the driver's "Parameter count mismatch" behind: prepared again,
    // it tells the real cause.
    QSqlError RealError(const QSqlQuery& q);

    // What went wrong as the operator can act on it; sets lastFailure.
    std::string Cause(const QSqlError& e);

    // The server connection under Qt's driver; null for SQLite or none.
    PGconn* Connection() const;

    // The watch of the work under way, if any; each row read is progress.
    WaitWatch* watching = nullptr;
    void Progress() {
        if (watching != nullptr)
            watching->Progress();
    }

    // Watches the work of the calling scope (see WaitWatch); the outermost
    // watch of nested work is the one that counts.
    struct WatchScope {
        Impl* impl = nullptr;
        std::unique_ptr<WaitWatch> watch;
        ~WatchScope() {
            if (watch && impl->watching == watch.get())
                impl->watching = nullptr;
        }
    };
    WatchScope Watch() {
        // SQLite tells itself when it waits for a lock (OnBusy).
        if (watching != nullptr || Sqlite())
            return WatchScope{this, nullptr};
        auto watch = NewWatch();
        watching = watch.get();
        return WatchScope{this, std::move(watch)};
    }
    std::unique_ptr<WaitWatch> NewWatch();

    static constexpr int kNoticeAfterMs = 2000;

    // SQLite's busy handler: waits for another program's lock up to the
    // archive's patience, and says so once it has waited a while.
    std::chrono::steady_clock::time_point busySince;
    bool busyTold = false;
    static int OnBusy(void* self, int count);
    void TakeOverBusyWaits();

    // The error text of a failed statement. PostgreSQL refuses everything
    // in a failed transaction, freeing the statements too: roll back at once.
    std::string Error(const QSqlQuery& q, const char* what);
    void Rollback();

    // Runs a statement without parameters (schema, pragmas, locks).
    std::optional<std::string> Exec(const QString& sql, const char* what = "操作");

    // Opens the connection and proves it can read, with the session's
    // settings; the error, if any.
    std::optional<std::string> Connect();

    // A write transaction holding the lock of `lockTable`'s chain from the
    // read of its last hash to the commit, so two writers never chain onto
    // the same entry; SQLite takes the database's write lock at BEGIN.
    // PostgreSQL's serialization failures and deadlocks run the transaction
    // again; a lost connection is made again first. A busy archive has had
    // its wait already.
    template <typename T, typename Body>
    Result<T> InTransaction(const QString& lockTable, Body body) {
        constexpr int kAttempts = 4;
        for (int attempt = 1;; ++attempt) {
            lastFailure = Failure::None;
            Result<T> r = [&] {
                const auto watch = Watch();
                return TransactionOnce<T>(lockTable, body);
            }();
            const bool again =
                std::holds_alternative<std::string>(r) && !Sqlite() &&
                (lastFailure == Failure::Retry || lastFailure == Failure::Connection);
            if (!again || attempt == kAttempts)
                return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(250 * attempt));
            if (lastFailure == Failure::Connection) {
                Close();
                if (Connect())
                    return r;
            }
        }
    }

    template <typename T, typename Body>
    Result<T> TransactionOnce(const QString& lockTable, Body& body) {
        auto begin = [&]() -> std::optional<std::string> {
            if (Sqlite())
                return Exec("BEGIN IMMEDIATE", "写入");
            if (auto e = Exec("BEGIN", "写入"))
                return e;
            if (lockTable.isEmpty())
                return std::nullopt;
            return Exec("LOCK TABLE " + lockTable + " IN EXCLUSIVE MODE", "写入");
        };
        if (auto e = begin()) {
            Rollback();
            return *e;
        }
        inTransaction = true;
        appended = false;
        madeCheckpoint.reset();
        Result<T> r = body();
        if (std::holds_alternative<std::string>(r)) {
            if (inTransaction)
                Rollback();
            return r;
        }
        if (appended) {
            if (auto e = CheckpointBeforeCommit()) {
                Rollback();
                return *e;
            }
        }
        inTransaction = false;
        if (auto e = Exec("COMMIT")) {
            Rollback();
            return *e;
        }
        CheckpointAfterCommit();
        return r;
    }

    Result<bool> TableExists(const QString& table);

    Result<int> ReadVersion();

    std::vector<QString> Step(int version) const;

    // The indexes that only make reads faster, made where missing on an
    // archive of any version (hashed content and chains stay as they are);
    // where the archive cannot take one now (read-only, busy, a server user
    // that does not own the tables) it is left for a later open.
    void EnsureIndexes();

    // An archive that held downloads before they named their audit entry
    // gets one entry telling up to which download Verify() asks none: in the
    // chain, so the bound cannot be moved behind the program's back.
    std::optional<std::string> NoteDownloadsBeforeEntries();

    // Creating from nothing is migrating from version 0; each step is one
    // transaction, re-read under the lock so two programs opening a new
    // archive at once create it once.
    std::optional<std::string> Migrate();

    // A version-1 SQLite archive that cannot be upgraded (a backup on
    // read-only media) is still read and verified: views in the
    // connection's own temp schema show its tables as version 2 has them,
    // each link a run of one. Nothing can be stored through them.
    std::optional<std::string> ReadVersion1InPlace();

    // The hash of the chain's last entry into `hash`; the error, if any.
    std::optional<std::string> LastHash(const QString& table, std::string& hash);

    Result<std::int64_t> InsertAudit(AuditEntry a);

    // The logger a download is stored under (see Archive::StoreDownload);
    // nothing where its first download makes one. A name given that belongs
    // to a logger of another kind sets `nameSetAside`.
    Result<std::optional<std::int64_t>> FindLogger(const DownloadMeta& meta, bool* nameSetAside);
    // FindLogger's, or a new one of the name given (none where it was set
    // aside), which sets `made`.
    Result<std::int64_t> FindOrCreateLogger(const DownloadMeta& meta, bool* nameSetAside,
                                            bool* made);

    Result<StoreResult> Store(const DownloadMeta& meta, const device::DownloadedHistory& history,
                              const std::string& resultText);

    // A record as the archive tells it from another: its label, stamp and
    // values, and how many equal records came before it in its download.
    using Identity = std::tuple<int, std::string, std::optional<std::int64_t>,
                                std::optional<std::int64_t>, std::optional<int>, int>;
    static Identity IdentityOf(const StoredRecord& r, int equalBefore) {
        return {r.labelId, r.stamp, r.channel1, r.channel2, r.alarm, equalBefore};
    }

    // `madeLogger`: set where the download made its logger.
    Result<StoreResult> StoreIn(const DownloadMeta& meta, const std::vector<StoredRecord>& incoming,
                                const protocol::Bytes& bulk, bool* madeLogger);

    static StoredRecord ReadRecord(const QSqlQuery& q, int first);

    static Download ReadDownload(const QSqlQuery& q);

    static AuditEntry ReadAudit(const QSqlQuery& q);

    static constexpr const char* kDownloadColumns =
        "id, logger_id, downloaded_at, pc_user, link, address, kind, hardware_version, "
        "software_version,"
        " record_count, new_record_count, bulk_sha256, prev_hash, hash";
    // The audit's columns as ReadAudit reads them; an archive read as an
    // older version left it (read-only media) has no columns of controlled
    // mode, read as NULL.
    QString AuditColumns() const {
        return schemaVersion >= 3 ? "id, logged_at, pc_user, link, address, operation, "
                                    "values_sent, result, prev_hash, hash, actor_role, reason, "
                                    "values_before"
                                  : "id, logged_at, pc_user, link, address, operation, "
                                    "values_sent, result, prev_hash, hash, NULL, NULL, NULL";
    }

    // What Verify() learnt of the downloads for the checks after it.
    std::vector<Download> verifiedDownloads;
    // Per download the record ids its runs cover, as sorted [first, end) ranges.
    std::map<std::int64_t, std::vector<std::pair<std::int64_t, std::int64_t>>> verifiedRuns;
    // The loggers as stored, and the first download found of each.
    struct VerifiedLogger {
        std::optional<std::string> name;
        int address = 0;
        QString kind;
        std::string link;
        std::int64_t firstDownload = 0;
    };
    std::map<std::int64_t, VerifiedLogger> verifiedLoggers;
    // What a download's entry says of it.
    struct SaidOfDownload {
        std::int64_t entry;
        std::int64_t records, fresh;
        std::optional<std::int64_t> logger;  // an older program's entry names none
    };
    // A "命名" entry as read.
    struct Naming {
        std::int64_t entry = 0;
        std::int64_t logger = 0;
        std::optional<std::string> old, name;
        int address = 0;
        std::string link;
    };

    // The count and newest hash of each chain, into `heads`.
    Result<VerifyResult> ReadHeads(VerifyResult& heads);
    Result<VerifyResult> VerifyDownloads();
    Result<VerifyResult> VerifyAudit();

    // The checks of what gives a record and a logger its place, which the
    // chains do not hash themselves (archive_verify_places.cpp).
    std::optional<std::string> ReadVerifiedLoggers();
    // The download's kind as stored, its logger, and the logger's place
    // where this is its first download.
    std::optional<VerifyResult> CheckDownloadPlace(const Download& d, const QString& storedKind);
    // A record `d`'s runs cover (VerifyDownloads' query: id at 7, first
    // download at 8): of d's logger, first brought no later than d, its
    // values stored as the whole numbers they are read as.
    std::optional<VerifyResult> CheckCoveredRecord(const Download& d, const QSqlQuery& r);
    // Every logger made by a download; no run of a download that is not.
    Result<VerifyResult> CheckPlacesMade();
    // Every record covered by a download and by the one it names as its
    // first; records of one stamp numbered in the order they came.
    Result<VerifyResult> VerifyRecordPlaces();
    static std::variant<Naming, VerifyResult> ReadNaming(const AuditEntry& a);
    // Each logger's "命名" entries replayed in order leave its name.
    Result<VerifyResult> CheckNames(const std::map<std::int64_t, SaidOfDownload>& said,
                                    const std::vector<Naming>& namings);
    // The accounts' rows against their entries (archive_verify_accounts.cpp).
    Result<VerifyResult> VerifyAccounts();
};

}  // namespace ravex::archive
