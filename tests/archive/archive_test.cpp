// The archive on a real SQLite file and on a real PostgreSQL server. Stored
// values are changed behind its back with the sqlite3 and psql tools.
#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "archive/archive.h"
#include "archive/session.h"
#include "archive/archive_fixture.h"
#include "archive/spool.h"
#include "archive/pg_server.h"
#include "archive/scoped_env.h"
#include "support/records.h"

namespace ravex::archive {
namespace {

// Each pass opens the archive at the same location again, so the second pass adds its logger
// beside the first's, and the two loggers counted after the loop rest on that. Readings come back
// as whole tenths: -12.3 as -123, 55.2 as 552.
TEST_P(ArchiveTest, StandardDownloadReadsBackExactly) {
    // A one-channel logger has no channel 2; the others keep it.
    for (auto [kind, address, channel2] : {std::tuple{LoggerKind::TemperatureHumidity, 1, true},
                                           std::tuple{LoggerKind::SingleTemperature, 2, false}}) {
        SCOPED_TRACE(protocol::LoggerKindName(kind));
        auto archive = Open();
        ASSERT_TRUE(archive);
        device::DownloadedHistory h;
        // The three records reach the edges of the scale: 0.1 must become 1 and -0.1 must become
        // -1, not 0, and 3276.7 becomes 32767, the largest signed 16-bit number. Plain truncation
        // of a product such as -12.3 * 10 could land one tenth off, which the exact comparison
        // below would show.
        h.records = {ravex::test::StandardRecordOf(TimeText(0), -12.3, 55.2),
                     ravex::test::StandardRecordOf(TimeText(1), 0.0, 0.1),
                     ravex::test::StandardRecordOf(TimeText(2), 3276.7, -0.1)};
        // These bytes have no relation to the records above, and the store takes them all the
        // same. They are a short, well-known input, so the digest expected in the download's row
        // can be written out as a constant.
        h.bulk = {'a', 'b', 'c'};
        DownloadMeta meta = Meta(address, "192.168.1.20:5000", kind);
        meta.hardwareVersion = "HW 2.1";
        const StoreResult stored = Must(archive->StoreDownload(OpenActorOf(*archive), meta, h, kShown));
        EXPECT_EQ(stored.records, 3);
        EXPECT_EQ(stored.newRecords, 3);

        const auto series = Must(archive->Series(stored.loggerId));
        ASSERT_EQ(series.size(), 1u);
        EXPECT_EQ(series[0].labelId, 0);
        const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {
            {-123, 552}, {0, 1}, {32767, -1}};
        ASSERT_EQ(series[0].records.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            const StoredRecord& r = series[0].records[i];
            EXPECT_EQ(r.stamp, Stamp(int(i)));
            EXPECT_EQ(r.channel1, expected[i].first);
            // The same records, with a second reading in each, are stored in both passes. For the
            // one-channel kind that reading must come back as no value, not as 0, because 0 is a
            // reading the second record could really have had.
            EXPECT_EQ(r.channel2, channel2 ? std::optional(expected[i].second) : std::nullopt);
            EXPECT_EQ(r.alarm, std::nullopt);
        }
        const auto downloads = Must(archive->Downloads(stored.loggerId));
        ASSERT_EQ(downloads.size(), 1u);
        const Download& d = downloads[0];
        EXPECT_EQ(d.id, stored.downloadId);
        EXPECT_EQ(d.whenUtc, "2024-03-02T08:00:00Z");
        EXPECT_EQ(d.user, "operator");
        EXPECT_EQ(d.link, "192.168.1.20:5000");
        EXPECT_EQ(d.kind, kind);
        EXPECT_EQ(d.hardwareVersion, "HW 2.1");
        // The test sets a hardware version but no software version. The missing one must read back
        // as absent; an empty text would be a different answer.
        EXPECT_EQ(d.softwareVersion, std::nullopt);
        EXPECT_EQ(d.recordCount, 3);
        // SHA-256 of "abc".
        EXPECT_EQ(d.bulkSha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        // Just the length is checked: 64 hex characters, as a SHA-256 has. What the hash covers is
        // the matter of the tests that change stored values and run Verify.
        EXPECT_EQ(d.hash.size(), 64u);
    }
    const auto loggers = Must(Open()->Loggers());
    ASSERT_EQ(loggers.size(), 2u);
    EXPECT_EQ(loggers[0].recordCount, 3);
    EXPECT_EQ(loggers[0].lastDownloadUtc, "2024-03-02T08:00:00Z");
}

TEST_P(ArchiveTest, LabelNetworkKeepsEachLabelsRecords) {
    auto archive = Open();
    ASSERT_TRUE(archive);
    device::DownloadedHistory h;
    // labelIds and labels run in parallel: labels[0] holds the records of label 7, labels[1] those
    // of label 3. Because 7 stands before 3 here, a series sorted by label ID would fail the order
    // checks below.
    h.labelIds = {7, 3};
    // The labels read at the same moments: same stamps, different labels.
    h.labels = {{ravex::test::LabelRecordOf(TimeText(0), 4.5, -100.0, 0),
                 ravex::test::LabelRecordOf(TimeText(1), 9.1, -100.0, 1)},
                {ravex::test::LabelRecordOf(TimeText(0), -18.2, 40.0, 2),
                 ravex::test::LabelRecordOf(TimeText(1), -18.4, 41.5, 0)}};
    const StoreResult stored =
        Must(archive->StoreDownload(OpenActorOf(*archive), Meta(5, "COM 3", LoggerKind::Label), h, kShown));
    EXPECT_EQ(stored.records, 4);
    EXPECT_EQ(stored.newRecords, 4);
    // The labels come in the order of the ID table, as the list shows them.
    const auto series = Must(archive->Series(stored.loggerId));
    ASSERT_EQ(series.size(), 2u);
    EXPECT_EQ(series[0].labelId, 7);
    EXPECT_EQ(series[1].labelId, 3);
    const std::vector<StoredRecord> label3 = {{3, Stamp(0), -182, 400, 2},
                                              {3, Stamp(1), -184, 415, 0}};
    // Label 7 was stored with -100.0 as its second reading and comes back with no value there,
    // while label 3's 40.0 comes back as 400. For a label, -100.0 thus means that there is no
    // second reading and must not turn into -1000.
    const std::vector<StoredRecord> label7 = {{7, Stamp(0), 45, std::nullopt, 0},
                                              {7, Stamp(1), 91, std::nullopt, 1}};
    EXPECT_EQ(series[1].records, label3);
    EXPECT_EQ(series[0].records, label7);
    // A time range cuts every label alike.
    const auto later = Must(archive->Series(stored.loggerId, Stamp(1), Stamp(1)));
    // Both bounds belong to the range: with from and to at the same minute, each label still gives
    // its one record of that minute.
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0].records.size(), 1u);
    EXPECT_EQ(later[1].records.front().stamp, Stamp(1));

