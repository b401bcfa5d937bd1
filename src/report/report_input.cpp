// ReadSeries: a report's series from a source that hands them over one
// sample at a time, analysed on the way.
#include <utility>

#include "report/report.h"
#include "report/report_texts.h"

namespace ravex::report {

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
