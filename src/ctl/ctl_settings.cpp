// Each setting's read prints what the panel's edits would show; its write
// reads the options into the values the Logger takes, refuses what the
// window refuses before anything is sent, and sends it through the perform
// function, keeping the write it gives back for the audit.
#include "ctl/ctl_settings.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "ctl/ctl_values.h"
#include "operations/perform.h"
#include "protocol/curve_requests.h"
#include "protocol/device_requests.h"
#include "protocol/gprs_params.h"
#include "protocol/label_requests.h"
#include "protocol/text_field.h"

namespace ravex::ctl {

using namespace ravex::protocol;

namespace {

// Read and write both take their group from here, so the two commands accept the same three words.
SwitchGroup SwitchGroupOf(const Context& ctx) {
    return Choose<SwitchGroup>("group", ctx.args.Require("group"),
                               {{"calib", SwitchGroup::Calibration},
                                {"alarm", SwitchGroup::Alarm},
                                {"control", SwitchGroup::Control}});
}

// Narrower than the switches' choice: `calib` has switches but no limits, so it is not offered
// here.
LimitGroup LimitGroupOf(const Context& ctx) {
    return Choose<LimitGroup>("group", ctx.args.Require("group"),
                              {{"alarm", LimitGroup::Alarm}, {"control", LimitGroup::Control}});
}

// The time is shown in two forms, an ISO one and the text of ClockText, both made from the one
// reading; RunClockWrite shows its time the same way.
int RunClockRead(Context& ctx) {
    const auto clock = ctx.logger.ReadClock();
    if (!clock) {
        return Fail(kMsgClockReadFailed);
    }
    Output out;
    out.Add("clock", TimeValue(LocalIsoTime(*clock), ClockText(*clock)));
    return Print(ctx, out);
}

int RunClockWrite(Context& ctx) {
    // The PC's time is taken once, before anything else.
    const ClockTime sent = LocalClockTime(std::time(nullptr));
    auto [address, write] = operations::WriteClock(ctx.logger, sent);
    // Kept before the result is looked at, so that a write that failed reaches the audit as well.
    // The other write commands keep this order too; moving the line below the failure return would
    // lose the record of failed attempts.
    ctx.write = std::move(write);
    if (!address) {
        return Fail(kMsgClockSetFailed);
    }
    Output out;
    // What is shown is the time that was sent, not one read back from the logger.
    out.Add("clock", TimeValue(LocalIsoTime(sent), ClockText(sent)));
    // The logger that answered reports its own address.
    out.Number("address", *address);
    out.Text("message", kMsgClockSetSucceeded);
    return Print(ctx, out);
}

int RunRecordRead(Context& ctx) {
    const auto reading = ctx.logger.ReadRecordParams();
    if (!reading) {
        return Fail(kMsgReadFailed);
    }
    Output out;
    // Hours or else minutes: any unit other than Hours is shown as "minutes".
    out.Text("unit", reading->unit == RecordUnit::Hours ? "hours" : "minutes");
    out.Number("interval", reading->interval);
    out.Number("capacity", reading->capacity);
    return Print(ctx, out);
}

// The pattern of the write commands: options are read first, then the values are checked as a set,
// and only then is anything sent. The interval's range depends on the unit, so it cannot be judged
// alone: by the command's help 30 is good for minutes (1..59) but not for hours (1..23).
int RunRecordWrite(Context& ctx) {
    const RecordUnit unit = RecordUnitOf(ctx.args);
    const int interval = ParseInt("interval", ctx.args.Require("interval"));
    const int capacity = ParseInt("capacity", ctx.args.Require("capacity"));
    if (const auto refusal = CheckRecordParams(unit, interval, capacity)) {
        return Refuse(*refusal);
    }
    auto [accepted, write] = operations::WriteRecordParams(ctx.logger, unit, interval, capacity);
    ctx.write = std::move(write);
    // The message is chosen here from the same flag that Report gets, so the two cannot disagree.
    return Report(ctx, accepted,
                  accepted ? kMsgRecordParamsSetSucceeded : kMsgRecordParamsSetFailed);
}

// --- switches and limits --------------------------------------------------------

int RunSwitchesRead(Context& ctx) {
    // Both channels are shown whatever the logger's kind; unlike the write, the read does not ask
    // ctx.Channels().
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
    // Both channels travel in one write, so there is no way to set one and leave the other as the
    // logger has it. On a two-channel kind Require therefore insists on --ch2 as well.
    SwitchStates states;
    states.channel1 = ParseOnOff("ch1", ctx.args.Require("ch1"));
    // A one-channel logger's second box stays as it is: off unless given.
    if (HasChannel2(ctx.Channels()) || ctx.args.Has("ch2")) {
        states.channel2 = ParseOnOff("ch2", ctx.args.Require("ch2"));
    }
    auto [exchanged, write] = operations::WriteSwitches(ctx.logger, group, states);
    ctx.write = std::move(write);
    return Report(ctx, exchanged, SwitchWriteMessage(exchanged));
}

// Reads the limits of both channels and reports them separately, so one channel's failure does not
// hide the other's values. The command still fails when LimitsReadMessages has anything to say.
int RunLimitsRead(Context& ctx) {
    const LimitGroup group = LimitGroupOf(ctx);
    // Channel 2 is read whatever became of channel 1.
    const auto read = ctx.logger.ReadLimits(group, ctx.Channels());
    Output out;
    for (std::size_t k = 0; k < read.size(); ++k) {
        if (read[k]) {
            // Channels count from 1 in the output: k = 1 gives "ch2_upper" and "ch2_lower". A
            // channel that was not read has no fields at all, rather than zeros.
            const std::string prefix = "ch" + std::to_string(k + 1);
            out.Add(prefix + "_upper", TenthsValue(read[k]->upper));
            out.Add(prefix + "_lower", TenthsValue(read[k]->lower));
        }
    }
    // The channels of the kind go in beside the two flags, as the flags alone do not tell a failed
    // channel from one the logger does not have.
    const auto failures =
        LimitsReadMessages(group, ctx.Channels(), read[0].has_value(), read[1].has_value());
    if (!failures.empty()) {
        // What was read is still shown, as the window keeps it in its edits.
        std::fputs(out.Render(ctx.json).c_str(), stdout);
        // Flushed so that the figures are out before FailAll deals with the messages.
        std::fflush(stdout);
        return FailAll(failures);
    }
    return Print(ctx, out);
}

int RunLimitsWrite(Context& ctx) {
    const LimitGroup group = LimitGroupOf(ctx);
    // Without --ch2 on a one-channel kind the second pair keeps its default value. It still goes
    // to CheckLimits and WriteLimits, which get the kind's channels along with it.
    std::array<ChannelLimits, 2> limits;
    limits[0] = ParseLimitPair("ch1", ctx.args.Require("ch1"));
    if (HasChannel2(ctx.Channels()) || ctx.args.Has("ch2")) {
        limits[1] = ParseLimitPair("ch2", ctx.args.Require("ch2"));
    }
    if (const auto refusal = CheckLimits(limits[0], limits[1], ctx.Channels())) {
        return Refuse(*refusal);
    }
    auto [written, write] = operations::WriteLimits(ctx.logger, group, ctx.Channels(), limits);
    ctx.write = std::move(write);
    const auto messages = LimitsWriteMessages(group, ctx.Channels(), written[0], written[1]);
    // Success needs both flags, on a one-channel kind too. The channels are written with separate
    // results, so after a failure one of them may already hold its new limits.
    if (!(written[0] && written[1])) {
        return FailAll(messages);
    }
    Output out;
    // On success only the first message is shown, so LimitsWriteMessages must give at least one
    // when both flags are true.
    out.Text("message", messages.front());
    return Print(ctx, out);
}

// --- calibration curves and zero points ----------------------------------------------

// The curve panel belongs to the temperature and temperature-humidity kinds.
void RequireCalibrationPanel(const Context& ctx) {
    // Curve and zero-point commands come through here before their other options are read, so a
    // wrong kind ends as a usage error with nothing sent.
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

// Turns --ch and the kind into the table to use; reading and writing both rely on it for the row
// count. With `th`, --ch 1 gives 15 temperature rows and --ch 2 gives 11 humidity rows. With
// `single` or `dual`, --ch 2 is a second temperature table of 15 rows.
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

// Splits at each comma and keeps empty items, so n commas give n + 1 items: "1,,2" becomes "1", ""
// and "2", and an empty text gives one empty item. The callers depend on this, since a stray comma
// then shows up as a wrong count or a bad value instead of vanishing.
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (true) {
        const auto comma = text.find(',', start);
        items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) {
            return items;
        }
        // After a trailing comma this equals the text's size, which find and substr both accept;
        // the last item is then empty.
        start = comma + 1;
    }
}


int RunCurveRead(Context& ctx) {
    const CurveTableShape table = CurveTableOf(ctx);
    const auto curve = ctx.logger.ReadCurve(table.channel);
    if (!curve) {
        return Fail(kMsgReadFailed);
    }
    std::vector<Shown> points;
    // The row count comes from the table, not from the curve that was read: for the humidity table
    // the first 11 values are shown.
    for (int k = 0; k < table.rows; ++k) {
        points.push_back(TenthsValue((*curve)[static_cast<std::size_t>(k)]));
    }
    Output out;
    out.List("points", points);
    return Print(ctx, out);
}

int RunCurveWrite(Context& ctx) {
    const CurveTableShape table = CurveTableOf(ctx);
    std::vector<std::string> rows = SplitList(ctx.args.Require("points"));
    // The count must match exactly, because a value's place in the list is its row. "1,2,3" for a
    // 15-row table is refused rather than filled up, and so is a list with one comma too many.
    if (static_cast<int>(rows.size()) != table.rows) {
        throw UsageError{"--points wants " + std::to_string(table.rows) + " values, got " +
                         std::to_string(rows.size())};
    }
    // Taken by reference, as a clamped value replaces the text in `rows` that is sent.
    // CheckDecimal comes first, so only a proper decimal reaches the clamping. In a temperature
    // table (-40..100) 120 is held at the upper end and -50 at the lower; a row within the range
    // keeps the text as it was typed.
    for (std::string& row : rows) {
        CheckDecimal("points", row);
        // A table row never holds a value outside its range: the panel
        // replaces it as it is typed.
        if (const auto clamped = ClampedRowText(row, table.range)) {
            row = *clamped;
        }
    }
    auto [written, write] = operations::WriteCurve(ctx.logger, table.channel, rows);
    ctx.write = std::move(write);
    return Done(ctx, written);
}

int RunZeroRead(Context& ctx) {
    RequireCalibrationPanel(ctx);
    const auto values = ctx.logger.ReadZeroPoints();
    if (!values) {
        return Fail(kMsgReadFailed);
    }
    Output out;
    out.Add("ch1", TenthsValue(values->channel1));
    // Shown for one-channel kinds too, whose second value RunZeroWrite sets to 0.0 unless --ch2 is
    // given.
    out.Add("ch2", TenthsValue(values->channel2));
    return Print(ctx, out);
}

int RunZeroWrite(Context& ctx) {
    RequireCalibrationPanel(ctx);
    // Kept as text all the way: CheckDecimal judges the form here, CheckZeroPointTexts the two
    // values together, and WriteZeroPoints takes the same strings.
    const std::string channel1 = ctx.args.Require("ch1");
    CheckDecimal("ch1", channel1);
    // A one-channel panel keeps 0.0 in its disabled second edit.
    std::string channel2 = "0.0";
    // Needed on a two-channel kind, optional on others. A --ch2 given for a one-channel logger is
    // not dropped but checked and sent in place of 0.0.
    if (HasChannel2(ctx.Channels()) || ctx.args.Has("ch2")) {
        channel2 = ctx.args.Require("ch2");
        CheckDecimal("ch2", channel2);
    }
    if (const auto refusal = CheckZeroPointTexts(channel1, channel2)) {
        return Refuse(*refusal);
    }
    auto [written, write] = operations::WriteZeroPoints(ctx.logger, channel1, channel2);
    ctx.write = std::move(write);
    return Done(ctx, written);
}

// --- GPRS parameters ---------------------------------------------------------------

// The UTF-16 of an option's text, which the command line gives as UTF-8.
std::u16string Utf16Option(const Context& ctx, const std::string& name) {
    // An option left out is read as empty text, so leaving out --domain and giving it an empty
    // value come to the same.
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
    // The four bytes are joined in index order, the order in which ParseIpv4 fills them, so an
    // address read can be given back to gprs-write as it is shown.
    out.Text("ip", std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) +
                       "." + std::to_string(ip[3]));
    out.Number("port", params->port);
    out.Number("id", params->deviceId);
    out.Bool("send", params->sendEnabled, params->sendEnabled ? "on" : "off");
    for (int k = 0; k < kPhoneSlots; ++k) {
        // Slots count from 0 in the parameters and from 1 in the output, as in the options
        // --phone1 and up.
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
        // Checked before the cast, which would wrap 256 to 0 and send another address without a
        // word.
        if (v < 0 || v > 255) {
            throw UsageError{"--ip wants A.B.C.D, not '" + text + "'"};
        }
        ip[k] = static_cast<std::uint8_t>(v);
    }
    return ip;
}


