/*
 * Carries out the archive actions of a run: it checks the arguments, opens the store in the mode
 * the action needs and prints the outcome. RunArchive is a chain of ifs in which each action's
 * branch ends in a return, so naming a logger is simply what remains at the end. Export goes to
 * RunArchiveExport, which streams records from the store into a file and then appends an audit
 * entry. Wrong usage is thrown as UsageError, while other failures print to stderr and come back
 * as an exit code.
 */
#include "ctl/ctl_archive.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/archive.h"
#include "archive/session.h"
#include "ctl/ctl_actor.h"
#include "ctl/ctl_download.h"
#include "ctl/ctl_exit_codes.h"
#include "ctl/ctl_output.h"
#include "ctl/ctl_report.h"
#include "ctl/ctl_values.h"
#include "operations/operations.h"
#include "protocol/domain.h"
#include "protocol/export_format.h"
#include "protocol/history_records.h"

namespace ravex::ctl {

using namespace ravex::protocol;

namespace {

int Fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return kExitFailed;
}

// Gives the archive or null. `error` is written only when null is returned, so callers test the
// pointer and read the text afterwards.
std::unique_ptr<archive::Archive> OpenOrFail(const archive::ArchiveLocation& at, archive::OpenMode mode,
                                             std::string& error) {
    auto opened = archive::Archive::Open(at, mode);
    if (auto* text = std::get_if<std::string>(&opened)) {
        error = *text;
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<archive::Archive>>(opened));
}

// The value of a Result, or its error on stderr and nothing.
// The result must outlive the pointer: no temporaries.
template <typename T>
const T* ValueOr(const archive::Result<T>& result) {
    if (const auto* error = std::get_if<std::string>(&result)) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return nullptr;
    }
    // Points into the caller's result rather than at a copy, which is why callers keep each Result
    // in a named variable for as long as they use the pointer.
    return &std::get<T>(result);
}
// Catches rvalues at compile time. Without this overload a temporary would bind to the const
// reference above, and the pointer returned would dangle as soon as the calling expression ended.
template <typename T>
const T* ValueOr(const archive::Result<T>&& result) = delete;

// An entry's values as the object they were stored as; a text that is no
// JSON (an entry written by hand) stays the text, none is null. The line
// shows the stored text as it is.
Shown AuditValues(const std::string& stored) {
    if (stored.empty()) {
        return MissingValue("");
    }
    // The last argument turns exceptions off, so bad text gives a discarded value to test for
    // instead of a throw. The ordered type keeps the keys in their stored order. Any valid JSON
    // passes, not just objects: a stored 12 becomes the number 12.
    auto parsed = nlohmann::ordered_json::parse(stored, nullptr, false);
    if (parsed.is_discarded()) {
        return TextValue(stored);
    }
    return {std::move(parsed), stored};
}

// Today's name of an entry's operation, from `shown` ("old（现名 today）"):
// the stored one where that is today's. Where the stored values do not
// tell which of several it was, all of them, as the line gives them.
std::string TodaysOperation(const std::string& stored, const std::string& shown) {
    const std::string open = stored + "（现名 ";
    const std::string close = "）";
    // With stored "A" and shown "A（现名 B）", `open` is "A（现名 " and the result is "B". The length
    // test comes first because it keeps the subtraction in the suffix compare from wrapping below
    // zero, and being strict it also turns down an empty name between the brackets. Lengths are in
    // bytes, but the cuts fall on whole characters since both ends match complete strings.
    if (shown.size() > open.size() + close.size() && shown.rfind(open, 0) == 0 &&
        shown.compare(shown.size() - close.size(), close.size(), close) == 0) {
        return shown.substr(open.size(), shown.size() - open.size() - close.size());
    }
    return stored;
}

