#include "ctl/ctl_batch.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/archive.h"
#include "archive/session.h"
#include "ctl/ctl_actor.h"
#include "ctl/ctl_context.h"
#include "ctl/ctl_exit_codes.h"
#include "ctl/ctl_output.h"
#include "ctl/ctl_values.h"
#include "device/batch.h"
#include "link/port_doctor.h"
#include "link/port_hold.h"
#include "operations/audit.h"
#include "operations/perform.h"
#include "protocol/device_requests.h"

namespace ravex::ctl {

using namespace ravex::protocol;
using device::BatchStep;
using device::StepOutcome;
using nlohmann::ordered_json;

namespace {

constexpr const char kMsgClockSent[] = "时间已发往地址0";
constexpr const char kMsgNotRun[] = "未执行";
constexpr const char kMsgNoAnswer[] = "无应答";

// What the operator asked for, as the logger layer takes it.
struct Plan {
    device::BatchSettings batch;
};

// The options of one setting; each belongs to the setting that reads it.
struct SettingOptions {
    // Written without dashes, the way Args::Flag looks it up.
    const char* flag;
    std::vector<const char*> options;
};
// An option may stand under more than one setting; PlanOf accepts it as soon as one setting that
// was asked for lists it. The clock has no row because --write-clock takes no option of its own.
const SettingOptions kSettingOptions[] = {
    {"record", {"unit", "interval", "capacity"}},
    {"limits", {"group", "ch1", "ch2"}},
    {"switches", {"group", "ch1", "ch2"}},
};

// Reads the settings asked for the way record-write, limits-write and
// switches-write read theirs; a refusal of their checks in `refusal`.
Plan PlanOf(const Args& args, int channels, std::optional<std::string>& refusal) {
    const bool clock = args.Flag("write-clock");
    const bool record = args.Flag("record");
    const bool limits = args.Flag("limits");
    const bool switches = args.Flag("switches");
    if (!clock && !record && !limits && !switches) {
        throw UsageError{"batch wants at least one of --write-clock, --record, --limits, --switches"};
    }
    // Both would read their values from the same --group, --ch1 and --ch2.
    if (limits && switches) {
        throw UsageError{"--limits and --switches both take --group, --ch1 and --ch2: run them as two batches"};
    }
    // A value for a setting not asked for would be dropped without a word.
    for (const auto& [name, value] : args.values) {
        bool belongs = true;
        for (const SettingOptions& s : kSettingOptions) {
            for (const char* option : s.options) {
                if (name == option) {
                    belongs = false;
                }
            }
        }
        for (const SettingOptions& s : kSettingOptions) {
            if (!args.Flag(s.flag)) {
                continue;
            }
            for (const char* option : s.options) {
                belongs = belongs || name == option;
            }
        }
        if (!belongs) {
            throw UsageError{"--" + name + " belongs to --record, --limits or --switches; none of them takes it here"};
        }
    }

    Plan plan;
    std::optional<RecordUnit> unit;
    int interval = 0;
    int capacity = 0;
    if (record) {
        unit = RecordUnitOf(args);
        interval = ParseInt("interval", args.Require("interval"));
        capacity = ParseInt("capacity", args.Require("capacity"));
    }
    std::optional<LimitGroup> limitGroup;
    std::array<ChannelLimits, 2> limitValues;
    if (limits) {
        limitGroup = Choose<LimitGroup>("group", args.Require("group"),
                                        {{"alarm", LimitGroup::Alarm}, {"control", LimitGroup::Control}});
        limitValues[0] = ParseLimitPair("ch1", args.Require("ch1"));
        if (HasChannel2(channels) || args.Has("ch2")) {
            limitValues[1] = ParseLimitPair("ch2", args.Require("ch2"));
        }
    }
    if (switches) {
        // The batch sets the alarm and control switches; calibration stays a
        // logger-by-logger job.
        const auto group = Choose<SwitchGroup>("group", args.Require("group"),
                                               {{"alarm", SwitchGroup::Alarm}, {"control", SwitchGroup::Control}});
        SwitchStates states;
        states.channel1 = ParseOnOff("ch1", args.Require("ch1"));
        // A one-channel logger's second switch stays off unless given.
        if (HasChannel2(channels) || args.Has("ch2")) {
            states.channel2 = ParseOnOff("ch2", args.Require("ch2"));
        }
        (group == SwitchGroup::Alarm ? plan.batch.alarmSwitches : plan.batch.controlSwitches) = states;
    }

    // Every value has been read; now the program's own checks, in the
    // order the single writes make them.
    if (unit) {
        if (auto refused = CheckRecordParams(*unit, interval, capacity)) {
            refusal = std::move(refused);
            return plan;
        }
        plan.batch.record = device::RecordSetting{*unit, interval, capacity};
    }
    if (limitGroup) {
        if (auto refused = CheckLimits(limitValues[0], limitValues[1], channels)) {
            refusal = std::move(refused);
            return plan;
        }
        (*limitGroup == LimitGroup::Alarm ? plan.batch.alarmLimits : plan.batch.controlLimits) = limitValues;
    }
    if (clock) {
        // The PC's time is taken once, before anything goes out.
        plan.batch.clock = LocalClockTime(std::time(nullptr));
    }
    return plan;
}

// The names appear in the text lines and are the keys of the JSON lines, so changing one changes
// both outputs. They must also stay distinct, or one step would overwrite another in the JSON
// object.
const char* StepName(BatchStep step) {
    switch (step) {
        case BatchStep::Clock: return "clock";
        case BatchStep::Record: return "record";
        case BatchStep::AlarmLimits: return "alarm-limits";
        case BatchStep::ControlLimits: return "control-limits";
        case BatchStep::AlarmSwitches: return "alarm-switches";
        case BatchStep::ControlSwitches: return "control-switches";
    }
    return "?";
}

std::string TextLine(const device::LoggerResult& result) {
    std::string line = std::to_string(result.address) + (result.Ok() ? " ok:" : " failed:");
    bool first = true;
    for (const device::StepResult& s : result.steps) {
        line += std::string(first ? " " : "; ") + StepName(s.step) + " " + StepOutcomeName(s.outcome);
        if (s.HasReadBack()) {
            line += " (" + operations::ReadBackText(s.readBack) + ")";
        }
        first = false;
    }
    return line + "\n";
}

// A step's read back as values, in the shapes the audit entries give the
// same settings; null without a read back.
ordered_json ReadBackJson(const device::StepResult& s) {
    if (const auto* clock = std::get_if<ClockTime>(&s.readBack)) {
        // A clock that names no real time (month 13) has no ISO form: its
        // fields as the read shows them, so that the fault can be seen.
        return IsRealClockTime(*clock) ? LocalIsoTime(*clock) : ClockText(*clock);
    }
    if (const auto* record = std::get_if<RecordParamsReading>(&s.readBack)) {
        return {{"unit", record->unit == RecordUnit::Hours ? "hours" : "minutes"},
                {"interval", record->interval},
                {"capacity", record->capacity}};
    }
    if (const auto* limits = std::get_if<device::LimitsReadBack>(&s.readBack)) {
        ordered_json channels = ordered_json::object();
        for (std::size_t c = 0; c < limits->channels.size(); ++c) {
            channels["channel" + std::to_string(c + 1)] = {{"upper", TenthsValue(limits->channels[c].upper).json},
                                                          {"lower", TenthsValue(limits->channels[c].lower).json}};
        }
        return channels;
    }
    if (const auto* switches = std::get_if<device::SwitchesReadBack>(&s.readBack)) {
        ordered_json channels = ordered_json::object();
        for (std::size_t c = 0; c < switches->channels.size(); ++c) {
            channels["channel" + std::to_string(c + 1)] = static_cast<bool>(switches->channels[c]);
        }
        return channels;
    }
    return nullptr;
}

std::string ResultJsonLine(const device::LoggerResult& result) {
    ordered_json out = {{"address", result.address}, {"ok", result.Ok()}};
    for (const device::StepResult& s : result.steps) {
        out[StepName(s.step)] = {{"outcome", StepOutcomeName(s.outcome)}, {"read_back", ReadBackJson(s)}};
    }
    return JsonLine(out);
}

// Unattended writes go out only when their audit entries can be kept: the
// error when the archive cannot take one now.
std::optional<std::string> ArchiveRefusesAudit(const archive::ArchiveLocation& at) {
    auto opened = archive::Archive::Open(at);
    if (const auto* error = std::get_if<std::string>(&opened)) {
        return *error;
    }
    return std::get<std::unique_ptr<archive::Archive>>(opened)->CheckWritable();
}

// What each logger holds of each setting before the batch, by address and
// step; read in controlled mode only.
using BeforeValues = std::map<std::pair<int, BatchStep>, std::string>;

BeforeValues ReadBefore(const BatchLine& line, const Plan& plan, int channels, std::span<const int> addresses) {
    BeforeValues before;
    for (const int address : addresses) {
        device::Logger logger(line.settings, address);
        for (const BatchStep step : device::AskedSteps(plan.batch)) {
            const operations::Write write = operations::BatchWrite(step, plan.batch, channels);
            before[{address, step}] = operations::ValuesBefore(logger, *write.operation, write.values);
        }
    }
    return before;
}

struct Entry {
    operations::Origin origin;
    operations::Write write;
    std::string result;
};

// Appends the entries; false (and said on stderr) when the archive cannot take them.
bool AppendEntries(const BatchLine& line, const operations::Acting& by, const std::vector<Entry>& entries) {
    if (entries.empty()) {
        return true;
    }
    auto opened = archive::Archive::Open(line.archiveAt);
    if (const auto* error = std::get_if<std::string>(&opened)) {
        std::fprintf(stderr, "审计记录未能存入档案：%s\n", error->c_str());
        return false;
    }
    archive::Archive& store = *std::get<std::unique_ptr<archive::Archive>>(opened);
    for (const Entry& entry : entries) {
        if (const auto error = operations::AuditWrite(store, by, entry.origin, entry.write, entry.result)) {
            std::fprintf(stderr, "审计记录未能存入档案：%s\n", error->c_str());
            return false;
        }
    }
    return true;
}

// A batch refused for who asked it: one entry per logger and setting, none sent.
void AuditRefusal(const BatchLine& line, const Plan& plan, int channels, const operations::Acting& by,
                  std::span<const int> addresses, const std::string& refusal) {
    std::vector<Entry> entries;
    for (const int address : addresses) {
        for (const BatchStep step : device::AskedSteps(plan.batch)) {
            operations::Write write = operations::BatchWrite(step, plan.batch, channels);
            write.reason = by.reason;
            entries.push_back({{line.link, address}, std::move(write), refusal});
        }
    }
    (void)AppendEntries(line, by, entries);
}

// One entry per logger and setting that went out; an archive that cannot
// take them does not undo the writes: said on stderr, and false.
bool AuditResults(const BatchLine& line, const Plan& plan, int channels, const operations::Acting& by,
                  const BeforeValues& before, const std::vector<device::LoggerResult>& results) {
    std::vector<Entry> entries;
    for (const device::LoggerResult& result : results) {
        for (const device::StepResult& s : result.steps) {
            if (s.outcome == StepOutcome::NotRun) {
                continue;  // nothing went to this logger
            }
            operations::Write write = operations::BatchWrite(s.step, plan.batch, channels);
            write.reason = by.reason;
            if (const auto it = before.find({result.address, s.step}); it != before.end()) {
                write.valuesBefore = it->second;
            }
            entries.push_back({{line.link, result.address}, std::move(write), StepResultText(s)});
        }
    }
    return AppendEntries(line, by, entries);
}

}  // namespace

std::string StepResultText(const device::StepResult& r) {
    const std::string readBack = operations::ReadBackText(r.readBack);
    if (r.step == BatchStep::Clock) {
        // One write to address 0 for the whole line; what this logger took
        // of it only its read back tells.
        switch (r.outcome) {
            case StepOutcome::Took: return std::string(kMsgClockSetSucceeded) + "，读回：" + readBack;
            case StepOutcome::Differs: return std::string(kMsgClockSent) + "，但读回不符：" + readBack;
            case StepOutcome::NoReadBack: return std::string(kMsgClockSent) + "，但读回无应答";
            case StepOutcome::Refused: return kMsgClockSetFailed;
            case StepOutcome::NoAnswer: return kMsgNoAnswer;
            case StepOutcome::NotRun: return kMsgNotRun;
        }
    }
    const bool record = r.step == BatchStep::Record;
    const std::string succeeded = record ? kMsgRecordParamsSetSucceeded : kMsgSetSucceeded;
    const std::string failed = record ? kMsgRecordParamsSetFailed : kMsgSetFailed;
    switch (r.outcome) {
        case StepOutcome::Took: return succeeded + "，读回：" + readBack;
        case StepOutcome::Refused: return failed;
        case StepOutcome::NoAnswer: return kMsgNoAnswer;
        case StepOutcome::Differs: return succeeded + "，但读回不符：" + readBack;
        case StepOutcome::NoReadBack: return succeeded + "，但读回无应答";
        case StepOutcome::NotRun: return kMsgNotRun;
    }
    return failed;
}

const char* StepOutcomeName(StepOutcome outcome) {
    switch (outcome) {
        case StepOutcome::Took: return "took";
        case StepOutcome::Refused: return "refused";
        case StepOutcome::NoAnswer: return "no-answer";
        case StepOutcome::Differs: return "differs";
        case StepOutcome::NoReadBack: return "no-read-back";
        case StepOutcome::NotRun: return "not-run";
    }
    return "?";
}

int RunBatch(const BatchLine& line) {
    const Args& args = line.args;
    if (args.Has("addr")) {
        throw UsageError{"batch takes its loggers from --addresses, not --addr"};
    }
    const std::string list = args.Require("addresses");
    const auto addresses = device::ParseAddressList(list);
    if (!addresses) {
        throw UsageError{"--addresses wants addresses 1..255 such as 1,2,5-9, not '" + list + "'"};
    }
    const int channels = ChannelCount(line.kind);
    std::optional<std::string> refusal;
    const Plan plan = PlanOf(args, channels, refusal);
    if (refusal) {
        std::fprintf(stderr, "%s\n", refusal->c_str());
        return kExitRefused;
    }

    std::function<void(const device::BatchProgress&)> progress;
    if (auto count = TerminalCounter()) {
        progress = [count](const device::BatchProgress& p) { count(p.done, p.total); };
    }
    if (const auto refused = ArchiveRefusesAudit(line.archiveAt)) {
        std::fprintf(stderr, "未发送：审计记录无法存入档案（%s）。请先确保档案可写（--archive）\n",
                     refused->c_str());
        return kExitFailed;
    }
    // The batch acts as the run's actor, who needs the right to write
    // settings in a batch (and, in controlled mode, a reason).
    const operations::Acting by = ActingOf(args, ActorOf(args, line.archiveAt));
    if (const auto refused = operations::BatchRefusal(by)) {
        std::fprintf(stderr, "%s\n", refused->c_str());
        AuditRefusal(line, plan, channels, by, *addresses, *refused);
        return kExitRefused;
    }
    const BeforeValues before = by.Controlled() ? ReadBefore(line, plan, channels, *addresses) : BeforeValues{};
    // The line is ours for the whole batch. One that cannot be had ends the
    // batch before anything is sent, so there is nothing to audit.
    const link::PortHold hold = link::PortHold::For(line.settings);
    if (!hold.Held()) {
        std::fprintf(stderr, "%s\n", hold.FailureText().c_str());
        return kExitFailed;
    }
    device::BatchEnd end = device::BatchEnd::Done;
    const auto results =
        device::ApplyBatch(line.settings, *addresses, channels, plan.batch, progress, nullptr, &end);
    const bool audited = AuditResults(line, plan, channels, by, before, results);
    if (end == device::BatchEnd::PortFailed) {
        // Lost on the way (an adapter pulled out): the loggers' lines say
        // which were reached.
        if (const auto failure = link::TakePortOpenFailure()) {
            std::string text = link::DiagnosisText(
                link::ProbeOpenFailure(link::SystemPaths(), failure->comNumber, failure->path, failure->error));
            while (!text.empty() && text.back() == '\n') {
                text.pop_back();
            }
            std::fprintf(stderr, "%s\n", text.c_str());
        }
    }

    const bool json = args.Flag("json");
    bool allOk = true;
    for (const device::LoggerResult& result : results) {
        allOk = allOk && result.Ok();
        std::fputs((json ? ResultJsonLine(result) : TextLine(result)).c_str(), stdout);
    }
    if (std::fflush(stdout) != 0) {
        return kExitFailed;
    }
    return allOk && audited ? kExitOk : kExitFailed;
}

}  // namespace ravex::ctl
