// ReportContentSha256 and what a signed report carries of its signatures.
#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "analysis/analysis.h"
#include "protocol/domain.h"
#include "report/report.h"

namespace ravex::report {

namespace {

// Our own name space in the XMP packet, for the report's part of it.
constexpr char kXmpNamespace[] = "urn:ravextool:report:1";
// ReportMetadataXmp writes these tags and ParseReportMetadata searches for them byte for byte, so
// changing one makes the signatures in PDFs already made unreadable.
constexpr char kXmpOpen[] = "<ravex:report>";
constexpr char kXmpClose[] = "</ravex:report>";

// Every double with the digits that give it back exactly.
std::string Exact(double value) {
    // Seventeen significant digits identify a double: 0.1 becomes "0.10000000000000001". Sign,
    // point and exponent still fit in the 40 bytes.
    char text[40] = {};
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}
// An absent value becomes "-", which no number formats to, so a missing limit hashes differently
// from a limit of 0.
std::string Exact(const std::optional<double>& value) { return value ? Exact(*value) : "-"; }

// A text as one JSON string: no newline or separator inside can make two
// fields read as one.
std::string Quoted(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Feeds each line to SHA-256 as it comes, so a long series needs no serialised copy in memory. The
// order of the Line calls is part of the result.
class Hasher {
  public:
    void Line(const std::string& key, const std::string& value) {
        // The keys used here contain no space, so the first space ends the key and the newline
        // ends the value.
        const std::string line = key + " " + value + "\n";
        hash_.addData(QByteArrayView(line.data(), static_cast<qsizetype>(line.size())));
    }
    std::string Hex() const { return hash_.result().toHex().toStdString(); }

  private:
    QCryptographicHash hash_{QCryptographicHash::Sha256};
};

// Works byte by byte, which leaves UTF-8 intact because multi-byte characters contain no ASCII
// bytes. Apostrophes can stay as they are, since the result goes into element content only.
std::string XmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Reverses XmlEscaped in a single pass. Decoded text is not scanned again, so "&amp;lt;" gives
// "&lt;" and not "<".
std::string XmlUnescaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        const std::size_t end = text.find(';', i);
        // With no semicolon left the ampersand is kept as plain text.
        if (end == std::string::npos) {
            out += text[i];
            continue;
        }
        const std::string entity = text.substr(i + 1, end - i - 1);
        if (entity == "amp") out += '&';
        else if (entity == "lt") out += '<';
        else if (entity == "gt") out += '>';
        else if (entity == "quot") out += '"';
        else if (entity == "apos") out += '\'';
        else {
            // An entity not listed above is copied whole, including numeric ones such as "&#65;".
            out += text.substr(i, end - i + 1);
        }
        // Stops on the semicolon; the loop's increment then steps past it.
        i = end;
    }
    return out;
}

}  // namespace

// The role is left out of the printed line, though the metadata carries it.
std::string SignatureLineText(const PrintedSignature& s) {
    return s.meaning + "：" + s.fullName + "（" + s.login + "） " + s.when;
}

// Keys, order and number formats all decide the hash: changing any of them gives existing reports
// a new hash that their signatures no longer match. The series must hold their samples, so input
// read by ReadSeries without keepSamples does not give the report's hash. The generation time,
// checkpoint, signatures and computed figures are not included.
std::string ReportContentSha256(const ReportInput& input) {
    Hasher h;
    h.Line("ravex-report-content", "1");
    h.Line("company", Quoted(input.header.company));
    h.Line("location", Quoted(input.header.storageLocation));
    h.Line("logger", Quoted(input.header.loggerName));
    h.Line("responsible", Quoted(input.header.responsible));
    h.Line("address", std::to_string(input.logger.address));
    h.Line("kind", Quoted(protocol::LoggerKindName(input.logger.kind)));
    h.Line("link", Quoted(input.logger.link));
    h.Line("hardware", input.logger.hardwareVersion ? Quoted(*input.logger.hardwareVersion) : "-");
    h.Line("software", input.logger.softwareVersion ? Quoted(*input.logger.softwareVersion) : "-");
    h.Line("dh", Exact(input.options.activationEnergyKj));
    for (std::size_t c = 0; c < input.options.limits.size(); ++c) {
        // Channels count from 1: limits of 2 and 8 on the first give "limits 1 2 8", and a lower
        // limit alone gives "limits 1 2 -".
        h.Line("limits", std::to_string(c + 1) + " " + Exact(input.options.limits[c].lower) + " " +
                             Exact(input.options.limits[c].upper));
    }
    h.Line("interval", input.options.recordingInterval ? std::to_string(*input.options.recordingInterval) : "-");
    h.Line("period_end", input.options.periodEnd ? std::to_string(*input.options.periodEnd) : "-");
    h.Line("limits_source", Quoted(input.limitsSource));
    // The period is hashed as asked for, so an open end ("-") differs from the same end spelled
    // out.
    h.Line("from", input.from ? analysis::StampText(*input.from) : "-");
    h.Line("to", input.to ? analysis::StampText(*input.to) : "-");
    h.Line("series", std::to_string(input.series.size()));
    for (const SeriesReport& s : input.series) {
        // The sample count ahead of the samples fixes where each series ends.
        h.Line("label", Quoted(s.label) + " " + std::to_string(s.samples.size()));
        for (const analysis::Sample& sample : s.samples) {
            // A sample without an alarm gets "-", which keeps it distinct from an alarm value of
            // 0.
            h.Line("s", std::to_string(sample.stamp) + " " + Exact(sample.values[0]) + " " + Exact(sample.values[1]) +
                            " " + (sample.alarm ? std::to_string(*sample.alarm) : "-"));
        }
    }
    return h.Hex();
}

