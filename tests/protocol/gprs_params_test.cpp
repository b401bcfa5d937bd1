// The GPRS parameter frames: the read request, the decoding of the 97-byte
// reply and the 97-byte write with its refusals.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "protocol/gprs_params.h"
#include "protocol/frame.h"
#include "support/bytes.h"

using namespace ravex::protocol;

namespace ravex::gprs {

// Readable failures: the UTF-16 texts as UTF-8, lone surrogates as \uXXXX.
static std::string Utf8(const std::u16string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        // A high surrogate counts as half of a pair only if a low one follows; the i + 1 test
        // comes first, so a high surrogate in last place never reads past the text. For D840 DC00
        // the sum is 0x10000 + (0x40 << 10) + 0 = U+20000.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            // ++i consumes the low surrogate too; without it the next round would print that unit
            // again as a lone one.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
            out += buf;
            // Skips the encoder below, which would turn a lone surrogate into three bytes that are
            // not valid UTF-8.
            continue;
        }
        // The shortest form that holds c is chosen, with six bits in each continuation byte:
        // U+00E9 gives C3 A9, U+4E2D gives E4 B8 AD, U+20000 gives F0 A0 80 80.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The shared tail of both PrintTo overloads. It starts with a comma and writes the closing brace,
// so a caller must already have opened the brace and printed its own fields.
void PrintFields(const GprsFields& p, std::ostream* os) {
    *os << ", send " << p.sendEnabled << ", phones [\"" << Utf8(p.phones[0]) << "\", \""
        << Utf8(p.phones[1]) << "\", \"" << Utf8(p.phones[2]) << "\"], name \""
        << Utf8(p.alarmName) << "\", domain " << p.useDomain << " \"" << Utf8(p.domain) << "\"}";
}

// GoogleTest picks up PrintTo by argument-dependent lookup when a comparison fails; inside the
// unnamed namespace below it would not be found. Port and ID stand in quotes because they are text
// here, so an empty or padded entry stays visible. int() makes an address byte print as a number
// instead of a character.
void PrintTo(const GprsParams& p, std::ostream* os) {
    *os << "{ip " << int(p.serverIp[0]) << '.' << int(p.serverIp[1]) << '.' << int(p.serverIp[2])
        << '.' << int(p.serverIp[3]) << ", port \"" << p.port << "\", id \"" << p.deviceId << '"';
    PrintFields(p, os);
}

// As above for a decoded reply, where port and ID are numbers and so appear without quotes.
void PrintTo(const GprsReading& p, std::ostream* os) {
    *os << "{ip " << int(p.serverIp[0]) << '.' << int(p.serverIp[1]) << '.' << int(p.serverIp[2])
        << '.' << int(p.serverIp[3]) << ", port " << p.port << ", id " << p.deviceId;
    PrintFields(p, os);
}

namespace {

using test::Hex;

// A reply frame around a 90-byte block; `patches` put bytes at frame positions.
Bytes Reply(const std::vector<std::pair<int, Bytes>>& patches) {
    // Zero-filled, so whatever no patch touches reads as blank. Byte 4 is 0x5A = 90, the size of
    // the block at 5..94; the end mark follows at 95 and the checksum at 96.
    Bytes frame(kReadReplyLength, 0);
    frame[0] = 0xC2;
    frame[2] = 0x1A;
    frame[4] = 0x5A;
    // Positions count from the start of the frame, so block byte n is at n + 5. Nothing checks the
    // range: a patch has to end within the frame, and one that reaches 95 or 96 is overwritten by
    // the lines after the loop.
    for (const auto& [at, bytes] : patches) {
        std::copy(bytes.begin(), bytes.end(), frame.begin() + at);
    }
    frame[95] = 0x55;
    // Has to come last, since the sum covers bytes 0..95 with the patches and the end mark in
    // place.
    frame[96] = protocol::ComputeFrameChecksum(frame.data(), 96);
    return frame;
}

// What an all-zero block reads as.
GprsReading Blank() { return GprsReading{}; }

// The last byte is the low 8 bits of the sum: C1 + 1A + 55 = 0x130, which leaves 0x30.
TEST(GprsRead, RequestIsFixedAndGoesToAddressZero) {
    EXPECT_EQ(BuildReadGprsRequest(), Hex({0xC1, 0x00, 0x1A, 0x00, 0x00, 0x55, 0x30}));
}

// One decoding case: the bytes put into an otherwise zero reply, and the change they must cause in
// a blank reading.
struct ReplyCase {
    const char* what;
    std::vector<std::pair<int, Bytes>> patches;
    std::function<void(GprsReading&)> expect;  // changes from Blank()
};

// Positions used by the patches: IP 5, port 9, ID 11, send flag 13, phone count 14, phone slots of
// 11 bytes at 15, 26 and 37, name length 48 with its units from 49, domain flag 69, domain length
// 70 with its characters at 71..94.
TEST(GprsRead, DecodesEveryFieldOfTheBlock) {
    // Some values traced: 90 1F is 0x1F90 = 8080. A phone byte of 12 prints as "12", so with ten
    // ones after it the text has 12 characters and loses the last. A name length of 5 gives 5 / 2
    // = 2 units, and 40 is held to the 10 units the field has room for.
    const std::vector<ReplyCase> cases = {
        {"all zero", {}, [](GprsReading&) {}},
        {"ip, port and id low byte first",
         {{5, Hex({0xC0, 0xA8, 0x01, 0x0A})}, {9, Hex({0x90, 0x1F})}, {11, Hex({0xFF, 0xFF})}},
         [](GprsReading& p) {
             p.serverIp = {192, 168, 1, 10};
             p.port = 8080;
             p.deviceId = 65535;
         }},
        {"send enable 1", {{13, Hex({1})}}, [](GprsReading& p) { p.sendEnabled = true; }},
        {"send enable other than 1 is checked too", {{13, Hex({2})}},
         [](GprsReading& p) { p.sendEnabled = true; }},
        {"eleven digits in one slot",
         {{15, Hex({1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1})}},
         [](GprsReading& p) { p.phones[0] = u"12345678901"; }},
        {"a slot starting with three zeros is empty, whatever follows",
         {{26, Hex({0, 0, 0, 5, 5, 5, 5, 5, 5, 5, 5})}}, [](GprsReading&) {}},
        {"two leading zeros are part of the number",
         {{37, Hex({0, 0, 5, 1, 2, 3, 4, 5, 6, 7, 8})}},
         [](GprsReading& p) { p.phones[2] = u"00512345678"; }},
        {"a byte above 9 prints in full and the number is cut to 11 characters",
         {{15, Hex({12, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})}},
         [](GprsReading& p) { p.phones[0] = u"12111111111"; }},
        {"the phone count is not trusted",
         {{14, Hex({0})}, {26, Hex({1, 3, 8, 0, 0, 1, 3, 8, 0, 0, 0})}},
         [](GprsReading& p) { p.phones[1] = u"13800138000"; }},
        {"name high byte first", {{48, Hex({4, 0x4E, 0x2D, 0x65, 0x87})}},
         [](GprsReading& p) { p.alarmName = u"中文"; }},
        {"name no longer than its length byte", {{48, Hex({2, 0x4E, 0x2D, 0x65, 0x87})}},
         [](GprsReading& p) { p.alarmName = u"中"; }},
        {"odd name length rounds down", {{48, Hex({5, 0x00, 0x41, 0x00, 0x42, 0x00, 0x43})}},
         [](GprsReading& p) { p.alarmName = u"AB"; }},
        {"name ends at its first zero unit", {{48, Hex({6, 0x00, 0x41, 0x00, 0x00, 0x00, 0x43})}},
         [](GprsReading& p) { p.alarmName = u"A"; }},
        {"surrogate pair counts two units", {{48, Hex({4, 0xD8, 0x40, 0xDC, 0x00})}},
         [](GprsReading& p) { p.alarmName = u"\U00020000"; }},
        {"name length above 20 takes 10 units",
         {{48, Hex({40, 0, 'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0, 'f', 0, 'g', 0, 'h', 0, 'i',
                    0, 'j'})},
          {69, Hex({0, 0})}},
         [](GprsReading& p) { p.alarmName = u"abcdefghij"; }},
        {"domain flag", {{69, Hex({3})}}, [](GprsReading& p) { p.useDomain = true; }},
        {"domain as Latin-1", {{70, Hex({5, 'a', '.', 'c', 0xE9, 0xFF})}},
         [](GprsReading& p) { p.domain = u"a.c\u00E9\u00FF"; }},
        {"domain no longer than its length byte", {{70, Hex({3, 'a', 'b', 'c', 'd'})}},
         [](GprsReading& p) { p.domain = u"abc"; }},
        {"domain ends at a zero byte", {{70, Hex({4, 'a', 0, 'c', 'd'})}},
         [](GprsReading& p) { p.domain = u"a"; }},
        {"domain length 30 takes 24 characters",
         {{70, Hex({30})}, {71, Bytes(24, 'x')}},
         [](GprsReading& p) { p.domain = std::u16string(24, u'x'); }},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts afresh for every case. The whole reading is compared below, so a patch that also
        // disturbs a neighbouring field fails the case.
        GprsReading expected = Blank();
        c.expect(expected);
        const auto decoded = DecodeGprsReply(Reply(c.patches));
        // ASSERT leaves the test here; the next line dereferences the optional, which is undefined
        // when it is empty.
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, expected);
    }
}

TEST(GprsRead, ReplyOfAnyOtherLengthIsRefused) {
    // 96 and 98 are one byte either side of the accepted 97; 0 and 8 stand for an empty and a very
    // short buffer.
    for (const std::size_t length : {0u, 8u, 96u, 98u}) {
        EXPECT_FALSE(DecodeGprsReply(Bytes(length, 0)).has_value()) << length;
    }
}

// The valid starting point of the write tests; several expected byte windows below include its
// values, such as the domain flag 1 at 69, so a change here shifts those too.
GprsParams Typical() {
    GprsParams p;
    p.serverIp = {192, 168, 1, 10};
    p.port = "8080";
    p.deviceId = "300";
    p.sendEnabled = true;
    // Only the second entry has 11 characters. The empty first one and the 10-character third one
    // are left out, so the frame counts one phone and carries it in slot 0.
    p.phones = {u"", u"13800138000", u"1380013800"};
    p.alarmName = u"中文";
    p.useDomain = true;
    p.domain = u"a.cn";
    return p;
}

TEST(GprsWrite, TypicalSettingsGiveTheWholeFrame) {
    // Byte 4 is 0x5B in a write but 0x5A in a reply, although the block fills 5..94 in both.
    Bytes expected = Hex({0xC1, 0x00, 0x19, 0x00, 0x5B,  //
                          0xC0, 0xA8, 0x01, 0x0A,        // IP
                          0x90, 0x1F,                    // port 8080
                          0x2C, 0x01,                    // ID 300
                          0x01,                          // sending
                          0x01,                          // one phone: phone 2 in slot 0
                          1, 3, 8, 0, 0, 1, 3, 8, 0, 0, 0});
    // The bytes so far end at 25, after the first phone slot; this zeroes the two unused slots,
    // 26..47, and brings the name length to 48.
    expected.resize(48, 0);
    // The length 4 counts bytes, not characters: two UTF-16 units, each high byte first, unlike
    // the port and ID.
    for (int b : {0x04, 0x4E, 0x2D, 0x65, 0x87}) {
        expected.push_back(static_cast<std::uint8_t>(b));
    }
    // Zeroes the rest of the name field, 53..68, so that the domain flag lands at 69.
    expected.resize(69, 0);
    // int{'a'} keeps the braced list to one type; a mix of int and char would not compile in a
    // range for.
    for (int b : {0x01, 0x04, int{'a'}, int{'.'}, int{'c'}, int{'n'}}) {
        expected.push_back(static_cast<std::uint8_t>(b));
    }
    // The domain ends at 74; zeros up to 94 put the end mark at 95.
    expected.resize(95, 0);
    expected.push_back(0x55);
    expected.push_back(protocol::ComputeFrameChecksum(expected.data(), 96));

    const WriteGprsRequest write = BuildWriteGprsRequest(Typical());
    EXPECT_FALSE(write.refusal.has_value());
    EXPECT_EQ(write.frame, expected);
}

// One change to the typical settings and the bytes expected from `at` onwards. Bytes outside that
// window are not compared, apart from the envelope.
struct WriteCase {
    const char* what;
    std::function<void(GprsParams&)> change;  // from Typical()
    int at;                                   // frame position
    Bytes bytes;                              // expected there
};

// Several windows run one byte past their field on purpose of the comparison: a full name covers
// 48..68 and the 0x01 after it is the domain flag, so a spill would show. Numbers go low byte
// first: 258 is 0x0102 and gives 02 01. The phone character 'A' gives 0x41 - 0x30 = 0x11.
TEST(GprsWrite, FieldsLandInTheirBytes) {
    const std::vector<WriteCase> cases = {
        {"port 65535", [](GprsParams& p) { p.port = "65535"; }, 9, Hex({0xFF, 0xFF})},
        {"empty port is 0", [](GprsParams& p) { p.port = ""; }, 9, Hex({0x00, 0x00})},
        {"port reads its leading digits", [](GprsParams& p) { p.port = " 80x1"; }, 9,
         Hex({0x50, 0x00})},
        {"ID 65535", [](GprsParams& p) { p.deviceId = "65535"; }, 11, Hex({0xFF, 0xFF})},
        {"ID as text with a tail", [](GprsParams& p) { p.deviceId = "258号"; }, 11,
         Hex({0x02, 0x01})},
        {"not sending: the server fields still go", [](GprsParams& p) { p.sendEnabled = false; },
         5, Hex({0xC0, 0xA8, 0x01, 0x0A, 0x90, 0x1F, 0x2C, 0x01, 0x00})},
        {"three complete phones", [](GprsParams& p) {
             p.phones = {u"13800138000", u"12345678901", u"10987654321"};
         },
         14, Hex({3, 1, 3, 8, 0, 0, 1, 3, 8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1,
                  1, 0, 9, 8, 7, 6, 5, 4, 3, 2, 1})},
        {"phones of 10 and 12 characters are left out, the third moves up", [](GprsParams& p) {
             // A phone of the wrong length is dropped, not cut or padded; the third one then takes
             // slot 0 at 15 and the count at 14 is 1.
             p.phones = {u"1380013800", u"123456789012", u"10987654321"};
         },
         14, Hex({1, 1, 0, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"no phone: count 0, slots zero", [](GprsParams& p) { p.phones = {}; }, 14, Bytes(34, 0)},
        {"a phone character gives its low 8 bits minus 0x30",
         [](GprsParams& p) { p.phones = {u"A2345678901", u"", u""}; }, 14,
         Hex({1, 0x11, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1})},
        {"no name", [](GprsParams& p) { p.alarmName.clear(); }, 48, Bytes(21, 0)},
        {"ten units fill the field",
         [](GprsParams& p) { p.alarmName = u"ABCDEFGHIJ"; }, 48,
         Hex({20, 0, 'A', 0, 'B', 0, 'C', 0, 'D', 0, 'E', 0, 'F', 0, 'G', 0, 'H', 0, 'I', 0, 'J',
              0x01})},
        {"an eleventh unit is not sent and not counted",
         [](GprsParams& p) { p.alarmName = u"ABCDEFGHIJK"; }, 48,
         Hex({20, 0, 'A', 0, 'B', 0, 'C', 0, 'D', 0, 'E', 0, 'F', 0, 'G', 0, 'H', 0, 'I', 0, 'J',
              0x01})},
        {"a surrogate pair is two units, high byte first",
         [](GprsParams& p) { p.alarmName = u"\U00020000a"; }, 48,
         Hex({6, 0xD8, 0x40, 0xDC, 0x00, 0x00, 'a', 0, 0})},
        {"a pair cut by the tenth unit is left out whole",
         [](GprsParams& p) { p.alarmName = u"ABCDEFGHI\U00020000"; }, 48,
         Hex({18, 0, 'A', 0, 'B', 0, 'C', 0, 'D', 0, 'E', 0, 'F', 0, 'G', 0, 'H', 0, 'I', 0, 0,
              0x01})},
        {"a lone high surrogate at the end, as a full edit leaves it, is not sent",
         [](GprsParams& p) { p.alarmName = u"ABCDEFGHI\xD83D"; }, 48,
         Hex({18, 0, 'A', 0, 'B', 0, 'C', 0, 'D', 0, 'E', 0, 'F', 0, 'G', 0, 'H', 0, 'I', 0, 0,
              0x01})},
        {"no domain flag", [](GprsParams& p) { p.useDomain = false; }, 69, Hex({0, 4, 'a'})},
        {"domain as Latin-1", [](GprsParams& p) { p.domain = u"\u00E9\u00FF.x"; }, 70,
         Hex({4, 0xE9, 0xFF, '.', 'x', 0})},
        {"domain cut to 24 characters",
         [](GprsParams& p) { p.domain = std::u16string(24, u'y') + u"zzz"; }, 70,
         [] {
             // Braces make this a single byte of value 24, the length; with parentheses it would
             // be 24 zero bytes. The 24 characters then fill 71..94, and the 0x55 after them shows
             // that the cut domain leaves the end mark alone.
             Bytes b{24};
             b.insert(b.end(), 24, 'y');
             b.push_back(0x55);
             return b;
         }()},
        {"a wide character past the 24th is never sent",
         [](GprsParams& p) { p.domain = std::u16string(24, u'y') + u"例"; }, 70, Hex({24, 'y'})},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        GprsParams p = Typical();
        c.change(p);
        const WriteGprsRequest write = BuildWriteGprsRequest(p);
        // A refused write has an empty frame, so the slice below would run outside it; the size
        // check then bounds the positions used in the cases.
        ASSERT_FALSE(write.refusal.has_value());
        ASSERT_EQ(write.frame.size(), 97u);
        const Bytes got(write.frame.begin() + c.at,
                        write.frame.begin() + c.at + static_cast<std::ptrdiff_t>(c.bytes.size()));
        EXPECT_EQ(got, c.bytes);
        // The envelope whatever the fields.
        EXPECT_EQ(write.frame[0], 0xC1);
        EXPECT_EQ(write.frame[1], 0x00);
        EXPECT_EQ(write.frame[2], 0x19);
        EXPECT_EQ(write.frame[4], 0x5B);
        EXPECT_EQ(write.frame[95], 0x55);
        // Computed anew from this frame, since each case changes the sum. Byte 3 is not looked at
        // here; the whole-frame test covers it.
        EXPECT_EQ(write.frame[96], protocol::ComputeFrameChecksum(write.frame.data(), 96));
    }
}

struct RefusalCase {
    const char* port;
    const char* id;
    std::u16string domain;
    WriteRefusal refusal;
};

// Port is judged before ID and ID before domain: two bad numbers report the port, and a bad ID
// with a bad domain reports the ID. 65537 matters because its low 16 bits are 1, which would pass
// for a real port. U+0100 is the first character past Latin-1's 0xFF.
TEST(GprsWrite, RefusalsInTheirOrder) {
    const std::vector<RefusalCase> cases = {
        // 65536 would arrive as port 0, -5 as 251.
        {"65536", "1", u"a.cn", WriteRefusal::PortTooLarge},
        {"-5", "1", u"a.cn", WriteRefusal::PortTooLarge},
        {"80", "65536", u"a.cn", WriteRefusal::IdTooLarge},
        {"80", "-1", u"a.cn", WriteRefusal::IdTooLarge},
        {"65537", "1", u"a.cn", WriteRefusal::PortTooLarge},
        {"99999999999", "1", u"a.cn", WriteRefusal::PortTooLarge},
        {"80", "65537", u"a.cn", WriteRefusal::IdTooLarge},
        {"70000", "70000", u"a.cn", WriteRefusal::PortTooLarge},
        {"80", "1", u"例子.cn", WriteRefusal::DomainNotSendable},
        {"80", "1", u"a\U00010000", WriteRefusal::DomainNotSendable},
        {"80", "1", u"a\u0100", WriteRefusal::DomainNotSendable},
        {"65537", "1", u"例子.cn", WriteRefusal::PortTooLarge},
        {"80", "65537", u"例子.cn", WriteRefusal::IdTooLarge},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(std::string(c.port) + " / " + c.id + " / " + Utf8(c.domain));
        GprsParams p = Typical();
        p.port = c.port;
        p.deviceId = c.id;
        p.domain = c.domain;
        const WriteGprsRequest write = BuildWriteGprsRequest(p);
        ASSERT_TRUE(write.refusal.has_value());
        EXPECT_EQ(*write.refusal, c.refusal);
        // A refusal comes with no bytes at all, so there is no half-built frame to send.
        EXPECT_TRUE(write.frame.empty());
    }
    // STREQ compares the characters; EXPECT_EQ on C strings would compare pointers.
    EXPECT_STREQ(RefusalMessage(WriteRefusal::PortTooLarge), "端口号应在0到65535之间");
    EXPECT_STREQ(RefusalMessage(WriteRefusal::IdTooLarge), "仪器ID号应在0到65535之间");
    EXPECT_STREQ(RefusalMessage(WriteRefusal::DomainNotSendable), "域名地址含有无法发送的字符");
}

// The logger answers a read with the block it was written; both sides must
// agree on every position.
TEST(GprsRoundTrip, WrittenBlockReadsBackAsTheSameFields) {
    GprsParams p;
    p.serverIp = {10, 0, 0, 254};
    p.port = "65535";
    // 4660 is 0x1234: its two bytes differ, so a swapped order would show, which the port 0xFFFF
    // cannot reveal.
    p.deviceId = "4660";
    p.sendEnabled = true;
    // Every phone needs 11 digits here, as a dropped one would move the later ones up. Two leading
    // zeros survive the trip; three would read back as an empty slot.
    p.phones = {u"13800138000", u"00512345678", u"19999999999"};
    // Six UTF-16 units, the pair counting as two, so the name stays within the 10 that are sent
    // and comes back uncut.
    p.alarmName = u"冷库\U00020000一号";
    p.useDomain = true;
    p.domain = u"logger.example.\u00E9u";
    const WriteGprsRequest write = BuildWriteGprsRequest(p);
    ASSERT_FALSE(write.refusal.has_value());
    // Takes the 90 block bytes at 5..94 and leaves the write's envelope behind; Reply builds its
    // own around them, with a different start byte, command and length.
    const Bytes block(write.frame.begin() + 5, write.frame.begin() + 95);
    const auto decoded = DecodeGprsReply(Reply({{5, block}}));
    ASSERT_TRUE(decoded.has_value());
    // Compares the shared base part of the two types. Port and ID are text on one side and numbers
    // on the other, so they are checked separately below.
    EXPECT_EQ(static_cast<const GprsFields&>(*decoded), static_cast<const GprsFields&>(p));
    EXPECT_EQ(decoded->port, 65535);
    EXPECT_EQ(decoded->deviceId, 4660);
}

}  // namespace
}  // namespace ravex::gprs
