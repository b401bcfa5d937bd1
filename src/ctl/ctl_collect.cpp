#include "ctl/ctl_collect.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/analysis.h"
#include "analysis/figures.h"
#include "archive/archive.h"
#include "archive/session.h"
#include "archive/spool.h"
#include "archive/store_download.h"
#include "archive/stored_record.h"
#include "ctl/ctl_actor.h"
#include "ctl/ctl_batch.h"
#include "ctl/ctl_collect_checks.h"
#include "ctl/ctl_exit_codes.h"
#include "ctl/ctl_link.h"
#include "ctl/ctl_output.h"
#include "ctl/ctl_report.h"
#include "ctl/fleet_file.h"
#include "device/batch.h"
#include "device/downloader.h"
#include "device/logger.h"
#include "link/attempts.h"
#include "link/port_doctor.h"
#include "link/port_hold.h"
#include "operations/audit.h"
#include "operations/perform.h"
#include "protocol/device_requests.h"
#include "protocol/frame.h"
#include "protocol/history_records.h"
#include "protocol/label_requests.h"

namespace ravex::ctl {

using namespace ravex::protocol;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// The reason collect's clock is set with: an unattended run has no operator to ask.
constexpr const char kCollectClockReason[] = "定时采集：按车队文件校准时钟";

constexpr const char kProgram[] = "ravexctl";
constexpr const char kMsgNoAnswer[] = "记录仪无应答";
constexpr const char kMsgNotStored[] = "历史数据未能存入档案";

// How long a port held by somebody other than a ravexctl run is tried
// again before its logger is busy, and how often a held port is tried.
constexpr int kBusyGraceMs = 2000;
constexpr int kHoldRetryMs = 100;

// Absent means that the version request got no answer although no port failure was noted; Busy,
// that the port is held elsewhere. Other failures, a failed clock sync or report among them, are
// Failed.
enum class Outcome { Ok, Absent, Busy, Failed };

const char* OutcomeName(Outcome o) {
    switch (o) {
        case Outcome::Ok: return "ok";
        case Outcome::Absent: return "absent";
        case Outcome::Busy: return "busy";
        case Outcome::Failed: return "failed";
    }
    return "?";
}

struct Collected {
    Outcome outcome = Outcome::Ok;
    std::string message;  // why it failed, or a note
    int records = 0;
    int newRecords = 0;
    std::optional<std::string> clock;  // the sync's outcome, when asked
    std::string report;                // the file made
    // What the run could do but the operator should see: a logger that
    // stopped recording, a clock off the PC's, a report without limits.
    std::vector<std::string> warnings;
    // A report's limits: "fleet", "logger" or "none"; nothing without a report.
    std::optional<std::string> limits;
    ReportLimits reportLimits;
    bool reportDue = false;  // asked for, and there is a stored logger to report
    // The archive's logger of this one, which the report, its period and the
    // stopped-recording check are of; nothing when it has none yet.
    std::optional<std::int64_t> loggerId;
};

// The link label as the archive shows it; TCP when the logger has an endpoint.
std::string LinkLabelOf(const FleetLogger& l) {
    // A logger without an endpoint must have a COM number, since *l.com is read unchecked here.
    // With both, the TCP label is given the COM number too.
    return l.tcp ? archive::LinkLabel(LinkKind::Tcp, l.com.value_or(0), l.tcp->host, l.tcp->port)
                 : archive::LinkLabel(LinkKind::Serial, *l.com, "", 0);
}

// After an exchange that failed: why the COM port could not be used, if it
// could not. EBUSY: somebody (the window, another program) holds it.
std::optional<int> PortOpenError() {
    // Tells about the latest exchange only if ClearPortOpenFailure was called before it; otherwise
    // a failure left from earlier work could be picked up.
    const auto failure = link::TakePortOpenFailure();
    if (!failure) {
        return std::nullopt;
    }
    return failure->error;
}

// The outcome of an exchange that got nothing, by what the port said.
void NoExchange(const FleetLogger& l, Collected& c, const std::string& otherwise, Outcome outcomeOtherwise) {
    if (const auto error = PortOpenError()) {
        if (*error == EBUSY || *error == EWOULDBLOCK) {
            c.outcome = Outcome::Busy;
            c.message = ComOpenFailureText(l.com.value_or(0), *error);
            return;
        }
        c.outcome = Outcome::Failed;
        c.message = PortOpenText("COM " + std::to_string(l.com.value_or(0)), *error);
        return;
    }
    c.outcome = outcomeOtherwise;
    c.message = otherwise;
}

// Precise to the minute, as in 20240305-0708, so equal stamps within a run are normal and
// MakeReport has to keep the names apart.
std::string LocalStampForFile() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y%m%d-%H%M", &local);
    return text;
}

