// What Verify() finds when the archive file is edited behind the program's
// back: an archive made by the program itself (loggers named three ways,
// overlapping downloads, entries of logger writes), then one edit per case
// through a connection of its own, as anyone who can write the file could.
// Some edits leave a database that holds together by itself (the end cut
// off, the chains hashed again, an entry forged onto them): nothing inside
// the file can tell those, only the signed checkpoints. Each case runs on
// an archive made without a site key (those pass, as they always did, not
// anchored) and on one made with it (every edit found, and its kind).
#include <gtest/gtest.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QVariant>
#include <QtSql/QSqlDatabase>
#include <QtSql/QSqlError>
#include <QtSql/QSqlQuery>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/chain_hash.h"
#include "signing/site_key.h"
#include "operations/audit.h"
#include "support/records.h"

namespace ravex::archive {
namespace {

using protocol::LoggerKind;

// Unwraps a Result. The text alternative is taken as the error and reported as a non-fatal
// failure, and a default-built T goes back so that the caller runs on to its own checks. T has to
// be default constructible and cannot be std::string itself, since get_if by type needs that type
// exactly once in the variant.
template <typename T>
T Must(Result<T> r) {
    if (auto* e = std::get_if<std::string>(&r)) {
        ADD_FAILURE() << *e;
        return T{};
    }
    // std::get on the named parameter gives an lvalue, so without the move the value would be
    // copied out.
    return std::move(std::get<T>(r));
}

// Minute n counted from 2024-03-01 00:00, as the text the record helpers take. n = 1500 gives day
// 1 + 1500 / 1440 = 2, hour 25 % 24 = 1 and minute 0. Nothing carries into the month, so n has to
// stay below 31 * 1440 = 44640.
std::string TimeText(int n) {
    char text[64];
    std::snprintf(text, sizeof text, "%d年%02d月%02d日%02d时%02d分", 2024, 3, 1 + n / 1440,
                  n / 60 % 24, n % 60);
    return text;
}
// Goes through the same text as the records of minute n and then through StoredStamp, so that the
// result can be compared with the stamp column in the SQL of the cases.
std::string Stamp(int n) {
    return StoredStamp(ravex::test::StampOfText(TimeText(n)));
}

// Both values depend on n alone, so two downloads that cover the same minute bring the same
// record, which is what makes them overlap. Minute 15 gives (15 - 200) / 10 = -18.5 and 1.5. The
// bulk bytes hold first and count ("bulk 10+20"), so they differ between downloads even where the
// records do not.
device::DownloadedHistory Standard(int first, int count) {
    device::DownloadedHistory h;
    for (int n = first; n < first + count; ++n)
        h.records.push_back(
            ravex::test::StandardRecordOf(TimeText(n), (n % 400 - 200) / 10.0, (n % 1000) / 10.0));
    const std::string bulk = "bulk " + std::to_string(first) + "+" + std::to_string(count);
    h.bulk.assign(bulk.begin(), bulk.end());
    return h;
}

// The day is pasted after a literal 0, so it has to be a single digit from 1 to 9. loggerName
// keeps its default here; a download that names its logger sets it afterwards, as the fixture does
// for C.
DownloadMeta Meta(int address, std::string link, LoggerKind kind, int day) {
    DownloadMeta m;
    m.whenUtc = "2024-03-0" + std::to_string(day) + "T08:00:00Z";
    m.user = "operator";
    m.link = std::move(link);
    m.address = address;
    m.kind = kind;
    return m;
}

// The fixture's loggers and downloads, by the ids a fresh file gives them.
//   logger 1 (A): th at 1, COM 3; downloads 1 (minutes 0..19), 2 (10..29),
//                 5 (25..34); named "冷库 A" through NameLogger after 4.
//   logger 2 (B): single at 2, 192.168.1.20:5000, download 3; never named.
//   logger 3 (C): a label network at 5, named "冷库 1" by its download 4.
// Then a clock written to A (between 4 and 5) and B's history cleared (last).
void MakeFixture(const std::string& path) {
    ArchiveLocation at;
    at.path = path;
    auto opened = Archive::Open(at);
    // An ASSERT leaves only the function it stands in, so a failure here ends MakeFixture but not
    // its caller.
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Archive>>(opened))
        << std::get<std::string>(opened);
    Archive& archive = *std::get<std::unique_ptr<Archive>>(opened);
    const DownloadMeta a = Meta(1, "COM 3", LoggerKind::TemperatureHumidity, 2);
    const DownloadMeta b = Meta(2, "192.168.1.20:5000", LoggerKind::SingleTemperature, 2);
    DownloadMeta c = Meta(5, "192.168.1.20:5000", LoggerKind::Label, 2);
    // Naming the logger through its download, not through NameLogger, gives the second way a
    // logger gets a name. C shares B's link and is told apart by address and kind.
    c.loggerName = "冷库 1";
    device::DownloadedHistory labels;
    // The ids and the record lists go by the same index: label 7 has the first three records,
    // label 3 the two after them. Just one record of label 7 has alarm 1, and the case that edits
    // a label record's alarm finds its row by that.
    labels.labelIds = {7, 3};
    labels.labels = {{ravex::test::LabelRecordOf(TimeText(0), 4.5, -100.0, 0),
                      ravex::test::LabelRecordOf(TimeText(1), 9.1, -100.0, 1),
                      ravex::test::LabelRecordOf(TimeText(2), 9.3, -100.0, 0)},
                     {ravex::test::LabelRecordOf(TimeText(0), -18.2, 40.0, 2),
                      ravex::test::LabelRecordOf(TimeText(1), -18.4, 41.5, 0)}};
    labels.bulk = {'l', 'b'};
    const accounts::Actor actor = std::get<accounts::Actor>(archive.OpenActor());
    const operations::Acting by = operations::Acting::As(actor);
    // The ids are asserted because the edits in Cases() name rows by literal id. Download 1 stores
    // minutes 0..19. Download 2 covers 10..29, of which 10..19 are already there, so it brings 20
    // records and 10 new ones; a later case rewrites that "new":10 in its audit entry.
    ASSERT_EQ(Must(archive.StoreDownload(actor, a, Standard(0, 20), "通信成功")).downloadId, 1);
    ASSERT_EQ(Must(archive.StoreDownload(actor, a, Standard(10, 20), "通信成功")).downloadId, 2);
    ASSERT_EQ(Must(archive.StoreDownload(actor, b, Standard(0, 8), "通信成功")).downloadId, 3);
    ASSERT_EQ(Must(archive.StoreDownload(actor, c, labels, "通信成功")).loggerId, 3);
    Must(archive.NameLogger(actor, 1, "冷库 A"));
    const operations::Origin toA{"COM 3", 1};
    operations::Write clock{&operations::kWriteClock,
                            operations::ClockValues(protocol::ClockTime{2024, 3, 3, 9, 0, 0})};
    ASSERT_EQ(operations::AuditWrite(archive, by, toA, clock, "设置成功"), std::nullopt);
    DownloadMeta again = Meta(1, "COM 3", LoggerKind::TemperatureHumidity, 4);
    // Address, link and kind are those of download 1, so this has to land on logger 1 although
    // that logger has been named in between. Minutes 25..29 are known from download 2 and 30..34
    // are new: 10 records, 5 of them new.
    ASSERT_EQ(Must(archive.StoreDownload(actor, again, Standard(25, 10), "通信成功")).loggerId, 1);
    const operations::Origin toB{"192.168.1.20:5000", 2};
    operations::Write clear{&operations::kClearHistory, operations::ClearHistoryValues()};
    // This has to stay the last write: its entry, number 9, comes after the entry of download 5,
    // so deleting that entry alone leaves a gap in the middle of the audit chain and not a shorter
    // chain.
    ASSERT_EQ(operations::AuditWrite(archive, by, toB, clear, "清除成功"), std::nullopt);
    // The archive has to verify before anything is edited, or a case could pass on damage that the
    // fixture brought with it.
    const VerifyResult v = Must(archive.Verify());
    ASSERT_TRUE(v.ok) << v.table << " " << v.id << ": " << v.what;
    // Five downloads; an entry each, the two namings, the two writes.
    EXPECT_EQ(v.downloads, 5);
    // Logger 1's newest download can stand for the head of the whole chain because download 5, the
    // last one made, belongs to it.
    EXPECT_EQ(v.downloadsHead, Must(archive.Downloads(1)).back().hash);
    EXPECT_EQ(v.auditEntries, 9);
    EXPECT_EQ(v.auditHead, Must(archive.AuditEntries()).back().hash);
}

// A connection of its own to the file: SQL as anyone with the file can run it.
class Raw {
  public:
    // Qt keeps its connections in one registry by name, and adding a name again replaces the
    // connection that had it. The counter gives each Raw a name of its own.
    explicit Raw(const std::string& path) : name_("raw-" + QString::number(++counter_)) {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name_);
        db.setDatabaseName(QString::fromStdString(path));
        EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
    }
    ~Raw() {
        {
            // The handle lives in a block of its own because removeDatabase wants no QSqlDatabase
            // of that connection left alive. Passing false keeps database() from opening a
            // connection that is not open.
            QSqlDatabase db = QSqlDatabase::database(name_, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name_);
    }
    // A copy would hold the same name, and the first of the two to be destroyed would remove the
    // connection under the other.
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;

    // Looked up by name at each use and not kept as a member: a member would still be alive when
    // the destructor's body calls removeDatabase.
    QSqlDatabase Db() const { return QSqlDatabase::database(name_, false); }

    // Statements split at ';' (no fixture text holds one).
    void Exec(const std::string& sql) {
        // The SQLite driver of Qt runs one statement per exec, hence the split. A failed statement
        // is reported and the next ones still run. An UPDATE or DELETE that matches no row counts
        // as success here, and shows only later, when Verify() does not find the damage the case
        // expects.
        for (const QString& one : QString::fromStdString(sql).split(';', Qt::SkipEmptyParts)) {
            // SkipEmptyParts drops empty pieces but not blank ones, such as the space left after a
            // closing semicolon.
            if (one.trimmed().isEmpty())
                continue;
            QSqlQuery q(Db());
            EXPECT_TRUE(q.exec(one)) << one.toStdString() << ": " << q.lastError().text().toStdString();
        }
    }
    // First column of the first row. A query that gives no row is reported as a failure, and the
    // caller then gets an invalid QVariant, which converts to 0 or to an empty text.
    QVariant Value(const std::string& sql) {
        QSqlQuery q(Db());
        EXPECT_TRUE(q.exec(QString::fromStdString(sql)) && q.next()) << sql;
        return q.value(0);
    }

    // Every download hashed again in id order over the records its runs
    // give, as the program hashes them: an edit made consistent.
    void RehashDownloads() {
        QSqlQuery q(Db());
        q.setForwardOnly(true);
        // The columns are read by position below, so this list and the indexes 0 to 11 have to
        // change together. The order by id is the order of the chain.
        EXPECT_TRUE(q.exec(
            "SELECT id, logger_id, downloaded_at, pc_user, link, address, kind, hardware_version,"
            " software_version, record_count, new_record_count, bulk_sha256 FROM downloads ORDER BY id"));
        std::vector<Download> all;
        while (q.next()) {
            Download d;
            d.id = q.value(0).toLongLong();
            d.loggerId = q.value(1).toLongLong();
            d.whenUtc = q.value(2).toString().toStdString();
            d.user = q.value(3).toString().toStdString();
            d.link = q.value(4).toString().toStdString();
            d.address = q.value(5).toInt();
            // The dereference needs a kind text that parses. The cases that store 'x' as a kind do
            // not rehash, so they never get here.
            d.kind = *protocol::ParseLoggerKind(q.value(6).toString().toStdString());
            // A NULL version leaves the field at its default and is not turned into an empty text.
            if (!q.value(7).isNull())
                d.hardwareVersion = q.value(7).toString().toStdString();
            if (!q.value(8).isNull())
                d.softwareVersion = q.value(8).toString().toStdString();
            d.recordCount = q.value(9).toInt();
            d.newRecordCount = q.value(10).toInt();
            d.bulkSha256 = q.value(11).toString().toStdString();
            all.push_back(d);
        }
        // The rows are all in memory by now. Finishing the SELECT here keeps it from being open on
        // downloads while the loop below updates that same table.
        q.finish();
        // The first row links to kGenesisHash and each later one to the hash just computed for the
        // row before it, not to the one stored there. Rows before the first edited one come out
        // with the hashes they already had, so an appended row alone changes nothing older.
        std::string prev = kGenesisHash;
        for (Download& d : all) {
            d.prevHash = prev;
            QCryptographicHash hash(QCryptographicHash::Sha256);
            Canon c;
            AddDownloadHead(c, d);
            QSqlQuery r(Db());
            // A run stands for a stretch of consecutive record ids, and seq is the place of its
            // first record in the download. With seq 5 and first_record_id 44, record 46 gets the
            // place 5 + 46 - 44 = 7. The id range is half open, so a run of 5 from 44 ends at 48.
            // Ordering by seq and then id gives the records in download order even when a later
            // run points at older ids, as with known records.
            r.prepare(
                "SELECT run.seq + r.id - run.first_record_id, r.logger_id, r.label_id, r.stamp,"
                " r.channel1, r.channel2, r.alarm FROM download_runs run JOIN records r ON r.id >="
                " run.first_record_id AND r.id < run.first_record_id + run.record_count"
                " WHERE run.download_id = ? ORDER BY run.seq, r.id");
            r.addBindValue(qlonglong(d.id));
            EXPECT_TRUE(r.exec());
            while (r.next()) {
                LinkedRecord one;
                // Logger and label are taken from the record's own row and not from the download,
                // so the hash follows the records as they now stand.
                one.loggerId = r.value(1).toLongLong();
                one.record.labelId = r.value(2).toInt();
                one.record.stamp = r.value(3).toString().toStdString();
                // NULL has to stay apart from 0, which is a valid reading, so the field is set
                // only when the column holds something.
                if (!r.value(4).isNull())
                    one.record.channel1 = r.value(4).toLongLong();
                if (!r.value(5).isNull())
                    one.record.channel2 = r.value(5).toLongLong();
                if (!r.value(6).isNull())
                    one.record.alarm = r.value(6).toInt();
                // The place goes in with the record, so the same records in another order give
                // another hash.
                AddRecord(c, r.value(0).toLongLong(), one);
            }
            // One digest covers the download's head and then its records, which is why a changed
            // record shows as damage of the downloads that contain it. It is stored as lower-case
            // hex.
            c.FeedInto(hash);
            d.hash = hash.result().toHex().toStdString();
            QSqlQuery u(Db());
            // Only the two hash columns are written. The edit that came before stays as it is, and
            // the checkpoints file beside the archive is not touched, so it still speaks of the
            // old hashes.
            u.prepare("UPDATE downloads SET prev_hash = ?, hash = ? WHERE id = ?");
            u.addBindValue(QString::fromStdString(d.prevHash));
            u.addBindValue(QString::fromStdString(d.hash));
            u.addBindValue(qlonglong(d.id));
            EXPECT_TRUE(u.exec());
            // Has to be the new hash: with the stored one the next row would link to a value that
            // no longer exists in the table.
            prev = d.hash;
        }
    }

    // Every audit entry hashed again in id order.
    void RehashAudit() {
        QSqlQuery q(Db());
        q.setForwardOnly(true);
        // As with the downloads, the columns are read by position. The three that may be NULL come
        // last, at 8, 9 and 10.
        EXPECT_TRUE(q.exec("SELECT id, logged_at, pc_user, link, address, operation, values_sent,"
                           " result, actor_role, reason, values_before FROM audit ORDER BY id"));
        std::vector<AuditEntry> all;
        while (q.next()) {
            AuditEntry a;
            a.id = q.value(0).toLongLong();
            a.whenUtc = q.value(1).toString().toStdString();
            a.user = q.value(2).toString().toStdString();
            a.link = q.value(3).toString().toStdString();
            a.address = q.value(4).toInt();
            a.operation = q.value(5).toString().toStdString();
            a.valuesSent = q.value(6).toString().toStdString();
            a.result = q.value(7).toString().toStdString();
            // Only the first pair spells out its type and the others take theirs from it, so the
            // three fields must share one type. A column that is NULL leaves its field at the
            // default and does not become an empty text.
            for (auto [column, field] : {std::pair{8, &a.role}, {9, &a.reason}, {10, &a.valuesBefore}}) {
                if (!q.value(column).isNull())
                    *field = q.value(column).toString().toStdString();
            }
            all.push_back(a);
        }
        q.finish();
        std::string prev = kGenesisHash;
        for (AuditEntry& a : all) {
            a.prevHash = prev;
            // AuditHash takes the whole entry, so prevHash has to be set before the call.
            a.hash = AuditHash(a);
            QSqlQuery u(Db());
            u.prepare("UPDATE audit SET prev_hash = ?, hash = ? WHERE id = ?");
            u.addBindValue(QString::fromStdString(a.prevHash));
            u.addBindValue(QString::fromStdString(a.hash));
            u.addBindValue(qlonglong(a.id));
            EXPECT_TRUE(u.exec());
            prev = a.hash;
        }
    }

  private:
    static inline int counter_ = 0;
    QString name_;
};

// Who can find an edit.
enum class FoundBy {
    Verify,       // the database contradicts itself: Verify() must name it
    // It holds together by itself: only the signed checkpoints tell, as
    // the end cut off, the chain hashed again, or entries without a checkpoint.
    Truncation,
    // A row already in the chain was changed and the hashes were made to fit it. With checkpoints
    // this is Damage::Recomputed, without them nothing is found.
    Recomputation,
    // Rows were appended with hashes that fit, while the older rows of the chain kept theirs. With
    // checkpoints this is Damage::Forged, without them nothing is found.
    Forgery,
    Nobody,       // no content changed (an entry's id alone, renumbered in order)
};

// One edit and what must come of it. The cases are written as positional aggregates, so one that
// sets then has to give table as well, as "" when no table is expected.
struct Case {
    // Shown with each failure of the case, through SCOPED_TRACE.
    const char* what;
    std::string sql;
    FoundBy by;
    const char* table = "";  // the table Verify() names, for FoundBy::Verify
    // Runs after sql and on the same connection, so it sees the edited rows. Empty when the edit
    // is left as it is, with hashes that may no longer fit.
    std::function<void(Raw&)> then = nullptr;
};

// An audit entry appended with a dummy hash, for the chain to be hashed again.
std::string ForgedAudit(const std::string& operation, const std::string& values,
                        const std::string& link = "COM 3", int address = 1) {
    // The arguments are pasted between single quotes, so they must hold neither a quote nor a
    // semicolon, at which Exec() splits. No id is given, so SQLite puts the entry at the end.
    // Role, reason and values before are not set. The text has no closing semicolon: a case that
    // adds a second statement puts one in front of it.
    return "INSERT INTO audit (logged_at, pc_user, link, address, operation, values_sent, result,"
           " prev_hash, hash) VALUES ('2024-03-05T08:00:00Z', 'qa', '" +
           link + "', " + std::to_string(address) + ", '" + operation + "', '" + values +
           "', '成功', '', '')";
}

// In parentheses so that it can be pasted after a comparison as a subquery. It is evaluated when
// the statement runs, against the table as it stands by then.
const std::string kLastAudit = "(SELECT MAX(id) FROM audit)";
// The entry of download 5, the last download (the entry after it is B's clear).
const std::string kEntryOf5 = "(SELECT id FROM audit WHERE values_sent LIKE '%\"download\":5%')";

// The edits are written against the ids of an untouched fixture, and each runs on a copy of its
// own, so no case sees what another did. Swaps go through a spare id (100 or 1000) because two
// rows can't hold the same id at any moment, not even between two statements.
std::vector<Case> Cases() {
    const auto rehashDownloads = [](Raw& raw) { raw.RehashDownloads(); };
    const auto rehashAudit = [](Raw& raw) { raw.RehashAudit(); };
    // The order of the two calls does not matter: the first reads downloads, runs and records, the
    // second reads only audit, and neither writes what the other reads.
    const auto rehashBoth = [](Raw& raw) {
        raw.RehashDownloads();
        raw.RehashAudit();
    };
    // Minute 15 lies in both 0..19 and 10..29 and is stored once, with download 1 as its first.
    // Moving its first download to 2 therefore names one that does contain it, and only the rule
    // that the first comes first is broken.
    const std::string a15 = "logger_id = 1 AND stamp = '" + Stamp(15) + "'";  // in 1 and 2
    // Minute 32 lies only in 25..34, so download 1 never had it. It is also the row to use where
    // an edit should touch a single download.
    const std::string a32 = "logger_id = 1 AND stamp = '" + Stamp(32) + "'";  // new in 5
    // The table given is the one Verify() reports, which is not always the one edited. A changed
    // record value shows in downloads, whose hash covers it, while columns such as
    // first_download_id or occurrence are reported under records. The same edit can appear twice,
    // once as it is and once rehashed: a changed result in entry 2 is a contradiction at first and
    // a Recomputation after. Rehashing does not help where another table still disagrees, as with
    // a naming entry that does not match loggers.
    return {
        // loggers
        {"A renamed in place without its naming entry", "UPDATE loggers SET name = '冷库 X' WHERE id = 1",
         FoundBy::Verify, "loggers"},
        {"A's name taken away in place", "UPDATE loggers SET name = NULL WHERE id = 1", FoundBy::Verify,
         "loggers"},
        {"B, never named, named in place", "UPDATE loggers SET name = '冷库 B' WHERE id = 2",
         FoundBy::Verify, "loggers"},
        {"C, named by its download, renamed in place", "UPDATE loggers SET name = '冷库 2' WHERE id = 3",
         FoundBy::Verify, "loggers"},
        {"A's address", "UPDATE loggers SET address = 9 WHERE id = 1", FoundBy::Verify, "loggers"},
        {"A's kind to another kind", "UPDATE loggers SET kind = 'dual' WHERE id = 1", FoundBy::Verify,
         "loggers"},
        {"A's kind to a text that is no kind", "UPDATE loggers SET kind = 'x' WHERE id = 1",
         FoundBy::Verify, "loggers"},
        {"A's link", "UPDATE loggers SET link = 'COM 4' WHERE id = 1", FoundBy::Verify, "loggers"},
        {"A and B swap ids",
         "UPDATE loggers SET id = 100 WHERE id = 1; UPDATE loggers SET id = 1 WHERE id = 2;"
         " UPDATE loggers SET id = 2 WHERE id = 100",
         FoundBy::Verify, "loggers"},
        {"a logger added that no download made",
         "INSERT INTO loggers (name, address, kind, link) VALUES (NULL, 7, 'th', 'COM 7')",
         FoundBy::Verify, "loggers"},
        {"B deleted", "DELETE FROM loggers WHERE id = 2", FoundBy::Verify, "downloads"},
        // downloads: every hashed column, and the rows
        {"a download's logger", "UPDATE downloads SET logger_id = 1 WHERE id = 3", FoundBy::Verify,
         "downloads"},
        {"a download's time", "UPDATE downloads SET downloaded_at = '2024-03-01T08:00:00Z' WHERE id = 2",
         FoundBy::Verify, "downloads"},
        {"a download's user", "UPDATE downloads SET pc_user = 'x' WHERE id = 2", FoundBy::Verify,
         "downloads"},
        {"a download's link", "UPDATE downloads SET link = 'COM 4' WHERE id = 2", FoundBy::Verify,
         "downloads"},
        {"a download's address", "UPDATE downloads SET address = 3 WHERE id = 2", FoundBy::Verify,
         "downloads"},
        {"a download's kind to another kind", "UPDATE downloads SET kind = 'dual' WHERE id = 2",
         FoundBy::Verify, "downloads"},
        {"a download's kind to a text that is no kind", "UPDATE downloads SET kind = 'x' WHERE id = 2",
         FoundBy::Verify, "downloads"},
        {"a download's hardware version", "UPDATE downloads SET hardware_version = 'HW 9' WHERE id = 2",
         FoundBy::Verify, "downloads"},
        {"a download's software version", "UPDATE downloads SET software_version = '' WHERE id = 2",
         FoundBy::Verify, "downloads"},
        {"a download's record count", "UPDATE downloads SET record_count = 19 WHERE id = 2",
         FoundBy::Verify, "downloads"},
        {"a download's new count", "UPDATE downloads SET new_record_count = 20 WHERE id = 2",
         FoundBy::Verify, "downloads"},
        {"a download's bulk hash", "UPDATE downloads SET bulk_sha256 = 'ab' WHERE id = 2",
         FoundBy::Verify, "downloads"},
        {"a download's previous hash", "UPDATE downloads SET prev_hash = hash WHERE id = 2",
         FoundBy::Verify, "downloads"},
        {"a download's hash", "UPDATE downloads SET hash = prev_hash WHERE id = 2", FoundBy::Verify,
         "downloads"},
        {"downloads 1 and 2 swap ids",
         "UPDATE downloads SET id = 100 WHERE id = 1; UPDATE downloads SET id = 1 WHERE id = 2;"
         " UPDATE downloads SET id = 2 WHERE id = 100",
         FoundBy::Verify, "downloads"},
        {"the last download deleted with its records, its entry kept",
         "DELETE FROM download_runs WHERE download_id = 5; DELETE FROM records WHERE "
         "first_download_id = 5; DELETE FROM downloads WHERE id = 5",
         FoundBy::Verify, "audit"},
        {"the last download and its entry deleted, the audit chain's end not",
         "DELETE FROM download_runs WHERE download_id = 5; DELETE FROM records WHERE "
         "first_download_id = 5; DELETE FROM downloads WHERE id = 5; DELETE FROM audit WHERE id = " +
             kEntryOf5,
         FoundBy::Verify, "audit"},
        {"both chains' ends cut off from the last download on",
         "DELETE FROM download_runs WHERE download_id = 5; DELETE FROM records WHERE "
         "first_download_id = 5; DELETE FROM downloads WHERE id = 5; DELETE FROM audit WHERE id >= " +
             kEntryOf5,
         FoundBy::Truncation},
        {"a download forged with its entry and hashed onto both chains",
         "INSERT INTO downloads (logger_id, downloaded_at, pc_user, link, address, kind,"
         " hardware_version, software_version, record_count, new_record_count, bulk_sha256,"
         " prev_hash, hash) SELECT logger_id, '2024-03-05T08:00:00Z', pc_user, link, address, kind,"
         " hardware_version, software_version, record_count, 0, bulk_sha256, '', '' FROM downloads"
         " WHERE id = 5; INSERT INTO download_runs SELECT 6, seq, first_record_id, record_count FROM"
         " download_runs WHERE download_id = 5; " +
             ForgedAudit(kOperationDownload, "{\"records\":10,\"new\":0,\"download\":6,\"logger\":1}"),
         FoundBy::Forgery, "", rehashBoth},
        // records
        {"a record's value", "UPDATE records SET channel1 = channel1 + 1 WHERE " + a15, FoundBy::Verify,
         "downloads"},
        {"a record's channel 2", "UPDATE records SET channel2 = NULL WHERE " + a15, FoundBy::Verify,
         "downloads"},
        {"a label record's alarm", "UPDATE records SET alarm = 3 WHERE logger_id = 3 AND label_id = 7"
         " AND alarm = 1", FoundBy::Verify, "downloads"},
        {"a record's stamp", "UPDATE records SET stamp = '2030-01-01 00:00' WHERE " + a32,
         FoundBy::Verify, "downloads"},
        {"a record's label", "UPDATE records SET label_id = 9 WHERE logger_id = 3 AND label_id = 3"
         " AND stamp = '" + Stamp(1) + "'", FoundBy::Verify, "downloads"},
        {"a record moved to another logger", "UPDATE records SET logger_id = 2 WHERE " + a32,
         FoundBy::Verify, "downloads"},
        {"a record's first download moved to a later download that has it",
         "UPDATE records SET first_download_id = 2 WHERE " + a15, FoundBy::Verify, "records"},
        {"a record's first download moved to an earlier download that lacks it",
         "UPDATE records SET first_download_id = 1 WHERE " + a32, FoundBy::Verify, "records"},
        {"a record's first download moved to another logger's download",
         "UPDATE records SET first_download_id = 3 WHERE " + a32, FoundBy::Verify, "records"},
        {"a record's first download moved to none", "UPDATE records SET first_download_id = 99 WHERE " + a32,
         FoundBy::Verify, "records"},
        {"a record's occurrence", "UPDATE records SET occurrence = 1 WHERE " + a15, FoundBy::Verify,
         "records"},
        {"a record's value kept as a fraction the program reads as the same tenths",
         "UPDATE records SET channel1 = channel1 + 0.25 WHERE " + a15, FoundBy::Verify, "records"},
        {"a record deleted", "DELETE FROM records WHERE " + a32, FoundBy::Verify, "downloads"},
        {"a record no download brought",
         "INSERT INTO records (logger_id, label_id, stamp, channel1, occurrence, first_download_id)"
         " VALUES (1, 0, '2030-01-01 00:00', 1, 0, 5)",
         FoundBy::Verify, "records"},
        {"two records of a download swap ids",
         "UPDATE records SET id = 1000 WHERE id = 3; UPDATE records SET id = 3 WHERE id = 4;"
         " UPDATE records SET id = 4 WHERE id = 1000",
         FoundBy::Verify, "downloads"},
        {"a record's value with the downloads chain hashed again",
         "UPDATE records SET channel1 = channel1 + 1 WHERE " + a15, FoundBy::Recomputation, "",
         rehashDownloads},
        // download_runs
        {"a run one record shorter",
         "UPDATE download_runs SET record_count = record_count - 1 WHERE download_id = 2",
         FoundBy::Verify, "downloads"},
        {"a run shifted by one record",
         "UPDATE download_runs SET first_record_id = first_record_id + 1 WHERE download_id = 1",
         FoundBy::Verify, "downloads"},
        {"a run's place in its download",
         "UPDATE download_runs SET seq = seq + 1 WHERE download_id = 2 AND seq = "
         "(SELECT MAX(seq) FROM download_runs WHERE download_id = 2)",
         FoundBy::Verify, "downloads"},
        {"a run moved to another download", "UPDATE download_runs SET download_id = 4, seq = 50 WHERE download_id = 3",
         FoundBy::Verify, "downloads"},
        {"a run deleted", "DELETE FROM download_runs WHERE download_id = 3", FoundBy::Verify,
         "downloads"},
        {"a run of no download added",
         "INSERT INTO download_runs VALUES (99, 0, 1, 5)", FoundBy::Verify, "download_runs"},
        {"a run added to a download",
         "INSERT INTO download_runs VALUES (3, 100, 1, 5)", FoundBy::Verify, "downloads"},
        // audit: every hashed column, and the rows
        {"an entry's time", "UPDATE audit SET logged_at = '2024-03-09T00:00:00Z' WHERE id = 2",
         FoundBy::Verify, "audit"},
        {"an entry's user", "UPDATE audit SET pc_user = 'x' WHERE id = 2", FoundBy::Verify, "audit"},
        {"an entry's link", "UPDATE audit SET link = 'COM 9' WHERE id = 2", FoundBy::Verify, "audit"},
        {"an entry's address", "UPDATE audit SET address = 9 WHERE id = 2", FoundBy::Verify, "audit"},
        {"an entry's operation", "UPDATE audit SET operation = '设置时钟' WHERE id = 2", FoundBy::Verify,
         "audit"},
        {"an entry's values", "UPDATE audit SET values_sent = '{}' WHERE id = 2", FoundBy::Verify,
         "audit"},
        {"an entry's result", "UPDATE audit SET result = '失败' WHERE id = 2", FoundBy::Verify, "audit"},
        {"an entry given a role", "UPDATE audit SET actor_role = 'admin' WHERE id = 2", FoundBy::Verify,
         "audit"},
        {"an entry given a reason", "UPDATE audit SET reason = '校准' WHERE id = 2", FoundBy::Verify,
         "audit"},
        {"an entry given values before", "UPDATE audit SET values_before = '{}' WHERE id = 2",
         FoundBy::Verify, "audit"},
        {"an entry's previous hash", "UPDATE audit SET prev_hash = hash WHERE id = 2", FoundBy::Verify,
         "audit"},
        {"an entry's hash", "UPDATE audit SET hash = prev_hash WHERE id = 2", FoundBy::Verify, "audit"},
        {"an entry in the middle deleted", "DELETE FROM audit WHERE id = 2", FoundBy::Verify, "audit"},
        {"two entries swap ids",
         "UPDATE audit SET id = 100 WHERE id = 1; UPDATE audit SET id = 1 WHERE id = 2;"
         " UPDATE audit SET id = 2 WHERE id = 100",
         FoundBy::Verify, "audit"},
        {"an entry added with no hash", ForgedAudit("设置时钟", "{}"), FoundBy::Verify, "audit"},
        {"the last entry deleted", "DELETE FROM audit WHERE id = " + kLastAudit, FoundBy::Truncation},
        {"the last entry renumbered in order", "UPDATE audit SET id = id + 100 WHERE id = " + kLastAudit,
         FoundBy::Nobody},
        {"an entry forged and hashed onto the chain", ForgedAudit("设置时钟", "{\"clock\":\"x\"}"),
         FoundBy::Forgery, "", rehashAudit},
        {"a naming entry forged and hashed onto the chain, the name kept",
         ForgedAudit(kOperationName, "{\"logger\":1,\"old\":\"冷库 A\",\"new\":\"冷库 X\"}"),
         FoundBy::Verify, "loggers", rehashAudit},
        {"a naming entry forged and hashed onto the chain, the name changed with it",
         ForgedAudit(kOperationName, "{\"logger\":1,\"old\":\"冷库 A\",\"new\":\"冷库 X\"}") +
             "; UPDATE loggers SET name = '冷库 X' WHERE id = 1",
         FoundBy::Forgery, "", rehashAudit},
        {"a naming entry for no logger forged and hashed onto the chain",
         ForgedAudit(kOperationName, "{\"logger\":9,\"old\":null,\"new\":\"冷库 X\"}"),
         FoundBy::Verify, "audit", rehashAudit},
        {"an entry's result with the audit chain hashed again",
         "UPDATE audit SET result = '失败' WHERE id = 2", FoundBy::Recomputation, "", rehashAudit},
        {"a download entry's counts with the audit chain hashed again",
         "UPDATE audit SET values_sent = replace(values_sent, '\"new\":10', '\"new\":9') WHERE id = 2",
         FoundBy::Verify, "audit", rehashAudit},
        {"a download entry's logger with the audit chain hashed again",
         "UPDATE audit SET values_sent = replace(values_sent, '\"logger\":1', '\"logger\":2') WHERE id = 2",
         FoundBy::Verify, "audit", rehashAudit},
    };
}

class VerifyEdits : public ::testing::Test {
  protected:
    // Runs once for the suite. The two archives made here are only copied from later on, never
    // edited, so the tests can run in any order.
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir;
        ASSERT_TRUE(dir_->isValid());
        // The fixture without a key where none is; the anchored one with
        // the key that Verify() then finds the certificate of.
        qputenv("RAVEXTOOL_KEY_DIR", QFile::encodeName(dir_->path() + "/none"));
        MakeFixture(Fixture());
        const std::string keys = dir_->path().toStdString() + "/keys";
        // The key has to exist, and the variable has to point at it, before the second archive is
        // made, since the checkpoints are written while the archive is being filled.
        ASSERT_EQ(signing::InitSiteKey(keys, "测试站点", ""), std::nullopt);
        // Stays set for the tests, so the archives without checkpoints are verified with the key
        // in place too. What sets them apart is the absent checkpoints file, not the key.
        qputenv("RAVEXTOOL_KEY_DIR", QByteArray::fromStdString(keys));
        MakeFixture(Anchored());
    }
    static void TearDownTestSuite() {
        // Keeps the setting from reaching suites that run later in the same process.
        qunsetenv("RAVEXTOOL_KEY_DIR");
        // Deleting the QTemporaryDir removes the directory with the archives, the keys and every
        // edited copy.
        delete dir_;
        dir_ = nullptr;
    }
    static std::string Fixture() { return dir_->path().toStdString() + "/fixture.sqlite"; }
    static std::string Anchored() { return dir_->path().toStdString() + "/anchored.sqlite"; }
    // Static because the suite's set-up is static and each test gets a fixture object of its own.
    static inline QTemporaryDir* dir_ = nullptr;
};

