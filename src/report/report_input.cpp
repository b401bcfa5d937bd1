// ReadSeries: a report's series from a source that hands them over one
// sample at a time, analysed on the way; the checks of the header fields.
#include <array>
#include <cstdint>
#include <utility>

#include "report/report.h"
#include "report/report_texts.h"

namespace ravex::report {

// Stops at the first field that CheckHeaderField objects to, so the message names one caption even
// when several fields are bad.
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
    // Series left from an earlier read would shift the indexes: entry i of `input.series` and
    // entry i of `figures` must belong to the same label.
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
        // Also refuses every sample that comes before `begin`, while `figures` is still empty.
        if (series >= figures.size()) {
            return false;
        }
        figures[series].Add(sample);
        if (keepSamples) {
            input.series[series].samples.push_back(sample);
        }
        return true;
    };
    // On failure the series stay in `input` with their labels and any samples kept so far, but
    // their analysis is still the default one.
    if (auto failure = source(sink)) {
        return failure;
    }
    // Finish waits until the source has handed over its last sample, as the figures cover the
    // whole series.
    for (std::size_t i = 0; i < figures.size(); ++i) {
        input.series[i].analysis = figures[i].Finish();
    }
    return std::nullopt;
}

}  // namespace ravex::report