// Collects the whole parameter set and sends it as one write. Nothing is read from the logger
// first, so an option left out goes into the set as off or empty text, not as the value the logger
// holds.
int RunGprsWrite(Context& ctx) {
    GprsParams p;
    p.serverIp = ParseIpv4(ctx.args.Require("ip"));
    // Port and ID stay text here. Their range is judged when the request is built, which is where
    // a bad one becomes a refusal.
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
    // Counted in UTF-16 units, not characters: one beyond U+FFFF, such as an emoji, takes two, so
    // five of those fill the ten.
    if (p.alarmName.size() > static_cast<std::size_t>(kAlarmNameUnits)) {
        throw UsageError{"--alarm-name holds at most 10 UTF-16 units"};
    }
    p.useDomain = ParseOnOff("use-domain", ctx.args.Get("use-domain").value_or("off"));
    p.domain = Utf16Option(ctx, "domain");
    // Building the request is also the last check. It is built before anything is sent, and the
    // same request is then passed on with the parameters.
    const WriteGprsRequest request = BuildWriteGprsRequest(p);
    if (request.refusal) {
        return Refuse(RefusalMessage(*request.refusal));
    }
    auto [written, write] = operations::WriteGprs(ctx.logger, p, request);
    ctx.write = std::move(write);
    return Done(ctx, written);
}

