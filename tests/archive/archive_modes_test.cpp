// The archive's mode and the audit fields of controlled mode, on both engines.
#include <gtest/gtest.h>

#include <QtCore/QFile>

#include <sys/stat.h>

#include "archive/archive_fixture.h"
#include "archive/session.h"
#include "archive/spool.h"

namespace ravex::archive {
namespace {

// Drives an archive between open and controlled mode through audit entries, then checks what the
// mode lets an actor do and what the audit trail keeps of it. The parameterised cases share the
// fixture's location, so an archive opened twice in one case is the same database. An actor is
// taken from the archive first and then handed to each store, naming or report, which lets a case
// hold one from before a switch. Stored rows are changed through the database's own tool, and
// Verify() has to notice. The plain cases at the end use SQLite files of their own.
class ArchiveModeTest : public ArchiveTest {};

// The values go in exactly as given, so a case can store text that is no valid mode, or no JSON at
// all.
AuditEntry ModeEntry(const std::string& values) {
    AuditEntry e;
    e.user = "admin";
    e.operation = kOperationMode;
    e.valuesSent = values;
    e.result = "成功";
    return e;
}

TEST_P(ArchiveModeTest, TheNewestModeEntryIsTheMode) {
    auto archive = Open();
    ASSERT_TRUE(archive);
    // An archive without any mode entry is open.
    EXPECT_EQ(Must(archive->Mode()), AccessMode::Open);
    const auto actor = archive->OpenActor();
    ASSERT_TRUE(std::holds_alternative<accounts::Actor>(actor)) << ErrorOf(actor);
    EXPECT_FALSE(std::get<accounts::Actor>(actor).Controlled());
    // In open mode the PC's user already holds the right to manage accounts, without signing in.
    EXPECT_TRUE(std::get<accounts::Actor>(actor).May(accounts::Right::ManageAccounts));

    // A damaged entry never opens the archive.
    const std::vector<std::pair<std::string, AccessMode>> steps = {
        {R"({"mode":"controlled"})", AccessMode::Controlled},
        {R"({"mode":"open"})", AccessMode::Open},
        {R"({"mode":"OPEN"})", AccessMode::Controlled},
        {R"({"mode":"open"})", AccessMode::Open},
        {"not json", AccessMode::Controlled},
    };
    // The steps pile up on one archive. An open step stands before each damaged one, so the
    // controlled result must come from the damaged entry and not be left over from an earlier
    // step.
    for (const auto& [values, mode] : steps) {
        SCOPED_TRACE(values);
        Must(archive->AppendAudit(ModeEntry(values)));
        // An entry of another operation after it changes nothing.
        Must(archive->AppendAudit({0, "", "operator", "COM 3", 1, "清除", R"({"mode":"open"})", "成功", "", ""}));
        // The entry just appended is newer and says open, but under another operation. After the
        // first step the mode must still be Controlled, which shows that entries are picked by
        // operation and not by their values.
        EXPECT_EQ(Must(archive->Mode()), mode);
        // ErrorOf() gives an empty text for a success, so this demands an actor exactly when the
        // mode is open and an error otherwise.
        EXPECT_EQ(ErrorOf(archive->OpenActor()).empty(), mode == AccessMode::Open);
    }
    EXPECT_EQ(ErrorOf(archive->OpenActor()), "档案处于受控模式：请先用账户登录");
    // Another connection reads the same.
    auto again = Open();
    // The first connection is still open here, so the mode has to come from the database and not
    // from the object that wrote the entries.
    ASSERT_TRUE(again);
    EXPECT_EQ(Must(again->Mode()), AccessMode::Controlled);
}

TEST_P(ArchiveModeTest, TheFieldsOfControlledModeAreKeptAndChained) {
    auto archive = Open();
    ASSERT_TRUE(archive);
    // The positional values stop at the two hashes. Role, reason and earlier values are optional
    // and set by name, so entries that leave them out, as further down, carry none.
    AuditEntry write{0, "", "qa1", "COM 3", 1, "设置时钟", R"({"clock":"2024-03-03 09:00:00"})", "设置成功", "", ""};
    write.role = "supervisor";
    write.reason = "校准后调整";
    write.valuesBefore = R"({"clock":"2024-03-03 08:57:10"})";
    const std::int64_t id = Must(archive->AppendAudit(write));
    AuditEntry unknown = write;
    // This text is stored as an ordinary value and must read back as such, distinct from a column
    // left empty.
    unknown.valuesBefore = "未知";
    unknown.reason = std::nullopt;
    Must(archive->AppendAudit(unknown));
    // Open mode's entry keeps the columns empty and the old hash.
    Must(archive->AppendAudit({0, "", "operator", "COM 3", 1, "清除", "{}", "成功", "", ""}));

    const auto entries = Must(archive->AuditEntries());
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].role, "supervisor");
    EXPECT_EQ(entries[0].reason, "校准后调整");
    EXPECT_EQ(entries[0].valuesBefore, R"({"clock":"2024-03-03 08:57:10"})");
    EXPECT_EQ(entries[1].reason, std::nullopt);
    EXPECT_EQ(entries[1].valuesBefore, "未知");
    EXPECT_EQ(entries[2].role, std::nullopt);
    // Only the third entry counts. The second has no reason but keeps its role and its earlier
    // values, so it fails two of the three conditions.
    EXPECT_EQ(Tool("SELECT COUNT(*) FROM audit WHERE actor_role IS NULL AND reason IS NULL AND "
                   "values_before IS NULL"),
              "1");
    // The chain must be whole before the edits, or a failure below would prove nothing about them.
    ASSERT_TRUE(Must(archive->Verify()).ok);

