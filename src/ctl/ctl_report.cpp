#include "ctl/ctl_report.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "analysis/analysis.h"
#include "analysis/figures.h"
#include "archive/archive.h"
#include "archive/session.h"
#include "archive/stored_record.h"
#include "ctl/ctl_actor.h"
#include "ctl/ctl_exit_codes.h"
#include "ctl/ctl_figures.h"
#include "ctl/ctl_output.h"
#include "ctl/ctl_report_verify.h"
#include "ctl/ctl_signin.h"
#include "protocol/frame.h"
#include "report/report.h"
#include "signing/pdf_signature.h"
#include "signing/site_key.h"

namespace ravex::ctl {

namespace {

using analysis::Minutes;
using nlohmann::ordered_json;


// A limit or ΔH is a finite number: "1e400", "inf" and "nan" would print
// as "inf" in the report and compare as no limit at all.
double ParseNumber(const std::string& name, const std::string& text) {
    double value = 0.0;
    if (!protocol::ParseDecimalText(text, value) || !std::isfinite(value)) {
        throw UsageError{"--" + name + " wants a finite number, not '" + text + "'"};
    }
    return value;
}

// A header field of the command line, as the report can print it.
std::string HeaderOption(const Args& args, const std::string& name) {
    const std::string text = args.Get(name).value_or("");
    if (const auto problem = report::CheckHeaderField(text)) {
        switch (*problem) {
            case report::FieldProblem::InvalidUtf8:
                throw UsageError{"--" + name + " is not valid UTF-8"};
            case report::FieldProblem::ControlCharacter:
                throw UsageError{"--" + name + " holds a control character"};
            case report::FieldProblem::TooLong:
                throw UsageError{"--" + name + " is longer than " +
                                 std::to_string(report::kHeaderFieldMaxChars) + " characters"};
        }
    }
    return text;
}

std::optional<double> NumberOption(const Args& args, const std::string& name) {
    const auto text = args.Get(name);
    return text ? std::optional(ParseNumber(name, *text)) : std::nullopt;
}

// ΔH and the limits of the command line.
analysis::Options OptionsOf(const Args& args) {
    analysis::Options options;
    if (const auto dh = NumberOption(args, "dh")) {
        if (*dh <= 0.0) {
            throw UsageError{"--dh wants kJ/mol above 0, not '" + *args.Get("dh") + "'"};
        }
        options.activationEnergyKj = *dh;
    }
    for (int channel = 0; channel < 2; ++channel) {
        const std::string n = std::to_string(channel + 1);
        analysis::Limits& limits = options.limits[static_cast<std::size_t>(channel)];
        limits.lower = NumberOption(args, "lower" + n);
        limits.upper = NumberOption(args, "upper" + n);
        // A record's value is a tenths field: a limit beyond it no value can
        // reach, and it would stretch the chart's axis to nothing.
        for (const char* bound : {"lower", "upper"}) {
            const std::optional<double>& limit = bound[0] == 'l' ? limits.lower : limits.upper;
            if (limit && (*limit < protocol::kTenthsMin || *limit > protocol::kTenthsMax)) {
                throw UsageError{"--" + std::string(bound) + n + " wants a value from -3276.8 to 3276.7, not '" +
                                 *args.Get(bound + n) + "'"};
            }
        }
        if (limits.lower && limits.upper && *limits.lower > *limits.upper) {
            throw UsageError{"--lower" + n + " is above --upper" + n};
        }
    }
    return options;
}

// --from/--to as a stamp; nothing when not given.
std::optional<Minutes> PeriodBound(const Args& args, const std::string& name) {
    const auto text = args.Get(name);
    if (!text) {
        return std::nullopt;
    }
    const auto stamp = analysis::ParseStamp(*text);
    if (!stamp) {
        throw UsageError{"--" + name + " wants a time YYYY-MM-DD HH:MM, not '" + *text + "'"};
    }
    return stamp;
}

std::string LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// The sample of a stored record. A stamp the archive kept as it came (no
// time of the usual shape) cannot be placed in time: nothing then.
std::optional<analysis::Sample> SampleOf(const archive::StoredRecord& r, bool labels) {
    const auto stamp = analysis::ParseStamp(r.stamp);
    if (!stamp) {
        return std::nullopt;
    }
    analysis::Sample s;
    s.stamp = *stamp;
    if (r.channel1) {
        s.values[0] = archive::FromTenths(*r.channel1);
    }
    if (r.channel2) {
        s.values[1] = archive::FromTenths(*r.channel2);
    }
    if (labels) {
        s.alarm = r.alarm.value_or(0);
    }
    return s;
}

struct Loaded {
    std::unique_ptr<archive::Archive> store;
    archive::Logger logger;
    report::ReportInput input;  // without its series: Samples() hands them over
    int unplaced = 0;           // records whose stamp could not be placed in time
    std::optional<std::string> readError;  // why the series could not be read