// --- label network parameters --------------------------------------------------------

int RunLabelCountRead(Context& ctx) {
    const auto count = ctx.logger.ReadPointCount();
    if (!count) {
        return Fail(kMsgReadFailed);
    }
    Output out;
    out.Number("count", *count);
    return Print(ctx, out);
}

// Sends the count alone. The tables of IDs and limits have commands of their own and are not
// touched here, so a new count may call for new tables as well.
int RunLabelCountWrite(Context& ctx) {
    const int count = ParseInt("count", ctx.args.Require("count"));
    if (const auto refusal = CheckPointCount(count)) {
        return Refuse(*refusal);
    }
    auto [written, write] = operations::WritePointCount(ctx.logger, count);
    ctx.write = std::move(write);
    return Done(ctx, written);
}

// The kind chosen here also decides, in the write command, by which rules the rows are checked and
// which message an order refusal gets.
LimitKind LabelLimitKindOf(const Context& ctx) {
    return Choose<LimitKind>("type", ctx.args.Require("type"),
                             {{"temp", LimitKind::Temperature}, {"hum", LimitKind::Humidity}});
}


int RunLabelIdsRead(Context& ctx) {
    const auto entries = ctx.logger.ReadIdMap();
    if (!entries) {
        return Fail(kMsgReadFailed);
    }
    // Rows are listed in the order the logger gave them, with no sorting and no merging of equal
    // addresses.
    std::vector<Fields> rows;
    for (const auto& e : *entries) {
        rows.push_back({{"address", NumberValue(e.address)}, {"id", NumberValue(e.Id())}});
    }
    Output out;
    out.Rows("entries", rows);
    return Print(ctx, out);
}

