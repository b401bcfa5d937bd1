/*
 * Builds request frames for the device commands and decodes their replies into plain values, with
 * the checks and messages that go with them. Every builder ends in Request, which narrows the
 * address and fills in the selector. Decoders compare the reply length before they index, because
 * the byte helpers do no bounds checks of their own. Only that length is tested here, not the
 * checksum or the command. Input checks are separate from the builders, so a caller runs
 * CheckRecordParams or CheckLimits before it builds the matching write.
 */
#include "protocol/device_requests.h"

#include <array>
#include <charconv>
#include <cstdio>

#include "protocol/frame.h"

namespace ravex::protocol {

using protocol::CommandCode;

namespace {

// Fills the selector place of commands that do not address a single channel.
constexpr std::uint8_t kNoSelector = 0;
// Reply positions shared by several commands.
constexpr std::size_t kDataStart = 5;

std::uint8_t LowByte(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

// The selector and parameters default to none, so a plain read needs just an address and a
// command.
Bytes Request(int deviceAddress, CommandCode command, std::uint8_t selector = kNoSelector,
              std::span<const std::uint8_t> params = {}) {
    return protocol::BuildRequestFrame(LowByte(deviceAddress), command, selector, params);
}

// An exact match, not a minimum: the decoders use fixed positions, and a longer reply would be
// another layout.
bool HasLength(ReplyBytes reply, int length) {
    return reply.size() == static_cast<std::size_t>(length);
}

// Reads lowPosition and the byte after it, so both must lie inside the reply. Bytes FB FF give
// 0xFFFB, which the cast turns into -5, shown as "-0.5".
std::int16_t TenthsAt(ReplyBytes reply, std::size_t lowPosition) {
    return static_cast<std::int16_t>(protocol::GetLe16(&reply[lowPosition]));
}

// snprintf's "%x" of a signed difference: negative values come out as their
// 32-bit two's complement, as the C library prints them.
std::string HexOfDifference(int value) {
    // Eight hex digits and the terminator are the most a 32-bit value needs.
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%x", static_cast<unsigned>(value));
    return text.data();
}

// Characters outside '0' to '9' are kept as differences: ':' gives 10, which VersionText prints as
// "a", and '/' gives -1.
VersionNumber VersionAt(ReplyBytes reply, std::size_t majorPosition, std::size_t minorPosition) {
    return {reply[majorPosition] - '0', reply[minorPosition] - '0'};
}

struct SwitchCommands {
    CommandCode read;
    CommandCode write;
};

// There is no default case, so a compiler can warn when a new group is not handled. Calibration
// leaves the switch for the return below, which also covers a value outside the enum.
SwitchCommands CommandsOf(SwitchGroup group) {
    switch (group) {
        case SwitchGroup::Alarm:
            return {CommandCode::ReadAlarmSwitch, CommandCode::WriteAlarmSwitch};
        case SwitchGroup::Control:
            return {CommandCode::ReadControlSwitch, CommandCode::WriteControlSwitch};
        case SwitchGroup::Calibration:
            break;
    }
    return {CommandCode::ReadCalibSwitch, CommandCode::WriteCalibSwitch};
}

// Keeps the commands and failure texts of one group together, so that a request and its message
// cannot come from different groups. The pointers refer to constants that live as long as the
// program.
struct LimitCommands {
    CommandCode read;
    CommandCode write;
    const char* channel1ReadFailed;
    const char* channel2ReadFailed;
    const char* channel1SetFailed;
    const char* channel2SetFailed;
};

// A group other than Control gets the alarm set, so a new LimitGroup needs its own branch here.
LimitCommands CommandsOf(LimitGroup group) {
    if (group == LimitGroup::Control) {
        return {CommandCode::ReadControlLimits, CommandCode::WriteControlLimits,
                kMsgControlChannel1ReadFailed, kMsgControlChannel2ReadFailed,
                kMsgControlChannel1SetFailed, kMsgControlChannel2SetFailed};
    }
    return {CommandCode::ReadAlarmLimits, CommandCode::WriteAlarmLimits,
            kMsgAlarmChannel1ReadFailed, kMsgAlarmChannel2ReadFailed,
            kMsgAlarmChannel1SetFailed, kMsgAlarmChannel2SetFailed};
}

}  // namespace

// --- number texts -----------------------------------------------------------

std::string FormatTenthsValue(double value) {
    // to_chars never looks at the locale, unlike printf after setlocale.
    std::array<char, 512> text{};
    const auto [end, ec] =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, 1);
    if (ec != std::errc()) {
        return {};  // not reachable for a double: 512 holds the longest fixed form
    }
    // to_chars writes no terminator, so the end pointer gives the length. The text is rounded, not
    // truncated: 23.46 becomes "23.5", while EncodeTenths16 would send it as 234.
    return std::string(text.data(), end);
}

std::string FormatInteger(int value) {
    std::array<char, 16> text{};
    const auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), value);
    (void)ec;  // 16 characters hold every int
    return std::string(text.data(), end);
}

