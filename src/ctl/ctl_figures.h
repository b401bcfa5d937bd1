// The figures of a report as ravexctl prints them: `stats` as text lines or
// typed JSON, and the report's JSON file; the same figures the PDF prints.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "report/report.h"

namespace ravex::ctl {

// Every figure of the report: as the text lines read them (every value its
// text, "" where there is none) or, `typed`, as JSON values.
nlohmann::ordered_json FiguresJson(const report::ReportInput& input, bool typed);
// The text lines of the figures FiguresJson made untyped.
std::string FiguresText(const nlohmann::ordered_json& figures);

}  // namespace ravex::ctl
