// Resource numbers of the dialogs and the ids of their controls.
#pragma once

namespace ravex::resources {

enum DialogId {
    IDD_ABOUTBOX = 100,
    IDS_ABOUTBOX = 101,  // string resource: the about item of the window menu
    IDD_RAVEXTOOL_DIALOG = 102,
    IDD_DATA_PROGRESS = 130,
    IDD_CURVE_TH = 132,
    IDD_CURVE_TT = 133,
    IDD_GPRS_CONFIG = 134,
    IDD_LABEL_CONFIG = 136,
};

inline constexpr int IDM_ABOUTBOX = 16;  // window menu command that opens the about box

// Main window, dialog 102.
enum MainDialogControl {
    IDC_COM_NUMBER = 1000,
    IDC_DEVICE_ADDRESS = 1001,
    IDC_CLOCK_LINE = 1002,
    IDC_OLD_ADDRESS = 1003,
    IDC_NEW_ADDRESS = 1004,
    IDC_SET_ADDRESS = 1005,
    IDC_READ_VERSION = 1006,
    IDC_HARDWARE_VERSION = 1007,
    IDC_SOFTWARE_VERSION = 1008,
    IDC_READ_CLOCK = 1009,
    IDC_WRITE_CLOCK = 1010,
    IDC_DEVICE_CLOCK = 1011,
    IDC_CALIB_SWITCH_CH1 = 1012,
    IDC_CALIB_SWITCH_CH2 = 1013,
    IDC_READ_CALIB_SWITCH = 1014,
    IDC_WRITE_CALIB_SWITCH = 1015,
    IDC_RECORD_INTERVAL = 1016,
    IDC_STORAGE_CAPACITY = 1017,
    IDC_UNIT_HOURS = 1018,
    IDC_UNIT_MINUTES = 1019,
    IDC_READ_RECORD_PARAMS = 1020,
    IDC_WRITE_RECORD_PARAMS = 1021,
    IDC_CLEAR_HISTORY = 1022,
    IDC_ALARM_CH1_UPPER = 1023,
    IDC_ALARM_CH1_LOWER = 1024,
    IDC_ALARM_CH2_UPPER = 1025,
    IDC_ALARM_CH2_LOWER = 1026,
    IDC_READ_ALARM_LIMITS = 1027,
    IDC_WRITE_ALARM_LIMITS = 1028,
    IDC_ALARM_SWITCH_CH1 = 1029,
    IDC_ALARM_SWITCH_CH2 = 1030,
    IDC_READ_ALARM_SWITCH = 1031,
    IDC_WRITE_ALARM_SWITCH = 1032,
    IDC_CONTROL_CH1_UPPER = 1033,
    IDC_CONTROL_CH1_LOWER = 1034,
    IDC_CONTROL_CH2_UPPER = 1035,
    IDC_CONTROL_CH2_LOWER = 1036,
    IDC_READ_CONTROL_LIMITS = 1037,
    IDC_WRITE_CONTROL_LIMITS = 1038,
    IDC_CONTROL_SWITCH_CH1 = 1039,
    IDC_CONTROL_SWITCH_CH2 = 1040,
    IDC_READ_CONTROL_SWITCH = 1041,
    IDC_WRITE_CONTROL_SWITCH = 1042,
    IDC_LIVE_CH1 = 1082,
    IDC_LIVE_CH2 = 1083,
    IDC_READ_LIVE = 1084,
    IDC_RECORD_COUNT = 1085,
    IDC_DOWNLOAD = 1086,
    IDC_HISTORY_LIST = 1087,
    IDC_SAVE_DATA = 1088,
    IDC_LINK_SERIAL = 1092,
    IDC_LINK_IP = 1093,
    IDC_IP_ADDRESS = 1094,
    IDC_TCP_PORT = 1096,
    IDC_DEVICE_TYPE = 1098,
    IDC_LEGACY_CALIBRATION = 1099,  // old calibration group in the panel area, always hidden
    IDC_LABEL_FILTER = 1156,
    IDC_SHOW_CHART = 1170,  // opens the history chart
    IDC_SHOW_REPORT = 1171,  // opens the report dialog

