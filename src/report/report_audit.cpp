// ReportAuditValues: what the audit trail keeps of a report.
#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QString>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "analysis/figures.h"
#include "report/report.h"
#include "report/report_texts.h"

namespace ravex::report {

namespace {

// A number as it was given, without the report's rounding: the trail says
// which limits the figures were made with.
std::string ExactText(double value) {
    char text[32] = {};
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

std::string StampOrEmpty(const std::optional<analysis::Minutes>& m) {
    return m ? analysis::StampText(*m) : std::string();
}

}  // namespace

std::optional<std::string> FileSha256(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) {
        return std::nullopt;
    }
    return hash.result().toHex().toStdString();
}

std::string ReportAuditValues(const ReportInput& input, const ReportWritten& written) {
    nlohmann::ordered_json values;
    if (written.loggerId) {
        values["logger_id"] = *written.loggerId;
    }
    values["from"] = StampOrEmpty(input.from);
    values["to"] = StampOrEmpty(input.to);
    values["format"] = written.format;
    values["file"] = written.file;
    values["records"] = ReportRecordCount(input);
    values["dh"] = ExactText(input.options.activationEnergyKj);
    const std::size_t channels = std::min<std::size_t>(ReportQuantities(input).size(), 2);
    for (std::size_t c = 0; c < channels; ++c) {
        const analysis::Limits& limits = input.options.limits[c];
        const std::string n = std::to_string(c + 1);
        values["lower" + n] = limits.lower ? ExactText(*limits.lower) : "";
        values["upper" + n] = limits.upper ? ExactText(*limits.upper) : "";
    }
    if (!input.limitsSource.empty()) {
        values["limits_source"] = input.limitsSource;
    }
    std::optional<std::string> sha;
    if (written.saved) {
        sha = FileSha256(written.file);
    }
    values["sha256"] = sha.value_or("");
    if (!input.checkpoint.empty()) {
        values["checkpoint"] = input.checkpoint;
    }
    for (const auto& [name, text] : written.more) {
        values[name] = text;
    }
    // Invalid UTF-8 in a name is replaced, never a throw: the entry is kept.
    return values.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ravex::report
