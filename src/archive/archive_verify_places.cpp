// What gives a record and a logger its place, checked against what the
// chains hash: a download's hash covers its records' values and loggers and
// its own logger, place and kind, but not the loggers' rows, a record's
// first download or its number among records of one stamp, nor the names.
// Each is checked as the program stores it (archive_store.cpp): a download
// makes its logger where it was downloaded, with the name it gave, if any;
// a record is stored by the first download that brings it and linked by
// every later one, all of one logger.
#include "archive/archive_impl.h"

#include "protocol/domain.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <algorithm>

namespace ravex::archive {
namespace {

// A stored number the program reads as the whole number it is (a value
// kept as a fraction or a text reads as another, or the same, silently).
bool Whole(const QVariant& v) {
    if (v.isNull())
        return true;
    switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return true;
        default:
            return false;
    }
}

// Whether `id` lies in one of the sorted, disjoint ranges.
bool InRanges(const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges, std::int64_t id) {
    auto it = std::upper_bound(ranges.begin(), ranges.end(), id,
                               [](std::int64_t v, const auto& r) { return v < r.first; });
    return it != ranges.begin() && id < std::prev(it)->second;
}

}  // namespace

Result<VerifyResult> Archive::Impl::ReadHeads(VerifyResult& heads) {
    for (auto [table, count, head] :
         {std::tuple{"downloads", &heads.downloads, &heads.downloadsHead},
          std::tuple{"audit", &heads.auditEntries, &heads.auditHead}}) {
        QSqlQuery q(db);
        if (!q.exec(QString("SELECT COUNT(*) FROM ") + table) || !q.next())
            return Error(q, "读取");
        *count = q.value(0).toLongLong();
        q.finish();
        if (auto e = LastHash(table, *head))
            return *e;
    }
    return VerifyResult{};
}

std::optional<std::string> Archive::Impl::ReadVerifiedLoggers() {
    verifiedLoggers.clear();
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec("SELECT id, name, address, kind, link FROM loggers ORDER BY id"))
        return Error(q, "读取");
    while (q.next()) {
        Progress();
        VerifiedLogger l;
        l.name = OptS(q.value(1));
        l.address = q.value(2).toInt();
        l.kind = q.value(3).toString();
        l.link = S(q.value(4));
        verifiedLoggers.emplace(q.value(0).toLongLong(), std::move(l));
    }
    return std::nullopt;
}

std::optional<VerifyResult> Archive::Impl::CheckDownloadPlace(const Download& d,
                                                              const QString& storedKind) {
    const QString kind = protocol::LoggerKindName(d.kind);
    if (storedKind != kind)
        return Found("downloads", d.id, "下载所记的记录仪类型不是本程序所知的类型");
    auto it = verifiedLoggers.find(d.loggerId);
    if (it == verifiedLoggers.end())
        return Found("downloads", d.id, "下载所属的记录仪不存在");
    VerifiedLogger& l = it->second;
    if (l.firstDownload == 0) {
        // The download that made the logger made it where it came from.
        l.firstDownload = d.id;
        if (l.address != d.address || l.kind != kind || l.link != d.link)
            return Found("loggers", it->first,
                                "记录仪的地址、类型或通讯口与其第一次下载的不符");
    } else if (l.kind != kind) {
        return Found("downloads", d.id, "下载的记录仪类型与其记录仪的不符");
    }
    return std::nullopt;
}

std::optional<VerifyResult> Archive::Impl::CheckCoveredRecord(const Download& d,
                                                              const QSqlQuery& r) {
    const std::int64_t id = r.value(7).toLongLong();
    if (r.value(1).isNull() || r.value(1).toLongLong() != d.loggerId)
        return Found("records", id, "记录不属于带来它的下载的记录仪");
    // The download that stored the record is the first of those that link it.
    if (r.value(8).toLongLong() > d.id)
        return Found("records", id, "记录所记的首次下载晚于带来它的下载");
    for (int column : {2, 4, 5, 6}) {
        if (!Whole(r.value(column)))
            return Found("records", id, "记录的数值不是整数");
    }
    return std::nullopt;
}

Result<VerifyResult> Archive::Impl::CheckPlacesMade() {
    for (const auto& [id, l] : verifiedLoggers) {
        if (l.firstDownload == 0)
            return Found("loggers", id, "记录仪没有任何下载（只有下载建立记录仪）");
    }
    QSqlQuery q(db);
    if (!q.exec("SELECT download_id FROM download_runs WHERE download_id NOT IN"
                " (SELECT id FROM downloads) ORDER BY download_id LIMIT 1"))
        return Error(q, "读取");
    if (q.next())
        return Found("download_runs", q.value(0).toLongLong(),
                            "下载的记录段所属的下载不存在");
    return VerifyResult{};
}

