#include "protocol/text_field.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace ravex::protocol {

namespace {

// The code points of `text`, or nothing where it is not well-formed UTF-8
// (overlong forms, surrogates and values beyond U+10FFFF included).
std::optional<std::vector<std::uint32_t>> DecodeUtf8(const std::string& text) {
    std::vector<std::uint32_t> points;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int extra = 0;
        std::uint32_t point = 0;
        std::uint32_t least = 0;
        if (lead < 0x80) {
            point = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, point = lead & 0x1Fu, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, point = lead & 0x0Fu, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, point = lead & 0x07u, least = 0x10000;
        } else {
            return std::nullopt;
        }
        if (i + std::size_t(extra) >= text.size()) {  // cut short
            return std::nullopt;
        }
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + std::size_t(k)]);
            if ((next & 0xC0) != 0x80) {
                return std::nullopt;
            }
            point = (point << 6) | (next & 0x3Fu);
        }
        if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            return std::nullopt;
        }
        points.push_back(point);
        i += std::size_t(extra) + 1;
    }
    return points;
}


constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// One iconv conversion descriptor for the length of a call.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
    ~Converter() {
        if (Ok()) {
            ::iconv_close(cd_);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool Ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    // iconv(3): false with errno set where it stopped.
    bool Convert(char*& in, std::size_t& inLeft, char*& out, std::size_t& outLeft) {
        return ::iconv(cd_, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1);
    }

private:
    iconv_t cd_;
};

}  // namespace

std::optional<FieldProblem> CheckHeaderField(const std::string& text) {
    const auto points = DecodeUtf8(text);
    if (!points) {
        return FieldProblem::InvalidUtf8;
    }
    for (const std::uint32_t p : *points) {
        if (p < 0x20 || p == 0x7F || (p >= 0x80 && p < 0xA0)) {
            return FieldProblem::ControlCharacter;
        }
    }
    if (points->size() > kHeaderFieldMaxChars) {
        return FieldProblem::TooLong;
    }
    return std::nullopt;
}

std::string FieldProblemText(const std::string& caption, FieldProblem problem) {
    switch (problem) {
        case FieldProblem::InvalidUtf8:
            return caption + "不是有效的 UTF-8 文字";
        case FieldProblem::ControlCharacter:
            return caption + "含有控制字符";
        case FieldProblem::TooLong:
            return caption + "超过 " + std::to_string(kHeaderFieldMaxChars) + " 个字符";
    }
    return caption;
}

std::optional<std::u16string> Utf16FromUtf8(std::string_view utf8) {
    Converter converter("UTF-16LE", "UTF-8");
    if (!converter.Ok()) {
        return std::nullopt;
    }
    std::string in(utf8);
    // No UTF-8 byte makes more than two bytes of UTF-16.
    std::string out(2 * in.size(), '\0');
    char* inAt = in.data();
    std::size_t inLeft = in.size();
    char* outAt = out.data();
    std::size_t outLeft = out.size();
    // glibc's decoder refuses what is no UTF-8 (EILSEQ) and a sequence cut
    // off at the end (EINVAL); either way the text is not taken.
    if (!converter.Convert(inAt, inLeft, outAt, outLeft)) {
        return std::nullopt;
    }
    out.resize(out.size() - outLeft);
    std::u16string units;
    units.reserve(out.size() / 2);
    for (std::size_t k = 0; k + 1 < out.size(); k += 2) {
        units.push_back(static_cast<char16_t>(static_cast<std::uint8_t>(out[k]) |
                                              static_cast<std::uint8_t>(out[k + 1]) << 8));
    }
    return units;
}

std::string Utf8FromUtf16(std::u16string_view utf16) {
    std::string in;
    in.reserve(2 * utf16.size());
    for (const char16_t unit : utf16) {
        in.push_back(static_cast<char>(unit & 0xFF));
        in.push_back(static_cast<char>(unit >> 8));
    }
    // Three bytes per unit hold any character, and U+FFFD in place of one unit.
    std::string out(3 * utf16.size(), '\0');
    Converter converter("UTF-8", "UTF-16LE");
    if (!converter.Ok()) {
        return {};
    }
    char* inAt = in.data();
    std::size_t inLeft = in.size();
    char* outAt = out.data();
    std::size_t outLeft = out.size();
    while (inLeft > 0 && !converter.Convert(inAt, inLeft, outAt, outLeft)) {
        if (errno != EILSEQ && errno != EINVAL) {
            break;
        }
        // A lone half of a surrogate pair (EINVAL: a high one at the very end).
        for (const char c : std::string_view(kReplacement)) {
            *outAt++ = c;
        }
        outLeft -= 3;
        inAt += 2;
        inLeft -= 2;
    }
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace ravex::protocol
