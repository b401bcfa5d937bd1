// Requests and replies of the main window's device commands: identity and
// clock, recording parameters, switches and limits, live values.
//
// Every function here is pure. A handler reads its controls, calls a builder,
// exchanges the bytes, calls the decoder and shows the values it gets back
// through the text functions beside each decoder (or shows the message it gets
// back). Byte positions live here and nowhere else.
#pragma once

#include "protocol/domain.h"
#include "protocol/frame.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ravex::protocol {


// ---------------------------------------------------------------------------
// Reply lengths the handlers wait for (zero-filled buffers of exactly this size).

inline constexpr int kVersionReplyLength = 13;
inline constexpr int kClockReplyLength = 13;
inline constexpr int kSwitchReplyLength = kShortReplyLength;
inline constexpr int kLimitsReplyLength = 11;
inline constexpr int kLiveValuesReplyLength = 12;
// The record-parameter read learns its length from the reply: 10 (minutes) or 11 (hours).
inline constexpr int kRecordParamsMinutesReplyLength = 10;
inline constexpr int kRecordParamsHoursReplyLength = 11;

// Range the old/new address edits accept (256 included: it goes out as 0x00).
inline constexpr int kAddressEditMin = 0;
inline constexpr int kAddressEditMax = 256;

// ---------------------------------------------------------------------------
// Message texts.

inline constexpr const char kMsgReadFailed[] = "数据读取失败";
inline constexpr const char kMsgSetSucceeded[] = "数据设置成功";
inline constexpr const char kMsgSetFailed[] = "数据设置失败";
inline constexpr const char kMsgAddressSetSucceeded[] = "地址设置成功";
inline constexpr const char kMsgAddressSetFailed[] = "地址设置失败";
inline constexpr const char kMsgClockReadFailed[] = "时间读取失败";
inline constexpr const char kMsgClockSetSucceeded[] = "时间设置成功";
inline constexpr const char kMsgClockSetFailed[] = "时间设置失败";
inline constexpr const char kMsgHistoryClearSucceeded[] = "数据清除成功";
inline constexpr const char kMsgHistoryClearFailed[] = "数据清除失败";
inline constexpr const char kMsgRecordParamsSetSucceeded[] = "设置参数成功";
inline constexpr const char kMsgRecordParamsSetFailed[] = "设置参数失败";
inline constexpr const char kMsgHourIntervalOutOfRange[] = "小时的时间间隔在1到23之间";
inline constexpr const char kMsgMinuteIntervalOutOfRange[] = "时间间隔应该在1到59之间";
inline constexpr const char kMsgCapacityNotPositive[] = "存储容量不能小于等于0";
// The capacity travels in 15 bits and a sign; more would read back negative.
inline constexpr const char kMsgCapacityTooLarge[] = "存储容量不能大于32767";
inline constexpr const char kMsgChannel1UpperBelowLower[] = "通道1上限不能小于下限";
inline constexpr const char kMsgChannel2UpperBelowLower[] = "通道2上限不能小于下限";
// A limit the frame's 16 bits of tenths cannot carry would reach the logger
// as another value.
inline constexpr const char kMsgChannel1UpperOutOfRange[] = "通道1上限应在-3276.8到3276.7之间";
inline constexpr const char kMsgChannel1LowerOutOfRange[] = "通道1下限应在-3276.8到3276.7之间";
inline constexpr const char kMsgChannel2UpperOutOfRange[] = "通道2上限应在-3276.8到3276.7之间";
inline constexpr const char kMsgChannel2LowerOutOfRange[] = "通道2下限应在-3276.8到3276.7之间";
inline constexpr const char kMsgAlarmChannel1ReadFailed[] = "通道1报警数据读取失败";
inline constexpr const char kMsgAlarmChannel2ReadFailed[] = "通道2报警数据读取失败";
inline constexpr const char kMsgAlarmChannel1SetFailed[] = "通道1报警数据设置失败";
inline constexpr const char kMsgAlarmChannel2SetFailed[] = "通道2报警数据设置失败";
inline constexpr const char kMsgControlChannel1ReadFailed[] = "通道1控制数据读取失败";
inline constexpr const char kMsgControlChannel2ReadFailed[] = "通道2控制数据读取失败";
inline constexpr const char kMsgControlChannel1SetFailed[] = "通道1控制数据设置失败";
inline constexpr const char kMsgControlChannel2SetFailed[] = "通道2控制数据设置失败";
// Shown where a logger has no channel 2 value (the live value of a
// one-channel logger).
inline constexpr const char kNoChannelText[] = "ERR";