std::string TenthsText(int tenths) {
    // Whole and tenth digits apart: exact for every int, and the sign stays
    // on values between -1 and 0 ("-0.5") as printf keeps it.
    const long long value = tenths;
    // The value was widened first because the lowest int has no positive counterpart in int. For
    // -237 the magnitude 237 splits into 23 and 7, and the sign is put in front: "-23.7".
    const long long magnitude = value < 0 ? -value : value;
    return (value < 0 ? "-" : "") + std::to_string(magnitude / 10) + "." +
           std::to_string(magnitude % 10);
}

// --- identity and clock -----------------------------------------------------

Bytes BuildReadVersionRequest(int deviceAddress) {
    return Request(deviceAddress, CommandCode::ReadVersion);
}

std::optional<LoggerVersion> DecodeVersionReply(ReplyBytes reply) {
    // The highest position read below is 10, well inside the 13 bytes this check guarantees.
    if (!HasLength(reply, kVersionReplyLength)) {
        return std::nullopt;
    }
    // Bytes 6 and 9 hold the separators and are not read.
    return LoggerVersion{VersionAt(reply, 5, 7), VersionAt(reply, 8, 10)};
}

std::string VersionText(const VersionNumber& version) {
    return HexOfDifference(version.majorPart) + "." + HexOfDifference(version.minorPart);
}

Bytes BuildSetAddressRequest(int oldAddress, int newAddress) {
    const std::array<std::uint8_t, 1> params{LowByte(newAddress)};
    return Request(oldAddress, CommandCode::SetAddress, kNoSelector, params);
}

std::string NewAddressText(int newAddress) { return FormatInteger(newAddress); }

Bytes BuildReadClockRequest(int deviceAddress) {
    return Request(deviceAddress, CommandCode::ReadClock);
}

std::optional<ClockTime> DecodeClockReply(ReplyBytes reply) {
    if (!HasLength(reply, kClockReplyLength)) {
        return std::nullopt;
    }
    // The fields follow each other from byte 5 (year) to byte 10 (second). A year byte of 0x24
    // decodes to 24 and gives 2024. Values are not checked here; IsRealClockTime does that.
    const auto at = [&](std::size_t i) { return protocol::DecodeBcd(reply[kDataStart + i]); };
    return ClockTime{2000 + at(0), at(1), at(2), at(3), at(4), at(5)};
}

std::string ClockText(const ClockTime& time) {
    std::array<char, 96> text{};
    // Six ints of at most 11 characters and five separators need 71 characters, so the buffer
    // holds even a reading that is no real time.
    std::snprintf(text.data(), text.size(), "%d-%.2d-%.2d %.2d:%.2d:%.2d", time.year, time.month,
                  time.day, time.hour, time.minute, time.second);
    return std::string(text.data());
}

