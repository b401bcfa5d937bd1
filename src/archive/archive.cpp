#include "archive/archive.h"

#include "archive/chain_hash.h"
#include "archive/session.h"
#include "archive/wait_watch.h"
#include "protocol/text_field.h"

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtSql/QSqlDatabase>
#include <QtSql/QSqlError>
#include <QtSql/QSqlDriver>
#include <QtSql/QSqlQuery>

#include <cerrno>
#include <fcntl.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

namespace ravex::archive {

namespace {

using protocol::LoggerKind;

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}
std::string S(const QVariant& v) {
    return v.toString().toStdString();
}
QVariant Opt(const std::optional<std::string>& s) {
    return s ? QVariant(Q(*s)) : QVariant(QMetaType(QMetaType::QString));
}
std::optional<std::string> OptS(const QVariant& v) {
    if (v.isNull())
        return std::nullopt;
    return S(v);
}
std::optional<std::int64_t> OptI(const QVariant& v) {
    if (v.isNull())
        return std::nullopt;
    return v.toLongLong();
}

std::string NowUtc() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
}

LoggerKind KindFromText(const QVariant& v) {
    return protocol::ParseLoggerKind(S(v)).value_or(LoggerKind::TemperatureHumidity);
}

std::string JsonString(const std::optional<std::string>& s) {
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

std::string JsonNumber(const std::optional<std::int64_t>& v) {
    return v ? std::to_string(*v) : "null";
}

std::atomic<unsigned> g_connectionCounter{0};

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

// A SQLite file: URI for a read-only open of `path`; immutable for
// read-only media, where no lock and no shared-memory file can be made.
QString ReadOnlyUri(const std::string& path, bool immutable) {
    QString uri = QString::fromLatin1(
        QByteArray("file:") + QFileInfo(Q(path)).absoluteFilePath().toUtf8().toPercentEncoding("/"));
    return uri + (immutable ? "?mode=ro&immutable=1" : "?mode=ro");
}

// Seconds for a message, rounded up.
std::string Seconds(int ms) {
    return std::to_string((ms + 999) / 1000);
}

}  // namespace

struct Archive::Impl {
    ArchiveLocation location;
    OpenMode mode = OpenMode::Create;
    QString connection;
    QSqlDatabase db;
    int schemaVersion = 0;
    Failure lastFailure = Failure::None;
    int lastSqliteCode = 0;
    std::atomic<bool> cut{false};  // the watch ended a connection that did not answer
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

    // The error of a failed statement. One that failed to prepare leaves
    // only the driver's "Parameter count mismatch" behind: prepared again,
    // it tells the real cause.
    QSqlError RealError(const QSqlQuery& q) {
        const QSqlError e = q.lastError();
        if (!e.text().contains("Parameter count mismatch") || q.lastQuery().isEmpty())
            return e;
        QSqlQuery again(db);
        if (again.prepare(q.lastQuery()))
            return e;
        return again.lastError();
    }

    // What went wrong as the operator can act on it; sets lastFailure.
    std::string Cause(const QSqlError& e) {
        // The driver's text on one line: one message, one line.
        const std::string driver = e.text().simplified().toStdString();
        const std::string where = location.Display();
        if (cut.exchange(false)) {
            lastFailure = Failure::Busy;
            return "档案服务器 " + where + " 在 " + Seconds(location.statementTimeoutMs + 5000) +
                   " 秒内没有应答，连接已断开。请检查数据库服务器后重试";
        }
        if (Sqlite()) {
            lastSqliteCode = e.nativeErrorCode().toInt() & 0xff;
            switch (lastSqliteCode) {
                case kSqliteBusy:
                case kSqliteLocked:
                    lastFailure = Failure::Busy;
                    return "档案正被另一程序占用，等了 " + Seconds(location.busyTimeoutMs) +
                           " 秒仍未释放（" + driver + "）。请关闭占用档案的程序后重试";
                case kSqliteNotADb:
                    lastFailure = Failure::Other;
                    return where + " 不是档案（不是 SQLite 数据库文件）。请检查档案的路径";
                case kSqliteCorrupt:
                    lastFailure = Failure::Other;
                    return "档案 " + where + " 已损坏（" + driver + "）。请用档案的备份恢复";
                case kSqliteCantOpen:
                    lastFailure = Failure::Other;
                    return "无法打开档案 " + where + "（" + driver +
                           "）。请检查文件和所在文件夹是否存在、可读写";
                case kSqliteReadOnly:
                    lastFailure = Failure::Other;
                    return "档案 " + where + " 只读，不能写入。请使用可写的档案";
                case kSqliteFull:
                    lastFailure = Failure::Other;
                    return "磁盘已满，档案 " + where + " 无法写入。请腾出空间后重试";
                case kSqliteIoError:
                    lastFailure = Failure::Other;
                    return "档案 " + where + " 读写出错（" + driver + "）。请检查磁盘";
                default:
                    lastFailure = Failure::Other;
                    return driver;
            }
        }
        const QString state = e.nativeErrorCode();
        if (state == "40001" || state == "40P01") {
            lastFailure = Failure::Retry;
            return "档案的事务与另一程序冲突（" + driver + "）";
        }
        if (state == "55P03") {
            lastFailure = Failure::Busy;
            return "档案正被另一程序占用，等了 " + Seconds(location.busyTimeoutMs) +
                   " 秒仍未释放。请稍后重试";
        }
        if (state == "57014") {
            lastFailure = Failure::Busy;
            return "档案服务器 " + where + " 在 " + Seconds(location.statementTimeoutMs) +
                   " 秒内没有完成操作。请检查数据库服务器后重试";
        }
        if (state == "25006") {
            lastFailure = Failure::Other;
            return "档案 " + where + " 只读，不能写入。请使用可写的档案";
        }
        if (state.startsWith("08") || e.type() == QSqlError::ConnectionError ||
            !db.isOpen() || PQstatus(Connection()) == CONNECTION_BAD) {
            lastFailure = Failure::Connection;
            return "与档案服务器 " + where + " 的连接中断（" + driver +
                   "）。请检查数据库服务器和网络后重试";
        }
        lastFailure = Failure::Other;
        return driver;
    }