// ---------------------------------------------------------------------------
// Number texts as the C library prints them in the "C" locale, whatever locale
// the application has set.

std::string FormatTenthsValue(double value);  // "%.1f", always with a point
std::string FormatInteger(int value);          // "%d"
// A value in tenths as "%.1f" prints it divided by ten: 230 -> "23.0",
// -5 -> "-0.5", -32768 -> "-3276.8".
std::string TenthsText(int tenths);

// Channel 2 is read, checked, written and shown only on two-channel loggers.

// ---------------------------------------------------------------------------
// Identity and clock. `deviceAddress` is the integer of the address edit; the
// frames carry its low 8 bits.

Bytes BuildReadVersionRequest(int deviceAddress);

// A version as the logger sends it: two digit characters. Each part is the
// character's distance from '0' (negative for a character below it).
struct VersionNumber {
    int majorPart = 0;
    int minorPart = 0;
    bool operator==(const VersionNumber&) const = default;
};
struct LoggerVersion {
    VersionNumber hardware;  // static 1007
    VersionNumber software;  // static 1008
    bool operator==(const LoggerVersion&) const = default;
};
// Nullopt for a reply of the wrong length.
std::optional<LoggerVersion> DecodeVersionReply(ReplyBytes reply);
// "%x.%x" of the two parts; a negative part prints as its 32-bit two's
// complement, as the C library prints it ("ffffffff.1").
std::string VersionText(const VersionNumber& version);

// Addressed by the old address; carries the new one.
Bytes BuildSetAddressRequest(int oldAddress, int newAddress);
// What edit 1001 shows after a successful set: the whole integer (256 stays 256).
std::string NewAddressText(int newAddress);

Bytes BuildReadClockRequest(int deviceAddress);
// The six BCD bytes (year from 2000 on); nullopt for a reply of the wrong length.
// A byte that is not BCD is read digit by digit as it comes (0x1A is 20).
std::optional<ClockTime> DecodeClockReply(ReplyBytes reply);
// "YYYY-MM-DD hh:mm:ss" ("%d-%.2d-%.2d %.2d:%.2d:%.2d").
std::string ClockText(const ClockTime& time);
// Whether a clock reading names a time that exists: month 1..12, a day of
// that month, hour 0..23, minute and second 0..59. A clock never set or a
// reply of noise reads as none.
bool IsRealClockTime(const ClockTime& time);

// Always sent to address 0, whatever the address edit holds.
Bytes BuildWriteClockRequest(const ClockTime& now);
// The answering logger's own address (reply byte 1); nullopt for a reply of
// the wrong length. Edit 1001 shows it as FormatInteger makes it.
std::optional<int> DecodeWriteClockReply(ReplyBytes reply);

// ---------------------------------------------------------------------------
// Recording parameters.

Bytes BuildReadRecordParamsRequest(int deviceAddress);

struct RecordParamsReading {
    RecordUnit unit = RecordUnit::Minutes;
    int interval = 0;  // edit 1016, 0..255
    int capacity = 0;  // edit 1017, sign and magnitude: -32767..32767
    bool operator==(const RecordParamsReading&) const = default;
};
// The unit is told by the length: 10 bytes minutes, 11 hours. Any other length
// does not hold the three fields and gives nullopt.
std::optional<RecordParamsReading> DecodeRecordParamsReply(ReplyBytes reply);