    // After a download with another table: its order, then a label it did
    // not bring.
    device::DownloadedHistory next;
    next.labelIds = {9, 3};
    next.labels = {{ravex::test::LabelRecordOf(TimeText(2), 1.0, 2.0, 0)},
                   {ravex::test::LabelRecordOf(TimeText(2), 3.0, 4.0, 0)}};
    EXPECT_EQ(
        Must(archive->StoreDownload(OpenActorOf(*archive), Meta(5, "COM 3", LoggerKind::Label), next, kShown)).newRecords,
        2);
    // The newest table is {9, 3}, so these come first and in that order. Label 7 is not in it but
    // keeps its records from the first download, so it follows at the end instead of vanishing
    // from the series.
    std::vector<int> order;
    for (const auto& label : Must(archive->Series(stored.loggerId))) order.push_back(label.labelId);
    EXPECT_EQ(order, (std::vector<int>{9, 3, 7}));
}

// The labels of a period and their records, as StreamSeries hands them over.
struct Streamed {
    // Every call of the labels callback is kept, not just the last one, so that a test can require
    // exactly one call, made before the first record.
    std::vector<std::vector<SeriesLabel>> labelCalls;
    std::vector<StoredRecord> records;
    Result<std::int64_t> result = std::int64_t{0};
};

// Runs StreamSeries with callbacks that collect what they are given. The defaults read everything;
// stopAfter ends the reading early, and atFirstRecord lets a test act in the middle of it, on the
// same thread and while the stream is still open.
Streamed StreamAll(Archive& archive, std::int64_t loggerId, const std::string& from,
                   const std::string& to, std::size_t stopAfter = SIZE_MAX,
                   const std::function<void()>& atFirstRecord = {}) {
    Streamed s;
    SeriesReader reader;
    reader.labels = [&](const std::vector<SeriesLabel>& labels) {
        EXPECT_TRUE(s.records.empty()) << "labels after a record";
        s.labelCalls.push_back(labels);
        return true;
    };
    reader.record = [&](const StoredRecord& r) {
        // An empty list means that this is the first record. The hook runs before the record is
        // added, and since the record is added right after, the hook runs once at most and not at
        // all for an empty period.
        if (s.records.empty() && atFirstRecord)
            atFirstRecord();
        s.records.push_back(r);
        // The record is added before the size is compared, so the one that reaches the limit is
        // kept: with stopAfter 4 the callback returns true for records 1 to 3 and false at the
        // fourth, which leaves four. Even a limit of 0 would leave one.
        return s.records.size() < stopAfter;
    };
    s.result = archive.StreamSeries(loggerId, from, to, reader);
    return s;
}

TEST_P(ArchiveTest, StreamedSeriesIsSeriesRecordByRecord) {
    auto archive = Open();
    ASSERT_TRUE(archive);
    device::DownloadedHistory h;
    h.labelIds = {7, 3, 5};
    // Label 7 gets a record every minute (30), label 3 every third minute, 0 to 27 (10), and label
    // 5 minutes 25 to 29 (5). The uneven spread is what gives the periods below different counts,
    // and one period a label without records.
    for (int n = 0; n < 30; ++n) {
        // Only the first pass grows the list to three labels. Later passes find it at that size
        // and leave the records already in it alone.
        h.labels.resize(3);
        h.labels[0].push_back(ravex::test::LabelRecordOf(TimeText(n), n / 10.0, -100.0, n % 2));
        if (n % 3 == 0)
            h.labels[1].push_back(ravex::test::LabelRecordOf(TimeText(n), -n / 10.0, 40.0, 0));
        if (n >= 25)
            h.labels[2].push_back(ravex::test::LabelRecordOf(TimeText(n), 1.0, 2.0, 1));
    }
    const StoreResult stored =
        Must(archive->StoreDownload(OpenActorOf(*archive), Meta(5, "COM 3", LoggerKind::Label), h, kShown));
    struct Case {
        const char* name;
        std::string from, to;
        std::vector<SeriesLabel> labels;
    };
    // The counts follow from the minutes. From 3 to 26, label 7 has 24 records, label 3 has 3, 6,
    // up to 24, which is 8, and label 5 has 25 and 26. From 0 to 20, label 3 has 7 records (0 to
    // 18) and label 5 none, so it must be left out of the list instead of being announced with 0.
    const Case cases[] = {
        {"everything", "", "", {{7, 30}, {3, 10}, {5, 5}}},
        {"a period", Stamp(3), Stamp(26), {{7, 24}, {3, 8}, {5, 2}}},
        {"a period one label lacks", Stamp(0), Stamp(20), {{7, 21}, {3, 7}}},
        {"nothing in it", Stamp(100), Stamp(200), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Streamed s = StreamAll(*archive, stored.loggerId, c.from, c.to);
        ASSERT_EQ(ErrorOf(s.result), "");
        // The labels are announced once even when the period holds nothing; the list is then
        // empty. A reader can rely on that one call to start its output.
        ASSERT_EQ(s.labelCalls.size(), 1u);
        EXPECT_EQ(s.labelCalls[0], c.labels);
        std::vector<StoredRecord> expected;
        // The expected order is label after label, each with its records by time, as Series groups
        // them. Records of different labels mixed by time would fail the comparison even though
        // the set of records is the same.
        for (const LabelSeries& l : Must(archive->Series(stored.loggerId, c.from, c.to)))
            expected.insert(expected.end(), l.records.begin(), l.records.end());
        EXPECT_EQ(s.records, expected);
        // On success the result carries the number of records handed over, which is 0 and not an
        // error for a period without records.
        EXPECT_EQ(std::get<std::int64_t>(s.result), std::int64_t(expected.size()));
    }
    // Stopped by the reader: no error, and the archive is free again.
    const Streamed stopped = StreamAll(*archive, stored.loggerId, "", "", 4);
    EXPECT_EQ(ErrorOf(stopped.result), "");
    EXPECT_EQ(stopped.records.size(), 4u);
    EXPECT_EQ(Must(archive->StoreDownload(OpenActorOf(*archive), Meta(6), Standard(0, 5), kShown)).newRecords, 5);
    EXPECT_TRUE(Must(archive->Verify()).ok);
}

TEST_P(ArchiveTest, StreamedSeriesIsOneSnapshotWhileADownloadIsStored) {
    auto archive = Open();
    // A second archive object on the same location. The store in the middle of the reading goes
    // through this one, so it comes from outside the reading, as another program's would.
    auto writer = Open();
    ASSERT_TRUE(archive && writer);
    device::DownloadedHistory h;
    h.labelIds = {7, 3};
    h.labels = {{ravex::test::LabelRecordOf(TimeText(0), 1.0, 2.0, 0),
                 ravex::test::LabelRecordOf(TimeText(1), 1.0, 2.0, 0)},
                {ravex::test::LabelRecordOf(TimeText(0), 3.0, 4.0, 0)}};
    const StoreResult stored =
        Must(archive->StoreDownload(OpenActorOf(*archive), Meta(5, "COM 3", LoggerKind::Label), h, kShown));
    // Both labels gain a record while the first label's are read.
    device::DownloadedHistory more;
    more.labelIds = {7, 3};
    more.labels = {{ravex::test::LabelRecordOf(TimeText(2), 1.0, 2.0, 0)},
                   {ravex::test::LabelRecordOf(TimeText(2), 3.0, 4.0, 0)}};
    std::string stored2;
    // The hook runs inside the record callback, so the whole store is finished before the second
    // record is handed over. The stream has announced 2 records for label 7 and 1 for label 3 by
    // then and must deliver just these 3. Had label 3 been read from the newer state, it would
    // bring 2 and contradict its own announcement.
    const Streamed s = StreamAll(*archive, stored.loggerId, "", "", SIZE_MAX, [&] {
        stored2 = ErrorOf(writer->StoreDownload(OpenActorOf(*writer), Meta(5, "COM 3", LoggerKind::Label), more, kShown));
    });
    // The store is made to succeed while the stream is open. This check matters for the ones
    // below: if the store had failed, the old counts would prove nothing about the snapshot.
    EXPECT_EQ(stored2, "");
    ASSERT_EQ(ErrorOf(s.result), "");
    ASSERT_EQ(s.labelCalls.size(), 1u);
    EXPECT_EQ(s.labelCalls[0], (std::vector<SeriesLabel>{{7, 2}, {3, 1}}));
    EXPECT_EQ(s.records.size(), 3u);
    // The next reading sees the new records.
    EXPECT_EQ(StreamAll(*archive, stored.loggerId, "", "").records.size(), 5u);
}

TEST_P(ArchiveTest, OverlappingDownloadsMergeAndCountNewRecords) {
    struct Case {
        const char* name;
        std::pair<int, int> first, second;  // first minute, count
        int secondNew;
        int total;
    };
    // In the overlap case the first download covers minutes 0 to 99 and the second 50 to 149: 50
    // of its 100 records are held already, 50 are new, and the series ends up with 150. The
    // numbers of the other cases follow in the same way.
    const Case cases[] = {
        {"overlap", {0, 100}, {50, 100}, 50, 150},
        {"same history", {0, 40}, {0, 40}, 0, 40},
        {"disjoint", {0, 10}, {500, 10}, 10, 20},
        {"second inside first", {0, 100}, {10, 5}, 0, 100},
    };
    int address = 1;
    auto archive = Open();
    ASSERT_TRUE(archive);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new address for each case gives it a logger of its own. The cases share one archive,
        // and without this the minutes of one would count as already held in the next.
        const DownloadMeta meta = Meta(address++);
        const StoreResult a =
            Must(archive->StoreDownload(OpenActorOf(*archive), meta, Standard(c.first.first, c.first.second), kShown));
        const StoreResult b =
            Must(archive->StoreDownload(OpenActorOf(*archive), meta, Standard(c.second.first, c.second.second), kShown));
        EXPECT_EQ(a.loggerId, b.loggerId);
        EXPECT_EQ(b.records, c.second.second);
        EXPECT_EQ(b.newRecords, c.secondNew);
        const auto series = Must(archive->Series(a.loggerId));
        ASSERT_EQ(series.size(), 1u);
        ASSERT_EQ(series[0].records.size(), std::size_t(c.total));
        // Each minute occurs once per download here, so stamps must rise strictly. An equal pair
        // would mean that an overlapping record was stored a second time.
        for (std::size_t i = 1; i < series[0].records.size(); ++i)
            ASSERT_LT(series[0].records[i - 1].stamp, series[0].records[i].stamp);
    }
    // Two equal records of one download are two records.
    device::DownloadedHistory twice = Standard(0, 2);
    // The copy goes to the end, so minute 0 comes first and last with the same values. Storing the
    // same download again must find both of them held and add nothing, so the merge has to count
    // equal records and not just ask whether one exists.
    twice.records.push_back(twice.records.front());
    const StoreResult t = Must(archive->StoreDownload(OpenActorOf(*archive), Meta(99), twice, kShown));
    EXPECT_EQ(t.records, 3);
    EXPECT_EQ(t.newRecords, 3);
    EXPECT_EQ(Must(archive->StoreDownload(OpenActorOf(*archive), Meta(99), twice, kShown)).newRecords, 0);
    // The sum of the totals of the four cases and the three records of the last logger. It counts
    // rows in the table itself, so a surplus row that no series shows would be noticed too.
    EXPECT_EQ(Count("records"), 150 + 40 + 20 + 100 + 3);
    EXPECT_TRUE(Must(archive->Verify()).ok);
}

TEST_P(ArchiveTest, LoggerIsItsNameWhenNamedElseAddressKindAndLink) {
    auto archive = Open();
    ASSERT_TRUE(archive);
    // Stores the same three minutes each time and gives back the logger they landed on. As the
    // records do not differ, a change in the result comes from the name, address, kind or link
    // alone.
    auto loggerOf = [&](DownloadMeta meta) {
        return Must(archive->StoreDownload(OpenActorOf(*archive), meta, Standard(0, 3), kShown)).loggerId;
    };
    const std::int64_t base = loggerOf(Meta(1, "COM 3"));
    EXPECT_EQ(loggerOf(Meta(1, "COM 3")), base);
    EXPECT_NE(loggerOf(Meta(2, "COM 3")), base);
    EXPECT_NE(loggerOf(Meta(1, "COM 4")), base);
    EXPECT_NE(loggerOf(Meta(1, "COM 3", LoggerKind::DualTemperature)), base);

    DownloadMeta named = Meta(1, "COM 3");
    named.loggerName = "冷库 1";
    const std::int64_t store1 = loggerOf(named);
    EXPECT_NE(store1, base);  // a named logger is not the unnamed one at that address
    named.link = "192.168.1.20:5000";
    named.address = 8;
    EXPECT_EQ(loggerOf(named), store1);  // moved to another link, still the same logger
    // The five are base, the one at address 2, the one on COM 4, the dual temperature one and the
    // named one. The move of the named logger to a new link and address added none.
    EXPECT_EQ(Must(archive->Loggers()).size(), 5u);

    // Naming the unnamed logger: an audit entry; a name in use is refused.
    EXPECT_NE(ErrorOf(archive->NameLogger(OpenActorOf(*archive), base, std::string("冷库 1"))), "");
    Must(archive->NameLogger(OpenActorOf(*archive), base, std::string("冷库 2")));
    // A name no report could head is refused, and the logger keeps its name.
    std::string longest;
    // One such character takes three bytes in UTF-8, so this name is 600 bytes long. The limit of
    // 200 therefore counts characters: one more is refused below, and this one is accepted.
    for (int i = 0; i < 200; ++i)
        longest += "库";
    // The cases go beyond ASCII. C2 85 is the UTF-8 form of U+0085, a control character that a
    // test for bytes below 0x20 would let through, and the byte FF cannot occur in UTF-8 at all.
    // Each refusal has its own message, which is compared in full.
    const struct {
        std::string name;
        const char* error;
    } refused[] = {{longest + "库", "记录仪名称超过 200 个字符"},
                   {"冷库\n3", "记录仪名称含有控制字符"},
                   {"冷库\xC2\x85", "记录仪名称含有控制字符"},
                   {"\xFF库", "记录仪名称不是有效的 UTF-8 文字"}};
    for (const auto& c : refused)
        EXPECT_EQ(ErrorOf(archive->NameLogger(OpenActorOf(*archive), base, c.name)), c.error) << c.name;
    Must(archive->NameLogger(OpenActorOf(*archive), base, longest));  // 200 characters fit
    Must(archive->NameLogger(OpenActorOf(*archive), base, std::string("冷库 2")));
    // Nothing was downloaded from COM 9 before, so the place cannot lead to base. The name alone
    // does, which shows that the last accepted name is the one in force.
    DownloadMeta byName = Meta(1, "COM 9");
    byName.loggerName = "冷库 2";
    EXPECT_EQ(loggerOf(byName), base);
    std::vector<AuditEntry> audit;
    for (const AuditEntry& a : Must(archive->AuditEntries()))
        if (a.operation != kOperationDownload)
            audit.push_back(a);
    // "冷库 1" named at its making, then the two namings.
    ASSERT_EQ(audit.size(), 4u);
    EXPECT_EQ(audit[0].operation, kOperationName);
    // A name given along with a download is entered under the user of that download's meta data.
    // NameLogger enters the actor it is handed, so the two kinds of entry can carry different
    // users.
    EXPECT_EQ(audit[0].user, "operator");
    // The values are compared as text, so the order of the keys (logger, old, new) is part of what
    // is expected. A logger without a name so far has old as null, not as an empty text.
    EXPECT_EQ(audit[0].valuesSent,
              "{\"logger\":" + std::to_string(store1) + ",\"old\":null,\"new\":\"冷库 1\"}");
    EXPECT_EQ(audit[1].operation, kOperationName);
    EXPECT_EQ(audit[1].user, PcUserName());  // open mode's actor named it
    EXPECT_EQ(audit[1].valuesSent,
              "{\"logger\":" + std::to_string(base) + ",\"old\":null,\"new\":\"冷库 2\"}");
    EXPECT_TRUE(Must(archive->Verify()).ok);
}

// Which logger a download lands on, step by step. A row downloads (from
// where, with the name the operator gave, if any) and says the logger it
// must land on by a letter (a new letter: a logger not seen before), or
// names the logger of a letter. A named logger keeps what is downloaded
// where it was downloaded last, whatever front end downloads it; asked
// before the store, LoggerOf gives the same logger.
TEST_P(ArchiveTest, DownloadLandsOnTheLoggerOfItsNameElseOfWhereItCameFrom) {
    auto archive = Open();
    ASSERT_TRUE(archive);
    constexpr LoggerKind kTh = LoggerKind::TemperatureHumidity;
    constexpr LoggerKind kDual = LoggerKind::DualTemperature;
    // The defaults describe one place, address 1 on COM 3 with the first kind, so a row spells out
    // only what differs from it. The order of the fields matters, since the rows below are filled
    // in by position.
    struct Step {
        const char* what;
        char logger;
        int address = 1;
        const char* link = "COM 3";
        LoggerKind kind = kTh;
        std::optional<std::string> name = std::nullopt;  // given, or (naming) the new name
        bool naming = false;
        // Expected in the store's result when the given name belongs to a logger of another kind.
        // The name is then not used, and the download lands by the place it came from, on a known
        // logger or on a new one.
        bool nameSetAside = false;
    };
    // The rows build on each other and cannot be reordered. A gets its second place by name
    // (address 9), and an unnamed download from there then finds it. E is created at address 1 on
    // COM 3, where A was downloaded earlier; from then on an unnamed download from that place goes
    // to E, because the last one there counts.
    const Step steps[] = {
        {"unnamed", 'A'},
        {"unnamed again", 'A'},
        {"another kind at that address", 'B', 1, "COM 3", kDual},
        {"another link at that address", 'C', 1, "COM 4"},
        {"another address on that link", 'D', 2},
        {"naming A", 'A', 1, "COM 3", kTh, "冷库 1", true},
        {"A after its naming", 'A'},
        {"the others stay apart", 'B', 1, "COM 3", kDual},
        {"the others stay apart", 'C', 1, "COM 4"},
        {"renaming A", 'A', 1, "COM 3", kTh, "冷库 2", true},
        {"A after its renaming", 'A'},
        {"a fleet name of A from elsewhere", 'A', 9, "192.168.1.20:5000", kTh, "冷库 2"},
        {"A where it came from last", 'A', 9, "192.168.1.20:5000"},
        {"the old name is nobody's: a new logger", 'E', 1, "COM 3", kTh, "冷库 1"},
        {"E was downloaded at A's place last", 'E'},
        {"A's name for a logger of another kind", 'B', 1, "COM 3", kDual, "冷库 2", false, true},
        {"A's name for a new logger of another kind", 'F', 5, "COM 3", kDual, "冷库 2", false, true},
    };
    // Filled as the letters first land. A letter without an id is one that must not exist in the
    // archive yet, and a naming row needs its letter to have landed before, since at() throws for
    // an unknown one.
    std::map<char, std::int64_t> loggers;
    int minute = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.naming) {
            Must(archive->NameLogger(OpenActorOf(*archive), loggers.at(step.logger), step.name));
            continue;
        }
        DownloadMeta meta = Meta(step.address, step.link, step.kind);
        char when[32];
        // Each store is one minute later than the one before, from 08:00 on. This gives
        // "downloaded last" a clear answer at a place that two loggers share. The two digits
        // suffice for the 15 stores of the table.
        std::snprintf(when, sizeof when, "2024-03-02T08:%02d:00Z", minute++);
        meta.whenUtc = when;
        meta.loggerName = step.name;
        // Asked beforehand, the archive names the logger the store then takes:
        // collect reports on it before it stores.
        const auto known = loggers.find(step.logger);
        const std::optional<std::int64_t> expected =
            known == loggers.end() ? std::nullopt : std::optional<std::int64_t>(known->second);
        // For a letter not seen before, the answer must be empty: asking creates no logger. The
        // store comes after the question, since afterwards the logger would exist and the empty
        // answer could not be checked.
        EXPECT_EQ(Must(archive->LoggerOf(meta)), expected);
        const StoreResult stored = Must(archive->StoreDownload(OpenActorOf(*archive), meta, Standard(minute, 3), kShown));
        EXPECT_EQ(stored.nameSetAside, step.nameSetAside);
        if (auto it = loggers.find(step.logger); it != loggers.end()) {
            EXPECT_EQ(stored.loggerId, it->second);
            continue;
        }
        // A new letter must mean a new logger. Without this loop, a download that wrongly landed
        // on a held logger would just give that logger a second letter, and the later rows would
        // agree with the mistake.
        for (const auto& [letter, id] : loggers)
            EXPECT_NE(stored.loggerId, id) << "landed on " << letter;
        loggers[step.logger] = stored.loggerId;
    }
    EXPECT_EQ(Must(archive->Loggers()).size(), loggers.size());

    // A download kept in the spool before its logger was named (or renamed)
    // lands on it when the spool is stored.
    const test::ScopedEnv home("XDG_DATA_HOME", dir_.path().toUtf8());
    // The spooled download carries no name, just the place of C. C is given its name between the
    // spooling and the replay, so the replay has to find it by where it was downloaded last.
    DownloadMeta spooled = Meta(1, "COM 4");
    spooled.whenUtc = "2024-03-02T09:00:00Z";
    ASSERT_EQ(SpoolDownload(location_, spooled, Standard(100, 3), kShown), std::nullopt);
    Must(archive->NameLogger(OpenActorOf(*archive), loggers.at('C'), std::string("冷柜")));
    const ReplayOutcome replayed = ReplaySpool(*archive, OpenActorOf(*archive), location_);
    EXPECT_EQ(replayed.stored, 1);
    const std::vector<Download> ofC = Must(archive->Downloads(loggers.at('C')));
    // Two downloads of C come from the table above, the third from the spool. The last one keeps
    // the time at which it was downloaded, not the time of the replay.
    ASSERT_EQ(ofC.size(), 3u);
    EXPECT_EQ(ofC.back().whenUtc, spooled.whenUtc);
    EXPECT_EQ(Must(archive->Loggers()).size(), loggers.size());
    EXPECT_TRUE(Must(archive->Verify()).ok);
}

