#include "protocol/text_field.h"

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

}  // namespace ravex::protocol
