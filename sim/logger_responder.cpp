/*
 * Answers logger request frames out of a LoggerState that the caller owns. A request first passes
 * the envelope check (length, start byte, end mark, checksum), is then cut into command, selector
 * and parameter bytes, and goes to a Responder made for that one call. The Responder reads or
 * changes the state and builds the reply from it, so a later request reads back what an earlier
 * one wrote. A bad envelope, an unknown command or a wrong parameter length gives no reply and
 * leaves the state as it was. Overrides held in the state can make a reply announce a count or
 * acknowledge a value that differs from the truth.
 */
#include "sim/logger_responder.h"

#include <algorithm>

#include "protocol/frame.h"

namespace ravex::sim {

namespace {

using protocol::CommandCode;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t Code(CommandCode c) { return protocol::ToByte(c); }

void PushLe16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Signed tenths travel as two's complement, low byte first: -10 (that is, -1.0) becomes 0xFFF6 and
// goes out as F6 FF. TenthsAt is the inverse.
void PushTenths(Bytes& out, std::int16_t v) { PushLe16(out, static_cast<std::uint16_t>(v)); }

// Reads two bytes, so callers check the parameter length before they pass a pointer in.
std::int16_t TenthsAt(const std::uint8_t* at) { return static_cast<std::int16_t>(protocol::GetLe16(at)); }

// Takes a value that is already encoded, not a number: an announced count from the state goes out
// bit for bit, even one that no real history size would give.
void PushSignMagnitude(Bytes& out, std::uint16_t raw) { PushLe16(out, raw); }

// Counts use sign and magnitude, unlike the two's complement of the tenths. 300 gives high 0x01
// and low 0x2C, joined to 0x012C, which PushSignMagnitude sends as 2C 01.
std::uint16_t SignMagnitudeRaw(int value) {
    std::uint8_t high = 0;
    std::uint8_t low = 0;
    protocol::EncodeSignMagnitude16(value, high, low);
    return static_cast<std::uint16_t>(low | (high << 8));
}

// The two history replies carry more than 255 data bytes: their head holds the
// data size as a 16-bit field at positions 4 and 5 instead of one count byte.
Bytes BuildBulkReply(std::uint8_t address, std::uint8_t command, std::uint8_t selector,
                     std::span<const std::uint8_t> data) {
    Bytes frame;
    // Eight bytes surround the data: start, address, command, selector, two size bytes, end mark
    // and checksum. That is one more than in a normal reply, because of the second size byte.
    frame.reserve(data.size() + 8);
    frame.push_back(protocol::kReplyStart);
    frame.push_back(address);
    frame.push_back(command);
    frame.push_back(selector);
    PushLe16(frame, static_cast<std::uint16_t>(data.size() & 0xFFFF));
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(protocol::kEndMark);
    // The checksum covers everything pushed so far, end mark included, so it has to be computed
    // last.
    frame.push_back(protocol::ComputeFrameChecksum(frame.data(), static_cast<int>(frame.size())));
    return frame;
}

// A request without its envelope. The params are a view into the caller's frame, so a Request must
// not outlive that frame. The requested address is not kept; replies carry the address from the
// state.
struct Request {
    std::uint8_t command;
    std::uint8_t selector;
    std::span<const std::uint8_t> params;
};

// Guards the per-channel arrays, which are indexed with selector - 1: without this check a
// selector of 0 would wrap to a huge index and 3 would run past the second element.
bool IsChannel(std::uint8_t selector) { return selector == 1 || selector == 2; }

// Lives for one request. It holds the state by reference, so writes last beyond it, and a fixed
// time, so that the clock commands work from the moment the caller gave.
class Responder {
public:
    Responder(LoggerState& state, std::time_t now) : s_(state), now_(now) {}