// Every download looks up where a named logger was downloaded last: a new
// archive and one made before the index have it, and the lookup uses it.
TEST_P(ArchiveTest, TheLastDownloadAtAPlaceIsFoundByAnIndex) {
    const bool sqlite = GetParam() == Backend::Sqlite;
    // The two engines list their indexes in different catalogs, sqlite_master and pg_indexes. Both
    // queries answer with 1 when the index is there and 0 when not, so the checks below can be
    // shared.
    const std::string has =
        sqlite ? "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'downloads_place'"
               : "SELECT COUNT(*) FROM pg_indexes WHERE indexname = 'downloads_place'";
    {
        auto archive = Open();
        ASSERT_TRUE(archive);
        for (int n = 0; n < 3; ++n) {
            // The addresses are 1, 2, 1. The first download is named, and the third, unnamed,
            // comes from the same place and joins it by the lookup under test. The later download
            // from address 1 makes it three for that logger.
            DownloadMeta meta = Meta(1 + n % 2);
            meta.whenUtc = "2024-03-02T08:0" + std::to_string(n) + ":00Z";
            meta.loggerName = n == 0 ? std::optional<std::string>("冷库 1") : std::nullopt;
            Must(archive->StoreDownload(OpenActorOf(*archive), meta, Standard(n * 10, 3), kShown));
        }
    }
    EXPECT_EQ(Tool(has), "1");
    // An archive of an earlier program: the index made at its next open,
    // nothing hashed touched.
    Tool("DROP INDEX downloads_place");
    // Counted before the archive is opened again. Making the index must leave no entry in the
    // audit, unlike the upgrade of an old schema, which does write one.
    const long entries = Count("audit");
    auto archive = Open();
    ASSERT_TRUE(archive);
    EXPECT_EQ(Tool(has), "1");
    EXPECT_EQ(Count("audit"), entries);
    EXPECT_TRUE(Must(archive->Verify()).ok);
    DownloadMeta again = Meta(1);
    again.whenUtc = "2024-03-02T09:00:00Z";
    const StoreResult stored = Must(archive->StoreDownload(OpenActorOf(*archive), again, Standard(100, 3), kShown));
    EXPECT_EQ(Must(archive->Downloads(stored.loggerId)).size(), 3u);  // 冷库 1's place
    if (sqlite) {
        // The plan is asked for the statement written here, not for one taken from the archive.
        // Whoever changes the archive's lookup must change this text along with it, or the check
        // speaks of a query that is no longer run. The values in it are placeholders, as the
        // wording of the plan is all that is read.
        const std::string plan = Tool(
            "EXPLAIN QUERY PLAN SELECT l.id FROM downloads d JOIN loggers l ON l.id = d.logger_id"
            " WHERE l.name IS NOT NULL AND l.kind = 'x' AND d.address = 1 AND d.kind = 'x' AND"
            " d.link = 'COM 3' ORDER BY d.downloaded_at DESC, d.id DESC LIMIT 1");
        EXPECT_NE(plan.find("USING INDEX downloads_place"), std::string::npos) << plan;
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;  // no sort of them all
    }
}

