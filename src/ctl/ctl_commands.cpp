// Each subcommand does what the main window's button does: it reads its
// options, calls the one Logger method of that button and prints the texts
// the window would show. The frames, links and waits are the Logger's.
#include "ctl/ctl_commands.h"

#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <memory>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/archive.h"
#include "archive/location.h"
#include "archive/session.h"
#include "archive/store_download.h"
#include "ctl/ctl_archive.h"
#include "ctl/ctl_args.h"
#include "ctl/ctl_batch.h"
#include "ctl/ctl_collect.h"
#include "ctl/ctl_download.h"
#include "ctl/ctl_output.h"
#include "ctl/ctl_report.h"
#include "ctl/ctl_link.h"
#include "ctl/ctl_text.h"
#include "ctl/ctl_values.h"
#include "device/bus_scan.h"
#include "device/logger.h"
#include "link/frame_trace.h"
#include "link/link.h"
#include "link/port_doctor.h"
#include "operations/audit.h"
#include "operations/operations.h"
#include "protocol/curve_requests.h"
#include "protocol/device_requests.h"
#include "protocol/domain.h"
#include "protocol/gprs_params.h"
#include "protocol/link_texts.h"
#include "protocol/history_records.h"
#include "protocol/label_requests.h"

namespace ravex::ctl {

using namespace ravex::protocol;

namespace {

constexpr const char kProgram[] = "ravexctl";
constexpr const char kMsgAddressOutOfRange[] = "地址应在0到255之间";

// Everything a subcommand works with.
struct Context {
    const Args& args;
    device::Logger& logger;
    std::string addressText;  // --addr as typed (the export's device text)
    LoggerKind kind;
    bool json;
    archive::ArchiveLocation archiveAt;
    std::string link;  // as the archive shows it: "COM 3", "127.0.0.1:5000"
    int address = 0;
    // The write the command sends, for its audit entry; set just before it
    // goes out, so a command that sends nothing leaves none.
    std::optional<operations::Write> write;
    // The link the operator chose, for the commands that talk to more than
    // one address (the bus scan).
    link::LinkSettings settings;

