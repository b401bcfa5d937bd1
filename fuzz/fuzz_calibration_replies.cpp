// Arbitrary bytes into the calibration replies and the table text helpers.
//
// Input: one flag byte (rows of the table, channel, direction of a shift), then
// the reply bytes, which double as the texts of a row and of the shift step
// (split at the first newline). The curve and zero-point replies are decoded
// as they came and cut or zero-padded to their length; a table filled from a
// read and written back must carry the slots that were read.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/curve_requests.h"
#include "protocol/frame.h"

using namespace ravex;
using namespace ravex::protocol;

namespace {

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

Bytes Fitted(const Bytes& body, int length) {
    Bytes out(static_cast<std::size_t>(length), 0);
    std::copy_n(body.begin(), std::min(body.size(), out.size()), out.begin());
    return out;
}

void CheckCurve(const Bytes& reply, std::size_t rows, CurveChannel channel, std::uint8_t address) {
    const auto slots = DecodeCurveReply(reply);
    Check(slots.has_value() == (reply.size() == kCurveReplyLength));
    if (!slots) {
        return;
    }
    std::vector<std::string> texts;
    for (std::size_t k = 0; k < slots->size(); ++k) {
        Check((*slots)[k] == static_cast<std::int16_t>(protocol::GetLe16(&reply[5 + 2 * k])));
        const std::string text = protocol::TenthsText((*slots)[k]);
        // A row shown is a row sent unchanged.
        Check(SlotFromText(text) == static_cast<std::uint16_t>((*slots)[k]));
        texts.push_back(text);
    }
    // The panel writes its 15 or 11 rows; more than 20 rows never reach the frame.
    while (texts.size() < rows) {
        texts.push_back(texts[texts.size() % kCurveSlots]);
    }
    texts.resize(rows);
    const Bytes write = BuildWriteCurveRequest(address, channel, texts);
    Check(write.size() == kCurveReplyLength);
    Check(write[0] == protocol::kRequestStart && write[1] == address);
    Check(write[2] == protocol::ToByte(protocol::CommandCode::WriteCurve));
    Check(write[3] == static_cast<std::uint8_t>(channel) && write[4] == 2 * kCurveSlots);
    Check(write[45] == protocol::kEndMark && write[46] == protocol::ComputeFrameChecksum(write.data(), 46));
    const auto sent = DecodeCurveReply(write);  // the write has the reply's layout
    Check(sent.has_value());
    for (std::size_t k = 0; k < sent->size(); ++k) {
        const std::int16_t expected = k < rows ? (*slots)[k % kCurveSlots] : 0;
        Check((*sent)[k] == expected);
    }
}

void CheckZeroPoint(const Bytes& reply, std::uint8_t address) {
    const auto values = DecodeZeroPointReply(reply);
    Check(values.has_value() == (reply.size() == kZeroPointReplyLength));
    if (!values) {
        return;
    }
    // What the panel's edits show.
    const struct {
        std::string channel1;
        std::string channel2;
    } shown{protocol::TenthsText(values->channel1), protocol::TenthsText(values->channel2)};
    // What a logger reports always fits the field it came in.
    Check(!CheckZeroPointTexts(shown.channel1, shown.channel2).has_value());
    const Bytes write = BuildWriteZeroPointRequest(address, shown.channel1, shown.channel2);
    Check(write.size() == 11 && write[0] == protocol::kRequestStart && write[4] == 4);
    Check(write[10] == protocol::ComputeFrameChecksum(write.data(), 10));
    for (std::size_t i = 5; i < 9; ++i) {
        Check(write[i] == reply[i]);
    }
}

void CheckClamp(std::string_view text, const RowRange& range) {
    const double x = RowNumber(text);
    Check(!std::isnan(x));
    const auto replaced = ClampedRowText(text, range);
    if (!replaced) {
        Check(x >= range.low && x <= range.high);
        return;
    }
    Check(x < range.low ? *replaced == range.lowText : x > range.high && *replaced == range.highText);
    // The replacement itself stays.
    Check(!ClampedRowText(*replaced, range).has_value());
}

void CheckShift(std::string_view text, std::string_view stepText, bool down, const RowRange& range) {
    const double step = RowNumber(stepText);
    const double x = RowNumber(text);
    const std::string shifted = ShiftedRowText(text, down ? -step : step, range);
    // Whatever the step, the row stays a number within its range.
    double back = 0.0;
    const bool whole = protocol::ParseDecimalText(shifted, back);
    // "%.1f" of a small negative is "-0.0", which reads as a 0 typed wrongly.
    Check(whole || shifted == "-0.0");
    Check(back >= range.low && back <= range.high);
    Check(!ClampedRowText(shifted, range).has_value());
    const double target = x + (down ? -step : step);
    if (target >= range.low && target <= range.high) {
        Check(std::fabs(back - target) <= 0.05 + 1e-9 * std::fabs(target));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::uint8_t flags = data[0];
    static const std::size_t kRows[] = {kTemperatureRows, kHumidityRows, kCurveSlots, 0,
                                        1,                19,            21,          40};
    const std::size_t rows = kRows[flags & 0x07];
    const CurveChannel channel = (flags & 0x08) != 0 ? CurveChannel::Channel2 : CurveChannel::Channel1;
    const bool down = (flags & 0x10) != 0;
    const std::uint8_t address = size > 2 ? data[2] : 1;

    // Exact-size heap copies so ASan sees any read past the end.
    const Bytes raw(data + 1, data + size);
    CheckCurve(raw, rows, channel, address);
    CheckZeroPoint(raw, address);
    CheckCurve(Fitted(raw, kCurveReplyLength), rows, channel, address);
    CheckZeroPoint(Fitted(raw, kZeroPointReplyLength), address);

    const std::string all(raw.begin(), raw.end());
    const auto newline = all.find('\n');
    const std::string text = all.substr(0, newline);
    const std::string stepText = newline == std::string::npos ? "0.1" : all.substr(newline + 1);
    CheckClamp(text, kTemperatureRange);
    CheckClamp(text, kHumidityRange);
    CheckShift(text, stepText, down, kTemperatureRange);
    CheckShift(text, stepText, down, kHumidityRange);
    (void)SlotFromText(text);
    return 0;
}