    // Each of the new fields is covered by the hash: changed or taken away,
    // the entry no longer matches.
    for (const std::string edit :
         {"reason = '误操作'", "reason = NULL", "actor_role = 'administrator'",
          "actor_role = NULL, reason = NULL, values_before = NULL",
          "values_before = '{\"clock\":\"2024-03-03 09:00:00\"}'"}) {
        SCOPED_TRACE(edit);
        // Serves only as the message if putting the row back fails. Joining with || yields NULL
        // when one part is NULL, but the row is whole at the start of each pass.
        const std::string before = Tool("SELECT actor_role || '|' || reason || '|' || values_before FROM audit WHERE id = " + std::to_string(id));
        // The stored hash stays as it was while the fields change under it. The edit that empties
        // all three columns makes the row look like one of open mode, and must be found just the
        // same.
        Tool("UPDATE audit SET " + edit + " WHERE id = " + std::to_string(id));
        const VerifyResult v = Must(archive->Verify());
        EXPECT_FALSE(v.ok);
        EXPECT_EQ(v.table, "audit");
        // Two entries follow this one in the chain, yet the damage must be reported at the edited
        // row itself.
        EXPECT_EQ(v.id, id);
        // All three columns are restored whichever was edited, so the edits do not add up.
        // Verify() passing afterwards shows the row is back to what was hashed.
        Tool("UPDATE audit SET actor_role = 'supervisor', reason = '校准后调整', values_before = "
             "'{\"clock\":\"2024-03-03 08:57:10\"}' WHERE id = " + std::to_string(id));
        EXPECT_TRUE(Must(archive->Verify()).ok) << before;
    }
}