bool IsRealClockTime(const ClockTime& time) {
    // Month is tested first so that the day count below works with a month from 1 to 12.
    if (time.month < 1 || time.month > 12 || time.day < 1) {
        return false;
    }
    // The distance between the first days of two months is the month's length, leap years
    // included: February 2024 gives 29. December passes month 13, so DaysFromCivil has to carry
    // that into January of the next year.
    const std::int64_t daysInMonth = DaysFromCivil(time.year, time.month + 1, 1) -
                                     DaysFromCivil(time.year, time.month, 1);
    return time.day <= daysInMonth && time.hour >= 0 && time.hour <= 23 && time.minute >= 0 &&
           time.minute <= 59 && time.second >= 0 && time.second <= 59;
}

Bytes BuildWriteClockRequest(const ClockTime& now) {
    // Same field order as DecodeClockReply reads. The year travels as two BCD digits counted from
    // 2000, so only 2000 to 2099 can be carried.
    const std::array<std::uint8_t, 6> params{
        protocol::EncodeBcd(now.year - 2000), protocol::EncodeBcd(now.month),
        protocol::EncodeBcd(now.day),         protocol::EncodeBcd(now.hour),
        protocol::EncodeBcd(now.minute),      protocol::EncodeBcd(now.second)};
    return Request(0, CommandCode::WriteClock, kNoSelector, params);
}

std::optional<int> DecodeWriteClockReply(ReplyBytes reply) {
    if (!HasLength(reply, kShortReplyLength)) {
        return std::nullopt;
    }
    // The request went to address 0, so this byte is how the caller learns which logger answered.
    return reply[1];
}

// --- recording parameters ---------------------------------------------------

Bytes BuildReadRecordParamsRequest(int deviceAddress) {
    return Request(deviceAddress, CommandCode::ReadRecordParams);
}

std::optional<RecordParamsReading> DecodeRecordParamsReply(ReplyBytes reply) {
    // Has no value until the length picks one; the remaining branch returns before it is read.
    RecordUnit unit;
    if (HasLength(reply, kRecordParamsMinutesReplyLength)) {
        unit = RecordUnit::Minutes;
    } else if (HasLength(reply, kRecordParamsHoursReplyLength)) {
        unit = RecordUnit::Hours;
    } else {
        // A shorter frame would put the end mark and checksum into the fields.
        return std::nullopt;
    }
    const int interval = reply[5];
    // The high byte is the second on the wire but the first argument. This is sign and magnitude,
    // not the two's complement of TenthsAt: 0x8005 means -5.
    const int capacity = protocol::DecodeSignMagnitude16(reply[7], reply[6]);
    return RecordParamsReading{unit, interval, capacity};
}

std::optional<std::string> CheckRecordParams(RecordUnit unit, int interval, int capacity) {
    // The bounds depend on the unit: 30 passes as minutes and is refused as hours.
    if (unit == RecordUnit::Hours) {
        if (interval < 1 || interval > 23) {
            return kMsgHourIntervalOutOfRange;
        }
    } else if (interval < 1 || interval > 59) {
        return kMsgMinuteIntervalOutOfRange;
    }
    if (capacity <= 0) {
        return kMsgCapacityNotPositive;
    }
    if (capacity > protocol::kSignMagnitudeMax) {
        return kMsgCapacityTooLarge;
    }
    return std::nullopt;
}

Bytes BuildWriteRecordParamsRequest(int deviceAddress, RecordUnit unit, int interval,
                                    int capacity) {
    std::uint8_t high = 0;
    std::uint8_t low = 0;
    // Expects a capacity that CheckRecordParams has passed. The call returns the high byte first,
    // but the block carries the low one first: 1000 is 0x03E8 and goes out as E8 03.
    protocol::EncodeSignMagnitude16(capacity, high, low);
    // The unit travels as the block length: a fourth, zero byte means hours.
    Bytes params{LowByte(interval), low, high};
    if (unit == RecordUnit::Hours) {
        params.push_back(0x00);
    }
    return Request(deviceAddress, CommandCode::WriteRecordParams, kNoSelector, params);
}

