/*
 * Checks one signed PDF report in two ways and gives a single verdict. The file's bytes are
 * checked against the site key's certificate, and StateOf reduces the result to one word. The
 * metadata inside the PDF then gives a content hash, the archive returns the signatures stored
 * under it, and CheckPrinted compares them with those the report prints. Both results go out as
 * JSON or text, and the exit status follows the same verdict. An unreadable file, a failed key
 * load or a failed PDF check ends the run before anything reaches stdout.
 */
#include "ctl/ctl_report_verify.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/archive.h"
#include "ctl/ctl_exit_codes.h"
#include "report/report.h"
#include "signing/pdf_signature.h"
#include "signing/site_key.h"

namespace ravex::ctl {

namespace {

using nlohmann::ordered_json;

// A signature printed in the report, found in the archive or not.
struct PrintedCheck {
    report::PrintedSignature printed;
    std::string state;  // "found", "missing", "differs"
    // Also set for "differs", so that the output can name the entry that disagrees; empty only for
    // "missing".
    std::optional<std::int64_t> entryId;
};

// The state of the PDF signature in one word, and in the operator's words.
struct PdfState {
    std::string word;  // "valid", "changed", "appended", "not_ours", "none", "unreadable"
    std::string text;
};

// The first signature with a problem decides, and within one signature a changed digest outranks
// appended bytes, which outrank a foreign certificate. "valid" needs all three flags on every
// signature.
PdfState StateOf(const std::vector<signing::PdfSignatureCheck>& checks) {
    // An empty list has to be caught here, since the loop below would let it through as "valid".
    if (checks.empty()) {
        return {"none", "PDF 没有数字签名"};
    }
    for (const signing::PdfSignatureCheck& c : checks) {
        if (!c.digestMatches) return {"changed", "签名后文件被改动：" + c.problem};
        if (!c.coversWholeFile) return {"appended", c.problem};
        if (!c.siteCertificate) return {"not_ours", c.problem};
    }
    return {"valid", "数字签名有效"};
}

// Each printed signature against the archive's signatures of the content:
// one of the same signer, meaning and time, with the same name and role.
std::vector<PrintedCheck> CheckPrinted(const std::vector<report::PrintedSignature>& printed,
                                       const std::vector<archive::StoredSignature>& stored) {
    std::vector<PrintedCheck> out;
    for (const report::PrintedSignature& p : printed) {
        PrintedCheck check{p, "missing", std::nullopt};
        for (const archive::StoredSignature& s : stored) {
            // Login, meaning and time pick the signing event; name and role are compared only
            // afterwards. The same event with another role is therefore "differs", not "missing".
            if (s.login != p.login || s.meaning != p.meaning || s.when != p.when) {
                continue;
            }
            check.entryId = s.entryId;
            check.state = s.fullName == p.fullName && s.role == p.role ? "found" : "differs";
            // A "differs" does not end the search, because a later stored signature with the same
            // three values may agree in full. If none does, entryId is that of the last one that
            // differed.
            if (check.state == "found") {
                break;
            }
        }
        out.push_back(check);
    }
    return out;
}

const char* StateText(const std::string& state) {
    return state == "found" ? "档案中有此签名" : state == "differs" ? "与档案中的签名不符" : "档案中没有此签名";
}

}  // namespace

int RunReportVerify(const Args& args, const archive::ArchiveLocation& at) {
    if (args.operands.size() != 1) {
        throw UsageError{"report verify wants one FILE"};
    }
    // Refused rather than ignored, and before the file is touched.
    for (const char* other : {"sign", "user", "password-file", "format", "output", "logger", "address"}) {
        if (args.Has(other)) {
            throw UsageError{std::string("report verify takes no --") + other};
        }
    }
    const std::string path = args.operands.front();
    const bool json = args.Flag("json");

    const auto bytes = signing::ReadFileBytes(path);
    if (!bytes) {
        std::fprintf(stderr, "无法读取 %s\n", path.c_str());
        return kExitFailed;
    }
    auto key = signing::LoadSiteKey(args.Get("key-dir").value_or(signing::DefaultKeyDir()));
    if (const auto* error = std::get_if<std::string>(&key)) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return kExitFailed;
    }
    const signing::SiteKey& site = std::get<signing::SiteKey>(key);

