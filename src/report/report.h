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
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "protocol/domain.h"
#include "protocol/text_field.h"

namespace ravex::report {

// What the operator fills in once and the front end remembers.
struct HeaderFields {
    std::string company;          // "单位"
    std::string storageLocation;  // "存放地点"
    std::string loggerName;       // "记录仪名称"
    std::string responsible;      // "负责人"
};

// The check of one header field (protocol/text_field.h).
using protocol::CheckHeaderField;
using protocol::FieldProblem;
using protocol::FieldProblemText;
using protocol::kHeaderFieldMaxChars;
// The first field of `header` that cannot go into a report, with its caption
// ("单位" …) and what is wrong with it, as one message; nothing when all can.
std::optional<std::string> CheckHeader(const HeaderFields& header);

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

// An electronic signature as the report prints it: "审核：张三（qa1）
// 2024-03-05 10:00:00 +08:00".
struct PrintedSignature {
    std::string meaning;   // "记录", "审核", "批准"
    std::string fullName;
    std::string login;
    std::string role;      // the accounts' role key the signer held
    std::string when;      // local time with its zone, "YYYY-MM-DD HH:MM:SS +08:00"
    bool operator==(const PrintedSignature&) const = default;
};
// The line the report prints for `s`.
std::string SignatureLineText(const PrintedSignature& s);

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
    // The archive's newest signed checkpoint when the series was read from
    // it ("下载 12 次 3f2a9c1d0b7e，审计记录 40 条 …，2024-05-01T08:30:00Z"), so
    // that the printed report anchors the record too; empty: none.
    std::string checkpoint;
    // Controlled mode: the electronic signatures of this content, oldest
    // first, printed in place of the blank signature lines, with the content
    // hash ("报告内容校验码") printed and in the PDF's metadata. Nothing (open
    // mode): the blank lines, as always.
    std::optional<std::vector<PrintedSignature>> signatures;
};

// The SHA-256 (64 lowercase hex digits) of what a report says, whatever is
// signed on it: a canonical serialisation of the header, the logger, the
// options and limits, the period and every sample of every series. Neither
// the time the file was made nor its signatures change it, so a report made
// again of the same records and options has the same content hash, and the
// signatures made on one are the signatures of the other.
std::string ReportContentSha256(const ReportInput& input);

// What a signed report's PDF carries in its XMP metadata: its content hash
// and the signatures it prints.
struct ReportMetadata {
    std::string contentSha256;
    std::vector<PrintedSignature> signatures;
};
// The XMP packet of a report with `title`; and the report's part read back
// from a PDF's XMP (nothing where there is none or it cannot be read).
std::string ReportMetadataXmp(const std::string& title, const ReportMetadata& metadata);
std::optional<ReportMetadata> ParseReportMetadata(const std::string& xmp);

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

// A report as its 生成报告 audit entry tells of it.
struct ReportWritten {
    std::string format;  // "pdf", "xlsx", "json"
    std::string file;    // as the operator named it
    bool saved = false;  // the file is there, whole
    std::optional<long long> loggerId;  // the archive's logger, where the series came from it
    // Further values of the front end's, after the others (name, text).
    std::vector<std::pair<std::string, std::string>> more;
};
// The entry's values as compact JSON, the window's and ravexctl's alike: the
// logger, period, format, file and record count, ΔH and each channel's
// limits as used (empty where none) and where they came from, and the
// SHA-256 of the saved file, so
// that two reports of one period can be told apart from the trail.
std::string ReportAuditValues(const ReportInput& input, const ReportWritten& written);
// The SHA-256 of a file's bytes as 64 lowercase hex digits; nothing when it
// cannot be read.
std::optional<std::string> FileSha256(const std::string& path);

}  // namespace ravex::report