std::string ReportMetadataXmp(const std::string& title, const ReportMetadata& metadata) {
    nlohmann::ordered_json report;
    report["content_sha256"] = metadata.contentSha256;
    // Set even when nobody has signed, because ParseReportMetadata refuses a packet without this
    // array.
    report["signatures"] = nlohmann::ordered_json::array();
    for (const PrintedSignature& s : metadata.signatures) {
        report["signatures"].push_back({{"meaning", s.meaning},
                                        {"full_name", s.fullName},
                                        {"login", s.login},
                                        {"role", s.role},
                                        {"when", s.when}});
    }
    const std::string json = report.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // The hash goes in twice, as readable text in the keywords and inside the JSON; only the JSON
    // is read back. Escaping the JSON turns its "<" into "&lt;", so no text in it can look like
    // the closing tag.
    return std::string("<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                       "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                       "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                       "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                       "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" xmlns:ravex=\"") +
           kXmpNamespace +
           "\">\n"
           "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" +
           XmlEscaped(title) +
           "</rdf:li></rdf:Alt></dc:title>\n"
           "<pdf:Keywords>报告内容校验码 " +
           metadata.contentSha256 + "</pdf:Keywords>\n" + kXmpOpen + XmlEscaped(json) + kXmpClose +
           "\n"
           "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"r\"?>";
}

// Finds the report's part by plain text search, not with an XML parser, and takes the first
// opening tag and the first closing tag after it.
std::optional<ReportMetadata> ParseReportMetadata(const std::string& xmp) {
    const std::size_t open = xmp.find(kXmpOpen);
    if (open == std::string::npos) {
        return std::nullopt;
    }
    // sizeof counts the terminating zero, hence the minus one: 15 - 1 = 14 characters of tag.
    const std::size_t begin = open + sizeof kXmpOpen - 1;
    const std::size_t close = xmp.find(kXmpClose, begin);
    if (close == std::string::npos) {
        return std::nullopt;
    }
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the
    // is_object test below rejects.
    const auto json = nlohmann::json::parse(XmlUnescaped(xmp.substr(begin, close - begin)), nullptr, false);
    // Each contains must come before its lookup, since indexing a const object with a missing key
    // is undefined.
    if (!json.is_object() || !json.contains("content_sha256") || !json["content_sha256"].is_string() ||
        !json.contains("signatures") || !json["signatures"].is_array()) {
        return std::nullopt;
    }
    ReportMetadata out;
    out.contentSha256 = json["content_sha256"].get<std::string>();
    for (const auto& s : json["signatures"]) {
        if (!s.is_object()) {
            return std::nullopt;
        }
        // A missing or non-string field reads as empty and the signature is kept, whereas an entry
        // that is no object rejects the whole packet.
        auto text = [&](const char* key) {
            return s.contains(key) && s[key].is_string() ? s[key].get<std::string>() : std::string();
        };
        // The order must follow the members of PrintedSignature: all are strings, so a swap would
        // still compile.
        out.signatures.push_back({text("meaning"), text("full_name"), text("login"), text("role"), text("when")});
    }
    return out;
}

}  // namespace ravex::report