    // The logger's stored series of the period as the archive yields it,
    // label by label.
    report::SampleSource Samples() {
        return [this](const report::SampleSink& sink) -> std::optional<std::string> {
            const bool labels = protocol::IsLabelNetwork(logger.kind);
            std::vector<int> ids;
            std::size_t current = 0;
            bool lost = false;
            archive::SeriesReader reader;
            reader.labels = [&](const std::vector<archive::SeriesLabel>& all) {
                std::vector<std::string> names;
                for (const archive::SeriesLabel& l : all) {
                    ids.push_back(l.labelId);
                    names.push_back(labels ? std::to_string(l.labelId) : "");
                }
                return sink.begin(names);
            };
            reader.record = [&](const archive::StoredRecord& r) {
                while (current < ids.size() && ids[current] != r.labelId) {
                    ++current;
                }
                if (current == ids.size()) {
                    lost = true;  // a label out of its announced order
                    return false;
                }
                const auto sample = SampleOf(r, labels);
                if (!sample) {
                    ++unplaced;
                    return true;
                }
                return sink.sample(current, *sample);
            };
            const std::string from = input.from ? analysis::StampText(*input.from) : "";
            const std::string to = input.to ? analysis::StampText(*input.to) : "";
            const auto streamed = store->StreamSeries(logger.id, from, to, reader);
            if (const auto* error = std::get_if<std::string>(&streamed)) {
                readError = *error;
            } else if (lost) {
                readError = "档案读取失败: 记录的标签顺序不符";
            }
            return readError;
        };
    }

    // Said once the series has been read.
    void SayUnplaced() const {
        if (unplaced > 0) {
            std::fprintf(stderr, "%d 条记录的时间无法识别，未计入\n", unplaced);
        }
    }
};

// The report's input for the logger and the period of the command line,
// its series still in the archive (of the logger `loggerId` when given:
// one a caller has already found); the exit status when it cannot be had.
std::variant<Loaded, int> Load(const Args& args, const archive::ArchiveLocation& at,
                               archive::OpenMode mode,
                               std::optional<std::int64_t> loggerId = std::nullopt) {
    Loaded loaded;
    loaded.input.options = OptionsOf(args);
    if (loaded.input.options.limits[0].Any() || loaded.input.options.limits[1].Any()) {
        loaded.input.limitsSource = "ravexctl report 命令行选项";
    }
    loaded.input.header.company = HeaderOption(args, "company");
    loaded.input.header.storageLocation = HeaderOption(args, "location");
    loaded.input.header.responsible = HeaderOption(args, "responsible");
    loaded.input.from = PeriodBound(args, "from");
    loaded.input.to = PeriodBound(args, "to");
    if (loaded.input.from && loaded.input.to && *loaded.input.from > *loaded.input.to) {
        throw UsageError{"--from is after --to"};
    }
    auto opened = archive::Archive::Open(at, mode);
    if (auto* error = std::get_if<std::string>(&opened)) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return kExitFailed;
    }
    loaded.store = std::move(std::get<std::unique_ptr<archive::Archive>>(opened));
    archive::Archive& store = *loaded.store;

    auto loggers = store.Loggers();
    if (auto* error = std::get_if<std::string>(&loggers)) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return kExitFailed;
    }
    std::string problem;
    const archive::Logger* logger = nullptr;
    if (loggerId) {
        for (const archive::Logger& l : std::get<0>(loggers)) {
            if (l.id == *loggerId) {
                logger = &l;
            }
        }
        if (logger == nullptr) {
            problem = "档案中没有编号为 " + std::to_string(*loggerId) + " 的记录仪";
        }
    } else {
        logger = PickLogger(args, std::get<0>(loggers), problem);
    }
    if (logger == nullptr) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return kExitFailed;
    }
    loaded.logger = *logger;

    auto downloads = store.Downloads(logger->id);
    if (const auto* error = std::get_if<std::string>(&downloads)) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return kExitFailed;
    }
    // The checkpoint the report is made at, printed in it.
    auto checkpoint = store.NewestCheckpoint();
    if (const auto* error = std::get_if<std::string>(&checkpoint)) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return kExitFailed;
    }
    if (const auto& newest = std::get<std::optional<archive::Checkpoint>>(checkpoint)) {
        loaded.input.checkpoint = archive::CheckpointFigures(*newest);
    }

    report::ReportInput& input = loaded.input;
    input.header.loggerName = logger->name.value_or("");
    input.logger.address = logger->address;
    input.logger.kind = logger->kind;
    input.logger.link = logger->link;
    // The versions the operator last read with a download of this logger.
    for (const archive::Download& d : std::get<0>(downloads)) {
        if (d.hardwareVersion || d.softwareVersion) {
            input.logger.hardwareVersion = d.hardwareVersion;
            input.logger.softwareVersion = d.softwareVersion;
        }
    }
    input.generatedAt = LocalNow();

    return loaded;
}