// ADDR:ID or UPPER:LOWER pairs separated by commas, as the grid cells hold them.
std::vector<std::pair<std::string, std::string>> ParsePairs(const std::string& name,
                                                            const std::string& text) {
    // "1:100,2:200" gives ("1", "100") and ("2", "200"). Both halves stay text, and judging them
    // as numbers is left to the caller.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string& item : SplitList(text)) {
        // Split at the first colon, so "3:4:5" gives "3" and "4:5", and the second half is left to
        // the caller's number check. An empty list is one empty item without a colon and is
        // refused here, so neither table can be written with no rows.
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
    // ParseInt is called only for the error it raises on a bad number; its result is dropped and
    // the row keeps the text. Ranges are left to CheckIdMapRows: by the help, 0..255 for an
    // address and 0..65535 for an ID.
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
    auto [written, write] = operations::WriteIdMap(ctx.logger, rows);
    ctx.write = std::move(write);
    return Done(ctx, written);
}

int RunLabelLimitsRead(Context& ctx) {
    const auto entries = ctx.logger.ReadLabelLimits(LabelLimitKindOf(ctx));
    if (!entries) {
        return Fail(kMsgReadFailed);
    }
    std::vector<Fields> rows;
    // A row has no label address of its own, so its place in the list is all that ties it to a
    // label.
    for (const auto& e : *entries) {
        rows.push_back({{"upper", TenthsValue(e.upper)}, {"lower", TenthsValue(e.lower)}});
    }
    Output out;
    out.Rows("entries", rows);
    return Print(ctx, out);
}

