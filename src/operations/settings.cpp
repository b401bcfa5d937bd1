// Each setting's read shows what the panel's edits would show; its write
// reads the options into the values the Logger takes, refuses what the
// window refuses before anything is sent, and sends it through the perform
// function, keeping the write it gives back for the audit.
#include "operations/settings.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "operations/perform.h"
#include "protocol/curve_requests.h"
#include "protocol/device_requests.h"
#include "protocol/gprs_params.h"
#include "protocol/label_requests.h"
#include "protocol/text_field.h"

namespace ravex::operations {

using namespace ravex::protocol;

namespace {

SwitchGroup SwitchGroupOf(const SettingCall& call) {
    return Choose<SwitchGroup>("group", call.Require("group"),
                               {{"calib", SwitchGroup::Calibration},
                                {"alarm", SwitchGroup::Alarm},
                                {"control", SwitchGroup::Control}});
}

LimitGroup LimitGroupOf(const SettingCall& call) {
    return Choose<LimitGroup>("group", call.Require("group"),
                              {{"alarm", LimitGroup::Alarm}, {"control", LimitGroup::Control}});
}

RecordUnit RecordUnitOf(const SettingCall& call) {
    return Choose<RecordUnit>("unit", call.Require("unit"),
                              {{"hours", RecordUnit::Hours}, {"minutes", RecordUnit::Minutes}});
}

int RunClockRead(SettingCall& call) {
    const auto clock = call.Logger().ReadClock();
    if (!clock) {
        return call.Fail(kMsgClockReadFailed);
    }
    Output out;
    out.Add("clock", TimeValue(LocalIsoTime(*clock), ClockText(*clock)));
    return call.Print(out);
}

int RunClockWrite(SettingCall& call) {
    // The PC's time is taken once, before anything else.
    const ClockTime sent = LocalClockTime(std::time(nullptr));
    auto [address, write] = WriteClock(call.Logger(), sent);
    call.write = std::move(write);
    if (!address) {
        return call.Fail(kMsgClockSetFailed);
    }
    Output out;
    out.Add("clock", TimeValue(LocalIsoTime(sent), ClockText(sent)));
    // The logger that answered reports its own address.
    out.Number("address", *address);
    out.Text("message", kMsgClockSetSucceeded);
    return call.Print(out);
}

int RunRecordRead(SettingCall& call) {
    const auto reading = call.Logger().ReadRecordParams();
    if (!reading) {
        return call.Fail(kMsgReadFailed);
    }
    Output out;
    out.Text("unit", reading->unit == RecordUnit::Hours ? "hours" : "minutes");
    out.Number("interval", reading->interval);
    out.Number("capacity", reading->capacity);
    return call.Print(out);
}

int RunRecordWrite(SettingCall& call) {
    const RecordUnit unit = RecordUnitOf(call);
    const int interval = ParseInt("interval", call.Require("interval"));
    const int capacity = ParseInt("capacity", call.Require("capacity"));
    if (const auto refusal = CheckRecordParams(unit, interval, capacity)) {
        return call.Refuse(*refusal);
    }
    auto [accepted, write] = WriteRecordParams(call.Logger(), unit, interval, capacity);
    call.write = std::move(write);
    return call.Report(accepted,
                       accepted ? kMsgRecordParamsSetSucceeded : kMsgRecordParamsSetFailed);
}

// --- switches and limits --------------------------------------------------------

int RunSwitchesRead(SettingCall& call) {
    const auto states = call.Logger().ReadSwitches(SwitchGroupOf(call));
    if (!states) {
        return call.Fail(kMsgReadFailed);
    }
    Output out;
    out.Bool("ch1", states->channel1, states->channel1 ? "on" : "off");
    out.Bool("ch2", states->channel2, states->channel2 ? "on" : "off");
    return call.Print(out);
}

int RunSwitchesWrite(SettingCall& call) {
    const SwitchGroup group = SwitchGroupOf(call);
    SwitchStates states;
    states.channel1 = ParseOnOff("ch1", call.Require("ch1"));
    // A one-channel logger's second box stays as it is: off unless given.
    if (HasChannel2(call.Channels()) || call.Has("ch2")) {
        states.channel2 = ParseOnOff("ch2", call.Require("ch2"));
    }
    auto [exchanged, write] = WriteSwitches(call.Logger(), group, states);
    call.write = std::move(write);
    return call.Report(exchanged, SwitchWriteMessage(exchanged));
}

int RunLimitsRead(SettingCall& call) {
    const LimitGroup group = LimitGroupOf(call);
    // Channel 2 is read whatever became of channel 1.
    const auto read = call.Logger().ReadLimits(group, call.Channels());
    Output out;
    for (std::size_t k = 0; k < read.size(); ++k) {
        if (read[k]) {
            const std::string prefix = "ch" + std::to_string(k + 1);
            out.Add(prefix + "_upper", TenthsValue(read[k]->upper));
            out.Add(prefix + "_lower", TenthsValue(read[k]->lower));
        }
    }
    const auto failures =
        LimitsReadMessages(group, call.Channels(), read[0].has_value(), read[1].has_value());
    if (!failures.empty()) {
        // What was read is still shown, as the window keeps it in its edits.
        call.Show(out);
        return call.FailAll(failures);
    }
    return call.Print(out);
}

int RunLimitsWrite(SettingCall& call) {
    const LimitGroup group = LimitGroupOf(call);
    std::array<ChannelLimits, 2> limits;
    limits[0] = ParseLimitPair("ch1", call.Require("ch1"));
    if (HasChannel2(call.Channels()) || call.Has("ch2")) {
        limits[1] = ParseLimitPair("ch2", call.Require("ch2"));
    }
    if (const auto refusal = CheckLimits(limits[0], limits[1], call.Channels())) {
        return call.Refuse(*refusal);
    }
    auto [written, write] = WriteLimits(call.Logger(), group, call.Channels(), limits);
    call.write = std::move(write);
    const auto messages = LimitsWriteMessages(group, call.Channels(), written[0], written[1]);
    if (!(written[0] && written[1])) {
        return call.FailAll(messages);
    }
    Output out;
    out.Text("message", messages.front());
    return call.Print(out);
}

// --- calibration curves and zero points ----------------------------------------------

// The curve panel belongs to the temperature and temperature-humidity kinds.
void RequireCalibrationPanel(const SettingCall& call) {
    if (call.Kind() != LoggerKind::SingleTemperature && call.Kind() != LoggerKind::TemperatureHumidity &&
        call.Kind() != LoggerKind::DualTemperature) {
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

CurveTableShape CurveTableOf(const SettingCall& call) {
    RequireCalibrationPanel(call);
    const int channel = Choose<int>("ch", call.Require("ch"), {{"1", 1}, {"2", 2}});
    if (channel == 1) {
        return {CurveChannel::Channel1, kTemperatureRows, kTemperatureRange};
    }
    if (call.Kind() == LoggerKind::TemperatureHumidity) {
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


int RunCurveRead(SettingCall& call) {
    const CurveTableShape table = CurveTableOf(call);
    const auto curve = call.Logger().ReadCurve(table.channel);
    if (!curve) {
        return call.Fail(kMsgReadFailed);
    }
    std::vector<Shown> points;
    for (int k = 0; k < table.rows; ++k) {
        points.push_back(TenthsValue((*curve)[static_cast<std::size_t>(k)]));
    }
    Output out;
    out.List("points", points);
    return call.Print(out);
}

int RunCurveWrite(SettingCall& call) {
    const CurveTableShape table = CurveTableOf(call);
    std::vector<std::string> rows = SplitList(call.Require("points"));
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
    auto [written, write] = WriteCurve(call.Logger(), table.channel, rows);
    call.write = std::move(write);
    return call.Done(written);
}

int RunZeroRead(SettingCall& call) {
    RequireCalibrationPanel(call);
    const auto values = call.Logger().ReadZeroPoints();
    if (!values) {
        return call.Fail(kMsgReadFailed);
    }
    Output out;
    out.Add("ch1", TenthsValue(values->channel1));
    out.Add("ch2", TenthsValue(values->channel2));
    return call.Print(out);
}

int RunZeroWrite(SettingCall& call) {
    RequireCalibrationPanel(call);
    const std::string channel1 = call.Require("ch1");
    CheckDecimal("ch1", channel1);
    // A one-channel panel keeps 0.0 in its disabled second edit.
    std::string channel2 = "0.0";
    if (HasChannel2(call.Channels()) || call.Has("ch2")) {
        channel2 = call.Require("ch2");
        CheckDecimal("ch2", channel2);
    }
    if (const auto refusal = CheckZeroPointTexts(channel1, channel2)) {
        return call.Refuse(*refusal);
    }
    auto [written, write] = WriteZeroPoints(call.Logger(), channel1, channel2);
    call.write = std::move(write);
    return call.Done(written);
}

// --- GPRS parameters ---------------------------------------------------------------

// The UTF-16 of an option's text, which the command line gives as UTF-8.
std::u16string Utf16Option(const SettingCall& call, const std::string& name) {
    const auto text = Utf16FromUtf8(call.Get(name).value_or(""));
    if (!text) {
        throw UsageError{"--" + name + " is not UTF-8 text"};
    }
    return *text;
}


int RunGprsRead(SettingCall& call) {
    const auto params = call.Logger().ReadGprs();
    if (!params) {
        return call.Fail(kMsgReadFailed);
    }
    const auto& ip = params->serverIp;
    Output out;
    out.Text("ip", std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) +
                       "." + std::to_string(ip[3]));
    out.Number("port", params->port);
    out.Number("id", params->deviceId);
    out.Bool("send", params->sendEnabled, params->sendEnabled ? "on" : "off");
    for (int k = 0; k < kPhoneSlots; ++k) {
        out.Text("phone" + std::to_string(k + 1),
                 Utf8FromUtf16(params->phones[static_cast<std::size_t>(k)]));
    }
    out.Text("alarm_name", Utf8FromUtf16(params->alarmName));
    out.Bool("use_domain", params->useDomain, params->useDomain ? "on" : "off");
    out.Text("domain", Utf8FromUtf16(params->domain));
    return call.Print(out);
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


int RunGprsWrite(SettingCall& call) {
    GprsParams p;
    p.serverIp = ParseIpv4(call.Require("ip"));
    p.port = call.Require("port");
    p.deviceId = call.Require("id");
    p.sendEnabled = ParseOnOff("send", call.Get("send").value_or("off"));
    for (int k = 0; k < kPhoneSlots; ++k) {
        const std::string name = "phone" + std::to_string(k + 1);
        auto& phone = p.phones[static_cast<std::size_t>(k)];
        phone = Utf16Option(call, name);
        // The edit holds no more than a number's digits.
        if (phone.size() > static_cast<std::size_t>(kPhoneDigits)) {
            throw UsageError{"--" + name + " holds at most 11 characters"};
        }
    }
    p.alarmName = Utf16Option(call, "alarm-name");
    if (p.alarmName.size() > static_cast<std::size_t>(kAlarmNameUnits)) {
        throw UsageError{"--alarm-name holds at most 10 UTF-16 units"};
    }
    p.useDomain = ParseOnOff("use-domain", call.Get("use-domain").value_or("off"));
    p.domain = Utf16Option(call, "domain");
    const WriteGprsRequest request = BuildWriteGprsRequest(p);
    if (request.refusal) {
        return call.Refuse(RefusalMessage(*request.refusal));
    }
    auto [written, write] = WriteGprs(call.Logger(), p, request);
    call.write = std::move(write);
    return call.Done(written);
}

// --- label network parameters --------------------------------------------------------

// The point count is a plain setting: its frames are the protocol's, the
// Logger's ExchangeSetting carries them, and its write is performed here.
int RunLabelCountRead(SettingCall& call) {
    device::Logger& logger = call.Logger();
    const auto reply = logger.ExchangeSetting(BuildReadPointCountRequest(logger.Address()), kShortReplyLength);
    if (!reply) {
        return call.Fail(kMsgReadFailed);
    }
    Output out;
    out.Number("count", DecodePointCount(*reply));
    return call.Print(out);
}

int RunLabelCountWrite(SettingCall& call) {
    const int count = ParseInt("count", call.Require("count"));
    if (const auto refusal = CheckPointCount(count)) {
        return call.Refuse(*refusal);
    }
    device::Logger& logger = call.Logger();
    auto [written, write] = Perform({&kWritePointCount, Values{{"count", count}}}, [&] {
        const auto reply =
            logger.ExchangeSetting(BuildWritePointCountRequest(logger.Address(), count), kShortReplyLength);
        return reply && IsAcknowledged(*reply);
    });
    call.write = std::move(write);
    return call.Done(written);
}

LimitKind LabelLimitKindOf(const SettingCall& call) {
    return Choose<LimitKind>("type", call.Require("type"),
                             {{"temp", LimitKind::Temperature}, {"hum", LimitKind::Humidity}});
}


int RunLabelIdsRead(SettingCall& call) {
    const auto entries = call.Logger().ReadIdMap();
    if (!entries) {
        return call.Fail(kMsgReadFailed);
    }
    std::vector<Fields> rows;
    for (const auto& e : *entries) {
        rows.push_back({{"address", NumberValue(e.address)}, {"id", NumberValue(e.Id())}});
    }
    Output out;
    out.Rows("entries", rows);
    return call.Print(out);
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


int RunLabelIdsWrite(SettingCall& call) {
    std::vector<IdMapRow> rows;
    for (const auto& [address, id] : ParsePairs("entries", call.Require("entries"))) {
        (void)ParseInt("entries", address);
        (void)ParseInt("entries", id);
        rows.push_back({address, id});
    }
    // The window's grid has at most 20 rows; the frame would keep the first 20.
    if (rows.size() > static_cast<std::size_t>(kMaxPoints)) {
        return call.Refuse(kMsgTooManyPoints);
    }
    if (const auto refusal = CheckIdMapRows(rows)) {
        return call.Refuse(*refusal);
    }
    auto [written, write] = WriteIdMap(call.Logger(), rows);
    call.write = std::move(write);
    return call.Done(written);
}

int RunLabelLimitsRead(SettingCall& call) {
    const auto entries = call.Logger().ReadLabelLimits(LabelLimitKindOf(call));
    if (!entries) {
        return call.Fail(kMsgReadFailed);
    }
    std::vector<Fields> rows;
    for (const auto& e : *entries) {
        rows.push_back({{"upper", TenthsValue(e.upper)}, {"lower", TenthsValue(e.lower)}});
    }
    Output out;
    out.Rows("entries", rows);
    return call.Print(out);
}

int RunLabelLimitsWrite(SettingCall& call) {
    const LimitKind kind = LabelLimitKindOf(call);
    std::vector<LimitRow> rows;
    for (const auto& [upper, lower] : ParsePairs("entries", call.Require("entries"))) {
        CheckDecimal("entries", upper);
        CheckDecimal("entries", lower);
        rows.push_back({upper, lower});
    }
    if (rows.size() > static_cast<std::size_t>(kMaxPoints)) {
        return call.Refuse(kMsgTooManyPoints);
    }
    if (const auto refusal = CheckLimitRows(kind, rows)) {
        return call.Refuse(*refusal);
    }
    auto [answer, write] = WriteLabelLimits(call.Logger(), kind, rows);
    // A row out of order was refused before anything went out: nothing to audit.
    if (answer.refusal) {
        return call.Refuse(OrderMessage(kind));
    }
    call.write = std::move(write);
    return call.Done(answer.written);
}

}  // namespace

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

const SettingCommand* FindSettingCommand(std::string_view name) {
    for (const Setting& s : Settings()) {
        for (const SettingCommand* c : {&s.read, &s.write}) {
            if (name == c->name) {
                return c;
            }
        }
    }
    return nullptr;
}

std::string SettingsManual() {
    std::string page;
    for (const Setting& s : Settings()) {
        for (const SettingCommand* c : {&s.read, &s.write}) {
            page += ".TP\n";
            page += c->manual;
            page += "\n";
        }
    }
    return page;
}

std::string SettingCall::Require(const std::string& option) const {
    if (auto value = Get(option)) {
        return *value;
    }
    throw UsageError{"missing --" + option};
}

int SettingCall::Report(bool ok, const std::string& message) {
    if (!ok) {
        return Fail(message);
    }
    Output out;
    out.Text("message", message);
    return Print(out);
}

int SettingCall::Done(bool done) {
    return Report(done, done ? protocol::kMsgSetSucceeded : protocol::kMsgSetFailed);
}

int FunctionSettingCall::Print(const Output& out) {
    if (print) {
        print(out);
    }
    return kOk;
}

void FunctionSettingCall::Show(const Output& out) {
    if (show) {
        show(out);
    }
}

int FunctionSettingCall::Fail(const std::string& text) {
    if (fail) {
        fail(text);
    }
    return kFailed;
}

int FunctionSettingCall::FailAll(const std::vector<std::string>& texts) {
    std::string all;
    for (const std::string& t : texts) {
        all += (all.empty() ? "" : "\n") + t;
    }
    return Fail(all);
}

int FunctionSettingCall::Refuse(const std::string& text) {
    if (refuse) {
        refuse(text);
    }
    return kRefused;
}

SettingRun RunSetting(std::string_view name, device::Logger& logger, LoggerKind kind,
                      std::function<std::optional<std::string>(const std::string&)> option) {
    const SettingCommand* command = FindSettingCommand(name);
    if (command == nullptr) {
        throw std::invalid_argument("no setting command " + std::string(name));
    }
    SettingRun run;
    FunctionSettingCall call;
    call.option = std::move(option);
    call.logger = [&logger]() -> device::Logger& { return logger; };
    call.kind = [kind] { return kind; };
    call.print = [&run](const Output& out) {
        // A write prints its result as the one message.
        if (const std::string* message = out.FindText("message")) {
            run.told = *message;
        } else {
            run.printed = out;
        }
    };
    call.show = [&run](const Output& out) { run.printed = out; };
    call.fail = [&run](const std::string& text) { run.told = text; };
    call.refuse = call.fail;
    try {
        run.status = command->run(call);
    } catch (const UsageError& e) {
        run.status = FunctionSettingCall::kRefused;
        run.told = e.text;
    }
    run.write = std::move(call.write);
    return run;
}

}  // namespace ravex::operations