    // The server connection under Qt's driver; null for SQLite or none.
    PGconn* Connection() const {
        if (Sqlite() || !db.isValid() || db.driver() == nullptr)
            return nullptr;
        const QVariant handle = db.driver()->handle();
        // Qt names the type for libpq's struct: "pg_conn*" (PGconn is its typedef).
        if (!handle.isValid() || (qstrcmp(handle.typeName(), "PGconn*") != 0 &&
                                  qstrcmp(handle.typeName(), "pg_conn*") != 0))
            return nullptr;
        return *static_cast<PGconn* const*>(handle.constData());
    }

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
    std::unique_ptr<WaitWatch> NewWatch() {
        PGconn* server = Connection();
        const int socket = server != nullptr ? PQsocket(server) : -1;
        const int wait = std::max(location.busyTimeoutMs, location.statementTimeoutMs);
        return std::make_unique<WaitWatch>(
            "正在等待档案 " + location.Display() + "（另一程序占用或服务器未应答），最多 " +
                Seconds(wait) + " 秒…",
            kNoticeAfterMs, socket, location.statementTimeoutMs + 5000, &cut);
    }

    static constexpr int kNoticeAfterMs = 2000;

    // SQLite's busy handler: waits for another program's lock up to the
    // archive's patience, and says so once it has waited a while.
    std::chrono::steady_clock::time_point busySince;
    bool busyTold = false;
    static int OnBusy(void* self, int count) {
        Impl& d = *static_cast<Impl*>(self);
        const auto now = std::chrono::steady_clock::now();
        if (count == 0) {
            d.busySince = now;
            d.busyTold = false;
        }
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - d.busySince).count();
        if (waited >= d.location.busyTimeoutMs || d.Interrupted())
            return 0;
        if (waited >= kNoticeAfterMs && !d.busyTold) {
            d.busyTold = true;
            Notify("正在等待档案 " + d.location.Display() + "（另一程序正在使用），最多 " +
                   Seconds(d.location.busyTimeoutMs) + " 秒…");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return 1;
    }
    void TakeOverBusyWaits() {
        const QVariant handle = db.driver()->handle();
        if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0) {
            if (sqlite3* h = *static_cast<sqlite3* const*>(handle.constData())) {
                sqlite3_busy_handler(h, &OnBusy, this);
                if (interrupt != nullptr)
                    interrupt->Attach([h] { sqlite3_interrupt(h); });
            }
        }
    }

    // The error text of a failed statement. PostgreSQL refuses everything
    // in a failed transaction, freeing the statements too: roll back at once.
    std::string Error(const QSqlQuery& q, const char* what) {
        std::string text = std::string("档案") + what + "失败: " + Cause(RealError(q));
        if (inTransaction && !Sqlite())
            Rollback();
        return text;
    }
    void Rollback() {
        inTransaction = false;
        if (!db.isOpen())
            return;  // the server went away: nothing to roll back here
        QSqlQuery(db).exec("ROLLBACK");
    }

    // Runs a statement without parameters (schema, pragmas, locks).
    std::optional<std::string> Exec(const QString& sql, const char* what = "操作") {
        QSqlQuery q(db);
        if (!q.exec(sql))
            return Error(q, what);
        return std::nullopt;
    }

    // Opens the connection and proves it can read, with the session's
    // settings; the error, if any.
    std::optional<std::string> Connect() {
        if (Interrupted())
            return "档案的操作已取消";
        if (!db.open() && !Sqlite()) {
            lastFailure = Failure::Connection;
            return "无法连接档案服务器 " + location.Display() + "（" +
                   db.lastError().text().simplified().toStdString() +
                   "）。请检查服务器是否在运行、地址和网络";
        }
        if (!db.isOpen())
            return "无法打开档案 " + location.Display() + ": " + Cause(db.lastError());
        if (!Sqlite()) {
            // A statement under way ends when its socket is shut.
            if (PGconn* server = Connection(); server != nullptr && interrupt != nullptr) {
                const int socket = PQsocket(server);
                interrupt->Attach([socket] { ::shutdown(socket, SHUT_RDWR); });
            }
            // lock_timeout ends a wait for another session's lock, statement_timeout
            // a statement the server does not finish; both end as a busy archive.
            if (auto e = Exec(QString("SET lock_timeout = %1").arg(location.busyTimeoutMs)))
                return e;
            if (auto e =
                    Exec(QString("SET statement_timeout = %1").arg(location.statementTimeoutMs)))
                return e;
            if (mode == OpenMode::ReadOnly)
                return Exec("SET default_transaction_read_only = on");
            return std::nullopt;
        }
        TakeOverBusyWaits();
        auto probe = Exec("SELECT COUNT(*) FROM sqlite_master", "读取");
        const bool uri = location.path.rfind("file:", 0) == 0;
        if (probe && mode == OpenMode::ReadOnly && !uri && lastSqliteCode == kSqliteCantOpen &&
            QFileInfo(Q(location.path + "-wal")).size() == 0) {
            // A WAL archive in a folder we cannot write: no shared-memory file
            // can be made there. Nothing waits in a journal, so the file alone
            // is the whole archive: read it as unchanging.
            Close();
            db.setDatabaseName(ReadOnlyUri(location.path, true));
            if (!db.open())
                return "无法打开档案 " + location.Display() + ": " + Cause(db.lastError());
            TakeOverBusyWaits();
            probe = Exec("SELECT COUNT(*) FROM sqlite_master", "读取");
        }
        if (probe)
            return probe;
        if (mode != OpenMode::ReadOnly) {
            // WAL lets readers go on while a download is stored; a read-only
            // file keeps its journal mode, which is no error.
            Exec("PRAGMA journal_mode=WAL");
        }
        return Exec("PRAGMA foreign_keys=ON");
    }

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
            const bool again = std::holds_alternative<std::string>(r) && !Sqlite() &&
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
        Result<T> r = body();
        if (std::holds_alternative<std::string>(r)) {
            if (inTransaction)
                Rollback();
            return r;
        }
        inTransaction = false;
        if (auto e = Exec("COMMIT")) {
            Rollback();
            return *e;
        }
        return r;
    }

    Result<bool> TableExists(const QString& table) {
        QSqlQuery q(db);
        q.prepare(Sqlite() ? "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"
                           : "SELECT 1 WHERE to_regclass(?) IS NOT NULL");
        q.addBindValue(table);
        if (!q.exec())
            return Error(q, "读取");
        return q.next();
    }

    Result<int> ReadVersion() {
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

    std::vector<QString> Step(int version) const {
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
            default:
                return {};
        }
    }

    // An archive that held downloads before they named their audit entry
    // gets one entry telling up to which download Verify() asks none: in the
    // chain, so the bound cannot be moved behind the program's back.
    std::optional<std::string> NoteDownloadsBeforeEntries() {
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

    // Creating from nothing is migrating from version 0; each step is one
    // transaction, re-read under the lock so two programs opening a new
    // archive at once create it once.
    std::optional<std::string> Migrate() {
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
        return std::nullopt;
    }

    // A version-1 SQLite archive that cannot be upgraded (a backup on
    // read-only media) is still read and verified: views in the
    // connection's own temp schema show its tables as version 2 has them,
    // each link a run of one. Nothing can be stored through them.
    std::optional<std::string> ReadVersion1InPlace() {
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

    // The hash of the chain's last entry into `hash`; the error, if any.
    std::optional<std::string> LastHash(const QString& table, std::string& hash) {
        QSqlQuery q(db);
        if (!q.exec("SELECT hash FROM " + table + " ORDER BY id DESC LIMIT 1"))
            return Error(q, "读取");
        hash = q.next() ? S(q.value(0)) : kGenesisHash;
        return std::nullopt;
    }

    Result<std::int64_t> InsertAudit(AuditEntry a) {
        if (a.whenUtc.empty())
            a.whenUtc = NowUtc();
        if (auto e = LastHash("audit", a.prevHash))
            return *e;
        a.hash = AuditHash(a);
        QSqlQuery q(db);
        q.prepare(
            "INSERT INTO audit (logged_at, pc_user, link, address, operation, values_sent, result, "
            "prev_hash, hash)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id");
        for (const QVariant& v :
             {QVariant(Q(a.whenUtc)), QVariant(Q(a.user)), QVariant(Q(a.link)), QVariant(a.address),
              QVariant(Q(a.operation)), QVariant(Q(a.valuesSent)), QVariant(Q(a.result)),
              QVariant(Q(a.prevHash)), QVariant(Q(a.hash))})
            q.addBindValue(v);
        if (!q.exec() || !q.next())
            return Error(q, "写入");
        return std::int64_t{q.value(0).toLongLong()};
    }

    // The logger of a download: by its name when the operator gave one,
    // else the unnamed logger of that address, kind and link.
    Result<std::int64_t> FindOrCreateLogger(const DownloadMeta& meta) {
        const QString kind = protocol::LoggerKindName(meta.kind);
        auto find = [&]() -> Result<std::optional<std::int64_t>> {
            QSqlQuery q(db);
            if (meta.loggerName) {
                q.prepare("SELECT id FROM loggers WHERE name = ?");
                q.addBindValue(Q(*meta.loggerName));
            } else {
                q.prepare(
                    "SELECT id FROM loggers WHERE name IS NULL AND address = ? AND kind = ? AND "
                    "link = ?");
                q.addBindValue(meta.address);
                q.addBindValue(kind);
                q.addBindValue(Q(meta.link));
            }
            if (!q.exec())
                return Error(q, "读取");
            if (!q.next())
                return std::optional<std::int64_t>{};
            return std::optional<std::int64_t>{q.value(0).toLongLong()};
        };
        auto found = find();
        if (auto* e = std::get_if<std::string>(&found))
            return *e;
        if (auto id = std::get<std::optional<std::int64_t>>(found))
            return *id;
        QSqlQuery q(db);
        q.prepare(
            "INSERT INTO loggers (name, address, kind, link) VALUES (?, ?, ?, ?) RETURNING id");
        q.addBindValue(Opt(meta.loggerName));
        q.addBindValue(meta.address);
        q.addBindValue(kind);
        q.addBindValue(Q(meta.link));
        if (!q.exec() || !q.next())
            return Error(q, "写入");
        return std::int64_t{q.value(0).toLongLong()};
    }

    Result<StoreResult> Store(const DownloadMeta& meta, const device::DownloadedHistory& history,
                              const std::string& resultText) {
        std::vector<StoredRecord> incoming;
        if (protocol::IsLabelNetwork(meta.kind)) {
            for (std::size_t i = 0; i < history.labels.size(); ++i) {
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
        return InTransaction<StoreResult>("downloads, audit", [&]() -> Result<StoreResult> {
            auto stored = StoreIn(stamped, incoming, history.bulk);
            auto* done = std::get_if<StoreResult>(&stored);
            if (!done)
                return stored;
            AuditEntry a;
            a.whenUtc = stamped.whenUtc;
            a.user = meta.user;
            a.link = meta.link;
            a.address = meta.address;
            a.operation = kOperationDownload;
            a.valuesSent = "{\"records\":" + std::to_string(done->records) +
                           ",\"new\":" + std::to_string(done->newRecords) +
                           ",\"download\":" + std::to_string(done->downloadId) + "}";
            a.result = resultText;
            auto audited = InsertAudit(a);
            if (auto* e = std::get_if<std::string>(&audited))
                return *e;
            return stored;
        });
    }

    // A record as the archive tells it from another: its label, stamp and
    // values, and how many equal records came before it in its download.
    using Identity = std::tuple<int, std::string, std::optional<std::int64_t>,
                                std::optional<std::int64_t>, std::optional<int>, int>;
    static Identity IdentityOf(const StoredRecord& r, int equalBefore) {
        return {r.labelId, r.stamp, r.channel1, r.channel2, r.alarm, equalBefore};
    }

    Result<StoreResult> StoreIn(const DownloadMeta& meta, const std::vector<StoredRecord>& incoming,
                                const protocol::Bytes& bulk) {
        auto logger = FindOrCreateLogger(meta);
        if (auto* e = std::get_if<std::string>(&logger))
            return *e;
        StoreResult result;
        result.loggerId = std::get<std::int64_t>(logger);
        result.records = int(incoming.size());

        // What the archive holds already over the download's stamps: such a
        // record stays as first stored and the download links to it.
        using Slot = std::pair<int, std::string>;  // label, stamp
        std::map<Identity, std::int64_t> held;     // -> record id
        std::map<Slot, int> nextOccurrence;
        if (!incoming.empty()) {
            std::string from = incoming.front().stamp, to = from;
            for (const auto& r : incoming) {
                from = std::min(from, r.stamp);
                to = std::max(to, r.stamp);
            }
            QSqlQuery q(db);
            q.setForwardOnly(true);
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
                int& before = equalSeen[IdentityOf(r, 0)];
                held.emplace(IdentityOf(r, before++), q.value(5).toLongLong());
                int& next = nextOccurrence[Slot{r.labelId, r.stamp}];
                next = std::max(next, q.value(6).toInt() + 1);
            }
        }
        // Per incoming record the id it links to; 0 until a fresh record is
        // inserted, then found again by its slot and occurrence.
        std::vector<std::int64_t> linked(incoming.size(), 0);
        struct Fresh {
            std::size_t index;  // into incoming
            int occurrence;
        };
        std::vector<Fresh> fresh;
        {
            std::map<Identity, int> equalSeen;
            for (std::size_t i = 0; i < incoming.size(); ++i) {
                const StoredRecord& r = incoming[i];
                int& before = equalSeen[IdentityOf(r, 0)];
                auto it = held.find(IdentityOf(r, before++));
                if (it != held.end()) {
                    linked[i] = it->second;
                } else {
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
        d.bulkSha256 =
            QCryptographicHash::hash(
                QByteArray(reinterpret_cast<const char*>(bulk.data()), qsizetype(bulk.size())),
                QCryptographicHash::Sha256)
                .toHex()
                .toStdString();
        if (auto e = LastHash("downloads", d.prevHash))
            return *e;
        {
            QCryptographicHash hash(QCryptographicHash::Sha256);
            Canon c;
            AddDownloadHead(c, d);
            for (std::size_t i = 0; i < incoming.size(); ++i) {
                AddRecord(c, std::int64_t(i), {result.loggerId, incoming[i]});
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
                rows += '[' + std::to_string(r.labelId) + ',' + JsonString(r.stamp) + ',' +
                        JsonNumber(r.channel1) + ',' + JsonNumber(r.channel2) + ',' +
                        JsonNumber(r.alarm ? std::optional<std::int64_t>(*r.alarm) : std::nullopt) +
                        ',' + std::to_string(f.occurrence) + ']';
            }
            rows += ']';
            QSqlQuery rec(db);
            rec.setForwardOnly(true);
            rec.prepare(
                "INSERT INTO records (logger_id, label_id, stamp, channel1, channel2, alarm, "
                "occurrence, first_download_id)"
                " SELECT ?, CAST(value ->> 0 AS INTEGER), value ->> 1, CAST(value ->> 2 AS "
                "BIGINT),"
                " CAST(value ->> 3 AS BIGINT), CAST(value ->> 4 AS INTEGER), CAST(value ->> 5 AS "
                "INTEGER), ? FROM " +
                JsonRows() +
                " WHERE true ON CONFLICT DO NOTHING RETURNING id, label_id, stamp, occurrence");
            rec.addBindValue(qlonglong(result.loggerId));
            rec.addBindValue(qlonglong(result.downloadId));
            rec.addBindValue(QString::fromUtf8(rows.data(), qsizetype(rows.size())));
            if (!rec.exec())
                return Error(rec, "写入");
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
            if (link.numRowsAffected() != int(runCount))
                return std::string("档案写入失败: 下载的记录未能全部登记");
        }
        return result;
    }

    static StoredRecord ReadRecord(const QSqlQuery& q, int first) {
        StoredRecord r;
        r.labelId = q.value(first).toInt();
        r.stamp = S(q.value(first + 1));
        r.channel1 = OptI(q.value(first + 2));
        r.channel2 = OptI(q.value(first + 3));
        if (!q.value(first + 4).isNull())
            r.alarm = q.value(first + 4).toInt();
        return r;
    }

    static Download ReadDownload(const QSqlQuery& q) {
        Download d;
        d.id = q.value(0).toLongLong();
        d.loggerId = q.value(1).toLongLong();
        d.whenUtc = S(q.value(2));
        d.user = S(q.value(3));
        d.link = S(q.value(4));
        d.address = q.value(5).toInt();
        d.kind = KindFromText(q.value(6));
        d.hardwareVersion = OptS(q.value(7));
        d.softwareVersion = OptS(q.value(8));
        d.recordCount = q.value(9).toInt();
        d.newRecordCount = q.value(10).toInt();
        d.bulkSha256 = S(q.value(11));
        d.prevHash = S(q.value(12));
        d.hash = S(q.value(13));
        return d;
    }

    static AuditEntry ReadAudit(const QSqlQuery& q) {
        AuditEntry a;
        a.id = q.value(0).toLongLong();
        a.whenUtc = S(q.value(1));
        a.user = S(q.value(2));
        a.link = S(q.value(3));
        a.address = q.value(4).toInt();
        a.operation = S(q.value(5));
        a.valuesSent = S(q.value(6));
        a.result = S(q.value(7));
        a.prevHash = S(q.value(8));
        a.hash = S(q.value(9));
        return a;
    }

    static constexpr const char* kDownloadColumns =
        "id, logger_id, downloaded_at, pc_user, link, address, kind, hardware_version, "
        "software_version,"
        " record_count, new_record_count, bulk_sha256, prev_hash, hash";
    static constexpr const char* kAuditColumns =
        "id, logged_at, pc_user, link, address, operation, values_sent, result, prev_hash, hash";

    // What Verify() learnt of the downloads for the audit check after it.
    std::vector<Download> verifiedDownloads;

    Result<VerifyResult> VerifyDownloads() {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.exec(QString("SELECT ") + kDownloadColumns + " FROM downloads ORDER BY id"))
            return Error(q, "读取");
        // All rows first: one connection runs one statement at a time.
        std::vector<Download> downloads;
        while (q.next()) {
            Progress();
            downloads.push_back(ReadDownload(q));
        }
        q.finish();
        QSqlQuery recs(db);
        recs.setForwardOnly(true);
        // Every record of the download in the order it came, from its runs;
        // a record missing from a run leaves a gap in the positions.
        recs.prepare(
            "SELECT run.seq + r.id - run.first_record_id, r.logger_id, r.label_id, r.stamp, "
            "r.channel1, r.channel2, r.alarm"
            " FROM download_runs run JOIN records r ON r.id >= run.first_record_id AND r.id < "
            "run.first_record_id + run.record_count"
            " WHERE run.download_id = ? ORDER BY run.seq, r.id");
        QSqlQuery runs(db);
        runs.setForwardOnly(true);
        runs.prepare(
            "SELECT first_record_id, record_count FROM download_runs WHERE download_id = ?");
        // The ids the downloads cover, as [first, end) ranges.
        std::vector<std::pair<std::int64_t, std::int64_t>> covered;
        std::string expectedPrev = kGenesisHash;
        for (const Download& d : downloads) {
            if (d.prevHash != expectedPrev)
                return VerifyResult{false, "downloads", d.id,
                                    "前一条下载的哈希不符（有下载被删除、插入或改动）"};
            QCryptographicHash hash(QCryptographicHash::Sha256);
            Canon c;
            AddDownloadHead(c, d);
            recs.bindValue(0, qlonglong(d.id));
            if (!recs.exec())
                return Error(recs, "读取");
            std::int64_t n = 0;
            while (recs.next()) {
                Progress();
                LinkedRecord r;
                if (!recs.value(1).isNull())
                    r.loggerId = recs.value(1).toLongLong();
                r.record = ReadRecord(recs, 2);
                AddRecord(c, recs.value(0).toLongLong(), r);
                if (++n % 1024 == 0)
                    c.FeedInto(hash);
            }
            recs.finish();
            c.FeedInto(hash);
            if (hash.result().toHex().toStdString() != d.hash)
                return VerifyResult{false, "downloads", d.id,
                                    n == d.recordCount ? "下载的内容或其记录与哈希不符"
                                                       : "下载的记录条数与哈希不符"};
            runs.bindValue(0, qlonglong(d.id));
            if (!runs.exec())
                return Error(runs, "读取");
            while (runs.next()) {
                const std::int64_t first = runs.value(0).toLongLong();
                covered.emplace_back(first, first + runs.value(1).toLongLong());
            }
            runs.finish();
            expectedPrev = d.hash;
        }
        // A record no download brought was added behind the program's back:
        // the record ids in order against the covered ranges in order.
        std::sort(covered.begin(), covered.end());
        QSqlQuery ids(db);
        ids.setForwardOnly(true);
        if (!ids.exec("SELECT id FROM records ORDER BY id"))
            return Error(ids, "读取");
        std::size_t at = 0;
        std::int64_t reach = 0;  // the end of the ranges that start at or before the id
        while (ids.next()) {
            const std::int64_t id = ids.value(0).toLongLong();
            while (at < covered.size() && covered[at].first <= id)
                reach = std::max(reach, covered[at++].second);
            if (id >= reach)
                return VerifyResult{false, "records", id, "记录不属于任何一次下载"};
        }
        verifiedDownloads = std::move(downloads);
        return VerifyResult{};
    }

    Result<VerifyResult> VerifyAudit() {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.exec(QString("SELECT ") + kAuditColumns + " FROM audit ORDER BY id"))
            return Error(q, "读取");
        std::string expectedPrev = kGenesisHash;
        // What the download entries say: download id -> entry, counts.
        struct Said {
            std::int64_t entry;
            std::int64_t records, fresh;
        };
        std::map<std::int64_t, Said> said;
        // A version-1 archive read in place: no download names its entry.
        std::int64_t lastUnlinked =
            schemaVersion < 2 ? std::numeric_limits<std::int64_t>::max() : 0;
        while (q.next()) {
            Progress();
            const AuditEntry a = ReadAudit(q);
            if (a.prevHash != expectedPrev)
                return VerifyResult{false, "audit", a.id,
                                    "前一条审计记录的哈希不符（有记录被删除、插入或改动）"};
            if (AuditHash(a) != a.hash)
                return VerifyResult{false, "audit", a.id, "审计记录的内容与哈希不符"};
            expectedPrev = a.hash;
            if (a.operation == kOperationDownload) {
                const QJsonObject v =
                    QJsonDocument::fromJson(QByteArray::fromStdString(a.valuesSent)).object();
                // An entry of an older program names no download.
                if (v.contains("download"))
                    said.emplace(
                        v.value("download").toInteger(),
                        Said{a.id, v.value("records").toInteger(-1), v.value("new").toInteger(-1)});
            } else if (a.operation == kOperationUpgrade) {
                const QJsonObject v =
                    QJsonDocument::fromJson(QByteArray::fromStdString(a.valuesSent)).object();
                lastUnlinked = std::max<std::int64_t>(lastUnlinked,
                                                      v.value("lastUnlinkedDownload").toInteger());
            }
        }
        // Each download has its entry (those before the upgrade aside), and
        // each entry that names a download has it, with its counts.
        std::map<std::int64_t, const Download*> byId;
        for (const Download& d : verifiedDownloads) {
            byId.emplace(d.id, &d);
            if (d.id > lastUnlinked && said.count(d.id) == 0)
                return VerifyResult{false, "downloads", d.id, "下载没有它的审计记录"};
        }
        for (const auto& [download, entry] : said) {
            auto it = byId.find(download);
            if (it == byId.end())
                return VerifyResult{false, "audit", entry.entry, "审计记录所记的下载不存在"};
            if (entry.records != it->second->recordCount ||
                entry.fresh != it->second->newRecordCount)
                return VerifyResult{false, "audit", entry.entry, "审计记录与其下载的记录条数不符"};
        }
        return VerifyResult{};
    }
};

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Archive::~Archive() {
    const QString name = impl_->connection;
    impl_->Close();
    impl_->db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}

namespace {

QtMessageHandler g_previousHandler = nullptr;

// The driver's warnings for statements it cannot free once the server has
// gone: the failed statement already says so, once.
void QuietLostServer(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg && text.contains("Unable to free statement"))
        return;
    if (g_previousHandler != nullptr)
        g_previousHandler(type, context, text);
}

}  // namespace

void Interrupt::Raise() {
    const std::lock_guard lock(mutex_);
    raised_ = true;
    if (end_)
        end_();
}

void Interrupt::Reset() {
    const std::lock_guard lock(mutex_);
    raised_ = false;
}

bool Interrupt::Raised() const {
    const std::lock_guard lock(mutex_);
    return raised_;
}

void Interrupt::Attach(std::function<void()> end) {
    const std::lock_guard lock(mutex_);
    end_ = std::move(end);
    if (raised_)
        end_();
}

void Interrupt::Detach() {
    const std::lock_guard lock(mutex_);
    end_ = {};
}

Result<std::unique_ptr<Archive>> Archive::Open(const ArchiveLocation& location, OpenMode mode,
                                               Interrupt* interrupt) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { g_previousHandler = qInstallMessageHandler(QuietLostServer); });
    auto impl = std::make_unique<Impl>();
    impl->location = location;
    impl->mode = mode;
    impl->interrupt = interrupt;
    impl->connection = QString("ravex_archive_%1").arg(g_connectionCounter.fetch_add(1));
    const bool sqlite = location.engine == Engine::Sqlite;
    if (sqlite) {
        const bool uri = location.path.rfind("file:", 0) == 0;
        if (!uri) {
            const QFileInfo file(Q(location.path));
            if (mode != OpenMode::Create) {
                // Only a command that stores makes an archive.
                if (!file.exists())
                    return "档案不存在：" + location.path;
                if (file.isDir())
                    return "档案的路径是文件夹，不是档案文件：" + location.path;
            } else {
                const QString folder = file.absolutePath();
                if (!QDir().mkpath(folder))
                    return "无法创建档案文件夹 " + folder.toStdString();
            }
        }
        const bool readOnlyUri = !uri && mode == OpenMode::ReadOnly;
        impl->db = QSqlDatabase::addDatabase("QSQLITE", impl->connection);
        impl->db.setDatabaseName(readOnlyUri ? ReadOnlyUri(location.path, false)
                                             : Q(location.path));
        QString options = QString("QSQLITE_BUSY_TIMEOUT=%1").arg(location.busyTimeoutMs);
        if (uri || readOnlyUri)
            options += ";QSQLITE_OPEN_URI";
        impl->db.setConnectOptions(options);
    } else {
        impl->db = QSqlDatabase::addDatabase("QPSQL", impl->connection);
        impl->db.setHostName(Q(location.host));
        impl->db.setPort(location.port);
        impl->db.setDatabaseName(Q(location.database));
        impl->db.setUserName(Q(location.user));
        impl->db.setPassword(Q(location.password));
        // Keepalives find a server machine that went away.
        impl->db.setConnectOptions(
            QString("connect_timeout=%1;keepalives_idle=10;keepalives_interval=5;keepalives_count=3")
                .arg(std::max(1, location.connectTimeoutS)));
    }
    // From here on the destructor gives the connection back.
    std::unique_ptr<Archive> archive(new Archive(std::move(impl)));
    Impl& d = *archive->impl_;
    if (!d.db.isValid())
        return "数据库驱动 " + std::string(sqlite ? "QSQLITE" : "QPSQL") + " 不可用";
    const auto watch = d.Watch();
    if (auto e = d.Connect())
        return *e;
    if (mode != OpenMode::ReadOnly) {
        if (auto e = d.Migrate())
            return *e;
        return archive;
    }
    auto version = d.ReadVersion();
    if (auto* e = std::get_if<std::string>(&version))
        return *e;
    d.schemaVersion = std::get<int>(version);
    if (d.schemaVersion == 0)
        return location.Display() + " 不是档案（其中没有档案的表）。请检查档案的路径";
    if (d.schemaVersion > kSchemaVersion)
        return "档案的结构版本 " + std::to_string(d.schemaVersion) + " 比本程序的 " +
               std::to_string(kSchemaVersion) + " 新，请更新程序";
    if (d.schemaVersion < kSchemaVersion) {
        // An older program's archive is brought up to date once, where it can
        // be written; then read as before.
        // Where it cannot be written (read-only media) it is read as it is.
        auto upgraded = Open(location, OpenMode::Existing);
        if (auto* done = std::get_if<std::unique_ptr<Archive>>(&upgraded)) {
            d.schemaVersion = (*done)->SchemaVersion();
        } else if (d.Sqlite() && d.schemaVersion == 1) {
            if (auto e = d.ReadVersion1InPlace())
                return *e;
        }
    }
    return archive;
}

