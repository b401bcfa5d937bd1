// The child panels that take turns in the main window's panel area: the two
// calibration panels and the GPRS panel. Each is 230 x 189 units, the size of
// the area.
#include <vector>

#include "resources/dialog_ids.h"
#include "resources/template_names.h"
#include "resources/templates.h"

namespace ravex::resources {

namespace {

using namespace template_names;

// Coordinates of the controls are relative to the panel, inside nested groups too. The outer
// frames are drawn one unit smaller each way, 229 x 188, so controls must end before those edges.
constexpr int kPanelWidth = 230;
constexpr int kPanelHeight = 189;

// AddBlock reads these labels at index k - 1 for row k, so a block can have at most 15 rows unless
// this list grows.
const char* const kRowNumbers[] = {"1", "2",  "3",  "4",  "5",  "6",  "7", "8",
                                   "9", "10", "11", "12", "13", "14", "15"};
const char* const kTemperaturePoints[] = {"-40.0", "-30.0", "-20.0", "-10.0", "0.0",
                                          "10.0",  "20.0",  "30.0",  "40.0",  "50.0",
                                          "60.0",  "70.0",  "80.0",  "90.0",  "100.0"};
// The second temperature table of dialog 133 labels its fifth point "0".
const char* const kSecondTemperaturePoints[] = {"-40.0", "-30.0", "-20.0", "-10.0", "0",
                                                "10.0",  "20.0",  "30.0",  "40.0",  "50.0",
                                                "60.0",  "70.0",  "80.0",  "90.0",  "100.0"};
// Eleven points, one per row of the humidity block. The rows value passed with this list must stay
// at 11 or below, since AddBlock doesn't check the length.
const char* const kHumidityPoints[] = {"0.0",  "10.0", "20.0", "30.0", "40.0", "50.0",
                                       "60.0", "70.0", "80.0", "90.0", "100.0"};
// Hidden names for the table edits, so that a screen reader says which row it is in.
const char* const kTable1RowNames[] = {
    "表1第1行",  "表1第2行",  "表1第3行",  "表1第4行",  "表1第5行",
    "表1第6行",  "表1第7行",  "表1第8行",  "表1第9行",  "表1第10行",
    "表1第11行", "表1第12行", "表1第13行", "表1第14行", "表1第15行"};
// The humidity block uses only the first 11 names; the second temperature block uses all 15.
const char* const kTable2RowNames[] = {
    "表2第1行",  "表2第2行",  "表2第3行",  "表2第4行",  "表2第5行",
    "表2第6行",  "表2第7行",  "表2第8行",  "表2第9行",  "表2第10行",
    "表2第11行", "表2第12行", "表2第13行", "表2第14行", "表2第15行"};

// Rows 9 units apart under a header line and the column heads; a block is
// 70 units wide: row number, raw point, calibrated value.
constexpr int kFirstRowY = 30;
constexpr int kRowPitch = 9;
constexpr int kLeftBlockX = 6;
constexpr int kRightBlockX = 154;

// Describes one table for AddBlock. The text pointers are copied into the control list, so they
// must point to text that lives as long as the templates, as the literals here do.
struct CurveBlock {
    int x;
    const char* header;
    // Must not exceed the entries in rawPoints, rowNames or kRowNumbers.
    int rows;
    const char* const* rawPoints;
    const char* const* rowNames;
    // Maps a 1-based row to its edit id. A function is needed because the ids have gaps:
    // Table1RowId gives 1047 for row 1 but 1049 for row 2, and Table2RowId gives 1073 for row 11
    // but 1083 for row 12.
    int (*rowId)(int row);
    int readId;
    int writeId;
};

// Appends the heads, then four controls per row, then the two buttons. Every control belongs to
// the outer curve group, which the caller has already added.
void AddBlock(std::vector<ControlTemplate>& out, const CurveBlock& b) {
    const int g = IDC_GROUP_CURVES;
    out.push_back({kLabel, kStatic, b.header, b.x, 11, 70, 9, g, kCentre, 0});
    out.push_back({kLabel, kStatic, "原始值", b.x + 10, 21, 26, 9, g, kCentre, 0});
    out.push_back({kLabel, kStatic, "校准值", b.x + 38, 21, 32, 9, g, kCentre, 0});
    for (int k = 1; k <= b.rows; ++k) {
        // Row 1 sits at y = 30 and row 15 at 30 + 14 * 9 = 156. The edits are exactly one pitch
        // high, so neighbours touch without overlapping.
        const int y = kFirstRowY + (k - 1) * kRowPitch;
        const int id = b.rowId(k);
        out.push_back({kLabel, kStatic, kRowNumbers[k - 1], b.x, y + 1, 10, 8, g, kCentre, 0});
        out.push_back({kLabel, kStatic, b.rawPoints[k - 1], b.x + 10, y + 1, 26, 8, g, kCentre, 0});
        // Lies over the raw point label and is linked to the edit by id, so the hidden name takes
        // no room in the layout.
        out.push_back({kLabel, kStatic, b.rowNames[k - 1], b.x + 10, y + 1, 26, 8, g, kHidden, id});
        out.push_back({id, kEdit, "", b.x + 38, y, 32, kRowPitch, g, kCentre, 0});
    }
    // Uses 15 rows whatever b.rows is, giving y = 169, so the buttons of the 11-row humidity block
    // line up with those of the left block.
    const int buttonsY = kFirstRowY + 15 * kRowPitch + 4;
    out.push_back({b.readId, kButton, "读配置", b.x, buttonsY, 34, 12, g, kNone, 0});
    out.push_back({b.writeId, kButton, "写配置", b.x + 36, buttonsY, 34, 12, g, kNone, 0});
}

// The texts and combo style that differ between the two panels; ids and positions in the middle
// column are the same in both.
struct MiddleTexts {
    const char* zeroPoint1;
    const char* zeroPoint2;
    const char* channelItems;  // the combo's items, one per line
    unsigned comboStyle;
};

// Fills the column between the blocks, x = 80 to 150, leaving 4 units to each side: the left block
// ends at 76 and the right one starts at 154. Both inner groups belong to the curve group, and
// their controls to the inner group.
void AddMiddle(std::vector<ControlTemplate>& out, const MiddleTexts& t) {
    const int g = IDC_GROUP_CURVES;
    const int z = IDC_GROUP_ZERO_POINT;
    const int s = IDC_GROUP_SHIFT;
    out.push_back({z, kGroup, "零点矫正", 80, 12, 70, 62, g, kNone, 0});
    out.push_back({kLabel, kStatic, t.zeroPoint1, 84, 26, 32, 9, z, kNone, IDC_ZERO_POINT1});
    out.push_back({IDC_ZERO_POINT1, kEdit, "", 116, 24, 30, 12, z, kCentre, 0});
    out.push_back({kLabel, kStatic, t.zeroPoint2, 84, 41, 32, 9, z, kNone, IDC_ZERO_POINT2});
    out.push_back({IDC_ZERO_POINT2, kEdit, "", 116, 39, 30, 12, z, kCentre, 0});
    out.push_back({IDC_READ_ZERO_POINT, kButton, "读 取", 84, 56, 30, 12, z, kNone, 0});
    out.push_back({IDC_WRITE_ZERO_POINT, kButton, "设 置", 116, 56, 30, 12, z, kNone, 0});

    out.push_back({s, kGroup, "校准值", 80, 84, 70, 62, g, kNone, 0});
    // The height of 60 includes the opened list, as usual for a drop-down combo. The closed box
    // takes about the 12 units of its hidden label, so the step edit at y = 112 isn't covered.
    out.push_back({IDC_SHIFT_TABLE, kComboEdit, t.channelItems, 84, 96, 62, 60, s, t.comboStyle, 0});
    out.push_back({kLabel, kStatic, "平移表", 84, 96, 62, 12, s, kHidden, IDC_SHIFT_TABLE});
    out.push_back({IDC_SHIFT_STEP, kEdit, "", 84, 112, 62, 12, s, kCentre, 0});
    out.push_back({kLabel, kStatic, "平移步长", 84, 112, 62, 12, s, kHidden, IDC_SHIFT_STEP});
    out.push_back({IDC_SHIFT_UP, kButton, "＋", 84, 128, 30, 12, s, kNone, 0});
    out.push_back({IDC_SHIFT_DOWN, kButton, "－", 116, 128, 30, 12, s, kNone, 0});
}

// Builds the list from left to right: outer group, left block, middle column, right block. The
// flag picks the right block's table and the texts; the left block differs only in its header.
std::vector<ControlTemplate> CurvePanelControls(bool twoTemperatures) {
    std::vector<ControlTemplate> out;
    out.push_back(
        {IDC_GROUP_CURVES, kGroup, "曲线校准", 0, 0, kPanelWidth - 1, kPanelHeight - 1, 0, kNone, 0});
    if (twoTemperatures) {
        AddBlock(out, {kLeftBlockX, "温度1℃", 15, kTemperaturePoints, kTable1RowNames, Table1RowId,
                       IDC_READ_CURVE1, IDC_WRITE_CURVE1});
        AddMiddle(out, {"温度1℃", "温度2℃", "", kNone});
        // Rows 12 to 15 get ids 1083 to 1086, which the main window also uses, from IDC_LIVE_CH2
        // to IDC_DOWNLOAD. Look these edits up in the panel, not in the main window.
        AddBlock(out, {kRightBlockX, "温度2℃", 15, kSecondTemperaturePoints, kTable2RowNames,
                       Table2RowId, IDC_READ_CURVE2, IDC_WRITE_CURVE2});
    } else {
        AddBlock(out, {kLeftBlockX, "温度℃", 15, kTemperaturePoints, kTable1RowNames, Table1RowId,
                       IDC_READ_CURVE1, IDC_WRITE_CURVE1});
        // With kSorted the displayed order needn't follow the order of this string, so don't take
        // a line's place here as its item index.
        AddMiddle(out, {"温度℃", "湿度%RH", "温度\n湿度", kSorted});
        AddBlock(out, {kRightBlockX, "湿度%RH", 11, kHumidityPoints, kTable2RowNames, Table2RowId,
                       IDC_READ_CURVE2, IDC_WRITE_CURVE2});
    }
    return out;
}

// The GPRS panel: identity, the send and domain switches with the server
// fields they govern, the alarm numbers and name, and the buttons. Rows of
// 12-unit edits 16 units apart, their labels two units lower so that the
// texts share a base line.
constexpr int kGprs = IDC_GROUP_GPRS;
// The first phone row is 18 units below the server row at 61, the others 16 apart. Labels add 2,
// so the first phone label is at 81.
constexpr int kPhoneRowY[] = {79, 95, 111};
// clang-format off
const ControlTemplate kGprsControls[] = {
    {kGprs, kGroup, "GPRS配置", 0, 0, kPanelWidth - 1, kPanelHeight - 1, 0, kNone, 0},

    {kLabel, kStatic, "仪器ID：", 8, 16, 34, 9, kGprs, kNone, IDC_GPRS_DEVICE_ID},
    {IDC_GPRS_DEVICE_ID, kEdit, "", 42, 14, 56, 12, kGprs, kNone, 0},

    {IDC_GPRS_SEND_ENABLE, kCheck, "是否开启仪器发送功能", 8, 30, 102, 11, kGprs, kNone, 0},
    {IDC_GPRS_USE_DOMAIN, kCheck, "是否通过域名解析传输", 116, 30, 104, 11, kGprs, kNone, 0},

    {kLabel, kStatic, "域名地址：", 8, 47, 42, 9, kGprs, kNone, IDC_GPRS_DOMAIN},
    {IDC_GPRS_DOMAIN, kEdit, "", 50, 45, 170, 12, kGprs, kNone, 0},

    {IDC_GPRS_SERVER_LABEL, kStatic, "服务器IP：", 8, 63, 42, 9, kGprs, kNone, IDC_GPRS_SERVER_IP},
    {IDC_GPRS_SERVER_IP, kIp, "", 50, 61, 92, 12, kGprs, kNone, 0},
    {kLabel, kStatic, "端口：", 150, 63, 24, 9, kGprs, kNone, IDC_GPRS_PORT},
    {IDC_GPRS_PORT, kEdit, "", 174, 61, 46, 12, kGprs, kNumber, 0},

    {kLabel, kStatic, "报警手机号码1：", 8, kPhoneRowY[0] + 2, 62, 9, kGprs, kNone, IDC_GPRS_PHONE1},
    {IDC_GPRS_PHONE1, kEdit, "", 70, kPhoneRowY[0], 54, 12, kGprs, kNumber, 0},
    {kLabel, kStatic, "*按正确规则填写手机号码", 128, kPhoneRowY[0] + 2, 92, 9, kGprs, kNone, 0},
    {kLabel, kStatic, "报警手机号码2：", 8, kPhoneRowY[1] + 2, 62, 9, kGprs, kNone, IDC_GPRS_PHONE2},
    {IDC_GPRS_PHONE2, kEdit, "", 70, kPhoneRowY[1], 54, 12, kGprs, kNumber, 0},
    {kLabel, kStatic, "*按正确规则填写手机号码", 128, kPhoneRowY[1] + 2, 92, 9, kGprs, kNone, 0},
    {kLabel, kStatic, "报警手机号码3：", 8, kPhoneRowY[2] + 2, 62, 9, kGprs, kNone, IDC_GPRS_PHONE3},
    {IDC_GPRS_PHONE3, kEdit, "", 70, kPhoneRowY[2], 54, 12, kGprs, kNumber, 0},
    {kLabel, kStatic, "*按正确规则填写手机号码", 128, kPhoneRowY[2] + 2, 92, 9, kGprs, kNone, 0},

    {kLabel, kStatic, "报警实体名称：", 8, 129, 62, 9, kGprs, kNone, IDC_GPRS_ALARM_NAME},
    {IDC_GPRS_ALARM_NAME, kEdit, "", 70, 127, 96, 12, kGprs, kNone, 0},
    {kLabel, kStatic, "说明：报警实体名称最大汉字数为10个,超过10个不予显示", 8, 144, 212, 9, kGprs, kNone, 0},

    {IDC_GPRS_READ, kButton, "读  取", 30, 164, 46, 14, kGprs, kNone, 0},
    {IDC_GPRS_WRITE, kButton, "设  置", 92, 164, 46, 14, kGprs, kNone, 0},
    {IDC_GPRS_ADVANCED, kButton, "高级配置", 154, 164, 46, 14, kGprs, kNone, 0},
};
// clang-format on

}  // namespace

const DialogTemplate& CurvePanelTHTemplate() {
    // Built on the first call and kept for the program's lifetime. It must stay static and come
    // before dialog, which is initialised from it.
    static const std::vector<ControlTemplate> controls = CurvePanelControls(false);
    static const DialogTemplate dialog{IDD_CURVE_TH, "", kPanelWidth, kPanelHeight,
                                       kFont,        kFontPoints, controls};
    return dialog;
}

const DialogTemplate& CurvePanelTTTemplate() {
    static const std::vector<ControlTemplate> controls = CurvePanelControls(true);
    static const DialogTemplate dialog{IDD_CURVE_TT, "", kPanelWidth, kPanelHeight,
                                       kFont,        kFontPoints, controls};
    return dialog;
}

// Needs no builder, as its controls are a fixed table. Some ids repeat those of the main window,
// such as 1092 for both IDC_GPRS_WRITE and IDC_LINK_SERIAL, so they identify a control only within
// its own dialog.
const DialogTemplate& GprsPanelTemplate() {
    static const DialogTemplate dialog{IDD_GPRS_CONFIG, "", kPanelWidth, kPanelHeight,
                                       kFont,           kFontPoints, kGprsControls};
    return dialog;
}

}  // namespace ravex::resources
