// The document for an inspector: a PDF report of a period of one logger's
// history (header block, statistics with MKT, excursions, daily table, gaps,
// the chart with its limits, the full record table, signature lines) and an
// XLSX workbook of the same ("数据", "统计", "超限"). Made from what the front
// end hands over; nothing here reads a logger or the archive. No Qt in this
// header: ravexctl includes it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "protocol/domain.h"

namespace ravex::report {

// What the operator fills in once and the front end remembers.
struct HeaderFields {
    std::string company;          // "单位"
    std::string storageLocation;  // "存放地点"
    std::string loggerName;       // "记录仪名称"
    std::string responsible;      // "负责人"
};

struct LoggerInfo {
    int address = 1;
    protocol::LoggerKind kind = protocol::LoggerKind::TemperatureHumidity;
    std::string link;  // as the archive shows it: "COM 3", "192.168.1.20:5000"
    std::optional<std::string> hardwareVersion;
    std::optional<std::string> softwareVersion;
};

// One series of the report: a standard logger's records, or one label's.
struct SeriesReport {
    std::string label;  // the label's ID as text; empty for a standard logger
    std::vector<analysis::Sample> samples;  // in stamp order
    analysis::Analysis analysis;            // of exactly these samples
};

struct ReportInput {
    HeaderFields header;
    LoggerInfo logger;
    analysis::Options options;  // ΔH and the limits the analysis used
    // Where the limits came from, as the report's "限值来源" line says it
    // (the front end's words); empty: no such line.
    std::string limitsSource;
    // The period asked for; where not given the records' first and last.
    std::optional<analysis::Minutes> from;
    std::optional<analysis::Minutes> to;
    std::vector<SeriesReport> series;
    std::string generatedAt;  // local time "YYYY-MM-DD HH:MM:SS"
};

// Where a SampleSource hands a report's series over as they are read.
// Either callback returns false to stop the reading.
struct SampleSink {
    // The series' labels, one entry per series (empty for a standard
    // logger), once, before any sample.
    std::function<bool(const std::vector<std::string>& labels)> begin;
    // A sample of series `series` (an index into those labels): series by
    // series, each in stamp order.
    std::function<bool(std::size_t series, const analysis::Sample& sample)> sample;
};
// Hands its samples to the sink; nothing, or why they could not all be read.
using SampleSource = std::function<std::optional<std::string>(const SampleSink& sink)>;

// `input.series` from `source`, each analysed with `input.options` in one
// pass: with every sample kept (for the PDF), or the figures only.
std::optional<std::string> ReadSeries(ReportInput& input, const SampleSource& source,
                                      bool keepSamples);

// Each writes the whole file or nothing (a temporary file renamed into
// place); nothing on success, else the reason.
std::optional<std::string> WritePdf(const ReportInput& input, const std::string& path);
std::optional<std::string> WriteXlsx(const ReportInput& input, const std::string& path);
// The workbook of a series too long to hold: the "数据" rows go from `source`
// to the file as they come, and `input.series` gets each series' label and
// analysis (no samples), as the other sheets and the caller need them.
std::optional<std::string> WriteXlsx(ReportInput& input, const SampleSource& source,
                                     const std::string& path);

}  // namespace ravex::report