// Stdout is buffered, so a write error such as a full disk may show up only at the flush. Its
// result therefore decides the exit code, and a script does not take truncated output for success.
int PrintArchive(bool json, const Output& out) {
    std::fputs(out.Render(json).c_str(), stdout);
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

// The merged series of one logger written as the window's export, and its
// "数据保存" audit entry.
int RunArchiveExport(const Args& args, archive::Archive& store) {
    const auto format = Choose<ExportFormat>("format", args.Require("format"),
                                             {{"txt", ExportFormat::Text},
                                              {"csv", ExportFormat::Csv},
                                              {"doc", ExportFormat::Word}});
    const std::string output = args.Require("output");
    if (output == "-") {
        throw UsageError{"archive export writes a file, not stdout"};
    }
    if (const auto problem = OutputProblem(output, format)) {
        throw UsageError{*problem};
    }
    // Held in a variable of the whole function because `loggers` points into it.
    const auto loggersResult = store.Loggers();
    const auto* loggers = ValueOr(loggersResult);
    if (loggers == nullptr) {
        return kExitFailed;
    }
    std::string problem;
    const archive::Logger* picked = PickLogger(args, *loggers, problem);
    if (picked == nullptr) {
        return Fail(problem);
    }
    const archive::Logger& logger = *picked;
    // Exported by the run's actor, who needs the right to export; refused,
    // no file is written and the refusal is audited.
    auto actor = ActorOf(args, store);
    {
        // Filled in before the outcome is known, because Permit takes it along with the actor and
        // the right asked for. If there is no actor at all, Permit cannot be asked, so the entry
        // is completed and appended here under the PC user's name with the error as its result.
        archive::AuditEntry refused;
        refused.link = logger.link;
        refused.address = logger.address;
        refused.operation = archive::kOperationSaveData;
        refused.valuesSent = nlohmann::ordered_json{{"logger_id", logger.id},
                                                    {"format", args.Get("format").value_or("")},
                                                    {"file", output}}
                                 .dump();
        std::optional<std::string> refusal;
        if (auto* error = std::get_if<std::string>(&actor)) {
            refusal = *error;
            refused.user = archive::PcUserName();
            refused.result = *error;
            (void)store.AppendAudit(refused);
        } else {
            refusal = store.Permit(std::get<accounts::Actor>(actor), accounts::Right::Export, refused);
        }
        // Both kinds of refusal meet here and leave with their own exit code, distinct from
        // kExitFailed, before SaveRowStream is reached.
        if (refusal) {
            std::fprintf(stderr, "%s\n", refusal->c_str());
            return kExitRefused;
        }
    }
    // The rows as the list shows a download of this logger, from the archive
    // to the file as they are read.
    const bool labels = IsLabelNetwork(logger.kind);
    // Carries a store error out of the callback, past SaveRowStream, whose own return text speaks
    // for the file. The two must stay apart: a read error ends the run without an audit entry,
    // while a failed save is still recorded.
    std::optional<std::string> readError;
    std::size_t rowCount = 0;
    // SaveRowStream is handed this callback and supplies the sink. The sink gets the total first
    // and then one row per record, so the series is never collected in memory here. The captured
    // locals, `rowCount` among them, are used again after the call.
    const RowSource source = [&](const RowSink& sink) {
        archive::SeriesReader reader;
        reader.labels = [&](const std::vector<archive::SeriesLabel>& all) {
            std::int64_t count = 0;
            // Adds up the records of the labels, so that labels with 3 and 4 records announce 7
            // rows to the sink before the first one is sent.
            for (const archive::SeriesLabel& l : all) count += l.records;
            return sink.begin(static_cast<int>(count));
        };
        std::vector<std::string> cells;
        reader.record = [&](const archive::StoredRecord& r) {
            const std::string ch1 = r.channel1 ? ChannelText(archive::FromTenths(*r.channel1)) : kNoChannelText;
            const std::string ch2 = r.channel2 ? ChannelText(archive::FromTenths(*r.channel2)) : kNoChannelText;
            const std::string time = archive::TimeTextFromStamp(r.stamp);
            // The two layouts number differently: the first record is row 1 in a label network and
            // row 0 otherwise. Label rows also carry the label's id and an alarm text, where a
            // record without an alarm value counts as 0. The column order has to agree with the
            // `labels` flag given to SaveRowStream.
            if (labels) {
                cells = {std::to_string(rowCount + 1), std::to_string(r.labelId), time, ch1, ch2,
                         AlarmText(r.alarm.value_or(0))};
            } else {
                cells = {std::to_string(rowCount), time, ch1, ch2};
            }
            // Raised after the cells are built, so it serves as the zero-based index while a row
            // is made and as the number of rows once the stream ends.
            ++rowCount;
            return sink.row(cells);
        };
        const auto streamed =
            store.StreamSeries(logger.id, args.Get("from").value_or(""), args.Get("to").value_or(""), reader);
        if (const auto* error = std::get_if<std::string>(&streamed)) {
            readError = *error;
            return false;
        }
        return true;
    };
    std::string path;
    const std::string failure = SaveRowStream(output, format, std::to_string(logger.address), labels, source, path);
    if (readError) {
        // No file and no audit entry, as when the series cannot be had at all.
        std::fprintf(stderr, "%s\n", readError->c_str());
        return kExitFailed;
    }
    const std::string shown = failure.empty() ? kMsgSaveSucceeded : failure;

    // The actor is known to hold an account here, since the error case has returned above. The
    // entry is written for a failed save too, with the failure text as its result, and it names
    // `path` rather than the option as typed.
    archive::AuditEntry entry = archive::ActedEntry(std::get<accounts::Actor>(actor), {});
    entry.link = logger.link;
    entry.address = logger.address;
    entry.operation = archive::kOperationSaveData;
    entry.valuesSent = nlohmann::ordered_json{{"logger_id", logger.id},
                                              {"from", args.Get("from").value_or("")},
                                              {"to", args.Get("to").value_or("")},
                                              {"format", args.Get("format").value_or("")},
                                              {"file", path},
                                              {"records", rowCount}}
                           .dump();
    entry.result = shown;
    const auto audited = store.AppendAudit(entry);
    // A lost audit entry is reported but does not change the exit code, because by now the save
    // has already succeeded or failed by itself.
    if (const auto* text = std::get_if<std::string>(&audited)) {
        std::fprintf(stderr, "审计记录未能存入档案：%s\n", text->c_str());
    }
    if (!failure.empty()) {
        return Fail(failure);
    }
    Output out;
    out.Number("records", static_cast<long long>(rowCount));
    out.Text("file", path);
    out.Text("message", shown);
    return PrintArchive(args.Flag("json"), out);
}

}  // namespace

