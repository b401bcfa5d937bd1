// The 90-byte GPRS parameter block and the frames that carry it.
//
// Block layout (positions in the 97-byte frame; the same in the write request
// and in the read reply):
//    5  4  server IP (DNS server IP when the domain flag is set), first field first
//    9  2  port, low byte first
//   11  2  instrument ID, low byte first
//   13  1  send enable
//   14  1  number of phone numbers present
//   15 33  three phone slots of 11 bytes, one digit value 0..9 per byte
//   48  1  length of the alarm name in bytes (2 per UTF-16 unit)
//   49 20  alarm name, UTF-16 units high byte first
//   69  1  domain flag
//   70  1  length of the domain in bytes, 0..24
//   71 24  domain, one byte per character
//
// Everything here is pure; the panel only reads and writes its controls.
#pragma once

#include "protocol/frame.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ravex::protocol {


inline constexpr int kReadReplyLength = 97;

inline constexpr int kPhoneSlots = 3;
inline constexpr int kPhoneDigits = 11;
inline constexpr int kAlarmNameUnits = 10;
inline constexpr int kDomainBytes = 24;
// Port and ID edits take values up to this; 65536 itself travels as 00 00.
// Port and ID travel as 16 bits; 65536 would arrive as 0.
inline constexpr int kMaxPortOrId = 65535;

// Messages of this panel that the other commands do not share.
inline constexpr char kMsgReadSucceeded[] = "数据读取成功";
inline constexpr char kMsgPortTooLarge[] = "端口号应在0到65535之间";
inline constexpr char kMsgIdTooLarge[] = "仪器ID号应在0到65535之间";
inline constexpr char kMsgDomainNotSendable[] = "域名地址含有无法发送的字符";

// The fields a write sends and a read gives back alike. The texts are
// UTF-16, as the edits hold them.
struct GprsFields {
    std::array<std::uint8_t, 4> serverIp{};
    bool sendEnabled = false;
    std::array<std::u16string, kPhoneSlots> phones;
    std::u16string alarmName;
    bool useDomain = false;
    std::u16string domain;
    bool operator==(const GprsFields&) const = default;
};

// A write as the operator typed it: port and ID are the edits' texts (UTF-8),
// checked and read as integers by BuildWriteGprsRequest.
struct GprsParams : GprsFields {
    std::string port;
    std::string deviceId;
    bool operator==(const GprsParams&) const = default;
};

// What a read gives back: port and ID as the numbers the block carries.
struct GprsReading : GprsFields {
    std::uint16_t port = 0;
    std::uint16_t deviceId = 0;
    bool operator==(const GprsReading&) const = default;
};

// C1 00 1A 00 00 55 30: the GPRS commands always go to address 0.
Bytes BuildReadGprsRequest();

// Why a write is not sent. Checked in this order; the first one wins.
enum class WriteRefusal {
    PortTooLarge,       // port text reads outside 0..65535
    IdTooLarge,         // ID text reads outside 0..65535
    DomainNotSendable,  // a domain character to be sent is above U+00FF
};
const char* RefusalMessage(WriteRefusal refusal);

struct WriteGprsRequest {
    Bytes frame;  // 97 bytes; empty when refused
    std::optional<WriteRefusal> refusal;
};

// The 97-byte write (count byte 0x5B, address 0). Only phones of exactly 11
// units are sent, packed from the first slot on. At most 10 units of the name
// are sent (9 when the tenth would split a surrogate pair), and the length
// byte always matches what was sent. At most 24 domain characters are sent.
WriteGprsRequest BuildWriteGprsRequest(const GprsParams& params);

// The fields of a 97-byte read reply; nullopt for any other length. A phone
// slot starting with three zero bytes is empty, any other one the decimal
// digits of its bytes cut to 11; name and domain end at their first zero,
// after at most 10 units and 24 bytes whatever their length bytes say.
std::optional<GprsReading> DecodeGprsReply(ReplyBytes reply);

}  // namespace ravex::protocol