    auto verified = signing::VerifyPdf(*bytes, site.Certificate());
    if (const auto* error = std::get_if<std::string>(&verified)) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return kExitFailed;
    }
    const auto& checks = std::get<std::vector<signing::PdfSignatureCheck>>(verified);
    const PdfState pdf = StateOf(checks);

    // What the report says of itself: bound to the file by its signature,
    // so read only from a file whose signature holds.
    const auto xmp = signing::PdfXmpMetadata(*bytes);
    // Without metadata the archive is not opened, `printed` stays empty and the verdict below is
    // invalid.
    const auto metadata = xmp ? report::ParseReportMetadata(*xmp) : std::nullopt;

    std::vector<PrintedCheck> printed;
    std::optional<std::string> archiveError;
    if (metadata) {
        auto opened = archive::Archive::Open(at, archive::OpenMode::ReadOnly);
        if (auto* error = std::get_if<std::string>(&opened)) {
            archiveError = *error;
        } else {
            auto stored = std::get<std::unique_ptr<archive::Archive>>(opened)->Signatures(metadata->contentSha256);
            if (auto* error = std::get_if<std::string>(&stored)) {
                // Kept instead of returned, so that the PDF's own result is still printed beside
                // the archive's failure.
                archiveError = *error;
            } else {
                printed = CheckPrinted(metadata->signatures, std::get<std::vector<archive::StoredSignature>>(stored));
            }
        }
    }
    // A report that prints no signature must fail here: the loop below has nothing to reject in an
    // empty list. The same holds after an archive error, which also leaves `printed` empty.
    bool ok = pdf.word == "valid" && metadata && !archiveError && !metadata->signatures.empty();
    for (const PrintedCheck& p : printed) {
        ok = ok && p.state == "found";
    }

    if (json) {
        ordered_json out;
        out["file"] = path;
        out["pdf_signature"] = pdf.word;
        ordered_json sigs = ordered_json::array();
        for (const signing::PdfSignatureCheck& c : checks) {
            sigs.push_back({{"signer", c.signer},
                            {"name", c.name},
                            {"reason", c.reason},
                            {"signing_time_utc", c.signingTime.empty() ? ordered_json(nullptr) : ordered_json(c.signingTime)},
                            {"digest_matches", c.digestMatches},
                            {"covers_whole_file", c.coversWholeFile},
                            {"site_certificate", c.siteCertificate}});
        }
        out["pdf_signatures"] = sigs;
        out["content_sha256"] = metadata ? ordered_json(metadata->contentSha256) : ordered_json(nullptr);
        ordered_json list = ordered_json::array();
        for (const PrintedCheck& p : printed) {
            list.push_back({{"meaning", p.printed.meaning},
                            {"full_name", p.printed.fullName},
                            {"login", p.printed.login},
                            {"role", p.printed.role},
                            {"time", p.printed.when},
                            {"archive", p.state},
                            {"entry", p.entryId ? ordered_json(*p.entryId) : ordered_json(nullptr)}});
        }
        out["signatures"] = list;
        if (archiveError) {
            out["archive_error"] = *archiveError;
        }
        out["valid"] = ok;
        // With `replace`, bytes that are not UTF-8, as a file path may hold, become U+FFFD; the
        // strict default would throw.
        std::fputs((out.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n").c_str(), stdout);
    } else {
        std::string text = "file: " + path + "\n";
        text += "pdf_signature: " + pdf.word + " (" + pdf.text + ")\n";
        for (const signing::PdfSignatureCheck& c : checks) {
            text += "signer: " + c.signer + "\n";
            text += "signed_at: " + (c.signingTime.empty() ? std::string("—") : c.signingTime + " UTC") + "\n";
        }
        text += "content_sha256: " + (metadata ? metadata->contentSha256 : std::string("—（报告未带内容校验码）")) + "\n";
        for (const PrintedCheck& p : printed) {
            text += "signature: " + report::SignatureLineText(p.printed) + " " + p.state + " (" +
                    StateText(p.state) + ")\n";
        }
        if (metadata && metadata->signatures.empty()) {
            text += "signature: — (报告未带电子签名)\n";
        }
        if (archiveError) {
            text += "archive: " + *archiveError + "\n";
        }
        text += std::string("result: ") + (ok ? "valid" : "invalid") + "\n";
        std::fputs(text.c_str(), stdout);
    }
    // Output is buffered, so a full disk may show only at the flush; the status is then a failure
    // even for a valid report.
    if (std::fflush(stdout) != 0) {
        return kExitFailed;
    }
    return ok ? kExitOk : kExitFailed;
}

}  // namespace ravex::ctl
