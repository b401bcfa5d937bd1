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
#include "ctl/ctl_text.h"
#include "ctl/ctl_values.h"
#include "device/bus_scan.h"
#include "link/frame_trace.h"
#include "link/port_doctor.h"
#include "protocol/curve_requests.h"
#include "protocol/device_requests.h"
#include "protocol/gprs_params.h"
#include "protocol/link_texts.h"
#include "protocol/history_records.h"
#include "protocol/label_requests.h"

namespace ravex::ctl {

using namespace ravex::protocol;

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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

namespace {

// The UTF-16 of an option's text, which the command line gives as UTF-8.
std::u16string Utf16Option(const Context& ctx, const std::string& name) {
    const auto text = Utf16FromUtf8(ctx.args.Get(name).value_or(""));
    if (!text) {
        throw UsageError{"--" + name + " is not UTF-8 text"};
    }
    return *text;
}

}  // namespace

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

namespace {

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

}  // namespace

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

namespace {

LimitKind LabelLimitKindOf(const Context& ctx) {
    return Choose<LimitKind>("type", ctx.args.Require("type"),
                             {{"temp", LimitKind::Temperature}, {"hum", LimitKind::Humidity}});
}

}  // namespace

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

namespace {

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

}  // namespace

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

}  // namespace ravex::ctl
