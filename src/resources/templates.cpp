/*
 * Holds the layouts of three dialogs as constant tables and hands them out by reference. A table
 * row gives a control's id, kind, text, position and size, then the group it belongs to, its style
 * flags and, for labels and some radio buttons, the id of the control it names. Positions count
 * from the dialog's corner, not the group's: the alarm group starts at 235, 23 and its first label
 * at 239, 37. Group rows stand before the rows that refer to them. A DialogTemplate joins a table
 * to its dialog id, title, size and font, and the functions at the end are the way to reach it.
 */
#include "resources/templates.h"

#include <QtCore/qglobal.h>

#include "resources/dialog_ids.h"
#include "resources/ravex_version.h"
#include "resources/template_names.h"

// The icon lives in a static library; naming its registration here makes
// every program that uses a template link it in (the macro must stay outside
// a namespace).
static int RegisterIconResource() {
    // The macro builds the name of a function generated by Qt's resource compiler from its
    // argument, declares it and calls it. The argument must therefore match the base name of the
    // .qrc file, and a mismatch shows up as an unresolved symbol at link time.
    Q_INIT_RESOURCE(ravextool);
    // The value has no meaning; the function returns something so that it can initialise a
    // variable and so run without being called by hand.
    return 0;
}
// Initialising this constant runs the registration during static initialisation, so in an ordinary
// program the icon path can be opened once main starts. The function and the dialog accessors
// share one object file, so a program that links an accessor gets this initialiser with it.
// Nothing reads the constant, hence the attribute that keeps the compiler from warning about it.
[[maybe_unused]] static const int g_iconResourceRegistered = RegisterIconResource();