bool IsRecordParamsWriteAccepted(LinkKind link, RecordUnit unit, bool exchanged,
                                 ReplyBytes reply) {
    // Tested before the link, so a failed exchange is refused over TCP too.
    if (!exchanged) {
        return false;
    }
    if (link == LinkKind::Tcp) {
        return true;
    }
    const std::uint8_t expected = unit == RecordUnit::Minutes ? 1 : 2;
    // The size is tested first, so a reply without byte 5 is refused instead of read past its end.
    return reply.size() > kDataStart && reply[kDataStart] == expected;
}

Bytes BuildClearHistoryRequest(int deviceAddress) {
    return Request(deviceAddress, CommandCode::ClearHistory);
}

std::string ClearHistoryMessage(bool exchanged) {
    return exchanged ? kMsgHistoryClearSucceeded : kMsgHistoryClearFailed;
}

// --- switches -----------------------------------------------------------------

Bytes BuildReadSwitchRequest(SwitchGroup group, int deviceAddress) {
    return Request(deviceAddress, CommandsOf(group).read);
}

std::optional<SwitchStates> DecodeSwitchReply(ReplyBytes reply) {
    if (!HasLength(reply, kSwitchReplyLength)) {
        return std::nullopt;
    }
    const std::uint8_t bits = reply[kDataStart];
    // Bits above the lowest two are ignored: both 0x02 and 0xF2 mean channel 1 off and channel 2
    // on.
    return SwitchStates{(bits & 0x01) != 0, (bits & 0x02) != 0};
}

Bytes BuildWriteSwitchRequest(SwitchGroup group, int deviceAddress, SwitchStates states) {
    // One byte sets both channels, so a caller that changes one has to pass the other's present
    // state as well. Channel 2 alone gives 2, both give 3.
    const std::array<std::uint8_t, 1> params{
        static_cast<std::uint8_t>((states.channel2 ? 2 : 0) + (states.channel1 ? 1 : 0))};
    return Request(deviceAddress, CommandsOf(group).write, kNoSelector, params);
}

std::string SwitchWriteMessage(bool exchanged) {
    return exchanged ? kMsgSetSucceeded : kMsgSetFailed;
}

// --- limits -------------------------------------------------------------------

Bytes BuildReadLimitsRequest(LimitGroup group, int deviceAddress, int channel) {
    // The channel goes out as given, without a check for 1 or 2.
    return Request(deviceAddress, CommandsOf(group).read, LowByte(channel));
}

std::optional<LimitTenths> DecodeLimitsReply(ReplyBytes reply) {
    if (!HasLength(reply, kLimitsReplyLength)) {
        return std::nullopt;
    }
    // Lower limit first on the wire, upper second.
    return LimitTenths{TenthsAt(reply, 7), TenthsAt(reply, 5)};
}

// Both fields start at 0.0, the value that stands for a text without a number.
ChannelLimits ParseChannelLimits(std::string_view upperText, std::string_view lowerText) {
    // Only the number counts here; a text that is not one is taken as what it starts with.
    ChannelLimits limits;
    (void)protocol::ParseDecimalText(upperText, limits.upper);
    (void)protocol::ParseDecimalText(lowerText, limits.lower);
    return limits;
}

std::optional<std::string> CheckLimitOrder(const ChannelLimits& channel1,
                                           const ChannelLimits& channel2, int channelCount) {
    if (channel1.lower > channel1.upper) {
        return kMsgChannel1UpperBelowLower;
    }
    if (HasChannel2(channelCount) && channel2.lower > channel2.upper) {
        return kMsgChannel2UpperBelowLower;
    }
    return std::nullopt;
}