class Collector {
public:
    Collector(const archive::ArchiveLocation& at, archive::Archive& store, operations::Acting by)
        : at_(at), store_(store), by_(std::move(by)) {}

    Collected Collect(const FleetLogger& l) {
        Collected c;
        std::optional<device::DownloadedHistory> history;
        device::Logger::VersionAnswer version;
        {
            // The ports of this logger, COM first so that two runs take them
            // in the same order; held until its exchanges are over.
            std::vector<link::PortHold> holds;
            if (l.com) {
                holds.push_back(HoldPort(l, [&] { return link::PortHold::Serial(*l.com); }, c));
            }
            if (l.tcp && c.outcome == Outcome::Ok) {
                holds.push_back(
                    HoldPort(l, [&] { return link::PortHold::Endpoint(l.tcp->host, l.tcp->port); }, c));
            }
            if (c.outcome != Outcome::Ok) {
                return c;
            }
            if (!Exchange(l, c, history, version)) {
                return c;
            }
        }
        if (!Store(l, c, *history, version)) {
            return c;
        }
        if (c.reportDue) {
            MakeReport(l, c);
        }
        return c;
    }

private:
    // Takes a port of `l`. Another ravexctl run holding it is waited for
    // (a unit-started and a cron-started run take the line in turn); anybody
    // else holding it (the window, another program) makes the logger busy,
    // after a short grace for the one exchange the window may be making.
    link::PortHold HoldPort(const FleetLogger& l, const std::function<link::PortHold()>& take,
                            Collected& c) {
        using Clock = std::chrono::steady_clock;
        auto graceEnd = Clock::now() + std::chrono::milliseconds(kBusyGraceMs);
        bool told = false;
        for (;;) {
            link::PortHold hold = take();
            if (hold.Held()) {
                return hold;
            }
            if (!hold.Busy()) {
                c.outcome = Outcome::Failed;
                c.message = hold.PortText().rfind("COM ", 0) == 0
                                ? PortOpenText(hold.PortText(), hold.Error())
                                : hold.FailureText();
                return hold;
            }
            const auto& holders = hold.Holders();
            const bool anotherRun = std::any_of(holders.begin(), holders.end(), [](const link::ProcessRef& p) {
                return p.name == kProgram;
            });
            if (anotherRun) {
                // The grace counts from when the run let go.
                graceEnd = Clock::now() + std::chrono::milliseconds(kBusyGraceMs);
                if (!told) {
                    std::fprintf(stderr, "%s: %s: waiting for %s, used by another run: %s\n", kProgram,
                                 l.name.c_str(), hold.PortText().c_str(), link::HolderText(holders).c_str());
                    told = true;
                }
            } else if (Clock::now() >= graceEnd) {
                c.outcome = Outcome::Busy;
                c.message = PortBusyText(hold.PortText(), holders);
                return hold;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kHoldRetryMs));
        }
    }

    // Everything that goes over the line, with the ports held.
    bool Exchange(const FleetLogger& l, Collected& c, std::optional<device::DownloadedHistory>& history,
                  device::Logger::VersionAnswer& version) {
        TcpEndpoint endpoint(l.tcp ? l.tcp->host : "", l.tcp ? l.tcp->port : 0);
        link::LinkSettings settings;
        settings.kind = l.tcp ? LinkKind::Tcp : LinkKind::Serial;
        settings.comNumber = l.com.value_or(0);
        settings.endpoint = &endpoint;
        device::Logger logger(settings, l.address);

        // Who is there: a logger alone on its line answers every address,
        // and its history is no other logger's.
        link::ClearPortOpenFailure();
        const auto answer = logger.ReadVersionAnswer(link::kExchangeAttempts);
        if (!answer) {
            NoExchange(l, c, kMsgNoAnswer, Outcome::Absent);
            return false;
        }
        if (answer->replyAddress != logger.Address()) {
            c.outcome = Outcome::Failed;
            c.message = "应答的记录仪地址为 " + std::to_string(answer->replyAddress) + "，不是 " +
                        std::to_string(l.address);
            return false;
        }
        version = *answer;

        // The clock before anything can set it: the records were stamped by it.
        const std::optional<std::int64_t> clock = CheckClock(logger, c);
        std::optional<analysis::Minutes> interval;
        if (const auto params = logger.ReadRecordParams()) {
            const int value = params->interval;
            if (value > 0) {
                interval = params->unit == RecordUnit::Hours ? value * 60 : value;
            }
        }

        device::Downloader downloader;
        link::ClearPortOpenFailure();
        device::DownloadOutcome outcome = downloader.Run(logger, l.kind);
        if (outcome.status != device::DownloadStatus::Done) {
            NoExchange(l, c, kMsgDownloadFailed, Outcome::Failed);
            return false;
        }
        // Records that may be wrong are not merged into the archive unseen;
        // `ravexctl download` keeps them when the operator wants them.
        if (outcome.history.checksumBad) {
            c.outcome = Outcome::Failed;
            c.message = std::string(kMsgBulkChecksumMismatch) + "，未存入档案";
            return false;
        }
        history = std::move(outcome.history);
        // Found once: a name the archive has for a logger of another kind is
        // not this one's.
        const StoredLogger stored = StoredLoggerOf(l);
        c.loggerId = stored.id;
        if (auto stopped = StoppedRecording(*history, interval, clock, [&] { return NewestStored(c.loggerId); })) {
            c.warnings.push_back(std::move(*stopped));
        }

        // A logger with nothing downloaded and nothing stored has nothing to
        // report; one the archive cannot tell of gets a report that says why.
        c.reportDue = l.report && (HasRecords(*history) || c.loggerId || !stored.known);
        if (c.reportDue) {
            CollectLimits found = CollectLimitsOf(l, logger, *history);
            c.reportLimits = std::move(found.report);
            c.limits = std::move(found.kind);
            c.warnings.insert(c.warnings.end(), found.warnings.begin(), found.warnings.end());
            // What the last record stands for in the report's figures.
            c.reportLimits.options.recordingInterval = interval;
        }
        if (l.syncClock) {
            SyncClock(l, settings, c);
            if (clockWarning_ && c.clock == "took") {
                c.warnings[*clockWarning_] += "，已校准";
            }
        }
        return true;
    }

    static bool HasRecords(const device::DownloadedHistory& history) {
        return !history.records.empty() || std::any_of(history.labels.begin(), history.labels.end(),
                                                        [](const auto& label) { return !label.empty(); });
    }

    struct StoredLogger {
        std::optional<std::int64_t> id;
        bool known = true;  // false: the archive could not be read
    };

    // The archive's logger that a download of `l` is stored under, found by
    // the store's own rule.
    StoredLogger StoredLoggerOf(const FleetLogger& l) {
        archive::DownloadMeta meta;
        meta.link = LinkLabelOf(l);
        meta.address = l.address;
        meta.kind = l.kind;
        meta.loggerName = l.name;
        StoredLogger found;
        const auto id = store_.LoggerOf(meta);
        if (const auto* known = std::get_if<std::optional<std::int64_t>>(&id)) {
            found.id = *known;
        } else {
            found.known = false;
        }
        return found;
    }

    // The logger's clock against the PC's; its reading in seconds when it
    // could be read.
    std::optional<std::int64_t> CheckClock(device::Logger& logger, Collected& c) {
        clockWarning_.reset();
        const ClockJudgement judged = JudgeClock(logger.ReadClock(), std::time(nullptr));
        if (judged.warning) {
            clockWarning_ = c.warnings.size();
            c.warnings.push_back(*judged.warning);
        }
        return judged.clock;
    }

    // The newest record the archive holds of the logger `id`.
    std::optional<analysis::Minutes> NewestStored(std::optional<std::int64_t> id) {
        if (!id) {
            return std::nullopt;
        }
        std::optional<analysis::Minutes> newest;
        archive::SeriesReader reader;
        reader.record = [&](const archive::StoredRecord& r) {
            if (const auto stamp = analysis::ParseStamp(r.stamp)) {
                newest = newest ? std::max(*newest, *stamp) : *stamp;
            }
            return true;
        };
        (void)store_.StreamSeries(*id, "", "", reader);
        return newest;
    }

    // The clock to address 0 and read back from this logger, as the batch does it.
    void SyncClock(const FleetLogger& l, const link::LinkSettings& settings, Collected& c) {
        // Unattended, a write goes out only when its audit entry can be kept.
        if (const auto unwritable = store_.CheckWritable()) {
            c.clock = "not-sent";
            c.outcome = Outcome::Failed;
            c.message = "时钟未发送：审计记录无法存入档案（" + *unwritable + "）";
            return;
        }
        device::BatchSettings batch;
        batch.clock = LocalClockTime(std::time(nullptr));
        // The clock is a setting: the run's actor needs the right to write it
        // (a service account has not). Refused, nothing is sent; the refusal
        // is audited and warned of.
        if (const auto refusal = operations::WriteRefusal(by_, accounts::Right::WriteSettings)) {
            c.clock = "not-sent";
            c.warnings.push_back("时钟未校准：" + *refusal);
            operations::Write write = operations::BatchWrite(device::BatchStep::Clock, batch, ChannelCount(l.kind));
            write.reason = by_.reason;
            (void)Audit({LinkLabelOf(l), l.address}, write, *refusal);
            return;
        }
        operations::Write write = operations::BatchWrite(device::BatchStep::Clock, batch, ChannelCount(l.kind));
        write.reason = by_.reason;
        if (by_.Controlled()) {
            device::Logger logger(settings, l.address);
            write.valuesBefore = operations::ValuesBefore(logger, *write.operation, write.values);
        }
        const int addresses[] = {l.address};
        const auto results = device::ApplyBatch(settings, addresses, ChannelCount(l.kind), batch);
        const device::StepResult step = results.front().steps.front();
        c.clock = StepOutcomeName(step.outcome);
        const std::string result = StepResultText(step);
        if (step.outcome != device::StepOutcome::Took) {
            c.outcome = Outcome::Failed;
            c.message = result;
        }
        if (const auto failed = Audit({LinkLabelOf(l), l.address}, write, result)) {
            c.outcome = Outcome::Failed;
            c.message = (c.message.empty() ? result : c.message) + "；审计记录未能存入档案：" + *failed;
        }
    }

    // The download under the logger's name, audited as `download` audits it.
    bool Store(const FleetLogger& l, Collected& c, const device::DownloadedHistory& history,
               const device::Logger::VersionAnswer& version) {
        std::size_t records = history.records.size();
        for (const auto& label : history.labels) {
            records += label.size();
        }
        c.records = static_cast<int>(records);
        if (records == 0) {
            return true;  // nothing to keep
        }
        archive::DownloadMeta meta;
        meta.link = LinkLabelOf(l);
        meta.address = l.address;
        meta.kind = l.kind;
        meta.hardwareVersion = VersionText(version.version.hardware);
        meta.softwareVersion = VersionText(version.version.software);
        meta.loggerName = l.name;
        const archive::KeptDownload kept =
            archive::KeepDownload(at_, &store_, *by_.actor, meta, history, kMsgDownloadSucceeded);
        if (kept.refused) {
            c.outcome = Outcome::Failed;
            c.message = (c.message.empty() ? "" : c.message + "；") + kMsgNotStored + "：" + kept.error;
            return false;
        }
        if (!kept.stored) {
            c.outcome = Outcome::Failed;
            // The night is not lost: kept for the next run.
            c.message = (c.message.empty() ? "" : c.message + "；") + kMsgNotStored + "：" + kept.error;
            if (!kept.spoolError.empty()) {
                c.message += "；也未能暂存：" + kept.spoolError;
            } else {
                c.message += "；已暂存于 " + kept.spoolFile + "，下次运行时先存入档案";
            }
            return false;
        }
        if (kept.stored->nameSetAside) {
            c.warnings.push_back(archive::NameSetAsideText(l.name, l.address, LinkLabelOf(l)));
        }
        c.newRecords = kept.stored->newRecords;
        // Where the store put it is what the report is of.
        c.loggerId = kept.stored->loggerId;
        return true;
    }

    void MakeReport(const FleetLogger& l, Collected& c) {
        const bool pdf = *l.report == ReportFormat::Pdf;
        const fs::path folder = fs::path(ArchiveFolder(at_)) / "reports";
        std::error_code ec;
        fs::create_directories(folder, ec);
        // Two names that come out alike (a/b and a_b) or a second run within
        // the minute never replace a report already there.
        const std::string stem = FileNameOf(l.name) + "-" + LocalStampForFile();
        const std::string extension = pdf ? ".pdf" : ".xlsx";
        fs::path file = folder / (stem + extension);
        for (int n = 2; fs::exists(file) || made_.count(file.string()) != 0; ++n) {
            file = folder / (stem + "-" + std::to_string(n) + extension);
        }
        if (!c.loggerId) {
            // The archive could not be read: no report rather than one of
            // another logger.
            c.outcome = Outcome::Failed;
            c.message = std::string(kMsgReportFailed) + "：无法确定档案中的记录仪";
            return;
        }
        made_.insert(file.string());
        const CollectPeriod period = PeriodOf(l, *c.loggerId);
        if (const auto failure =
                MakeLoggerReport(at_, *c.loggerId, pdf ? "pdf" : "xlsx", file.string(), &period, &c.reportLimits,
                                 &*by_.actor)) {
            c.outcome = Outcome::Failed;
            c.message = *failure;
            return;
        }
        c.report = file.string();
    }

    // The period of tonight's report of `l`. By default it starts where the
    // logger's previous collect report ended (its audit entry's "until"), so
    // that the nights' reports follow each other; the first covers everything.
    CollectPeriod PeriodOf(const FleetLogger& l, std::int64_t loggerId) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        CollectPeriod period;
        period.until = MinuteText(local);
        // A month back is the same day of the month before, or its last day.
        const auto back = [&](int days, int months) {
            std::tm t = local;
            t.tm_isdst = -1;
            if (months > 0) {
                t.tm_mon -= months;
                t.tm_mday = 1;
                std::tm probe = t;
                probe.tm_mon += 1;
                probe.tm_mday = 0;  // the last day of t's month
                (void)std::mktime(&probe);
                t.tm_mday = std::min(local.tm_mday, probe.tm_mday);
            }
            t.tm_mday -= days;
            (void)std::mktime(&t);
            return MinuteText(t);
        };
        switch (l.reportPeriod) {
            case ReportPeriod::Day: period.period = "day"; period.from = back(1, 0); break;
            case ReportPeriod::Week: period.period = "week"; period.from = back(7, 0); break;
            case ReportPeriod::Month: period.period = "month"; period.from = back(0, 1); break;
            case ReportPeriod::All: period.period = "all"; break;
            case ReportPeriod::SincePrevious:
                period.period = "previous";
                period.from = PreviousReportEnd(loggerId);
                break;
        }
        return period;
    }

    static std::string MinuteText(const std::tm& t) {
        char text[32] = {};
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &t);
        return text;
    }

    // Where the newest collect report of the logger `id` that was written
    // ended; nothing when there is none.
    std::optional<std::string> PreviousReportEnd(std::int64_t id) {
        const auto entries = store_.AuditEntries();
        if (!std::holds_alternative<std::vector<archive::AuditEntry>>(entries)) {
            return std::nullopt;  // the report itself will say what is wrong
        }
        std::optional<std::string> end;
        for (const archive::AuditEntry& e : std::get<std::vector<archive::AuditEntry>>(entries)) {
            if (e.operation != archive::kOperationReport || e.result != kMsgReportSaved) {
                continue;
            }
            const auto values = nlohmann::json::parse(e.valuesSent, nullptr, false);
            if (values.is_object() && values.value("logger_id", std::int64_t{-1}) == id &&
                values.contains("until") && values["until"].is_string()) {
                end = EndOf(values);  // the entries come oldest first
            }
        }
        return end;
    }

    // Where the report of a 生成报告 entry's `values` leaves off. Its "until"
    // is the PC's time; a logger whose clock is behind has records stamped
    // before it still to come, so a report that covered records ends just
    // after its newest one when that is earlier. One that covered nothing
    // ends where it began.
    static std::optional<std::string> EndOf(const nlohmann::json& values) {
        const std::string until = values["until"].get<std::string>();
        if (values.contains("last_record") && values["last_record"].is_string()) {
            const auto untilStamp = analysis::ParseStamp(until);
            const auto last = analysis::ParseStamp(values["last_record"].get<std::string>());
            if (untilStamp && last && *last < *untilStamp) {
                return analysis::StampText(*last + 1);
            }
            return until;
        }
        if (values.contains("records") && values["records"] == 0 && values.contains("from") &&
            values["from"].is_string()) {
            const std::string from = values["from"].get<std::string>();
            if (from.empty()) {
                return std::nullopt;  // nothing stored yet: the next one has everything
            }
            return from;
        }
        return until;
    }

    std::optional<std::string> Audit(const operations::Origin& origin, const operations::Write& write,
                                     const std::string& result) {
        if (const auto error = operations::AuditWrite(store_, by_, origin, write, result)) {
            std::fprintf(stderr, "审计记录未能存入档案：%s\n", error->c_str());
            return error;
        }
        return std::nullopt;
    }

    const archive::ArchiveLocation& at_;
    archive::Archive& store_;
    operations::Acting by_;  // the run's actor: always someone (RunCollect)
    std::set<std::string> made_;
    std::optional<std::size_t> clockWarning_;  // this logger's warning about its clock
};