TEST_F(VerifyEdits, EveryEditIsFoundAndTheCheckpointsTellItsKind) {
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<Case> cases = Cases();
    for (const bool anchored : {false, true}) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.what) + (anchored ? " (anchored)" : " (not anchored)"));
        // QFile::copy does not overwrite, so each pair of case and mode needs its own name: case
        // 12 gives case12.sqlite and case12a.sqlite.
        const std::string path = dir_->path().toStdString() + "/case" + std::to_string(i) +
                                 (anchored ? "a" : "") + ".sqlite";
        const std::string from = anchored ? Anchored() : Fixture();
        ASSERT_TRUE(QFile::copy(QString::fromStdString(from), QString::fromStdString(path)));
        // The file of checkpoints goes with the archive, as it lies beside it.
        EXPECT_EQ(QFile::exists(QString::fromStdString(from + ".checkpoints")), anchored);
        if (anchored) {
            // Copied as it is and left alone by the edits, so it still vouches for the archive as
            // it was before.
            ASSERT_TRUE(QFile::copy(QString::fromStdString(from + ".checkpoints"),
                                    QString::fromStdString(path + ".checkpoints")));
        }
        std::int64_t downloads = 0, entries = 0;
        std::string downloadsHead, auditHead;
        {
            // The block closes this connection before the archive is opened, so Verify() meets an
            // edit that is fully in the file.
            Raw raw(path);
            raw.Exec(c.sql);
            if (c.then)
                c.then(raw);
            // Taken after the edit and the rehash, since Verify() has to report the chains as it
            // finds them, not as the fixture left them. With the last entry cut off, 8 entries are
            // expected and not 9.
            downloads = raw.Value("SELECT COUNT(*) FROM downloads").toLongLong();
            entries = raw.Value("SELECT COUNT(*) FROM audit").toLongLong();
            downloadsHead = raw.Value("SELECT hash FROM downloads ORDER BY id DESC LIMIT 1").toString().toStdString();
            auditHead = raw.Value("SELECT hash FROM audit ORDER BY id DESC LIMIT 1").toString().toStdString();
        }
        ArchiveLocation at;
        at.path = path;
        auto opened = Archive::Open(at, OpenMode::ReadOnly);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Archive>>(opened))
            << std::get<std::string>(opened);
        const VerifyResult v = Must(std::get<std::unique_ptr<Archive>>(opened)->Verify());
        // The heads it checked, found or not: what an auditor compares later.
        EXPECT_EQ(v.downloads, downloads);
        EXPECT_EQ(v.downloadsHead, downloadsHead);
        EXPECT_EQ(v.auditEntries, entries);
        EXPECT_EQ(v.auditHead, auditHead);
        // Stays None for Nobody in both modes and, without checkpoints, for the three kinds that
        // hold together by themselves.
        Damage expected = Damage::None;
        switch (c.by) {
            // The same in both modes: the contradiction lies in the database, and checkpoints must
            // not change how it is named.
            case FoundBy::Verify: expected = Damage::Edited; break;
            case FoundBy::Truncation: expected = anchored ? Damage::Truncated : Damage::None; break;
            case FoundBy::Recomputation: expected = anchored ? Damage::Recomputed : Damage::None; break;
            case FoundBy::Forgery: expected = anchored ? Damage::Forged : Damage::None; break;
            case FoundBy::Nobody: break;
        }
        EXPECT_EQ(v.damage, expected) << v.table << " " << v.id << ": " << v.what;
        EXPECT_EQ(v.ok, expected == Damage::None) << v.table << " " << v.id << ": " << v.what;
        if (c.by == FoundBy::Verify) {
            // Compared for this kind only, as the other cases give no table.
            EXPECT_EQ(v.table, c.table) << v.id << ": " << v.what;
        }
        if (!v.ok) {
            EXPECT_FALSE(v.what.empty());
        }
        // Anchored at the archive's newest checkpoint, found or not.
        EXPECT_EQ(v.anchor.has_value(), anchored);
        EXPECT_FALSE(v.signaturesUnchecked);
    }
    }
}