// The checkpoint the check was anchored at, in one line.
static std::string AnchorText(const archive::VerifyResult& v) {
    // Without an anchor there is no checkpoint to describe, so this test must precede the
    // dereferences below. Otherwise the line reads as the summary followed by the id, such as
    // "#7", with a remark added when the signatures went unchecked.
    if (!v.anchor) {
        return "未锚定（档案没有签名的校验点）";
    }
    return archive::CheckpointSummary(*v.anchor) + " #" + std::to_string(v.anchor->id) +
           (v.signaturesUnchecked ? "（本机没有站点证书，签名未校验）" : "");
}

int RunArchive(const Args& args, const archive::ArchiveLocation& at) {
    const bool json = args.Flag("json");
    const std::string& action = args.action;
    const bool takesFile = action == "backup";
    if (action.empty()) {
        throw UsageError{"archive wants list, audit, verify, checkpoint, backup FILE or name"};
    }
    if (action != "list" && action != "audit" && action != "verify" && action != "checkpoint" &&
        action != "backup" &&
        action != "name" && action != "export") {
        throw UsageError{"unknown archive action '" + action + "'"};
    }
    // Backup may have one operand and the other actions none. "archive list x" is turned down
    // naming x, and "archive backup a b" naming b, the last operand.
    if (args.operands.size() > (takesFile ? 1u : 0u)) {
        throw UsageError{"unexpected argument '" + args.operands.back() + "'"};
    }
    if (takesFile && args.operands.empty()) {
        throw UsageError{"archive backup wants the FILE to write"};
    }
    std::int64_t loggerId = 0;
    std::string name;
    // The options of a naming are read before the archive is opened, so a missing or malformed one
    // ends as a usage error without touching the store.
    if (action == "name") {
        loggerId = ParseInt("logger-id", args.Require("logger-id"));
        name = args.Require("name");
    }
    // Only what writes the archive (a name, export's audit entry) opens it
    // for writing; none of them makes one.
    const bool reads = action == "list" || action == "audit" || action == "verify" ||
                       action == "checkpoint" || action == "backup";
    std::string error;
    const auto store = OpenOrFail(at, reads ? archive::OpenMode::ReadOnly : archive::OpenMode::Existing, error);
    if (!store) {
        return Fail(error);
    }
    Output out;
    if (action == "export") {
        return RunArchiveExport(args, *store);
    }
    if (action == "list") {
        const auto loggersResult = store->Loggers();
        const auto* loggers = ValueOr(loggersResult);
        if (loggers == nullptr) {
            return kExitFailed;
        }
        // Loggers and downloads are gathered in one pass and printed as two tables, with logger_id
        // tying a download to its logger. Nothing is printed until both are complete, so a failure
        // on any logger's downloads leaves stdout empty instead of showing a partial list.
        std::vector<Fields> loggerRows;
        std::vector<Fields> downloadRows;
        for (const archive::Logger& l : *loggers) {
            loggerRows.push_back({{"id", NumberValue(l.id)},
                                  {"name", l.name ? TextValue(*l.name) : MissingValue("")},
                                  {"address", NumberValue(l.address)},
                                  {"kind", TextValue(LoggerKindName(l.kind))},
                                  {"link", TextValue(l.link)},
                                  {"last_download", UtcTimeValue(l.lastDownloadUtc.value_or(""))},
                                  {"records", NumberValue(l.recordCount)}});
            const auto downloadsResult = store->Downloads(l.id);
            const auto* downloads = ValueOr(downloadsResult);
            if (downloads == nullptr) {
                return kExitFailed;
            }
            for (const archive::Download& d : *downloads) {
                downloadRows.push_back({{"id", NumberValue(d.id)},
                                        {"logger_id", NumberValue(d.loggerId)},
                                        {"when", UtcTimeValue(d.whenUtc)},
                                        {"user", TextValue(d.user)},
                                        {"link", TextValue(d.link)},
                                        {"records", NumberValue(d.recordCount)},
                                        {"new", NumberValue(d.newRecordCount)},
                                        {"bulk_sha256", TextValue(d.bulkSha256)}});
            }
        }
        out.Rows("loggers", loggerRows);
        out.Rows("downloads", downloadRows);
        return PrintArchive(json, out);
    }
    if (action == "audit") {
        const auto entriesResult = store->AuditEntries();
        const auto* entries = ValueOr(entriesResult);
        if (entries == nullptr) {
            return kExitFailed;
        }
        std::vector<Fields> rows;
        for (const archive::AuditEntry& e : *entries) {
            // An old name with today's beside it, so that one write reads
            // alike from every version. JSON keeps the stored name, which a
            // script filters on, and today's in a field of its own.
            const std::string shown = operations::ShownOperation(e.operation, e.valuesSent);
            Fields row = {{"id", NumberValue(e.id)},
                          {"when", UtcTimeValue(e.whenUtc)},
                          {"user", TextValue(e.user)},
                          {"link", TextValue(e.link)},
                          {"address", NumberValue(e.address)},
                          {"operation", Shown{e.operation, shown}}};
            // The operation field already holds two forms, the stored name for JSON and the
            // combined text for the line. The extra field is added for JSON alone, as the line
            // would otherwise show today's name twice.
            if (json) {
                row.emplace_back("current_operation", TextValue(TodaysOperation(e.operation, shown)));
            }
            row.emplace_back("values", AuditValues(e.valuesSent));
            row.emplace_back("result", TextValue(e.result));
            // Who acted in which role, why and over what: only an entry that
            // has them (controlled mode, or a reason given), so open mode's
            // lines stay as they were.
            if (e.role) {
                row.emplace_back("role", TextValue(*e.role));
            }
            if (e.reason) {
                row.emplace_back("reason", TextValue(*e.reason));
            }
            if (e.valuesBefore) {
                row.emplace_back("values_before", AuditValues(*e.valuesBefore));
            }
            rows.push_back(std::move(row));
        }
        out.Rows("entries", rows);
        return PrintArchive(json, out);
    }
    if (action == "verify") {
        // There are three exit codes for a finished check: kExitOk for an intact archive,
        // kExitUnchecked for an intact chain whose signatures could not be checked, and
        // kExitFailed for damage. A check that could not be carried out also gives kExitFailed,
        // but with an error on stderr and no fields.
        const auto verifyResult = store->Verify();
        const auto* verdict = ValueOr(verifyResult);
        if (verdict == nullptr) {
            return kExitFailed;
        }
        // The heads checked, for the auditor to note and compare later.
        auto heads = [&] {
            out.Number("downloads", verdict->downloads);
            out.Text("downloads_head", verdict->downloadsHead);
            out.Number("audit_entries", verdict->auditEntries);
            out.Text("audit_head", verdict->auditHead);
            out.Text("anchor", AnchorText(*verdict));
            if (!verdict->note.empty()) {
                out.Text("note", verdict->note);
            }
            if (verdict->signaturesUnchecked) {
                out.Bool("signatures_unchecked", true, "是");
            }
        };
        if (verdict->ok) {
            heads();
            if (verdict->signaturesUnchecked) {
                // Checkpoints nobody checked are no proof: anyone who can
                // write the database could have made them.
                out.Text("message", "档案的链完整，但本机没有站点证书，校验点的签名未校验");
                // The print result is dropped on purpose: the exit code has to tell the verdict,
                // which matters more to a script than a failed write.
                PrintArchive(json, out);
                return kExitUnchecked;
            }
            out.Text("message", "档案完整");
            return PrintArchive(json, out);
        }
        out.Text("damage", archive::DamageName(verdict->damage));
        out.Text("table", verdict->table);
        out.Number("id", verdict->id);
        out.Text("what", verdict->what);
        heads();
        out.Text("message", "档案已被改动");
        PrintArchive(json, out);
        return kExitFailed;
    }
    if (action == "checkpoint") {
        const auto newestResult = store->NewestCheckpoint();
        const auto* newest = ValueOr(newestResult);
        if (newest == nullptr) {
            return kExitFailed;
        }
        // Two levels can be empty. A null `newest` means the store could not be read, while an
        // empty optional behind it means there is no checkpoint yet, hence the double dereference
        // below.
        if (!*newest) {
            return Fail("档案没有校验点（未锚定）：本机设置站点密钥（ravexctl keys init）后，每次写入档案都会生成");
        }
        const archive::Checkpoint& c = **newest;
        out.Number("id", c.id);
        out.Text("made_at", c.madeUtc);
        out.Number("downloads", c.downloads);
        out.Text("downloads_head", c.downloadsHead);
        out.Number("audit_entries", c.auditEntries);
        out.Text("audit_head", c.auditHead);
        out.Text("certificate", c.fingerprint);
        out.Text("signature", c.signature);
        out.Text("message", archive::CheckpointSummary(c));
        return PrintArchive(json, out);
    }
    if (action == "backup") {
        // Backup returns a text only on failure. The operand is certain to exist, as the argument
        // checks above reject a backup without one.
        if (const auto failed = store->Backup(args.operands.front())) {
            return Fail(*failed);
        }
        out.Text("file", args.operands.front());
        out.Text("message", "档案已备份");
        return PrintArchive(json, out);
    }
    // name: an empty name takes the name away.
    // Named by the run's actor; refused, the refusal is audited.
    auto actor = ActorOf(args, *store);
    // Covers the case where no actor could be determined. The attempt is recorded under the PC
    // user with "refused" set among its values, and NameLogger is not called.
    if (const auto* error = std::get_if<std::string>(&actor)) {
        archive::AuditEntry refused;
        refused.user = archive::PcUserName();
        refused.operation = archive::kOperationName;
        refused.valuesSent = nlohmann::ordered_json{{"logger", loggerId}, {"new", name}, {"refused", true}}.dump();
        refused.result = *error;
        (void)store->AppendAudit(refused);
        std::fprintf(stderr, "%s\n", error->c_str());
        return kExitRefused;
    }
    const auto named = store->NameLogger(std::get<accounts::Actor>(actor), loggerId,
                                         name.empty() ? std::nullopt : std::optional(name));
    // Called just to print a possible error; the value itself is not needed. An error from
    // NameLogger exits with kExitFailed, unlike the missing actor above, which gives kExitRefused.
    if (ValueOr(named) == nullptr) {
        return kExitFailed;
    }
    out.Number("logger_id", loggerId);
    out.Add("name", name.empty() ? MissingValue("") : TextValue(name));
    out.Text("message", "已命名");
    return PrintArchive(json, out);
}

}  // namespace ravex::ctl