    // Each case checks the parameter length before it touches p or the state, so a refusal
    // (nullopt, no reply at all) never leaves a half-done write. New commands should keep that
    // order.
    std::optional<Bytes> Answer(const Request& r) {
        const auto n = r.params.size();
        const auto* p = r.params.data();
        // A command whose code is named beside its builder rather than in
        // protocol::CommandCode is answered here, ahead of the switch.
        switch (static_cast<CommandCode>(r.command)) {
            case CommandCode::ReadLiveValues:
                if (n != 0) return std::nullopt;
                return Reply(r, LiveValues());
            case CommandCode::SetAddress:
                if (n != 1) return std::nullopt;
                // Set before the acknowledgement is built, so the reply already carries the new
                // address.
                s_.address = p[0];
                return Ack(r, 1);
            case CommandCode::WriteCurve: {
                // Two bytes per slot, all slots at once. The exact length is what keeps the loop's
                // reads at p + 2 * k inside the parameters.
                if (n != 2 * kCurveSlots || !IsChannel(r.selector)) return std::nullopt;
                auto& curve = s_.curves[r.selector - 1u];
                for (int k = 0; k < kCurveSlots; ++k) {
                    curve[static_cast<std::size_t>(k)] = TenthsAt(p + 2 * k);
                }
                return Ack(r, 1);
            }
            case CommandCode::ReadCurve: {
                if (n != 0 || !IsChannel(r.selector)) return std::nullopt;
                Bytes data;
                for (auto v : s_.curves[r.selector - 1u]) {
                    PushTenths(data, v);
                }
                return Reply(r, data);
            }
            case CommandCode::WriteCalibSwitch:
                return WriteSwitch(r, s_.calibSwitches);
            case CommandCode::ReadCalibSwitch:
                return ReadSwitch(r, s_.calibSwitches);
            case CommandCode::ReadClock:
                if (n != 0) return std::nullopt;
                return Reply(r, ClockBytes());
            case CommandCode::WriteRecordParams:
                // Three data bytes mean minutes, four (trailing 0) hours.
                if (n != 3 && n != 4) return std::nullopt;
                s_.recordInterval = p[0];
                s_.capacityLow = p[1];
                s_.capacityHigh = p[2];
                s_.recordUnit = n == 3 ? RecordUnit::Minutes : RecordUnit::Hours;
                // The acknowledgement tells the unit that was understood: 1 for minutes, 2 for
                // hours.
                return Ack(r, n == 3 ? 1 : 2);
            case CommandCode::ReadRecordParams: {
                if (n != 0) return std::nullopt;
                Bytes data{s_.recordInterval, s_.capacityLow, s_.capacityHigh};
                // Mirrors the write: the unit is told by the length alone, three data bytes for
                // minutes and four for hours.
                if (s_.recordUnit == RecordUnit::Hours) {
                    data.push_back(0);
                }
                return Reply(r, data);
            }
            case CommandCode::ClearHistory:
                if (n != 0) return std::nullopt;
                // Both histories go, but announced counts set in the state stay and are still sent
                // by the size replies.
                s_.history.clear();
                s_.labelHistory.clear();
                return Ack(r, 1);
            case CommandCode::WriteAlarmLimits:
                return WriteLimits(r, s_.alarmLimits);
            case CommandCode::ReadAlarmLimits:
                return ReadLimits(r, s_.alarmLimits);
            case CommandCode::WriteAlarmSwitch:
                return WriteSwitch(r, s_.alarmSwitches);
            case CommandCode::ReadAlarmSwitch:
                return ReadSwitch(r, s_.alarmSwitches);
            case CommandCode::WriteClock: {
                if (n != 6) return std::nullopt;
                // Six BCD bytes from year to second, the year as two digits after 2000: 0x24
                // decodes to 24 and gives 2024.
                ClockTime t{2000 + protocol::DecodeBcd(p[0]), protocol::DecodeBcd(p[1]), protocol::DecodeBcd(p[2]),
                            protocol::DecodeBcd(p[3]),        protocol::DecodeBcd(p[4]), protocol::DecodeBcd(p[5])};
                s_.SetClockAt(t, now_);
                return Ack(r, 1);
            }
            case CommandCode::ReadVersion:
                if (n != 0) return std::nullopt;
                // Six data bytes: hardware major, point, minor, then the same for software. The
                // numbers are sent as single bytes, not formatted as text.
                return Reply(r, Bytes{static_cast<std::uint8_t>(s_.hardwareMajor), '.',
                                      static_cast<std::uint8_t>(s_.hardwareMinor),
                                      static_cast<std::uint8_t>(s_.softwareMajor), '.',
                                      static_cast<std::uint8_t>(s_.softwareMinor)});
            case CommandCode::WriteZeroPoint:
                if (n != 4) return std::nullopt;
                // Both channels come in one request, so the selector plays no part here.
                s_.zeroPoints[0] = TenthsAt(p);
                s_.zeroPoints[1] = TenthsAt(p + 2);
                return Ack(r, 1);
            case CommandCode::ReadZeroPoint: {
                if (n != 0) return std::nullopt;
                Bytes data;
                PushTenths(data, s_.zeroPoints[0]);
                PushTenths(data, s_.zeroPoints[1]);
                return Reply(r, data);
            }
            case CommandCode::WriteControlSwitch:
                return WriteSwitch(r, s_.controlSwitches);
            case CommandCode::ReadControlSwitch:
                return ReadSwitch(r, s_.controlSwitches);
            case CommandCode::WriteControlLimits:
                return WriteLimits(r, s_.controlLimits);
            case CommandCode::ReadControlLimits:
                return ReadLimits(r, s_.controlLimits);
            case CommandCode::ReadHistoryCount:  // also ReadHistoryRecords
                // One command code serves two requests, told apart by length: no parameters ask
                // for the count, two bytes give the number of records wanted.
                if (n == 0) return HistoryCount(r);
                if (n == 2) return HistoryRecords(r, protocol::GetLe16(p));
                return std::nullopt;
            case CommandCode::WriteGprsParams:
                // The copy below takes kGprsBlockSize bytes whatever n is, so the length must
                // match exactly.
                if (n != static_cast<std::size_t>(kGprsBlockSize)) return std::nullopt;
                std::copy(p, p + kGprsBlockSize, s_.gprsBlock.begin());
                return Ack(r, 1);
            case CommandCode::ReadGprsParams:
                if (n != 0) return std::nullopt;
                return Reply(r, s_.gprsBlock);
            case CommandCode::WriteLabelPointCount:
                if (n != 1) return std::nullopt;
                s_.labelPointCount = p[0];
                return Ack(r, 1);
            case CommandCode::WriteLabelIdMap:
                // Entries of three bytes: address, then ID low and high, so 01 2C 01 maps address
                // 1 to ID 300. The write replaces the whole table, and one without entries empties
                // it.
                if (n % 3 != 0) return std::nullopt;
                s_.labelIds.clear();
                for (std::size_t i = 0; i < n; i += 3) {
                    s_.labelIds.push_back({p[i], protocol::GetLe16(p + i + 1)});
                }
                return Ack(r, 1);
            case CommandCode::ReadLabelPointCount:
                if (n != 0) return std::nullopt;
                return Reply(r, Bytes{s_.labelPointCount});
            case CommandCode::ReadLabelIdMap: {
                if (n != 0) return std::nullopt;
                Bytes data;
                for (const auto& e : s_.labelIds) {
                    data.push_back(e.address);
                    PushLe16(data, e.id);
                }
                return Reply(r, data);
            }
            case CommandCode::ReadLabelHistorySize: {
                if (n != 0) return std::nullopt;
                Bytes data;
                // The size counts bytes of label history, not blocks or readings; the label count
                // follows as a third data byte.
                PushSignMagnitude(data, s_.announcedLabelHistorySize.value_or(
                                            SignMagnitudeRaw(static_cast<int>(s_.labelHistory.size()))));
                data.push_back(static_cast<std::uint8_t>(s_.LabelCount()));
                return Reply(r, data);
            }
            case CommandCode::ReadLabelHistory: {
                if (n != 2) return std::nullopt;
                // What is asked for, as far as the logger has it.
                const std::size_t want = protocol::GetLe16(p);
                // The request is in bytes too. With 100 stored, asking for 500 gives 100, and
                // asking for 30 gives the first 30 even if that ends inside a block.
                const std::size_t have = std::min(want, s_.labelHistory.size());
                return Bulk(r, std::span(s_.labelHistory.data(), have));
            }
            case CommandCode::ReadLabelTempLimits:
                return ReadLabelLimits(r, s_.labelTempLimits);
            case CommandCode::WriteLabelTempLimits:
                return WriteLabelLimits(r, s_.labelTempLimits);
            case CommandCode::ReadLabelHumLimits:
                return ReadLabelLimits(r, s_.labelHumLimits);
            case CommandCode::WriteLabelHumLimits:
                return WriteLabelLimits(r, s_.labelHumLimits);
        }
        // Reached by command codes that have no case above: the logger stays silent.
        return std::nullopt;
    }

private:
    Bytes Reply(const Request& r, std::span<const std::uint8_t> data) const {
        auto frame = BuildReplyFrame(s_.address, r.command, r.selector, data);
        return WithCountOverride(r.command, std::move(frame));
    }

