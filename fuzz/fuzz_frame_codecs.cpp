// Arbitrary bytes into the reply check and every value decoder and text parser
// of the protocol layer. Nothing may read outside its input or trip UBSan.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "protocol/frame.h"

using namespace ravex::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Copy into an exact-size heap block so ASan sees any read past the end.
    std::vector<std::uint8_t> bytes(data, data + size);
    const int length = static_cast<int>(size);

    const bool valid = IsValidReplyFrame(bytes.data(), length);
    if (valid && length >= kHeadLength) {
        // A valid reply announces its own length; the announcement may lie.
        (void)FrameLengthFromCount(bytes[4]);
    }
    // Every prefix must be judged without reading beyond it.
    for (int n = 0; n <= length && n < 300; ++n) {
        (void)IsValidReplyFrame(bytes.data(), n);
    }
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const double v = DecodeTenths16(bytes[i + 1], bytes[i]);
        const std::uint16_t back = EncodeTenths16(v);
        if (back != GetLe16(&bytes[i])) {
            __builtin_trap();  // every 16-bit value survives decode and encode
        }
        const int count = DecodeSignMagnitude16(bytes[i + 1], bytes[i]);
        std::uint8_t high = 0, low = 0;
        EncodeSignMagnitude16(count, high, low);
        if (count != 0 && (high != bytes[i + 1] || low != bytes[i])) {
            __builtin_trap();
        }
    }
    for (const auto b : bytes) {
        (void)DecodeBcd(b);
    }

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    double value = 0;
    (void)ParseDecimalText(text, value);
    (void)EncodeTenths16(value);
    (void)ParseEditInteger(text);
    return 0;
}