namespace ravex::resources {

namespace {

using namespace template_names;

// Rows inside the groups: edits and buttons 12 units high, their labels two
// units lower so that the texts share a base line. Hidden labels give a
// control its accessible name where no visible text names it alone.
// clang-format off
constexpr ControlTemplate kMainControls[] = {
    // Link bar.
    {IDC_GROUP_LINK_BAR, kGroup, "", 0, 0, 462, 22, 0, kNone, 0},
    {kLabel, kStatic, "仪器类型：", 4, 7, 36, 9, IDC_GROUP_LINK_BAR, kNone, IDC_DEVICE_TYPE},
    {IDC_DEVICE_TYPE, kCombo, "", 40, 5, 40, 12, IDC_GROUP_LINK_BAR, kNone, 0},
    {IDC_LINK_SERIAL, kRadio, "串口", 84, 5, 27, 12, IDC_GROUP_LINK_BAR, kGroupStart, IDC_COM_NUMBER},
    {IDC_COM_NUMBER, kEdit, "", 111, 5, 22, 12, IDC_GROUP_LINK_BAR, kNumber, 0},
    {IDC_LINK_IP, kRadio, "IP", 138, 5, 18, 12, IDC_GROUP_LINK_BAR, kNone, IDC_IP_ADDRESS},
    {IDC_IP_ADDRESS, kIp, "", 156, 5, 84, 12, IDC_GROUP_LINK_BAR, kNone, 0},
    {kLabel, kStatic, "端口：", 245, 7, 22, 9, IDC_GROUP_LINK_BAR, kNone, IDC_TCP_PORT},
    {IDC_TCP_PORT, kEdit, "", 267, 5, 30, 12, IDC_GROUP_LINK_BAR, kNumber | kDisabled, 0},
    {kLabel, kStatic, "地址：", 302, 7, 22, 9, IDC_GROUP_LINK_BAR, kNone, IDC_DEVICE_ADDRESS},
    {IDC_DEVICE_ADDRESS, kEdit, "", 324, 5, 26, 12, IDC_GROUP_LINK_BAR, kNumber, 0},
    {IDC_CLOCK_LINE, kStatic, "", 358, 7, 100, 9, IDC_GROUP_LINK_BAR, kNone, 0},
    {kLabel, kStatic, "电脑时钟", 358, 7, 100, 9, IDC_GROUP_LINK_BAR, kHidden, IDC_CLOCK_LINE},

    // Address.
    {IDC_GROUP_ADDRESS, kGroup, "修改地址", 3, 23, 73, 57, 0, kNone, 0},
    {kLabel, kStatic, "原地址：", 7, 37, 29, 9, IDC_GROUP_ADDRESS, kNone, IDC_OLD_ADDRESS},
    {IDC_OLD_ADDRESS, kEdit, "", 37, 35, 34, 12, IDC_GROUP_ADDRESS, kNone, 0},
    {kLabel, kStatic, "新地址：", 7, 52, 29, 9, IDC_GROUP_ADDRESS, kNone, IDC_NEW_ADDRESS},
    {IDC_NEW_ADDRESS, kEdit, "", 37, 50, 34, 12, IDC_GROUP_ADDRESS, kNone, 0},
    {IDC_SET_ADDRESS, kButton, "设　　置", 14, 65, 46, 13, IDC_GROUP_ADDRESS, kNone, 0},

    // Version.
    {IDC_GROUP_VERSION, kGroup, "版本号", 78, 23, 54, 57, 0, kNone, 0},
    {kLabel, kStatic, "硬件：", 82, 37, 22, 9, IDC_GROUP_VERSION, kNone, IDC_HARDWARE_VERSION},
    {IDC_HARDWARE_VERSION, kStatic, "", 104, 37, 24, 9, IDC_GROUP_VERSION, kNone, 0},
    {kLabel, kStatic, "软件：", 82, 52, 22, 9, IDC_GROUP_VERSION, kNone, IDC_SOFTWARE_VERSION},
    {IDC_SOFTWARE_VERSION, kStatic, "", 104, 52, 24, 9, IDC_GROUP_VERSION, kNone, 0},
    {IDC_READ_VERSION, kButton, "读　取", 84, 65, 42, 13, IDC_GROUP_VERSION, kNone, 0},

    // Clock.
    {IDC_GROUP_CLOCK, kGroup, "时钟", 134, 23, 100, 35, 0, kNone, 0},
    {IDC_DEVICE_CLOCK, kStatic, "", 139, 33, 90, 9, IDC_GROUP_CLOCK, kNone, 0},
    {kLabel, kStatic, "仪器时钟", 139, 33, 90, 9, IDC_GROUP_CLOCK, kHidden, IDC_DEVICE_CLOCK},
    {IDC_READ_CLOCK, kButton, "读时钟", 140, 43, 42, 12, IDC_GROUP_CLOCK, kNone, 0},
    {IDC_WRITE_CLOCK, kButton, "写时钟", 186, 43, 42, 12, IDC_GROUP_CLOCK, kNone, 0},

    // Curve calibration switches.
    {IDC_GROUP_CALIB_SWITCH, kGroup, "曲线校准功能", 3, 85, 129, 38, 0, kNone, 0},
    {IDC_CALIB_SWITCH_CH1, kCheck, "通道1校准开启", 7, 95, 60, 11, IDC_GROUP_CALIB_SWITCH, kNone, 0},
    {IDC_CALIB_SWITCH_CH2, kCheck, "通道2校准开启", 69, 95, 60, 11, IDC_GROUP_CALIB_SWITCH, kNone, 0},
    {IDC_READ_CALIB_SWITCH, kButton, "读　取", 16, 108, 42, 12, IDC_GROUP_CALIB_SWITCH, kNone, 0},
    {IDC_WRITE_CALIB_SWITCH, kButton, "设　置", 76, 108, 42, 12, IDC_GROUP_CALIB_SWITCH, kNone, 0},

    // Recording parameters.
    {IDC_GROUP_RECORD, kGroup, "记录参数", 134, 59, 100, 51, 0, kNone, 0},
    {kLabel, kStatic, "记录间隔：", 137, 70, 36, 9, IDC_GROUP_RECORD, kNone, IDC_RECORD_INTERVAL},
    {IDC_RECORD_INTERVAL, kEdit, "", 173, 68, 18, 12, IDC_GROUP_RECORD, kNone, 0},
    {IDC_READ_RECORD_PARAMS, kButton, "读参数", 207, 68, 25, 12, IDC_GROUP_RECORD, kNone, 0},
    {IDC_UNIT_HOURS, kRadio, "小时", 136, 82, 24, 12, IDC_GROUP_RECORD, kGroupStart, 0},
    {IDC_UNIT_MINUTES, kRadio, "分钟", 160, 82, 24, 12, IDC_GROUP_RECORD, kNone, 0},
    {IDC_CLEAR_HISTORY, kButton, "清空历史数据", 186, 82, 46, 12, IDC_GROUP_RECORD, kNone, 0},
    {kLabel, kStatic, "存储容量：", 137, 98, 36, 9, IDC_GROUP_RECORD, kNone, IDC_STORAGE_CAPACITY},
    {IDC_STORAGE_CAPACITY, kEdit, "", 173, 96, 24, 12, IDC_GROUP_RECORD, kNone, 0},
    {kLabel, kStatic, "组", 198, 98, 8, 9, IDC_GROUP_RECORD, kNone, 0},
    {IDC_WRITE_RECORD_PARAMS, kButton, "写参数", 207, 96, 25, 12, IDC_GROUP_RECORD, kNone, 0},

    // Alarm limits: the caption's "上限" and "下限" head the two edit columns.
    {IDC_GROUP_ALARM_LIMITS, kGroup, "报警设置   上限  下限", 235, 23, 108, 59, 0, kNone, 0},
    {kLabel, kStatic, "通道1：", 239, 37, 26, 9, IDC_GROUP_ALARM_LIMITS, kNone, IDC_ALARM_CH1_UPPER},
    {IDC_ALARM_CH1_UPPER, kEdit, "", 265, 35, 22, 12, IDC_GROUP_ALARM_LIMITS, kNone, 0},
    {IDC_ALARM_CH1_LOWER, kEdit, "", 289, 35, 22, 12, IDC_GROUP_ALARM_LIMITS, kNone, 0},
    {kLabel, kStatic, "通道2：", 239, 52, 26, 9, IDC_GROUP_ALARM_LIMITS, kNone, IDC_ALARM_CH2_UPPER},
    {IDC_ALARM_CH2_UPPER, kEdit, "", 265, 50, 22, 12, IDC_GROUP_ALARM_LIMITS, kNone, 0},
    {IDC_ALARM_CH2_LOWER, kEdit, "", 289, 50, 22, 12, IDC_GROUP_ALARM_LIMITS, kNone, 0},
    {kLabel, kStatic, "报警通道1上限", 265, 35, 22, 12, IDC_GROUP_ALARM_LIMITS, kHidden, IDC_ALARM_CH1_UPPER},
    {kLabel, kStatic, "报警通道1下限", 289, 35, 22, 12, IDC_GROUP_ALARM_LIMITS, kHidden, IDC_ALARM_CH1_LOWER},
    {kLabel, kStatic, "报警通道2上限", 265, 50, 22, 12, IDC_GROUP_ALARM_LIMITS, kHidden, IDC_ALARM_CH2_UPPER},
    {kLabel, kStatic, "报警通道2下限", 289, 50, 22, 12, IDC_GROUP_ALARM_LIMITS, kHidden, IDC_ALARM_CH2_LOWER},
    {IDC_READ_ALARM_LIMITS, kButton, "读配置", 243, 66, 42, 13, IDC_GROUP_ALARM_LIMITS, kNone, 0},
    {IDC_WRITE_ALARM_LIMITS, kButton, "写配置", 291, 66, 42, 13, IDC_GROUP_ALARM_LIMITS, kNone, 0},

    // Alarm switches.
    {IDC_GROUP_ALARM_SWITCH, kGroup, "报警功能开关", 235, 85, 108, 38, 0, kNone, 0},
    {IDC_ALARM_SWITCH_CH1, kCheck, "通道1报警", 240, 95, 48, 11, IDC_GROUP_ALARM_SWITCH, kNone, 0},
    {IDC_ALARM_SWITCH_CH2, kCheck, "通道2报警", 292, 95, 48, 11, IDC_GROUP_ALARM_SWITCH, kNone, 0},
    {IDC_READ_ALARM_SWITCH, kButton, "读　取", 243, 108, 42, 12, IDC_GROUP_ALARM_SWITCH, kNone, 0},
    {IDC_WRITE_ALARM_SWITCH, kButton, "设　置", 291, 108, 42, 12, IDC_GROUP_ALARM_SWITCH, kNone, 0},

    // Control limits.
    {IDC_GROUP_CONTROL_LIMITS, kGroup, "控制设置   上限  下限", 347, 23, 115, 59, 0, kNone, 0},
    {kLabel, kStatic, "通道1：", 351, 37, 26, 9, IDC_GROUP_CONTROL_LIMITS, kNone, IDC_CONTROL_CH1_UPPER},
    {IDC_CONTROL_CH1_UPPER, kEdit, "", 377, 35, 22, 12, IDC_GROUP_CONTROL_LIMITS, kNone, 0},
    {IDC_CONTROL_CH1_LOWER, kEdit, "", 401, 35, 22, 12, IDC_GROUP_CONTROL_LIMITS, kNone, 0},
    {kLabel, kStatic, "通道2：", 351, 52, 26, 9, IDC_GROUP_CONTROL_LIMITS, kNone, IDC_CONTROL_CH2_UPPER},
    {IDC_CONTROL_CH2_UPPER, kEdit, "", 377, 50, 22, 12, IDC_GROUP_CONTROL_LIMITS, kNone, 0},
    {IDC_CONTROL_CH2_LOWER, kEdit, "", 401, 50, 22, 12, IDC_GROUP_CONTROL_LIMITS, kNone, 0},
    {kLabel, kStatic, "控制通道1上限", 377, 35, 22, 12, IDC_GROUP_CONTROL_LIMITS, kHidden, IDC_CONTROL_CH1_UPPER},
    {kLabel, kStatic, "控制通道1下限", 401, 35, 22, 12, IDC_GROUP_CONTROL_LIMITS, kHidden, IDC_CONTROL_CH1_LOWER},
    {kLabel, kStatic, "控制通道2上限", 377, 50, 22, 12, IDC_GROUP_CONTROL_LIMITS, kHidden, IDC_CONTROL_CH2_UPPER},
    {kLabel, kStatic, "控制通道2下限", 401, 50, 22, 12, IDC_GROUP_CONTROL_LIMITS, kHidden, IDC_CONTROL_CH2_LOWER},
    {IDC_READ_CONTROL_LIMITS, kButton, "读配置", 357, 66, 42, 13, IDC_GROUP_CONTROL_LIMITS, kNone, 0},
    {IDC_WRITE_CONTROL_LIMITS, kButton, "写配置", 407, 66, 42, 13, IDC_GROUP_CONTROL_LIMITS, kNone, 0},

    // Control switches.
    {IDC_GROUP_CONTROL_SWITCH, kGroup, "控制功能开关", 347, 85, 115, 38, 0, kNone, 0},
    {IDC_CONTROL_SWITCH_CH1, kCheck, "通道1控制", 352, 95, 50, 11, IDC_GROUP_CONTROL_SWITCH, kNone, 0},
    {IDC_CONTROL_SWITCH_CH2, kCheck, "通道2控制", 406, 95, 50, 11, IDC_GROUP_CONTROL_SWITCH, kNone, 0},
    {IDC_READ_CONTROL_SWITCH, kButton, "读　取", 357, 108, 42, 12, IDC_GROUP_CONTROL_SWITCH, kNone, 0},
    {IDC_WRITE_CONTROL_SWITCH, kButton, "设　置", 407, 108, 42, 12, IDC_GROUP_CONTROL_SWITCH, kNone, 0},

    // Panel area: the child panels are placed over it. The old calibration
    // group stays in it, hidden.
    {IDC_PANEL_AREA, kGroup, "", 3, 124, 230, 189, 0, kNone, 0},
    {IDC_LEGACY_CALIBRATION, kGroup, "曲线校准", 6, 128, 224, 182, IDC_PANEL_AREA, kHidden, 0},

    // Live values.
    {IDC_GROUP_LIVE, kGroup, "实时数据", 235, 124, 227, 24, 0, kNone, 0},
    {kLabel, kStatic, "通道1：", 240, 135, 26, 9, IDC_GROUP_LIVE, kNone, 0},
    {kLabel, kStatic, "实时通道1", 240, 135, 26, 9, IDC_GROUP_LIVE, kHidden, IDC_LIVE_CH1},
    {IDC_LIVE_CH1, kStatic, "", 266, 135, 36, 9, IDC_GROUP_LIVE, kNone, 0},
    {kLabel, kStatic, "通道2：", 308, 135, 26, 9, IDC_GROUP_LIVE, kNone, 0},
    {kLabel, kStatic, "实时通道2", 308, 135, 26, 9, IDC_GROUP_LIVE, kHidden, IDC_LIVE_CH2},
    {IDC_LIVE_CH2, kStatic, "", 334, 135, 36, 9, IDC_GROUP_LIVE, kNone, 0},
    {IDC_READ_LIVE, kButton, "实时读取", 408, 133, 48, 12, IDC_GROUP_LIVE, kNone, 0},

    // History.
    {IDC_GROUP_HISTORY, kGroup, "历史数据", 235, 149, 226, 164, 0, kNone, 0},
    // The chart button sits in the group's title row, clear of the controls below.
    {IDC_SHOW_CHART, kButton, "曲线", 420, 149, 36, 10, IDC_GROUP_HISTORY, kNone, 0},
    {IDC_SHOW_REPORT, kButton, "报告...", 382, 149, 36, 10, IDC_GROUP_HISTORY, kNone, 0},
    {kLabel, kStatic, "数据总条数：", 240, 161, 43, 9, IDC_GROUP_HISTORY, kNone, IDC_RECORD_COUNT},
    {IDC_RECORD_COUNT, kStatic, "", 283, 161, 30, 9, IDC_GROUP_HISTORY, kNone, 0},
    {IDC_DOWNLOAD, kButton, "下载数据", 315, 159, 42, 12, IDC_GROUP_HISTORY, kNone, 0},
    {IDC_SAVE_DATA, kButton, "数据保存", 359, 159, 42, 12, IDC_GROUP_HISTORY, kNone, 0},
    {IDC_LABEL_FILTER, kCombo, "", 404, 159, 52, 12, IDC_GROUP_HISTORY, kSorted | kHidden, 0},
    {kLabel, kStatic, "标签过滤", 404, 159, 52, 12, IDC_GROUP_HISTORY, kHidden, IDC_LABEL_FILTER},
    {IDC_HISTORY_LIST, kList, "", 240, 174, 216, 135, IDC_GROUP_HISTORY, kNone, 0},
};

// These rows belong to no group, so their group column is 0. For the icon row the text column
// holds a resource path instead of a caption. The build line joins string literals at compile
// time, so RAVEX_VERSION has to be a macro that expands to a literal; the version row above it is
// typed out and does not follow that macro. The OK button ends at 113 + 50 = 163 and 41 + 14 = 55,
// which leaves 7 units to the right and below in a dialog of 170 x 62.
constexpr ControlTemplate kAboutControls[] = {
    {IDC_ABOUT_ICON, kIcon, kApplicationIconPath, 11, 14, 16, 16, 0, kNone, 0},
    {IDC_ABOUT_VERSION, kStatic, "RavexTool 1.3 版", 40, 18, 119, 9, 0, kNone, 0},
    {IDC_ABOUT_BUILD, kStatic, "程序版本 V" RAVEX_VERSION, 40, 29, 119, 9, 0, kNone, 0},
    {IDOK, kButton, "确定", 113, 41, 50, 14, 0, kDefault, 0},
};

// 125 x 30 units: 250 x 60 pixels with the dialog font.
constexpr ControlTemplate kProgressControls[] = {
    {IDC_PROGRESS_TEXT, kStatic, "正在下载历史数据，请稍候。。", 8, 7, 109, 9, 0, kCentre, 0},
    {IDC_PROGRESS_BAR, kProgress, "", 8, 20, 109, 8, 0, kNone, 0},
    {IDCANCEL, kButton, "取消", 45, 33, 35, 13, 0, kNone, 0},
};

// clang-format on

const DialogTemplate kAbout{IDD_ABOUTBOX, "关于 RavexTool", 170,           62,
                            kFont,        kFontPoints,      kAboutControls};
// The size follows from the outermost groups: the control groups end at 347 + 115 = 462, and both
// the panel area (124 + 189) and the history group (149 + 164) end at 313, which leaves margins of
// 5 and 3 units. A group that grows past these edges needs a larger size here. No row count is
// given, so a control is added in the table alone. The first radio of each pair, serial/IP and
// hours/minutes, carries kGroupStart; keep it on the first row when a pair is reordered.
const DialogTemplate kMain{
    IDD_RAVEXTOOL_DIALOG, "岚澈科技 - 配置工具 V" RAVEX_VERSION, 467, 316, kFont, kFontPoints,
    kMainControls};
// The text and the bar start at 8 and are 109 wide, so they end at 117 and leave the same 8 units
// on the right of the 125. The button is centred, (125 - 35) / 2 = 45, and ends at 33 + 13 = 46,
// within the height of 52. Changing the width means working out all three rows again.
const DialogTemplate kProgressDialog{IDD_DATA_PROGRESS, "", 125, 52, kFont, kFontPoints,
                               kProgressControls};

}  // namespace

// Returns a reference to an object that lives as long as the program, so callers may keep it and
// must not delete it. Repeated calls give the same object. The object itself has no linkage
// outside this file.
const DialogTemplate& AboutDialogTemplate() {
    return kAbout;
}
// Same lifetime as the about template. Label rows share the id kLabel, so code that needs a
// particular control has to look for one with an id of its own; a hidden label is tied to its
// control by the last column.
const DialogTemplate& MainDialogTemplate() {
    return kMain;
}
// The template is const, so a text or bar position that changes during a download has to be set on
// the controls of the dialog built from it, not here.
const DialogTemplate& ProgressDialogTemplate() {
    return kProgressDialog;
}

}  // namespace ravex::resources