// Rows pass several checks in turn: each half as a decimal, the number of rows, the values for the
// kind, and last the order of each pair inside WriteLabelLimits. A table that fails any of them is
// not sent, not even in part.
int RunLabelLimitsWrite(Context& ctx) {
    const LimitKind kind = LabelLimitKindOf(ctx);
    std::vector<LimitRow> rows;
    for (const auto& [upper, lower] : ParsePairs("entries", ctx.args.Require("entries"))) {
        CheckDecimal("entries", upper);
        CheckDecimal("entries", lower);
        rows.push_back({upper, lower});
    }
    // The same bound as for the ID table, tested before the rows' values.
    if (rows.size() > static_cast<std::size_t>(kMaxPoints)) {
        return Refuse(kMsgTooManyPoints);
    }
    if (const auto refusal = CheckLimitRows(kind, rows)) {
        return Refuse(*refusal);
    }
    auto [answer, write] = operations::WriteLabelLimits(ctx.logger, kind, rows);
    // A row out of order was refused before anything went out: nothing to audit.
    if (answer.refusal) {
        return Refuse(OrderMessage(kind));
    }
    // Set only after the refusal is ruled out, unlike in the other write commands; a write that
    // was sent and failed is still kept.
    ctx.write = std::move(write);
    return Done(ctx, answer.written);
}

}  // namespace