// Two downloads (the second overlapping the first) and two audit entries,
// then one stored value changed with the database's own tool.
TEST_P(ArchiveTest, VerifyNamesTheFirstEntryChangedBehindItsBack) {
    // Each case changes one thing in a fresh archive and says which row Verify must name. Minute
    // 15 came with both downloads, so a change to it spoils both, and the earlier one is to be
    // named. When the first audit entry is deleted, the next one is named, because its link to the
    // one before no longer fits.
    struct Case {
        const char* what;
        std::string sql;
        const char* table;
        // Which download (1, 2) or audit entry (1 to 4: download 1's, a
        // clock's, download 2's, a clock's) must be named; 0: the added record.
        int entry;
    };
    // Minutes 0..9 only in download 1, 10..19 in both, 20..29 only in download 2.
    const std::vector<Case> cases = {
        {"a record's value",
         "UPDATE records SET channel1 = channel1 + 1 WHERE stamp = '" + Stamp(3) + "'", "downloads",
         1},
        {"a record's channel 2 emptied",
         "UPDATE records SET channel2 = NULL WHERE stamp = '" + Stamp(25) + "'", "downloads", 2},
        {"a record's stamp",
         "UPDATE records SET stamp = '2030-01-01 00:00' WHERE stamp = '" + Stamp(27) + "'",
         "downloads", 2},
        {"a shared record's value",
         "UPDATE records SET channel1 = 0 WHERE stamp = '" + Stamp(15) + "'", "downloads", 1},
        {"a download's user",
         "UPDATE downloads SET pc_user = 'someone' WHERE id = (SELECT MAX(id) FROM downloads)",
         "downloads", 2},
        {"a download's new count",
         "UPDATE downloads SET new_record_count = 20 WHERE id = (SELECT MAX(id) FROM downloads)",
         "downloads", 2},
        {"a record taken out of a download",
         "UPDATE download_runs SET record_count = record_count - 1 WHERE download_id = (SELECT "
         "MAX(id) FROM downloads)",
         "downloads", 2},
        {"a record of one download put into another",
         "UPDATE download_runs SET first_record_id = first_record_id + 1 WHERE download_id = "
         "(SELECT MIN(id) FROM downloads)",
         "downloads", 1},
        {"the first download deleted",
         "DELETE FROM download_runs WHERE download_id = (SELECT MIN(id) FROM downloads);"
         " DELETE FROM records WHERE first_download_id = (SELECT MIN(id) FROM downloads) AND stamp "
         "< '" +
             Stamp(10) +
             "'; UPDATE records SET first_download_id = (SELECT MAX(id) FROM downloads);"
             " DELETE FROM downloads WHERE id = (SELECT MIN(id) FROM downloads)",
         "downloads", 2},
        {"a record no download brought",
         "INSERT INTO records (logger_id, label_id, stamp, channel1, occurrence, "
         "first_download_id)"
         " SELECT logger_id, 0, '2030-01-01 00:00', 1, 0, id FROM downloads WHERE id = (SELECT "
         "MIN(id) FROM downloads)",
         "records", 0},
        {"an audit entry's result",
         "UPDATE audit SET result = '成功' WHERE id = (SELECT MAX(id) FROM audit)", "audit", 4},
        {"an audit entry deleted", "DELETE FROM audit WHERE id = (SELECT MIN(id) FROM audit)",
         "audit", 2},
        // The chains hold after their last entries are cut off; the links
        // between downloads and their entries do not.
        {"the last download's entry cut off with the chain's end",
         "DELETE FROM audit WHERE id >= (SELECT MAX(id) - 1 FROM audit)", "downloads", 2},
        {"the last download cut off with its records",
         "DELETE FROM download_runs WHERE download_id = (SELECT MAX(id) FROM downloads);"
         " DELETE FROM records WHERE first_download_id = (SELECT MAX(id) FROM downloads);"
         " DELETE FROM downloads WHERE id = (SELECT MAX(id) FROM downloads)",
         "audit", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh archive per case; the path / database of this test gets a suffix.
        const std::string suffix = std::to_string(&c - cases.data());
        ArchiveLocation where = location_;
        // Tool is given no location, so path_ or database_ must be moved to this case's archive as
        // well as `where`. Otherwise the statement would change the archive of an earlier case and
        // Verify would find nothing.
        if (GetParam() == Backend::Sqlite) {
            path_ = dir_.path().toStdString() + "/verify" + suffix + ".sqlite";
            where.path = path_;
        } else {
            where.database = database_ = location_.database + "_" + suffix;
            ASSERT_EQ(PgServer::Instance().CreateDatabase(database_), "");
        }
        std::int64_t downloads[2];
        std::vector<std::int64_t> audits;
        {
            auto archive = Open(where);
            ASSERT_TRUE(archive);
            // The downloads cover minutes 0 to 19 and 10 to 29. Each is followed by an entry of
            // another kind, so the audit holds four entries in a fixed order, and a case can aim
            // at one between two downloads or at the last.
            for (int i = 0; i < 2; ++i) {
                downloads[i] =
                    Must(archive->StoreDownload(OpenActorOf(*archive), Meta(), Standard(i * 10, 20), kShown)).downloadId;
                // The store adds its entry by itself, so its id is read back as the last one in
                // the audit. This has to happen before the next entry is appended.
                audits.push_back(Must(archive->AuditEntries()).back().id);
                AuditEntry a;
                a.user = "operator";
                a.link = "COM 3";
                a.address = 1;
                a.operation = "设置时钟";
                a.valuesSent = "{\"clock\":\"2024-03-02 08:00:00\"}";
                a.result = "设置失败";
                audits.push_back(Must(archive->AppendAudit(a)));
            }
            // The untouched archive must pass first. Only then does a failure after the change
            // speak of the change and not of something the setup did.
            const VerifyResult before = Must(archive->Verify());
            ASSERT_TRUE(before.ok) << before.table << " " << before.id << ": " << before.what;
        }
        // Taken before the change. The id of the added record is given by the database and not
        // known beforehand, but it must be higher than all those held now.
        const std::string maxRecord = Tool("SELECT MAX(id) FROM records");
        Tool(c.sql);
        auto archive = Open(where);
        ASSERT_TRUE(archive);
        const VerifyResult after = Must(archive->Verify());
        EXPECT_FALSE(after.ok);
        EXPECT_EQ(after.table, c.table);
        if (c.entry == 0) {
            EXPECT_GT(after.id, std::stoll(maxRecord));
        } else {
            // The cases count from 1 and the lists from 0. The ids come from what the stores
            // returned, so the check does not rely on the numbering the database happens to use.
            EXPECT_EQ(after.id, std::string(c.table) == "audit" ? audits.at(c.entry - 1)
                                                                : downloads[c.entry - 1]);
        }
        EXPECT_FALSE(after.what.empty());
    }
}

TEST_P(ArchiveTest, ReadOnlyArchiveStoresNothing) {
    {
        auto archive = Open();
        ASSERT_TRUE(archive);
        Must(archive->StoreDownload(OpenActorOf(*archive), Meta(), Standard(0, 10), kShown));
        Must(archive->AppendAudit({0, "", "operator", "COM 3", 1, "清除", "{}", "成功", "", ""}));
    }
    ArchiveLocation readOnly = location_;
    if (GetParam() == Backend::Sqlite) {
        // A read-only open: unlike chmod it holds for root too.
        readOnly.path = "file:" + path_ + "?mode=ro";
    } else {
        // A new session takes this setting when it connects, so it has to be made before the
        // archive below is opened. A session already open would go on writing.
        Tool("ALTER DATABASE \"" + database_ + "\" SET default_transaction_read_only = on");
    }
    const long records = Count("records"), links = Count("download_runs"),
               downloads = Count("downloads");
    {
        auto archive = Open(readOnly);
        ASSERT_TRUE(archive);
        EXPECT_EQ(Must(archive->Series(Must(archive->Loggers()).at(0).id)).at(0).records.size(),
                  10u);
        EXPECT_NE(ErrorOf(archive->StoreDownload(OpenActorOf(*archive), Meta(), Standard(5, 20), kShown)), "");
        // Address 7 has no logger yet, so this store would need to make one first. Together with
        // the overlapping download before it, it covers both ways into a store, and the count of
        // loggers below shows that no new one stayed behind.
        EXPECT_NE(ErrorOf(archive->StoreDownload(OpenActorOf(*archive), Meta(7), Standard(0, 3), kShown)), "");
        EXPECT_NE(ErrorOf(archive->AppendAudit(
                      {0, "", "operator", "COM 3", 1, "清除", "{}", "成功", "", ""})),
                  "");
        EXPECT_NE(ErrorOf(archive->NameLogger(OpenActorOf(*archive), 1, std::string("x"))), "");
        EXPECT_TRUE(Must(archive->Verify()).ok);
    }
    EXPECT_EQ(Count("records"), records);
    EXPECT_EQ(Count("download_runs"), links);
    EXPECT_EQ(Count("downloads"), downloads);
    EXPECT_EQ(Count("loggers"), 1);
    EXPECT_EQ(Count("audit"), 2);  // the download's and the one appended
    if (GetParam() == Backend::Postgres) {
        // Run through another database: a session on this one would itself start read-only and
        // could not lift the setting. It has to be lifted before the archive is opened again
        // below.
        EXPECT_EQ(
            PgServer::Instance().Psql("postgres", "ALTER DATABASE \"" + database_ +
                                                      "\" SET default_transaction_read_only = off"),
            0);
    }
    // Writable again, the download is stored whole: nothing of the failed one was left.
    auto archive = Open();
    ASSERT_TRUE(archive);
    const StoreResult again = Must(archive->StoreDownload(OpenActorOf(*archive), Meta(), Standard(5, 20), kShown));
    // The download covers minutes 5 to 24, and 0 to 9 are held, so 15 are new. A part left over
    // from the refused attempt would make the number smaller.
    EXPECT_EQ(again.newRecords, 15);
    EXPECT_TRUE(Must(archive->Verify()).ok);
}

TEST_P(ArchiveTest, WritersAtOnceLoseNothing) {
    // Threads with an archive each, all downloading the same logger with
    // overlapping histories, and appending audit entries between.
    constexpr int kWriters = 4, kDownloads = 8;
    ASSERT_TRUE(Open());  // created before the writers start
    std::atomic<int> newTotal{0};
    // One slot for each writer, set to its full size before the threads start. Each thread writes
    // to its own slot only, and the slots are read after the join, so no lock is needed.
    std::vector<std::string> errors(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        // `w` is captured by value, because the loop changes it while the thread may still be
        // starting. The shared counter, the errors and the location are captured by reference and
        // outlive the threads, which are joined below.
        writers.emplace_back([&, w] {
            auto opened = Archive::Open(location_);
            if (auto* e = std::get_if<std::string>(&opened)) {
                errors[w] = *e;
                return;
            }
            auto& archive = *std::get<std::unique_ptr<Archive>>(opened);
            for (int i = 0; i < kDownloads; ++i) {
                auto stored =
                    archive.StoreDownload(OpenActorOf(archive), Meta(), Standard((w * kDownloads + i) * 20, 60), kShown);
                if (auto* e = std::get_if<std::string>(&stored)) {
                    errors[w] = *e;
                    return;
                }
                newTotal += std::get<StoreResult>(stored).newRecords;
                auto audit = archive.AppendAudit(
                    {0, "", "w" + std::to_string(w), "COM 3", 1, "下载", "{}", "通信成功", "", ""});
                if (auto* e = std::get_if<std::string>(&audit)) {
                    errors[w] = *e;
                    return;
                }
            }
        });
    }
    for (auto& t : writers) t.join();
    for (const std::string& e : errors) EXPECT_EQ(e, "");
    // The downloads start at minutes 0, 20, up to 620, each 60 long, so together they cover 0 to
    // 679: 31 * 20 + 60 = 680 different minutes out of 1920 delivered.
    const int distinct = ((kWriters * kDownloads - 1) * 20 + 60);
    // Whichever writer comes first, each minute may be counted as new once. A sum above 680 would
    // mean that two writers both took a record for new, a sum below it that one was lost.
    EXPECT_EQ(newTotal.load(), distinct);
    EXPECT_EQ(Count("records"), distinct);
    EXPECT_EQ(Count("downloads"), kWriters * kDownloads);
    // The runs must still cover all 1920 records delivered, including those another writer had
    // stored before. A download lists what it brought, not just what was new.
    EXPECT_EQ(Tool("SELECT SUM(record_count) FROM download_runs"),
              std::to_string(kWriters * kDownloads * 60));
    // Two entries for each of the 32 downloads: the one the store writes itself and the one
    // appended after it.
    EXPECT_EQ(Count("audit"), 2 * kWriters * kDownloads);
    auto archive = Open();
    ASSERT_TRUE(archive);
    const VerifyResult v = Must(archive->Verify());
    EXPECT_TRUE(v.ok) << v.table << " " << v.id << ": " << v.what;
}

// `archive verify` while a collect stores: a download that goes in during
// the check is neither taken for a record no download brought nor for an
// entry whose download is missing.
TEST_P(ArchiveTest, VerifyWhileDownloadsAreStoredFindsNothingChanged) {
    auto archive = Open();
    auto writer = Open();
    ASSERT_TRUE(archive && writer);
    // 6000 records are stored up front so that a check has something to read and the writer's
    // stores can fall into the middle of it. The writer uses address 2, so these records stay as
    // they are.
    for (int i = 0; i < 20; ++i)
        Must(writer->StoreDownload(OpenActorOf(*writer), Meta(), Standard(i * 300, 300), kShown));
    std::atomic<bool> checking{true};
    std::atomic<int> storedMeanwhile{0};
    std::string writeError;  // read once the writer is done
    // The writer sets its text first and this flag after it. The main thread watches the flag
    // alone while the writer runs, so it does not wait forever for a first store that failed.
    std::atomic<bool> writerFailed{false};
    std::thread other([&] {
        // Its own connection, made in its own thread.
        auto opened = Archive::Open(location_);
        if (auto* e = std::get_if<std::string>(&opened)) {
            writeError = *e;
            writerFailed = true;
            return;
        }
        // The upper bound ends the writer even if the checks take very long; otherwise the flag
        // ends it after the store in progress.
        for (int i = 0; checking.load() && i < 2000; ++i) {
            auto stored = std::get<0>(opened)->StoreDownload(OpenActorOf(*std::get<0>(opened)), Meta(2), Standard(i * 2, 2), kShown);
            if (auto* e = std::get_if<std::string>(&stored)) {
                writeError = *e;
                writerFailed = true;
                return;
            }
            ++storedMeanwhile;
        }
    });
    // The writer is under way before the first check.
    while (storedMeanwhile.load() == 0 && !writerFailed.load()) std::this_thread::yield();
    // The results are collected here and judged after the join. No ASSERT stands between the start
    // of the thread and its join: it would leave the test early, and destroying a thread that is
    // still joinable ends the whole program.
    std::vector<VerifyResult> results;
    for (int k = 0; k < 8 && !writerFailed.load(); ++k) results.push_back(Must(archive->Verify()));
    // The flag must go down before the join. The other way round, the join would wait until the
    // writer had made all its 2000 stores.
    checking = false;
    other.join();
    EXPECT_EQ(writeError, "");
    for (const VerifyResult& v : results)
        EXPECT_TRUE(v.ok) << v.table << " " << v.id << ": " << v.what;
    EXPECT_TRUE(Must(archive->Verify()).ok);
}

TEST_P(ArchiveTest, CreatesFromNothingAndReopensWithoutMigratingAgain) {
    if (GetParam() == Backend::Sqlite) {
        // An empty file (touched by someone) is an archive of version 0; the
        // folders of a first use are made.
        QFile(QString::fromStdString(path_)).open(QIODevice::WriteOnly);
    }
    {
        auto archive = Open();
        ASSERT_TRUE(archive);
        EXPECT_EQ(archive->SchemaVersion(), kSchemaVersion);
        Must(archive->StoreDownload(OpenActorOf(*archive), Meta(), Standard(0, 5), kShown));
    }
    EXPECT_EQ(Tool("SELECT MAX(version) FROM schema_version"), std::to_string(kSchemaVersion));
    {
        auto archive = Open();
        ASSERT_TRUE(archive);
        EXPECT_EQ(Must(archive->Loggers()).size(), 1u);
        // Minutes 0 to 4 are held from before the reopening, so of 0 to 5 one is new. A logger or
        // records lost in between would give 6.
        EXPECT_EQ(Must(archive->StoreDownload(OpenActorOf(*archive), Meta(), Standard(0, 6), kShown)).newRecords, 1);
    }
    // The table has one row for each version step, and a new archive goes through all of them.
    // Steps run again at the second opening would add rows or fail on the version's primary key.
    EXPECT_EQ(Count("schema_version"), kSchemaVersion);
    if (GetParam() == Backend::Sqlite) {
        // SQLite keeps the WAL mode in the file itself, so the tool, which opens the file on its
        // own, sees what the archive set.
        EXPECT_EQ(Tool("PRAGMA journal_mode"), "wal");
        ArchiveLocation nested;
        nested.path = dir_.path().toStdString() + "/first/use/archive.sqlite";
        EXPECT_TRUE(Open(nested));
    }
    // An archive a newer program made is not touched.
    Tool("INSERT INTO schema_version (version, applied_at) VALUES (99, 'later')");
    // The refusal must name the version it found. An upgrade or a silent opening would write to a
    // layout this program does not know.
    EXPECT_NE(ErrorOf(Archive::Open(location_)).find("99"), std::string::npos);
}

// `text` with its line breaks as spaces: a logger's name is one line.
std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

TEST_P(ArchiveTest, QuotesAndSqlInTextsStayData) {
    const std::string hostile[] = {"'; DROP TABLE records; --", "\"冷库\" \\ % _ ' OR '1'='1",
                                   "a'b\"c;d\n--e"};
    auto archive = Open();
    ASSERT_TRUE(archive);
    int address = 1;
    for (const std::string& text : hostile) {
        SCOPED_TRACE(text);
        DownloadMeta meta = Meta(address++, text);
        meta.user = text;
        meta.softwareVersion = text;
        meta.loggerName = text;
        const StoreResult s = Must(archive->StoreDownload(OpenActorOf(*archive), meta, Standard(0, 3), kShown));
        const Download d = Must(archive->Downloads(s.loggerId)).at(0);
        EXPECT_EQ(d.user, text);
        EXPECT_EQ(d.link, text);
        EXPECT_EQ(d.softwareVersion, text);
        // The quotes of the text are put in without escaping, so the values are not proper JSON in
        // these entries. AppendAudit keeps them as the text they are, and the entry is chained and
        // read back like the others.
        AuditEntry a{0, "", text, text, 1, text, "{\"v\":\"" + text + "\"}", text, "", ""};
        const std::int64_t id = Must(archive->AppendAudit(a));
        const auto entries = Must(archive->AuditEntries());
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back().id, id);
        EXPECT_EQ(entries.back().operation, text);
        EXPECT_EQ(entries.back().result, text);
        // A range bound compares as text, never runs as SQL.
        const auto upTo = Must(archive->Series(s.loggerId, {}, text));
        // The expected number is worked out by the same text comparison in C++. The first two
        // texts begin with a quote character, which sorts before the digit a stamp begins with, so
        // no record qualifies; the third begins with a letter, which sorts after it, so all three
        // do.
        const std::size_t below =
            int(Stamp(0) <= text) + int(Stamp(1) <= text) + int(Stamp(2) <= text);
        // A logger without records in the range gives no series at all, so the first one may be
        // looked at only after the check for an empty list.
        EXPECT_EQ(upTo.empty() ? 0u : upTo[0].records.size(), below);
        // NameLogger refuses control characters, and one of the texts has a line break, which
        // OneLine turns into a space. The added digit makes this a real renaming, with the quotes
        // passing through an update and not just an insert.
        Must(archive->NameLogger(OpenActorOf(*archive), s.loggerId, OneLine(text) + " 2"));
    }
    const auto loggers = Must(archive->Loggers());
    ASSERT_EQ(loggers.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(loggers[i].name, OneLine(hostile[i]) + " 2");
    EXPECT_EQ(Count("records"), 9);
    EXPECT_TRUE(Must(archive->Verify()).ok);

    // Stamp bytes that were no digits give stamps outside the calendar, each
    // still its record's own.
    device::DownloadedHistory odd;
    for (const protocol::RecordStamp& stamp :
         {protocol::RecordStamp{2165, 165, 165, 165, 165}, protocol::RecordStamp{2000, 0, 0, 0, 0},
          protocol::RecordStamp{2099, 20, 0, 23, 59}, protocol::RecordStamp{2010, 3, 5, 8, 99}})
        odd.records.push_back({stamp, 15, 25, std::nullopt});
    const StoreResult s = Must(archive->StoreDownload(OpenActorOf(*archive), Meta(9, "COM 1"), odd, kShown));
    EXPECT_EQ(s.newRecords, 4);
    std::set<std::string> stamps;
    const auto series = Must(archive->Series(s.loggerId));
    for (const auto& r : series.at(0).records) stamps.insert(r.stamp);
    // The numbers are written out with at least two digits and are neither cut nor brought into
    // range: 165 stays 165. Clamping them to valid dates could make two stamps equal, and the set
    // would then hold fewer than four.
    EXPECT_EQ(stamps, (std::set<std::string>{"2165-165-165 165:165", "2000-00-00 00:00",
                                             "2099-20-00 23:59", "2010-03-05 08:99"}));
    // The odd stamps must also be found again: the same download a second time adds nothing, so
    // they serve the merge like any other stamp.
    EXPECT_EQ(Must(archive->StoreDownload(OpenActorOf(*archive), Meta(9, "COM 1"), odd, kShown)).newRecords, 0);
    EXPECT_TRUE(Must(archive->Verify()).ok);
}

TEST_P(ArchiveTest, BackupIsAConsistentCopyOnSqliteAndPgDumpsJobElsewhere) {
    auto archive = Open();
    ASSERT_TRUE(archive);
    Must(archive->StoreDownload(OpenActorOf(*archive), Meta(), Standard(0, 50), kShown));
    const std::string copy = dir_.path().toStdString() + "/copy.sqlite";
    const auto error = archive->Backup(copy);
    if (GetParam() == Backend::Postgres) {
        // On PostgreSQL the call makes no copy. It must return an error that points to pg_dump,
        // and the rest of the test, which opens the copy as a file, does not apply.
        ASSERT_TRUE(error);
        EXPECT_NE(error->find("pg_dump"), std::string::npos);
        return;
    }
    ASSERT_FALSE(error) << *error;
    // The live archive goes on; the copy is an archive of its own.
    Must(archive->StoreDownload(OpenActorOf(*archive), Meta(), Standard(50, 10), kShown));
    ArchiveLocation copied;
    copied.path = copy;
    auto backup = Open(copied);
    ASSERT_TRUE(backup);
    // The copy has the 50 records of the moment it was made, not the 10 stored afterwards.
    EXPECT_EQ(Must(backup->Series(Must(backup->Loggers()).at(0).id)).at(0).records.size(), 50u);
    EXPECT_TRUE(Must(backup->Verify()).ok);
    EXPECT_TRUE(archive->Backup(copy));  // never over an existing file
}

// A standard logger's records as (minute, channel 1, channel 2), in the
// order the logger delivers them.
using Row = std::tuple<int, double, double>;
// Unlike Standard, this takes the minutes as given, so they may repeat or run backwards, as after
// a clock was set back.
device::DownloadedHistory Rows(const std::vector<Row>& rows) {
    device::DownloadedHistory h;
    for (const auto& [minute, c1, c2] : rows)
        h.records.push_back(ravex::test::StandardRecordOf(TimeText(minute), c1, c2));
    h.bulk = {std::uint8_t('r'), std::uint8_t(rows.size())};
    return h;
}

TEST_P(ArchiveTest, RecordsThatShareAStampAreAllKeptInTheOrderTheyCame) {
    struct Case {
        const char* name;
        std::vector<Row> first, second;
        int secondNew;
        std::vector<Row> series;  // stamp order, then the order delivered
    };
    // A record counts as held when stamp and values agree and as many equal ones are there
    // already. Minute 1 with 12.0 is therefore recognised even when a download begins with it,
    // though it was the second of its minute before. The same minute with 51 instead of 50 is new,
    // and of three equal records with two held, one is new.
    const Case cases[] = {
        {"clock set back: minutes 1 and 2 come twice",
         {{0, 5.0, 50}, {1, 5.1, 50}, {2, 5.2, 50}, {3, 5.3, 50}, {1, 12.0, 50}, {2, 5.4, 50}},
         {{0, 5.0, 50}, {1, 5.1, 50}, {2, 5.2, 50}, {3, 5.3, 50}, {1, 12.0, 50}, {2, 5.4, 50}},
         0,
         {{0, 5.0, 50}, {1, 5.1, 50}, {1, 12.0, 50}, {2, 5.2, 50}, {2, 5.4, 50}, {3, 5.3, 50}}},
        {"two equal records in one minute are two records",
         {{0, 5.0, 50}, {0, 5.0, 50}, {1, 5.1, 50}},
         {{0, 5.0, 50}, {0, 5.0, 50}, {1, 5.1, 50}},
         0,
         {{0, 5.0, 50}, {0, 5.0, 50}, {1, 5.1, 50}}},
        {"the next download starts at the second record of a minute",
         {{0, 5.0, 50}, {1, 5.1, 50}, {1, 12.0, 50}},
         {{1, 12.0, 50}, {2, 5.2, 50}},
         1,
         {{0, 5.0, 50}, {1, 5.1, 50}, {1, 12.0, 50}, {2, 5.2, 50}}},
        {"a held minute comes with another value",
         {{0, 5.0, 50}, {1, 5.1, 50}},
         {{0, 5.0, 50}, {1, 5.1, 51}},
         1,
         {{0, 5.0, 50}, {1, 5.1, 50}, {1, 5.1, 51}}},
        {"a minute once more than before",
         {{0, 5.0, 50}, {0, 5.0, 50}},
         {{0, 5.0, 50}, {0, 5.0, 50}, {0, 5.0, 50}},
         1,
         {{0, 5.0, 50}, {0, 5.0, 50}, {0, 5.0, 50}}},
    };
    auto archive = Open();
    ASSERT_TRUE(archive);
    int address = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DownloadMeta meta = Meta(address++);
        const StoreResult a = Must(archive->StoreDownload(OpenActorOf(*archive), meta, Rows(c.first), kShown));
        // The first download goes to an empty logger, so each of its records is new, the repeated
        // minutes and equal records included.
        EXPECT_EQ(a.newRecords, int(c.first.size()));
        const StoreResult b = Must(archive->StoreDownload(OpenActorOf(*archive), meta, Rows(c.second), kShown));
        EXPECT_EQ(b.newRecords, c.secondNew);
        std::vector<StoredRecord> expected;
        for (const auto& [minute, c1, c2] : c.series)
            expected.push_back({0, Stamp(minute), ToTenths(c1), ToTenths(c2), std::nullopt});
        const auto series = Must(archive->Series(a.loggerId));
        ASSERT_EQ(series.size(), 1u);
        EXPECT_EQ(series[0].records, expected);
        // Downloading the same again adds nothing.
        EXPECT_EQ(Must(archive->StoreDownload(OpenActorOf(*archive), meta, Rows(c.second), kShown)).newRecords, 0);
        EXPECT_EQ(Must(archive->Series(a.loggerId)).at(0).records.size(), c.series.size());
    }
    // A label's records of one moment that differ only in the alarm byte.
    device::DownloadedHistory h;
    h.labelIds = {7};
    // Stamp and readings are the same, and just the last value differs, 0 and 1. Both must be
    // kept, so the alarm is part of what makes two records equal.
    h.labels = {{ravex::test::LabelRecordOf(TimeText(0), 4.5, -100.0, 0),
                 ravex::test::LabelRecordOf(TimeText(0), 4.5, -100.0, 1)}};
    const StoreResult l =
        Must(archive->StoreDownload(OpenActorOf(*archive), Meta(50, "COM 3", LoggerKind::Label), h, kShown));
    EXPECT_EQ(l.newRecords, 2);
    const std::vector<StoredRecord> label = {{7, Stamp(0), 45, std::nullopt, 0},
                                             {7, Stamp(0), 45, std::nullopt, 1}};
    EXPECT_EQ(Must(archive->Series(l.loggerId)).at(0).records, label);
    const VerifyResult v = Must(archive->Verify());
    EXPECT_TRUE(v.ok) << v.table << " " << v.id << ": " << v.what;
}