std::string TextLine(const FleetLogger& l, const Collected& c) {
    std::string line = l.name + ": " + OutcomeName(c.outcome) + " records=" + std::to_string(c.records) +
                       " new=" + std::to_string(c.newRecords);
    if (c.clock) {
        line += " clock=" + *c.clock;
    }
    if (!c.report.empty()) {
        line += " report=" + c.report;
    }
    if (c.limits) {
        line += " limits=" + *c.limits;
    }
    if (!c.message.empty()) {
        line += " message=" + c.message;
    }
    // Last: a warning may hold spaces, so a script reads it to the line's end.
    if (!c.warnings.empty()) {
        std::string all;
        for (const std::string& w : c.warnings) {
            all += (all.empty() ? "" : "；") + w;
        }
        line += " warning=" + all;
    }
    return line + "\n";
}

std::string CollectedJsonLine(const FleetLogger& l, const Collected& c) {
    const auto textOrNull = [](const std::string& text) {
        return text.empty() ? ordered_json(nullptr) : ordered_json(text);
    };
    ordered_json out = {{"name", l.name},
                        {"link", LinkLabelOf(l)},
                        {"address", l.address},
                        {"outcome", OutcomeName(c.outcome)},
                        {"records", c.records},
                        {"new_records", c.newRecords}};
    out["clock"] = c.clock ? ordered_json(*c.clock) : ordered_json(nullptr);
    out["report"] = textOrNull(c.report);
    out["limits"] = c.limits ? ordered_json(*c.limits) : ordered_json(nullptr);
    out["warnings"] = c.warnings;
    out["message"] = textOrNull(c.message);
    return JsonLine(out);
}

}  // namespace

