/*
 * Turns table texts into the slots of a request frame and reply bytes back into signed tenths.
 * Both directions meet in the same slot form: 16 bits, low byte first, two's complement. Texts
 * pass through RowNumber, so clamping, shifting, checking and encoding agree on the number a text
 * stands for. The encoders check no range, so CheckZeroPointTexts has to run before a zero-point
 * write is built.
 */
#include "protocol/curve_requests.h"

#include <algorithm>
#include <array>

#include "protocol/device_requests.h"
#include "protocol/frame.h"

namespace ravex::protocol {

using protocol::CommandCode;

namespace {

// The 20 curve slots fill reply bytes 5 to 44 and leave two bytes after them; the two zero points
// fill bytes 5 to 8.
constexpr std::size_t kSlotStart = 5;

std::uint8_t LowByte(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

// The cast restores the sign: bytes 9C FF read as 0xFF9C, which is -100 or -10.0. Nothing is
// bounds-checked here, so callers compare the reply length first.
std::int16_t TenthsAt(ReplyBytes reply, std::size_t lowPosition) {
    return static_cast<std::int16_t>(protocol::GetLe16(&reply[lowPosition]));
}

}  // namespace

double RowNumber(std::string_view text) {
    // Whether the whole text was a number does not matter here.
    double value = 0.0;
    (void)protocol::ParseDecimalText(text, value);
    return value;
}

std::uint16_t SlotFromText(std::string_view text) { return protocol::EncodeTenths16(RowNumber(text)); }

// A text without a number counts as 0, which lies inside both table ranges, so it stays as typed.
std::optional<std::string> ClampedRowText(std::string_view text, const RowRange& range) {
    const double x = RowNumber(text);
    if (x < range.low) {
        return std::string(range.lowText);
    }
    if (x > range.high) {
        return std::string(range.highText);
    }
    return std::nullopt;
}

std::string ShiftedRowText(std::string_view text, double step, const RowRange& range) {
    const double shifted = RowNumber(text) + step;
    // Written so that NaN (an infinite row moved by an infinite step) lands low.
    if (!(shifted >= range.low)) {
        return range.lowText;
    }
    if (shifted > range.high) {
        return range.highText;
    }
    return protocol::FormatTenthsValue(shifted);
}

Bytes BuildReadCurveRequest(int deviceAddress, CurveChannel channel) {
    return protocol::BuildRequestFrame(LowByte(deviceAddress), CommandCode::ReadCurve,
                                   static_cast<std::uint8_t>(channel));
}

Bytes BuildWriteCurveRequest(int deviceAddress, CurveChannel channel,
                             std::span<const std::string> rowTexts) {
    // The block is 40 bytes whatever the number of rows: 15 temperature rows fill bytes 0 to 29
    // and the rest keep this zero.
    std::array<std::uint8_t, 2 * kCurveSlots> slots{};
    // Rows past the twentieth are dropped; without this bound the loop would write beyond the
    // array.
    const std::size_t rows = std::min<std::size_t>(rowTexts.size(), kCurveSlots);
    for (std::size_t k = 0; k < rows; ++k) {
        protocol::PutLe16(&slots[2 * k], SlotFromText(rowTexts[k]));
    }
    return protocol::BuildRequestFrame(LowByte(deviceAddress), CommandCode::WriteCurve,
                                   static_cast<std::uint8_t>(channel), slots);
}

std::optional<CurveTenths> DecodeCurveReply(ReplyBytes reply) {
    if (reply.size() != static_cast<std::size_t>(kCurveReplyLength)) {
        return std::nullopt;
    }
    CurveTenths slots{};
    for (std::size_t k = 0; k < slots.size(); ++k) {
        slots[k] = TenthsAt(reply, kSlotStart + 2 * k);
    }
    return slots;
}

Bytes BuildReadZeroPointRequest(int deviceAddress) {
    return protocol::BuildRequestFrame(LowByte(deviceAddress), CommandCode::ReadZeroPoint, 0);
}

std::optional<ZeroPoints> DecodeZeroPointReply(ReplyBytes reply) {
    if (reply.size() != static_cast<std::size_t>(kZeroPointReplyLength)) {
        return std::nullopt;
    }
    return ZeroPoints{TenthsAt(reply, kSlotStart), TenthsAt(reply, kSlotStart + 2)};
}

std::optional<std::string> CheckZeroPointTexts(std::string_view channel1Text,
                                               std::string_view channel2Text) {
    // 4000 would be 40000 tenths, or 0x9C40, which reads back as -2553.6.
    if (!protocol::FitsTenths16(RowNumber(channel1Text))) {
        return std::string(kMsgZeroPoint1OutOfRange);
    }
    if (!protocol::FitsTenths16(RowNumber(channel2Text))) {
        return std::string(kMsgZeroPoint2OutOfRange);
    }
    return std::nullopt;
}

Bytes BuildWriteZeroPointRequest(int deviceAddress, std::string_view channel1Text,
                                 std::string_view channel2Text) {
    std::array<std::uint8_t, 4> values{};
    protocol::PutLe16(&values[0], SlotFromText(channel1Text));
    protocol::PutLe16(&values[2], SlotFromText(channel2Text));
    return protocol::BuildRequestFrame(LowByte(deviceAddress), CommandCode::WriteZeroPoint, 0, values);
}

}  // namespace ravex::protocol
