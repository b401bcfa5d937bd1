/*
 * Turns the text naming an archive into either a file path or the parts of a PostgreSQL address.
 * ParseLocation applies the environment's wait first, then hands a text with a known scheme to
 * ParsePostgres, which fills the same ArchiveLocation, so a lock_timeout in the address replaces
 * that wait. Failures come back as an empty result, with the reason in the caller's string if it
 * gave one.
 */
#include "archive/location.h"

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QString>

#include <cstdlib>

namespace ravex::archive {

namespace {

// Applied to each part after the address is split, so an encoded delimiter stays data: "p%40ss"
// becomes "p@ss" without ending the user info.
std::string Decode(std::string_view s) {
    return QByteArray::fromPercentEncoding(QByteArray(s.data(), static_cast<qsizetype>(s.size())))
        .toStdString();
}

// A whole non-negative number of at most a day in ms, else nothing.
std::optional<int> WaitValue(const std::string& text) {
    bool ok = false;
    // Read as 64 bits and range-checked before narrowing to int. Empty text, trailing letters and
    // overflow all leave ok false.
    const long long v = QString::fromStdString(text).toLongLong(&ok);
    if (!ok || v < 0 || v > 86400000)
        return std::nullopt;
    return int(v);
}

bool Fail(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
    return false;
}

// user@host[:port]/db[?key=value&...]; the text after the scheme.
bool ParsePostgres(std::string_view rest, ArchiveLocation& loc, std::string* error) {
    std::string_view query;
    // The query comes off first, so a slash, colon or @ inside a parameter's value can't be taken
    // for a delimiter of the address.
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos || slash + 1 >= rest.size())
        return Fail(error, "档案地址缺少数据库名: postgresql://user@host[:port]/db");
    loc.database = Decode(rest.substr(slash + 1));
    std::string_view authority = rest.substr(0, slash);
    // The last @ ends the user info and the first colon in it ends the user: "u:a:b@c@h" gives
    // user "u", password "a:b@c" and host "h".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view userInfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
        if (auto colon = userInfo.find(':'); colon != std::string_view::npos) {
            loc.password = Decode(userInfo.substr(colon + 1));
            userInfo = userInfo.substr(0, colon);
        }
        loc.user = Decode(userInfo);
    }
    // The port is after the last colon, unless the host is [an IPv6 address].
    const auto colon = authority.rfind(':');
    const auto bracket = authority.rfind(']');
    // A colon before the closing bracket belongs to the address: "[::1]" has no port, while
    // "[::1]:5433" gives 5433.
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        const std::string portText(authority.substr(colon + 1));
        bool ok = false;
        const int port = QString::fromStdString(portText).toInt(&ok);
        if (!ok || port <= 0 || port > 65535)
            return Fail(error, "档案地址的端口无效: " + portText);
        loc.port = port;
        authority = authority.substr(0, colon);
    }
    if (authority.size() >= 2 && authority.front() == '[' && authority.back() == ']')
        authority = authority.substr(1, authority.size() - 2);
    loc.host = Decode(authority);
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        // Without another & the rest becomes empty, which ends the loop after this pair.
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        const auto eq = pair.find('=');
        const std::string key = Decode(pair.substr(0, eq));
        const std::string value =
            eq == std::string_view::npos ? std::string() : Decode(pair.substr(eq + 1));
        // Parameters overwrite what the address gave, and the last of a repeated key wins. Unknown
        // keys are ignored.
        if (key == "password")
            loc.password = value;
        else if (key == "host")
            loc.host = value;
        else if (key == "user")
            loc.user = value;
        else if (key == "port") {
            bool ok = false;
            const int port = QString::fromStdString(value).toInt(&ok);
            if (!ok || port <= 0 || port > 65535)
                return Fail(error, "档案地址的端口无效: " + value);
            loc.port = port;
        } else if (key == "connect_timeout" || key == "lock_timeout" ||
                   key == "statement_timeout") {
            // 0 would mean "wait for ever" to the server, which is what these
            // settings are there to prevent: an unattended run must end.
            const auto wait = WaitValue(value);
            if (!wait || *wait == 0)
                return Fail(error, "档案地址的 " + key + " 无效: " + value);
            (key == "connect_timeout" ? loc.connectTimeoutS
             : key == "lock_timeout"  ? loc.busyTimeoutMs
                                      : loc.statementTimeoutMs) = *wait;
        }
    }
    if (loc.host.empty())
        loc.host = "localhost";
    // An empty password counts as none given, so the environment fills it in too.
    if (loc.password.empty()) {
        if (const char* env = std::getenv("PGPASSWORD"))
            loc.password = env;
    }
    return true;
}

}  // namespace

std::optional<ArchiveLocation> ParseLocation(std::string_view text, std::string* error) {
    if (text.empty()) {
        Fail(error, "档案位置为空");
        return std::nullopt;
    }
    ArchiveLocation loc;
    if (const char* env = std::getenv("RAVEXTOOL_ARCHIVE_WAIT"); env != nullptr && *env != '\0') {
        const auto seconds = WaitValue(env);
        // The tighter limit keeps the product below within int: 86400 s becomes 86400000 ms.
        if (!seconds || *seconds > 86400) {
            Fail(error, std::string("RAVEXTOOL_ARCHIVE_WAIT 无效（秒数）: ") + env);
            return std::nullopt;
        }
        loc.busyTimeoutMs = *seconds * 1000;
    }
    for (std::string_view scheme : {"postgresql://", "postgres://"}) {
        if (text.substr(0, scheme.size()) == scheme) {
            loc.engine = Engine::Postgres;
            if (!ParsePostgres(text.substr(scheme.size()), loc, error))
                return std::nullopt;
            return loc;
        }
    }
    // Any other text is a path, kept as typed with no percent-decoding.
    loc.path = std::string(text);
    return loc;
}

// Leaves the password out of the text, even when one is set.
std::string ArchiveLocation::Display() const {
    if (engine == Engine::Sqlite)
        return path;
    return "postgresql://" + (user.empty() ? std::string() : user + "@") + host + ":" +
           std::to_string(port) + "/" + database;
}

std::string DefaultArchivePath() {
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored like an unset one; otherwise the archive's place would
    // depend on the working directory.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + "/.local/share";
    return (base + "/ravextool/archive.sqlite").toStdString();
}

}  // namespace ravex::archive
