#include "archive/chain_hash.h"

#include "protocol/domain.h"

namespace ravex::archive {

void AddRecord(Canon& c, std::int64_t seq, const LinkedRecord& r) {
    c.Text("r").Int(seq).Int(r.loggerId).Int(std::int64_t{r.record.labelId}).Text(r.record.stamp);
    c.Int(r.record.channel1).Int(r.record.channel2);
    c.Int(r.record.alarm ? std::optional<std::int64_t>(*r.record.alarm) : std::nullopt);
}

void AddDownloadHead(Canon& c, const Download& d) {
    c.Text("download")
        .Int(d.loggerId)
        .Text(d.whenUtc)
        .Text(d.user)
        .Text(d.link)
        .Int(std::int64_t{d.address});
    c.Text(protocol::LoggerKindName(d.kind)).Text(d.hardwareVersion).Text(d.softwareVersion);
    c.Int(std::int64_t{d.recordCount})
        .Int(std::int64_t{d.newRecordCount})
        .Text(d.bulkSha256)
        .Text(d.prevHash);
}

std::string AuditHash(const AuditEntry& a) {
    Canon c;
    c.Text("audit")
        .Text(a.whenUtc)
        .Text(a.user)
        .Text(a.link)
        .Int(std::int64_t{a.address})
        .Text(a.operation);
    c.Text(a.valuesSent).Text(a.result).Text(a.prevHash);
    // An entry of controlled mode hashes its own fields too, under its own
    // mark: an entry with none of them (open mode, and every entry before
    // they existed) keeps the hash it always had, and one whose fields were
    // taken away no longer matches.
    if (a.role || a.reason || a.valuesBefore)
        c.Text("controlled").Text(a.role).Text(a.reason).Text(a.valuesBefore);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    c.FeedInto(hash);
    return hash.result().toHex().toStdString();
}

}  // namespace ravex::archive