// The table of setting commands. It is built on the first call and lives until the program ends,
// so references into it stay good. An entry pairs a read with a write command, each with its name,
// synopsis, help line, option names, run function and manual text. The option names have to keep
// in step with what the run function asks for: phone1 to phone3 are written out here, while
// RunGprsWrite makes those names from kPhoneSlots.
const std::vector<Setting>& Settings() {
    static const std::vector<Setting> settings = {
        {"clock", "live",
         {"clock-read", "",
          "read the logger's clock",
          {}, RunClockRead,
          R"roff(.B clock\-read
Read the logger's clock.)roff"},
         {"clock-write", "",
          "set the logger's clock to the PC's local time (sent to address 0)",
          {}, RunClockWrite,
          R"roff(.B clock\-write
Set the logger's clock to the PC's local time. The request goes to address 0;
the address of the logger that answered is shown.)roff"}},
        {"record", "clear-history",
         {"record-read", "",
          "read the recording unit, interval and storage capacity",
          {}, RunRecordRead,
          R"roff(.B record\-read
Read the recording unit, interval and storage capacity.)roff"},
         {"record-write", "--unit hours|minutes --interval N --capacity N",
          "write the recording parameters (hours 1..23, minutes 1..59, capacity 1..32767)",
          {"unit", "interval", "capacity"}, RunRecordWrite,
          R"roff(.B record\-write \-\-unit \fIhours\fB|\fIminutes\fB \-\-interval \fIN\fB \-\-capacity \fIN
Write the recording parameters: 1..23 hours or 1..59 minutes, capacity 1..32767
(the field holds 15 bits and a sign; more would read back negative).
Over the COM port the logger must confirm the unit; over TCP any valid reply
counts.)roff"}},
        {"limits", "set-address",
         {"limits-read", "--group alarm|control",
          "read the upper and lower limits of each channel",
          {"group"}, RunLimitsRead,
          R"roff(.B limits\-read \-\-group \fIalarm\fB|\fIcontrol
Read the upper and lower limits of each channel.)roff"},
         {"limits-write", "--group alarm|control --ch1 UPPER:LOWER [--ch2 UPPER:LOWER]",
          "write the limits (--ch2 is needed on two-channel kinds)",
          {"group", "ch1", "ch2"}, RunLimitsWrite,
          R"roff(.B limits\-write \-\-group \fIalarm\fB|\fIcontrol\fB \-\-ch1 \fIUPPER\fB:\fILOWER\fR [\fB\-\-ch2 \fIUPPER\fB:\fILOWER\fR]
Write the limits; the upper limit may not be below the lower one, and each
must lie within \-3276.8..3276.7, what the frame's tenths carry.
.B \-\-ch2
is needed on two\-channel kinds.)roff"}},
        {"switches", "set-address",
         {"switches-read", "--group calib|alarm|control",
          "read the on/off switches of both channels",
          {"group"}, RunSwitchesRead,
          R"roff(.B switches\-read \-\-group \fIcalib\fB|\fIalarm\fB|\fIcontrol
Read the on/off switches of both channels.)roff"},
         {"switches-write", "--group calib|alarm|control --ch1 on|off [--ch2 on|off]",
          "write the switches (--ch2 is needed on two-channel kinds)",
          {"group", "ch1", "ch2"}, RunSwitchesWrite,
          R"roff(.B switches\-write \-\-group \fIcalib\fB|\fIalarm\fB|\fIcontrol\fB \-\-ch1 \fIon\fB|\fIoff\fR [\fB\-\-ch2 \fIon\fB|\fIoff\fR]
Write the switches.
.B \-\-ch2
is needed on two\-channel kinds.)roff"}},
        {"curve", nullptr,
         {"curve-read", "--ch 1|2",
          "read a calibration curve (15 rows; channel 2 of th: 11 humidity rows)",
          {"ch"}, RunCurveRead,
          R"roff(.B curve\-read \-\-ch \fI1\fB|\fI2
Read a calibration curve: 15 temperature rows, or 11 humidity rows for
channel 2 of
.BR th .
Only for the kinds
.BR single ", " th " and " dual .)roff"},
         {"curve-write", "--ch 1|2 --points V1,V2,...",
          "write a calibration curve, one value per row (out-of-range values are held at the ends)",
          {"ch", "points"}, RunCurveWrite,
          R"roff(.B curve\-write \-\-ch \fI1\fB|\fI2\fB \-\-points \fIV1\fB,\fIV2\fB,...
Write a calibration curve, one decimal number per row of the table (not inf,
nan or hex); values outside
\-40..100 (temperature) or 0..100 (humidity) are held at the ends, as the
panel does.)roff"}},
        {"zero", nullptr,
         {"zero-read", "",
          "read the zero-point corrections",
          {}, RunZeroRead,
          R"roff(.B zero\-read
Read the zero\-point corrections.)roff"},
         {"zero-write", "--ch1 V [--ch2 V]",
          "write the zero-point corrections",
          {"ch1", "ch2"}, RunZeroWrite,
          R"roff(.B zero\-write \-\-ch1 \fIV\fR [\fB\-\-ch2 \fIV\fR]
Write the zero\-point corrections, each within \-3276.8..3276.7; a one\-channel
logger gets 0.0 for channel 2.)roff"}},
        {"gprs", nullptr,
         {"gprs-read", "",
          "read the GPRS parameters (sent to address 0)",
          {}, RunGprsRead,
          R"roff(.B gprs\-read
Read the GPRS parameters (sent to address 0).)roff"},
         {"gprs-write", "--ip A.B.C.D --port N --id N [--send on|off] [--phone1..3 DIGITS] [--alarm-name TEXT] "
           "[--use-domain on|off] [--domain NAME]",
          "write the GPRS parameters (sent to address 0)",
          {"ip", "port", "id", "send", "phone1", "phone2", "phone3", "alarm-name", "use-domain",
            "domain"}, RunGprsWrite,
          R"roff(.B gprs\-write \-\-ip \fIA.B.C.D\fB \-\-port \fIN\fB \-\-id \fIN\fR [\fB\-\-send \fIon\fB|\fIoff\fR] [\fB\-\-phone1\fR|\fB2\fR|\fB3 \fIDIGITS\fR] [\fB\-\-alarm\-name \fITEXT\fR] [\fB\-\-use\-domain \fIon\fB|\fIoff\fR] [\fB\-\-domain \fINAME\fR]
Write the GPRS parameters (sent to address 0). Only phone numbers of exactly
11 digits are sent; port and ID outside 0..65535 and domain characters beyond
U+00FF are refused.)roff"}},
        {"label-count", nullptr,
         {"label-count-read", "",
          "read the number of test points of a label network",
          {}, RunLabelCountRead,
          R"roff(.B label\-count\-read
Read the number of test points of a label network.)roff"},
         {"label-count-write", "--count N",
          "write the number of test points (0..20)",
          {"count"}, RunLabelCountWrite,
          R"roff(.B label\-count\-write \-\-count \fIN
Write the number of test points, 0..20.)roff"}},
        {"label-ids", nullptr,
         {"label-ids-read", "",
          "read the table of label addresses and IDs",
          {}, RunLabelIdsRead,
          R"roff(.B label\-ids\-read
Read the table of label addresses and IDs. Over TCP only a full table of 20
entries can be read, as in the program.)roff"},
         {"label-ids-write", "--entries ADDR:ID,...",
          "write the table of label addresses and IDs",
          {"entries"}, RunLabelIdsWrite,
          R"roff(.B label\-ids\-write \-\-entries \fIADDR\fB:\fIID\fB,...
Write the table of label addresses and IDs: at most 20 entries, addresses
0..255, IDs 0..65535.)roff"}},
        {"label-limits", nullptr,
         {"label-limits-read", "--type temp|hum",
          "read the labels' temperature or humidity limits",
          {"type"}, RunLabelLimitsRead,
          R"roff(.B label\-limits\-read \-\-type \fItemp\fB|\fIhum
Read the labels' temperature or humidity limits.)roff"},
         {"label-limits-write", "--type temp|hum --entries UPPER:LOWER,...",
          "write the labels' temperature or humidity limits",
          {"type", "entries"}, RunLabelLimitsWrite,
          R"roff(.B label\-limits\-write \-\-type \fItemp\fB|\fIhum\fB \-\-entries \fIUPPER\fB:\fILOWER\fB,...
Write the labels' limits, one pair per label, at most 20, each within
\-3276.8..3276.7.)roff"}},
    };
    return settings;
}

// Joins the commands' manual texts into one piece of man page, in the table's order and with the
// read before the write of each setting.
std::string SettingsManual() {
    std::string page;
    for (const Setting& s : Settings()) {
        for (const Command* c : {&s.read, &s.write}) {
            // .TP takes the next line as the tag of an indented paragraph, so a manual text has to
            // begin with its one-line command form. Its description follows on the lines after it.
            page += ".TP\n";
            page += c->manual;
            // The manual texts end without a newline. Without this one the next .TP would run on
            // from the last word and be printed as text.
            page += "\n";
        }
    }
    return page;
}

}  // namespace ravex::ctl
