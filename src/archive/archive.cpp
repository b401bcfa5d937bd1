/*
 * Opens and closes the archive's database connection, SQLite or PostgreSQL, and turns driver
 * errors into texts for the operator. Open() sets up the driver, Connect() opens it and sets
 * timeouts, then the schema is migrated or, for read-only use, its version checked. Failing
 * statements go from Exec() through Error() and RealError() to Cause(), which also records the
 * kind of failure in the shared Impl. Long waits are watched, and an Interrupt can end them from
 * another thread; it holds an action that must fit the connection now open.
 */
#include "archive/archive_impl.h"

#include "archive/session.h"

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtSql/QSqlDriver>

#include <sqlite3.h>
#include <sys/socket.h>

#include <algorithm>
#include <mutex>

namespace ravex::archive {

namespace {

// Makes connection names unique, as Qt keeps connections in one registry by name. Atomic because
// archives may be opened on several threads.
std::atomic<unsigned> g_connectionCounter{0};

// A SQLite file: URI for a read-only open of `path`; immutable for
// read-only media, where no lock and no shared-memory file can be made.
QString ReadOnlyUri(const std::string& path, bool immutable) {
    // Slashes are kept as path separators and other special characters escaped: a "?" in a folder
    // name becomes %3F instead of starting the URI's parameters.
    QString uri =
        QString::fromLatin1(QByteArray("file:") +
                            QFileInfo(Q(path)).absoluteFilePath().toUtf8().toPercentEncoding("/"));
    return uri + (immutable ? "?mode=ro&immutable=1" : "?mode=ro");
}

// Seconds for a message, rounded up.
std::string Seconds(int ms) {
    // 1500 ms gives (1500 + 999) / 1000 = 2, and 5000 ms stays 5.
    return std::to_string((ms + 999) / 1000);
}

}  // namespace

// A parameter count mismatch can hide that the statement never prepared. Preparing the same text
// again brings out the database's own error; if that succeeds, the mismatch was real and the first
// error stands.
QSqlError Archive::Impl::RealError(const QSqlQuery& q) {
    const QSqlError e = q.lastError();
    if (!e.text().contains("Parameter count mismatch") || q.lastQuery().isEmpty())
        return e;
    QSqlQuery again(db);
    if (again.prepare(q.lastQuery()))
        return e;
    return again.lastError();
}

// Besides making the text, this sets lastFailure, and lastSqliteCode for SQLite, so it must be
// called for the error that is to be classified.
std::string Archive::Impl::Cause(const QSqlError& e) {
    // The driver's text on one line: one message, one line.
    const std::string driver = e.text().simplified().toStdString();
    const std::string where = location.Display();
    // Asked first, since a connection cut by the watch also looks like a lost one and would be
    // reported as such. The exchange clears the flag, so one cut explains one error.
    if (cut.exchange(false)) {
        lastFailure = Failure::Busy;
        return "档案服务器 " + where + " 在 " + Seconds(location.statementTimeoutMs + 5000) +
               " 秒内没有应答，连接已断开。请检查数据库服务器后重试";
    }
    if (Sqlite()) {
        // The low byte is the primary result code; extended codes add detail above it.
        // SQLITE_BUSY_SNAPSHOT, 517, becomes 5, which is SQLITE_BUSY.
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
    // SQLSTATE for a serialization failure and a deadlock: the transaction lost against another
    // one and may succeed when run again, hence Retry rather than Busy.
    if (state == "40001" || state == "40P01") {
        lastFailure = Failure::Retry;
        return "档案的事务与另一程序冲突（" + driver + "）";
    }
    if (state == "55P03") {
        lastFailure = Failure::Busy;
        return "档案正被另一程序占用，等了 " + Seconds(location.busyTimeoutMs) +
               " 秒仍未释放。请稍后重试";
    }
    // The server cancelled the statement, as it does when statement_timeout runs out; a lock wait
    // that ran out is the separate case above.
    if (state == "57014") {
        lastFailure = Failure::Busy;
        return "档案服务器 " + where + " 在 " + Seconds(location.statementTimeoutMs) +
               " 秒内没有完成操作。请检查数据库服务器后重试";
    }
    if (state == "25006") {
        lastFailure = Failure::Other;
        return "档案 " + where + " 只读，不能写入。请使用可写的档案";
    }
    // Class 08 covers connection exceptions, but a lost server may give no SQLSTATE at all, so the
    // error type and the connection's state are asked too. PQstatus() reports a null connection as
    // bad.
    if (state.startsWith("08") || e.type() == QSqlError::ConnectionError || !db.isOpen() ||
        PQstatus(Connection()) == CONNECTION_BAD) {
        lastFailure = Failure::Connection;
        return "与档案服务器 " + where + " 的连接中断（" + driver +
               "）。请检查数据库服务器和网络后重试";
    }
    lastFailure = Failure::Other;
    return driver;
}

// The pointer is borrowed: the driver owns the connection, so it must not be closed here or kept
// beyond the driver's close. Null for SQLite and where the driver gives no usable handle.
PGconn* Archive::Impl::Connection() const {
    if (Sqlite() || !db.isValid() || db.driver() == nullptr)
        return nullptr;
    const QVariant handle = db.driver()->handle();
    // Qt names the type for libpq's struct: "pg_conn*" (PGconn is its typedef).
    if (!handle.isValid() ||
        (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0))
        return nullptr;
    // The variant stores the pointer itself, so constData() is a pointer to that pointer.
    return *static_cast<PGconn* const*>(handle.constData());
}

// The watch gets 5 seconds more than statement_timeout, so the server can end a slow statement
// itself before the socket is given up. SQLite has no socket and passes -1; its lock waits are
// bounded by OnBusy().
std::unique_ptr<WaitWatch> Archive::Impl::NewWatch() {
    PGconn* server = Connection();
    const int socket = server != nullptr ? PQsocket(server) : -1;
    const int wait = std::max(location.busyTimeoutMs, location.statementTimeoutMs);
    return std::make_unique<WaitWatch>(
        "正在等待档案 " + location.Display() + "（另一程序占用或服务器未应答），最多 " +
            Seconds(wait) + " 秒…",
        kNoticeAfterMs, socket, location.statementTimeoutMs + 5000, &cut);
}

// SQLite calls this while a lock is held elsewhere: 1 makes it try again, 0 makes the statement
// fail as busy. The count is 0 on the first call of a wait, which restarts the clock and allows a
// new notice.
int Archive::Impl::OnBusy(void* self, int count) {
    Impl& d = *static_cast<Impl*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0) {
        d.busySince = now;
        d.busyTold = false;
    }
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - d.busySince).count();
    // Tested before sleeping, so an interrupt is noticed within about one 20 ms pause and the wait
    // overruns its limit by little more than that.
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

// Needs an open connection, since the handle exists only then, and must be repeated after a
// reopen. SQLite keeps one busy handler per connection, so this replaces the driver's timeout. It
// stores this pointer, so the Impl must stay in place while the connection is open.
void Archive::Impl::TakeOverBusyWaits() {
    const QVariant handle = db.driver()->handle();
    if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0) {
        if (sqlite3* h = *static_cast<sqlite3* const*>(handle.constData())) {
            sqlite3_busy_handler(h, &OnBusy, this);
            if (interrupt != nullptr)
                interrupt->Attach([h] { sqlite3_interrupt(h); });
        }
    }
}