// Gives the folder beside which the run keeps its own files: the reports folder lies in it, and
// LockFolder receives it. An archive that is not SQLite has no file, so the default archive path
// stands in.
std::string ArchiveFolder(const archive::ArchiveLocation& at) {
    std::string path = at.engine == archive::Engine::Sqlite ? at.path : archive::DefaultArchivePath();
    // A SQLite URI: the file is between "file:" and the query.
    if (path.rfind("file:", 0) == 0) {
        // In "file:/data/a.db?mode=ro" the question mark is at index 15, so the 10 characters from
        // index 5 remain: "/data/a.db".
        path = path.substr(5, path.find('?') == std::string::npos ? std::string::npos : path.find('?') - 5);
        if (path.rfind("//", 0) == 0) {
            // Drops the authority part: "//localhost/data/a.db" and "///data/a.db" both become
            // "/data/a.db". With no further slash the path becomes empty, and the result is ".".
            path = path.substr(path.find('/', 2) == std::string::npos ? path.size() : path.find('/', 2));
        }
    }
    const fs::path folder = fs::path(path).parent_path();
    return folder.empty() ? "." : folder.string();
}

// Makes one path component of a logger's name: "a/b" becomes "a_b", ".x" becomes "_x", and an
// empty name "logger". Different names can come out alike, so callers must not take the result as
// unique.
std::string FileNameOf(const std::string& name) {
    std::string out;
    for (const char c : name) {
        // Where char is signed, the bytes of UTF-8 letters are negative and would fall under the
        // 0x20 test; as unsigned values they pass unchanged.
        const unsigned char u = static_cast<unsigned char>(c);
        const bool refused = u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' ||
                             c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
        out += refused ? '_' : c;
    }
    if (!out.empty() && out.front() == '.') {
        out.front() = '_';
    }
    return out.empty() ? "logger" : out;
}