// The figures as a JSON file, whole or not at all.
std::optional<std::string> WriteJsonFile(const ordered_json& figures, const std::string& path) {
    const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!file) {
            return "无法写入 " + path;
        }
        file << figures.dump(2, ' ', false, ordered_json::error_handler_t::replace) << '\n';
        file.close();
        if (!file) {
            std::remove(temporary.c_str());
            return "无法写入 " + path;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return "无法写入 " + path;
    }
    return std::nullopt;
}

}  // namespace

const archive::Logger* PickLogger(const Args& args, const std::vector<archive::Logger>& loggers,
                                  std::string& error) {
    const auto name = args.Get("logger");
    const auto addressText = args.Get("address");
    if (name.has_value() == addressText.has_value()) {
        throw UsageError{args.command + (args.action.empty() ? "" : " " + args.action) +
                         " wants --logger NAME or --address N"};
    }
    const int address = addressText ? ParseInt("address", *addressText) : 0;
    std::vector<const archive::Logger*> found;
    for (const archive::Logger& l : loggers) {
        if (name ? l.name == *name : l.address == address) {
            found.push_back(&l);
        }
    }
    if (found.empty()) {
        error = name ? "档案中没有记录仪 " + *name : "档案中没有地址为 " + *addressText + " 的记录仪";
        return nullptr;
    }
    if (found.size() > 1) {
        error = "档案中有多台地址为 " + *addressText + " 的记录仪，请用 --logger 指定";
        return nullptr;
    }
    return found.front();
}