std::optional<std::string> CheckLimits(const ChannelLimits& channel1,
                                       const ChannelLimits& channel2, int channelCount) {
    // The order of the entries decides which message appears when several values are out of range.
    // Channel 2 entries are skipped where HasChannel2 says no, so leftover numbers there cannot
    // block a write.
    const struct {
        double value;
        bool looked;
        const char* message;
    } values[] = {
        {channel1.upper, true, kMsgChannel1UpperOutOfRange},
        {channel1.lower, true, kMsgChannel1LowerOutOfRange},
        {channel2.upper, HasChannel2(channelCount), kMsgChannel2UpperOutOfRange},
        {channel2.lower, HasChannel2(channelCount), kMsgChannel2LowerOutOfRange},
    };
    for (const auto& v : values) {
        if (v.looked && !protocol::FitsTenths16(v.value)) {
            return v.message;
        }
    }
    // Order is judged after the range: an upper limit of 4000 with a lower of 5000 is reported as
    // channel 1 upper out of range, not as an order fault.
    return CheckLimitOrder(channel1, channel2, channelCount);
}

Bytes BuildWriteLimitsRequest(LimitGroup group, int deviceAddress, int channel,
                              const ChannelLimits& limits) {
    std::array<std::uint8_t, 4> params{};
    // Lower first, matching DecodeLimitsReply; swapping the two would exchange the limits in the
    // logger. Limits of 5.0 and 30.0 become 50 and 300 tenths, sent as 32 00 2C 01.
    protocol::PutLe16(&params[0], protocol::EncodeTenths16(limits.lower));
    protocol::PutLe16(&params[2], protocol::EncodeTenths16(limits.upper));
    return Request(deviceAddress, CommandsOf(group).write, LowByte(channel), params);
}

std::vector<std::string> LimitsReadMessages(LimitGroup group, int channelCount,
                                            bool channel1Read, bool channel2Read) {
    const auto texts = CommandsOf(group);
    std::vector<std::string> messages;
    if (!channel1Read) {
        messages.emplace_back(texts.channel1ReadFailed);
    }
    // A one-channel logger reports no channel 2 failure, even when the caller passes false for it.
    if (HasChannel2(channelCount) && !channel2Read) {
        messages.emplace_back(texts.channel2ReadFailed);
    }
    return messages;
}

std::vector<std::string> LimitsWriteMessages(LimitGroup group, int channelCount,
                                             bool channel1Written, bool channel2Written) {
    const auto texts = CommandsOf(group);
    // A missing channel 2 counts as written, so its flag cannot hold back the success message.
    const bool channel2Ok = !HasChannel2(channelCount) || channel2Written;
    // Success is shown only when nothing failed. With two channels and only channel 2 failing, the
    // list holds just the channel 2 failure, although channel 1 was written.
    if (channel1Written && channel2Ok) {
        return {kMsgSetSucceeded};
    }
    std::vector<std::string> messages;
    if (!channel1Written) {
        messages.emplace_back(texts.channel1SetFailed);
    }
    if (!channel2Ok) {
        messages.emplace_back(texts.channel2SetFailed);
    }
    return messages;
}

// --- live values ----------------------------------------------------------------

Bytes BuildReadLiveValuesRequest(int deviceAddress) {
    return Request(deviceAddress, CommandCode::ReadLiveValues);
}

std::optional<LiveValues> DecodeLiveValuesReply(ReplyBytes reply, int channelCount) {
    if (!HasLength(reply, kLiveValuesReplyLength)) {
        return std::nullopt;
    }
    // Channel 2 starts empty rather than 0, so a missing channel stays distinct from a reading of
    // 0.0.
    LiveValues values{TenthsAt(reply, 5), std::nullopt};
    // The expected reply length is the same for both kinds of logger, so the channel count, not
    // the reply, decides whether bytes 7 and 8 are used.
    if (HasChannel2(channelCount)) {
        values.channel2 = TenthsAt(reply, 7);
    }
    return values;
}

}  // namespace ravex::protocol