Engine Archive::engine() const {
    return impl_->location.engine;
}
int Archive::SchemaVersion() const {
    return impl_->schemaVersion;
}

Result<StoreResult> Archive::StoreDownload(const DownloadMeta& meta,
                                           const device::DownloadedHistory& history,
                                           const std::string& resultText) {
    return impl_->Store(meta, history, resultText);
}

Result<std::int64_t> Archive::AppendAudit(const AuditEntry& entry) {
    return impl_->InTransaction<std::int64_t>("audit", [&] { return impl_->InsertAudit(entry); });
}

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
    const std::string& error = std::get<std::string>(tried);
    if (error == kTried)
        return std::nullopt;
    return error;
}

Result<std::int64_t> Archive::NameLogger(std::int64_t loggerId,
                                         const std::optional<std::string>& name,
                                         const std::string& user) {
    Impl& d = *impl_;
    return d.InTransaction<std::int64_t>("audit", [&]() -> Result<std::int64_t> {
        QSqlQuery q(d.db);
        q.prepare("SELECT name, address, link FROM loggers WHERE id = ?");
        q.addBindValue(qlonglong(loggerId));
        if (!q.exec())
            return d.Error(q, "读取");
        if (!q.next())
            return "档案中没有记录仪 " + std::to_string(loggerId);
        const std::optional<std::string> old = OptS(q.value(0));
        AuditEntry a;
        a.user = user;
        a.address = q.value(1).toInt();
        a.link = S(q.value(2));
        q.finish();
        if (name) {
            // Every name the archive holds must be able to head a report of its logger.
            if (const auto problem = protocol::CheckHeaderField(*name)) {
                return protocol::FieldProblemText("记录仪名称", *problem);
            }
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
        a.valuesSent = "{\"logger\":" + std::to_string(loggerId) + ",\"old\":" + JsonString(old) +
                       ",\"new\":" + JsonString(name) + "}";
        a.result = "已命名";
        return d.InsertAudit(a);
    });
}

Result<std::vector<Logger>> Archive::Loggers() {
    const auto watch = impl_->Watch();  // a server that stops answering is cut off
    QSqlQuery q(impl_->db);
    q.setForwardOnly(true);
    if (!q.exec("SELECT l.id, l.name, l.address, l.kind, l.link,"
                " (SELECT MAX(d.downloaded_at) FROM downloads d WHERE d.logger_id = l.id),"
                " (SELECT COUNT(*) FROM records r WHERE r.logger_id = l.id)"
                " FROM loggers l ORDER BY l.id"))
        return impl_->Error(q, "读取");
    std::vector<Logger> out;
    while (q.next()) {
        impl_->Progress();
        Logger l;
        l.id = q.value(0).toLongLong();
        l.name = OptS(q.value(1));
        l.address = q.value(2).toInt();
        l.kind = KindFromText(q.value(3));
        l.link = S(q.value(4));
        l.lastDownloadUtc = OptS(q.value(5));
        l.recordCount = q.value(6).toLongLong();
        out.push_back(std::move(l));
    }
    return out;
}

Result<ChangeMark> Archive::Mark() {
    const auto watch = impl_->Watch();  // a server that stops answering is cut off
    QSqlQuery q(impl_->db);
    q.setForwardOnly(true);
    if (!q.exec("SELECT (SELECT MAX(id) FROM downloads), id, name FROM loggers ORDER BY id"))
        return impl_->Error(q, "读取");
    ChangeMark mark;
    while (q.next()) {
        mark.lastDownloadId = q.value(0).toLongLong();
        mark.names.emplace_back(q.value(1).toLongLong(), OptS(q.value(2)));
    }
    return mark;
}

Result<std::vector<Download>> Archive::Downloads(std::int64_t loggerId) {
    const auto watch = impl_->Watch();  // a server that stops answering is cut off
    QSqlQuery q(impl_->db);
    q.setForwardOnly(true);
    q.prepare(QString("SELECT ") + Impl::kDownloadColumns +
              " FROM downloads WHERE logger_id = ? ORDER BY id");
    q.addBindValue(qlonglong(loggerId));
    if (!q.exec())
        return impl_->Error(q, "读取");
    std::vector<Download> out;
    while (q.next()) {
        impl_->Progress();
        out.push_back(Impl::ReadDownload(q));
    }
    return out;
}

Result<std::vector<LabelSeries>> Archive::Series(std::int64_t loggerId, const std::string& from,
                                                 const std::string& to) {
    const auto watch = impl_->Watch();
    std::vector<LabelSeries> out;
    SeriesReader reader;
    reader.labels = [&](const std::vector<SeriesLabel>& labels) {
        out.reserve(labels.size());
        for (const SeriesLabel& l : labels) {
            out.push_back({l.labelId, {}});
            out.back().records.reserve(std::size_t(l.records));
        }
        return true;
    };
    std::size_t at = 0;
    reader.record = [&](const StoredRecord& r) {
        while (out[at].labelId != r.labelId) ++at;
        out[at].records.push_back(r);
        return true;
    };
    auto streamed = StreamSeries(loggerId, from, to, reader);
    if (auto* e = std::get_if<std::string>(&streamed))
        return *e;
    return out;
}

namespace {

// The records of a series, or (with `count`) their number per label: the one
// place that says which records of a logger belong to a period and in which
// order a label's records come. A label of nothing: every label.
void PrepareSeriesQuery(QSqlQuery& q, bool count, std::int64_t loggerId,
                        std::optional<int> labelId, const std::string& from,
                        const std::string& to) {
    QString sql = count ? "SELECT label_id, COUNT(*) FROM records WHERE logger_id = ?"
                        : "SELECT label_id, stamp, channel1, channel2, alarm FROM records"
                          " WHERE logger_id = ?";
    if (labelId)
        sql += " AND label_id = ?";
    if (!from.empty())
        sql += " AND stamp >= ?";
    if (!to.empty())
        sql += " AND stamp <= ?";
    // Records of one stamp in the order they came: occurrence counts up.
    sql += count ? " GROUP BY label_id ORDER BY label_id" : " ORDER BY stamp, occurrence";
    q.setForwardOnly(true);
    q.prepare(sql);
    q.addBindValue(qlonglong(loggerId));
    if (labelId)
        q.addBindValue(*labelId);
    if (!from.empty())
        q.addBindValue(Q(from));
    if (!to.empty())
        q.addBindValue(Q(to));
}

}  // namespace

Result<std::int64_t> Archive::StreamSeries(std::int64_t loggerId, const std::string& from,
                                           const std::string& to, const SeriesReader& reader) {
    const auto watch = impl_->Watch();
    Impl& d = *impl_;
    // One snapshot for the counts and every label's records.
    if (auto e = d.Exec(d.Sqlite() ? "BEGIN" : "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"))
        return *e;
    auto failed = [&](QSqlQuery& q) -> Result<std::int64_t> {
        std::string text = d.Error(q, "读取");
        q.finish();
        d.Rollback();
        return text;
    };
    std::vector<SeriesLabel> labels;
    {
        QSqlQuery counts(d.db);
        PrepareSeriesQuery(counts, true, loggerId, std::nullopt, from, to);
        if (!counts.exec())
            return failed(counts);
        while (counts.next())
            labels.push_back({counts.value(0).toInt(), counts.value(1).toLongLong()});
    }
    if (labels.size() > 1) {
        // A label network's labels in the order of the logger's last download
        // (its ID table's order, as the list shows them); labels it did not
        // bring after those, by ID.
        QSqlQuery order(d.db);
        order.setForwardOnly(true);
        order.prepare(
            "SELECT r.label_id, MIN(run.seq + r.id - run.first_record_id) FROM download_runs "
            "run"
            " JOIN records r ON r.id >= run.first_record_id AND r.id < run.first_record_id + "
            "run.record_count"
            " WHERE run.download_id = (SELECT MAX(id) FROM downloads WHERE logger_id = ?)"
            " GROUP BY r.label_id");
        order.addBindValue(qlonglong(loggerId));
        if (!order.exec())
            return failed(order);
        std::map<int, std::int64_t> firstSeq;
        while (order.next()) firstSeq[order.value(0).toInt()] = order.value(1).toLongLong();
        std::stable_sort(labels.begin(), labels.end(),
                         [&](const SeriesLabel& a, const SeriesLabel& b) {
                             auto rank = [&](int id) {
                                 auto it = firstSeq.find(id);
                                 return it == firstSeq.end() ? std::pair{1, std::int64_t{id}}
                                                             : std::pair{0, it->second};
                             };
                             return rank(a.labelId) < rank(b.labelId);
                         });
    }
    std::int64_t handed = 0;
    bool more = !reader.labels || reader.labels(labels);
    for (std::size_t i = 0; more && i < labels.size(); ++i) {
        // One forward-only query at a time: PostgreSQL then hands the rows
        // over one by one instead of the whole result at once.
        QSqlQuery q(d.db);
        PrepareSeriesQuery(q, false, loggerId, labels[i].labelId, from, to);
        if (!q.exec())
            return failed(q);
        std::int64_t n = 0;
        while (more && q.next()) {
            d.Progress();
            ++n;
            ++handed;
            more = !reader.record || reader.record(Impl::ReadRecord(q, 0));
        }
        if (more && n != labels[i].records) {
            q.finish();
            d.Rollback();
            return std::string("档案读取失败: 记录条数在读取中改变");
        }
    }
    d.Rollback();  // read only: nothing to keep
    return handed;
}

Result<std::vector<AuditEntry>> Archive::AuditEntries() {
    const auto watch = impl_->Watch();  // a server that stops answering is cut off
    QSqlQuery q(impl_->db);
    q.setForwardOnly(true);
    if (!q.exec(QString("SELECT ") + Impl::kAuditColumns + " FROM audit ORDER BY id"))
        return impl_->Error(q, "读取");
    std::vector<AuditEntry> out;
    while (q.next()) {
        impl_->Progress();
        out.push_back(Impl::ReadAudit(q));
    }
    return out;
}

Result<VerifyResult> Archive::Verify() {
    const auto watch = impl_->Watch();  // a server that stops answering is cut off
    Impl& d = *impl_;
    // One snapshot for the downloads, the records and the entries: a
    // download stored meanwhile is not half seen and taken for a change.
    if (auto e = d.Exec(d.Sqlite() ? "BEGIN" : "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY",
                        "读取"))
        return *e;
    Result<VerifyResult> result = d.VerifyDownloads();
    if (std::holds_alternative<VerifyResult>(result) && std::get<VerifyResult>(result).ok)
        result = d.VerifyAudit();
    d.Rollback();  // read only: nothing to keep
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
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return std::nullopt;
}

}  // namespace ravex::archive