int RunStats(const Args& args, const archive::ArchiveLocation& at) {
    auto loaded = Load(args, at, archive::OpenMode::ReadOnly);
    if (const int* status = std::get_if<int>(&loaded)) {
        return *status;
    }
    Loaded& l = std::get<Loaded>(loaded);
    // The figures only: a series of any length in constant memory.
    if (const auto failure = report::ReadSeries(l.input, l.Samples(), false)) {
        std::fprintf(stderr, "%s\n", failure->c_str());
        return kExitFailed;
    }
    l.SayUnplaced();
    const bool json = args.Flag("json");
    const ordered_json figures = FiguresJson(l.input, json);
    const std::string text =
        json ? figures.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n" : FiguresText(figures);
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

namespace {

struct Written {
    std::optional<std::string> failure;  // the text shown, when nothing was written
    std::size_t records = 0;
    std::optional<archive::StoredSignature> signature;  // the one made with --sign
};

// The signer of --sign: the account of --user, signed in with its password
// for this signature (a wrong one counts toward the lock as any sign-in).
archive::Result<accounts::Actor> SignerOf(const Args& args, archive::Archive& store) {
    return SignedInActor(args, store);
}

std::vector<report::PrintedSignature> Printed(const std::vector<archive::StoredSignature>& stored) {
    std::vector<report::PrintedSignature> out;
    for (const archive::StoredSignature& s : stored) {
        out.push_back({s.meaning, s.fullName, s.login, s.role, s.when});
    }
    return out;
}

// The report of the logger and period `args` name, as `format` into
// `output`, and its 生成报告 audit entry; the exit status when the stored
// series cannot be had.
std::variant<Written, int> WriteReport(const Args& args, const archive::ArchiveLocation& at,
                                       const std::string& format, const std::string& output,
                                       const CollectPeriod* period = nullptr,
                                       const ReportLimits* limits = nullptr,
                                       std::optional<std::int64_t> loggerId = std::nullopt,
                                       const std::optional<std::string>& sign = std::nullopt,
                                       const accounts::Actor* runActor = nullptr) {
    // Its audit entry is written: an archive that is there, writable.
    auto result = Load(args, at, archive::OpenMode::Existing, loggerId);
    if (const int* status = std::get_if<int>(&result)) {
        return *status;
    }
    Loaded& loaded = std::get<Loaded>(result);
    const auto mode = loaded.store->Mode();
    if (const auto* error = std::get_if<std::string>(&mode)) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return kExitFailed;
    }
    const bool controlled = std::get<archive::AccessMode>(mode) == archive::AccessMode::Controlled;
    // Everything a signature needs is had before anything is signed: the
    // mode, the site key that signs the PDF and the signer.
    std::optional<signing::SiteKey> siteKey;
    std::optional<accounts::Actor> signer;
    if (sign) {
        if (!controlled) {
            std::fprintf(stderr, "%s\n", archive::kMsgNoSignatureInOpenMode);
            return kExitRefused;
        }
        auto key = signing::LoadSiteKey(args.Get("key-dir").value_or(signing::DefaultKeyDir()));
        if (const auto* error = std::get_if<std::string>(&key)) {
            std::fprintf(stderr, "%s\n", error->c_str());
            return kExitFailed;
        }
        siteKey.emplace(std::move(std::get<signing::SiteKey>(key)));
        auto actor = SignerOf(args, *loaded.store);
        if (const auto* error = std::get_if<std::string>(&actor)) {
            std::fprintf(stderr, "%s\n", error->c_str());
            return kExitFailed;  // as every sign-in that fails
        }
        signer.emplace(std::move(std::get<accounts::Actor>(actor)));
    }
    // Made by the run's actor, who needs the right to report; refused, no
    // file is written and the refusal is audited. With --sign the signer,
    // signed in once for both.
    auto actor = signer ? archive::Result<accounts::Actor>(*signer)
                 : runActor != nullptr ? archive::Result<accounts::Actor>(*runActor)
                                       : ActorOf(args, *loaded.store);
    {
        archive::AuditEntry refused;
        refused.link = loaded.logger.link;
        refused.address = loaded.logger.address;
        refused.operation = archive::kOperationReport;
        refused.valuesSent = nlohmann::ordered_json{{"format", format}, {"file", output}, {"logger_id", loaded.logger.id}}.dump();
        std::optional<std::string> refusal;
        if (auto* error = std::get_if<std::string>(&actor)) {
            refusal = *error;
            refused.user = archive::PcUserName();
            refused.result = *error;
            (void)loaded.store->AppendAudit(refused);
        } else {
            refusal = loaded.store->Permit(std::get<accounts::Actor>(actor), accounts::Right::Report, refused);
        }
        if (refusal) {
            std::fprintf(stderr, "%s\n", refusal->c_str());
            return kExitRefused;
        }
    }
    report::ReportInput& input = loaded.input;
    if (limits != nullptr) {
        input.options = limits->options;
        input.limitsSource = limits->source;
    }
    std::optional<archive::StoredSignature> signature;
    std::string contentSha256;
    std::optional<std::string> failure;
    if (format == "xlsx") {
        // The rows go from the archive to the workbook as they are read.
        failure = report::WriteXlsx(input, loaded.Samples(), output);
    } else {
        // The PDF draws its chart and record table from every sample; the
        // figures file needs the figures only.
        if (!report::ReadSeries(input, loaded.Samples(), format == "pdf")) {
            if (format == "pdf" && controlled && !loaded.readError) {
                // The signatures of this content, the new one last.
                contentSha256 = report::ReportContentSha256(input);
                if (sign) {
                    archive::SignatureRequest request;
                    request.meaning = *sign;
                    request.contentSha256 = contentSha256;
                    request.file = output;
                    auto made = loaded.store->Sign(*signer, request);
                    if (const auto* error = std::get_if<std::string>(&made)) {
                        std::fprintf(stderr, "%s\n", error->c_str());
                        return kExitRefused;
                    }
                    signature = std::get<archive::StoredSignature>(made);
                }
                auto stored = loaded.store->Signatures(contentSha256);
                if (const auto* error = std::get_if<std::string>(&stored)) {
                    std::fprintf(stderr, "%s\n", error->c_str());
                    return kExitFailed;
                }
                input.signatures = Printed(std::get<std::vector<archive::StoredSignature>>(stored));
            }
            failure = format == "pdf" ? report::WritePdf(input, output)
                                      : WriteJsonFile(FiguresJson(input, true), output);
            if (!failure && siteKey) {
                signing::PdfSignatureFields fields;
                fields.name = signer->FullName();
                fields.reason = *sign;
                if (const auto signedPdf = signing::SignPdfFile(output, *siteKey, fields)) {
                    // A report that prints a signature but has no digital
                    // signature is not left behind.
                    std::remove(output.c_str());
                    failure = *signedPdf;
                }
            }
        }
    }
    if (loaded.readError) {
        // Nothing written and nothing audited, as when the logger cannot be had.
        std::fprintf(stderr, "%s\n", loaded.readError->c_str());
        return kExitFailed;
    }
    loaded.SayUnplaced();
    const std::string shown = failure ? std::string(kMsgReportFailed) + "：" + *failure : kMsgReportSaved;

    Written written;
    for (const report::SeriesReport& s : input.series) {
        written.records += static_cast<std::size_t>(s.analysis.records);
    }
    archive::AuditEntry entry = archive::ActedEntry(std::get<accounts::Actor>(actor), {});
    entry.link = loaded.logger.link;
    entry.address = loaded.logger.address;
    entry.operation = archive::kOperationReport;
    report::ReportWritten what;
    what.format = format;
    what.file = output;
    what.saved = !failure;
    what.loggerId = loaded.logger.id;
    if (period != nullptr) {
        what.more = {{"period", period->period}, {"until", period->until}};
        // The newest record it covered, by the logger's own clock: a clock
        // behind the PC's delivers records stamped before "until" later on.
        std::optional<analysis::Minutes> newest;
        for (const report::SeriesReport& s : input.series) {
            if (s.analysis.last && (!newest || *s.analysis.last > *newest)) {
                newest = s.analysis.last;
            }
        }
        if (newest) {
            what.more.emplace_back("last_record", analysis::StampText(*newest));
        }
    }
    if (!contentSha256.empty()) {
        what.more.emplace_back("content_sha256", contentSha256);
    }
    if (signature) {
        what.more.emplace_back("signature", std::to_string(signature->entryId));
    }
    entry.valuesSent = report::ReportAuditValues(input, what);
    entry.result = shown;
    const auto audited = loaded.store->AppendAudit(entry);
    if (const auto* text = std::get_if<std::string>(&audited)) {
        std::fprintf(stderr, "审计记录未能存入档案：%s\n", text->c_str());
    }
    if (failure) {
        written.failure = shown;
    }
    written.signature = signature;
    return written;
}

}  // namespace