// A logger downloaded night after night with nothing new: each download
// adds its own row, one run of record ids and its entry, never a row per record.
TEST_P(ArchiveTest, RepeatedDownloadAddsAFewRowsNotOnePerRecord) {
    constexpr int kFull = 32767;
    auto archive = Open();
    ASSERT_TRUE(archive);
    EXPECT_EQ(Must(archive->StoreDownload(OpenActorOf(*archive), Meta(), Standard(0, kFull), kShown)).newRecords, kFull);
    // The four counts in a fixed order: downloads, runs, records, audit entries. The checks below
    // address them by index, so the order must not change alone.
    auto rows = [&] {
        return std::array<long, 4>{Count("downloads"), Count("download_runs"), Count("records"),
                                   Count("audit")};
    };
    for (int night = 0; night < 3; ++night) {
        SCOPED_TRACE(night);
        const auto before = rows();
        EXPECT_EQ(Must(archive->StoreDownload(OpenActorOf(*archive), Meta(), Standard(0, kFull), kShown)).newRecords, 0);
        const auto after = rows();
        EXPECT_EQ(after[0] - before[0], 1);
        // A run is a first record id and a count, so one row covers all 32767 records as long as
        // their ids follow each other without a gap.
        EXPECT_EQ(after[1] - before[1], 1);
        EXPECT_EQ(after[2] - before[2], 0);
        EXPECT_EQ(after[3] - before[3], 1);
    }
    // The memory moved on by 100 records: the new ones follow the old ones,
    // still one run.
    const auto before = rows();
    // Minutes 100 to 32866, of which those up to 32766 are held. The 100 new records get the ids
    // right after the old ones, so old and new together still form one unbroken range.
    EXPECT_EQ(Must(archive->StoreDownload(OpenActorOf(*archive), Meta(), Standard(100, kFull), kShown)).newRecords, 100);
    const auto after = rows();
    EXPECT_EQ(after[1] - before[1], 1);
    EXPECT_EQ(after[2] - before[2], 100);
    const VerifyResult v = Must(archive->Verify());
    EXPECT_TRUE(v.ok) << v.table << " " << v.id << ": " << v.what;
    // Every download still covers each of its records: one changed in the
    // middle of the history names the first download that brought it.
    Tool("UPDATE records SET channel2 = channel2 + 1 WHERE stamp = '" + Stamp(kFull / 2) + "'");
    const VerifyResult changed = Must(archive->Verify());
    EXPECT_FALSE(changed.ok);
    // Five downloads cover the changed minute, and the first is the one to be named. In this
    // archive it has id 1, since nothing was stored before it.
    EXPECT_EQ(changed.table, "downloads");
    EXPECT_EQ(changed.id, 1);
}

