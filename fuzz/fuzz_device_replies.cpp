// Arbitrary bytes into every reply decoder of the main window's commands.
//
// The first byte picks the small parameters (channel count, link mode, unit,
// whether the exchange happened, the channel of a limit write); the rest is the
// reply. Each decoder sees the reply as it came, which must be refused unless
// it has the decoder's own length, and the reply cut or zero-padded to that
// length, which must decode. What a read shows, written back, must carry the
// bytes that were read: the logger gets back what it sent.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/device_requests.h"
#include "protocol/frame.h"

using namespace ravex;
using namespace ravex::protocol;

namespace {

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// The body cut or zero-padded to `length`, in an exact-size heap block.
Bytes Fitted(std::span<const std::uint8_t> body, int length) {
    Bytes out(static_cast<std::size_t>(length), 0);
    for (std::size_t i = 0; i < out.size() && i < body.size(); ++i) {
        out[i] = body[i];
    }
    return out;
}

// A request frame as BuildRequestFrame promises it: start, count, end mark, sum.
void CheckRequestFrame(const Bytes& frame, protocol::CommandCode command, std::size_t params) {
    Check(frame.size() == params + protocol::kFrameOverhead);
    Check(frame[0] == protocol::kRequestStart);
    Check(frame[2] == protocol::ToByte(command));
    Check(frame[4] == static_cast<std::uint8_t>(params));
    Check(frame[frame.size() - 2] == protocol::kEndMark);
    Check(frame.back() ==
          protocol::ComputeFrameChecksum(frame.data(), static_cast<int>(frame.size()) - 1));
}

std::int16_t Int16At(const Bytes& reply, std::size_t low) {
    return static_cast<std::int16_t>(protocol::GetLe16(&reply[low]));
}

// A value text read the way the limit and row edits read it, back in tenths.
std::uint16_t TenthsOfText(const std::string& text) {
    double value = 0.0;
    (void)protocol::ParseDecimalText(text, value);
    return protocol::EncodeTenths16(value);
}

bool IsLowerHex(std::string_view s) {
    if (s.empty() || s.size() > 8) {
        return false;
    }
    for (const char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

void CheckVersionPart(std::string_view part, std::uint8_t byte) {
    Check(IsLowerHex(part));
    unsigned value = 0;
    std::from_chars(part.data(), part.data() + part.size(), value, 16);
    Check(value == static_cast<unsigned>(byte - '0'));
}

void CheckVersion(const Bytes& reply) {
    const auto version = DecodeVersionReply(reply);
    Check(version.has_value() == (reply.size() == kVersionReplyLength));
    if (!version) {
        return;
    }
    const std::string hardware = VersionText(version->hardware);
    const std::string software = VersionText(version->software);
    const struct {
        const std::string& text;
        std::uint8_t major;
        std::uint8_t minor;
    } parts[] = {{hardware, reply[5], reply[7]}, {software, reply[8], reply[10]}};
    for (const auto& p : parts) {
        const auto dot = p.text.find('.');
        Check(dot != std::string::npos && p.text.find('.', dot + 1) == std::string::npos);
        CheckVersionPart(std::string_view(p.text).substr(0, dot), p.major);
        CheckVersionPart(std::string_view(p.text).substr(dot + 1), p.minor);
    }
}

void CheckClock(const Bytes& reply) {
    const auto clock = DecodeClockReply(reply);
    Check(clock.has_value() == (reply.size() == kClockReplyLength));
    if (!clock) {
        return;
    }
    const std::string text = ClockText(*clock);
    int f[6] = {};
    char tail = 0;
    Check(std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%c", &f[0], &f[1], &f[2], &f[3], &f[4],
                      &f[5], &tail) == 6);
    Check(f[0] == 2000 + protocol::DecodeBcd(reply[5]));
    for (int i = 1; i < 6; ++i) {
        Check(f[i] == protocol::DecodeBcd(reply[5 + static_cast<std::size_t>(i)]));
    }
}

void CheckWriteClock(const Bytes& reply) {
    const auto address = DecodeWriteClockReply(reply);
    Check(address.has_value() == (reply.size() == kShortReplyLength));
    if (address) {
        Check(*address == reply[1]);
        Check(FormatInteger(*address) == std::to_string(reply[1]));
    }
}

int IntegerOf(const std::string& text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    Check(ec == std::errc() && end == text.data() + text.size());
    return value;
}

void CheckRecordParams(const Bytes& reply, std::uint8_t address) {
    const auto reading = DecodeRecordParamsReply(reply);
    const bool minutes = reply.size() == kRecordParamsMinutesReplyLength;
    const bool hours = reply.size() == kRecordParamsHoursReplyLength;
    Check(reading.has_value() == (minutes || hours));
    if (!reading) {
        return;
    }
    Check(reading->unit == (minutes ? RecordUnit::Minutes : RecordUnit::Hours));
    const int interval = IntegerOf(FormatInteger(reading->interval));
    const int capacity = IntegerOf(FormatInteger(reading->capacity));
    Check(interval == reply[5]);
    Check(capacity >= -32767 && capacity <= 32767);

    // Written back, the same three fields; the write has the read's layout.
    const Bytes write = BuildWriteRecordParamsRequest(address, reading->unit, interval, capacity);
    CheckRequestFrame(write, protocol::CommandCode::WriteRecordParams, minutes ? 3 : 4);
    Check(write[1] == address);
    const auto again = DecodeRecordParamsReply(write);
    Check(again.has_value());
    Check(*again == *reading);
}

void CheckWriteAccepted(std::span<const std::uint8_t> reply, std::uint8_t flags) {
    const LinkKind link = ((flags >> 4) & 0x01) != 0 ? LinkKind::Tcp : LinkKind::Serial;
    const RecordUnit unit = (flags & 0x40) != 0 ? RecordUnit::Hours : RecordUnit::Minutes;
    const bool exchanged = (flags & 0x80) != 0;
    const bool accepted = IsRecordParamsWriteAccepted(link, unit, exchanged, reply);
    if (!exchanged) {
        Check(!accepted);
    }
    if (accepted && link != LinkKind::Tcp) {
        Check(reply.size() > 5);
    }
}

void CheckSwitch(const Bytes& reply, std::uint8_t address) {
    const auto states = DecodeSwitchReply(reply);
    Check(states.has_value() == (reply.size() == kSwitchReplyLength));
    if (!states) {
        return;
    }
    Check(states->channel1 == ((reply[5] & 1) != 0));
    Check(states->channel2 == ((reply[5] & 2) != 0));
    for (const SwitchGroup group : {SwitchGroup::Calibration, SwitchGroup::Alarm,
                                    SwitchGroup::Control}) {
        const Bytes write = BuildWriteSwitchRequest(group, address, *states);
        Check(write.size() == 8 && write[5] == (reply[5] & 0x03));
        Check(write.back() == protocol::ComputeFrameChecksum(write.data(), 7));
    }
}

void CheckLimits(const Bytes& reply, std::uint8_t address, int channel, int channelCount) {
    const auto tenths = DecodeLimitsReply(reply);
    Check(tenths.has_value() == (reply.size() == kLimitsReplyLength));
    if (!tenths) {
        return;
    }
    Check(tenths->lower == Int16At(reply, 5) && tenths->upper == Int16At(reply, 7));
    // What the edits show, read back as the write reads them.
    const ChannelLimits limits =
        ParseChannelLimits(TenthsText(tenths->upper), TenthsText(tenths->lower));
    // The order check agrees with the order of the raw tenths.
    const bool outOfOrder = Int16At(reply, 5) > Int16At(reply, 7);
    const auto order = CheckLimitOrder(limits, limits, channelCount);
    Check(order.has_value() == outOfOrder);
    if (order) {
        Check(*order == kMsgChannel1UpperBelowLower);
    }
    for (const LimitGroup group : {LimitGroup::Alarm, LimitGroup::Control}) {
        const Bytes write = BuildWriteLimitsRequest(group, address, channel, limits);
        CheckRequestFrame(write, group == LimitGroup::Alarm ? protocol::CommandCode::WriteAlarmLimits
                                                            : protocol::CommandCode::WriteControlLimits,
                          4);
        Check(write[3] == static_cast<std::uint8_t>(channel));
        // Lower first, upper second, as they were read.
        for (std::size_t i = 5; i < 9; ++i) {
            Check(write[i] == reply[i]);
        }
    }
}

void CheckLiveValues(const Bytes& reply, int channelCount) {
    const auto values = DecodeLiveValuesReply(reply, channelCount);
    Check(values.has_value() == (reply.size() == kLiveValuesReplyLength));
    if (!values) {
        return;
    }
    Check(TenthsOfText(TenthsText(values->channel1)) == protocol::GetLe16(&reply[5]));
    Check(values->channel2.has_value() == HasChannel2(channelCount));
    if (values->channel2) {
        Check(TenthsOfText(TenthsText(*values->channel2)) == protocol::GetLe16(&reply[7]));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::uint8_t flags = data[0];
    // Channel counts 1 and 2 mostly; 0 and 3 test the "more than one" rule.
    static const int kChannelCounts[] = {1, 2, 0, 3};
    const int channelCount = kChannelCounts[flags & 0x03];
    const int channel = (flags & 0x04) != 0 ? 2 : 1;
    const std::uint8_t address = size > 2 ? data[2] : 1;

    // Copy into an exact-size heap block so ASan sees any read past the end.
    const Bytes raw(data + 1, data + size);
    CheckVersion(raw);
    CheckClock(raw);
    CheckWriteClock(raw);
    CheckRecordParams(raw, address);
    CheckWriteAccepted(raw, flags);
    CheckSwitch(raw, address);
    CheckLimits(raw, address, channel, channelCount);
    CheckLiveValues(raw, channelCount);
    // A reply that stopped early, as a short serial read leaves it.
    for (std::size_t n = 0; n <= raw.size() && n <= 6; ++n) {
        const Bytes prefix(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(n));
        CheckWriteAccepted(prefix, flags);
    }

    const std::span<const std::uint8_t> body(raw);
    CheckVersion(Fitted(body, kVersionReplyLength));
    CheckClock(Fitted(body, kClockReplyLength));
    CheckWriteClock(Fitted(body, kShortReplyLength));
    CheckRecordParams(Fitted(body, kRecordParamsMinutesReplyLength), address);
    CheckRecordParams(Fitted(body, kRecordParamsHoursReplyLength), address);
    CheckSwitch(Fitted(body, kSwitchReplyLength), address);
    CheckLimits(Fitted(body, kLimitsReplyLength), address, channel, channelCount);
    for (const int count : {1, 2, channelCount}) {
        CheckLiveValues(Fitted(body, kLiveValuesReplyLength), count);
    }
    return 0;
}
