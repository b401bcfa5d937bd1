// Arbitrary edit and cell texts into every parser of typed numbers, and into
// the write requests built from them.
//
// Byte 0 picks what is fuzzed; the rest goes through FuzzedDataProvider. The
// number readings are compared with the C library (strtod, strtoll in the "C"
// locale) on texts made only of characters both read the same way. Every
// write built from texts must be a well-formed request, and, since each write
// has the layout of the matching read reply, reading it back must give what
// the texts said, after the documented truncations.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <iconv.h>

#include "protocol/device_requests.h"
#include "protocol/gprs_params.h"
#include "protocol/export_format.h"
#include "protocol/label_requests.h"
#include "protocol/frame.h"

using namespace ravex;

namespace {

// Trapping ends the process at the failed check, so the fuzzer keeps the input that caused it.
// Unlike assert, it does not depend on NDEBUG.
void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

using Bytes = std::vector<std::uint8_t>;

// Start, count, end mark and checksum of a request with `params` parameter bytes.
void CheckRequestFrame(const Bytes& frame, protocol::CommandCode command, std::size_t params,
                       std::uint8_t address) {
    // The size goes first because the checks below index up to byte 4 and back from the end. An
    // empty table has zero parameters and is still a full frame of kFrameOverhead bytes.
    Check(frame.size() == params + protocol::kFrameOverhead);
    Check(frame[0] == protocol::kRequestStart && frame[1] == address);
    Check(frame[2] == protocol::ToByte(command));
    Check(frame[4] == static_cast<std::uint8_t>(params));
    Check(frame[frame.size() - 2] == protocol::kEndMark);
    // The sum covers everything before the last byte, the end mark included, hence size minus one.
    Check(frame.back() ==
          protocol::ComputeFrameChecksum(frame.data(), static_cast<int>(frame.size()) - 1));
}

// Drops the parser's verdict on purpose: a text such as "12a" counts as 12 and a blank one as 0,
// so the expected values below rest on the same lenient reading.
double DecimalOf(std::string_view text) {
    double value = 0.0;
    (void)protocol::ParseDecimalText(text, value);
    return value;
}

// Each byte as one of the characters a decimal edit text is made of, plus one
// that ends a number. Letters that start "inf", "nan" or "0x" are left out:
// strtod reads those, the edits do not.
std::string DecimalAlphabetText(const std::string& bytes) {
    // The byte modulo the 18 characters picks one: 'A' is 65, 65 % 18 is 11, and index 11 is '-'.
    static constexpr std::string_view kAlphabet = "0123456789+-.eE \ta";
    std::string text;
    for (const char c : bytes) {
        // Without the cast, a byte above 0x7F would map differently depending on whether char is
        // signed.
        text.push_back(kAlphabet[static_cast<unsigned char>(c) % kAlphabet.size()]);
    }
    return text;
}

// Compares ParseDecimalText with strtod twice over: the value it stores, and its verdict on
// whether the text is a number from end to end. Half of the inputs are mapped onto the decimal
// alphabet, so that most bytes are not spent on texts that cannot be compared.
void FuzzDecimal(FuzzedDataProvider& in) {
    const bool mapped = in.ConsumeBool();
    const std::string raw = in.ConsumeRemainingBytesAsString();
    // The raw text is parsed and encoded before the filter below, so bytes outside the alphabet
    // reach both functions too, even though their result is not compared.
    double rawValue = 0.0;
    (void)protocol::ParseDecimalText(raw, rawValue);
    (void)protocol::EncodeTenths16(rawValue);
    // A zero byte is outside this set as well, so the text compared below has none and strtod sees
    // its full length through c_str().
    if (!mapped && raw.find_first_not_of("0123456789+-.eE \ta") != std::string::npos) {
        return;
    }
    const std::string text = mapped ? DecimalAlphabetText(raw) : raw;
    // Starts at a value strtod would not give for an empty or unreadable text. A parser that left
    // its output untouched there would show -1 instead of the expected 0.
    double value = -1.0;
    const bool whole = protocol::ParseDecimalText(text, value);

    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double expected = std::strtod(start, &end);
    // Exact equality is enough: the alphabet cannot spell a NaN, and an overflowing text such as
    // "1e999" must give the same infinity on both sides.
    Check(value == expected);
    const std::size_t firstNonBlank = text.find_first_not_of(" \t");
    const char first = firstNonBlank == std::string::npos ? '\0' : text[firstNonBlank];
    const bool onlyBlanksAfter =
        std::string_view(end).find_first_not_of(" \t") == std::string_view::npos;
    // Blanks may follow the number, nothing else. A zero counts as typed when the first non-blank
    // character is '0': "0.0" is whole, while "", "-" and also "-0" or ".0" are not. The second
    // condition is what rejects the empty text, since nothing but blanks follows it either.
    Check(whole == (onlyBlanksAfter && !(expected == 0.0 && first != '0')));
}

// ParseEditInteger saturates at the int range, so the wider result is clamped to match:
// "99999999999" becomes 2147483647. Still longer texts saturate inside strtoll first and clamp to
// the same ends. A text without digits gives 0.
long long StrtollOf(const std::string& text) {
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    return std::clamp<long long>(v, INT_MIN, INT_MAX);
}

// Needs no filter like the one in FuzzDecimal: in base 10 strtoll knows no prefixes or words, so
// arbitrary bytes can be compared as they are. The mapped alphabet holds all six blanks that
// strtoll skips in the "C" locale.
void FuzzInteger(FuzzedDataProvider& in) {
    const bool mapped = in.ConsumeBool();
    std::string text = in.ConsumeRemainingBytesAsString();
    if (mapped) {
        static constexpr std::string_view kAlphabet = "0123456789 \t\n\v\f\r+-a";
        for (char& c : text) {
            c = kAlphabet[static_cast<unsigned char>(c) % kAlphabet.size()];
        }
    }
    // The C library reads the same, up to the first zero byte and beyond it alike.
    Check(protocol::ParseEditInteger(text) == StrtollOf(text));
}

// Follows two pairs of typed limits through the order check, the range check, the write and the
// read back. The order of the Consume calls is part of the input format: changing it gives saved
// inputs another meaning.
void FuzzChannelLimits(FuzzedDataProvider& in) {
    // Counts 0 and 3 are there for the "more than one channel" rule: with 0 or 1 the second pair
    // must not matter, whatever its texts say.
    const int channelCount = in.ConsumeIntegralInRange(0, 3);
    const auto group = in.ConsumeBool() ? protocol::LimitGroup::Control : protocol::LimitGroup::Alarm;
    const int channel = in.ConsumeIntegralInRange(1, 2);
    const auto address = in.ConsumeIntegral<std::uint8_t>();
    const std::string upper1 = in.ConsumeRandomLengthString(40);
    const std::string lower1 = in.ConsumeRandomLengthString(40);
    const std::string upper2 = in.ConsumeRandomLengthString(40);
    const std::string lower2 = in.ConsumeRemainingBytesAsString();

    const protocol::ChannelLimits c1 = protocol::ParseChannelLimits(upper1, lower1);
    const protocol::ChannelLimits c2 = protocol::ParseChannelLimits(upper2, lower2);
    const auto order = protocol::CheckLimitOrder(c1, c2, channelCount);
    // Channel 1 is reported first even when both pairs are reversed. Equal limits pass, because
    // the comparison is strict.
    if (c1.lower > c1.upper) {
        Check(order == std::optional<std::string>(protocol::kMsgChannel1UpperBelowLower));
    } else if (channelCount > 1 && c2.lower > c2.upper) {
        Check(order == std::optional<std::string>(protocol::kMsgChannel2UpperBelowLower));
    } else {
        Check(!order.has_value());
    }
    // Values the field cannot carry are refused before the order is looked at;
    // whatever passes goes out as the tenths typed.
    const auto refusal = protocol::CheckLimits(c1, c2, channelCount);
    const bool fits = protocol::FitsTenths16(c1.upper) && protocol::FitsTenths16(c1.lower) &&
                      (channelCount <= 1 || (protocol::FitsTenths16(c2.upper) && protocol::FitsTenths16(c2.lower)));
    // When the values fit, CheckLimits must answer just as CheckLimitOrder does. When one does not
    // fit, it must refuse with a message of its own, even if the order is wrong too.
    Check(fits ? refusal == order : refusal.has_value() && refusal != order);
    if (!refusal) {
        for (const double v : {c1.upper, c1.lower}) {
            // Tenths are cut toward zero, not rounded: 25.19 goes out as 251 and -0.55 as -5. The
            // cast to signed brings back the sign that the 16-bit field carries.
            Check(static_cast<std::int16_t>(protocol::EncodeTenths16(v)) == std::trunc(v * 10.0));
        }
    }

    // Built even after a refusal, so the encoder also meets values that do not fit. The checks
    // below therefore compare with EncodeTenths16 and not with the typed value.
    const Bytes write = protocol::BuildWriteLimitsRequest(group, address, channel, c1);
    CheckRequestFrame(write,
                      group == protocol::LimitGroup::Alarm ? protocol::CommandCode::WriteAlarmLimits
                                                           : protocol::CommandCode::WriteControlLimits,
                      4, address);
    Check(write[3] == channel);
    // The frame carries the lower limit first, while ParseChannelLimits takes the upper one first.
    // A swap between the two would show here.
    Check(protocol::GetLe16(&write[5]) == protocol::EncodeTenths16(c1.lower));
    Check(protocol::GetLe16(&write[7]) == protocol::EncodeTenths16(c1.upper));
    // Read back, the limits show as what was sent.
    const auto shown = protocol::DecodeLimitsReply(write);
    Check(shown.has_value());
    Check(static_cast<std::uint16_t>(shown->lower) == protocol::GetLe16(&write[5]));
    Check(static_cast<std::uint16_t>(shown->upper) == protocol::GetLe16(&write[7]));
    // The shown text must encode to the same tenths again. As encoding cuts toward zero, a text
    // whose value times ten fell just short of the whole number would come back one tenth lower.
    Check(protocol::EncodeTenths16(DecimalOf(protocol::TenthsText(shown->lower))) ==
          protocol::GetLe16(&write[5]));
    Check(protocol::EncodeTenths16(DecimalOf(protocol::TenthsText(shown->upper))) ==
          protocol::GetLe16(&write[7]));
}

// Mirrors the order of the refusals: the interval first, then a capacity that is not positive,
// then one that is too large. Each refusal returns, so a write is built from accepted values alone
// and must read back exactly.
void FuzzRecordParams(FuzzedDataProvider& in) {
    const auto unit = in.ConsumeBool() ? protocol::RecordUnit::Hours : protocol::RecordUnit::Minutes;
    const auto address = in.ConsumeIntegral<std::uint8_t>();
    const int interval = protocol::ParseEditInteger(in.ConsumeRandomLengthString(24));
    const int capacity = protocol::ParseEditInteger(in.ConsumeRemainingBytesAsString());
    const bool hours = unit == protocol::RecordUnit::Hours;

    const auto refusal = protocol::CheckRecordParams(unit, interval, capacity);
    // Hours run from 1 to 23 and minutes from 1 to 59, so an interval of 30 passes in minutes and
    // is refused in hours.
    const bool intervalOk = interval >= 1 && interval <= (hours ? 23 : 59);
    if (!intervalOk) {
        Check(refusal == std::optional<std::string>(hours ? protocol::kMsgHourIntervalOutOfRange
                                                          : protocol::kMsgMinuteIntervalOutOfRange));
        return;
    }
    if (capacity <= 0) {
        Check(refusal == std::optional<std::string>(protocol::kMsgCapacityNotPositive));
        return;
    }
    if (capacity > protocol::kSignMagnitudeMax) {
        Check(refusal == std::optional<std::string>(protocol::kMsgCapacityTooLarge));
        return;
    }
    Check(!refusal.has_value());
    const Bytes write = protocol::BuildWriteRecordParamsRequest(address, unit, interval, capacity);
    CheckRequestFrame(write, protocol::CommandCode::WriteRecordParams, hours ? 4 : 3, address);
    // The decoder is not told the unit. It takes it from the length of the frame, which has one
    // parameter byte more for hours.
    const auto reading = protocol::DecodeRecordParamsReply(write);
    Check(reading.has_value() && reading->unit == unit);
    Check(reading->interval == interval);
    Check(reading->capacity == capacity);
}

void FuzzLabelIdMap(FuzzedDataProvider& in) {
    const auto address = in.ConsumeIntegral<std::uint8_t>();
    const std::size_t rowCount = in.ConsumeIntegralInRange<std::size_t>(0, 25);
    std::vector<protocol::IdMapRow> rows(rowCount);
    for (auto& row : rows) {
        row.address = in.ConsumeRandomLengthString(16);
        row.id = in.ConsumeRandomLengthString(16);
    }
    const Bytes frame = protocol::BuildWriteIdMapRequest(address, rows);
    // Rows past kMaxPoints are left out without a refusal, so the expected count is capped the
    // same way. With no rows the frame carries a count of 0 and decodes to no entries.
    const std::size_t sent = std::min<std::size_t>(rowCount, protocol::kMaxPoints);
    // Three bytes go out per row: the address, then the low and the high byte of the id.
    CheckRequestFrame(frame, protocol::CommandCode::WriteLabelIdMap, 3 * sent, address);
    // The table read has the layout of the write.
    const auto entries = protocol::DecodeIdMapEntries(frame, static_cast<int>(frame.size()));
    Check(entries.size() == sent);
    for (std::size_t i = 0; i < sent; ++i) {
        const int id = protocol::ParseEditInteger(rows[i].id);
        Check(entries[i].address == (protocol::ParseEditInteger(rows[i].address) & 0xFF));
        // An id of 700 goes out as 188 and 2. Division, unlike a shift, rounds toward zero, so -1
        // gives 255 and 0, not 255 and 255.
        Check(entries[i].idLow == (id & 0xFF) && entries[i].idHigh == ((id / 256) & 0xFF));
    }
}

// The request is either a frame or the first reversed row, by zero-based index. The expected row
// is worked out here first, over the rows that would be sent: a reversed row past kMaxPoints must
// not cause a refusal.
void FuzzLabelLimits(FuzzedDataProvider& in) {
    const auto address = in.ConsumeIntegral<std::uint8_t>();
    const auto kind = in.ConsumeBool() ? protocol::LimitKind::Humidity : protocol::LimitKind::Temperature;
    const std::size_t rowCount = in.ConsumeIntegralInRange<std::size_t>(0, 25);
    std::vector<protocol::LimitRow> rows(rowCount);
    for (auto& row : rows) {
        row.upper = in.ConsumeRandomLengthString(16);
        row.lower = in.ConsumeRandomLengthString(16);
    }
    const std::size_t sent = std::min<std::size_t>(rowCount, protocol::kMaxPoints);
    std::optional<int> firstOutOfOrder;
    for (std::size_t i = 0; i < sent && !firstOutOfOrder; ++i) {
        // The typed values are compared, not their tenths: upper 5.01 with lower 5.04 is refused
        // although both would go out as 50. An empty upper text counts as 0 and so lies below a
        // lower limit of 1.
        if (DecimalOf(rows[i].upper) < DecimalOf(rows[i].lower)) {
            firstOutOfOrder = static_cast<int>(i);
        }
    }
    const auto built = protocol::BuildWriteLabelLimitsRequest(address, kind, rows);
    if (firstOutOfOrder) {
        Check(std::holds_alternative<protocol::LimitOrderRefusal>(built));
        Check(std::get<protocol::LimitOrderRefusal>(built).row == *firstOutOfOrder);
        return;
    }
    Check(std::holds_alternative<Bytes>(built));
    const Bytes& frame = std::get<Bytes>(built);
    CheckRequestFrame(frame,
                      kind == protocol::LimitKind::Temperature ? protocol::CommandCode::WriteLabelTempLimits
                                                            : protocol::CommandCode::WriteLabelHumLimits,
                      4 * sent, address);
    const auto entries = protocol::DecodeLimitEntries(frame, static_cast<int>(frame.size()));
    Check(entries.size() == sent);
    for (std::size_t i = 0; i < sent; ++i) {
        // The range is not checked on this path, so the entry is held against what EncodeTenths16
        // makes of the text, compared as raw 16-bit patterns.
        Check(static_cast<std::uint16_t>(entries[i].lower) ==
              protocol::EncodeTenths16(DecimalOf(rows[i].lower)));
        Check(static_cast<std::uint16_t>(entries[i].upper) ==
              protocol::EncodeTenths16(DecimalOf(rows[i].upper)));
    }
}

// Takes a digit about half of the time if asked to, otherwise an arbitrary unit, which may be zero
// or a lone surrogate.
std::u16string ConsumeUtf16(FuzzedDataProvider& in, std::size_t maxUnits, bool digitsMostly) {
    const std::size_t units = in.ConsumeIntegralInRange<std::size_t>(0, maxUnits);
    std::u16string s;
    // An exhausted provider keeps returning its lowest value, so without the second condition the
    // string would be filled up with zero units.
    for (std::size_t k = 0; k < units && in.remaining_bytes() > 0; ++k) {
        if (digitsMostly && in.ConsumeBool()) {
            s.push_back(static_cast<char16_t>(u'0' + in.ConsumeIntegralInRange(0, 9)));
        } else {
            s.push_back(in.ConsumeIntegral<char16_t>());
        }
    }
    return s;
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// Text fields read back end at the first zero unit. Without one, find returns npos and substr
// keeps the whole string.
std::u16string UpToZero(std::u16string s) { return s.substr(0, s.find(u'\0')); }

void FuzzGprsWrite(FuzzedDataProvider& in) {
    protocol::GprsParams p;
    for (auto& b : p.serverIp) {
        b = in.ConsumeIntegral<std::uint8_t>();
    }
    p.sendEnabled = in.ConsumeBool();
    p.useDomain = in.ConsumeBool();
    p.port = in.ConsumeRandomLengthString(16);
    p.deviceId = in.ConsumeRandomLengthString(16);
    for (auto& phone : p.phones) {
        phone = ConsumeUtf16(in, 13, true);
    }
    p.alarmName = ConsumeUtf16(in, 12, false);
    // Domains as typed: mostly Latin-1, now and then a wider character.
    const std::size_t domainUnits = in.ConsumeIntegralInRange<std::size_t>(0, 30);
    for (std::size_t k = 0; k < domainUnits && in.remaining_bytes() > 0; ++k) {
        // About one unit in eight is drawn from the full 16 bits. Were wide characters more
        // frequent, nearly every longer domain would be refused and few frames would be built.
        p.domain.push_back(in.ConsumeIntegralInRange(0, 7) == 0
                               ? in.ConsumeIntegral<char16_t>()
                               : static_cast<char16_t>(in.ConsumeIntegral<std::uint8_t>()));
    }

    const int port = protocol::ParseEditInteger(p.port);
    const int id = protocol::ParseEditInteger(p.deviceId);
    // Cut before the test for wide characters: one that lies past kDomainBytes is not sent and
    // must not cause a refusal.
    const std::u16string domainSent = p.domain.substr(0, protocol::kDomainBytes);
    const bool domainOk =
        std::none_of(domainSent.begin(), domainSent.end(), [](char16_t c) { return c > 0xFF; });

    const protocol::WriteGprsRequest write = protocol::BuildWriteGprsRequest(p);
    // The port is judged before the id and the id before the domain, so with several bad fields
    // the first one names the refusal. Negative numbers share the refusal for too large ones.
    if (port < 0 || port > protocol::kMaxPortOrId) {
        Check(write.refusal == protocol::WriteRefusal::PortTooLarge);
    } else if (id < 0 || id > protocol::kMaxPortOrId) {
        Check(write.refusal == protocol::WriteRefusal::IdTooLarge);
    } else if (!domainOk) {
        Check(write.refusal == protocol::WriteRefusal::DomainNotSendable);
    } else {
        Check(!write.refusal.has_value());
    }
    if (write.refusal) {
        // A refused write must leave no frame that a caller could send by mistake, and must have a
        // message to show.
        Check(write.frame.empty());
        Check(*protocol::RefusalMessage(*write.refusal) != '\0');
        return;
    }

    const Bytes& f = write.frame;
    Check(f.size() == static_cast<std::size_t>(protocol::kGprsFrameLength));
    // CheckRequestFrame does not fit here: the count byte is a fixed constant and the address byte
    // is 0.
    Check(f[0] == protocol::kRequestStart && f[1] == 0 && f[4] == protocol::kGprsWriteAnnouncedCount);
    Check(f[95] == protocol::kEndMark && f[96] == protocol::ComputeFrameChecksum(f.data(), 96));
    // A phone counts as complete by its length alone; its units need not be digits.
    const std::size_t complete = static_cast<std::size_t>(
        std::count_if(p.phones.begin(), p.phones.end(),
                      [](const std::u16string& s) { return s.size() == protocol::kPhoneDigits; }));
    Check(f[14] == complete);

    // The write read back: the layout of the 97-byte reply.
    const auto back = protocol::DecodeGprsReply(f);
    Check(back.has_value());
    Check(back->serverIp == p.serverIp);
    // What two bytes on the wire can carry, low byte first: 8080 is sent as 144 and 31, and 144 +
    // 256 * 31 is 8080 again.
    const auto wire = [](int v) {
        return static_cast<std::uint8_t>(v) + 256 * static_cast<std::uint8_t>(v / 256);
    };
    Check(back->port == wire(port));
    Check(back->deviceId == wire(id));
    Check(back->sendEnabled == p.sendEnabled && back->useDomain == p.useDomain);
    std::u16string name = p.alarmName.substr(0, protocol::kAlarmNameUnits);
    // A name must not end in half of a surrogate pair. This covers a pair split by the cut as well
    // as a lone high surrogate typed at the end.
    if (!name.empty() && IsHighSurrogate(name.back())) {
        name.pop_back();
    }
    // The length byte counts bytes, two per unit, and includes zero units inside the name, whereas
    // the name read back stops at the first of them.
    Check(f[48] == 2 * name.size());
    Check(back->alarmName == UpToZero(name));
    Check(f[70] == domainSent.size());
    Check(back->domain == UpToZero(domainSent));
    // Complete phones are packed to the front, so a short one between two complete ones leaves no
    // gap, and the slots from this count on read back empty.
    for (std::size_t s = complete; s < static_cast<std::size_t>(protocol::kPhoneSlots); ++s) {
        Check(back->phones[s].empty());
    }
}

// Converts with iconv in one go; nullopt when the bytes do not convert.
std::optional<std::string> Convert(const char* to, const char* from, const std::string& text) {
    const iconv_t cd = iconv_open(to, from);
    // An unknown encoding ends up as nullopt too, just like bad text, so FuzzGbk needs an iconv
    // that knows CP936.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    // Four bytes per input byte is more than either direction used here needs, so a failure means
    // bad text and not a full buffer.
    std::string out(text.size() * 4 + 8, '\0');
    char* inPtr = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    const std::size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // A sequence broken off at the end counts as a failure as well, not just an invalid one.
    if (r == static_cast<std::size_t>(-1) || inLeft != 0) {
        return std::nullopt;
    }
    out.resize(out.size() - outLeft);
    return out;
}

// Checks EncodeGbk against iconv as an independent judge: its output must be valid GBK for
// arbitrary input, and lossless for text that GBK can hold.
void FuzzGbk(FuzzedDataProvider& in) {
    const std::size_t cut = in.ConsumeIntegral<std::uint16_t>();
    const std::string text = in.ConsumeRemainingBytesAsString();
    const std::string gbk = protocol::EncodeGbk(text);
    // Every character is one or two GBK bytes; what cannot be written costs a '?'.
    Check(gbk.size() <= text.size());
    Check(Convert("UTF-8", "CP936", gbk).has_value());
    if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
        Check(gbk == text);
    }
    // A broken sequence costs only its own bytes: an ASCII byte after it survives.
    const std::size_t at = std::min(cut, text.size());
    const std::string head = text.substr(0, at);
    const std::string tail = text.substr(at);
    Check(protocol::EncodeGbk(head + "\n" + tail) ==
          protocol::EncodeGbk(head) + "\n" + protocol::EncodeGbk(tail));
    // Valid UTF-8 that GBK holds comes back whole.
    if (Convert("CP936", "UTF-8", text).has_value()) {
        Check(Convert("UTF-8", "CP936", gbk) == std::optional<std::string>(text));
    }
}

// Filter indexes that stand for no format end the run early. For the others the chosen path must
// stay whole at the front, so a different extension is kept and the right one added behind it.
void FuzzExportPath(FuzzedDataProvider& in) {
    const auto format = protocol::FormatFromFilterIndex(in.ConsumeIntegralInRange(0, 4));
    const std::string chosen = in.ConsumeRemainingBytesAsString();
    if (!format) {
        return;
    }
    const std::string path = protocol::ExportFilePath(chosen, *format);
    Check(path.compare(0, chosen.size(), chosen) == 0);
    Check(protocol::FileNameExtension(path) == protocol::FormatExtension(*format));
    // Either nothing is added or exactly four characters are, so a path of 10 characters ends up
    // with 10 or 14.
    Check(path == chosen || path.size() == chosen.size() + 4);
}

}  // namespace

// An empty input has no selector byte to read, hence the early return.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    // The provider copies nothing; the pieces it hands out are exact-size strings.
    FuzzedDataProvider in(data + 1, size - 1);
    // Renumbering the cases would send saved inputs to other targets. Remainder 9 falls to the
    // default, which gives the decimal reading two shares of the ten.
    switch (data[0] % 10) {
        case 0:
            FuzzDecimal(in);
            break;
        case 1:
            FuzzInteger(in);
            break;
        case 2:
            FuzzChannelLimits(in);
            break;
        case 3:
            FuzzRecordParams(in);
            break;
        case 4:
            FuzzLabelIdMap(in);
            break;
        case 5:
            FuzzLabelLimits(in);
            break;
        case 6:
            FuzzGprsWrite(in);
            break;
        case 7:
            FuzzGbk(in);
            break;
        case 8:
            FuzzExportPath(in);
            break;
        default:
            FuzzDecimal(in);  // the reading every value edit goes through
            break;
    }
    return 0;
}
