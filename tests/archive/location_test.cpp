// The archive location text and the record conversions, without a database.
#include <gtest/gtest.h>

#include <cstdlib>

#include "archive/location.h"
#include "archive/session.h"
#include "archive/stored_record.h"
#include "protocol/frame.h"
#include "protocol/history_records.h"

namespace ravex::archive {
namespace {

// Each row pairs a location text with every field the parser must fill in, so a field that does
// not apply is checked to be empty too. PGPASSWORD is cleared first because a Postgres URL without
// a password takes it from there, and the rows expecting none would then depend on the machine
// running the test.
TEST(ArchiveLocation, ParsesPathsAndPostgresUrls) {
    ::unsetenv("PGPASSWORD");
    struct Case {
        const char* text;
        Engine engine;
        const char* path;
        const char* user;
        const char* host;
        // 5432 is expected wherever the text names no port, and for SQLite paths as well, since
        // the field keeps its default there.
        int port;
        const char* database;
        const char* password;
    };
    // Beyond plain paths and URLs, the rows pin the decoding: %26 in a password becomes &,
    // %2Ftmp%2Fpg becomes the socket directory /tmp/pg, the brackets around ::1 are dropped so
    // that its colons are not taken for the port's, and a host query parameter fills in for an
    // empty host.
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
        // ASSERT leaves the whole test at the first text that fails to parse, so the lines below
        // never dereference an empty result.
        ASSERT_TRUE(loc) << error;
        EXPECT_EQ(loc->engine, c.engine);
        EXPECT_EQ(loc->path, c.path);
        EXPECT_EQ(loc->user, c.user);
        EXPECT_EQ(loc->host, c.host);
        EXPECT_EQ(loc->port, c.port);
        EXPECT_EQ(loc->database, c.database);
        EXPECT_EQ(loc->password, c.password);
        // An empty password has to be skipped: find("") returns 0 on any string, so the check
        // would fail although nothing was shown.
        if (!loc->password.empty()) {
            EXPECT_EQ(loc->Display().find(loc->password), std::string::npos);
        }
    }
}

// A Postgres URL must name a database and, if it gives a port, a number from 1 to 65535: 0, 99999
// and x all fail. Each rejection also has to leave a message in error.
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

// The environment variable counts in seconds while the URL's lock_timeout counts in milliseconds,
// and both end up in busyTimeoutMs: "5" gives 5000, lock_timeout=700 gives 700. connect_timeout
// stays in seconds and statement_timeout in milliseconds. With nothing set, the waits are 60000
// ms, 10 s and 120000 ms.
TEST(ArchiveLocation, WaitsFromTheUrlAndTheEnvironment) {
    struct Case {
        const char* env;  // RAVEXTOOL_ARCHIVE_WAIT, nullptr: unset
        const char* text;
        // When false, the three numbers after it are placeholders that are not compared.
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
        // A std::string cannot be built from a null pointer, so an unset variable is traced as
        // "-".
        SCOPED_TRACE(std::string(c.env ? c.env : "-") + " " + c.text);
        // The environment belongs to the whole process, so each row sets or clears the variable
        // itself rather than inheriting the previous row's state. It is cleared again right after
        // parsing, before any ASSERT can leave the test early and let the value leak into others.
        if (c.env)
            ::setenv("RAVEXTOOL_ARCHIVE_WAIT", c.env, 1);
        else
            ::unsetenv("RAVEXTOOL_ARCHIVE_WAIT");
        std::string error;
        const auto loc = ParseLocation(c.text, &error);
        ::unsetenv("RAVEXTOOL_ARCHIVE_WAIT");
        // Compares success with the expected outcome, so one loop serves both accepted and
        // rejected rows.
        ASSERT_EQ(loc.has_value(), c.ok) << error;
        // A rejected row has no location to look into; only its message is checked before moving
        // on.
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
    // Both texts are parsed while PGPASSWORD is set: the first must pick it up, the second must
    // prefer the password in its own URL.
    const auto fromEnv = ParseLocation("postgresql://ops@h:5433/db");
    const auto fromUrl = ParseLocation("postgresql://ops@h/db?password=url-secret");
    ::unsetenv("PGPASSWORD");
    ASSERT_TRUE(fromEnv && fromUrl);
    EXPECT_EQ(fromEnv->password, "env-secret");
    EXPECT_EQ(fromUrl->password, "url-secret");
    // The shown form is compared whole, so it must keep user, host, port and database and lose
    // only the password.
    EXPECT_EQ(fromEnv->Display(), "postgresql://ops@h:5433/db");
    // Searching for the shared part "secret" catches either password, should the environment's one
    // turn up here instead.
    EXPECT_EQ(fromUrl->Display().find("secret"), std::string::npos);
}

// An absolute XDG_DATA_HOME is used as the base directory. A relative one counts as if it were
// unset, and both cases must give the same path under HOME.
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

// The stored form puts the year first and pads to two digits, so ordinary stamps compare as text
// in the order of time. Temperatures are kept as whole tenths to avoid binary fractions.
TEST(StoredRecord, StampsSortAndValuesAreExactTenths) {
    // Goes from list text to stored text in one step and passes a failed parse on as nullopt, so
    // good and odd texts are checked the same way.
    const auto stampOf = [](const char* text) -> std::optional<std::string> {
        const auto stamp = protocol::ParseRecordStampText(text);
        return stamp ? std::optional(StoredStamp(*stamp)) : std::nullopt;
    };
    EXPECT_EQ(stampOf("2009年03月07日05时09分"), "2009-03-07 05:09");
    EXPECT_EQ(TimeTextFromStamp("2009-03-07 05:09"), "2009年03月07日05时09分");
    // The extra parentheses are needed: the preprocessor would otherwise split the braced list at
    // its commas into more macro arguments.
    EXPECT_EQ(RecordStampOf("2009-03-07 05:09"), (protocol::RecordStamp{2009, 3, 7, 5, 9}));
    // Only the whole shape is a time: anything else names no record's stamp.
    for (const char* odd :
         {"not a time", "2009年03月07日05时09分 ", "2009年03月07日05时", "20090年03月07日05时09分",
          "2009年3a月07日05时09分", "年03月07日05时09分", ""}) {
        EXPECT_EQ(stampOf(odd), std::nullopt) << odd;
    }
    EXPECT_EQ(RecordStampOf("not a time"), std::nullopt);
    // Unpadded fields are accepted but come out padded, so several list texts can lead to the same
    // stored stamp.
    EXPECT_EQ(stampOf("2009年3月7日5时9分"), "2009-03-07 05:09");
    // Doubles with one decimal that are not exact in binary.
    for (auto [value, tenths] : {std::pair{-12.3, -123LL},
                                 {0.1, 1LL},
                                 {-0.1, -1LL},
                                 {3276.7, 32767LL},
                                 {-100.0, -1000LL},
                                 {0.0, 0LL}}) {
        // The result must be the nearest whole tenth, as with -12.3 to -123; cutting off the
        // fraction could lose a tenth when the product falls just short.
        EXPECT_EQ(ToTenths(value), tenths) << value;
        // This is an exact comparison of doubles. Dividing a whole number by 10.0 gives the same
        // double as the literal, whereas multiplying by 0.1 may not: 3 * 0.1 is not 0.3.
        EXPECT_EQ(FromTenths(tenths), value);
    }
}

// Standard and label bulk replies, and what the list showed and the archive
// kept of them before records were decoded to values: the time text, the
// channel cells (channel 2 of a two-channel and of a one-channel logger),
// the stored stamp and tenths. Stamp bytes with nibbles that are no digits,
// negative values, the ends of the range and a label's -1000 among them.
const protocol::Bytes kStandardBulk = {
    0xC2, 0x01, 0x17, 0x00, 0x00, 0x00, 0x24, 0x03, 0x01, 0x00, 0x00, 0xD7, 0x00, 0x28,
    0x02, 0xA0, 0x99, 0x1A, 0x00, 0x23, 0x59, 0xFF, 0xFF, 0x01, 0x00, 0xA1, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0x18, 0xFC, 0x18, 0xFC, 0xA2, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF,
    0x7F, 0x00, 0x80, 0xA3, 0x10, 0x02, 0x30, 0x24, 0x60, 0xFB, 0xFF, 0x00, 0x00, 0xA4,
    0xA0, 0x0B, 0x0C, 0x0D, 0x0E, 0x01, 0x00, 0x19, 0xFC, 0xA5, 0x55, 0x1E};
// One expected record, in the order the decoder returns them. The same bytes are read as a
// two-channel and as a one-channel logger, hence two expectations for channel 2, both as text and
// as stored.
struct StandardRow {
    const char* time;
    const char* channel1;
    const char* channel2;
    const char* oneChannel2;
    const char* stamp;
    std::optional<std::int64_t> stored1, stored2, storedOneChannel2;
};
constexpr std::nullopt_t kNone = std::nullopt;
// Impossible dates such as 2099-20-00 or 165:165 are expected to pass through unchanged: stamps
// are not checked against a calendar, and a field may grow to three digits.
const StandardRow kStandardRows[] = {
    {"2024年03月01日00时00分", "21.5", "55.2", "ERR", "2024-03-01 00:00", 215, 552, kNone},
    {"2099年20月00日23时59分", "-0.1", "0.1", "ERR", "2099-20-00 23:59", -1, 1, kNone},
    {"2165年165月165日165时165分", "-100.0", "-100.0", "ERR", "2165-165-165 165:165", -1000, -1000,
     kNone},
    {"2000年00月00日00时00分", "3276.7", "-3276.8", "ERR", "2000-00-00 00:00", 32767, -32768,
     kNone},
    {"2010年02月30日24时60分", "-0.5", "0.0", "ERR", "2010-02-30 24:60", -5, 0, kNone},
    {"2100年11月12日13时14分", "0.1", "-99.9", "ERR", "2100-11-12 13:14", 1, -999, kNone},
};
const protocol::Bytes kLabelBulk = {
    0xC2, 0x01, 0x17, 0x00, 0x00, 0x00, 0xD7, 0x00, 0x18, 0xFC, 0x00, 0xFB, 0xFF, 0x90,
    0x01, 0x01, 0x24, 0x05, 0x06, 0x07, 0x00, 0x18, 0xFC, 0x18, 0xFC, 0xFF, 0xFF, 0x7F,
    0x00, 0x80, 0x02, 0x24, 0x05, 0x06, 0x07, 0x0A, 0x00, 0x00, 0x19, 0xFC, 0x00, 0xFF,
    0xFF, 0xE9, 0x03, 0x64, 0x3F, 0x13, 0x32, 0x25, 0x61, 0x55, 0xB0};
// The label here is the position in the decoded result, from 0; the stored label id is one higher.
// Rows of the same label must stand in the order of its records.
struct LabelRow {
    std::size_t label;
    const char* time;
    const char* channel1;
    const char* channel2;
    const char* alarm;
    const char* stamp;
    std::optional<std::int64_t> stored1, stored2;
    int storedAlarm;
};
// Channel 2 may be absent for a label: it lists as ERR and is stored as nothing, while -100.0 in
// channel 1 remains a reading. The alarm is stored as its number, though the list shows 1, 2, 100
// and 255 alike as 是 and only 0 as 否.
const LabelRow kLabelRows[] = {
    {0, "2024年05月06日07时00分", "21.5", "ERR", "否", "2024-05-06 07:00", 215, kNone, 0},
    {0, "2024年05月06日07时10分", "-100.0", "ERR", "是", "2024-05-06 07:10", -1000, kNone, 255},
    {0, "2045年13月32日25时61分", "0.0", "-99.9", "否", "2045-13-32 25:61", 0, -999, 0},
    {1, "2024年05月06日07时00分", "-0.5", "40.0", "是", "2024-05-06 07:00", -5, 400, 1},
    {1, "2024年05月06日07时10分", "3276.7", "-3276.8", "是", "2024-05-06 07:10", 32767, -32768, 2},
    {1, "2045年13月32日25时61分", "-0.1", "100.1", "是", "2045-13-32 25:61", -1, 1001, 100},
};

TEST(StoredRecord, TheSameBulkBytesListAndStoreAsTheyAlwaysDid) {
    using protocol::LoggerKind;
    const auto twoChannels =
        protocol::DecodeHistoryRecords(kStandardBulk, 6, LoggerKind::TemperatureHumidity);
    const auto oneChannel =
        protocol::DecodeHistoryRecords(kStandardBulk, 6, LoggerKind::SingleTemperature);
    // The sizes are asserted first because the loop indexes both results by the row number.
    ASSERT_EQ(twoChannels.size(), std::size(kStandardRows));
    ASSERT_EQ(oneChannel.size(), std::size(kStandardRows));
    for (std::size_t k = 0; k < std::size(kStandardRows); ++k) {
        const StandardRow& want = kStandardRows[k];
        SCOPED_TRACE(want.time);
        const protocol::Record& r = twoChannels[k];
        EXPECT_EQ(protocol::StampText(r.stamp), want.time);
        EXPECT_EQ(protocol::TenthsText(r.channel1), want.channel1);
        EXPECT_EQ(protocol::Channel2Text(r.channel2), want.channel2);
        EXPECT_EQ(protocol::Channel2Text(oneChannel[k].channel2), want.oneChannel2);
        const StoredRecord stored = FromStandard(r, LoggerKind::TemperatureHumidity);
        // A standard record is stored with label id 0 and no alarm, which sets it apart from a
        // label's record.
        EXPECT_EQ(stored, (StoredRecord{0, want.stamp, want.stored1, want.stored2, std::nullopt}));
        EXPECT_EQ(
            FromStandard(oneChannel[k], LoggerKind::SingleTemperature),
            (StoredRecord{0, want.stamp, want.stored1, want.storedOneChannel2, std::nullopt}));
        // Back from the archive the record lists as it did when it came.
        EXPECT_EQ(RecordOf(stored), r);
        EXPECT_EQ(TimeTextFromStamp(stored.stamp), want.time);
    }

    const auto labels = protocol::DecodeLabelBlocks(kLabelBulk, 45, 2);
    ASSERT_EQ(labels.size(), 2u);
    // One cursor per label, advanced with each row, finds the next record of that label.
    std::size_t next[2] = {0, 0};
    for (const LabelRow& want : kLabelRows) {
        SCOPED_TRACE(want.time);
        // Stops before reading past the end when fewer records were decoded than the rows expect.
        ASSERT_LT(next[want.label], labels[want.label].size());
        const protocol::Record& r = labels[want.label][next[want.label]++];
        EXPECT_EQ(protocol::StampText(r.stamp), want.time);
        EXPECT_EQ(protocol::TenthsText(r.channel1), want.channel1);
        EXPECT_EQ(protocol::Channel2Text(r.channel2), want.channel2);
        EXPECT_EQ(protocol::AlarmText(r.alarm.value_or(0)), want.alarm);
        const int id = static_cast<int>(want.label) + 1;
        const StoredRecord stored = FromLabel(id, r);
        EXPECT_EQ(stored,
                  (StoredRecord{id, want.stamp, want.stored1, want.stored2, want.storedAlarm}));
        EXPECT_EQ(RecordOf(stored), r);
    }
    // The cursors must have reached the ends, otherwise records were decoded that no row accounts
    // for.
    EXPECT_EQ(next[0], labels[0].size());
    EXPECT_EQ(next[1], labels[1].size());

    // Every value a reading can carry is stored as the tenths that the list's
    // "%.1f" of it always rounded to.
    for (int raw = -32768; raw <= 32767; ++raw) {
        ASSERT_EQ(ToTenths(raw / 10.0), raw);
    }
}

TEST(StoredRecord, ChannelTwoIsNothingWhereTheListShowsErr) {
    const protocol::RecordStamp when{2024, 1, 2, 3, 4};
    const protocol::Record standard{when, 215, 552, std::nullopt};
    EXPECT_EQ(FromStandard(standard, protocol::LoggerKind::TemperatureHumidity).channel2, 552);
    EXPECT_EQ(FromStandard(standard, protocol::LoggerKind::TemperatureHumidity).stamp,
              "2024-01-02 03:04");
    // The record does carry 552 in channel 2, so it is the logger kind given to FromStandard that
    // drops it.
    EXPECT_EQ(FromStandard(standard, protocol::LoggerKind::SingleTemperature).channel2,
              std::nullopt);
    EXPECT_EQ(FromStandard(standard, protocol::LoggerKind::SingleTemperature).alarm, std::nullopt);
    const StoredRecord none = FromLabel(9, {when, -50, std::nullopt, 1});
    EXPECT_EQ(none.channel2, std::nullopt);
    EXPECT_EQ(none.alarm, 1);
    EXPECT_EQ(none.labelId, 9);
    // -999 is one tenth above the -1000 mentioned for labels and must be kept as an ordinary
    // reading of -99.9.
    EXPECT_EQ(FromLabel(9, {when, -50, -999, 0}).channel2, -999);
}

}  // namespace
}  // namespace ravex::archive

namespace ravex::archive {
namespace {

// Both calls pass the same serial port number, address and TCP port, so only the link kind decides
// which of them appear in the label.
TEST(Session, LinkLabelShowsThePortOrTheEndpoint) {
    EXPECT_EQ(LinkLabel(protocol::LinkKind::Serial, 3, "192.168.1.20", 5000), "COM 3");
    EXPECT_EQ(LinkLabel(protocol::LinkKind::Tcp, 3, "192.168.1.20", 5000), "192.168.1.20:5000");
}

// The name differs between machines and accounts, so only its presence can be checked.
TEST(Session, UserNameIsNeverEmpty) { EXPECT_FALSE(PcUserName().empty()); }

}  // namespace
}  // namespace ravex::archive