Result<VerifyResult> Archive::Impl::VerifyRecordPlaces() {
    // A record no download brought was added behind the program's back:
    // the record ids in order against the covered ranges in order.
    std::vector<std::pair<std::int64_t, std::int64_t>> covered;
    for (const auto& [download, ranges] : verifiedRuns)
        covered.insert(covered.end(), ranges.begin(), ranges.end());
    std::sort(covered.begin(), covered.end());
    {
        QSqlQuery ids(db);
        ids.setForwardOnly(true);
        if (!ids.exec("SELECT id, first_download_id FROM records ORDER BY id"))
            return Error(ids, "读取");
        std::size_t at = 0;
        std::int64_t reach = 0;  // the end of the ranges that start at or before the id
        while (ids.next()) {
            Progress();
            const std::int64_t id = ids.value(0).toLongLong();
            while (at < covered.size() && covered[at].first <= id)
                reach = std::max(reach, covered[at++].second);
            if (id >= reach)
                return Found("records", id, "记录不属于任何一次下载");
            // No download that links it came before the one it names (see
            // CheckCoveredRecord), so the one it names must link it too.
            auto first = verifiedRuns.find(ids.value(1).toLongLong());
            if (first == verifiedRuns.end())
                return Found("records", id, "记录所记的首次下载不存在");
            if (!InRanges(first->second, id))
                return Found("records", id, "记录所记的首次下载没有带来它");
        }
    }
    // Records of one label and stamp are numbered 0, 1, ... as they came:
    // with the numbers unique (the archive's own index), each but 0 follows
    // another. Asked of the engine, which finds the few records not 0 by a
    // scan and their predecessors by that index: no row comes back from an
    // intact archive.
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec("SELECT r.id FROM records r WHERE r.occurrence <> 0 AND NOT EXISTS"
                " (SELECT 1 FROM records p WHERE p.logger_id = r.logger_id AND"
                " p.label_id = r.label_id AND p.stamp = r.stamp AND p.occurrence = r.occurrence - 1)"
                " ORDER BY r.id LIMIT 1"))
        return Error(q, "读取");
    if (q.next())
        return Found("records", q.value(0).toLongLong(), "同一时刻的记录的序号不连续");
    return VerifyResult{};
}

std::variant<Archive::Impl::Naming, VerifyResult> Archive::Impl::ReadNaming(const AuditEntry& a) {
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(a.valuesSent));
    const QJsonObject v = doc.object();
    auto name = [&](const char* key, std::optional<std::string>& out) {
        const QJsonValue value = v.value(key);
        if (value.isString())
            out = value.toString().toStdString();
        return value.isString() || value.isNull();
    };
    Naming n;
    n.entry = a.id;
    n.logger = v.value("logger").toInteger(-1);
    n.address = a.address;
    n.link = a.link;
    if (!doc.isObject() || n.logger < 0 || !name("old", n.old) || !name("new", n.name))
        return Found("audit", a.id, "命名记录读不出记录仪或名称");
    return n;
}

Result<VerifyResult> Archive::Impl::CheckNames(
    const std::map<std::int64_t, SaidOfDownload>& said, const std::vector<Naming>& namings) {
    std::map<std::int64_t, std::vector<const Naming*>> byLogger;
    for (const Naming& n : namings) {
        auto it = verifiedLoggers.find(n.logger);
        if (it == verifiedLoggers.end())
            return Found("audit", n.entry, "命名记录所记的记录仪不存在");
        if (n.address != it->second.address || n.link != it->second.link)
            return Found("audit", n.entry, "命名记录的地址或通讯口与其记录仪的不符");
        byLogger[n.logger].push_back(&n);
    }
    for (const auto& [id, l] : verifiedLoggers) {
        // Where the entry of the download that made the logger names it, the
        // program audited the logger's names from its making: it had none
        // unless an entry gave it one. An older program named a logger at
        // its making without an entry: there its first entry's old name is
        // taken as it stands.
        auto made = said.find(l.firstDownload);
        bool known = made != said.end() && made->second.logger.has_value();
        std::optional<std::string> name;
        for (const Naming* n : byLogger[id]) {
            if (known && n->old != name)
                return Found("audit", n->entry,
                                    "命名记录的原名称与记录仪此前的名称不符");
            name = n->name;
            known = true;
        }
        if (known && name != l.name)
            return Found("loggers", id, "记录仪的名称与其命名记录不符");
    }
    return VerifyResult{};
}

}  // namespace ravex::archive