// An archive of the program before download entries named their logger:
// a logger named by its download had no naming entry then. Its name is
// taken as it stands (nothing in the file tells the name it was made
// with), and the archive verifies as it did; its other places are checked.
TEST_F(VerifyEdits, AnArchiveOfTheProgramBeforeVerifiesAsItDid) {
    ASSERT_FALSE(HasFatalFailure());
    const std::string path = dir_->path().toStdString() + "/before.sqlite";
    ASSERT_TRUE(QFile::copy(QString::fromStdString(Fixture()), QString::fromStdString(path)));
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to return
    // one. If the archive did not open, the std::get below throws and ends the test.
    auto verify = [&](const std::string& file) {
        ArchiveLocation at;
        at.path = file;
        auto opened = Archive::Open(at, OpenMode::ReadOnly);
        EXPECT_TRUE(std::holds_alternative<std::unique_ptr<Archive>>(opened));
        return Must(std::get<std::unique_ptr<Archive>>(opened)->Verify());
    };
    {
        Raw raw(path);
        // Takes out the naming entry that C's download made. A's also has a null old name, so the
        // new name in the pattern is what spares it.
        raw.Exec("DELETE FROM audit WHERE operation = '" + std::string(kOperationName) +
                 "' AND values_sent LIKE '%\"old\":null,\"new\":\"冷库 1\"%'");
        // Turns the end of a download entry from "download":3,"logger":2} into "download":3}. The
        // closing brace is part of the match, so this works only while logger is the last key; the
        // count below fails if that changes.
        for (int logger = 1; logger <= 3; ++logger)
            raw.Exec("UPDATE audit SET values_sent = replace(values_sent, ',\"logger\":" +
                     std::to_string(logger) + "}', '}') WHERE operation = '" + kOperationDownload + "'");
        EXPECT_EQ(raw.Value("SELECT COUNT(*) FROM audit WHERE values_sent LIKE '%\"download\"%\"logger\"%'")
                      .toInt(),
                  0);
        // The deleted entry left a gap and the changed values no longer fit their hashes. Both
        // have to be mended, or Verify() would report the audit chain and not what this test is
        // about. It starts from the archive without checkpoints, where a rehashed chain is not
        // noticed.
        raw.RehashAudit();
    }
    const VerifyResult v = verify(path);
    EXPECT_TRUE(v.ok) << v.table << " " << v.id << ": " << v.what;
    const struct {
        const char* sql;
        bool found;
    } edits[] = {
        {"UPDATE loggers SET name = '冷库 2' WHERE id = 3", false},  // made with the name, no entry
        {"UPDATE loggers SET name = '冷库 X' WHERE id = 1", true},   // named by an entry since
        {"UPDATE loggers SET link = 'COM 9' WHERE id = 3", true},
    };
    // Has to be a reference: the file number is the distance of e from the start of the array (0,
    // 1, 2), which a copy would not give.
    for (const auto& e : edits) {
        SCOPED_TRACE(e.sql);
        const std::string edited = path + "." + std::to_string(&e - edits);
        ASSERT_TRUE(QFile::copy(QString::fromStdString(path), QString::fromStdString(edited)));
        {
            Raw raw(edited);
            raw.Exec(e.sql);
        }
        const VerifyResult after = verify(edited);
        // The edit that goes unfound must leave the archive verifying as a whole, not just leave
        // loggers unnamed in the result.
        EXPECT_EQ(after.ok, !e.found) << after.table << " " << after.id << ": " << after.what;
        if (e.found) {
            EXPECT_EQ(after.table, "loggers");
        }
    }
}

}  // namespace
}  // namespace ravex::archive