std::string Archive::Impl::Error(const QSqlQuery& q, const char* what) {
    // The cause is read before any rollback, while connection and query still show the failure.
    std::string text = std::string("档案") + what + "失败: " + Cause(RealError(q));
    // PostgreSQL refuses further statements in a failed transaction until it is rolled back. For
    // SQLite the transaction is left for the caller to end.
    if (inTransaction && !Sqlite())
        Rollback();
    return text;
}

void Archive::Impl::Rollback() {
    // Cleared even when the connection is gone, so no later error tries to roll back the same
    // transaction.
    inTransaction = false;
    if (!db.isOpen())
        return;  // the server went away: nothing to roll back here
    QSqlQuery(db).exec("ROLLBACK");
}

// The result is the error text: an empty optional means success.
std::optional<std::string> Archive::Impl::Exec(const QString& sql, const char* what) {
    QSqlQuery q(db);
    if (!q.exec(sql))
        return Error(q, what);
    return std::nullopt;
}

std::optional<std::string> Archive::Impl::Connect() {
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
            // The socket is shut down, not closed: the descriptor still belongs to libpq, and a
            // blocked read returns at once.
            interrupt->Attach([socket] { ::shutdown(socket, SHUT_RDWR); });
        }
        // lock_timeout ends a wait for another session's lock, statement_timeout
        // a statement the server does not finish; both end as a busy archive.
        if (auto e = Exec(QString("SET lock_timeout = %1").arg(location.busyTimeoutMs)))
            return e;
        if (auto e = Exec(QString("SET statement_timeout = %1").arg(location.statementTimeoutMs)))
            return e;
        if (mode == OpenMode::ReadOnly)
            return Exec("SET default_transaction_read_only = on");
        return std::nullopt;
    }
    TakeOverBusyWaits();
    // SQLite reads the file only when a statement needs it, so a file that is no database, or
    // cannot be read, shows here rather than at open().
    auto probe = Exec("SELECT COUNT(*) FROM sqlite_master", "读取");
    const bool uri = location.path.rfind("file:", 0) == 0;
    // The size is 0 for a missing journal as well as an empty one. With pages waiting in it, an
    // immutable open would ignore them and show old data, so the error is returned instead.
    if (probe && mode == OpenMode::ReadOnly && !uri && lastSqliteCode == kSqliteCantOpen &&
        QFileInfo(Q(location.path + "-wal")).size() == 0) {
        // A WAL archive in a folder we cannot write: no shared-memory file
        // can be made there. Nothing waits in a journal, so the file alone
        // is the whole archive: read it as unchanging.
        Close();
        db.setDatabaseName(ReadOnlyUri(location.path, true));
        if (!db.open())
            return "无法打开档案 " + location.Display() + ": " + Cause(db.lastError());
        // Reopening made a new SQLite handle, without the busy handler and with the interrupt
        // still aimed at the old one.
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
    // SQLite keeps this setting per connection, not in the file, so it is set at every connect.
    return Exec("PRAGMA foreign_keys=ON");
}

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The order matters: the name is copied first, then the last QSqlDatabase object is let go,
// because Qt warns about removing a connection still in use.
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

