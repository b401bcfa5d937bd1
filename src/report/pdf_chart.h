// The chart of one series in the PDF report: both channels as lines over the
// period, a time axis, a value axis per quantity, the limits as dashed lines
// and a legend. Drawn as vector paths; a long series is thinned to the
// extremes of each fraction of a millimetre so the file stays small.
#pragma once

#include <QtCore/QRectF>

#include <vector>

#include "analysis/analysis.h"

class QPainter;

namespace ravex::report {

struct ChartInput {
    const std::vector<analysis::Sample>* samples = nullptr;
    const analysis::Analysis* analysis = nullptr;
    std::vector<analysis::Quantity> quantities;  // one per channel
    const analysis::Options* options = nullptr;  // the limits
    analysis::Minutes from = 0;
    analysis::Minutes to = 0;
};

// Draws into `frame` (in the painter's units); `unitsPerMm` scales lines and text.
void DrawChart(QPainter& painter, const QRectF& frame, double unitsPerMm, const ChartInput& input);

}  // namespace ravex::report