    int Channels() const { return ChannelCount(kind); }
};

using Handler = int (*)(Context&);

struct Command {
    const char* name;
    const char* synopsis;  // the options after the name
    const char* summary;
    std::vector<std::string> options;  // the command's own options besides the common ones
    Handler run;
};

// The last result the operator was shown, for the audit entry of a write.
std::string g_shown;

std::string Trimmed(std::string text) {
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

int Print(const Context& ctx, const Output& out) {
    g_shown = Trimmed(out.Render(false));
    std::fputs(out.Render(ctx.json).c_str(), stdout);
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

int Fail(const std::string& text) {
    g_shown = text;
    std::fprintf(stderr, "%s\n", text.c_str());
    return kExitFailed;
}

int FailAll(const std::vector<std::string>& texts) {
    g_shown.clear();
    for (const auto& t : texts) {
        g_shown += (g_shown.empty() ? "" : "\n") + t;
    }
    for (const auto& t : texts) {
        std::fprintf(stderr, "%s\n", t.c_str());
    }
    return kExitFailed;
}

// The end of a write: `message` as the result on success, on stderr otherwise.
int Report(const Context& ctx, bool ok, const std::string& message) {
    if (!ok) {
        return Fail(message);
    }
    Output out;
    out.Text("message", message);
    return Print(ctx, out);
}

// A write whose messages are the program's plain 设置成功 / 设置失败.
int Done(const Context& ctx, bool done) {
    return Report(ctx, done, done ? kMsgSetSucceeded : kMsgSetFailed);
}

int Refuse(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return kExitRefused;
}

SwitchGroup SwitchGroupOf(const Context& ctx) {
    return Choose<SwitchGroup>("group", ctx.args.Require("group"),
                               {{"calib", SwitchGroup::Calibration},
                                {"alarm", SwitchGroup::Alarm},
                                {"control", SwitchGroup::Control}});
}

LimitGroup LimitGroupOf(const Context& ctx) {
    return Choose<LimitGroup>("group", ctx.args.Require("group"),
                              {{"alarm", LimitGroup::Alarm}, {"control", LimitGroup::Control}});
}

// --- identity and clock ---------------------------------------------------------

int RunVersion(Context& ctx) {
    const auto version = ctx.logger.ReadVersion();
    if (!version) {
        return Fail(kMsgReadFailed);
    }
    Output out;
    out.Text("hardware", VersionText(version->hardware));
    out.Text("software", VersionText(version->software));
    return Print(ctx, out);
}

int RunClockRead(Context& ctx) {
    const auto clock = ctx.logger.ReadClock();
    if (!clock) {
        return Fail(kMsgClockReadFailed);
    }
    Output out;
    out.Text("clock", ClockText(*clock));
    return Print(ctx, out);
}

int RunClockWrite(Context& ctx) {
    // The PC's time is taken once, before anything else.
    const ClockTime sent = LocalClockTime(std::time(nullptr));
    char clock[32];
    std::snprintf(clock, sizeof clock, "%04d-%02d-%02d %02d:%02d:%02d", sent.year, sent.month,
                  sent.day, sent.hour, sent.minute, sent.second);
    ctx.write = operations::Write{operations::Operation::WriteClock, operations::ClockValues(sent)};
    const auto address = ctx.logger.WriteClock(sent);
    if (!address) {
        return Fail(kMsgClockSetFailed);
    }
    Output out;
    out.Text("clock", clock);
    // The logger that answered reports its own address.
    out.Text("address", FormatInteger(*address));
    out.Text("message", kMsgClockSetSucceeded);
    return Print(ctx, out);
}

int RunSetAddress(Context& ctx) {
    const int oldAddress = ParseInt("old", ctx.args.Require("old"));
    const int newAddress = ParseInt("new", ctx.args.Require("new"));
    for (const int value : {oldAddress, newAddress}) {
        if (value < kAddressEditMin || value > kAddressEditMax) {
            throw UsageError{"Please enter an integer between " + std::to_string(kAddressEditMin) +
                             " and " + std::to_string(kAddressEditMax) + "."};
        }
    }
    ctx.write = operations::Write{operations::Operation::SetAddress,
                                  operations::AddressValues(oldAddress, newAddress)};
    if (!ctx.logger.SetAddress(oldAddress, newAddress)) {
        return Fail(kMsgAddressSetFailed);
    }
    Output out;
    out.Text("address", NewAddressText(newAddress));
    out.Text("message", kMsgAddressSetSucceeded);
    return Print(ctx, out);
}

// --- bus scan --------------------------------------------------------------------

constexpr const char kMsgNoLoggerAnswered[] = "没有记录仪应答";

// --from/--to of the scan: device addresses 1..255, the first not above the last.
device::ScanOptions ScanOptionsOf(const Args& args) {
    device::ScanOptions options;
    options.from = ParseInt("from", args.Get("from").value_or("1"));
    options.to = ParseInt("to", args.Get("to").value_or("255"));
    options.quick = args.Flag("quick");
    if (const auto wait = args.Get("wait")) {
        options.firstByteMs = ParseInt("wait", *wait);
        if (options.firstByteMs < 1 || options.firstByteMs > device::kScanLongestFirstByteMs) {
            throw UsageError{"--wait wants milliseconds from 1 to " +
                             std::to_string(device::kScanLongestFirstByteMs) + ", not " + *wait};
        }
    }
    for (const auto& [name, value] : {std::pair{"from", options.from}, std::pair{"to", options.to}}) {
        if (value < 1 || value > 255) {
            throw UsageError{std::string("--") + name + " wants an address from 1 to 255, not " +
                             std::to_string(value)};
        }
    }
    if (options.from > options.to) {
        throw UsageError{"--from " + std::to_string(options.from) + " is above --to " +
                         std::to_string(options.to)};
    }
    return options;
}

// The version of every address of the range, as the window's bus scan reads
// them. Writes nothing to any logger, so it leaves no audit entry.
int RunScan(Context& ctx) {
    const device::ScanOptions options = ScanOptionsOf(ctx.args);
    std::function<void(const device::ScanProgress&)> progress;
    if (isatty(STDERR_FILENO) != 0) {
        progress = [](const device::ScanProgress& p) {
            std::fprintf(stderr, "\r%d / %d", p.done, p.total);
            if (p.done >= p.total) {
                std::fputc('\n', stderr);
            }
            std::fflush(stderr);
        };
    }
    device::ScanEnd end = device::ScanEnd::Done;
    link::ScanLineFailure failure;
    const auto found = device::ScanBus(ctx.settings, options, progress, nullptr, &end, &failure);
    if (end == device::ScanEnd::LinkFailed) {
        if (progress) {
            std::fputc('\n', stderr);
        }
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
        const nlohmann::ordered_json out = {{"loggers", std::move(loggers)}};
        std::fputs((out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n")
                       .c_str(),
                   stdout);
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
    out.Text("ch1", TenthsText(values->channel1));
    out.Text("ch2", values->channel2 ? TenthsText(*values->channel2) : kNoChannelText);
    return Print(ctx, out);
}

int RunRecordRead(Context& ctx) {
    const auto reading = ctx.logger.ReadRecordParams();
    if (!reading) {
        return Fail(kMsgReadFailed);
    }
    Output out;
    out.Text("unit", reading->unit == RecordUnit::Hours ? "hours" : "minutes");
    out.Text("interval", FormatInteger(reading->interval));
    out.Text("capacity", FormatInteger(reading->capacity));
    return Print(ctx, out);
}

int RunRecordWrite(Context& ctx) {
    const RecordUnit unit = RecordUnitOf(ctx.args);
    const int interval = ParseInt("interval", ctx.args.Require("interval"));
    const int capacity = ParseInt("capacity", ctx.args.Require("capacity"));
    if (const auto refusal = CheckRecordParams(unit, interval, capacity)) {
        return Refuse(*refusal);
    }
    ctx.write = operations::Write{operations::Operation::WriteRecordParams,
                                  operations::RecordValues(unit, interval, capacity)};
    const bool accepted = ctx.logger.WriteRecordParams(unit, interval, capacity);
    return Report(ctx, accepted,
                  accepted ? kMsgRecordParamsSetSucceeded : kMsgRecordParamsSetFailed);
}

int RunClearHistory(Context& ctx) {
    if (!ctx.args.Flag("yes")) {
        throw UsageError{"clear-history erases the logger's stored history; add --yes to do it"};
    }
    ctx.write = operations::Write{operations::Operation::ClearHistory, operations::ClearHistoryValues()};
    const bool exchanged = ctx.logger.ClearHistory();
    return Report(ctx, exchanged, ClearHistoryMessage(exchanged));
}

// --- switches and limits --------------------------------------------------------

int RunSwitchesRead(Context& ctx) {
    const auto states = ctx.logger.ReadSwitches(SwitchGroupOf(ctx));
    if (!states) {
        return Fail(kMsgReadFailed);
    }
    Output out;
    out.Bool("ch1", states->channel1, states->channel1 ? "on" : "off");
    out.Bool("ch2", states->channel2, states->channel2 ? "on" : "off");
    return Print(ctx, out);
}

int RunSwitchesWrite(Context& ctx) {
    const SwitchGroup group = SwitchGroupOf(ctx);
    SwitchStates states;
    states.channel1 = ParseOnOff("ch1", ctx.args.Require("ch1"));
    // A one-channel logger's second box stays as it is: off unless given.
    if (HasChannel2(ctx.Channels()) || ctx.args.Has("ch2")) {
        states.channel2 = ParseOnOff("ch2", ctx.args.Require("ch2"));
    }
    ctx.write = operations::Write{operations::SwitchWrite(group), operations::SwitchValues(states)};
    const bool exchanged = ctx.logger.WriteSwitches(group, states);
    return Report(ctx, exchanged, SwitchWriteMessage(exchanged));
}

int RunLimitsRead(Context& ctx) {
    const LimitGroup group = LimitGroupOf(ctx);
    // Channel 2 is read whatever became of channel 1.
    const auto read = ctx.logger.ReadLimits(group, ctx.Channels());
    Output out;
    for (std::size_t k = 0; k < read.size(); ++k) {
        if (read[k]) {
            const std::string prefix = "ch" + std::to_string(k + 1);
            out.Text(prefix + "_upper", TenthsText(read[k]->upper));
            out.Text(prefix + "_lower", TenthsText(read[k]->lower));
        }
    }
    const auto failures =
        LimitsReadMessages(group, ctx.Channels(), read[0].has_value(), read[1].has_value());
    if (!failures.empty()) {
        // What was read is still shown, as the window keeps it in its edits.
        std::fputs(out.Render(ctx.json).c_str(), stdout);
        std::fflush(stdout);
        return FailAll(failures);
    }
    return Print(ctx, out);
}

int RunLimitsWrite(Context& ctx) {
    const LimitGroup group = LimitGroupOf(ctx);
    std::array<ChannelLimits, 2> limits;
    limits[0] = ParseLimitPair("ch1", ctx.args.Require("ch1"));
    if (HasChannel2(ctx.Channels()) || ctx.args.Has("ch2")) {
        limits[1] = ParseLimitPair("ch2", ctx.args.Require("ch2"));
    }
    if (const auto refusal = CheckLimits(limits[0], limits[1], ctx.Channels())) {
        return Refuse(*refusal);
    }
    ctx.write = operations::Write{operations::LimitWrite(group), operations::LimitValues(limits, ctx.Channels())};
    const auto written = ctx.logger.WriteLimits(group, ctx.Channels(), limits);
    const auto messages = LimitsWriteMessages(group, ctx.Channels(), written[0], written[1]);
    if (!(written[0] && written[1])) {
        return FailAll(messages);
    }
    Output out;
    out.Text("message", messages.front());
    return Print(ctx, out);
}

// The history records of a download, for the archive.
int RecordsOf(const device::DownloadedHistory& history) {
    std::size_t n = history.records.size();
    for (const auto& label : history.labels) {
        n += label.size();
    }
    return static_cast<int>(n);
}

// Stores a completed download with records and its audit entry, after what
// earlier runs had to keep in the spool; a download the archive cannot take
// is kept there for the next run. False (and the messages on stderr) when
// the archive does not have it now.
bool StoreInArchive(const Context& ctx, const DownloadResult& result) {
    if (!result.history || RecordsOf(*result.history) == 0) {
        return true;  // a failed or empty download: nothing to keep
    }
    archive::DownloadMeta meta;
    meta.user = archive::PcUserName();
    meta.link = ctx.link;
    meta.address = ctx.address;
    meta.kind = ctx.kind;
    const std::string shown = result.message.empty() ? std::string(kMsgDownloadSucceeded) : result.message;
    const archive::KeptDownload kept =
        archive::KeepDownload(ctx.archiveAt, nullptr, meta, *result.history, shown, true);
    for (const std::string& line : kept.replayed) {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    if (kept.stored) {
        std::fprintf(stderr, "已存入档案：新记录 %d 条\n", kept.stored->newRecords);
        return true;
    }
    std::fprintf(stderr, "历史数据未能存入档案：%s\n", kept.error.c_str());
    if (!kept.spoolError.empty()) {
        std::fprintf(stderr, "下载也未能暂存：%s\n", kept.spoolError.c_str());
    } else {
        std::fprintf(stderr, "下载已暂存于 %s，下次运行时先存入档案\n", kept.spoolFile.c_str());
    }
    return false;
}

int RunDownloadCommand(Context& ctx) {
    DownloadRequest request;
    request.format = Choose<ExportFormat>("format", ctx.args.Get("format").value_or("txt"),
                                          {{"txt", ExportFormat::Text},
                                           {"csv", ExportFormat::Csv},
                                           {"doc", ExportFormat::Word}});
    request.output = ctx.args.Get("output").value_or("-");
    if (request.output != "-") {
        if (const auto problem = OutputProblem(request.output, request.format)) {
            throw UsageError{*problem};
        }
    }
    request.deviceText = ctx.addressText;
    request.kind = ctx.kind;
    request.progress = isatty(STDERR_FILENO) != 0;
    const DownloadResult result = RunDownload(ctx.logger, request);
    // Said before anything else, as the window says it right after the download.
    if (result.bulkChecksumBad) {
        std::fprintf(stderr, "%s\n", kMsgBulkChecksumMismatch);
    }
    // Kept whatever became of the export; a store that failed fails the run.
    const bool kept = ctx.args.Flag("no-archive") || StoreInArchive(ctx, result);
    if (!result.message.empty()) {
        return Fail(result.message);
    }
    if (!kept) {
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
    return Print(ctx, out) == kExitOk ? status : kExitFailed;
}

// --- calibration curves and zero points ----------------------------------------------

// The curve panel belongs to the temperature and temperature-humidity kinds.
void RequireCalibrationPanel(const Context& ctx) {
    if (ctx.kind != LoggerKind::SingleTemperature && ctx.kind != LoggerKind::TemperatureHumidity &&
        ctx.kind != LoggerKind::DualTemperature) {
        throw UsageError{"the calibration panel belongs to --kind single, th or dual"};
    }
}

// The curve panel of the kind: temperature-humidity has a humidity table of
// 11 rows for channel 2; the one- and two-temperature panel has two
// temperature tables of 15 rows.
struct CurveTableShape {
    CurveChannel channel;
    int rows;
    RowRange range;
};

CurveTableShape CurveTableOf(const Context& ctx) {
    RequireCalibrationPanel(ctx);
    const int channel = Choose<int>("ch", ctx.args.Require("ch"), {{"1", 1}, {"2", 2}});
    if (channel == 1) {
        return {CurveChannel::Channel1, kTemperatureRows, kTemperatureRange};
    }
    if (ctx.kind == LoggerKind::TemperatureHumidity) {
        return {CurveChannel::Channel2, kHumidityRows, kHumidityRange};
    }
    return {CurveChannel::Channel2, kTemperatureRows, kTemperatureRange};
}

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (true) {
        const auto comma = text.find(',', start);
        items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) {
            return items;
        }
        start = comma + 1;
    }
}

int RunCurveRead(Context& ctx) {
    const CurveTableShape table = CurveTableOf(ctx);
    const auto curve = ctx.logger.ReadCurve(table.channel);
    if (!curve) {
        return Fail(kMsgReadFailed);
    }
    std::vector<std::string> points;
    for (int k = 0; k < table.rows; ++k) {
        points.push_back(TenthsText((*curve)[static_cast<std::size_t>(k)]));
    }
    Output out;
    out.List("points", points);
    return Print(ctx, out);
}

int RunCurveWrite(Context& ctx) {
    const CurveTableShape table = CurveTableOf(ctx);
    std::vector<std::string> rows = SplitList(ctx.args.Require("points"));
    if (static_cast<int>(rows.size()) != table.rows) {
        throw UsageError{"--points wants " + std::to_string(table.rows) + " values, got " +
                         std::to_string(rows.size())};
    }
    for (std::string& row : rows) {
        CheckDecimal("points", row);
        // A table row never holds a value outside its range: the panel
        // replaces it as it is typed.
        if (const auto clamped = ClampedRowText(row, table.range)) {
            row = *clamped;
        }
    }
    ctx.write = operations::Write{operations::Operation::WriteCurve, operations::CurveValues(table.channel, rows)};
    return Done(ctx, ctx.logger.WriteCurve(table.channel, rows));
}

int RunZeroRead(Context& ctx) {
    RequireCalibrationPanel(ctx);
    const auto values = ctx.logger.ReadZeroPoints();
    if (!values) {
        return Fail(kMsgReadFailed);
    }
    Output out;
    out.Text("ch1", TenthsText(values->channel1));
    out.Text("ch2", TenthsText(values->channel2));
    return Print(ctx, out);
}

int RunZeroWrite(Context& ctx) {
    RequireCalibrationPanel(ctx);
    const std::string channel1 = ctx.args.Require("ch1");
    CheckDecimal("ch1", channel1);
    // A one-channel panel keeps 0.0 in its disabled second edit.
    std::string channel2 = "0.0";
    if (HasChannel2(ctx.Channels()) || ctx.args.Has("ch2")) {
        channel2 = ctx.args.Require("ch2");
        CheckDecimal("ch2", channel2);
    }
    if (const auto refusal = CheckZeroPointTexts(channel1, channel2)) {
        return Refuse(*refusal);
    }
    ctx.write = operations::Write{operations::Operation::WriteZeroPoints,
                                  operations::ZeroPointValues(channel1, channel2)};
    return Done(ctx, ctx.logger.WriteZeroPoints(channel1, channel2));
}

// --- GPRS parameters ---------------------------------------------------------------

// The UTF-16 of an option's text, which the command line gives as UTF-8.
std::u16string Utf16Option(const Context& ctx, const std::string& name) {
    const auto text = Utf16FromUtf8(ctx.args.Get(name).value_or(""));
    if (!text) {
        throw UsageError{"--" + name + " is not UTF-8 text"};
    }
    return *text;
}

int RunGprsRead(Context& ctx) {
    const auto params = ctx.logger.ReadGprs();
    if (!params) {
        return Fail(kMsgReadFailed);
    }
    const auto& ip = params->serverIp;
    Output out;
    out.Text("ip", std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) +
                       "." + std::to_string(ip[3]));
    out.Text("port", FormatInteger(params->port));
    out.Text("id", FormatInteger(params->deviceId));
    out.Bool("send", params->sendEnabled, params->sendEnabled ? "on" : "off");
    for (int k = 0; k < kPhoneSlots; ++k) {
        out.Text("phone" + std::to_string(k + 1),
                 Utf8FromUtf16(params->phones[static_cast<std::size_t>(k)]));
    }
    out.Text("alarm_name", Utf8FromUtf16(params->alarmName));
    out.Bool("use_domain", params->useDomain, params->useDomain ? "on" : "off");
    out.Text("domain", Utf8FromUtf16(params->domain));
    return Print(ctx, out);
}

std::array<std::uint8_t, 4> ParseIpv4(const std::string& text) {
    std::array<std::uint8_t, 4> ip{};
    const auto parts = SplitList([&] {
        std::string s = text;
        for (char& c : s) {
            c = c == '.' ? ',' : c;
        }
        return s;
    }());
    if (parts.size() != 4) {
        throw UsageError{"--ip wants A.B.C.D, not '" + text + "'"};
    }
    for (std::size_t k = 0; k < 4; ++k) {
        const int v = ParseInt("ip", parts[k]);
        if (v < 0 || v > 255) {
            throw UsageError{"--ip wants A.B.C.D, not '" + text + "'"};
        }
        ip[k] = static_cast<std::uint8_t>(v);
    }
    return ip;
}

int RunGprsWrite(Context& ctx) {
    GprsParams p;
    p.serverIp = ParseIpv4(ctx.args.Require("ip"));
    p.port = ctx.args.Require("port");
    p.deviceId = ctx.args.Require("id");
    p.sendEnabled = ParseOnOff("send", ctx.args.Get("send").value_or("off"));
    for (int k = 0; k < kPhoneSlots; ++k) {
        const std::string name = "phone" + std::to_string(k + 1);
        auto& phone = p.phones[static_cast<std::size_t>(k)];
        phone = Utf16Option(ctx, name);
        // The edit holds no more than a number's digits.
        if (phone.size() > static_cast<std::size_t>(kPhoneDigits)) {
            throw UsageError{"--" + name + " holds at most 11 characters"};
        }
    }
    p.alarmName = Utf16Option(ctx, "alarm-name");
    if (p.alarmName.size() > static_cast<std::size_t>(kAlarmNameUnits)) {
        throw UsageError{"--alarm-name holds at most 10 UTF-16 units"};
    }
    p.useDomain = ParseOnOff("use-domain", ctx.args.Get("use-domain").value_or("off"));
    p.domain = Utf16Option(ctx, "domain");
    const WriteGprsRequest write = BuildWriteGprsRequest(p);
    if (write.refusal) {
        return Refuse(RefusalMessage(*write.refusal));
    }
    ctx.write = operations::Write{operations::Operation::WriteGprs, operations::GprsValues(p)};
    return Done(ctx, ctx.logger.WriteGprs(write.frame));
}

// --- label network parameters --------------------------------------------------------

LimitKind LabelLimitKindOf(const Context& ctx) {
    return Choose<LimitKind>("type", ctx.args.Require("type"),
                             {{"temp", LimitKind::Temperature}, {"hum", LimitKind::Humidity}});
}

int RunLabelCountRead(Context& ctx) {
    const auto count = ctx.logger.ReadPointCount();
    if (!count) {
        return Fail(kMsgReadFailed);
    }
    Output out;
    out.Number("count", *count);
    return Print(ctx, out);
}

int RunLabelCountWrite(Context& ctx) {
    const int count = ParseInt("count", ctx.args.Require("count"));
    if (const auto refusal = CheckPointCount(count)) {
        return Refuse(*refusal);
    }
    ctx.write = operations::Write{operations::Operation::WritePointCount, operations::PointCountValues(count)};
    return Done(ctx, ctx.logger.WritePointCount(count));
}

int RunLabelIdsRead(Context& ctx) {
    const auto entries = ctx.logger.ReadIdMap();
    if (!entries) {
        return Fail(kMsgReadFailed);
    }
    std::vector<std::vector<std::pair<std::string, std::string>>> rows;
    for (const auto& e : *entries) {
        rows.push_back({{"address", FormatInteger(e.address)}, {"id", FormatInteger(e.Id())}});
    }
    Output out;
    out.Rows("entries", rows);
    return Print(ctx, out);
}

// ADDR:ID or UPPER:LOWER pairs separated by commas, as the grid cells hold them.
std::vector<std::pair<std::string, std::string>> ParsePairs(const std::string& name,
                                                            const std::string& text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string& item : SplitList(text)) {
        const auto colon = item.find(':');
        if (colon == std::string::npos) {
            throw UsageError{"--" + name + " wants A:B pairs separated by commas, not '" + item + "'"};
        }
        pairs.emplace_back(item.substr(0, colon), item.substr(colon + 1));
    }
    return pairs;
}

int RunLabelIdsWrite(Context& ctx) {
    std::vector<IdMapRow> rows;
    for (const auto& [address, id] : ParsePairs("entries", ctx.args.Require("entries"))) {
        (void)ParseInt("entries", address);
        (void)ParseInt("entries", id);
        rows.push_back({address, id});
    }
    // The window's grid has at most 20 rows; the frame would keep the first 20.
    if (rows.size() > static_cast<std::size_t>(kMaxPoints)) {
        return Refuse(kMsgTooManyPoints);
    }
    if (const auto refusal = CheckIdMapRows(rows)) {
        return Refuse(*refusal);
    }
    ctx.write = operations::Write{operations::Operation::WriteIdMap, operations::IdMapValues(rows)};
    return Done(ctx, ctx.logger.WriteIdMap(rows));
}

int RunLabelLimitsRead(Context& ctx) {
    const auto entries = ctx.logger.ReadLabelLimits(LabelLimitKindOf(ctx));
    if (!entries) {
        return Fail(kMsgReadFailed);
    }
    std::vector<std::vector<std::pair<std::string, std::string>>> rows;
    for (const auto& e : *entries) {
        rows.push_back({{"upper", TenthsText(e.upper)}, {"lower", TenthsText(e.lower)}});
    }
    Output out;
    out.Rows("entries", rows);
    return Print(ctx, out);
}

int RunLabelLimitsWrite(Context& ctx) {
    const LimitKind kind = LabelLimitKindOf(ctx);
    std::vector<LimitRow> rows;
    for (const auto& [upper, lower] : ParsePairs("entries", ctx.args.Require("entries"))) {
        CheckDecimal("entries", upper);
        CheckDecimal("entries", lower);
        rows.push_back({upper, lower});
    }
    if (rows.size() > static_cast<std::size_t>(kMaxPoints)) {
        return Refuse(kMsgTooManyPoints);
    }
    if (const auto refusal = CheckLimitRows(kind, rows)) {
        return Refuse(*refusal);
    }
    ctx.write = operations::Write{operations::LabelLimitWrite(kind), operations::LabelLimitValues(rows)};
    const device::LabelLimitsWrite write = ctx.logger.WriteLabelLimits(kind, rows);
    if (write.refusal) {
        return Refuse(OrderMessage(kind));
    }
    return Done(ctx, write.written);
}

// --- many loggers of one line ---------------------------------------------------------

int RunBatchCommand(Context& ctx) {
    return RunBatch(BatchLine{ctx.args, ctx.settings, ctx.kind, ctx.archiveAt, ctx.link});
}

const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"version", "", "read the hardware and software version", {}, RunVersion},
        {"clock-read", "", "read the logger's clock", {}, RunClockRead},
        {"clock-write", "", "set the logger's clock to the PC's local time (sent to address 0)", {},
         RunClockWrite},
        {"live", "", "read the live channel values (channel 2 is ERR on a one-channel logger)", {},
         RunLive},
        {"record-read", "", "read the recording unit, interval and storage capacity", {},
         RunRecordRead},
        {"record-write", "--unit hours|minutes --interval N --capacity N",
         "write the recording parameters (hours 1..23, minutes 1..59, capacity 1..32767)",
         {"unit", "interval", "capacity"}, RunRecordWrite},
        {"clear-history", "--yes", "erase the stored history", {"yes"}, RunClearHistory},
        {"limits-read", "--group alarm|control", "read the upper and lower limits of each channel",
         {"group"}, RunLimitsRead},
        {"limits-write", "--group alarm|control --ch1 UPPER:LOWER [--ch2 UPPER:LOWER]",
         "write the limits (--ch2 is needed on two-channel kinds)", {"group", "ch1", "ch2"},
         RunLimitsWrite},
        {"switches-read", "--group calib|alarm|control", "read the on/off switches of both channels",
         {"group"}, RunSwitchesRead},
        {"switches-write", "--group calib|alarm|control --ch1 on|off [--ch2 on|off]",
         "write the switches (--ch2 is needed on two-channel kinds)", {"group", "ch1", "ch2"},
         RunSwitchesWrite},
        {"set-address", "--old A --new B",
         "give the logger at address A the address B (0..256; 256 goes out as 0)",
         {"old", "new"}, RunSetAddress},
        {"download",
         "[--format txt|csv|doc] [--output FILE|-] [--accept-bad-checksum] [--no-archive]",
         "download the stored history, export it as the program saves it (GBK, CR LF) and keep "
         "it in the archive",
         {"format", "output", "accept-bad-checksum", "no-archive"}, RunDownloadCommand},
        {"curve-read", "--ch 1|2",
         "read a calibration curve (15 rows; channel 2 of th: 11 humidity rows)", {"ch"},
         RunCurveRead},
        {"curve-write", "--ch 1|2 --points V1,V2,...",
         "write a calibration curve, one value per row (out-of-range values are held at the ends)",
         {"ch", "points"}, RunCurveWrite},
        {"zero-read", "", "read the zero-point corrections", {}, RunZeroRead},
        {"zero-write", "--ch1 V [--ch2 V]", "write the zero-point corrections", {"ch1", "ch2"},
         RunZeroWrite},
        {"gprs-read", "", "read the GPRS parameters (sent to address 0)", {}, RunGprsRead},
        {"gprs-write",
         "--ip A.B.C.D --port N --id N [--send on|off] [--phone1..3 DIGITS] [--alarm-name TEXT] "
         "[--use-domain on|off] [--domain NAME]",
         "write the GPRS parameters (sent to address 0)",
         {"ip", "port", "id", "send", "phone1", "phone2", "phone3", "alarm-name", "use-domain",
          "domain"},
         RunGprsWrite},
        {"label-count-read", "", "read the number of test points of a label network", {},
         RunLabelCountRead},
        {"label-count-write", "--count N", "write the number of test points (0..20)",
         {"count"}, RunLabelCountWrite},
        {"label-ids-read", "", "read the table of label addresses and IDs", {}, RunLabelIdsRead},
        {"label-ids-write", "--entries ADDR:ID,...", "write the table of label addresses and IDs",
         {"entries"}, RunLabelIdsWrite},
        {"label-limits-read", "--type temp|hum", "read the labels' temperature or humidity limits",
         {"type"}, RunLabelLimitsRead},
        {"label-limits-write", "--type temp|hum --entries UPPER:LOWER,...",
         "write the labels' temperature or humidity limits", {"type", "entries"},
         RunLabelLimitsWrite},
        {"scan", "[--from A] [--to B] [--quick] [--wait MS]",
         "find the loggers on the line: read the version of every address from A to B "
         "(default 1 to 255)",
         {"from", "to", "quick", "wait"}, RunScan},
        {"batch",
         "--addresses LIST [--write-clock] [--record --unit hours|minutes --interval N --capacity N] "
         "[--limits --group alarm|control --ch1 UPPER:LOWER [--ch2 UPPER:LOWER]] "
         "[--switches --group alarm|control --ch1 on|off [--ch2 on|off]]",
         "write the clock, recording parameters, limits or switches to many loggers of one line, "
         "each read back",
         {"addresses", "write-clock", "record", "limits", "switches", "unit", "interval", "capacity",
          "group", "ch1", "ch2"},
         RunBatchCommand},
        // Takes its links from the fleet file; RunParsed hands it over before the link is read.
        {"collect", "FLEET.toml",
         "download every logger of a fleet file into the archive, set clocks and make reports where "
         "asked",
         {}, nullptr},
        // Needs no link; RunParsed hands it over before the link is read.
        {"archive",
         "list|audit|verify|backup FILE|name --logger-id N --name NAME|export --logger NAME|--address N "
         "[--from T] [--to T] --format txt|csv|doc --output FILE",
         "show, export, check, back up or name what the history archive holds",
         {"logger-id", "name", "logger", "address", "from", "to", "format", "output"}, nullptr},
        {"report",
         "--logger NAME|--address N [--from T] [--to T] [--lower1 X] [--upper1 Y] [--lower2 X] "
         "[--upper2 Y] [--dh KJ_PER_MOL] [--company TEXT] [--location TEXT] [--responsible TEXT] "
         "--format pdf|xlsx|json --output FILE",
         "make the report of a stored logger's period: statistics, MKT, excursions, daily "
         "figures, gaps, chart and records",
         {"logger", "address", "from", "to", "lower1", "upper1", "lower2", "upper2", "dh", "company",
          "location", "responsible", "format", "output"},
         nullptr},
        {"stats",
         "--logger NAME|--address N [--from T] [--to T] [--lower1 X] [--upper1 Y] [--lower2 X] "
         "[--upper2 Y] [--dh KJ_PER_MOL]",
         "print the report's figures of a stored logger's period",
         {"logger", "address", "from", "to", "lower1", "upper1", "lower2", "upper2", "dh"}, nullptr},
    };
    return commands;
}

// Appends the audit entry of a write that went out. An archive that cannot
// take it does not undo the write: a warning, the status unchanged.
void AuditWrite(const Context& ctx) {
    if (const auto error = operations::AuditWrite(ctx.archiveAt, {ctx.link, ctx.address, {}}, *ctx.write, g_shown)) {
        std::fprintf(stderr, "审计记录未能存入档案：%s\n", error->c_str());
    }
}

const Command* FindCommand(const std::string& name) {
    for (const Command& c : Commands()) {
        if (name == c.name) {
            return &c;
        }
    }
    return nullptr;
}

const char kCommonHelp[] =
    "Link (one of them is needed):\n"
    "  --com N            COM number N (the port directory entry comN, else /dev/ttyUSB(N-1),\n"
    "                     /dev/ttyACM(N-1), /dev/ttyS(N-1))\n"
    "  --tcp HOST:PORT    TCP to HOST:PORT instead of the COM port\n"
    "Common options:\n"
    "  --addr A           device address (default 1; frames carry its low 8 bits)\n"
    "  --kind K           single|th|dual|gprs|label (default th); single has one channel\n"
    "  --json             print one JSON object instead of lines\n"
    "  --trace            print every frame sent and received on stderr\n"
    "  --archive PATH|URL the history archive: a SQLite file (default\n"
    "                     $XDG_DATA_HOME/ravextool/archive.sqlite) or\n"
    "                     postgresql://user@host/db\n"
    "  --help             show help\n"
    "  --version          print the version of ravexctl\n";

void PrintProgramHelp() {
    std::printf("Usage: %s [OPTIONS] COMMAND [COMMAND OPTIONS]\n\n"
                "Configures a temperature-humidity data logger over a COM port or TCP.\n\n"
                "Commands:\n",
                kProgram);
    for (const Command& c : Commands()) {
        std::printf("  %-15s %s\n", c.name, c.summary);
    }
    std::printf("\n%s\n"
                "Exit status: 0 success, 1 the logger did not answer or refused (the program's\n"
                "message on stderr), 2 usage error, 3 values refused by the checks (nothing sent).\n"
                "Run '%s COMMAND --help' for the options of one command.\n",
                kCommonHelp, kProgram);
}

void PrintCommandHelp(const Command& c) {
    std::string summary = c.summary;
    summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
    if (std::string_view(c.name) == "collect") {
        std::printf("Usage: %s collect FLEET.toml [--json] [--trace] [--archive PATH|URL]\n\n"
                    "%s.\n\n"
                    "The fleet file holds one [[logger]] table per logger:\n"
                    "  name = \"TEXT\"       unique; the archive's name of the logger (required)\n"
                    "  com = N             its COM port, or\n"
                    "  tcp = \"HOST:PORT\"   its TCP endpoint (the history still comes over com)\n"
                    "  address = A         its device address, 1..255 (required)\n"
                    "  kind = \"K\"          single|th|dual|gprs|label (default th)\n"
                    "  sync_clock = true   set the clock after the download (sent to address 0:\n"
                    "                      every logger of that line takes it)\n"
                    "  report = \"pdf\"      or \"xlsx\": the stored series into\n"
                    "                      <archive folder>/reports/NAME-YYYYmmdd-HHMM.EXT\n"
                    "  report_period = \"P\" day|week|month|all; without it the time since this\n"
                    "                      logger's previous collect report (the first: all)\n"
                    "  lower1 = X          with report: its limits (upper1, lower2, upper2) and\n"
                    "                      dh; without any limit, the logger's alarm limits of\n"
                    "                      the channels whose alarm is on\n"
                    "One line per logger (with --json one JSON object per line): ok, absent, busy\n"
                    "or failed, records, new records, clock, report file, where its limits came\n"
                    "from, warnings (a clock more than 5 minutes off the PC's, a newest record\n"
                    "older than twice the recording interval, a report without limits). Exit\n"
                    "status 0 when every logger succeeded without warnings, 1 otherwise, 2 for a\n"
                    "fleet file that is wrong. Each port is held while it is used (the COM device\n"
                    "itself, a TCP endpoint's lock file in ~/.local/state/ravextool/locks); a\n"
                    "second run waits, anybody else's hold is busy.\n",
                    kProgram, summary.c_str());
        return;
    }
    std::printf("Usage: %s %s [--com N | --tcp HOST:PORT] [--addr A] [--kind K] [--json] [--trace]%s%s\n\n"
                "%s.\n\n%s",
                kProgram, c.name, *c.synopsis != '\0' ? " " : "", c.synopsis, summary.c_str(),
                kCommonHelp);
    if (std::string_view(c.name) == "download") {
        std::printf("Download options:\n"
                    "  --format F         txt (tab separated), csv, doc (tab separated, .doc)\n"
                    "  --output FILE|-    the file to write (the format's extension is appended\n"
                    "                     unless FILE has it), or - for stdout (default); an\n"
                    "                     existing device or pipe is written into as named.\n"
                    "                     FILE is opened before anything is sent; a failed\n"
                    "                     download leaves no new file and an old one whole\n"
                    "  --accept-bad-checksum\n"
                    "                     exit 0 even when the history's checksum is wrong\n"
                    "The bulk reply always comes over the COM port of --com, also with --tcp.\n"
                    "A bulk reply that is no frame (start byte, end mark) fails the download.\n"
                    "One whose checksum is wrong is exported all the same, with the warning\n"
                    "%s on stderr and exit status 1 unless --accept-bad-checksum.\n",
                    kMsgBulkChecksumMismatch);
    }
    if (std::string_view(c.name) == "batch") {
        std::printf("Batch options:\n"
                    "  --addresses LIST   the loggers: 1,2,5-9 (1..255, each once, in that order);\n"
                    "                     --addr does not count here\n"
                    "  --write-clock      the PC's time, sent once to address 0 (every logger of\n"
                    "                     the line takes it), read back from each\n"
                    "  --record           --unit, --interval and --capacity as record-write\n"
                    "  --limits           --group alarm|control, --ch1 and --ch2 as limits-write\n"
                    "  --switches         --group alarm|control, --ch1 and --ch2 as switches-write\n"
                    "Any of them together, but --limits and --switches not in one run. Every\n"
                    "setting is written, read back and compared: took, refused, differs,\n"
                    "no-read-back or not-run. One line per logger (with --json one JSON object\n"
                    "per line). Exit status 0 when every logger took everything, else 1; values\n"
                    "the checks refuse are exit 3 before anything is sent.\n");
    }
    if (std::string_view(c.name) == "scan") {
        std::printf("Scan options:\n"
                    "  --from A           first device address, 1..255 (default 1)\n"
                    "  --to B             last device address, A..255 (default 255)\n"
                    "  --quick            one attempt per address instead of three, waiting\n"
                    "                     %d ms (TCP %d ms) for a reply to begin; without it\n"
                    "                     each attempt waits as long as any command (0.6 s,\n"
                    "                     TCP 1.6 s)\n"
                    "  --wait MS          how long an attempt waits for a reply to begin,\n"
                    "                     1..60000 ms; a reply that has begun is always given\n"
                    "                     the whole attempt's wait to finish\n"
                    "--addr does not count here. Each address gets the version request and\n"
                    "nothing else; a logger counts when its reply carries the address asked.\n"
                    "--kind is only shown beside every logger found. Exit status 0 when the\n"
                    "scan ran, also when nobody answered; 1 when the COM port cannot be used\n"
                    "or the TCP endpoint refuses, does not answer the connect or drops it.\n",
                    device::kScanQuickFirstByteSerialMs, device::kScanQuickFirstByteTcpMs);
    }
}

void CheckOptionsOf(const Command& c, const Args& args) {
    const auto allowed = [&](const std::string& name) {
        if (IsCommonOption(name)) {
            return true;
        }
        for (const auto& o : c.options) {
            if (o == name) return true;
        }
        return false;
    };
    for (const auto& [name, value] : args.values) {
        if (!allowed(name)) {
            throw UsageError{std::string(c.name) + " takes no --" + name};
        }
    }
    for (const auto& name : args.flags) {
        if (!allowed(name)) {
            throw UsageError{std::string(c.name) + " takes no --" + name};
        }
    }
}

// One line per frame on stderr: local time, link, direction, bytes, check.
void PrintTracedFrame(const link::FrameTraceEvent& event) {
    const auto since = event.time.time_since_epoch();
    const std::time_t seconds =
        static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char clock[16] = {};
    std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    std::fprintf(stderr, "%s: trace %s.%03d %s %s %s %s\n", kProgram, clock,
                 static_cast<int>(millis), event.link.c_str(),
                 link::DirectionText(event.direction).c_str(), link::EventBytesText(event).c_str(),
                 link::EventCheckText(event).c_str());
}

// --com and --tcp as given; a value that is no number or no HOST:PORT is a
// usage error.
void ParseLinkOptions(const Args& args, link::LinkSettings& settings, std::string& host, int& port) {
    if (const auto text = args.Get("com")) {
        settings.comNumber = ParseInt("com", *text);
    }
    if (const auto text = args.Get("tcp")) {
        const auto colon = text->rfind(':');
        if (colon == std::string::npos || colon == 0) {
            throw UsageError{"--tcp wants HOST:PORT, not '" + *text + "'"};
        }
        host = text->substr(0, colon);
        port = ParseInt("tcp", text->substr(colon + 1));
        settings.kind = LinkKind::Tcp;
    }
}

int RunParsed(const Args& args) {
    if (args.Flag("version") && !args.help) {
        // A wrong command line stays a usage error with --version too, so a
        // script's typo is not taken for success.
        if (!args.command.empty()) {
            const Command* command = FindCommand(args.command);
            if (command == nullptr) {
                throw UsageError{"unknown command '" + args.command + "'"};
            }
            CheckOptionsOf(*command, args);
        }
        link::LinkSettings settings;
        std::string host;
        int port = 0;
        ParseLinkOptions(args, settings, host, port);
        if (const auto text = args.Get("addr")) {
            (void)ParseInt("addr", *text);
        }
        std::printf("%s %s\n", kProgram, RAVEXCTL_VERSION);
        return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
    }
    if (args.command.empty()) {
        if (args.help) {
            PrintProgramHelp();
            return kExitOk;
        }
        throw UsageError{"no command given"};
    }
    const Command* command = FindCommand(args.command);
    if (command == nullptr) {
        throw UsageError{"unknown command '" + args.command + "'"};
    }
    if (args.help) {
        PrintCommandHelp(*command);
        return kExitOk;
    }
    CheckOptionsOf(*command, args);

    std::string archiveError;
    const auto archiveAt =
        archive::ParseLocation(args.Get("archive").value_or(archive::DefaultArchivePath()), &archiveError);
    if (!archiveAt) {
        throw UsageError{"--archive: " + archiveError};
    }
    if (command->run == nullptr) {
        const std::string_view name = command->name;
        return name == "report"    ? RunReport(args, *archiveAt)
               : name == "stats"   ? RunStats(args, *archiveAt)
               : name == "collect" ? RunCollect(args, *archiveAt)
                                   : RunArchive(args, *archiveAt);
    }

    // The one link of the run. Without --com the COM number is 0 and leads
    // nowhere, like the window's empty edit; a download over TCP still
    // takes its bulk reply on it.
    link::LinkSettings settings;
    std::string host;
    int port = 0;
    ParseLinkOptions(args, settings, host, port);
    if (settings.kind != LinkKind::Tcp && !args.Has("com")) {
        throw UsageError{"give --com N or --tcp HOST:PORT"};
    }
    const std::string addressText = args.Get("addr").value_or("1");
    const int address = ParseInt("addr", addressText);
    // The frames carry one byte; 265 would reach the logger at address 9.
    if (address < 0 || address > 0xFF) {
        return Refuse(kMsgAddressOutOfRange);
    }
    const LoggerKind kind = KindOf(args);

    const bool trace = args.Flag("trace");
    if (trace) {
        link::SetFrameObserver(PrintTracedFrame);
    }
    // The trace ends with the command, whichever way it ends.
    struct TraceOff {
        bool on;
        ~TraceOff() {
            if (on) {
                link::SetFrameObserver({});
            }
        }
    } traceOff{trace};

    TcpEndpoint endpoint(host, port);
    settings.endpoint = &endpoint;
    device::Logger logger(settings, address);
    Context ctx{args,
                logger,
                addressText,
                kind,
                args.Flag("json"),
                *archiveAt,
                archive::LinkLabel(settings.kind, settings.comNumber, host, port),
                address,
                std::nullopt,
                settings};
    link::ClearPortOpenFailure();
    const int status = command->run(ctx);
    // The command said what failed; the port says why, where it would not
    // open. The batch explains its line itself.
    if (status == kExitFailed && std::string_view(command->name) != "batch") {
        if (const auto failure = link::TakePortOpenFailure()) {
            std::fprintf(stderr, "%s\n", ComOpenFailureText(failure->comNumber, failure->error).c_str());
        }
    }
    // A refused write sent nothing.
    if (ctx.write && status != kExitRefused) {
        AuditWrite(ctx);
    }
    return status;
}

}  // namespace

int RunCtl(int argc, char** argv) {
    std::string command;
    // A wait for a busy archive or a silent server is said, not sat out in silence.
    archive::SetWaitNotice([](const std::string& text) {
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
    });
    try {
        const Args args = ParseArgs(argc, argv);
        command = args.command;
        return RunParsed(args);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, e.text.c_str());
        if (FindCommand(command) != nullptr) {
            std::fprintf(stderr, "Try '%s %s --help'.\n", kProgram, command.c_str());
        } else {
            std::fprintf(stderr, "Try '%s --help'.\n", kProgram);
        }
        return kExitUsage;
    }
}

}  // namespace ravex::ctl