TEST_P(ArchiveTest, DownloadAndItsAuditEntryGoInTogetherOrNotAtAll) {
    auto archive = Open();
    ASSERT_TRUE(archive);
    DownloadMeta meta = Meta(4, "192.168.1.20:5000");
    meta.user = "夜班";
    // The last argument is the outcome as it was shown to the user. It goes into the entry's
    // result word for word, so a download with a checksum warning stays recognisable as such in
    // the audit.
    const StoreResult s =
        Must(archive->StoreDownload(OpenActorOf(*archive), meta, Standard(0, 12), "通信成功，但校验和不符"));
    const auto entries = Must(archive->AuditEntries());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].operation, kOperationDownload);
    EXPECT_EQ(entries[0].user, "夜班");
    EXPECT_EQ(entries[0].link, "192.168.1.20:5000");
    EXPECT_EQ(entries[0].address, 4);
    EXPECT_EQ(entries[0].whenUtc, meta.whenUtc);
    EXPECT_EQ(entries[0].valuesSent,
              "{\"records\":12,\"new\":12,\"download\":" + std::to_string(s.downloadId) +
                  ",\"logger\":" + std::to_string(s.loggerId) + "}");
    EXPECT_EQ(entries[0].result, "通信成功，但校验和不符");

    // An archive that refuses the entry keeps none of the download either.
    if (GetParam() == Backend::Sqlite) {
        // The trigger makes the insert into the audit fail, while the other tables still accept
        // rows. So the logger, records, runs and download of the attempt can be gone afterwards
        // only if they share one transaction with the entry.
        Tool(
            "CREATE TRIGGER refuse BEFORE INSERT ON audit BEGIN SELECT RAISE(ABORT, 'refused'); "
            "END");
    } else {
        Tool(
            "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS"
            " $$BEGIN RAISE EXCEPTION 'refused'; END$$;"
            " CREATE TRIGGER refuse BEFORE INSERT ON audit FOR EACH ROW EXECUTE FUNCTION refuse()");
    }
    const long records = Count("records"), runs = Count("download_runs");
    EXPECT_NE(ErrorOf(archive->StoreDownload(OpenActorOf(*archive), Meta(), Standard(5, 20), kShown)), "");
    // With an address not seen before, the attempt includes a new logger, which must be undone
    // too. The attempt before it concerns the logger already held.
    EXPECT_NE(ErrorOf(archive->StoreDownload(OpenActorOf(*archive), Meta(8), Standard(0, 3), kShown)), "");
    EXPECT_EQ(Count("downloads"), 1);
    EXPECT_EQ(Count("loggers"), 1);
    EXPECT_EQ(Count("records"), records);
    EXPECT_EQ(Count("download_runs"), runs);
    EXPECT_TRUE(Must(archive->Verify()).ok);
}

