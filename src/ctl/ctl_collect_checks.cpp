#include "ctl/ctl_collect_checks.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>
#include <map>

#include "analysis/figures.h"
#include "protocol/device_requests.h"
#include "protocol/frame.h"
#include "protocol/history_records.h"
#include "protocol/label_requests.h"

namespace ravex::ctl {

using namespace ravex::protocol;

namespace {

// A logger's clock further off the PC's than this is said.
constexpr std::int64_t kClockToleranceSeconds = 5 * 60;

// Where a report's limits came from, as its 限值来源 line says it.
constexpr const char kSourceFleetFile[] = "采集配置文件";
constexpr const char kSourceLogger[] = "记录仪的报警设置";
constexpr const char kSourceLabels[] = "记录仪的标签限值";

// Seconds since 1970-01-01 00:00 of a local time, as the logger's clock
// counts it (no time zone).
std::int64_t ClockSeconds(const analysis::CivilTime& t, int second) {
    return analysis::MinutesFromCivil(t) * 60 + second;
}

// The logger's clock reading in ClockSeconds; nothing for a time that does
// not exist (a clock never set, a reply of noise).
std::optional<std::int64_t> LoggerClockSeconds(const ClockTime& clock) {
    if (!IsRealClockTime(clock)) {
        return std::nullopt;
    }
    return ClockSeconds({clock.year, clock.month, clock.day, clock.hour, clock.minute}, clock.second);
}

// The PC's local time in ClockSeconds.
std::int64_t PcClockSeconds(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    return ClockSeconds(
        {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min},
        local.tm_sec);
}

// The newest record's stamp of a download; nothing when it has none that
// can be placed in time.
std::optional<analysis::Minutes> NewestRecord(const device::DownloadedHistory& history) {
    std::optional<analysis::Minutes> newest;
    const auto take = [&](const protocol::RecordStamp& time) {
        if (const auto stamp = analysis::ParseStamp(archive::StoredStamp(time))) {
            newest = newest ? std::max(*newest, *stamp) : *stamp;
        }
    };
    for (const auto& r : history.records) {
        take(r.stamp);
    }
    for (const auto& label : history.labels) {
        for (const auto& r : label) {
            take(r.stamp);
        }
    }
    return newest;
}

// The most frequent step between a download's records (the smaller on a
// tie), for a logger whose recording interval could not be read.
std::optional<analysis::Minutes> UsualStep(const device::DownloadedHistory& history) {
    std::vector<analysis::Minutes> stamps;
    const auto steps = [&](const std::vector<protocol::Record>& records) {
        stamps.clear();
        for (const auto& r : records) {
            if (const auto stamp = analysis::ParseStamp(archive::StoredStamp(r.stamp))) {
                stamps.push_back(*stamp);
            }
        }
        std::sort(stamps.begin(), stamps.end());
        std::map<analysis::Minutes, int> counts;
        for (std::size_t i = 1; i < stamps.size(); ++i) {
            if (stamps[i] > stamps[i - 1]) {
                ++counts[stamps[i] - stamps[i - 1]];
            }
        }
        std::optional<analysis::Minutes> best;
        int most = 0;
        for (const auto& [step, count] : counts) {
            if (count > most) {
                best = step;
                most = count;
            }
        }
        return best;
    };
    if (!history.records.empty()) {
        return steps(history.records);
    }
    // A label network writes one block for all labels: the first label's stamps are everybody's.
    if (!history.labels.empty()) {
        return steps(history.labels.front());
    }
    return std::nullopt;
}

// A label network's report applies one pair per channel to every label:
// the labels' own limits are taken where all labels share one pair; a
// channel whose labels differ is reported without limits, and said.
template <typename Without>
void LabelLimitsOf(device::Logger& logger, const device::DownloadedHistory& history,
                   CollectLimits& found, const Without& without) {
    const auto labelName = [&](std::size_t i) {
        return i < history.labelIds.size() ? "标签" + std::to_string(history.labelIds[i])
                                           : "第" + std::to_string(i + 1) + "个标签";
    };
    struct Kind {
        LimitKind kind;
        const char* name;
    };
    static constexpr Kind kinds[2] = {{LimitKind::Temperature, "温度"},
                                      {LimitKind::Humidity, "湿度"}};
    std::array<analysis::Limits, 2> limits;
    std::string off;
    for (std::size_t channel = 0; channel < 2; ++channel) {
        const auto entries = logger.ReadLabelLimits(kinds[channel].kind);
        if (!entries) {
            without("记录仪标签限值读取失败");
            return;
        }
        const std::string name = kinds[channel].name;
        if (entries->empty()) {
            off += (off.empty() ? "" : "、") + name;
            continue;
        }
        const protocol::LimitEntry& first = entries->front();
        std::string differ;
        for (std::size_t i = 1; i < entries->size(); ++i) {
            const protocol::LimitEntry& e = (*entries)[i];
            if (e.lower != first.lower || e.upper != first.upper) {
                differ += (differ.empty() ? "" : "、") + labelName(i);
            }
        }
        if (!differ.empty()) {
            found.warnings.push_back("各标签" + name + "限值不同（" + differ + "与" + labelName(0) +
                                     "不同），报告未采用");
            off += (off.empty() ? "" : "、") + name;
        } else if (first.lower > first.upper) {
            found.warnings.push_back("记录仪标签" + name + "下限 " + TenthsText(first.lower) +
                                     " 高于上限 " + TenthsText(first.upper) + "，报告未采用");
            off += (off.empty() ? "" : "、") + name;
        } else {
            limits[channel] = {first.lower / 10.0, first.upper / 10.0};
        }
    }
    if (!limits[0].Any() && !limits[1].Any()) {
        found.report.source = "未设定（记录仪标签限值未采用）";
        found.warnings.push_back("报告未设定限值：记录仪标签限值未采用");
        return;
    }
    found.report.options.limits = limits;
    found.report.source = std::string(kSourceLabels) + (off.empty() ? "" : "（" + off + "未采用）");
    found.kind = "logger";
}

}  // namespace

ClockJudgement JudgeClock(const std::optional<ClockTime>& clock, std::time_t pcNow) {
    ClockJudgement judged;
    const std::int64_t pc = PcClockSeconds(pcNow);
    judged.clock = clock ? LoggerClockSeconds(*clock) : std::nullopt;
    const std::string text = clock ? ClockText(*clock) : std::string();
    if (!judged.clock) {
        judged.warning = clock ? "记录仪时钟无法识别：" + text : std::string("记录仪时钟读取失败");
        return judged;
    }
    const std::int64_t off = *judged.clock - pc;
    if (off > kClockToleranceSeconds || off < -kClockToleranceSeconds) {
        const std::int64_t minutes = ((off < 0 ? -off : off) + 30) / 60;
        judged.warning = std::string("记录仪时钟比电脑") + (off < 0 ? "慢 " : "快 ") +
                         analysis::DurationText(minutes) + "（记录仪 " + text + "）";
    }
    return judged;
}

std::optional<std::string> StoppedRecording(
    const device::DownloadedHistory& history, std::optional<analysis::Minutes> interval,
    std::optional<std::int64_t> clock,
    const std::function<std::optional<analysis::Minutes>()>& newestStored) {
    auto newest = NewestRecord(history);
    const bool empty = !newest;
    if (empty) {
        newest = newestStored();
        if (!newest) {
            return std::nullopt;  // never recorded anything: records=0 says it
        }
    } else if (!interval) {
        interval = UsualStep(history);
    }
    if (!interval) {
        return std::nullopt;
    }
    const analysis::Minutes now = (clock ? *clock : PcClockSeconds(std::time(nullptr))) / 60;
    if (now - *newest > 2 * *interval) {
        return std::string("记录仪已停止记录：") + (empty ? "记录仪内无记录，档案中" : "") +
               "最新记录为 " + analysis::StampText(*newest) + "，已过 " +
               analysis::DurationText(now - *newest) + "，超过记录间隔 " +
               analysis::DurationText(*interval) + " 的两倍";
    }
    return std::nullopt;
}

// The limits of the logger's report: the fleet file's, else the
// logger's alarm limits of the channels whose alarm is on.
CollectLimits CollectLimitsOf(const FleetLogger& l, device::Logger& logger,
                              const device::DownloadedHistory& history) {
    CollectLimits found;
    analysis::Options& options = found.report.options;
    if (l.dh) {
        options.activationEnergyKj = *l.dh;
    }
    if (l.HasLimits()) {
        options.limits = l.limits;
        found.report.source = kSourceFleetFile;
        found.kind = "fleet";
        return found;
    }
    found.kind = "none";
    const auto without = [&](const std::string& why) {
        found.warnings.push_back("报告未设定限值：" + why);
        found.report.source = "未设定（" + why + "）";
    };
    if (IsLabelNetwork(l.kind)) {
        LabelLimitsOf(logger, history, found, without);
        return found;
    }
    const int channels = ChannelCount(l.kind);
    const auto switches = logger.ReadSwitches(SwitchGroup::Alarm);
    if (!switches) {
        without("记录仪报警设置读取失败");
        return found;
    }
    const bool on[2] = {switches->channel1, switches->channel2};
    if (!on[0] && (channels < 2 || !on[1])) {
        without("记录仪未开启报警");
        return found;
    }
    // A channel whose alarm is off needs no limits: its failed read
    // must not cost the other channel its good ones.
    const auto read = logger.ReadLimits(LimitGroup::Alarm, channels);
    std::string off;
    bool misordered = false;
    std::array<analysis::Limits, 2> limits;
    for (int channel = 0; channel < channels; ++channel) {
        const std::string name = "通道" + std::to_string(channel + 1);
        if (!on[channel]) {
            off += (off.empty() ? "" : "、") + name;
            continue;
        }
        const auto& tenths = read[static_cast<std::size_t>(channel)];
        if (!tenths) {
            without("记录仪报警设置读取失败");
            return found;
        }
        const double lower = tenths->lower / 10.0;
        const double upper = tenths->upper / 10.0;
        if (lower > upper) {
            found.warnings.push_back("记录仪" + name + "报警下限 " + TenthsText(tenths->lower) +
                                     " 高于上限 " + TenthsText(tenths->upper) + "，报告未采用");
            off += (off.empty() ? "" : "、") + name;
            misordered = true;
        } else {
            limits[static_cast<std::size_t>(channel)] = {lower, upper};
        }
    }
    if (!limits[0].Any() && !limits[1].Any()) {
        if (misordered) {
            found.report.source = "未设定（记录仪报警下限高于上限）";  // its warning is there
        } else {
            without("记录仪未开启报警");
        }
        return found;
    }
    options.limits = limits;
    found.report.source = std::string(kSourceLogger) + (off.empty() ? "" : "（" + off + "未采用）");
    found.kind = "logger";
    return found;
}

}  // namespace ravex::ctl