int RunReport(const Args& args, const archive::ArchiveLocation& at) {
    if (args.action == "verify") {
        return RunReportVerify(args, at);
    }
    if (!args.action.empty()) {
        throw UsageError{"unexpected argument '" + args.action + "'"};
    }
    for (const char* verifyOnly : {"key-dir"}) {
        if (args.Has(verifyOnly) && !args.Has("sign")) {
            throw UsageError{std::string("--") + verifyOnly + " goes with --sign or report verify"};
        }
    }
    const std::optional<std::string> sign = args.Get("sign");
    const std::string format = args.Require("format");
    if (format != "pdf" && format != "xlsx" && format != "json") {
        throw UsageError{"--format wants pdf, xlsx or json, not '" + format + "'"};
    }
    const std::string output = args.Require("output");
    if (output.empty() || output == "-") {
        throw UsageError{"report writes a file: give --output FILE"};
    }
    if (sign) {
        if (format != "pdf") {
            throw UsageError{"--sign signs a PDF: give --format pdf"};
        }
        if (!archive::SignatureRight(*sign)) {
            throw UsageError{"--sign wants 记录, 审核 or 批准, not '" + *sign + "'"};
        }
    }
    const auto result = WriteReport(args, at, format, output, nullptr, nullptr, std::nullopt, sign);
    if (const int* status = std::get_if<int>(&result)) {
        return *status;
    }
    const Written& written = std::get<Written>(result);
    if (written.failure) {
        std::fprintf(stderr, "%s\n", written.failure->c_str());
        return kExitFailed;
    }
    Output out;
    out.Number("records", static_cast<long long>(written.records));
    out.Text("file", output);
    if (written.signature) {
        out.Text("signature", written.signature->meaning + "：" + written.signature->fullName + "（" +
                                  written.signature->login + "） " + written.signature->when);
    }
    out.Text("message", kMsgReportSaved);
    std::fputs(out.Render(args.Flag("json")).c_str(), stdout);
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

std::optional<std::string> MakeLoggerReport(const archive::ArchiveLocation& at, std::int64_t loggerId,
                                            const std::string& format, const std::string& output,
                                            const CollectPeriod* period, const ReportLimits* limits,
                                            const accounts::Actor* actor) {
    Args args;
    args.command = "report";
    if (period != nullptr && period->from) {
        args.values["from"] = *period->from;
    }
    const auto result = WriteReport(args, at, format, output, period, limits, loggerId, std::nullopt, actor);
    if (std::holds_alternative<int>(result)) {
        return std::string(kMsgReportFailed);  // Load said why on stderr
    }
    return std::get<Written>(result).failure;
}

}  // namespace ravex::ctl