// The statements that made an archive of schema version 1, as that program ran them.
std::vector<std::string> Version1Schema(bool sqlite) {
    // Both kinds number rows by themselves. BIGSERIAL does so from a sequence that rows inserted
    // with their own ids do not advance, which is why the upgrade test sets the sequences after
    // loading its rows.
    const std::string id = sqlite ? "INTEGER PRIMARY KEY" : "BIGSERIAL PRIMARY KEY";
    // Two rules here differ from today's archive. The records are unique by logger, label and
    // stamp, so a repeated minute has no place, and download_records has one row per record of
    // each download. The upgrade has to lift the first and turn the second into runs. These
    // statements describe an old state and must not follow later schema changes.
    return {
        "CREATE TABLE schema_version (version INTEGER NOT NULL PRIMARY KEY, applied_at TEXT NOT "
        "NULL)",
        "CREATE TABLE loggers (id " + id +
            ", name TEXT UNIQUE, address INTEGER NOT NULL, kind TEXT NOT NULL, link TEXT NOT NULL)",
        "CREATE UNIQUE INDEX loggers_unnamed ON loggers (address, kind, link) WHERE name IS NULL",
        "CREATE TABLE downloads (id " + id +
            ", logger_id BIGINT NOT NULL REFERENCES loggers (id), downloaded_at TEXT NOT NULL,"
            " pc_user TEXT NOT NULL, link TEXT NOT NULL, address INTEGER NOT NULL, kind TEXT NOT "
            "NULL,"
            " hardware_version TEXT, software_version TEXT, record_count INTEGER NOT NULL,"
            " new_record_count INTEGER NOT NULL, bulk_sha256 TEXT NOT NULL, prev_hash TEXT NOT "
            "NULL,"
            " hash TEXT NOT NULL)",
        "CREATE INDEX downloads_logger ON downloads (logger_id, id)",
        "CREATE TABLE records (id " + id +
            ", logger_id BIGINT NOT NULL REFERENCES loggers (id), label_id INTEGER NOT NULL,"
            " stamp TEXT NOT NULL, channel1 BIGINT, channel2 BIGINT, alarm INTEGER,"
            " first_download_id BIGINT NOT NULL REFERENCES downloads (id),"
            " UNIQUE (logger_id, label_id, stamp))",
        "CREATE INDEX records_logger_stamp ON records (logger_id, stamp)",
        "CREATE TABLE download_records (download_id BIGINT NOT NULL REFERENCES downloads (id),"
        " seq INTEGER NOT NULL, record_id BIGINT NOT NULL REFERENCES records (id),"
        " PRIMARY KEY (download_id, seq))",
        "CREATE INDEX download_records_record ON download_records (record_id)",
        "CREATE TABLE audit (id " + id +
            ", logged_at TEXT NOT NULL, pc_user TEXT NOT NULL, link TEXT NOT NULL,"
            " address INTEGER NOT NULL, operation TEXT NOT NULL, values_sent TEXT NOT NULL,"
            " result TEXT NOT NULL, prev_hash TEXT NOT NULL, hash TEXT NOT NULL)",
    };
}

