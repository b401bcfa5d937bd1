// The figures of an analysis as text, one way for the report dialog, the
// PDF, the XLSX sheets and ravexctl, so that they all show the same.
#pragma once

#include <optional>
#include <string>

#include "analysis/analysis.h"

namespace ravex::analysis {

// A channel value as the history list shows it: one decimal ("-12.3").
std::string ValueText(double value);
std::string ValueText(const std::optional<double>& value);  // nothing: "ERR"
// A mean kinetic temperature: two decimals ("26.26").
std::string MktText(double value);
// A duration as hours and minutes: "0:50", "26:05".
std::string DurationText(Minutes minutes);
// The history list's record time: "2024年01月02日03时04分".
std::string ListTimeText(Minutes m);
// The unit of a channel's values: "°C" or "%RH".
std::string UnitText(Quantity quantity);
// The note of a series with records that share a stamp:
// "存在重复时间的记录 3 条".
std::string RepeatedStampsText(int records);

}  // namespace ravex::analysis
