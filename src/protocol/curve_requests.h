// Calibration curves and zero-point corrections: the frames, the conversions
// between table texts and curve slots, the range check of a table row and the
// shift of a whole table.
//
// Everything here is pure; the panels only read and write their edits.
#pragma once

#include "protocol/frame.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/device_requests.h"

namespace ravex::protocol {


// A curve holds 20 slots; a table uses the first 15 (temperature) or 11 (humidity).
inline constexpr int kCurveSlots = 20;
inline constexpr int kTemperatureRows = 15;
inline constexpr int kHumidityRows = 11;

inline constexpr int kCurveReplyLength = 47;
inline constexpr int kZeroPointReplyLength = 11;

// The selector byte of the curve commands.
enum class CurveChannel : std::uint8_t { Channel1 = 0x01, Channel2 = 0x02 };

// What a table's rows may hold, with the texts that replace a value outside.
struct RowRange {
    double low;
    double high;
    const char* lowText;
    const char* highText;
};
inline constexpr RowRange kTemperatureRange{-40.0, 100.0, "-40.0", "100.0"};
inline constexpr RowRange kHumidityRange{0.0, 100.0, "0.0", "100.0"};

// Raw point of row k (1-based) of a table, in the unit of its channel.
constexpr double TemperatureRawPoint(int row) { return -40.0 + 10.0 * (row - 1); }
constexpr double HumidityRawPoint(int row) { return 10.0 * (row - 1); }

// The number at the start of a row's text after blanks; 0 when it starts with none.
double RowNumber(std::string_view text);

// A text as a slot: tenths truncated toward zero, low 16 bits in two's
// complement, no range check (5000.0 becomes 0xC350). A slot read back is
// shown with TenthsText of its signed tenths.
std::uint16_t SlotFromText(std::string_view text);

// The text that replaces `text` when its number lies outside `range` (bounds
// included in the range); nullopt when the text stays, unreadable or not.
std::optional<std::string> ClampedRowText(std::string_view text, const RowRange& range);

// A row moved by `step` (added; pass -step to move down), as "%.1f", held
// within `range` as the panel holds a typed row. A step too large for a double
// (1e400) moves the row to the end of the range like any other large step.
std::string ShiftedRowText(std::string_view text, double step, const RowRange& range);

// ReadCurve and WriteCurve (47 bytes). The rows fill slots 1..rows.size()
// (at most 20); every further slot is 00 00.
Bytes BuildReadCurveRequest(int deviceAddress, CurveChannel channel);
Bytes BuildWriteCurveRequest(int deviceAddress, CurveChannel channel,
                             std::span<const std::string> rowTexts);
// The 20 slots of a 47-byte reply, in signed tenths; nullopt for any other length.
using CurveTenths = std::array<std::int16_t, kCurveSlots>;
std::optional<CurveTenths> DecodeCurveReply(ReplyBytes reply);

// The two corrections in tenths, each shown with TenthsText.
struct ZeroPoints {
    std::int16_t channel1 = 0;
    std::int16_t channel2 = 0;
    bool operator==(const ZeroPoints&) const = default;
};
inline constexpr const char kMsgZeroPoint1OutOfRange[] = "通道1零点矫正值应在-3276.8到3276.7之间";
inline constexpr const char kMsgZeroPoint2OutOfRange[] = "通道2零点矫正值应在-3276.8到3276.7之间";

Bytes BuildReadZeroPointRequest(int deviceAddress);
// The two corrections of an 11-byte reply; nullopt for any other length.
std::optional<ZeroPoints> DecodeZeroPointReply(ReplyBytes reply);
// The message that refuses a correction the tenths field cannot carry
// (channel 1 first), or nullopt when both may be sent.
std::optional<std::string> CheckZeroPointTexts(std::string_view channel1Text,
                                               std::string_view channel2Text);
Bytes BuildWriteZeroPointRequest(int deviceAddress, std::string_view channel1Text,
                                 std::string_view channel2Text);

}  // namespace ravex::protocol