TEST_P(ArchiveTest, Version1ArchiveUpgradesWithoutLosingAnything) {
    // The fixture: two overlapping downloads of one logger, a named label
    // network, a download whose entry the old window lost, and the entries.
    QFile rows(QStringLiteral(RAVEX_ARCHIVE_FIXTURE_DIR "/archive_v1_rows.sql"));
    ASSERT_TRUE(rows.open(QIODevice::ReadOnly));
    std::string sql;
    for (const std::string& statement : Version1Schema(GetParam() == Backend::Sqlite))
        sql += statement + ";\n";
    sql += rows.readAll().toStdString();
    // The rows bring their own ids, so the sequences still stand at their start. Without this, the
    // first insert by the archive would be given an id that is taken and fail on the primary key;
    // after it, numbering goes on from the highest id.
    if (GetParam() == Backend::Postgres) {
        for (const char* table : {"loggers", "downloads", "records", "audit"})
            sql += std::string("SELECT setval(pg_get_serial_sequence('") + table +
                   "', 'id'), (SELECT MAX(id) FROM " + table + "));\n";
    }
    Tool(sql);
    // The contents are kept as text before anything opens the archive and compared with the same
    // queries after the upgrade. ORDER BY is needed, since a database promises no order without it
    // and equal contents could then differ as text.
    const std::string records = Tool(
        "SELECT id, logger_id, label_id, stamp, channel1, channel2, alarm, first_download_id"
        " FROM records ORDER BY id");
    // All columns are compared here and for the loggers, so a later schema step that adds a column
    // to either table will fail the comparison. The query must then name its columns, as the one
    // for the audit does.
    const std::string downloads = Tool("SELECT * FROM downloads ORDER BY id");
    // The columns version 1 had: later versions add their own beside them.
    const std::string audit =
        Tool("SELECT id, logged_at, pc_user, link, address, operation, values_sent, result, prev_hash, hash FROM audit ORDER BY id");
    const std::string loggers = Tool("SELECT * FROM loggers ORDER BY id");
    const std::string links =
        Tool("SELECT download_id, seq, record_id FROM download_records ORDER BY download_id, seq");

    if (GetParam() == Backend::Sqlite) {
        // A copy on read-only media: read and verified as it is, never written.
        ArchiveLocation readOnly = location_;
        readOnly.path = "file:" + path_ + "?mode=ro";
        auto archive = Open(readOnly);
        ASSERT_TRUE(archive);
        // An archive that cannot be written stays at version 1, so listing, Series and Verify must
        // all work on the old layout with its download_records, not just on the one the upgrade
        // makes.
        EXPECT_EQ(archive->SchemaVersion(), 1);
        const auto held = Must(archive->Loggers());
        ASSERT_EQ(held.size(), 2u);
        EXPECT_EQ(held[0].recordCount, 35);
        const auto series = Must(archive->Series(held[0].id));
        ASSERT_EQ(series.size(), 1u);
        EXPECT_EQ(series[0].records.size(), 35u);
        EXPECT_EQ(series[0].records[34].stamp, Stamp(34));
        std::vector<int> labels;
        for (const auto& one : Must(archive->Series(held[1].id))) labels.push_back(one.labelId);
        EXPECT_EQ(labels, (std::vector<int>{7, 3}));
        const VerifyResult v = Must(archive->Verify());
        EXPECT_TRUE(v.ok) << v.table << " " << v.id << ": " << v.what;
        EXPECT_NE(ErrorOf(archive->StoreDownload(OpenActorOf(*archive), Meta(), Standard(100, 3), kShown)), "");
        // Neither the opening nor the refused store moved the version. The next opening, at the
        // normal location, is the one that upgrades.
        EXPECT_EQ(Tool("SELECT MAX(version) FROM schema_version"), "1");
    }
    {
        auto archive = Open();
        ASSERT_TRUE(archive);
        EXPECT_EQ(archive->SchemaVersion(), kSchemaVersion);
        const VerifyResult v = Must(archive->Verify());
        EXPECT_TRUE(v.ok) << v.table << " " << v.id << ": " << v.what;
    }
    EXPECT_EQ(Tool("SELECT id, logger_id, label_id, stamp, channel1, channel2, alarm, "
                   "first_download_id FROM records ORDER BY id"),
              records);
    EXPECT_EQ(Tool("SELECT * FROM downloads ORDER BY id"), downloads);
    EXPECT_EQ(Tool("SELECT * FROM loggers ORDER BY id"), loggers);
    // The entries as they were, and one that tells of the upgrade.
    EXPECT_EQ(Tool("SELECT id, logged_at, pc_user, link, address, operation, values_sent, result, prev_hash, hash FROM audit WHERE id <= 4 ORDER BY id"),
              audit);
    // The fixture has four entries, so a higher id belongs to the upgrade. The number 4 in it
    // draws a line: downloads up to that id may lack an entry, as one of the fixture's does, while
    // later ones must have theirs.
    EXPECT_EQ(Tool("SELECT operation, values_sent FROM audit WHERE id > 4"),
              std::string(kOperationUpgrade) + "|{\"version\":2,\"lastUnlinkedDownload\":4}");
    // Each download still brings its records in the order they came.
    std::string expanded;
    // Unfolds each run into one line per record, in the form in which the old table was printed
    // above. A run 2|0|11|3, for example, gives 2|0|11, 2|1|12 and 2|2|13. Equal texts then mean
    // the same records, in the same places of the same downloads.
    for (const std::string& line : [&] {
             std::vector<std::string> out;
             std::string text = Tool(
                 "SELECT download_id, seq, first_record_id, record_count FROM download_runs ORDER "
                 "BY download_id, seq");
             std::size_t at = 0;
             while (at < text.size()) {
                 // The last line may come without a line break. find then gives npos, the smaller
                 // value is the length of the text, and the next start lies beyond it, which ends
                 // the loop.
                 const std::size_t end = std::min(text.find('\n', at), text.size());
                 out.push_back(text.substr(at, end - at));
                 at = end + 1;
             }
             return out;
         }()) {
        long download = 0, seq = 0, first = 0, count = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%ld|%ld|%ld|%ld", &download, &seq, &first, &count), 4);
        for (long k = 0; k < count; ++k)
            expanded += (expanded.empty() ? "" : "\n") + std::to_string(download) + "|" +
                        std::to_string(seq + k) + "|" + std::to_string(first + k);
    }
    EXPECT_EQ(expanded, links);
    EXPECT_EQ(Tool("SELECT COUNT(*) FROM download_runs"), "5");

    // The upgraded archive goes on: the same history again adds nothing, a
    // repeated stamp is kept, and every check holds.
    auto archive = Open();
    ASSERT_TRUE(archive);
    DownloadMeta meta = Meta(1, "COM 3");
    // Minutes 10 to 29 lie within the 35 the old archive held, so the merge must recognise records
    // that were stored before the upgrade.
    EXPECT_EQ(Must(archive->StoreDownload(OpenActorOf(*archive), meta, Standard(10, 20), kShown)).newRecords, 0);
    device::DownloadedHistory back = Standard(40, 2);
    back.records.push_back(ravex::test::StandardRecordOf(TimeText(40), 12.0, 50.0));
    // Minutes 40 and 41 are new, and minute 40 comes once more with other values. That third
    // record would have broken the unique rule of version 1, so storing it shows that the rule is
    // gone.
    EXPECT_EQ(Must(archive->StoreDownload(OpenActorOf(*archive), meta, back, kShown)).newRecords, 3);
    const auto loggersNow = Must(archive->Loggers());
    ASSERT_EQ(loggersNow.size(), 2u);
    EXPECT_EQ(loggersNow[0].recordCount, 35 + 3);
    EXPECT_EQ(Must(archive->Series(loggersNow[1].id)).size(), 2u);
    const VerifyResult v = Must(archive->Verify());
    EXPECT_TRUE(v.ok) << v.table << " " << v.id << ": " << v.what;
    // A download after the upgrade without its entry is not excused.
    Tool("DELETE FROM audit WHERE id = (SELECT MAX(id) FROM audit)");
    const VerifyResult cut = Must(archive->Verify());
    EXPECT_FALSE(cut.ok);
    EXPECT_EQ(cut.table, "downloads");
    // The fixture ends at download 4 and two were stored since, so the last has id 6. With its
    // entry, the end of the audit chain is gone, and the chain that is left holds. The missing
    // link from the download is what gives the cut away, and 6 lies beyond the ids that are
    // excused.
    EXPECT_EQ(cut.id, 6);
}

// Runs every ArchiveTest once per engine. The function at the end gives the tests the suffix
// Sqlite or Postgres in place of a bare index, and such a suffix may hold letters and digits but
// no spaces.
INSTANTIATE_TEST_SUITE_P(Engines, ArchiveTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) {
                             return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
                         });

// A full disk, made real with the file size limit (root is held to it too).
TEST(ArchiveSqlite, FullDiskFailsTheWholeDownload) {
    QTemporaryDir dir;
    ArchiveLocation where;
    where.path = dir.path().toStdString() + "/archive.sqlite";
    auto opened = Archive::Open(where);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Archive>>(opened))
        << std::get<std::string>(opened);
    auto& archive = *std::get<std::unique_ptr<Archive>>(opened);
    const std::int64_t logger =
        Must(archive.StoreDownload(OpenActorOf(archive), Meta(), Standard(0, 10), kShown)).loggerId;

    // A file that does not exist has size 0 here, so a missing WAL file needs no case of its own
    // in the limit below.
    auto size = [](const std::string& p) { return QFile(QString::fromStdString(p)).size(); };
    // The limit applies to each file by itself, so it starts from the larger of the two. What is
    // there stays usable with 4096 bytes to spare, far too little for 20000 records, so the store
    // fails on its way and not at its start.
    const auto limit = rlim_t(std::max(size(where.path), size(where.path + "-wal")) + 4096);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default this signal ends the process when a write passes the limit. Ignored, the write
    // fails with an error that SQLite can report, so this has to be in place before the limit is
    // set.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit full = old;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards without special rights.
    full.rlim_cur = limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    // The result is kept and checked once the limit is back. The limit holds for each file the
    // process writes, so the message of a failed check could be lost too if the output goes to a
    // file.
    const auto failed = archive.StoreDownload(OpenActorOf(archive), Meta(), Standard(5, 20000), kShown);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_NE(ErrorOf(failed), "");

    // Asked of the same archive object that just failed, not of a reopened one: the failed store
    // must leave it usable, with the ten old records and no trace of the attempt.
    EXPECT_EQ(Must(archive.Downloads(logger)).size(), 1u);
    EXPECT_EQ(Must(archive.Series(logger)).at(0).records.size(), 10u);
    EXPECT_TRUE(Must(archive.Verify()).ok);
    // With room again the same download goes in whole.
    EXPECT_EQ(Must(archive.StoreDownload(OpenActorOf(archive), Meta(), Standard(5, 20000), kShown)).newRecords,
              20000 - 5);
    EXPECT_TRUE(Must(archive.Verify()).ok);
}

}  // namespace
}  // namespace ravex::archive