    Bytes Bulk(const Request& r, std::span<const std::uint8_t> data) const {
        return WithCountOverride(r.command, BuildBulkReply(s_.address, r.command, r.selector, data));
    }

    // Replaces byte 4 when the state has an override for this command. In a normal reply that is
    // the count, in a bulk reply the low byte of the size. The data keeps its real length.
    Bytes WithCountOverride(std::uint8_t command, Bytes frame) const {
        const auto it = s_.countByteOverride.find(command);
        if (it != s_.countByteOverride.end()) {
            frame[4] = it->second;
            // The checksum is redone over all but the last byte, so the altered count is the only
            // thing that does not fit and the frame still passes a checksum test.
            frame.back() = protocol::ComputeFrameChecksum(frame.data(), static_cast<int>(frame.size()) - 1);
        }
        return frame;
    }

    // A write's acknowledgement: one data byte, 1 for "done" unless the
    // command says more (the record-parameter write tells the unit).
    Bytes Ack(const Request& r, std::uint8_t value) const {
        // An override changes only what is reported: the callers have already carried out the
        // write.
        const auto it = s_.ackByteOverride.find(r.command);
        const std::uint8_t ack = it != s_.ackByteOverride.end() ? it->second : value;
        return Reply(r, Bytes{ack});
    }

