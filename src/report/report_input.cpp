// ReadSeries: a report's series from a source that hands them over one
// sample at a time, analysed on the way; the checks of the header fields.
#include <array>
#include <cstdint>
#include <utility>

#include "report/report.h"
#include "report/report_texts.h"

namespace ravex::report {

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

std::optional<std::string> CheckHeader(const HeaderFields& header) {
    const std::array<std::pair<const char*, const std::string*>, 4> fields = {{
        {"单位", &header.company},
        {"存放地点", &header.storageLocation},
        {"记录仪名称", &header.loggerName},
        {"负责人", &header.responsible},
    }};
    for (const auto& [caption, text] : fields) {
        if (const auto problem = CheckHeaderField(*text)) {
            return FieldProblemText(caption, *problem);
        }
    }
    return std::nullopt;
}

std::optional<std::string> ReadSeries(ReportInput& input, const SampleSource& source,
                                      bool keepSamples) {
    input.series.clear();
    const std::vector<analysis::Quantity> quantities = ReportQuantities(input);
    std::vector<analysis::FiguresAccumulator> figures;
    SampleSink sink;
    sink.begin = [&](const std::vector<std::string>& labels) {
        for (const std::string& label : labels) {
            input.series.push_back({label, {}, {}});
            figures.emplace_back(quantities, input.options);
        }
        return true;
    };
    sink.sample = [&](std::size_t series, const analysis::Sample& sample) {
        if (series >= figures.size()) {
            return false;
        }
        figures[series].Add(sample);
        if (keepSamples) {
            input.series[series].samples.push_back(sample);
        }
        return true;
    };
    if (auto failure = source(sink)) {
        return failure;
    }
    for (std::size_t i = 0; i < figures.size(); ++i) {
        input.series[i].analysis = figures[i].Finish();
    }
    return std::nullopt;
}

}  // namespace ravex::report
