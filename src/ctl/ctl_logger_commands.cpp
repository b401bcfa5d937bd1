// Each subcommand does what the main window's button does: it reads its
// options, calls the one Logger method of that button and prints the texts
// the window would show. The frames, links and waits are the Logger's.
#include "ctl/ctl_logger_commands.h"

#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ctl/ctl_archive_store.h"
#include "ctl/ctl_batch.h"
#include "ctl/ctl_download.h"
#include "ctl/ctl_values.h"
#include "device/bus_scan.h"
#include "link/frame_trace.h"
#include "link/port_doctor.h"
#include "operations/perform.h"
#include "protocol/curve_requests.h"
#include "protocol/device_requests.h"
#include "protocol/gprs_params.h"
#include "protocol/link_texts.h"
#include "protocol/history_records.h"
#include "protocol/label_requests.h"

namespace ravex::ctl {

using namespace ravex::protocol;

// --- identity and clock ---------------------------------------------------------

int RunVersion(Context& ctx) {
    // An empty optional is the one sign of failure here, so the different ways a read can fail all
    // end in the same text.
    const auto version = ctx.logger.ReadVersion();
    if (!version) {
        return Fail(kMsgReadFailed);
    }
    Output out;
    out.Text("hardware", VersionText(version->hardware));
    out.Text("software", VersionText(version->software));
    return Print(ctx, out);
}

int RunSetAddress(Context& ctx) {
    const int oldAddress = ParseInt("old", ctx.args.Require("old"));
    const int newAddress = ParseInt("new", ctx.args.Require("new"));
    // Both addresses are checked before the operation is called, so a bad new address stops the
    // run before the address change is attempted. The text names the range, not which of the two
    // was wrong.
    for (const int value : {oldAddress, newAddress}) {
        if (value < kAddressEditMin || value > kAddressEditMax) {
            throw UsageError{"Please enter an integer between " + std::to_string(kAddressEditMin) +
                             " and " + std::to_string(kAddressEditMax) + "."};
        }
    }
    auto [changed, write, refusal] = operations::SetAddress(ctx.By(), ctx.logger, oldAddress, newAddress);
    // Moved into the context before the outcome is looked at, so the record of the write is there
    // on each return path below, refusal and failure included.
    ctx.write = std::move(write);
    if (refusal) {
        return ctx.RefuseWrite(*refusal);
    }
    if (!changed) {
        return Fail(kMsgAddressSetFailed);
    }
    Output out;
    out.Text("address", NewAddressText(newAddress));
    out.Text("message", kMsgAddressSetSucceeded);
    return Print(ctx, out);
}

// --- bus scan --------------------------------------------------------------------

namespace {

// Shown in the text output beside a count of 0. A scan without answers is still a completed run
// and does not go through Fail.
constexpr const char kMsgNoLoggerAnswered[] = "没有记录仪应答";

// --from/--to of the scan: device addresses 1..255, the first not above the last.
device::ScanOptions ScanOptionsOf(const Args& args) {
    device::ScanOptions options;
    options.from = ParseInt("from", args.Get("from").value_or("1"));
    options.to = ParseInt("to", args.Get("to").value_or("255"));
    options.quick = args.Flag("quick");
    // Without --wait the default of ScanOptions stays in force. A given value is checked right
    // here, since zero or a negative wait makes no sense for the first byte.
    if (const auto wait = args.Get("wait")) {
        options.firstByteMs = ParseInt("wait", *wait);
        if (options.firstByteMs < 1 || options.firstByteMs > device::kScanLongestFirstByteMs) {
            throw UsageError{"--wait wants milliseconds from 1 to " +
                             std::to_string(device::kScanLongestFirstByteMs) + ", not " + *wait};
        }
    }
    // The range is checked before the order: for --from 300 --to 20 the operator reads that 300 is
    // no address, not that it is above 20.
    for (const auto& [name, value] : {std::pair{"from", options.from}, std::pair{"to", options.to}}) {
        if (value < 1 || value > 255) {
            throw UsageError{std::string("--") + name + " wants an address from 1 to 255, not " +
                             std::to_string(value)};
        }
    }
    // Equal ends pass and scan a single address.
    if (options.from > options.to) {
        throw UsageError{"--from " + std::to_string(options.from) + " is above --to " +
                         std::to_string(options.to)};
    }
    return options;
}

}  // namespace

// The version of every address of the range, as the window's bus scan reads
// them. Writes nothing to any logger, so it leaves no audit entry.
int RunScan(Context& ctx) {
    const device::ScanOptions options = ScanOptionsOf(ctx.args);
    // Stays empty when there is no terminal counter. The failure branch below tests it again to
    // know whether a counter was being shown. The lambda copies the counter, because the variable
    // of the `if` is gone by the time the scan runs.
    std::function<void(const device::ScanProgress&)> progress;
    if (auto count = TerminalCounter()) {
        progress = [count](const device::ScanProgress& p) { count(p.done, p.total); };
    }
    // Filled by ScanBus through the pointer. It has to be tested before `found` is used: an empty
    // list alone does not tell a failed link from a line on which nobody answered.
    device::ScanEnd end = device::ScanEnd::Done;
    link::ScanLineFailure failure;
    const auto found = device::ScanBus(ctx.settings, options, progress, nullptr, &end, &failure);
    if (end == device::ScanEnd::LinkFailed) {
        // Ends the counter's line, so that the failure text starts on a line of its own.
        if (progress) {
            std::fputc('\n', stderr);
        }
        // For TCP the most specific text wins: first the one saying the line is busy, then the
        // endpoint with its error. Other links get the general read failure.
        if (failure.kind == LinkKind::Tcp && !failure.busyText.empty()) {
            return Fail(failure.busyText);
        }
        if (failure.kind == LinkKind::Tcp) {
            return Fail(protocol::TcpEndpointFailureText(failure.host, failure.port, failure.error));
        }
        return Fail(kMsgReadFailed);
    }
    // The kind is the operator's word for it; the version reply does not tell.
    const bool withKind = ctx.args.Has("kind");
    // The JSON is built here as an array of objects with the address as a number, while the rows
    // for the text output below hold strings only. An empty scan gives an empty array, without the
    // count and message of the text form.
    if (ctx.json) {
        auto loggers = nlohmann::ordered_json::array();
        for (const device::FoundLogger& f : found) {
            nlohmann::ordered_json logger = {{"address", f.address},
                                             {"hardware", VersionText(f.version.hardware)},
                                             {"software", VersionText(f.version.software)}};
            if (withKind) {
                logger["kind"] = LoggerKindName(ctx.kind);
            }
            loggers.push_back(std::move(logger));
        }
        std::fputs(JsonLine({{"loggers", std::move(loggers)}}).c_str(), stdout);
        return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
    }
    std::vector<std::vector<std::pair<std::string, std::string>>> rows;
    for (const device::FoundLogger& f : found) {
        rows.push_back({{"address", std::to_string(f.address)},
                        {"hardware", VersionText(f.version.hardware)},
                        {"software", VersionText(f.version.software)}});
        if (withKind) {
            rows.back().emplace_back("kind", LoggerKindName(ctx.kind));
        }
    }
    Output out;
    out.Rows("loggers", rows);
    out.Number("count", static_cast<long long>(found.size()));
    if (found.empty()) {
        out.Text("message", kMsgNoLoggerAnswered);
    }
    return Print(ctx, out);
}

// --- live values, recording parameters, history ------------------------------------

int RunLive(Context& ctx) {
    const auto values = ctx.logger.ReadLiveValues(ctx.Channels());
    if (!values) {
        return Fail(kMsgReadFailed);
    }
    Output out;
    out.Add("ch1", TenthsValue(values->channel1));
    // The second channel is optional in the reply. Its key is printed in either case, so a reader
    // of the output can rely on finding ch2.
    out.Add("ch2", values->channel2 ? TenthsValue(*values->channel2) : MissingValue(kNoChannelText));
    return Print(ctx, out);
}

int RunClearHistory(Context& ctx) {
    // Stands before any call that reaches the logger, so forgetting --yes costs nothing but the
    // error text.
    if (!ctx.args.Flag("yes")) {
        throw UsageError{"clear-history erases the logger's stored history; add --yes to do it"};
    }
    auto [exchanged, write, refusal] = operations::ClearHistory(ctx.By(), ctx.logger);
    // Kept before the refusal is tested, as in RunSetAddress, so that a refused erase leaves its
    // record in the context too.
    ctx.write = std::move(write);
    if (refusal) {
        return ctx.RefuseWrite(*refusal);
    }
    return Report(ctx, exchanged, ClearHistoryMessage(exchanged));
}

int RunDownloadCommand(Context& ctx) {
    DownloadRequest request;
    request.format = Choose<ExportFormat>("format", ctx.args.Get("format").value_or("txt"),
                                          {{"txt", ExportFormat::Text},
                                           {"csv", ExportFormat::Csv},
                                           {"doc", ExportFormat::Word}});
    request.output = ctx.args.Get("output").value_or("-");
    // Tested ahead of the download so that an unusable name ends as a usage error. The check is
    // about files, so "-" for stdout passes it by.
    if (request.output != "-") {
        if (const auto problem = OutputProblem(request.output, request.format)) {
            throw UsageError{*problem};
        }
    }
    request.deviceText = ctx.addressText;
    request.kind = ctx.kind;
    // Progress is meant for a person watching: with stderr sent to a file or pipe it is off, and
    // the log holds messages only.
    request.progress = isatty(STDERR_FILENO) != 0;
    const DownloadResult result = RunDownload(ctx.logger, request);
    // Said before anything else, as the window says it right after the download.
    if (result.bulkChecksumBad) {
        std::fprintf(stderr, "%s\n", kMsgBulkChecksumMismatch);
    }
    // Kept whatever became of the export; a store that failed fails the run.
    const bool kept = ctx.args.Flag("no-archive") || StoreInArchive(ctx, result);
    // The archive step above has already run, so a completed download whose export failed was
    // still offered to the archive. This failure text comes before the handling of a store that
    // failed.
    if (!result.message.empty()) {
        return Fail(result.message);
    }
    if (!kept) {
        // The export was written although the run fails, so its record count and path are still
        // reported. With "-" the export itself went to stdout, and these lines would end up inside
        // it.
        if (request.output != "-") {
            Output out;
            out.Number("records", result.recordCount);
            out.Text("file", result.path);
            out.Text("message", kMsgSaveSucceeded);
            Print(ctx, out);
        }
        return kExitFailed;
    }
    // The export is written either way; a script has to accept doubtful records.
    const int status =
        result.bulkChecksumBad && !ctx.args.Flag("accept-bad-checksum") ? kExitFailed : kExitOk;
    if (request.output == "-") {
        return status;  // the file itself went to stdout
    }
    Output out;
    out.Number("records", result.recordCount);
    out.Text("file", result.path);
    out.Text("message", kMsgSaveSucceeded);
    // Zero needs both an accepted download and a printed summary. After a bad checksum without
    // --accept-bad-checksum the status is already kExitFailed, and a successful print does not
    // lift it.
    return Print(ctx, out) == kExitOk ? status : kExitFailed;
}

// --- many loggers of one line ---------------------------------------------------------

int RunBatchCommand(Context& ctx) {
    // The braces fill BatchLine by position, so their order must match its members. The context's
    // own logger is not among them; the batch gets the settings of the line instead.
    return RunBatch(BatchLine{ctx.args, ctx.settings, ctx.kind, ctx.archiveAt, ctx.link});
}

}  // namespace ravex::ctl
