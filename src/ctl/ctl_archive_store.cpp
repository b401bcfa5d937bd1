/*
 * Carries the outcome of a logger command into the history archive and tells the operator on
 * stderr how that went. A download passes through StoreInArchive, which first settles who is
 * acting, then either audits a refusal or hands the records to KeepDownload and turns its answer
 * into messages and a bool. A write passes through AuditWrite, which returns nothing, so its
 * caller cannot learn of a failure.
 */
#include "ctl/ctl_archive_store.h"

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "archive/session.h"
#include "ctl/ctl_actor.h"
#include "archive/store_download.h"
#include "operations/audit.h"
#include "protocol/device_requests.h"
#include "protocol/history_records.h"

namespace ravex::ctl {

using namespace ravex::protocol;

namespace {

// The history records of a download, for the archive.
int RecordsOf(const device::DownloadedHistory& history) {
    // Sums the entries inside each label, not the labels: 3 records with labels of sizes 2 and 1
    // give 6.
    std::size_t n = history.records.size();
    for (const auto& label : history.labels) {
        n += label.size();
    }
    return static_cast<int>(n);
}

}  // namespace

bool StoreInArchive(const Context& ctx, const DownloadResult& result) {
    if (!result.history || RecordsOf(*result.history) == 0) {
        return true;  // a failed or empty download: nothing to keep
    }
    archive::DownloadMeta meta;
    meta.link = ctx.link;
    meta.address = ctx.address;
    meta.kind = ctx.kind;
    const std::string shown = result.message.empty() ? std::string(kMsgDownloadSucceeded) : result.message;
    const operations::Acting by =
        ActingOf(ctx.args, ActorOf(ctx.args, ctx.archiveAt, archive::WhenUnreadable::ActOpen));
    if (!by.actor) {
        // Nobody may store into the archive: said, and the refusal audited.
        const std::string refusal = by.noActor;
        auto entry = archive::DownloadRefusalEntry(meta, *result.history);
        entry.user = archive::PcUserName();
        entry.result = refusal;
        auto opened = archive::Archive::Open(ctx.archiveAt, archive::OpenMode::Existing);
        // Best effort: if the open or the append fails, the refusal is still printed and false
        // returned.
        if (auto* store = std::get_if<std::unique_ptr<archive::Archive>>(&opened)) {
            (void)(*store)->AppendAudit(entry);
        }
        std::fprintf(stderr, "历史数据未能存入档案：%s\n", refusal.c_str());
        return false;
    }
    const archive::KeptDownload kept =
        archive::KeepDownload(ctx.archiveAt, nullptr, *by.actor, meta, *result.history, shown, true);
    // Printed before this download's own outcome, whether or not it was stored.
    for (const std::string& line : kept.replayed) {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    if (kept.stored) {
        std::fprintf(stderr, "已存入档案：新记录 %d 条\n", kept.stored->newRecords);
        return true;
    }
    std::fprintf(stderr, "历史数据未能存入档案：%s\n", kept.error.c_str());
    // Returns before the spool messages, which apply only to a download that was not refused.
    if (kept.refused) {
        return false;
    }
    if (!kept.spoolError.empty()) {
        std::fprintf(stderr, "下载也未能暂存：%s\n", kept.spoolError.c_str());
    } else {
        std::fprintf(stderr, "下载已暂存于 %s，下次运行时先存入档案\n", kept.spoolFile.c_str());
    }
    return false;
}

void AuditWrite(Context& ctx) {
    // ctx.write must be set by now, as it is dereferenced here; an empty result means no error.
    if (const auto error = operations::AuditWrite(ctx.archiveAt, ctx.By(), {ctx.link, ctx.address}, *ctx.write, LastShown())) {
        std::fprintf(stderr, "审计记录未能存入档案：%s\n", error->c_str());
    }
}

}  // namespace ravex::ctl
