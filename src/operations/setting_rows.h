// The rows of the settings table, one group per window that holds them, and
// what the groups share. Settings() puts the groups together in the order
// of ravexctl's help; a new setting is a row (its run functions and its
// entry) in the file of its group.
//
// Each setting's read shows what the panel's edits would show; its write
// reads the options into the values the Logger takes, refuses what the
// window refuses before anything is sent, and sends it through a perform
// function (or operations::Perform), keeping the write for the audit.
#pragma once

#include <string>
#include <vector>

#include "operations/settings.h"

namespace ravex::operations {

std::vector<Setting> DeviceSettingRows();  // clock, record, limits, switches
std::vector<Setting> PanelSettingRows();   // curve, zero, gprs
std::vector<Setting> LabelSettingRows();   // label-count, label-ids, label-limits

// The items of a comma-separated option value, empty ones included.
std::vector<std::string> SplitList(const std::string& text);

}  // namespace ravex::operations
