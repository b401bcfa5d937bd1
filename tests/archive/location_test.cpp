// The archive location text and the record conversions, without a database.
#include <gtest/gtest.h>

#include <cstdlib>

#include "archive/location.h"
#include "archive/session.h"
#include "archive/stored_record.h"

namespace ravex::archive {
namespace {

TEST(ArchiveLocation, ParsesPathsAndPostgresUrls) {
    ::unsetenv("PGPASSWORD");
    struct Case {
        const char* text;
        Engine engine;
        const char* path;
        const char* user;
        const char* host;
        int port;
        const char* database;
        const char* password;
    };
    const Case cases[] = {
        {"/var/lib/ravex/archive.sqlite", Engine::Sqlite, "/var/lib/ravex/archive.sqlite", "", "",
         5432, "", ""},
        {"archive.sqlite", Engine::Sqlite, "archive.sqlite", "", "", 5432, "", ""},
        {"postgresql://ops@db.site/ravex", Engine::Postgres, "", "ops", "db.site", 5432, "ravex",
         ""},
        {"postgres://ops@10.0.0.5:6543/cold", Engine::Postgres, "", "ops", "10.0.0.5", 6543, "cold",
         ""},
        {"postgresql://ops@h/db?password=s%26cret", Engine::Postgres, "", "ops", "h", 5432, "db",
         "s&cret"},
        {"postgresql://ops:pw@[::1]:5000/db", Engine::Postgres, "", "ops", "::1", 5000, "db", "pw"},
        {"postgresql://ops@%2Ftmp%2Fpg/db", Engine::Postgres, "", "ops", "/tmp/pg", 5432, "db", ""},
        {"postgresql://ops@/db?host=/run/postgresql", Engine::Postgres, "", "ops",
         "/run/postgresql", 5432, "db", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto loc = ParseLocation(c.text, &error);
        ASSERT_TRUE(loc) << error;
        EXPECT_EQ(loc->engine, c.engine);
        EXPECT_EQ(loc->path, c.path);
        EXPECT_EQ(loc->user, c.user);
        EXPECT_EQ(loc->host, c.host);
        EXPECT_EQ(loc->port, c.port);
        EXPECT_EQ(loc->database, c.database);
        EXPECT_EQ(loc->password, c.password);
        if (!loc->password.empty()) {
            EXPECT_EQ(loc->Display().find(loc->password), std::string::npos);
        }
    }
}

TEST(ArchiveLocation, RejectsMalformedUrls) {
    for (const char* text :
         {"", "postgresql://ops@host", "postgresql://ops@host/", "postgresql://ops@host:0/db",
          "postgresql://ops@host:99999/db", "postgresql://ops@host:x/db"}) {
        SCOPED_TRACE(text);
        std::string error;
        EXPECT_FALSE(ParseLocation(text, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(ArchiveLocation, WaitsFromTheUrlAndTheEnvironment) {
    struct Case {
        const char* env;  // RAVEXTOOL_ARCHIVE_WAIT, nullptr: unset
        const char* text;
        bool ok;
        int busyMs, connectS, statementMs;
    };
    const Case cases[] = {
        {nullptr, "/a.sqlite", true, 60000, 10, 120000},
        {"5", "/a.sqlite", true, 5000, 10, 120000},
        {nullptr, "postgresql://o@h/db?connect_timeout=3&lock_timeout=700&statement_timeout=900",
         true, 700, 3, 900},
        // The URL's own setting wins over the environment's.
        {"5", "postgresql://o@h/db?lock_timeout=250", true, 250, 10, 120000},
        {"soon", "/a.sqlite", false, 0, 0, 0},
        {"-1", "/a.sqlite", false, 0, 0, 0},
        {nullptr, "postgresql://o@h/db?lock_timeout=x", false, 0, 0, 0},
        {nullptr, "postgresql://o@h/db?statement_timeout=-5", false, 0, 0, 0},
        // To the server 0 is no limit at all: never what an unattended run may do.
        {nullptr, "postgresql://o@h/db?statement_timeout=0", false, 0, 0, 0},
        {nullptr, "postgresql://o@h/db?lock_timeout=0", false, 0, 0, 0},
        {nullptr, "postgresql://o@h/db?connect_timeout=0", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.env ? c.env : "-") + " " + c.text);
        if (c.env)
            ::setenv("RAVEXTOOL_ARCHIVE_WAIT", c.env, 1);
        else
            ::unsetenv("RAVEXTOOL_ARCHIVE_WAIT");
        std::string error;
        const auto loc = ParseLocation(c.text, &error);
        ::unsetenv("RAVEXTOOL_ARCHIVE_WAIT");
        ASSERT_EQ(loc.has_value(), c.ok) << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(loc->busyTimeoutMs, c.busyMs);
        EXPECT_EQ(loc->connectTimeoutS, c.connectS);
        EXPECT_EQ(loc->statementTimeoutMs, c.statementMs);
    }
}

TEST(ArchiveLocation, PasswordFromEnvironmentUnlessInUrlAndNeverShown) {
    ::setenv("PGPASSWORD", "env-secret", 1);
    const auto fromEnv = ParseLocation("postgresql://ops@h:5433/db");
    const auto fromUrl = ParseLocation("postgresql://ops@h/db?password=url-secret");
    ::unsetenv("PGPASSWORD");
    ASSERT_TRUE(fromEnv && fromUrl);
    EXPECT_EQ(fromEnv->password, "env-secret");
    EXPECT_EQ(fromUrl->password, "url-secret");
    EXPECT_EQ(fromEnv->Display(), "postgresql://ops@h:5433/db");
    EXPECT_EQ(fromUrl->Display().find("secret"), std::string::npos);
}

TEST(ArchiveLocation, DefaultPathFollowsXdgDataHome) {
    const char* home = std::getenv("HOME");
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(DefaultArchivePath(), "/srv/data/ravextool/archive.sqlite");
    ::setenv("XDG_DATA_HOME", "relative/is/ignored", 1);
    const std::string fallback =
        std::string(home ? home : "") + "/.local/share/ravextool/archive.sqlite";
    EXPECT_EQ(DefaultArchivePath(), fallback);
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(DefaultArchivePath(), fallback);
}

TEST(StoredRecord, StampsSortAndValuesAreExactTenths) {
    EXPECT_EQ(StampFromTimeText("2009年03月07日05时09分"), "2009-03-07 05:09");
    EXPECT_EQ(TimeTextFromStamp("2009-03-07 05:09"), "2009年03月07日05时09分");
    EXPECT_EQ(StampFromTimeText("not a time"), "not a time");  // still identifies its record
    // Only the whole shape is a time; anything else stays the record's own text.
    for (const char* odd : {"2009年03月07日05时09分 ", "2009年03月07日05时", "20090年03月07日05时09分",
                            "2009年3a月07日05时09分", "年03月07日05时09分", ""}) {
        EXPECT_EQ(StampFromTimeText(odd), odd);
    }
    EXPECT_EQ(StampFromTimeText("2009年3月7日5时9分"), "2009-03-07 05:09");
    // Doubles with one decimal that are not exact in binary.
    for (auto [value, tenths] : {std::pair{-12.3, -123LL},
                                 {0.1, 1LL},
                                 {-0.1, -1LL},
                                 {3276.7, 32767LL},
                                 {-100.0, -1000LL},
                                 {0.0, 0LL}}) {
        EXPECT_EQ(ToTenths(value), tenths) << value;
        EXPECT_EQ(FromTenths(tenths), value);
    }
}

TEST(StoredRecord, ChannelTwoIsNothingWhereTheListShowsErr) {
    const protocol::StandardRecord standard{"2024年01月02日03时04分", 21.5, 55.2};
    EXPECT_EQ(FromStandard(standard, protocol::LoggerKind::TemperatureHumidity).channel2, 552);
    EXPECT_EQ(FromStandard(standard, protocol::LoggerKind::SingleTemperature).channel2,
              std::nullopt);
    EXPECT_EQ(FromStandard(standard, protocol::LoggerKind::SingleTemperature).alarm, std::nullopt);
    const StoredRecord none = FromLabel(9, {"2024年01月02日03时04分", -5.0, -100.0, 1});
    EXPECT_EQ(none.channel2, std::nullopt);
    EXPECT_EQ(none.alarm, 1);
    EXPECT_EQ(none.labelId, 9);
    EXPECT_EQ(FromLabel(9, {"2024年01月02日03时04分", -5.0, -99.9, 0}).channel2, -999);
}

}  // namespace
}  // namespace ravex::archive

namespace ravex::archive {
namespace {

TEST(Session, LinkLabelShowsThePortOrTheEndpoint) {
    EXPECT_EQ(LinkLabel(protocol::LinkKind::Serial, 3, "192.168.1.20", 5000), "COM 3");
    EXPECT_EQ(LinkLabel(protocol::LinkKind::Tcp, 3, "192.168.1.20", 5000), "192.168.1.20:5000");
}

TEST(Session, UserNameIsNeverEmpty) { EXPECT_FALSE(PcUserName().empty()); }

}  // namespace
}  // namespace ravex::archive
