// The audit trail as a document: the entries a filter let through, as a PDF
// for the file and as CSV for a spreadsheet. Made from texts the front end
// has already worded (today's operation names, times in local time), so the
// window and ravexctl print the same. No Qt in this header.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ravex::report {

struct AuditRow {
    std::string when;  // local time as shown
    std::string user;
    std::string role;  // empty in open mode
    std::string place;  // "COM 3 · 地址 1"
    std::string operation;
    std::string values;
    std::string before;  // empty where none was read
    std::string reason;
    std::string result;
};

struct AuditDocument {
    // What the filter let through, as lines ("时间：…", "用户：…"); empty: all.
    std::vector<std::string> filter;
    // What verifying the archive found, and the head it checked; empty: not verified.
    std::vector<std::string> verification;
    std::string archive;      // where the archive is, as the operator sees it
    std::string generatedAt;  // local time "YYYY-MM-DD HH:MM:SS"
    std::vector<AuditRow> rows;
};

// Each writes the whole file or nothing; nothing on success, else the reason.
// The PDF breaks a long value over as many lines and pages as it takes, so
// nothing of an entry is cut off.
std::optional<std::string> WriteAuditPdf(const AuditDocument& document, const std::string& path);
// UTF-8 with a byte-order mark (so spreadsheet programs read the Chinese),
// one header row, RFC 4180 quoting. A cell a spreadsheet would take for a
// formula (starting with = + - @, a tab or a carriage return) gets a leading
// apostrophe, unless it is a plain number.
std::optional<std::string> WriteAuditCsv(const AuditDocument& document, const std::string& path);

// The CSV's cell as written, for the front ends' own use and the tests.
std::string CsvCell(const std::string& text);

}  // namespace ravex::report
