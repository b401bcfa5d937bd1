// Arbitrary bytes into the GPRS parameter reply, and what the panel writes
// back after showing it.
//
// The reply is decoded as it came (refused unless 97 bytes) and cut or
// zero-padded to 97 bytes. The decoded fields, written back unchanged, must
// give a frame whose block decodes to the same fields, with the two changes
// the write rules make: the phones move up into the first slots, and a name
// ending in a high surrogate loses it. A second read-and-write then changes
// nothing more, unless that rule has uncovered another high surrogate.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/device_requests.h"
#include "protocol/gprs_params.h"
#include "protocol/frame.h"

using namespace ravex;
using namespace ravex::protocol;

namespace {

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// What the panel's controls hold after showing `read`, as a write takes them.
GprsParams Shown(const GprsReading& read) {
    GprsParams p;
    static_cast<GprsFields&>(p) = read;
    p.port = FormatInteger(read.port);
    p.deviceId = FormatInteger(read.deviceId);
    return p;
}

// What a write of `p` must read back as.
GprsReading AsWritten(const GprsReading& read) {
    GprsReading p = read;
    std::array<std::u16string, kPhoneSlots> packed;
    std::size_t kept = 0;
    for (const auto& phone : p.phones) {
        if (!phone.empty()) {
            packed[kept++] = phone;
        }
    }
    p.phones = packed;
    if (!p.alarmName.empty() && IsHighSurrogate(p.alarmName.back())) {
        p.alarmName.pop_back();
    }
    return p;
}

void CheckWriteEnvelope(const Bytes& frame) {
    Check(frame.size() == static_cast<std::size_t>(protocol::kGprsFrameLength));
    Check(frame[0] == protocol::kRequestStart && frame[1] == 0x00);
    Check(frame[2] == protocol::ToByte(protocol::CommandCode::WriteGprsParams) && frame[3] == 0x00);
    Check(frame[4] == protocol::kGprsWriteAnnouncedCount);
    Check(frame[95] == protocol::kEndMark && frame[96] == protocol::ComputeFrameChecksum(frame.data(), 96));
}

void CheckReply(const Bytes& reply) {
    const auto decoded = DecodeGprsReply(reply);
    Check(decoded.has_value() == (reply.size() == kReadReplyLength));
    if (!decoded) {
        return;
    }
    const GprsReading& p = *decoded;
    Check(p.alarmName.size() <= static_cast<std::size_t>(kAlarmNameUnits));
    Check(p.domain.size() <= static_cast<std::size_t>(kDomainBytes));
    Check(p.alarmName.find(u'\0') == std::u16string::npos);
    Check(p.domain.find(u'\0') == std::u16string::npos);
    for (std::size_t s = 0; s < p.phones.size(); ++s) {
        const std::uint8_t* slot = &reply[15 + kPhoneDigits * s];
        const bool empty = slot[0] == 0 && slot[1] == 0 && slot[2] == 0;
        Check(p.phones[s].size() == (empty ? 0u : static_cast<std::size_t>(kPhoneDigits)));
        for (const char16_t c : p.phones[s]) {
            Check(c >= u'0' && c <= u'9');
        }
    }

    // Everything the decoder gives must be sendable again.
    const WriteGprsRequest write = BuildWriteGprsRequest(Shown(p));
    Check(!write.refusal.has_value());
    CheckWriteEnvelope(write.frame);
    const Bytes& f = write.frame;
    for (std::size_t i = 5; i < 13; ++i) {
        Check(f[i] == reply[i]);  // IP, port and ID travel back as they came
    }
    Check(f[13] == (reply[13] != 0 ? 1 : 0) && f[69] == (reply[69] != 0 ? 1 : 0));
    // A slot of digits goes back byte for byte.
    const GprsReading expected = AsWritten(p);
    for (std::size_t s = 0, kept = 0; s < p.phones.size(); ++s) {
        if (p.phones[s].empty()) {
            continue;
        }
        const std::uint8_t* in = &reply[15 + kPhoneDigits * s];
        const std::uint8_t* out = &f[15 + kPhoneDigits * kept];
        if (std::all_of(in, in + kPhoneDigits, [](std::uint8_t b) { return b <= 9; })) {
            Check(std::equal(in, in + kPhoneDigits, out));
        }
        ++kept;
    }

    // The block of the write decodes to what was shown, written.
    const auto reread = DecodeGprsReply(f);
    Check(reread.has_value());
    Check(*reread == expected);
    Check(f[14] == std::count_if(p.phones.begin(), p.phones.end(),
                                 [](const std::u16string& phone) { return !phone.empty(); }));
    Check(f[48] == 2 * expected.alarmName.size());
    Check(f[70] == expected.domain.size());

    const WriteGprsRequest again = BuildWriteGprsRequest(Shown(*reread));
    Check(!again.refusal.has_value());
    CheckWriteEnvelope(again.frame);
    if (reread->alarmName.empty() || !IsHighSurrogate(reread->alarmName.back())) {
        Check(again.frame == f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Exact-size heap copies so ASan sees any read past the end.
    const Bytes raw(data, data + size);
    CheckReply(raw);
    Bytes fitted(kReadReplyLength, 0);
    std::copy_n(raw.begin(), std::min(raw.size(), fitted.size()), fitted.begin());
    CheckReply(fitted);
    return 0;
}