int RunCollect(const Args& args, const archive::ArchiveLocation& at) {
    for (const char* name : {"com", "tcp", "addr", "kind"}) {
        if (args.Has(name)) {
            throw UsageError{std::string("collect takes the links, addresses and kinds from the fleet file, not --") +
                             name};
        }
    }
    if (args.operands.empty()) {
        throw UsageError{"collect wants the FLEET.toml file"};
    }
    if (args.operands.size() > 1) {
        throw UsageError{"unexpected argument '" + args.operands[1] + "'"};
    }
    const auto read = ReadFleetFile(args.operands.front());
    if (const auto* error = std::get_if<std::string>(&read)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error->c_str());
        return kExitUsage;
    }
    const auto& loggers = std::get<std::vector<FleetLogger>>(read);

    auto opened = archive::Archive::Open(at);
    if (const auto* error = std::get_if<std::string>(&opened)) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return kExitFailed;
    }
    archive::Archive& store = *std::get<std::unique_ptr<archive::Archive>>(opened);
    // The whole run acts as one actor; in controlled mode nobody signed in
    // may do nothing of it.
    auto actor = ActorOf(args, store);
    if (const auto* error = std::get_if<std::string>(&actor)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error->c_str());
        return kExitRefused;
    }
    operations::Acting by = ActingOf(args, std::move(actor));
    if (by.reason.empty()) {
        by.reason = kCollectClockReason;  // an unattended run cannot be asked
    }
    // What an earlier run had to keep goes in before anything new.
    if (archive::SpooledCount(at) > 0) {
        for (const std::string& line : archive::ReplaySpool(store, *by.actor, at).lines) {
            std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
        }
    }
    Collector collector(at, store, std::move(by));
    const bool json = args.Flag("json");
    bool allOk = true;
    for (const FleetLogger& l : loggers) {
        const Collected c = collector.Collect(l);
        allOk = allOk && c.outcome == Outcome::Ok && c.warnings.empty();
        for (const std::string& w : c.warnings) {
            std::fprintf(stderr, "%s: %s: %s\n", kProgram, l.name.c_str(), w.c_str());
        }
        // Each logger's line as soon as it is done.
        std::fputs((json ? CollectedJsonLine(l, c) : TextLine(l, c)).c_str(), stdout);
        std::fflush(stdout);
    }
    return allOk && !std::ferror(stdout) ? kExitOk : kExitFailed;
}

}  // namespace ravex::ctl
