#include "protocol/gprs_params.h"

#include <algorithm>

#include "protocol/frame.h"

namespace ravex::protocol {

namespace {

using protocol::CommandCode;

// Positions in the 97-byte frame.
constexpr int kIpAt = 5;
constexpr int kPortAt = 9;
constexpr int kIdAt = 11;
constexpr int kSendEnableAt = 13;
constexpr int kPhoneCountAt = 14;
constexpr int kPhonesAt = 15;
constexpr int kNameLengthAt = 48;
constexpr int kNameAt = 49;
constexpr int kDomainFlagAt = 69;
constexpr int kDomainLengthAt = 70;
constexpr int kDomainAt = 71;
constexpr int kBlockEnd = kDomainAt + kDomainBytes;
static_assert(kBlockEnd - protocol::kHeadLength == protocol::kGprsBlockLength);
static_assert(kNameAt + 2 * kAlarmNameUnits == kDomainFlagAt);
static_assert(kPhonesAt + kPhoneSlots * kPhoneDigits == kNameLengthAt);

constexpr std::uint8_t kWireAddress = 0;

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// Port and ID: the edit's integer, kept in two bytes after the range check.
// The high byte is the quotient by 256 truncated toward zero, as the loggers
// have always been sent it.
void PutNumber(std::uint8_t* at, int value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value / 256);
}

}  // namespace

Bytes BuildReadGprsRequest() {
    return protocol::BuildRequestFrame(kWireAddress, CommandCode::ReadGprsParams, 0x00);
}

const char* RefusalMessage(WriteRefusal refusal) {
    switch (refusal) {
        case WriteRefusal::PortTooLarge:
            return kMsgPortTooLarge;
        case WriteRefusal::IdTooLarge:
            return kMsgIdTooLarge;
        case WriteRefusal::DomainNotSendable:
            return kMsgDomainNotSendable;
    }
    return "";
}

WriteGprsRequest BuildWriteGprsRequest(const GprsParams& params) {
    const int port = protocol::ParseEditInteger(params.port);
    if (port < 0 || port > kMaxPortOrId) {
        return {{}, WriteRefusal::PortTooLarge};
    }
    const int id = protocol::ParseEditInteger(params.deviceId);
    if (id < 0 || id > kMaxPortOrId) {
        return {{}, WriteRefusal::IdTooLarge};
    }
    // One byte per domain character: anything above Latin-1 would arrive as
    // some other character, so it is not sent at all.
    const std::size_t domainLength =
        std::min(params.domain.size(), static_cast<std::size_t>(kDomainBytes));
    const auto sent = params.domain.begin() + static_cast<std::ptrdiff_t>(domainLength);
    if (std::any_of(params.domain.begin(), sent, [](char16_t c) { return c > 0xFF; })) {
        return {{}, WriteRefusal::DomainNotSendable};
    }

    // The block as it sits in the frame, positions counted from the frame start.
    std::array<std::uint8_t, kBlockEnd> f{};
    std::copy(params.serverIp.begin(), params.serverIp.end(), f.begin() + kIpAt);
    PutNumber(&f[kPortAt], port);
    PutNumber(&f[kIdAt], id);
    f[kSendEnableAt] = params.sendEnabled ? 1 : 0;

    // Only complete numbers are sent; the ones after a left-out number move up.
    int kept = 0;
    for (const std::u16string& phone : params.phones) {
        if (phone.size() != static_cast<std::size_t>(kPhoneDigits)) {
            continue;
        }
        std::uint8_t* slot = &f[static_cast<std::size_t>(kPhonesAt + kept * kPhoneDigits)];
        for (int k = 0; k < kPhoneDigits; ++k) {
            slot[k] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(phone[k]) - 0x30);
        }
        ++kept;
    }
    f[kPhoneCountAt] = static_cast<std::uint8_t>(kept);

    std::size_t units =
        std::min(params.alarmName.size(), static_cast<std::size_t>(kAlarmNameUnits));
    // Half a surrogate pair would reach the logger as a broken character; the
    // edit's own 10-unit limit can leave one at the end.
    if (units > 0 && IsHighSurrogate(params.alarmName[units - 1])) {
        --units;
    }
    f[kNameLengthAt] = static_cast<std::uint8_t>(2 * units);
    for (std::size_t k = 0; k < units; ++k) {
        f[kNameAt + 2 * k] = static_cast<std::uint8_t>(params.alarmName[k] >> 8);
        f[kNameAt + 2 * k + 1] = static_cast<std::uint8_t>(params.alarmName[k] & 0xFF);
    }

    f[kDomainFlagAt] = params.useDomain ? 1 : 0;
    f[kDomainLengthAt] = static_cast<std::uint8_t>(domainLength);
    for (std::size_t k = 0; k < domainLength; ++k) {
        f[kDomainAt + k] = static_cast<std::uint8_t>(params.domain[k]);
    }

    const std::span<const std::uint8_t> block(f.begin() + protocol::kHeadLength, f.end());
    return {protocol::BuildRequestFrame(kWireAddress, CommandCode::WriteGprsParams, 0x00, block,
                                    protocol::kGprsWriteAnnouncedCount),
            std::nullopt};
}

std::optional<GprsReading> DecodeGprsReply(ReplyBytes reply) {
    if (reply.size() != static_cast<std::size_t>(kReadReplyLength)) {
        return std::nullopt;
    }
    const std::uint8_t* r = reply.data();
    GprsReading p;
    std::copy(r + kIpAt, r + kIpAt + 4, p.serverIp.begin());
    p.port = protocol::GetLe16(r + kPortAt);
    p.deviceId = protocol::GetLe16(r + kIdAt);
    p.sendEnabled = r[kSendEnableAt] != 0;

    // The count byte is not trusted: a slot is empty when it starts with three zeros.
    for (int s = 0; s < kPhoneSlots; ++s) {
        const std::uint8_t* slot = r + kPhonesAt + s * kPhoneDigits;
        if (slot[0] == 0 && slot[1] == 0 && slot[2] == 0) {
            continue;
        }
        std::u16string digits;
        for (int k = 0; k < kPhoneDigits; ++k) {
            for (const char c : std::to_string(slot[k])) {
                digits.push_back(static_cast<char16_t>(c));
            }
        }
        digits.resize(std::min(digits.size(), static_cast<std::size_t>(kPhoneDigits)));
        p.phones[static_cast<std::size_t>(s)] = std::move(digits);
    }

    const int units = std::min(r[kNameLengthAt] / 2, kAlarmNameUnits);
    for (int k = 0; k < units; ++k) {
        const auto unit = static_cast<char16_t>(r[kNameAt + 2 * k] << 8 | r[kNameAt + 2 * k + 1]);
        if (unit == 0) {
            break;
        }
        p.alarmName.push_back(unit);
    }

    p.useDomain = r[kDomainFlagAt] != 0;
    const int domainLength = std::min<int>(r[kDomainLengthAt], kDomainBytes);
    for (int k = 0; k < domainLength && r[kDomainAt + k] != 0; ++k) {
        p.domain.push_back(static_cast<char16_t>(r[kDomainAt + k]));
    }
    return p;
}

}  // namespace ravex::protocol