TEST_P(ArchiveModeTest, TheAuditFilterPassesOnlyWhatEveryPartAllows) {
    auto archive = Open();
    ASSERT_TRUE(archive);
    // Two loggers: COM 3 address 1 and TCP address 5; a write at an address
    // nothing was downloaded from.
    DownloadMeta first = Meta(1, "COM 3");
    first.whenUtc = "2024-03-02T08:00:00Z";
    // Storing a download also appends its audit entry, with the download's time and user. The two
    // stores thus make entries 1 and 2, and the three appended below are 3, 4 and 5, so the ids do
    // not follow the times: entry 2 is later than entry 3.
    const std::int64_t com = Must(archive->StoreDownload(OpenActorOf(*archive), first, Standard(0, 3), kShown)).loggerId;
    DownloadMeta second = Meta(5, "192.168.1.20:5000");
    second.whenUtc = "2024-03-04T08:00:00Z";
    second.user = "qa1";
    const std::int64_t tcp = Must(archive->StoreDownload(OpenActorOf(*archive), second, Standard(0, 3), kShown)).loggerId;
    Must(archive->AppendAudit({0, "2024-03-03T09:00:00Z", "operator", "COM 3", 1, "设置时钟", "{}", "设置成功", "", ""}));
    Must(archive->AppendAudit({0, "2024-03-05T09:00:00Z", "qa1", "COM 3", 9, "清除记录", "{}", "成功", "", ""}));
    Must(archive->AppendAudit({0, "2024-03-06T09:00:00Z", "qa1", "COM 3", 1, "清除", "{}", "成功", "", ""}));

    // The ids are compared as a list, so the order in which the filter returns entries is checked
    // too.
    auto ids = [&](const AuditFilter& f) {
        std::vector<std::int64_t> out;
        for (const AuditEntry& e : Must(archive->AuditEntries(f))) out.push_back(e.id);
        return out;
    };
    struct Case {
        const char* what;
        AuditFilter filter;
        std::vector<std::int64_t> expected;
    };
    // For all parts together, the dates pass all five entries, the user leaves 2, 4 and 5, the
    // logger leaves 5 (2 is at the TCP address, 4 at address 9), and the operation keeps it.
    const std::vector<Case> cases = {
        {"nothing", {}, {1, 2, 3, 4, 5}},
        {"from, inclusive", {"2024-03-04T08:00:00Z", "", {}, {}, {}}, {2, 4, 5}},
        {"to, inclusive", {"", "2024-03-03T09:00:00Z", {}, {}, {}}, {1, 3}},
        {"a day", {"2024-03-03", "2024-03-03T23:59:59Z", {}, {}, {}}, {3}},
        {"user", {"", "", "qa1", {}, {}}, {2, 4, 5}},
        {"logger by its places", {"", "", {}, com, {}}, {1, 3, 5}},
        {"the other logger", {"", "", {}, tcp, {}}, {2}},
        {"a logger the archive lacks", {"", "", {}, 999, {}}, {}},
        {"an operation under either name", {"", "", {}, {}, {"清除记录", "清除"}}, {4, 5}},
        {"all parts together", {"2024-03-01", "2024-03-31", "qa1", com, {"清除"}}, {5}},
        // Text that would change a statement pasted into it matches nothing.
        {"a user that is SQL", {"", "", "x' OR '1'='1", {}, {}}, {}},
        {"an operation that is SQL", {"", "", {}, {}, {"') OR 1=1 --"}}, {}},
        {"a time that is SQL", {"", "' OR ''='", {}, {}, {}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ids(c.filter), c.expected);
    }
    // The texts shaped like SQL have removed and added nothing.
    EXPECT_EQ(Count("audit"), 5);
}

// Below the front ends the archive asks the mode itself: an actor of open
// mode had before the archive went controlled stores, names and reports
// nothing; each refusal is an entry of its own, and the chains stay whole.
// The spool's downloads wait for somebody who may store them.
TEST_P(ArchiveModeTest, AnActorOfOpenModeIsRefusedOnceTheArchiveIsControlled) {
    auto archive = Open();
    ASSERT_TRUE(archive);
    // Has to be taken before the switch: afterwards OpenActor() returns an error, and
    // OpenActorOf() would throw on it.
    const accounts::Actor open = OpenActorOf(*archive);
    const StoreResult stored = Must(archive->StoreDownload(open, Meta(), Standard(0, 5), kShown));
    Must(archive->AppendAudit(ModeEntry(R"({"mode":"controlled"})")));

    EXPECT_EQ(ErrorOf(archive->StoreDownload(open, Meta(), Standard(5, 5), kShown)), kMsgSignInRequired);
    EXPECT_EQ(ErrorOf(archive->NameLogger(open, stored.loggerId, std::string("冷库"))), kMsgSignInRequired);
    AuditEntry report;
    report.operation = kOperationReport;
    report.valuesSent = "{}";
    report.result = "报告已保存";
    EXPECT_EQ(ErrorOf(archive->AppendActed(open, accounts::Right::Report, report)), kMsgSignInRequired);
    // Spooling asks for no actor, so it succeeds in controlled mode too. The refusal comes only
    // when the spool is replayed.
    ASSERT_EQ(SpoolDownload(location_, Meta(2), Standard(20, 3), kShown), std::nullopt);
    const ReplayOutcome replay = ReplaySpool(*archive, open, location_);
    EXPECT_EQ(replay.stored, 0);
    // The refused download is still in the spool, not dropped.
    EXPECT_EQ(replay.left, 1);

    EXPECT_EQ(Tool("SELECT COUNT(*) FROM downloads"), "1");
    EXPECT_EQ(Tool("SELECT COUNT(*) FROM loggers WHERE name IS NOT NULL"), "0");
    const auto entries = Must(archive->AuditEntries());
    std::vector<std::string> refused;
    for (const AuditEntry& e : entries) {
        // A refusal is stored with the same text the caller got. The download stored before the
        // switch has another result and is passed over.
        if (e.result == kMsgSignInRequired) {
            refused.push_back(e.operation);
            // The refusal names the PC's user behind the actor, not the "operator" written in the
            // download's details.
            EXPECT_EQ(e.user, PcUserName());
            EXPECT_EQ(e.role, std::nullopt);
        }
    }
    // The order is that of the calls; the second download is the one tried by the replay.
    EXPECT_EQ(refused, (std::vector<std::string>{kOperationDownload, kOperationName, kOperationReport,
                                                 kOperationDownload}));
    EXPECT_TRUE(Must(archive->Verify()).ok);
}

INSTANTIATE_TEST_SUITE_P(Engines, ArchiveModeTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName);

// An archive of the version before controlled mode, on read-only media: read
// and verified as it is, open, its entries without the new fields.
TEST(ArchiveModeSqlite, AnOlderArchiveOnReadOnlyMediaReadsAsOpen) {
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/archive.sqlite";
    {
        // The block closes the connection before the sqlite3 tool alters the file.
        ArchiveLocation at;
        at.path = path;
        auto opened = Archive::Open(at);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Archive>>(opened));
        auto& archive = *std::get<std::unique_ptr<Archive>>(opened);
        Must(archive.StoreDownload(OpenActorOf(archive), Meta(), Standard(0, 5), kShown));
    }
    // Back to version 2 as that program left it.
    std::string out, err;
    // With the rows from 3 upwards gone, 2 is the newest version left. The -bail option stops at
    // the first statement that fails, so a half-done step back shows in the exit code.
    ASSERT_EQ(test::RunProgram({"sqlite3", "-bail", path,
                                "DROP TABLE checkpoints; DROP INDEX audit_operation; DROP TABLE accounts;"
                                " ALTER TABLE audit DROP COLUMN actor_role;"
                                " ALTER TABLE audit DROP COLUMN reason;"
                                " ALTER TABLE audit DROP COLUMN values_before;"
                                " DELETE FROM schema_version WHERE version >= 3;"},
                               &out, &err),
              0)
        << err;
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    ArchiveLocation readOnly;
    // The file mode alone would not hold back root; mode=ro refuses writes in the connection
    // itself.
    readOnly.path = "file:" + path + "?mode=ro";
    auto opened = Archive::Open(readOnly, OpenMode::ReadOnly);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Archive>>(opened)) << std::get<std::string>(opened);
    auto& archive = *std::get<std::unique_ptr<Archive>>(opened);
    // Opening has not upgraded the schema.
    EXPECT_EQ(archive.SchemaVersion(), 2);
    EXPECT_EQ(Must(archive.Mode()), AccessMode::Open);
    const auto entries = Must(archive.AuditEntries());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].role, std::nullopt);
    EXPECT_TRUE(Must(archive.Verify()).ok);
}

