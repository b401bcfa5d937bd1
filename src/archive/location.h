// Where the archive lives: a SQLite file, or a PostgreSQL database for a
// site where several PCs keep one archive.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ravex::archive {

enum class Engine { Sqlite, Postgres };

struct ArchiveLocation {
    Engine engine = Engine::Sqlite;
    // SQLite: the file, or a SQLite "file:" URI (e.g. "file:/x.sqlite?mode=ro").
    std::string path;
    // PostgreSQL. A host starting with '/' is the server's socket directory.
    std::string user;
    std::string host;
    int port = 5432;
    std::string database;
    // Never logged or shown; Display() leaves it out.
    std::string password;

    // How long a statement waits for the archive before it gives up: for
    // another program's write lock (SQLite's busy timeout, PostgreSQL's
    // lock_timeout), for the server to connect and to finish a statement.
    // $RAVEXTOOL_ARCHIVE_WAIT (seconds) sets the first for both engines;
    // a PostgreSQL URL's connect_timeout (s), lock_timeout and
    // statement_timeout (ms) set them for that archive.
    int busyTimeoutMs = 60000;
    int connectTimeoutS = 10;
    int statementTimeoutMs = 120000;

    // The location as the operator may see it.
    std::string Display() const;
};

// "postgresql://user@host[:port]/db[?password=...]" (also "postgres://"; the
// host may be percent-encoded, "%2Frun%2Fpostgresql") is a PostgreSQL
// database; the password comes from the URL or else from PGPASSWORD. Any
// other text is a SQLite file path. Nothing and `error` set when the text is
// empty or a malformed URL.
std::optional<ArchiveLocation> ParseLocation(std::string_view text, std::string* error = nullptr);

// $XDG_DATA_HOME/ravextool/archive.sqlite, else ~/.local/share/ravextool/archive.sqlite.
std::string DefaultArchivePath();

}  // namespace ravex::archive