    std::optional<Bytes> WriteSwitch(const Request& r, std::uint8_t& target) {
        if (r.params.size() != 1) return std::nullopt;
        target = r.params[0];
        return Ack(r, 1);
    }

    std::optional<Bytes> ReadSwitch(const Request& r, std::uint8_t value) const {
        if (!r.params.empty()) return std::nullopt;
        return Reply(r, Bytes{value});
    }

    std::optional<Bytes> WriteLimits(const Request& r, std::array<RawLimits, 2>& limits) {
        if (r.params.size() != 4 || !IsChannel(r.selector)) return std::nullopt;
        // Lower limit first, then upper, the order in which ReadLimits sends them back.
        limits[r.selector - 1u] = {TenthsAt(r.params.data()), TenthsAt(r.params.data() + 2)};
        return Ack(r, 1);
    }

    std::optional<Bytes> ReadLimits(const Request& r, const std::array<RawLimits, 2>& limits) const {
        if (!r.params.empty() || !IsChannel(r.selector)) return std::nullopt;
        Bytes data;
        PushTenths(data, limits[r.selector - 1u].lower);
        PushTenths(data, limits[r.selector - 1u].upper);
        return Reply(r, data);
    }

    // Replaces the whole table, four bytes per entry. Entries carry no address, so their order is
    // all that ties a pair of limits to a label; an empty write clears the table.
    std::optional<Bytes> WriteLabelLimits(const Request& r, std::vector<RawLimits>& table) {
        if (r.params.size() % 4 != 0) return std::nullopt;
        table.clear();
        for (std::size_t i = 0; i < r.params.size(); i += 4) {
            table.push_back({TenthsAt(r.params.data() + i), TenthsAt(r.params.data() + i + 2)});
        }
        return Ack(r, 1);
    }

    std::optional<Bytes> ReadLabelLimits(const Request& r, const std::vector<RawLimits>& table) const {
        if (!r.params.empty()) return std::nullopt;
        Bytes data;
        for (const auto& l : table) {
            PushTenths(data, l.lower);
            PushTenths(data, l.upper);
        }
        return Reply(r, data);
    }

    // Channel 1, channel 2, then an alarm byte: bit 0 or 1 set while that
    // channel's alarm is on and its value lies outside the alarm limits.
    Bytes LiveValues() const {
        Bytes data;
        PushTenths(data, s_.liveValues[0]);
        PushTenths(data, s_.liveValues[1]);
        std::uint8_t alarm = 0;
        // Both values are sent in any case, but only channels the logger kind has can raise an
        // alarm.
        for (int ch = 0; ch < s_.ChannelCount(); ++ch) {
            const auto v = s_.liveValues[static_cast<std::size_t>(ch)];
            const auto& lim = s_.alarmLimits[static_cast<std::size_t>(ch)];
            // The limits themselves still count as inside. With two channels, both switches on and
            // limits 0 to 300 for each, values of 301 and 300 give an alarm byte of 1.
            if ((s_.alarmSwitches & (1u << ch)) != 0 && (v < lim.lower || v > lim.upper)) {
                alarm = static_cast<std::uint8_t>(alarm | (1u << ch));
            }
        }
        data.push_back(alarm);
        return data;
    }

    // The inverse of the clock write, worked out for the same fixed now_ that SetClockAt is given.
    Bytes ClockBytes() const {
        const ClockTime t = s_.ClockAt(now_);
        return {protocol::EncodeBcd(t.year - 2000), protocol::EncodeBcd(t.month),  protocol::EncodeBcd(t.day),
                protocol::EncodeBcd(t.hour),        protocol::EncodeBcd(t.minute), protocol::EncodeBcd(t.second)};
    }