// Asking who acts makes no archive where there is none, and an archive that
// cannot be opened is refused unless the caller acts on in open mode.
TEST(ArchiveModeSqlite, TheActorAtALocationMakesNoArchive) {
    QTemporaryDir dir;
    ArchiveLocation missing;
    missing.path = dir.path().toStdString() + "/none/archive.sqlite";
    const auto actor = Archive::ActorAt(missing);
    ASSERT_TRUE(std::holds_alternative<accounts::Actor>(actor)) << std::get<std::string>(actor);
    EXPECT_EQ(std::get<accounts::Actor>(actor).User(), PcUserName());
    // Looks for the parent folder and not just the file, so a folder created on the way would be
    // noticed as well.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.path().toStdString() + "/none")));

    ArchiveLocation folder;
    folder.path = dir.path().toStdString();  // a folder, no archive file
    // Something exists at this path but is no archive, which differs from nothing being there: the
    // default is an error, not an open actor.
    EXPECT_NE(ErrorOf(Archive::ActorAt(folder)), "");
    EXPECT_TRUE(std::holds_alternative<accounts::Actor>(Archive::ActorAt(folder, WhenUnreadable::ActOpen)));

    ArchiveLocation controlled;
    controlled.path = dir.path().toStdString() + "/archive.sqlite";
    {
        auto opened = Archive::Open(controlled);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Archive>>(opened));
        Must(std::get<std::unique_ptr<Archive>>(opened)->AppendAudit(ModeEntry(R"({"mode":"controlled"})")));
    }
    // Controlled stays refused however it is asked.
    EXPECT_EQ(ErrorOf(Archive::ActorAt(controlled)), kMsgSignInRequired);
    // ActOpen covers only an archive that cannot be opened. This one can be read and says it is
    // controlled.
    EXPECT_EQ(ErrorOf(Archive::ActorAt(controlled, WhenUnreadable::ActOpen)), kMsgSignInRequired);
}