// The action runs under the mutex, so it must not call back into this Interrupt, which would
// deadlock. The flag stays set, making later work fail until it is reset.
void Interrupt::Raise() {
    const std::lock_guard lock(mutex_);
    raised_ = true;
    if (end_)
        end_();
}

void Interrupt::Reset() {
    const std::lock_guard lock(mutex_);
    // Clears only the flag. The action stays attached, and what it already did stays done: a
    // socket shut down does not come back.
    raised_ = false;
}

bool Interrupt::Raised() const {
    const std::lock_guard lock(mutex_);
    return raised_;
}

void Interrupt::Attach(std::function<void()> end) {
    const std::lock_guard lock(mutex_);
    end_ = std::move(end);
    // Covers a Raise() that came before there was anything to end; without it the new connection
    // would run on. The action must not be empty then, as calling an empty function throws.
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
    // The message handler belongs to the whole process. Installing it twice would make it its own
    // predecessor and recurse without end.
    std::call_once(quiet, [] { g_previousHandler = qInstallMessageHandler(QuietLostServer); });
    auto impl = std::make_unique<Impl>();
    impl->location = location;
    impl->mode = mode;
    impl->interrupt = interrupt;
    impl->connection = QString("ravex_archive_%1").arg(g_connectionCounter.fetch_add(1));
    const bool sqlite = location.engine == Engine::Sqlite;
    if (sqlite) {
        // A path given as a URI goes to SQLite unchanged and skips the file checks below, which
        // would take its prefix and parameters for part of a file name.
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
        // Without this option SQLite may take the URI for a plain file name, and mode=ro would
        // have no effect.
        if (uri || readOnlyUri)
            options += ";QSQLITE_OPEN_URI";
        impl->db.setConnectOptions(options);
    } else {
        // The connect timeout is at least 1 second, since libpq takes 0 as no limit. With the
        // keepalives given, a silent machine is noticed after about 10 + 3 * 5 = 25 seconds.
        impl->db = QSqlDatabase::addDatabase("QPSQL", impl->connection);
        impl->db.setHostName(Q(location.host));
        impl->db.setPort(location.port);
        impl->db.setDatabaseName(Q(location.database));
        impl->db.setUserName(Q(location.user));
        impl->db.setPassword(Q(location.password));
        // Keepalives find a server machine that went away.
        impl->db.setConnectOptions(
            QString(
                "connect_timeout=%1;keepalives_idle=10;keepalives_interval=5;keepalives_count=3")
                .arg(std::max(1, location.connectTimeoutS)));
    }
    // From here on the destructor gives the connection back.
    std::unique_ptr<Archive> archive(new Archive(std::move(impl)));
    Impl& d = *archive->impl_;
    if (!d.db.isValid())
        return "数据库驱动 " + std::string(sqlite ? "QSQLITE" : "QPSQL") + " 不可用";
    // Held until Open() returns, so connecting, migrating and reading the version are all watched.
    const auto watch = d.Watch();
    if (auto e = d.Connect())
        return *e;
    // The writing modes migrate before loading the key and return here; the version checks below
    // concern read-only opening.
    if (mode != OpenMode::ReadOnly) {
        if (auto e = d.Migrate())
            return *e;
        d.LoadKey();
        return archive;
    }
    auto version = d.ReadVersion();
    if (auto* e = std::get_if<std::string>(&version))
        return *e;
    d.schemaVersion = std::get<int>(version);
    // Version 0 means no archive tables were found; unlike the writing modes, a read-only open
    // must not make them.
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
            // This connection stays read-only and takes over just the new number. If the upgrade
            // fails, a SQLite archive of version 1 gets its own preparation, while one of version
            // 2 keeps that number and is read as it is.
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

}  // namespace ravex::archive