    // Count at 5 (low) and 6 (high), then the storage capacity and the interval
    // with its unit, which the program does not read.
    Bytes HistoryCount(const Request& r) const {
        Bytes data;
        // An announced count set in the state wins over the real one, so this reply can promise
        // more records than HistoryRecords then delivers.
        PushSignMagnitude(data, s_.announcedHistoryCount.value_or(
                                    SignMagnitudeRaw(static_cast<int>(s_.history.size()))));
        data.push_back(s_.capacityLow);
        data.push_back(s_.capacityHigh);
        data.push_back(s_.recordInterval);
        // Here the unit has a byte of its own, 2 for hours and 1 for minutes, unlike in the
        // record-parameter reply.
        data.push_back(s_.recordUnit == RecordUnit::Hours ? 2 : 1);
        return Reply(r, data);
    }

    // The first n records, as many as are stored: asking for more than the
    // logger holds gives a shorter reply than asked for.
    Bytes HistoryRecords(const Request& r, std::size_t n) const {
        const std::size_t count = std::min(n, s_.history.size());
        Bytes data;
        // Ten bytes a record: a five-byte stamp, two bytes for each channel and a closing byte
        // that is sent as 0.
        data.reserve(count * 10);
        for (std::size_t k = 0; k < count; ++k) {
            const auto& rec = s_.history[k];
            data.insert(data.end(), rec.stamp.begin(), rec.stamp.end());
            PushTenths(data, rec.channel1);
            PushTenths(data, rec.channel2);
            data.push_back(0);
        }
        return Bulk(r, data);
    }

    LoggerState& s_;
    std::time_t now_;
};

}  // namespace

// Needs only the head, so the full length can be known before the rest of a frame is there. 0
// means the head is still too short to tell.
int RequestFrameLength(std::span<const std::uint8_t> head) {
    if (head.size() < static_cast<std::size_t>(protocol::kHeadLength)) {
        return 0;
    }
    // The GPRS write's count byte is one higher than the number of parameter bytes it carries, so
    // its length is fixed here instead of being derived from the count.
    if (head[2] == Code(CommandCode::WriteGprsParams)) {
        return protocol::kGprsFrameLength;
    }
    return protocol::FrameLengthFromCount(head[4]);
}

bool IsWellFormedRequest(std::span<const std::uint8_t> frame) {
    const int length = RequestFrameLength(frame);
    // Comes before the indexing below, since size() - 2 would wrap on an empty frame. The size
    // must match exactly: trailing bytes make a request as invalid as missing ones.
    if (length == 0 || frame.size() != static_cast<std::size_t>(length)) {
        return false;
    }
    return frame[0] == protocol::kRequestStart && frame[frame.size() - 2] == protocol::kEndMark &&
           frame.back() == protocol::ComputeFrameChecksum(frame.data(), length - 1);
}

std::vector<std::uint8_t> BuildReplyFrame(std::uint8_t address, std::uint8_t command,
                                          std::uint8_t selector,
                                          std::span<const std::uint8_t> data) {
    Bytes frame;
    frame.reserve(data.size() + protocol::kFrameOverhead);
    frame.push_back(protocol::kReplyStart);
    frame.push_back(address);
    frame.push_back(command);
    frame.push_back(selector);
    // One byte holds the count, so data of more than 255 bytes does not fit this frame; the
    // history replies use BuildBulkReply.
    frame.push_back(static_cast<std::uint8_t>(data.size() & 0xFF));
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(protocol::kEndMark);
    frame.push_back(protocol::ComputeFrameChecksum(frame.data(), static_cast<int>(frame.size())));
    return frame;
}

std::optional<std::vector<std::uint8_t>> RespondToRequest(LoggerState& state,
                                                          std::span<const std::uint8_t> request,
                                                          std::time_t pcNow) {
    if (!IsWellFormedRequest(request)) {
        return std::nullopt;
    }
    const std::uint8_t command = request[2];
    // The GPRS write announces 91 but carries 90 parameter bytes.
    const std::size_t paramCount = request.size() - static_cast<std::size_t>(protocol::kFrameOverhead);
    // Parameters start after the five head bytes and stop before the end mark and checksum. Their
    // number comes from the frame's real size, not from its count byte, which makes the GPRS write
    // come out at 90.
    Request r{command, request[3], request.subspan(5, paramCount)};
    return Responder(state, pcNow).Answer(r);
}

// Uses the computer's current time; the overload above takes the time as an argument, which keeps
// clock replies repeatable.
std::optional<std::vector<std::uint8_t>> RespondToRequest(LoggerState& state,
                                                          std::span<const std::uint8_t> request) {
    return RespondToRequest(state, request, std::time(nullptr));
}

}  // namespace ravex::sim
