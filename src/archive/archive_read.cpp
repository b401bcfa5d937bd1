/*
 * Runs the archive's read queries and turns their rows into plain structs: loggers, downloads,
 * records by label and audit entries. The row readers pick columns by position, so a SELECT list
 * and its reader have to change together. A querying call takes the watch first and returns either
 * its result or an error text. Series is built on StreamSeries, which reads counts and records
 * inside one transaction, hands them to callbacks and ends the transaction with a rollback.
 */
#include "archive/archive_impl.h"

#include <QtCore/QStringList>

#include <algorithm>
#include <map>

namespace ravex::archive {

// Takes five neighbouring columns starting at `first`: label, stamp, both channels, alarm. The
// offset lets a query put other columns in front; with first = 2 the alarm would come from column
// 6.
StoredRecord Archive::Impl::ReadRecord(const QSqlQuery& q, int first) {
    StoredRecord r;
    r.labelId = q.value(first).toInt();
    r.stamp = S(q.value(first + 1));
    r.channel1 = OptI(q.value(first + 2));
    r.channel2 = OptI(q.value(first + 3));
    // toInt() turns NULL into 0, which could not be told from a stored 0, so a NULL alarm is not
    // assigned.
    if (!q.value(first + 4).isNull())
        r.alarm = q.value(first + 4).toInt();
    return r;
}

// The positions follow Impl::kDownloadColumns, which Downloads selects; a column put in the middle
// of that list shifts the ones read after it here.
Download Archive::Impl::ReadDownload(const QSqlQuery& q) {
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

AuditEntry Archive::Impl::ReadAudit(const QSqlQuery& q) {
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
    a.role = OptS(q.value(10));
    a.reason = OptS(q.value(11));
    a.valuesBefore = OptS(q.value(12));
    return a;
}

Result<std::vector<Logger>> Archive::Loggers() {
    const auto watch = impl_->Watch();  // a server that stops answering is cut off
    QSqlQuery q(impl_->db);
    q.setForwardOnly(true);
    // The subqueries run per logger, so one without downloads still gets its row, with a NULL time
    // and 0 records. MAX compares downloaded_at as text, which finds the latest time only while
    // the stamps share one format that sorts by time.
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
    // The MAX covers the downloads of all loggers, so each row repeats the same number and the
    // loop just sets it again. Without any download it is NULL and reads as 0; without any logger
    // there is no row and lastDownloadId is not assigned.
    if (!q.exec("SELECT (SELECT MAX(id) FROM downloads), id, name FROM loggers ORDER BY id"))
        return impl_->Error(q, "读取");
    ChangeMark mark;
    while (q.next()) {
        mark.lastDownloadId = q.value(0).toLongLong();
        mark.names.emplace_back(q.value(1).toLongLong(), OptS(q.value(2)));
    }
    return mark;
}

// Oldest first by id. An id that no download refers to gives an empty vector, not an error.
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

// Gathers a whole period in memory. Both callbacks return true, so the stream is not stopped
// early. A label without records in the period does not appear, because the labels come from
// grouped counts.
Result<std::vector<LabelSeries>> Archive::Series(std::int64_t loggerId, const std::string& from,
                                                 const std::string& to) {
    const auto watch = impl_->Watch();
    std::vector<LabelSeries> out;
    SeriesReader reader;
    // Called once before the first record, so each label already has its slot, in stream order,
    // when records arrive.
    reader.labels = [&](const std::vector<SeriesLabel>& labels) {
        out.reserve(labels.size());
        for (const SeriesLabel& l : labels) {
            out.push_back({l.labelId, {}});
            out.back().records.reserve(std::size_t(l.records));
        }
        return true;
    };
    // Records come label by label in the order of `out`, so this index only moves forward: with
    // labels 3 and 1, the first record of label 1 moves it from 0 to 1. The search has no end
    // check and relies on that order.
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
void PrepareSeriesQuery(QSqlQuery& q, bool count, std::int64_t loggerId, std::optional<int> labelId,
                        const std::string& from, const std::string& to) {
    // Placeholders are positional: a condition added to the text needs its value bound below under
    // the same test and at the same place. Counts and records share the conditions, which lets
    // StreamSeries compare the two.
    QString sql = count ? "SELECT label_id, COUNT(*) FROM records WHERE logger_id = ?"
                        : "SELECT label_id, stamp, channel1, channel2, alarm FROM records"
                          " WHERE logger_id = ?";
    if (labelId)
        sql += " AND label_id = ?";
    // Both bounds are inclusive, an empty one is open, and they compare as text. With stamps like
    // "2024-03-05 10:00:00", an upper bound of "2024-03-05" sorts before them and leaves that day
    // out.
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

// Returns how many records were handed over. A callback that is not set is skipped and the reading
// goes on. One that returns false ends the stream without an error, and the record it refused is
// still counted.
Result<std::int64_t> Archive::StreamSeries(std::int64_t loggerId, const std::string& from,
                                           const std::string& to, const SeriesReader& reader) {
    const auto watch = impl_->Watch();
    Impl& d = *impl_;
    // One snapshot for the counts and every label's records.
    if (auto e = d.Exec(d.Sqlite() ? "BEGIN" : "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"))
        return *e;
    // The order matters: finish() clears the query's error, so the text is taken first, and the
    // query gives up its result before the transaction ends.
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
        // A run's seq is the place of its first record in the download, and its ids are
        // consecutive. A run with seq 10, first id 500 and 3 records puts id 502 at place 10 + 502
        // - 500 = 12. MIN keeps the place where a label first appears.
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
        // Stays empty when the logger has no download or its last one has no runs; the labels then
        // sort by ID alone.
        std::map<int, std::int64_t> firstSeq;
        while (order.next()) firstSeq[order.value(0).toInt()] = order.value(1).toLongLong();
        std::stable_sort(labels.begin(), labels.end(),
                         [&](const SeriesLabel& a, const SeriesLabel& b) {
                             // Pairs compare by their first member, so labels of the last download
                             // come before the others. If label 7 first appears at place 0, label
                             // 3 at place 40 and label 2 not at all, the order is 7, 3, 2.
                             auto rank = [&](int id) {
                                 auto it = firstSeq.find(id);
                                 return it == firstSeq.end() ? std::pair{1, std::int64_t{id}}
                                                             : std::pair{0, it->second};
                             };
                             return rank(a.labelId) < rank(b.labelId);
                         });
    }
    std::int64_t handed = 0;
    // A false from here skips the loop, and the call returns 0 after the rollback.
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
        // next() also returns false when fetching breaks off, so a read cut short would look like
        // a complete label without this comparison. After a stop by the callback a smaller n is
        // expected and is not checked.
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
    return AuditEntries(AuditFilter{});
}

Result<std::vector<AuditEntry>> Archive::AuditEntries(const AuditFilter& filter) {
    const auto watch = impl_->Watch();  // a server that stops answering is cut off
    // Only placeholders go into the text; every value is bound.
    QString where;
    QVariantList values;
    // Each condition is added together with its values, so the list stays in placeholder order. A
    // start time and a user give " WHERE logged_at >= ? AND pc_user = ?" and two values.
    auto part = [&](const QString& condition) { where += (where.isEmpty() ? " WHERE " : " AND ") + condition; };
    // The time bounds are inclusive and compare as text, so they must be written in the same form
    // as logged_at.
    if (!filter.fromUtc.empty()) {
        part("logged_at >= ?");
        values << Q(filter.fromUtc);
    }
    if (!filter.toUtc.empty()) {
        part("logged_at <= ?");
        values << Q(filter.toUtc);
    }
    if (filter.user) {
        part("pc_user = ?");
        values << Q(*filter.user);
    }
    if (filter.loggerId) {
        // An audit entry names no logger, only a link and an address, so a logger is matched
        // through the places it was downloaded from. Two loggers downloaded at the same place each
        // get the entries of both.
        part("EXISTS (SELECT 1 FROM downloads d WHERE d.logger_id = ? AND d.link = audit.link AND "
             "d.address = audit.address)");
        values << qlonglong(*filter.loggerId);
    }
    // An empty list means no restriction. Two operations give "operation IN (?, ?)".
    if (!filter.operations.empty()) {
        QStringList marks;
        for (const std::string& operation : filter.operations) {
            marks << "?";
            values << Q(operation);
        }
        part("operation IN (" + marks.join(", ") + ")");
    }
    QSqlQuery q(impl_->db);
    q.setForwardOnly(true);
    q.prepare("SELECT " + impl_->AuditColumns() + " FROM audit" + where + " ORDER BY id");
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        return impl_->Error(q, "读取");
    std::vector<AuditEntry> out;
    while (q.next()) {
        impl_->Progress();
        out.push_back(Impl::ReadAudit(q));
    }
    return out;
}

}  // namespace ravex::archive
