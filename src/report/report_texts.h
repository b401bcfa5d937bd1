// The words and figures the PDF and the workbook share: the kind names of the
// main window's kind selector, the channel titles, the period and interval of
// a report, the replaced-file helper's reason texts. Qt-free.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "protocol/domain.h"
#include "report/report.h"

namespace ravex::report {

// The kind as the main window's kind selector shows it: 单温, 温湿, 双温, GPRS, 标签.
std::string KindText(protocol::LoggerKind kind);
// "温度" or "湿度".
std::string QuantityWord(analysis::Quantity quantity);
// "通道1 温度 (°C)", "通道2 湿度 (%RH)"; `channel` counts from 0.
std::string ChannelTitle(int channel, analysis::Quantity quantity);
// "通道1", "通道2".
std::string ChannelName(int channel);
// "超上限" or "超下限".
std::string DirectionText(bool above);
// A label record's alarm byte: "是" from 1 up, else "否".
std::string AlarmText(const std::optional<int>& alarm);
// ΔH in kJ/mol without trailing zeros: "83.144".
std::string EnergyText(double kilojoules);
// The limits of one channel: "下限 2.0  上限 8.0", "上限 8.0", "未设定".
std::string LimitsText(const analysis::Limits& limits);

// What each channel of the report's logger holds.
std::vector<analysis::Quantity> ReportQuantities(const ReportInput& input);

struct Period {
    analysis::Minutes from = 0;
    analysis::Minutes to = 0;
};
// The period asked for, each end not given taken from the records; nothing
// when neither is given and there are no records.
std::optional<Period> ReportPeriod(const ReportInput& input);
// Every series' records.
int ReportRecordCount(const ReportInput& input);
// The recording interval of the first series that has one.
std::optional<analysis::Minutes> ReportInterval(const ReportInput& input);
// True for a label network's report: the records carry a label ID and an alarm.
bool HasLabels(const ReportInput& input);

}  // namespace ravex::report
