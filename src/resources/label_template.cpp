// The label parameter dialog, a window of its own: the number of test points
// on top, below it the three tables side by side, each in its group with its
// read and write buttons. The tables are tall enough for all 20 points.
#include <vector>

#include "resources/dialog_ids.h"
#include "resources/template_names.h"
#include "resources/templates.h"

namespace ravex::resources {

namespace {

using namespace template_names;

constexpr int kGroupWidth = 114;
constexpr int kGroupTop = 28;
constexpr int kGroupHeight = 262;
constexpr int kGridTop = kGroupTop + 12;
constexpr int kGridHeight = 222;
constexpr int kButtonsTop = kGridTop + kGridHeight + 5;

constexpr int GroupX(int column) { return 7 + column * (kGroupWidth + 4); }

struct TableGroup {
    int column;
    int groupId;
    const char* caption;
    int gridId;
    int readId;
    int writeId;
};

void AddTableGroup(std::vector<ControlTemplate>& out, const TableGroup& t) {
    const int x = GroupX(t.column);
    const int g = t.groupId;
    out.push_back({g, kGroup, t.caption, x, kGroupTop, kGroupWidth, kGroupHeight, 0, kNone, 0});
    out.push_back({t.gridId, kList, "", x + 5, kGridTop, kGroupWidth - 10, kGridHeight, g, kNone, 0});
    // The group's caption also names its table for a screen reader.
    out.push_back({kLabel, kStatic, t.caption, x + 5, kGridTop, kGroupWidth - 10, 10, g, kHidden,
                   t.gridId});
    out.push_back({t.readId, kButton, "读 取", x + 8, kButtonsTop, 44, 14, g, kNone, 0});
    out.push_back({t.writeId, kButton, "配 置", x + kGroupWidth - 52, kButtonsTop, 44, 14, g,
                   kNone, 0});
}

std::vector<ControlTemplate> LabelControls() {
    std::vector<ControlTemplate> out = {
        {kLabel, kStatic, "测试点总数：", 12, 10, 52, 10, 0, kNone, IDC_LABEL_POINT_COUNT},
        {IDC_LABEL_POINT_COUNT, kEdit, "", 64, 8, 34, 12, 0, kNumber, 0},
        {IDC_LABEL_READ_COUNT, kButton, "读 取", 106, 7, 44, 14, 0, kNone, 0},
        {IDC_LABEL_WRITE_COUNT, kButton, "设 置", 156, 7, 44, 14, 0, kNone, 0},
    };
    AddTableGroup(out, {0, IDC_GROUP_LABEL_IDS, "地址－－ID映射", IDC_LABEL_ID_GRID,
                        IDC_LABEL_READ_IDS, IDC_LABEL_WRITE_IDS});
    AddTableGroup(out, {1, IDC_GROUP_LABEL_TEMP, "温度上、下限", IDC_LABEL_TEMP_GRID,
                        IDC_LABEL_READ_TEMP, IDC_LABEL_WRITE_TEMP});
    AddTableGroup(out, {2, IDC_GROUP_LABEL_HUM, "湿度上、下限", IDC_LABEL_HUM_GRID,
                        IDC_LABEL_READ_HUM, IDC_LABEL_WRITE_HUM});
    return out;
}

constexpr int kDialogWidth = GroupX(3) + 3;
constexpr int kDialogHeight = kGroupTop + kGroupHeight + 7;

}  // namespace

const DialogTemplate& LabelConfigTemplate() {
    static const std::vector<ControlTemplate> controls = LabelControls();
    static const DialogTemplate dialog{IDD_LABEL_CONFIG, "标签参数配置", kDialogWidth, kDialogHeight,
                                       kFont,            kFontPoints,    controls};
    return dialog;
}

}  // namespace ravex::resources
