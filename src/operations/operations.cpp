/*
 * Shapes the values of logger writes as JSON, reads the setting a write is about to replace in
 * that same shape, and turns read backs and stored operation names into text. The makers work on
 * what is sent, while the readers ask the logger and give nothing when it does not answer.
 * ValuesBefore reaches a reader through the operation's pointer and has to run before the write
 * goes out, or it would record the new setting. No state is kept between calls; the constant table
 * of operations is what they share, and ShownOperation searches it for old names.
 */
#include "operations/operations.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "link/attempts.h"
#include "protocol/frame.h"
#include "protocol/text_field.h"

namespace ravex::operations {

namespace {

using protocol::RecordUnit;

// Holds addresses, since an operation is known by its address. The order shows in the output:
// ShownOperation lists the possible names in it. An operation left out here is not found by its
// old name.
constexpr const OperationInfo* kOperations[] = {
    &kSetAddress,
    &kWriteClock,
    &kWriteRecordParams,
    &kClearHistory,
    &kWriteCalibrationSwitches,
    &kWriteAlarmSwitches,
    &kWriteControlSwitches,
    &kWriteAlarmLimits,
    &kWriteControlLimits,
    &kWriteCurve,
    &kWriteZeroPoints,
    &kWriteGprs,
    &kWritePointCount,
    &kWriteIdMap,
    &kWriteTemperatureLimits,
    &kWriteHumidityLimits,
};

// What a tenths field carries of `value`: the logger's own reading of it.
double OnWire(double value) {
    // Encodes and decodes again so that the audit keeps what the logger receives rather than what
    // was typed: 30.57 becomes 305 tenths, travels as the bytes 0x01 and 0x31, and is recorded as
    // 30.5.
    const std::uint16_t tenths = protocol::EncodeTenths16(value);
    return protocol::DecodeTenths16(static_cast<std::uint8_t>(tenths >> 8),
                                    static_cast<std::uint8_t>(tenths & 0xFF));
}

// Text is parsed as a row's number first and then takes the same round trip, so typed and numeric
// values are cut alike.
double OnWire(std::string_view text) { return OnWire(protocol::RowNumber(text)); }

template <typename Row>
std::span<const Row> FirstPoints(std::span<const Row> rows) {
    // The smaller count is needed because `first` with more than the span holds is undefined
    // behaviour: 25 rows give 20, 3 rows give 3. The result is a view into the caller's rows, not
    // a copy.
    return rows.first(std::min(rows.size(), static_cast<std::size_t>(protocol::kMaxPoints)));
}

// A value the logger holds in tenths, as its audit values give it.
double FromTenths(int tenths) {
    // The cast wraps a negative count into 16 bits: -100 becomes 0xFF9C and reaches the decoder as
    // 0xFF and 0x9C. This is the decoder OnWire uses, so values read and values sent come out in
    // the same form.
    const auto t = static_cast<std::uint16_t>(tenths);
    return protocol::DecodeTenths16(static_cast<std::uint8_t>(t >> 8), static_cast<std::uint8_t>(t & 0xFF));
}

// How many channels the values sent name: a one-channel logger is sent one.
int ChannelsOf(const Values& sent) { return sent.is_object() && sent.contains("channel2") ? 2 : 1; }

std::optional<Values> SwitchesBefore(device::Logger& logger, protocol::SwitchGroup group) {
    const auto states = logger.ReadSwitches(group);
    if (!states) {
        return std::nullopt;
    }
    return SwitchValues(*states);
}

// Reads as many channels as the write sends, which LimitValues shows by leaving "channel2" out for
// a one-channel logger. The result is complete or nothing.
std::optional<Values> LimitsBefore(device::Logger& logger, protocol::LimitGroup group, const Values& sent) {
    const int channels = ChannelsOf(sent);
    const auto read = logger.ReadLimits(group, channels);
    Values values = Values::object();
    for (int k = 0; k < channels; ++k) {
        const auto& channel = read[static_cast<std::size_t>(k)];
        if (!channel) {
            return std::nullopt;  // half a reading is no earlier value
        }
        // Keys count from 1 while the reading is indexed from 0: k = 0 fills "channel1".
        values["channel" + std::to_string(k + 1)] =
            Values{{"upper", FromTenths(channel->upper)}, {"lower", FromTenths(channel->lower)}};
    }
    return values;
}

// Keeps every row the logger returned, since it is not given the values sent; CurveBefore, in
// contrast, cuts its rows to the number sent.
std::optional<Values> LabelLimitsBefore(device::Logger& logger, protocol::LimitKind kind) {
    const auto entries = logger.ReadLabelLimits(kind);
    if (!entries) {
        return std::nullopt;
    }
    Values rows = Values::array();
    for (const protocol::LimitEntry& e : *entries) {
        rows.push_back(Values{{"upper", FromTenths(e.upper)}, {"lower", FromTenths(e.lower)}});
    }
    return Values{{"rows", std::move(rows)}};
}

}  // namespace

// The logger asked at the address a write replaces holds that address; any
// other logger's cannot be asked through this one.
std::optional<Values> AddressBefore(device::Logger& logger, const Values& sent) {
    // The order of the tests matters: `sent` is const, and indexing a const object with a missing
    // key is undefined, so `contains` has to come first. Just the low byte of the old address is
    // compared, so an old address of 257 matches a logger at address 1.
    if (!sent.is_object() || !sent.contains("old") || !sent["old"].is_number_integer() ||
        (sent["old"].get<int>() & 0xFF) != logger.Address()) {
        return std::nullopt;
    }
    const auto answer = logger.ReadVersionAnswer(link::kExchangeAttempts);
    if (!answer) {
        return std::nullopt;
    }
    // The replying address fills both "old" and "new", because the earlier value must have the
    // keys of the write and there is no second address to report.
    return AddressValues(answer->replyAddress, answer->replyAddress);
}

std::optional<Values> ClockBefore(device::Logger& logger, const Values&) {
    const auto clock = logger.ReadClock();
    if (!clock) {
        return std::nullopt;
    }
    // Uses the maker that shapes the write itself, so a change to its keys reaches the earlier and
    // the sent values together.
    return ClockValues(*clock);
}

std::optional<Values> RecordBefore(device::Logger& logger, const Values&) {
    const auto read = logger.ReadRecordParams();
    if (!read) {
        return std::nullopt;
    }
    return RecordValues(read->unit, read->interval, read->capacity);
}

std::optional<Values> CalibrationSwitchesBefore(device::Logger& logger, const Values&) {
    return SwitchesBefore(logger, protocol::SwitchGroup::Calibration);
}
std::optional<Values> AlarmSwitchesBefore(device::Logger& logger, const Values&) {
    return SwitchesBefore(logger, protocol::SwitchGroup::Alarm);
}
std::optional<Values> ControlSwitchesBefore(device::Logger& logger, const Values&) {
    return SwitchesBefore(logger, protocol::SwitchGroup::Control);
}
std::optional<Values> AlarmLimitsBefore(device::Logger& logger, const Values& sent) {
    return LimitsBefore(logger, protocol::LimitGroup::Alarm, sent);
}
std::optional<Values> ControlLimitsBefore(device::Logger& logger, const Values& sent) {
    return LimitsBefore(logger, protocol::LimitGroup::Control, sent);
}

// The rows the write replaces: as many as it sends.
std::optional<Values> CurveBefore(device::Logger& logger, const Values& sent) {
    // A missing channel counts as 1, and so does a number other than 2. `is_object` is asked first
    // because `value` throws on JSON that is no object; it also throws when "channel" holds
    // something that is no number.
    const int channel = sent.is_object() && sent.value("channel", 1) == 2 ? 2 : 1;
    const auto curve =
        logger.ReadCurve(channel == 2 ? protocol::CurveChannel::Channel2 : protocol::CurveChannel::Channel1);
    if (!curve) {
        return std::nullopt;
    }
    // With 5 points sent and 20 read, the first 5 are kept. Without a "points" array to count, the
    // whole curve is kept. Taking the smaller size keeps the loop below inside the curve when more
    // points were sent than read.
    const std::size_t rows = sent.is_object() && sent.contains("points") && sent["points"].is_array()
                                 ? std::min(sent["points"].size(), curve->size())
                                 : curve->size();
    Values points = Values::array();
    for (std::size_t k = 0; k < rows; ++k) {
        points.push_back(FromTenths((*curve)[k]));
    }
    return Values{{"channel", channel}, {"points", std::move(points)}};
}

std::optional<Values> ZeroPointsBefore(device::Logger& logger, const Values&) {
    const auto zero = logger.ReadZeroPoints();
    if (!zero) {
        return std::nullopt;
    }
    return Values{{"channel1", FromTenths(zero->channel1)}, {"channel2", FromTenths(zero->channel2)}};
}

std::optional<Values> GprsBefore(device::Logger& logger, const Values&) {
    const auto read = logger.ReadGprs();
    if (!read) {
        return std::nullopt;
    }
    protocol::GprsParams params;
    // Copies just the base part that the reading and the write's parameters share. Port and device
    // id are text in GprsParams, so they are set separately below, and GprsValues parses them back
    // into numbers.
    static_cast<protocol::GprsFields&>(params) = *read;
    params.port = std::to_string(read->port);
    params.deviceId = std::to_string(read->deviceId);
    return GprsValues(params);
}

std::optional<Values> PointCountBefore(device::Logger& logger, const Values&) {
    // Sends the read request itself instead of calling a reading method, so the expected reply
    // length has to be given and the reply decoded here.
    const auto reply =
        logger.ExchangeSetting(protocol::BuildReadPointCountRequest(logger.Address()), protocol::kShortReplyLength);
    if (!reply) {
        return std::nullopt;
    }
    return Values{{"count", protocol::DecodePointCount(*reply)}};
}

std::optional<Values> IdMapBefore(device::Logger& logger, const Values&) {
    const auto entries = logger.ReadIdMap();
    if (!entries) {
        return std::nullopt;
    }
    Values rows = Values::array();
    for (const protocol::IdMapEntry& e : *entries) {
        rows.push_back(Values{{"address", int{e.address}}, {"id", e.Id()}});
    }
    return Values{{"rows", std::move(rows)}};
}

std::optional<Values> TemperatureLimitsBefore(device::Logger& logger, const Values&) {
    return LabelLimitsBefore(logger, protocol::LimitKind::Temperature);
}
std::optional<Values> HumidityLimitsBefore(device::Logger& logger, const Values&) {
    return LabelLimitsBefore(logger, protocol::LimitKind::Humidity);
}

// An operation without a reader and a logger that gave no answer both end as kUnknownBefore, so
// the entry does not tell the two apart.
std::string ValuesBefore(device::Logger& logger, const OperationInfo& operation, const Values& sent) {
    if (operation.readBefore == nullptr) {
        return kUnknownBefore;
    }
    const auto before = operation.readBefore(logger, sent);
    if (!before) {
        return kUnknownBefore;
    }
    // The -1 keeps the JSON on one line. `replace` puts a substitute character where text from the
    // logger is not valid UTF-8; the default handler would throw instead.
    return before->dump(-1, ' ', false, Values::error_handler_t::replace);
}

// The span views a table with static storage, so it stays valid for as long as the program runs.
std::span<const OperationInfo* const> Operations() { return kOperations; }

// Control leaves the switch and is returned at the end, which gives the function a result on every
// path; a value outside the enumeration would be taken for Control too.
const OperationInfo* SwitchWrite(protocol::SwitchGroup group) {
    switch (group) {
        case protocol::SwitchGroup::Calibration:
            return &kWriteCalibrationSwitches;
        case protocol::SwitchGroup::Alarm:
            return &kWriteAlarmSwitches;
        case protocol::SwitchGroup::Control:
            break;
    }
    return &kWriteControlSwitches;
}

const OperationInfo* LimitWrite(protocol::LimitGroup group) {
    return group == protocol::LimitGroup::Alarm ? &kWriteAlarmLimits : &kWriteControlLimits;
}

const OperationInfo* LabelLimitWrite(protocol::LimitKind kind) {
    return kind == protocol::LimitKind::Temperature ? &kWriteTemperatureLimits : &kWriteHumidityLimits;
}

Values AddressValues(int oldAddress, int newAddress) {
    return Values{{"old", oldAddress}, {"new", newAddress}};
}

Values ClockValues(const protocol::ClockTime& t) {
    // The usual form takes 19 characters and a terminator. The fields are not checked here, and
    // snprintf cuts text that is too long instead of writing past the buffer.
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return Values{{"clock", text}};
}

Values RecordValues(RecordUnit unit, int interval, int capacity) {
    // Whatever is not Hours is recorded as minutes; ReadBackText makes the same choice.
    return Values{{"unit", unit == RecordUnit::Hours ? "hours" : "minutes"},
                  {"interval", interval},
                  {"capacity", capacity}};
}

// An empty object, not a default-made Values, which would be null and be written as "null" instead
// of "{}".
Values ClearHistoryValues() { return Values::object(); }

Values SwitchValues(protocol::SwitchStates states) {
    return Values{{"channel1", states.channel1}, {"channel2", states.channel2}};
}

Values LimitValues(const std::array<protocol::ChannelLimits, 2>& limits, int channelCount) {
    Values values = Values::object();
    // `limits` has two elements even for a one-channel logger; the second is then ignored. Leaving
    // its key out is also what makes LimitsBefore read a single channel.
    for (int k = 0; k < (protocol::HasChannel2(channelCount) ? 2 : 1); ++k) {
        const protocol::ChannelLimits& l = limits[static_cast<std::size_t>(k)];
        values["channel" + std::to_string(k + 1)] = Values{{"upper", OnWire(l.upper)}, {"lower", OnWire(l.lower)}};
    }
    return values;
}

Values CurveValues(protocol::CurveChannel channel, std::span<const std::string> rows) {
    // Started as an array so that no rows are written as "[]"; a default-made value would stay
    // null.
    Values points = Values::array();
    for (const std::string& row : rows) {
        points.push_back(OnWire(std::string_view(row)));
    }
    return Values{{"channel", channel == protocol::CurveChannel::Channel1 ? 1 : 2}, {"points", std::move(points)}};
}

Values ZeroPointValues(std::string_view channel1Text, std::string_view channel2Text) {
    return Values{{"channel1", OnWire(channel1Text)}, {"channel2", OnWire(channel2Text)}};
}

Values GprsValues(const protocol::GprsParams& p) {
    Values phones = Values::array();
    for (const std::u16string& phone : p.phones) {
        phones.push_back(protocol::Utf8FromUtf16(phone));
    }
    // std::to_string turns each part into decimal digits, where appending a byte to the string
    // directly would add it as a character.
    const std::string serverIp = std::to_string(p.serverIp[0]) + "." + std::to_string(p.serverIp[1]) + "." +
                                 std::to_string(p.serverIp[2]) + "." + std::to_string(p.serverIp[3]);
    return Values{{"serverIp", serverIp},
                  {"port", protocol::ParseEditInteger(p.port)},
                  {"deviceId", protocol::ParseEditInteger(p.deviceId)},
                  {"sendEnabled", p.sendEnabled},
                  {"phones", std::move(phones)},
                  {"alarmName", protocol::Utf8FromUtf16(p.alarmName)},
                  {"useDomain", p.useDomain},
                  {"domain", protocol::Utf8FromUtf16(p.domain)}};
}

Values IdMapValues(std::span<const protocol::IdMapRow> rows) {
    Values out = Values::array();
    // Cut to the rows that are sent, so the audit does not claim rows the logger never got.
    for (const protocol::IdMapRow& row : FirstPoints(rows)) {
        out.push_back(Values{{"address", protocol::ParseEditInteger(row.address)},
                             {"id", protocol::ParseEditInteger(row.id)}});
    }
    return Values{{"rows", std::move(out)}};
}

Values LabelLimitValues(std::span<const protocol::LimitRow> rows) {
    Values out = Values::array();
    for (const protocol::LimitRow& row : FirstPoints(rows)) {
        out.push_back(Values{{"upper", OnWire(std::string_view(row.upper))},
                             {"lower", OnWire(std::string_view(row.lower))}});
    }
    return Values{{"rows", std::move(out)}};
}

// Reads the setting that belongs to `step` without testing that it is there; dereferencing an
// empty optional is undefined, so the caller must pass a step whose setting is filled. The reason
// and the values before stay empty for the caller to add. `channelCount` matters to the two limit
// steps alone.
Write BatchWrite(device::BatchStep step, const device::BatchSettings& batch, int channelCount) {
    using device::BatchStep;
    switch (step) {
        case BatchStep::Clock:
            return {&kWriteClock, ClockValues(*batch.clock)};
        case BatchStep::Record:
            return {&kWriteRecordParams,
                    RecordValues(batch.record->unit, batch.record->interval, batch.record->capacity)};
        case BatchStep::AlarmLimits:
            return {&kWriteAlarmLimits, LimitValues(*batch.alarmLimits, channelCount)};
        case BatchStep::ControlLimits:
            return {&kWriteControlLimits, LimitValues(*batch.controlLimits, channelCount)};
        case BatchStep::AlarmSwitches:
            return {&kWriteAlarmSwitches, SwitchValues(*batch.alarmSwitches)};
        case BatchStep::ControlSwitches:
            break;
    }
    return {&kWriteControlSwitches, SwitchValues(*batch.controlSwitches)};
}

std::string ReadBackText(const device::ReadBack& readBack) {
    // One overload for each kind of read back, chosen by std::visit. A kind added to ReadBack
    // needs its own overload here for the visit to compile.
    struct Text {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(const protocol::ClockTime& clock) const { return protocol::ClockText(clock); }
        std::string operator()(const protocol::RecordParamsReading& read) const {
            return protocol::FormatInteger(read.interval) +
                   (read.unit == RecordUnit::Hours ? " hours " : " minutes ") +
                   protocol::FormatInteger(read.capacity);
        }
        std::string operator()(const device::LimitsReadBack& read) const {
            std::string text;
            for (const protocol::LimitTenths& channel : read.channels) {
                // The blank goes in front of each channel but the first, so there is none at the
                // end: 305 and -100 give "30.5/-10.0", and a second channel of 800 and 200 adds "
                // 80.0/20.0".
                text += (text.empty() ? "" : " ") + protocol::TenthsText(channel.upper) + "/" +
                        protocol::TenthsText(channel.lower);
            }
            return text;
        }
        std::string operator()(const device::SwitchesReadBack& read) const {
            std::string text;
            for (const bool on : read.channels) {
                // The explicit std::string is needed because two plain character pointers cannot
                // be added.
                text += std::string(text.empty() ? "" : " ") + (on ? "on" : "off");
            }
            return text;
        }
    };
    return std::visit(Text{}, readBack);
}

// Collects the operations that once had the stored name, narrows them by the stored values if
// there are several, and appends the present name or names. The stored name stays in front, so the
// operator still sees what the entry holds.
std::string ShownOperation(const std::string& stored, const std::string& valuesSent) {
    std::vector<const OperationInfo*> meant;
    for (const OperationInfo* info : kOperations) {
        // The null test has to come first: comparing a std::string with a null pointer is
        // undefined.
        if (info->oldName.name != nullptr && stored == info->oldName.name) {
            meant.push_back(info);
        }
    }
    if (meant.empty()) {
        return stored;  // a name of today, or an entry that is no logger write
    }
    // Parsing with exceptions turned off gives a discarded value for malformed text. That is no
    // object, so nothing matches below and all candidates stay listed.
    if (meant.size() > 1) {
        // The stored values may say which one it was.
        const auto values = nlohmann::json::parse(valuesSent, nullptr, false);
        for (const OperationInfo* info : meant) {
            const char* key = info->oldName.key;
            // Each test guards the next: the key must be non-null and present before it is looked
            // up, and the value a string before it is taken as one. For "写入标签上下限" with
            // {"type":"hum"}, the temperature entry fails on the value and the humidity entry
            // matches.
            if (values.is_object() && key != nullptr && values.contains(key) && values[key].is_string() &&
                values[key].get<std::string>() == info->oldName.value) {
                // This replaces the vector the loop is walking and invalidates its iterators, so
                // the break must follow at once.
                meant = {info};
                break;
            }
        }
    }
    std::string now;
    for (std::size_t k = 0; k < meant.size(); ++k) {
        if (k > 0) {
            // The last name is joined with "或" and those before it with "、": three candidates read
            // "设置校准开关、设置报警开关或设置控制开关", and two are joined by "或" alone.
            now += k + 1 == meant.size() ? "或" : "、";
        }
        now += meant[k]->auditName;
    }
    return stored + "（现名 " + now + "）";
}

}  // namespace ravex::operations