    // Group boxes and the panel area, which the program addresses by these ids.
    IDC_GROUP_LINK_BAR = 2000,
    IDC_GROUP_ADDRESS = 2001,
    IDC_GROUP_VERSION = 2002,
    IDC_GROUP_CLOCK = 2003,
    IDC_GROUP_CALIB_SWITCH = 2004,
    IDC_GROUP_RECORD = 2005,
    IDC_GROUP_ALARM_LIMITS = 2006,
    IDC_GROUP_ALARM_SWITCH = 2007,
    IDC_GROUP_CONTROL_LIMITS = 2008,
    IDC_GROUP_CONTROL_SWITCH = 2009,
    IDC_PANEL_AREA = 2010,
    IDC_GROUP_LIVE = 2011,
    IDC_GROUP_HISTORY = 2012,
};

// About box, dialog 100.
enum AboutDialogControl {
    IDOK = 1,
    IDC_ABOUT_ICON = 2100,
    IDC_ABOUT_VERSION = 2101,
    IDC_ABOUT_BUILD = 2102,  // the build's version, the same as in the main caption
};

// Calibration panels, dialogs 132 (temperature-humidity) and 133 (two
// temperatures). Both tables map rows to ids with a gap: id 1048 is a button.
enum CurvePanelControl {
    IDC_READ_CURVE1 = 1043,
    IDC_WRITE_CURVE1 = 1044,
    IDC_READ_CURVE2 = 1045,
    IDC_WRITE_CURVE2 = 1046,
    IDC_TABLE1_ROW1 = 1047,
    IDC_READ_ZERO_POINT = 1048,
    IDC_TABLE1_ROW2 = 1049,  // rows 2..15: 1049..1062
    IDC_TABLE2_ROW1 = 1063,  // rows 1..11: 1063..1073
    IDC_ZERO_POINT1 = 1074,
    IDC_ZERO_POINT2 = 1075,
    IDC_WRITE_ZERO_POINT = 1076,
    IDC_SHIFT_TABLE = 1077,
    IDC_SHIFT_UP = 1078,
    IDC_SHIFT_DOWN = 1079,
    IDC_SHIFT_STEP = 1080,
    IDC_TABLE2_ROW12 = 1083,  // dialog 133 only, rows 12..15: 1083..1086

    IDC_GROUP_CURVES = 2300,
    IDC_GROUP_ZERO_POINT = 2301,
    IDC_GROUP_SHIFT = 2302,
};

// The edit of row k (1-based) of each table.
constexpr int Table1RowId(int row) { return row == 1 ? IDC_TABLE1_ROW1 : IDC_TABLE1_ROW2 + row - 2; }
constexpr int Table2RowId(int row) {
    return row <= 11 ? IDC_TABLE2_ROW1 + row - 1 : IDC_TABLE2_ROW12 + row - 12;
}

// GPRS panel, dialog 134.
enum GprsPanelControl {
    IDC_GPRS_READ = 1091,
    IDC_GPRS_WRITE = 1092,
    IDC_GPRS_SERVER_IP = 1097,
    IDC_GPRS_DEVICE_ID = 1100,
    IDC_GPRS_SEND_ENABLE = 1101,
    IDC_GPRS_USE_DOMAIN = 1102,
    IDC_GPRS_DOMAIN = 1103,
    IDC_GPRS_PORT = 1104,
    IDC_GPRS_PHONE1 = 1105,
    IDC_GPRS_PHONE2 = 1106,
    IDC_GPRS_PHONE3 = 1107,
    IDC_GPRS_ALARM_NAME = 1108,
    IDC_GPRS_SERVER_LABEL = 1109,
    IDC_GPRS_ADVANCED = 1110,

    IDC_GROUP_GPRS = 2400,
};

// Label parameter dialog, dialog 136.
enum LabelDialogControl {
    IDC_LABEL_READ_COUNT = 1091,
    IDC_LABEL_POINT_COUNT = 1157,
    IDC_LABEL_WRITE_COUNT = 1158,
    IDC_LABEL_ID_GRID = 1159,
    IDC_LABEL_HUM_GRID = 1160,
    IDC_LABEL_TEMP_GRID = 1161,
    IDC_LABEL_READ_IDS = 1162,
    IDC_LABEL_WRITE_IDS = 1163,
    IDC_LABEL_READ_TEMP = 1164,
    IDC_LABEL_WRITE_TEMP = 1165,
    IDC_LABEL_READ_HUM = 1166,
    IDC_LABEL_WRITE_HUM = 1167,

    IDC_GROUP_LABEL_IDS = 2500,
    IDC_GROUP_LABEL_TEMP = 2501,
    IDC_GROUP_LABEL_HUM = 2502,
};

// Download progress window, dialog 130.
// Its cancel button is the dialog's own cancel id (2), so Esc and the close
// button cancel as well.
enum ProgressDialogControl {
    IDCANCEL = 2,
    IDC_PROGRESS_TEXT = 2200,
    IDC_PROGRESS_BAR = 2201,
};

}  // namespace ravex::resources
