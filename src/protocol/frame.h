// Request and reply frames of the logger protocol, and the small value codecs
// that put numbers into frames and take them out again. Pure functions only.
//
// Request:  C1 addr cmd sel N  p0 .. p(N-1)  55  sum
// Reply:    C2 addr cmd sel N  d0 .. d(N-1)  55  sum
// sum is the 8-bit sum of every byte before it. 16-bit fields travel low byte first.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ravex::protocol {

using Bytes = std::vector<std::uint8_t>;
using ReplyBytes = std::span<const std::uint8_t>;

// The acknowledgement of a write (and the switch reads): a frame with one data byte.
inline constexpr int kShortReplyLength = 8;

inline constexpr std::uint8_t kRequestStart = 0xC1;
inline constexpr std::uint8_t kReplyStart = 0xC2;
inline constexpr std::uint8_t kEndMark = 0x55;
// Start, address, command, selector and count before the data; end mark and sum after.
inline constexpr int kFrameOverhead = 7;
inline constexpr int kHeadLength = 5;

// The command codes of the commands below. The underlying type is fixed, so
// a CommandCode holds any byte: a new command may name its code in its own
// request file, beside its builder (`constexpr CommandCode kReadFooCode{0x30};`),
// with no change here. Nothing else lists every code: the frame trace shows
// bytes, and the simulator answers a code named that way before its switch
// over these (a case of a value outside the enum draws -Wswitch).
enum class CommandCode : std::uint8_t {
    ReadLiveValues = 0x01,
    SetAddress = 0x02,
    WriteCurve = 0x03,
    ReadCurve = 0x04,
    WriteCalibSwitch = 0x05,
    ReadCalibSwitch = 0x06,
    ReadClock = 0x07,
    WriteRecordParams = 0x08,
    ReadRecordParams = 0x09,
    ClearHistory = 0x0A,
    WriteAlarmLimits = 0x0B,
    ReadAlarmLimits = 0x0C,
    WriteAlarmSwitch = 0x0D,
    ReadAlarmSwitch = 0x0E,
    WriteClock = 0x0F,
    ReadVersion = 0x10,
    WriteZeroPoint = 0x11,
    ReadZeroPoint = 0x12,
    WriteControlSwitch = 0x13,
    ReadControlSwitch = 0x14,
    WriteControlLimits = 0x15,
    ReadControlLimits = 0x16,
    ReadHistoryCount = 0x17,    // without parameters
    ReadHistoryRecords = 0x17,  // with the record count as two parameter bytes
    WriteGprsParams = 0x19,
    ReadGprsParams = 0x1A,
    WriteLabelPointCount = 0x22,
    WriteLabelIdMap = 0x23,
    ReadLabelPointCount = 0x24,
    ReadLabelIdMap = 0x25,
    ReadLabelHistorySize = 0x26,
    ReadLabelHistory = 0x27,
    ReadLabelTempLimits = 0x29,
    WriteLabelTempLimits = 0x2A,
    ReadLabelHumLimits = 0x2B,
    WriteLabelHumLimits = 0x2C,
};

constexpr std::uint8_t ToByte(CommandCode c) { return static_cast<std::uint8_t>(c); }

// The GPRS parameter write carries 90 parameter bytes but announces 91 (0x5B);
// loggers expect exactly that, so the frame is 97 bytes long.
inline constexpr int kGprsBlockLength = 90;
inline constexpr std::uint8_t kGprsWriteAnnouncedCount = 0x5B;
inline constexpr int kGprsFrameLength = kGprsBlockLength + kFrameOverhead;

// Modulo-256 sum of the first `count` bytes; 0 when count is 0 or less.
std::uint8_t ComputeFrameChecksum(const std::uint8_t* bytes, int count);

// True when the `length` bytes form a reply: at least 3 bytes, 0xC2 first, 0x55
// second to last and the checksum of the others last. Address, command and
// selector are not compared with the request.
bool IsValidReplyFrame(const std::uint8_t* bytes, int length);

// Total length of a frame whose count byte (position 4) is `countByte`.
constexpr int FrameLengthFromCount(std::uint8_t countByte) { return countByte + kFrameOverhead; }

// Builds the whole request: start, address, command, selector, count,
// parameters, end mark, checksum. `announcedCount` replaces the count byte for
// the one command that announces something else than it carries; by default the
// count is the number of parameters (its low 8 bits).
std::vector<std::uint8_t> BuildRequestFrame(std::uint8_t address, CommandCode command,
                                            std::uint8_t selector,
                                            std::span<const std::uint8_t> params = {},
                                            int announcedCount = -1);

// 16-bit two's complement tenths: high*256+low as int16, divided by 10.
double DecodeTenths16(std::uint8_t high, std::uint8_t low);

// A typed value in tenths: value*10 truncated toward zero, kept to its low
// 16 bits (two's complement, no range check, so 5000.0 wraps to -1553.6).
// Values whose tenths are infinite or NaN give 0. Callers that send what the
// operator typed check FitsTenths16 first.
std::uint16_t EncodeTenths16(double value);

// What a tenths field carries: -3276.8 .. 3276.7.
inline constexpr double kTenthsMin = -3276.8;
inline constexpr double kTenthsMax = 3276.7;
// True when `value` survives EncodeTenths16 and DecodeTenths16 unchanged but
// for the truncated hundredths: finite, and its truncated tenths within int16.
bool FitsTenths16(double value);

// Sign-magnitude count: bit 7 of high is the sign, the other 15 bits the
// magnitude. The encoder checks no range: magnitude bit 15 lands in the sign.
void EncodeSignMagnitude16(int value, std::uint8_t& high, std::uint8_t& low);
// The largest magnitude a sign-magnitude count carries.
inline constexpr int kSignMagnitudeMax = 0x7FFF;
int DecodeSignMagnitude16(std::uint8_t high, std::uint8_t low);

// BCD byte: tens in the high nibble, units in the low one.
std::uint8_t EncodeBcd(int value);
// High nibble * 10 + low nibble, without checking that the nibbles are digits.
int DecodeBcd(std::uint8_t byte);

// Little-endian 16-bit helpers for frame positions.
inline void PutLe16(std::uint8_t* at, std::uint16_t v) {
    at[0] = static_cast<std::uint8_t>(v & 0xFF);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}
inline std::uint16_t GetLe16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

// Reads the text of an edit as a decimal number. Skips leading spaces and tabs,
// converts the longest floating-point prefix and stores it in `value` (0 when
// nothing converts). True only when the whole text, trailing blanks aside, was
// the number, and a zero result was written starting with the digit 0
// (so "0", "00", "0.0" are valid, "-0", "+0", ".0" and "" are not).
bool ParseDecimalText(std::string_view text, double& value);

// Reads the text of an edit as an integer the way the C library does: leading
// white space and a sign, digits up to the first non-digit, 0 when there are
// none. Values beyond the range of int are held at its ends.
int ParseEditInteger(std::string_view text);

}  // namespace ravex::protocol
