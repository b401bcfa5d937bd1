// The settings of the calibration and GPRS panels: the curves, the zero
// points and the GPRS parameters.
#include "operations/setting_rows.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "operations/perform.h"
#include "protocol/curve_requests.h"
#include "protocol/gprs_params.h"
#include "protocol/text_field.h"

namespace ravex::operations {

using namespace ravex::protocol;

namespace {

// The curve panel belongs to the temperature and temperature-humidity kinds.
void RequireCalibrationPanel(const SettingCall& call) {
    // Throws instead of returning a result, so callers put it first and nothing is asked of the
    // logger for a kind without the panel.
    if (call.Kind() != LoggerKind::SingleTemperature && call.Kind() != LoggerKind::TemperatureHumidity &&
        call.Kind() != LoggerKind::DualTemperature) {
        throw UsageError{"the calibration panel belongs to --kind single, th or dual"};
    }
}

// The curve panel of the kind: temperature-humidity has a humidity table of
// 11 rows for channel 2; the one- and two-temperature panel has two
// temperature tables of 15 rows.
struct CurveTableShape {
    // Which curve of the logger is read or written.
    CurveChannel channel;
    // How many values the table has: the read prints this many and the write wants exactly this
    // many.
    int rows;
    // The ends at which the write holds a value; the read does not use them.
    RowRange range;
};

CurveTableShape CurveTableOf(const SettingCall& call) {
    RequireCalibrationPanel(call);
    const int channel = Choose<int>("ch", call.Require("ch"), {{"1", 1}, {"2", 2}});
    // Channel 1 is a temperature table for all three kinds, so the kind matters for channel 2
    // only.
    if (channel == 1) {
        return {CurveChannel::Channel1, kTemperatureRows, kTemperatureRange};
    }
    // With `--ch 2` the kind th gets 11 humidity rows held within 0..100, while single and dual
    // get 15 temperature rows held within -40..100.
    if (call.Kind() == LoggerKind::TemperatureHumidity) {
        return {CurveChannel::Channel2, kHumidityRows, kHumidityRange};
    }
    return {CurveChannel::Channel2, kTemperatureRows, kTemperatureRange};
}

int RunCurveRead(SettingCall& call) {
    const CurveTableShape table = CurveTableOf(call);
    const auto curve = call.Logger().ReadCurve(table.channel);
    if (!curve) {
        return call.Fail(kMsgReadFailed);
    }
    std::vector<Shown> points;
    // The table's row count bounds the loop, not the size of the curve, so the curve must hold at
    // least that many values. A humidity table shows the first 11 and leaves out whatever follows.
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
    // Values belong to rows by position, so a short list can't be taken as a partial curve: 14
    // values for a 15-row table are a usage error, and nothing is written.
    if (static_cast<int>(rows.size()) != table.rows) {
        throw UsageError{"--points wants " + std::to_string(table.rows) + " values, got " +
                         std::to_string(rows.size())};
    }
    for (std::string& row : rows) {
        // The check has to come before the clamping, so that ClampedRowText is handed only text
        // that passed as a decimal. It gives a new text just when the row must change; otherwise
        // the row stays as typed. On a temperature row 120 is held at 100.
        CheckDecimal("points", row);
        // A table row never holds a value outside its range: the panel
        // replaces it as it is typed.
        if (const auto clamped = ClampedRowText(row, table.range)) {
            row = *clamped;
        }
    }
    auto [written, write, refusal] = WriteCurve(call.By(), call.Logger(), table.channel, rows);
    call.write = std::move(write);
    if (refusal) {
        return call.RefuseWrite(*refusal);
    }
    return call.Done(written);
}

int RunZeroRead(SettingCall& call) {
    RequireCalibrationPanel(call);
    // Both corrections are shown whatever the kind, also for a logger with one channel.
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
    // A logger with a second channel must be given `--ch2`. For a one-channel logger the option
    // may be left out, which keeps 0.0, but once given it is checked and written like the first.
    if (HasChannel2(call.Channels()) || call.Has("ch2")) {
        channel2 = call.Require("ch2");
        CheckDecimal("ch2", channel2);
    }
    // Both texts are judged together before the write, so one bad value keeps the other from going
    // out alone.
    if (const auto refusal = CheckZeroPointTexts(channel1, channel2)) {
        return call.Refuse(*refusal);
    }
    auto [written, write, refusal] = WriteZeroPoints(call.By(), call.Logger(), channel1, channel2);
    call.write = std::move(write);
    if (refusal) {
        return call.RefuseWrite(*refusal);
    }
    return call.Done(written);
}

// --- GPRS parameters ---------------------------------------------------------------

// The UTF-16 of an option's text, which the command line gives as UTF-8.
std::u16string Utf16Option(const SettingCall& call, const std::string& name) {
    // An option left out counts as empty text, so it can't be told apart from one given as empty;
    // neither is an error here. Only bytes that are no UTF-8 throw.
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
    // Slots count from 0 and names from 1, so slot 0 is "phone1", the same name the write takes as
    // its option.
    for (int k = 0; k < kPhoneSlots; ++k) {
        out.Text("phone" + std::to_string(k + 1),
                 Utf8FromUtf16(params->phones[static_cast<std::size_t>(k)]));
    }
    // The names shown use an underscore where the write's options have a hyphen: "alarm_name"
    // here, `--alarm-name` there. Code that takes values back out by name needs the underscore.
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
        // The range is checked while the value is still an int; after the cast to one byte 256
        // would already have become 0.
        if (v < 0 || v > 255) {
            throw UsageError{"--ip wants A.B.C.D, not '" + text + "'"};
        }
        ip[k] = static_cast<std::uint8_t>(v);
    }
    return ip;
}

int RunGprsWrite(SettingCall& call) {
    // The logger's present parameters are not read first. An option left out therefore stands in
    // `p` as off or as empty text, not as what the logger holds now, so a caller who wants to
    // change one field must give the others again.
    GprsParams p;
    p.serverIp = ParseIpv4(call.Require("ip"));
    // Port and ID go in as the texts typed; no number is made of them here, and it is
    // BuildWriteGprsRequest that may refuse them.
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
    // The limit counts UTF-16 units, not characters: one beyond U+FFFF takes two, so five of those
    // already fill the name.
    if (p.alarmName.size() > static_cast<std::size_t>(kAlarmNameUnits)) {
        throw UsageError{"--alarm-name holds at most 10 UTF-16 units"};
    }
    p.useDomain = ParseOnOff("use-domain", call.Get("use-domain").value_or("off"));
    p.domain = Utf16Option(call, "domain");
    // The request is built before the write is started, so parameters it refuses end here without
    // a frame sent. WriteGprs then gets this same request along with the parameters it was built
    // from.
    const WriteGprsRequest request = BuildWriteGprsRequest(p);
    if (request.refusal) {
        return call.Refuse(RefusalMessage(*request.refusal));
    }
    auto [written, write, refusal] = WriteGprs(call.By(), call.Logger(), p, request);
    call.write = std::move(write);
    if (refusal) {
        return call.RefuseWrite(*refusal);
    }
    return call.Done(written);
}

}  // namespace

// RunGprsWrite makes the names of the phone options from the slot number, while the list below
// spells them out one by one. A change of kPhoneSlots therefore needs the options, the usage line
// and the manual text changed as well.
std::vector<Setting> PanelSettingRows() {
    return {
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
panel does.)roff", {&kWriteCurve}}},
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
logger gets 0.0 for channel 2.)roff", {&kWriteZeroPoints}}},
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
U+00FF are refused.)roff", {&kWriteGprs}}},
    };
}

}  // namespace ravex::operations