// The first message that refuses the input (interval first, then capacity:
// above 0 and no more than the 15 bits it travels in), or nullopt when it may
// be sent.
std::optional<std::string> CheckRecordParams(RecordUnit unit, int interval, int capacity);
// 10 bytes for minutes; 11 for hours, with a trailing 0x00 parameter.
Bytes BuildWriteRecordParamsRequest(int deviceAddress, RecordUnit unit, int interval,
                                    int capacity);
// Over serial the logger confirms with reply byte 5: 1 after a minutes write,
// 2 after an hours write. Over TCP a valid reply is enough.
bool IsRecordParamsWriteAccepted(LinkKind link, RecordUnit unit, bool exchanged,
                                 ReplyBytes reply);

Bytes BuildClearHistoryRequest(int deviceAddress);
std::string ClearHistoryMessage(bool exchanged);

// ---------------------------------------------------------------------------
// On/off switches: bit 0 channel 1, bit 1 channel 2.

enum class SwitchGroup { Calibration, Alarm, Control };

struct SwitchStates {
    bool channel1 = false;
    bool channel2 = false;
    bool operator==(const SwitchStates&) const = default;
};

Bytes BuildReadSwitchRequest(SwitchGroup group, int deviceAddress);
std::optional<SwitchStates> DecodeSwitchReply(ReplyBytes reply);
Bytes BuildWriteSwitchRequest(SwitchGroup group, int deviceAddress, SwitchStates states);
// Reads fail with kMsgReadFailed; writes end with this.
std::string SwitchWriteMessage(bool exchanged);

// ---------------------------------------------------------------------------
// Per-channel upper and lower limits, in tenths on the wire.

enum class LimitGroup { Alarm, Control };

// channel: 1 or 2 (the selector byte).
Bytes BuildReadLimitsRequest(LimitGroup group, int deviceAddress, int channel);

// One channel's limits as the logger holds them, in tenths; each shown with TenthsText.
struct LimitTenths {
    std::int16_t upper = 0;
    std::int16_t lower = 0;
    bool operator==(const LimitTenths&) const = default;
};
std::optional<LimitTenths> DecodeLimitsReply(ReplyBytes reply);

struct ChannelLimits {
    double upper = 0.0;
    double lower = 0.0;
};
// The edits' numbers: the number at the start of each text, 0 when there is none.
ChannelLimits ParseChannelLimits(std::string_view upperText, std::string_view lowerText);
// The first order fault (lower above upper; equal is fine), or nullopt.
// Channel 2 is looked at only on two-channel loggers.
std::optional<std::string> CheckLimitOrder(const ChannelLimits& channel1,
                                           const ChannelLimits& channel2, int channelCount);
// What refuses a limit write: first a value the tenths field cannot carry
// (channel 1 upper, lower, then channel 2), then an order fault; nullopt when
// the limits may be sent. Channel 2 is looked at only on two-channel loggers.
std::optional<std::string> CheckLimits(const ChannelLimits& channel1,
                                       const ChannelLimits& channel2, int channelCount);
// Values go out as tenths truncated toward zero, low 16 bits; CheckLimits
// keeps values that would wrap from getting here.
Bytes BuildWriteLimitsRequest(LimitGroup group, int deviceAddress, int channel,
                              const ChannelLimits& limits);

// The messages to show, in order, once both channels have been tried.
// With one channel, channel 2's outcome is not looked at.
std::vector<std::string> LimitsReadMessages(LimitGroup group, int channelCount,
                                            bool channel1Read, bool channel2Read);
std::vector<std::string> LimitsWriteMessages(LimitGroup group, int channelCount,
                                             bool channel1Written, bool channel2Written);

// ---------------------------------------------------------------------------
// Live values.

Bytes BuildReadLiveValuesRequest(int deviceAddress);

// In tenths, each shown with TenthsText.
struct LiveValues {
    std::int16_t channel1 = 0;                // static 1082
    std::optional<std::int16_t> channel2;     // static 1083; empty on a one-channel logger
    bool operator==(const LiveValues&) const = default;
};
std::optional<LiveValues> DecodeLiveValuesReply(ReplyBytes reply, int channelCount);

}  // namespace ravex::protocol