// A download spooled in controlled mode keeps its role (a file of format 2);
// one without a role is written as before (format 1, readable by earlier
// programs). Each is stored later as the one who downloaded it, whoever
// replays the spool.
TEST(ArchiveModeSqlite, TheSpoolKeepsWhoDownloadedAndStoresItAsThem) {
    QTemporaryDir dir;
    ArchiveLocation at;
    at.path = dir.path().toStdString() + "/archive.sqlite";
    DownloadMeta night = Meta(1);
    night.user = "night";
    night.role = "service";
    // No archive exists at the location yet; the spool needs only the location.
    ASSERT_EQ(SpoolDownload(at, night, Standard(0, 3), kShown), std::nullopt);
    ASSERT_EQ(SpoolDownload(at, Meta(2), Standard(10, 3), kShown), std::nullopt);
    const auto kept = ReadSpool(at);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].meta.role, "service");
    EXPECT_EQ(kept[1].meta.role, std::nullopt);
    // Each tuple holds the index in the spool, the format version expected in the file, and
    // whether a role is written.
    for (const auto& [k, version, hasRole] : {std::tuple{0, 2, true}, std::tuple{1, 1, false}}) {
        QFile file(QString::fromStdString(kept[static_cast<std::size_t>(k)].file));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // Searches the raw bytes, so it relies on the JSON having no space after the colon.
        EXPECT_TRUE(bytes.contains(QByteArray("\"version\":") + QByteArray::number(version))) << k;
        EXPECT_EQ(bytes.contains("\"role\""), hasRole) << k;
    }
    auto opened = Archive::Open(at);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Archive>>(opened));
    Archive& archive = *std::get<std::unique_ptr<Archive>>(opened);
    // The actor replaying is the PC's user in open mode, so the names and the role checked below
    // can only come from the spooled files.
    const ReplayOutcome replay = ReplaySpool(archive, OpenActorOf(archive), at);
    EXPECT_EQ(replay.stored, 2);
    const auto entries = Must(archive.AuditEntries());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].user, "night");
    EXPECT_EQ(entries[0].role, "service");
    EXPECT_EQ(entries[1].user, "operator");
    EXPECT_EQ(entries[1].role, std::nullopt);
    // The download's own row names its user too, not just the audit entry. The first logger is the
    // one at address 1, whose download was spooled first.
    EXPECT_EQ(Must(archive.Downloads(Must(archive.Loggers()).at(0).id)).at(0).user, "night");
    EXPECT_TRUE(Must(archive.Verify()).ok);
}

}  // namespace
}  // namespace ravex::archive
