#include "archive/archive_impl.h"

#include "archive/session.h"

namespace ravex::archive {

Result<bool> Archive::Impl::TableExists(const QString& table) {
    QSqlQuery q(db);
    q.prepare(Sqlite() ? "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"
                       : "SELECT 1 WHERE to_regclass(?) IS NOT NULL");
    q.addBindValue(table);
    if (!q.exec())
        return Error(q, "读取");
    return q.next();
}

Result<int> Archive::Impl::ReadVersion() {
    auto exists = TableExists("schema_version");
    if (auto* e = std::get_if<std::string>(&exists))
        return *e;
    if (!std::get<bool>(exists))
        return 0;
    QSqlQuery q(db);
    if (!q.exec("SELECT COALESCE(MAX(version), 0) FROM schema_version") || !q.next())
        return Error(q, "读取");
    return q.value(0).toInt();
}

std::vector<QString> Archive::Impl::Step(int version) const {
    const QString id = Sqlite() ? "INTEGER PRIMARY KEY" : "BIGSERIAL PRIMARY KEY";
    switch (version) {
        case 1:
            return {
                "CREATE TABLE schema_version (version INTEGER NOT NULL PRIMARY KEY, applied_at "
                "TEXT NOT NULL)",
                "CREATE TABLE loggers (id " + id +
                    ", name TEXT UNIQUE, address INTEGER NOT NULL, kind TEXT NOT NULL, link "
                    "TEXT NOT NULL)",
                // An unnamed logger is known by its address, kind and link.
                "CREATE UNIQUE INDEX loggers_unnamed ON loggers (address, kind, link) WHERE "
                "name IS NULL",
                "CREATE TABLE downloads (id " + id +
                    ", logger_id BIGINT NOT NULL REFERENCES loggers (id), downloaded_at TEXT "
                    "NOT NULL,"
                    " pc_user TEXT NOT NULL, link TEXT NOT NULL, address INTEGER NOT NULL, "
                    "kind TEXT NOT NULL,"
                    " hardware_version TEXT, software_version TEXT, record_count INTEGER NOT "
                    "NULL,"
                    " new_record_count INTEGER NOT NULL, bulk_sha256 TEXT NOT NULL, prev_hash "
                    "TEXT NOT NULL,"
                    " hash TEXT NOT NULL)",
                "CREATE INDEX downloads_logger ON downloads (logger_id, id)",
                "CREATE TABLE records (id " + id +
                    ", logger_id BIGINT NOT NULL REFERENCES loggers (id), label_id INTEGER NOT "
                    "NULL,"
                    " stamp TEXT NOT NULL, channel1 BIGINT, channel2 BIGINT, alarm INTEGER,"
                    " first_download_id BIGINT NOT NULL REFERENCES downloads (id),"
                    " UNIQUE (logger_id, label_id, stamp))",
                "CREATE INDEX records_logger_stamp ON records (logger_id, stamp)",
                // Every record of every download in the order it came, so the
                // download's hash covers records an earlier download brought.
                "CREATE TABLE download_records (download_id BIGINT NOT NULL REFERENCES "
                "downloads (id),"
                " seq INTEGER NOT NULL, record_id BIGINT NOT NULL REFERENCES records (id),"
                " PRIMARY KEY (download_id, seq))",
                "CREATE INDEX download_records_record ON download_records (record_id)",
                "CREATE TABLE audit (id " + id +
                    ", logged_at TEXT NOT NULL, pc_user TEXT NOT NULL, link TEXT NOT NULL,"
                    " address INTEGER NOT NULL, operation TEXT NOT NULL, values_sent TEXT NOT "
                    "NULL,"
                    " result TEXT NOT NULL, prev_hash TEXT NOT NULL, hash TEXT NOT NULL)",
            };
        case 2: {
            // Records that share a stamp but differ are all kept: a record
            // is known by its stamp, label and values, and `occurrence`
            // tells apart the records of one stamp in the order they came.
            // A download keeps runs of consecutive record ids instead of
            // a row per record, so a repeated download adds a few rows.
            std::vector<QString> steps = {
                "CREATE TABLE download_runs (download_id BIGINT NOT NULL REFERENCES "
                "downloads (id),"
                " seq INTEGER NOT NULL, first_record_id BIGINT NOT NULL, record_count "
                "INTEGER NOT NULL,"
                " PRIMARY KEY (download_id, seq))",
                // Islands of consecutive ids: within one download and one
                // id - seq, a row continues the run when its seq follows.
                "INSERT INTO download_runs (download_id, seq, first_record_id, record_count)"
                " SELECT download_id, MIN(seq), MIN(record_id), COUNT(*) FROM"
                " (SELECT download_id, seq, record_id, record_id - seq AS shift,"
                " seq - ROW_NUMBER() OVER (PARTITION BY download_id, record_id - seq ORDER "
                "BY seq) AS island"
                " FROM download_records) AS t GROUP BY download_id, shift, island",
                "DROP TABLE download_records",
            };
            if (Sqlite()) {
                // SQLite drops a table constraint only with its table.
                steps.insert(
                    steps.end(),
                    {"CREATE TABLE records_v2 (id INTEGER PRIMARY KEY, logger_id BIGINT NOT "
                     "NULL REFERENCES loggers (id),"
                     " label_id INTEGER NOT NULL, stamp TEXT NOT NULL, channel1 BIGINT, "
                     "channel2 BIGINT, alarm INTEGER,"
                     " occurrence INTEGER NOT NULL, first_download_id BIGINT NOT NULL "
                     "REFERENCES downloads (id))",
                     "INSERT INTO records_v2 (id, logger_id, label_id, stamp, channel1, "
                     "channel2, alarm, occurrence,"
                     " first_download_id) SELECT id, logger_id, label_id, stamp, channel1, "
                     "channel2, alarm, 0,"
                     " first_download_id FROM records",
                     "DROP TABLE records", "ALTER TABLE records_v2 RENAME TO records",
                     "CREATE INDEX records_logger_stamp ON records (logger_id, stamp)"});
            } else {
                steps.insert(
                    steps.end(),
                    {"DO $$DECLARE c text; BEGIN"
                     " SELECT conname INTO c FROM pg_constraint WHERE conrelid = "
                     "'records'::regclass AND contype = 'u';"
                     " IF c IS NOT NULL THEN EXECUTE format('ALTER TABLE records DROP "
                     "CONSTRAINT %I', c); END IF;"
                     " END$$",
                     "ALTER TABLE records ADD COLUMN occurrence INTEGER NOT NULL DEFAULT 0"});
            }
            steps.push_back(
                "CREATE UNIQUE INDEX records_identity ON records (logger_id, label_id, stamp, "
                "occurrence)");
            return steps;
        }
        case 3:
            // Who acted in controlled mode, why, and what the logger held
            // before the write; NULL where an entry has none (every entry of
            // open mode), so the entries before this version keep their hash.
            // The accounts of controlled mode: never deleted, only disabled.
            return {
                "ALTER TABLE audit ADD COLUMN actor_role TEXT",
                "ALTER TABLE audit ADD COLUMN reason TEXT",
                "ALTER TABLE audit ADD COLUMN values_before TEXT",
                "CREATE TABLE accounts (id " + id +
                    ", login TEXT NOT NULL UNIQUE, full_name TEXT NOT NULL, role TEXT NOT NULL,"
                    " state TEXT NOT NULL, auth TEXT NOT NULL, password_hash TEXT,"
                    " must_change INTEGER NOT NULL DEFAULT 0, failures INTEGER NOT NULL DEFAULT "
                    "0,"
                    // Seconds since the epoch (UTC), as the lockout counts them.
                    " locked_until BIGINT, created_at TEXT NOT NULL)",
                // The mode and the accounts are what their newest entries say.
                "CREATE INDEX audit_operation ON audit (operation, id)",
            };
        case 4:
            // The signed heads of both chains, one per append where the
            // site key is loaded; nothing in them is ever changed.
            return {
                "CREATE TABLE checkpoints (id " + id +
                    ", made_at TEXT NOT NULL, downloads BIGINT NOT NULL, downloads_head TEXT NOT "
                    "NULL, audit_entries BIGINT NOT NULL, audit_head TEXT NOT NULL, fingerprint "
                    "TEXT NOT NULL, signature TEXT NOT NULL)",
            };
        default:
            return {};
    }
}

std::optional<std::string> Archive::Impl::NoteDownloadsBeforeEntries() {
    QSqlQuery q(db);
    if (!q.exec("SELECT COALESCE(MAX(id), 0) FROM downloads") || !q.next())
        return Error(q, "升级");
    const std::int64_t last = q.value(0).toLongLong();
    q.finish();
    if (last == 0)
        return std::nullopt;
    if (!Sqlite()) {
        if (auto e = Exec("LOCK TABLE audit IN EXCLUSIVE MODE"))
            return e;
    }
    AuditEntry a;
    a.user = PcUserName();
    a.operation = kOperationUpgrade;
    a.valuesSent = "{\"version\":2,\"lastUnlinkedDownload\":" + std::to_string(last) + "}";
    a.result = "档案结构已升级";
    auto appended = InsertAudit(a);
    if (auto* e = std::get_if<std::string>(&appended))
        return *e;
    return std::nullopt;
}

std::optional<std::string> Archive::Impl::Migrate() {
    auto v = ReadVersion();
    if (auto* e = std::get_if<std::string>(&v))
        return *e;
    schemaVersion = std::get<int>(v);
    if (schemaVersion > kSchemaVersion)
        return "档案的结构版本 " + std::to_string(schemaVersion) + " 比本程序的 " +
               std::to_string(kSchemaVersion) + " 新，请更新程序";
    while (schemaVersion < kSchemaVersion) {
        auto stepped = InTransaction<bool>({}, [&]() -> Result<bool> {
            if (!Sqlite()) {
                // Any fixed key: only migrations take it.
                if (auto e = Exec("SELECT pg_advisory_xact_lock(727274)"))
                    return *e;
            }
            auto again = ReadVersion();
            if (auto* e = std::get_if<std::string>(&again))
                return *e;
            schemaVersion = std::get<int>(again);
            if (schemaVersion >= kSchemaVersion)
                return false;
            for (const QString& sql : Step(schemaVersion + 1)) {
                if (auto e = Exec(sql))
                    return *e;
            }
            if (schemaVersion + 1 == 2) {
                if (auto e = NoteDownloadsBeforeEntries())
                    return *e;
            }
            QSqlQuery q(db);
            q.prepare("INSERT INTO schema_version (version, applied_at) VALUES (?, ?)");
            q.addBindValue(schemaVersion + 1);
            q.addBindValue(Q(NowUtc()));
            if (!q.exec())
                return Error(q, "升级");
            return true;
        });
        if (auto* e = std::get_if<std::string>(&stepped)) {
            if (Sqlite() && schemaVersion == 1 &&
                (lastSqliteCode == kSqliteReadOnly || e->find("readonly") != std::string::npos))
                return ReadVersion1InPlace();
            return *e;
        }
        if (!std::get<bool>(stepped))
            break;
        ++schemaVersion;
    }
    EnsureIndexes();
    return std::nullopt;
}

void Archive::Impl::EnsureIndexes() {
    // Where a named logger was downloaded last is looked up by place at
    // every download, under the write lock: without this it reads them all.
    const QString name = "downloads_place";
    QSqlQuery q(db);
    q.prepare(Sqlite() ? "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?"
                       : "SELECT 1 FROM pg_indexes WHERE schemaname = current_schema() AND "
                         "indexname = ?");
    q.addBindValue(name);
    if (!q.exec() || q.next())
        return;
    q.finish();
    InTransaction<bool>({}, [&]() -> Result<bool> {
        if (!Sqlite()) {
            // The migrations' key: two programs never make it at once.
            if (auto e = Exec("SELECT pg_advisory_xact_lock(727274)"))
                return *e;
        }
        if (auto e = Exec("CREATE INDEX IF NOT EXISTS " + name +
                          " ON downloads (address, kind, link, downloaded_at, id)"))
            return *e;
        return true;
    });
}

std::optional<std::string> Archive::Impl::ReadVersion1InPlace() {
    for (const char* sql :
         {"CREATE TEMP VIEW records AS SELECT id, logger_id, label_id, stamp, channel1, "
          "channel2, alarm, 0 AS occurrence, first_download_id FROM main.records",
          "CREATE TEMP VIEW download_runs AS SELECT download_id, seq, record_id AS "
          "first_record_id, 1 AS record_count FROM main.download_records"}) {
        if (auto e = Exec(sql))
            return e;
    }
    return std::nullopt;
}

}  // namespace ravex::archive
