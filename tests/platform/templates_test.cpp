// The program's dialog templates: every control of the main window with its
// caption, kind and group; names for assistive technology; and a layout in
// which nothing overlaps and every text fits with its glyphs present.
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRawFont>
#include <QStyle>
#include <QStyleOptionButton>

#include <map>
#include <set>

#include "platform/controls.h"
#include "platform/dialog.h"
#include "resources/dialog_ids.h"
#include "resources/templates.h"
#include "support/accessible_names.h"
#include "support/qt_fixture.h"

namespace ravex::test {
namespace {

using namespace ravex::resources;
using platform::CDialog;
using platform::ControlKind;
using platform::ControlTemplate;
using platform::DialogTemplate;

// Linear search that returns the first control with this id, or nullptr when there is none. The
// pointer leads into the template's own control list, so it is valid no longer than that list. A
// repeated id goes unnoticed here; the main template test counts ids separately for that reason.
const ControlTemplate* Find(const DialogTemplate& t, int id) {
    for (const ControlTemplate& c : t.controls) {
        if (c.id == id) {
            return &c;
        }
    }
    return nullptr;
}

// One row of the main window's expected contents. The template test compares kind, text and group
// with the template itself, while caption is used by the accessibility test on the built dialog. A
// null caption makes that test skip the row.
struct ExpectedControl {
    int id;
    ControlKind kind;
    const char* text;
    int group;
    // The caption a screen reader gives: the name of an edit, combo or the IP
    // control; for a static showing a value, its description (its name is the value).
    const char* caption;
};

// Short names that keep each table row on one line. S is also used further down, where the
// accessibility tests ask whether a control is a static.
constexpr auto E = ControlKind::Edit;
constexpr auto S = ControlKind::Static;
constexpr auto B = ControlKind::Button;
constexpr auto C = ControlKind::CheckBox;
constexpr auto R = ControlKind::Radio;

// The captions are compared byte for byte, so the wide spaces inside some button texts are part of
// the expectation. Group boxes have their own table below, except the legacy calibration box,
// which stands here because its parent group is checked too. A control added to the template with
// its own id needs a row in one of the two tables, or the id comparison fails.
const ExpectedControl kMainControls[] = {
    {IDC_DEVICE_TYPE, ControlKind::ComboList, "", IDC_GROUP_LINK_BAR, "仪器类型"},
    {IDC_LINK_SERIAL, R, "串口", IDC_GROUP_LINK_BAR, nullptr},
    {IDC_COM_NUMBER, E, "", IDC_GROUP_LINK_BAR, "串口"},
    {IDC_LINK_IP, R, "IP", IDC_GROUP_LINK_BAR, nullptr},
    {IDC_IP_ADDRESS, ControlKind::IpAddress, "", IDC_GROUP_LINK_BAR, "IP"},
    {IDC_TCP_PORT, E, "", IDC_GROUP_LINK_BAR, "端口"},
    {IDC_DEVICE_ADDRESS, E, "", IDC_GROUP_LINK_BAR, "地址"},
    {IDC_CLOCK_LINE, S, "", IDC_GROUP_LINK_BAR, "电脑时钟"},
    {IDC_OLD_ADDRESS, E, "", IDC_GROUP_ADDRESS, "原地址"},
    {IDC_NEW_ADDRESS, E, "", IDC_GROUP_ADDRESS, "新地址"},
    {IDC_SET_ADDRESS, B, "设　　置", IDC_GROUP_ADDRESS, nullptr},
    {IDC_HARDWARE_VERSION, S, "", IDC_GROUP_VERSION, "硬件"},
    {IDC_SOFTWARE_VERSION, S, "", IDC_GROUP_VERSION, "软件"},
    {IDC_READ_VERSION, B, "读　取", IDC_GROUP_VERSION, nullptr},
    {IDC_DEVICE_CLOCK, S, "", IDC_GROUP_CLOCK, "仪器时钟"},
    {IDC_READ_CLOCK, B, "读时钟", IDC_GROUP_CLOCK, nullptr},
    {IDC_WRITE_CLOCK, B, "写时钟", IDC_GROUP_CLOCK, nullptr},
    {IDC_CALIB_SWITCH_CH1, C, "通道1校准开启", IDC_GROUP_CALIB_SWITCH, nullptr},
    {IDC_CALIB_SWITCH_CH2, C, "通道2校准开启", IDC_GROUP_CALIB_SWITCH, nullptr},
    {IDC_READ_CALIB_SWITCH, B, "读　取", IDC_GROUP_CALIB_SWITCH, nullptr},
    {IDC_WRITE_CALIB_SWITCH, B, "设　置", IDC_GROUP_CALIB_SWITCH, nullptr},
    {IDC_RECORD_INTERVAL, E, "", IDC_GROUP_RECORD, "记录间隔"},
    {IDC_UNIT_HOURS, R, "小时", IDC_GROUP_RECORD, nullptr},
    {IDC_UNIT_MINUTES, R, "分钟", IDC_GROUP_RECORD, nullptr},
    {IDC_STORAGE_CAPACITY, E, "", IDC_GROUP_RECORD, "存储容量"},
    {IDC_READ_RECORD_PARAMS, B, "读参数", IDC_GROUP_RECORD, nullptr},
    {IDC_WRITE_RECORD_PARAMS, B, "写参数", IDC_GROUP_RECORD, nullptr},
    {IDC_CLEAR_HISTORY, B, "清空历史数据", IDC_GROUP_RECORD, nullptr},
    {IDC_ALARM_CH1_UPPER, E, "", IDC_GROUP_ALARM_LIMITS, "报警通道1上限"},
    {IDC_ALARM_CH1_LOWER, E, "", IDC_GROUP_ALARM_LIMITS, "报警通道1下限"},
    {IDC_ALARM_CH2_UPPER, E, "", IDC_GROUP_ALARM_LIMITS, "报警通道2上限"},
    {IDC_ALARM_CH2_LOWER, E, "", IDC_GROUP_ALARM_LIMITS, "报警通道2下限"},
    {IDC_READ_ALARM_LIMITS, B, "读配置", IDC_GROUP_ALARM_LIMITS, nullptr},
    {IDC_WRITE_ALARM_LIMITS, B, "写配置", IDC_GROUP_ALARM_LIMITS, nullptr},
    {IDC_ALARM_SWITCH_CH1, C, "通道1报警", IDC_GROUP_ALARM_SWITCH, nullptr},
    {IDC_ALARM_SWITCH_CH2, C, "通道2报警", IDC_GROUP_ALARM_SWITCH, nullptr},
    {IDC_READ_ALARM_SWITCH, B, "读　取", IDC_GROUP_ALARM_SWITCH, nullptr},
    {IDC_WRITE_ALARM_SWITCH, B, "设　置", IDC_GROUP_ALARM_SWITCH, nullptr},
    {IDC_CONTROL_CH1_UPPER, E, "", IDC_GROUP_CONTROL_LIMITS, "控制通道1上限"},
    {IDC_CONTROL_CH1_LOWER, E, "", IDC_GROUP_CONTROL_LIMITS, "控制通道1下限"},
    {IDC_CONTROL_CH2_UPPER, E, "", IDC_GROUP_CONTROL_LIMITS, "控制通道2上限"},
    {IDC_CONTROL_CH2_LOWER, E, "", IDC_GROUP_CONTROL_LIMITS, "控制通道2下限"},
    {IDC_READ_CONTROL_LIMITS, B, "读配置", IDC_GROUP_CONTROL_LIMITS, nullptr},
    {IDC_WRITE_CONTROL_LIMITS, B, "写配置", IDC_GROUP_CONTROL_LIMITS, nullptr},
    {IDC_CONTROL_SWITCH_CH1, C, "通道1控制", IDC_GROUP_CONTROL_SWITCH, nullptr},
    {IDC_CONTROL_SWITCH_CH2, C, "通道2控制", IDC_GROUP_CONTROL_SWITCH, nullptr},
    {IDC_READ_CONTROL_SWITCH, B, "读　取", IDC_GROUP_CONTROL_SWITCH, nullptr},
    {IDC_WRITE_CONTROL_SWITCH, B, "设　置", IDC_GROUP_CONTROL_SWITCH, nullptr},
    {IDC_LEGACY_CALIBRATION, ControlKind::GroupBox, "曲线校准", IDC_PANEL_AREA, nullptr},
    {IDC_LIVE_CH1, S, "", IDC_GROUP_LIVE, "实时通道1"},
    {IDC_LIVE_CH2, S, "", IDC_GROUP_LIVE, "实时通道2"},
    {IDC_READ_LIVE, B, "实时读取", IDC_GROUP_LIVE, nullptr},
    {IDC_RECORD_COUNT, S, "", IDC_GROUP_HISTORY, "数据总条数"},
    {IDC_DOWNLOAD, B, "下载数据", IDC_GROUP_HISTORY, nullptr},
    {IDC_SAVE_DATA, B, "数据保存", IDC_GROUP_HISTORY, nullptr},
    {IDC_LABEL_FILTER, ControlKind::ComboList, "", IDC_GROUP_HISTORY, "标签过滤"},
    {IDC_HISTORY_LIST, ControlKind::ReportList, "", IDC_GROUP_HISTORY, nullptr},
    {IDC_SHOW_CHART, B, "曲线", IDC_GROUP_HISTORY, nullptr},
    {IDC_SHOW_REPORT, B, "报告...", IDC_GROUP_HISTORY, nullptr},
};

// A group box with its position in dialog units, not pixels. At the two pixels per unit that the
// font test expects, the panel area of 230 x 189 units becomes 460 x 378 pixels.
struct ExpectedGroup {
    int id;
    const char* caption;
    int x, y, width, height;
};

const ExpectedGroup kMainGroups[] = {
    {IDC_GROUP_LINK_BAR, "", 0, 0, 462, 22},
    {IDC_GROUP_ADDRESS, "修改地址", 3, 23, 73, 57},
    {IDC_GROUP_VERSION, "版本号", 78, 23, 54, 57},
    {IDC_GROUP_CLOCK, "时钟", 134, 23, 100, 35},
    {IDC_GROUP_CALIB_SWITCH, "曲线校准功能", 3, 85, 129, 38},
    {IDC_GROUP_RECORD, "记录参数", 134, 59, 100, 51},
    {IDC_GROUP_ALARM_LIMITS, "报警设置   上限  下限", 235, 23, 108, 59},
    {IDC_GROUP_ALARM_SWITCH, "报警功能开关", 235, 85, 108, 38},
    {IDC_GROUP_CONTROL_LIMITS, "控制设置   上限  下限", 347, 23, 115, 59},
    {IDC_GROUP_CONTROL_SWITCH, "控制功能开关", 347, 85, 115, 38},
    {IDC_PANEL_AREA, "", 3, 124, 230, 189},
    {IDC_GROUP_LIVE, "实时数据", 235, 124, 227, 24},
    {IDC_GROUP_HISTORY, "历史数据", 235, 149, 226, 164},
};

// The visible labels beside the controls, with the group they are in.
const std::pair<const char*, int> kMainLabels[] = {
    {"仪器类型：", IDC_GROUP_LINK_BAR},    {"端口：", IDC_GROUP_LINK_BAR},
    {"地址：", IDC_GROUP_LINK_BAR},        {"原地址：", IDC_GROUP_ADDRESS},
    {"新地址：", IDC_GROUP_ADDRESS},       {"硬件：", IDC_GROUP_VERSION},
    {"软件：", IDC_GROUP_VERSION},         {"记录间隔：", IDC_GROUP_RECORD},
    {"存储容量：", IDC_GROUP_RECORD},      {"组", IDC_GROUP_RECORD},
    {"通道1：", IDC_GROUP_ALARM_LIMITS},   {"通道2：", IDC_GROUP_ALARM_LIMITS},
    {"通道1：", IDC_GROUP_CONTROL_LIMITS}, {"通道2：", IDC_GROUP_CONTROL_LIMITS},
    {"通道1：", IDC_GROUP_LIVE},           {"通道2：", IDC_GROUP_LIVE},
    {"数据总条数：", IDC_GROUP_HISTORY},
};

class TemplatesTest : public QtTest {};

// Works on the template data alone and builds no window. It first looks up each expected control
// and group, collecting their ids on the way, then compares the collected ids with those in the
// template, and last looks for the visible labels, which have no id of their own.
TEST_F(TemplatesTest, MainTemplateHoldsEveryControlWithItsCaptionKindAndGroup) {
    const DialogTemplate& t = MainDialogTemplate();
    EXPECT_EQ(t.id, IDD_RAVEXTOOL_DIALOG);
    EXPECT_STREQ(t.caption, "岚澈科技 - 配置工具 V1.8.1");
    EXPECT_EQ(t.width, 467);
    EXPECT_EQ(t.height, 316);
    EXPECT_STREQ(t.fontFamily, "宋体");
    EXPECT_EQ(t.fontPointSize, 12);

    std::set<int> expectedIds;
    for (const ExpectedControl& e : kMainControls) {
        SCOPED_TRACE(e.id);
        expectedIds.insert(e.id);
        const ControlTemplate* c = Find(t, e.id);
        // The lines below dereference the pointer, so a missing control has to end the test here.
        // Controls after it in the table are then not checked in that run.
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->kind, e.kind);
        EXPECT_STREQ(c->caption, e.text);
        EXPECT_EQ(c->groupId, e.group);
    }
    for (const ExpectedGroup& g : kMainGroups) {
        SCOPED_TRACE(g.id);
        expectedIds.insert(g.id);
        const ControlTemplate* c = Find(t, g.id);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->kind, ControlKind::GroupBox);
        EXPECT_STREQ(c->caption, g.caption);
        // Ties the four numbers together so that position and size are compared as one value; a
        // difference in any of them fails the line.
        EXPECT_EQ(std::tie(c->x, c->y, c->width, c->height), std::tie(g.x, g.y, g.width, g.height));
    }
    // Nothing addressable beyond these, and no id twice.
    std::multiset<int> ids;
    for (const ControlTemplate& c : t.controls) {
        // Plain labels share the id -1, so they may occur any number of times and are left out of
        // the count.
        if (c.id != -1) {
            ids.insert(c.id);
        }
    }
    // The set comparison finds ids that are missing or unexpected, but a set hides repeats. The
    // size comparison after it finds those: an id used twice makes the multiset one larger than
    // the expected set.
    EXPECT_EQ(std::set<int>(ids.begin(), ids.end()), expectedIds);
    EXPECT_EQ(ids.size(), expectedIds.size());

    for (const auto& [caption, group] : kMainLabels) {
        SCOPED_TRACE(caption);
        const bool found =
            std::any_of(t.controls.begin(), t.controls.end(), [&](const ControlTemplate& c) {
                // Caption and group must match together, because a caption alone is not unique:
                // "通道1：" stands in the alarm limits, the control limits and the live data group,
                // and each of the three has to be found.
                return c.id == -1 && c.kind == ControlKind::Static && c.groupId == group &&
                       std::string_view(c.caption) == caption &&
                       !(c.style & platform::kStyleHidden);
            });
        EXPECT_TRUE(found);
    }
}

// Checks the style bits in the template first and then their effect on a built dialog, so a
// failure shows whether the data or the code that turns it into widgets is at fault.
TEST_F(TemplatesTest, MainTemplateStylesAndRadioGroups) {
    const DialogTemplate& t = MainDialogTemplate();
    for (int id : {IDC_COM_NUMBER, IDC_DEVICE_ADDRESS, IDC_TCP_PORT}) {
        EXPECT_TRUE(Find(t, id)->style & platform::kStyleNumber) << id;
    }
    EXPECT_TRUE(Find(t, IDC_TCP_PORT)->style & platform::kStyleDisabled);
    EXPECT_TRUE(Find(t, IDC_LABEL_FILTER)->style & platform::kStyleHidden);
    EXPECT_TRUE(Find(t, IDC_LABEL_FILTER)->style & platform::kStyleSorted);
    // The device type list must keep the order in which its items are added. The layout test below
    // relies on that when it selects an item by index.
    EXPECT_FALSE(Find(t, IDC_DEVICE_TYPE)->style & platform::kStyleSorted);
    EXPECT_TRUE(Find(t, IDC_LEGACY_CALIBRATION)->style & platform::kStyleHidden);

    CDialog dlg(t, nullptr);
    dlg.Create();
    // The lists are compared in order as well as content, so the serial button must come before
    // the IP button, and hours before minutes.
    EXPECT_EQ(dlg.RadioGroupIds(IDC_LINK_SERIAL), (QList<int>{IDC_LINK_SERIAL, IDC_LINK_IP}));
    EXPECT_EQ(dlg.RadioGroupIds(IDC_UNIT_HOURS), (QList<int>{IDC_UNIT_HOURS, IDC_UNIT_MINUTES}));
    EXPECT_FALSE(dlg.GetDlgItem(IDC_TCP_PORT)->isEnabled());
    EXPECT_FALSE(dlg.IsDlgItemVisible(IDC_LABEL_FILTER));
    EXPECT_FALSE(dlg.IsDlgItemVisible(IDC_LEGACY_CALIBRATION));
    EXPECT_TRUE(dlg.IsDlgItemVisible(IDC_PANEL_AREA));
    // Panels go where the main window puts them: pixel (7, 247), 460 x 378,
    // which is the panel area at this font.
    const QRect area = dlg.Group(IDC_PANEL_AREA)->geometry();
    // The panel area starts at unit (3, 124), which is pixel (6, 248) at two pixels per unit, one
    // pixel off the expected (7, 247) each way. The tolerance of two pixels takes up such
    // differences.
    EXPECT_LE(std::abs(area.left() - 7), 2);
    EXPECT_LE(std::abs(area.top() - 247), 2);
    EXPECT_LE(std::abs(area.width() - 460), 2);
    EXPECT_LE(std::abs(area.height() - 378), 2);
}

// Sample values the program writes into statics and edits.
const std::map<int, const char*> kMainSamples = {
    {IDC_CLOCK_LINE, "Wed Sep 30 23:59:59 2026\n"},
    {IDC_HARDWARE_VERSION, "1.2"},
    {IDC_SOFTWARE_VERSION, "2.3"},
    {IDC_DEVICE_CLOCK, "2009-03-05 08:07:06"},
    {IDC_LIVE_CH1, "-40.0"},
    {IDC_LIVE_CH2, "100.0"},
    {IDC_RECORD_COUNT, "32767"},
    {IDC_COM_NUMBER, "255"},
    {IDC_DEVICE_ADDRESS, "255"},
    {IDC_TCP_PORT, "65535"},
    {IDC_OLD_ADDRESS, "256"},
    {IDC_NEW_ADDRESS, "256"},
    {IDC_RECORD_INTERVAL, "59"},
    {IDC_STORAGE_CAPACITY, "32767"},
    {IDC_ALARM_CH1_UPPER, "-40.0"},
    {IDC_ALARM_CH1_LOWER, "100.0"},
    {IDC_ALARM_CH2_UPPER, "-40.0"},
    {IDC_ALARM_CH2_LOWER, "100.0"},
    {IDC_CONTROL_CH1_UPPER, "-40.0"},
    {IDC_CONTROL_CH1_LOWER, "100.0"},
    {IDC_CONTROL_CH2_UPPER, "-40.0"},
    {IDC_CONTROL_CH2_LOWER, "100.0"},
};

// The labels Qt reports as labelling `w` (group boxes left out).
std::vector<std::string> LabelTexts(QWidget* w) {
    // Stays empty when no QLabel labels the widget, which the caller below expects for value
    // statics without a visible label beside them.
    std::vector<std::string> out;
    for (QAccessibleInterface* label : LabelsOf(w)) {
        if (qobject_cast<QLabel*>(label->object()) != nullptr) {
            out.push_back(label->text(QAccessible::Name).toStdString());
        }
    }
    return out;
}

// The visible label beside a value static; the other value statics have only
// a hidden caption laid over them.
const std::map<int, const char*> kMainValueLabels = {
    {IDC_HARDWARE_VERSION, "硬件："},
    {IDC_SOFTWARE_VERSION, "软件："},
    {IDC_RECORD_COUNT, "数据总条数："},
};

// Fills in the sample values, collects all that a screen reader would say in the window, and then
// checks that each expected caption leads to exactly one widget. The samples must be set before
// collecting, because a value static is named by its current text.
TEST_F(TemplatesTest, EveryFieldOfTheMainWindowCanBeFoundByItsName) {
    CDialog dlg(MainDialogTemplate(), nullptr);
    dlg.Create();
    for (const auto& [id, text] : kMainSamples) {
        dlg.SetDlgItemText(id, QString::fromUtf8(text));
    }
    // The names and descriptions of the window, but those of buttons (a radio
    // that names a field reads the same as the field) and of hidden labels
    // (captions laid over a value, which a screen reader passes by).
    std::multimap<std::string, QWidget*> heard;
    for (QWidget* w : dlg.findChildren<QWidget*>()) {
        // isVisibleTo answers for the case that the dialog were shown, so hidden labels can be
        // told apart although this test never calls show.
        const bool hiddenLabel = qobject_cast<QLabel*>(w) != nullptr && !w->isVisibleTo(&dlg);
        if (!hiddenLabel && qobject_cast<QAbstractButton*>(w) == nullptr) {
            // Each widget is entered twice, under its name and under its description, since an
            // edit carries the caption as its name and a value static carries it as its
            // description.
            heard.emplace(Said(w, QAccessible::Name), w);
            heard.emplace(Said(w, QAccessible::Description), w);
        }
    }
    for (const ExpectedControl& e : kMainControls) {
        if (e.caption == nullptr) {
            continue;
        }
        SCOPED_TRACE(e.id);
        QWidget* w = dlg.GetDlgItem(e.id);
        ASSERT_NE(w, nullptr);
        const auto [first, last] = heard.equal_range(e.caption);
        // One hit means that no other widget says the same caption, and also that the widget does
        // not say it in both name and description, which would count as two. The assertion
        // protects the dereference of first on the next line.
        ASSERT_EQ(std::distance(first, last), 1) << e.caption;
        EXPECT_EQ(first->second, w);
        if (e.kind != S) {
            EXPECT_EQ(Said(w, QAccessible::Name), e.caption);
            continue;
        }
        // A value static reads the value, with its caption to say what it is.
        EXPECT_EQ(Said(w, QAccessible::Name), kMainSamples.at(e.id));
        EXPECT_EQ(Said(w, QAccessible::Description), e.caption);
        const auto label = kMainValueLabels.find(e.id);
        // A static without an entry in kMainValueLabels must have no label at all reported for it;
        // one with an entry must have exactly that label.
        EXPECT_EQ(LabelTexts(w), label == kMainValueLabels.end()
                                   ? std::vector<std::string>{}
                                   : std::vector<std::string>{label->second});
    }
    // A new value is read as it is set.
    dlg.SetDlgItemText(IDC_DEVICE_CLOCK, QStringLiteral("2026-09-30 23:59:59"));
    EXPECT_EQ(Said(dlg.GetDlgItem(IDC_DEVICE_CLOCK), QAccessible::Name), "2026-09-30 23:59:59");

    // Every field has a name, and the visible label beside it labels it.
    for (const ControlTemplate& c : MainDialogTemplate().controls) {
        // Walks the template rather than the expected table, so an edit, combo list or IP control
        // is checked for a name even if its table row carries no caption.
        if (c.kind == ControlKind::Edit || c.kind == ControlKind::ComboList ||
            c.kind == ControlKind::IpAddress) {
            EXPECT_NE(Said(dlg.GetDlgItem(c.id), QAccessible::Name), "") << c.id;
        }
    }
    EXPECT_EQ(LabelTexts(dlg.GetDlgItem(IDC_OLD_ADDRESS)), std::vector<std::string>{"原地址："});
}

// Every window of the program: each static a screen reader comes across reads
// what it shows, whether the template or the program put it there, and one
// that a label names carries that label as its description.
struct WindowCase {
    const char* name;
    // A function rather than a template object: the test calls it inside its loop, so listing a
    // window here does not yet fetch its template.
    const DialogTemplate& (*dialogTemplate)();
};
const WindowCase kWindows[] = {
    {"About", AboutDialogTemplate},       {"Main", MainDialogTemplate},
    {"Progress", ProgressDialogTemplate}, {"CurveTH", CurvePanelTHTemplate},
    {"CurveTT", CurvePanelTTTemplate},    {"Gprs", GprsPanelTemplate},
    {"LabelConfig", LabelConfigTemplate},
};

// For each window, first works out from the template which statics are named by a label, then
// writes a distinct text into each static with an id, and then compares names and descriptions on
// the built dialog.
TEST_F(TemplatesTest, EveryStaticOfEveryWindowReadsWhatItShows) {
    for (const WindowCase& window : kWindows) {
        SCOPED_TRACE(window.name);
        const DialogTemplate& t = window.dialogTemplate();
        CDialog dlg(t, nullptr);
        dlg.Create();
        std::set<int> described;
        for (const ControlTemplate& c : t.controls) {
            // A buddyId of 0 means that the control labels nothing. Only targets that are statics
            // are collected, because for an edit or a combo the label gives the name and not the
            // description.
            const ControlTemplate* target = c.buddyId != 0 ? Find(t, c.buddyId) : nullptr;
            if (target != nullptr && target->kind == S) {
                described.insert(target->id);
            }
        }
        for (const ControlTemplate& c : t.controls) {
            if (c.kind == S && c.id != -1) {
                // The text contains the id, so it differs from static to static: id 7 would read
                // "值7". A name taken from the wrong static therefore cannot pass by chance.
                dlg.SetDlgItemText(c.id, QStringLiteral("值%1").arg(c.id));
            }
        }
        for (QLabel* label : dlg.findChildren<QLabel*>()) {
            // Hidden labels are passed by, and a label that shows a picture has no text to
            // compare, such as the icon of the about box.
            if (!label->isVisibleTo(&dlg) || !label->pixmap().isNull()) {
                continue;
            }
            SCOPED_TRACE(label->text().toStdString());
            EXPECT_EQ(Said(label, QAccessible::Name), label->text().toStdString());
        }
        for (const int id : described) {
            SCOPED_TRACE(id);
            EXPECT_EQ(Said(dlg.GetDlgItem(id), QAccessible::Name),
                      QStringLiteral("值%1").arg(id).toStdString());
            EXPECT_NE(Said(dlg.GetDlgItem(id), QAccessible::Description), "");
        }
        if (t.id == IDD_RAVEXTOOL_DIALOG) {
            // The loop above passes trivially if no static is found to be labelled. For the main
            // window the exact set is known, so a lost buddy link fails here.
            EXPECT_EQ(described, (std::set<int>{IDC_CLOCK_LINE, IDC_HARDWARE_VERSION,
                                                IDC_SOFTWARE_VERSION, IDC_DEVICE_CLOCK,
                                                IDC_LIVE_CH1, IDC_LIVE_CH2, IDC_RECORD_COUNT}));
        }
    }
}

// --- Layout ---------------------------------------------------------------------------

// The rectangle a widget's text is drawn in, as the style lays it out.
QRect TextRect(QWidget* w) {
    // The option carries the widget's state, font metrics and rectangle to the style. The style
    // then leaves out the button frame or the box or circle beside the text, so the result is the
    // room the caption really has.
    QStyleOptionButton option;
    option.initFrom(w);
    option.rect = w->rect();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        option.text = button->text();
    }
    if (qobject_cast<QPushButton*>(w)) {
        return w->style()->subElementRect(QStyle::SE_PushButtonContents, &option, w);
    }
    if (qobject_cast<QCheckBox*>(w)) {
        return w->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, w);
    }
    if (qobject_cast<QRadioButton*>(w)) {
        return w->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, w);
    }
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        const int frame =
            edit->hasFrame() ? w->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) : 0;
        // Takes off the frame on all sides and two more pixels left and right. With a frame of 2,
        // an edit of 60 x 22 pixels leaves 52 x 18 for its text.
        return w->rect().adjusted(frame + 2, frame, -frame - 2, -frame);
    }
    if (auto* label = qobject_cast<QLabel*>(w)) {
        return label->contentsRect();
    }
    return w->rect();
}

QString FirstLine(const QString& text) {
    // Returns the whole text when there is no line break. The clock line's sample ends in one, and
    // measuring it with the break would not give the width of the line that is seen.
    return text.section(QLatin1Char('\n'), 0, 0);
}

// Checks a built window: every visible control inside its parent (below a
// group's caption), no two visible siblings overlapping, every text fitting
// and every glyph in the font.
void ExpectTidyLayout(CDialog& dlg, const std::map<int, const char*>& samples) {
    // The samples go in before anything is measured, so the fit is tested with the values given by
    // the caller and not with empty fields.
    for (const auto& [id, text] : samples) {
        dlg.SetDlgItemText(id, QString::fromUtf8(text));
    }
    const QFontMetrics metrics(dlg.font());
    QList<QWidget*> widgets = dlg.findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        // Hidden widgets and separate windows, such as popups, take no room in the layout. The
        // test goes by isVisibleTo, so the dialog need not be on screen.
        if (!w->isVisibleTo(&dlg) || w->isWindow()) {
            continue;
        }
        QWidget* parent = w->parentWidget();
        // findChildren also returns the inner widgets of composite controls. Only direct children
        // of the dialog or of a group box count as controls here; the fields inside the IP control
        // are measured further down through their owner.
        const bool control = parent == &dlg || qobject_cast<QGroupBox*>(parent) != nullptr;
        if (!control) {
            continue;  // parts of a composite control
        }
        // Stays empty for kinds not listed below, for instance combo boxes and lists. They skip
        // the glyph and text checks but still go through the position and overlap checks.
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            text = FirstLine(label->text());
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            text = button->text();
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            text = edit->text();
        } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
            text = box->title();
        }
        SCOPED_TRACE(text.toStdString() + " / " + w->metaObject()->className());

        // A glyph the font claims may still be empty; every visible character must draw.
        const QRawFont raw = QRawFont::fromFont(dlg.font());
        for (QChar c : text) {
            // Looks at one UTF-16 unit at a time, which is enough for texts whose characters each
            // fit in a single unit.
            EXPECT_TRUE(metrics.inFontUcs4(c.unicode()))
                << "no glyph for U+" << std::hex << int(c.unicode());
            // Spaces, including the wide ones in the button captions, draw nothing, so an empty
            // outline is right for them and says nothing about the font.
            if (!c.isSpace()) {
                const QList<quint32> glyph = raw.glyphIndexesForString(QString(c));
                EXPECT_FALSE(glyph.isEmpty() || raw.boundingRect(glyph.front()).isEmpty())
                    << "empty glyph for U+" << std::hex << int(c.unicode());
            }
        }
        if (auto* box = qobject_cast<QGroupBox*>(w)) {
            // A title needs 16 pixels beyond its own width, for the frame at its two ends. A title
            // 100 pixels wide thus asks for a box of at least 116.
            EXPECT_LE(metrics.horizontalAdvance(text) + 16, box->width());
        } else if (!text.isEmpty()) {
            const QRect area = TextRect(w);
            EXPECT_LE(metrics.horizontalAdvance(text), area.width());
            EXPECT_LE(metrics.height(), area.height());
        }
        // An empty edit is not measured by the branch above, but the user can still type into it,
        // so its height is checked with or without text.
        if (qobject_cast<QLineEdit*>(w)) {
            EXPECT_GE(TextRect(w).height(), metrics.height());
        }
        if (auto* ip = qobject_cast<platform::CIPAddressCtrl*>(w)) {
            for (int i = 0; i < 4; ++i) {
                // Each of the four fields must hold three digits with four pixels to spare.
                EXPECT_LE(metrics.horizontalAdvance(QStringLiteral("255")) + 4,
                          ip->Field(i)->width());
            }
        }

        QRect inner = parent->rect();
        if (auto* box = qobject_cast<QGroupBox*>(parent)) {
            // Children of a titled group must start below one line of text, while an untitled
            // group only keeps two pixels free at the top.
            int top = box->title().isEmpty() ? 2 : metrics.height();
            // A button may sit in the title row, right of the title and clear of it.
            const int titleEnd = 8 + metrics.horizontalAdvance(box->title());
            // A control that starts in the title row is allowed when it begins past the title.
            // With a title 100 pixels wide the limit is 108: a control at x = 110 may go up to the
            // top edge, one at x = 105 must stay below the title.
            if (!box->title().isEmpty() && w->y() < top && w->x() > titleEnd) {
                top = 0;
            }
            inner.adjust(2, top, -2, -2);
        }
        EXPECT_TRUE(inner.contains(w->geometry())) << "outside its parent";

        // Compares siblings only. Controls in different groups are kept apart indirectly, since
        // each lies inside its group and the groups themselves are siblings. Controls that touch
        // without sharing a pixel pass. An overlapping pair is reported twice, once from each
        // side.
        for (QWidget* other : widgets) {
            if (other != w && other->parentWidget() == parent && other->isVisibleTo(&dlg) &&
                !other->isWindow()) {
                EXPECT_FALSE(w->geometry().intersects(other->geometry()))
                    << "overlaps a " << other->metaObject()->className();
            }
        }
    }
}

// Does nothing unless RAVEX_SNAPSHOT_DIR is set. Otherwise it shows the dialog and saves a picture
// of it; the directory must already exist, because saving does not create it and a failed save
// fails the test.
void SaveSnapshot(CDialog& dlg, const char* name) {
    const QString dir = qEnvironmentVariable("RAVEX_SNAPSHOT_DIR");
    if (dir.isEmpty()) {
        return;
    }
    dlg.show();
    const QString path = QDir(dir).filePath(QString::fromLatin1(name));
    EXPECT_TRUE(dlg.grab().save(path)) << path.toStdString();
}

TEST_F(TemplatesTest, MainWindowLayoutIsTidy) {
    CDialog dlg(MainDialogTemplate(), nullptr);
    dlg.Create();
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("岚澈科技 - 配置工具 V1.8.1"));
    // The size comes from the template's units through the dialog's own conversion, so it follows
    // the font in use. At two pixels per unit it is 934 x 632.
    const QPoint size = dlg.DluToPixels(467, 316);
    EXPECT_EQ(dlg.size(), QSize(size.x(), size.y()));
    // Equal minimum and maximum sizes mean that the user cannot resize the window, which the fixed
    // layout depends on.
    EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize());
    ExpectTidyLayout(dlg, kMainSamples);

    // What the window shows at start, to look at.
    platform::CComboBox* kinds = dlg.Combo(IDC_DEVICE_TYPE);
    for (const char* kind : {"单温", "温湿", "双温", "GPRS", "标签"}) {
        kinds->AddString(QString::fromUtf8(kind));
    }
    // The index counts from 0 and the list is not sorted, so this selects the second kind, "温湿".
    kinds->SetCurSel(1);
    platform::CListCtrl* list = dlg.List(IDC_HISTORY_LIST);
    const std::pair<const char*, int> columns[] = {
        {"序号", 50}, {"时间", 200}, {"通道1", 70}, {"通道2", 70}};
    for (const auto& [heading, width] : columns) {
        // Passing the current column count as the position appends each column, which keeps them
        // in the order of the table above.
        list->InsertColumn(list->GetColumnCount(), QString::fromUtf8(heading),
                           platform::ColumnAlign::Centre, width);
    }
    for (int row = 0; row < 3; ++row) {
        list->InsertItem(row, QString::number(row + 1));
        list->SetItemText(row, 1, QStringLiteral("2009-03-05 08:0%1").arg(row));
        list->SetItemText(row, 2, QStringLiteral("23.5"));
        list->SetItemText(row, 3, QStringLiteral("65.0"));
    }
    dlg.SetDlgItemTextColor(IDC_CLOCK_LINE, Qt::red);
    dlg.SetDlgItemTextColor(IDC_LIVE_CH1, Qt::blue);
    dlg.SetDlgItemTextColor(IDC_LIVE_CH2, Qt::blue);
    dlg.IpAddress(IDC_IP_ADDRESS)->SetAddress({192, 168, 100, 255});
    SaveSnapshot(dlg, "main_dialog.png");
}

// Checks the texts, the icon and the layout before the dialog is shown, and closes it through its
// button at the end, because nothing can be checked on screen after that.
TEST_F(TemplatesTest, AboutBoxShowsIconVersionAndEndsOnItsButton) {
    const DialogTemplate& t = AboutDialogTemplate();
    EXPECT_EQ(t.id, IDD_ABOUTBOX);
    CDialog about(t, nullptr);
    about.Create();
    EXPECT_EQ(about.windowTitle(), QStringLiteral("关于 RavexTool"));
    EXPECT_EQ(about.GetDlgItemText(IDC_ABOUT_VERSION), QStringLiteral("RavexTool 1.3 版"));
    // The build's version line carries the version of the main window's caption.
    const QString caption = QString::fromUtf8(MainDialogTemplate().caption);
    // Cuts the caption from its last V onwards: "岚澈科技 - 配置工具 V1.8.1" gives "V1.8.1". The same text
    // must match the version given by the build and the end of the about box's build line, so the
    // three have to be changed together.
    const QString version = caption.mid(caption.lastIndexOf('V'));
    EXPECT_EQ(version, QStringLiteral("V%1").arg(QStringLiteral(RAVEX_TEST_VERSION)));
    EXPECT_EQ(about.GetDlgItemText(IDC_ABOUT_BUILD), QStringLiteral("程序版本 ") + version);
    auto* ok = qobject_cast<QPushButton*>(about.GetDlgItem(IDOK));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), QStringLiteral("确定"));
    EXPECT_TRUE(ok->isDefault());
    auto* icon = qobject_cast<QLabel*>(about.GetDlgItem(IDC_ABOUT_ICON));
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(icon->pixmap().isNull()) << "the embedded application icon did not load";
    ExpectTidyLayout(about, {});
    SaveSnapshot(about, "about_dialog.png");

    about.show();
    // click() runs the button's handler before it returns, so the hidden state and the result can
    // be read straight away, without an event loop.
    ok->click();
    EXPECT_FALSE(about.isVisible());
    EXPECT_EQ(about.result(), IDOK);
}

TEST_F(TemplatesTest, ProgressWindowIs250WideWithItsTextBarAndCancel) {
    const DialogTemplate& t = ProgressDialogTemplate();
    EXPECT_EQ(t.id, IDD_DATA_PROGRESS);
    CDialog progress(t, nullptr);
    progress.Create();
    // Given in pixels and compared exactly, so a change of font or of the template's units that
    // alters the window shows up here.
    EXPECT_EQ(progress.size(), QSize(250, 104));
    EXPECT_EQ(progress.GetDlgItemText(IDC_PROGRESS_TEXT),
              QStringLiteral("正在下载历史数据，请稍候。。"));
    // The cast gives null both for a missing control and for one of another type, so this line
    // covers the two cases at once.
    EXPECT_NE(qobject_cast<QProgressBar*>(progress.GetDlgItem(IDC_PROGRESS_BAR)), nullptr);
    EXPECT_EQ(progress.GetDlgItemText(IDCANCEL), QStringLiteral("取消"));
    ExpectTidyLayout(progress, {});
    SaveSnapshot(progress, "progress_dialog.png");
}

TEST_F(TemplatesTest, TemplateFontFallsBackToAnInstalledCjkFontAtTwoPixelsPerUnit) {
    CDialog dlg(MainDialogTemplate(), nullptr);
    // QFontInfo reports the font that was actually matched, which can differ from the family asked
    // for. It is put in the failure messages to show which fallback was chosen.
    const QFontInfo info(dlg.font());
    EXPECT_TRUE(QFontMetrics(dlg.font()).inFontUcs4(0x5CDA)) << info.family().toStdString();  // 岚
    // With the fallback font at the size the template was laid out for, a
    // unit is two pixels each way, where the panels' pixel positions expect it.
    EXPECT_EQ(dlg.DluToPixels(100, 100), QPoint(200, 200)) << info.family().toStdString();
}

}  // namespace
}  // namespace ravex::test

namespace ravex::test {
namespace {

// --- the panels of the panel area ---------------------------------------------

struct PanelCase {
    // Also becomes part of the test's name and of the snapshot's file name, so it may hold only
    // letters, digits and underscores.
    const char* name;
    const DialogTemplate& (*dialogTemplate)();
    int id;
    const char* table1Header;
    const char* table2Header;
    // The number of entries is also the expected number of rows in the second table: 11 for
    // humidity, 15 for the second temperature.
    std::vector<const char*> table2Points;
    const char* comboItems;  // one per line
    bool comboSorted;
};

const std::vector<const char*> kTemperaturePoints = {
    "-40.0", "-30.0", "-20.0", "-10.0", "0.0",  "10.0", "20.0", "30.0",
    "40.0",  "50.0",  "60.0",  "70.0",  "80.0", "90.0", "100.0"};

std::vector<PanelCase> PanelCases() {
    std::vector<const char*> secondTemperature = kTemperaturePoints;
    // Entry 4 is the zero point, after -40, -30, -20 and -10. The second temperature table writes
    // it as "0" where the first has "0.0", and the labels are compared as text.
    secondTemperature[4] = "0";
    return {
        {"TemperatureHumidity", CurvePanelTHTemplate, IDD_CURVE_TH, "温度℃", "湿度%RH",
         {"0.0", "10.0", "20.0", "30.0", "40.0", "50.0", "60.0", "70.0", "80.0", "90.0", "100.0"},
         "温度\n湿度", true},
        {"TwoTemperatures", CurvePanelTTTemplate, IDD_CURVE_TT, "温度1℃", "温度2℃",
         secondTemperature, "", false},
    };
}

// The raw-point labels of a table in row order: the visible statics just left
// of the row edits.
std::vector<std::string> RawPointLabels(const DialogTemplate& t, int (*rowId)(int), int rows) {
    std::vector<std::string> out;
    // Rows count from 1, and rowId turns a row number into the id of its edit. The result has one
    // entry for each row; a missing edit or label leaves a marker in its place, so the rows after
    // it still line up in the comparison.
    for (int k = 1; k <= rows; ++k) {
        const ControlTemplate* edit = Find(t, rowId(k));
        if (edit == nullptr) {
            out.push_back("<no edit>");
            continue;
        }
        std::string label = "<none>";
        for (const ControlTemplate& c : t.controls) {
            const bool sameRow = c.y >= edit->y && c.y < edit->y + edit->height;
            // The label's top must lie within the edit's height, and its right edge must end 0 to
            // 4 units before the edit. For an edit at x = 50 a label ending at 46 to 50 counts,
            // while one ending at 45 belongs to something else. If several match, the last in the
            // template is taken.
            if (c.kind == ControlKind::Static && !(c.style & platform::kStyleHidden) && sameRow &&
                c.x + c.width <= edit->x && c.x + c.width + 4 >= edit->x) {
                label = c.caption;
            }
        }
        out.push_back(label);
    }
    return out;
}

class PanelTemplates : public QtTest, public ::testing::WithParamInterface<PanelCase> {};

INSTANTIATE_TEST_SUITE_P(Panels, PanelTemplates, ::testing::ValuesIn(PanelCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs once for each panel and reads only the template. The size it expects equals that of the
// main window's panel area, so a panel covers the area exactly.
TEST_P(PanelTemplates, HoldEveryTableRowButtonAndLabel) {
    const PanelCase& p = GetParam();
    const DialogTemplate& t = p.dialogTemplate();
    EXPECT_EQ(t.id, p.id);
    EXPECT_EQ(t.width, 230);
    EXPECT_EQ(t.height, 189);

    const std::vector<std::string> table1 = RawPointLabels(t, Table1RowId, 15);
    EXPECT_EQ(table1, std::vector<std::string>(kTemperaturePoints.begin(), kTemperaturePoints.end()));
    const int rows2 = static_cast<int>(p.table2Points.size());
    EXPECT_EQ(RawPointLabels(t, Table2RowId, rows2),
              std::vector<std::string>(p.table2Points.begin(), p.table2Points.end()));
    for (int k = 1; k <= 15; ++k) {
        // The 0 stands for a row that the second table does not have. With 11 rows there, k = 12
        // checks the first table's edit and skips the second.
        for (const int id : {Table1RowId(k), k <= rows2 ? Table2RowId(k) : 0}) {
            if (id == 0) {
                continue;
            }
            const ControlTemplate* edit = Find(t, id);
            ASSERT_NE(edit, nullptr) << id;
            EXPECT_EQ(edit->kind, ControlKind::Edit) << id;
            EXPECT_TRUE(edit->style & platform::kStyleCentre) << id;
        }
    }
    // Dialog 132 has no edits for rows 12..15 of its second table.
    if (rows2 == 11) {
        EXPECT_EQ(Find(t, Table2RowId(12)), nullptr);
    }

    const std::pair<int, const char*> captions[] = {
        {IDC_GROUP_CURVES, "曲线校准"},   {IDC_READ_CURVE1, "读配置"}, {IDC_WRITE_CURVE1, "写配置"},
        {IDC_READ_CURVE2, "读配置"},      {IDC_WRITE_CURVE2, "写配置"}, {IDC_READ_ZERO_POINT, "读 取"},
        {IDC_WRITE_ZERO_POINT, "设 置"},  {IDC_SHIFT_UP, "＋"},       {IDC_SHIFT_DOWN, "－"},
        {IDC_GROUP_ZERO_POINT, "零点矫正"}, {IDC_GROUP_SHIFT, "校准值"},
    };
    for (const auto& [id, caption] : captions) {
        const ControlTemplate* c = Find(t, id);
        ASSERT_NE(c, nullptr) << id;
        EXPECT_STREQ(c->caption, caption) << id;
    }
    for (const int id : {IDC_ZERO_POINT1, IDC_ZERO_POINT2, IDC_SHIFT_STEP}) {
        ASSERT_NE(Find(t, id), nullptr) << id;
        EXPECT_EQ(Find(t, id)->kind, ControlKind::Edit) << id;
    }
    const ControlTemplate* combo = Find(t, IDC_SHIFT_TABLE);
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->kind, ControlKind::ComboEdit);
    // A combo's caption in the template holds its items, one on each line, so this compares the
    // whole list at once. The panel with two temperatures expects an empty list.
    EXPECT_STREQ(combo->caption, p.comboItems);
    EXPECT_EQ((combo->style & platform::kStyleSorted) != 0, p.comboSorted);

    // Headers and the labels of the two corrections.
    std::multiset<std::string> texts;
    // Gathers the captions of all statics, with repeats kept, because the checks below count how
    // often a text occurs and not just whether it does.
    for (const ControlTemplate& c : t.controls) {
        if (c.kind == ControlKind::Static) {
            texts.insert(c.caption);
        }
    }
    EXPECT_EQ(texts.count(p.table1Header), 2u) << "block header and correction label";
    EXPECT_EQ(texts.count(p.table2Header), 2u);
    // These column heads are expected twice, which is once for each of the two tables.
    for (const char* head : {"原始值", "校准值"}) {
        EXPECT_EQ(texts.count(head), 2u) << head;
    }
}

// Builds the panel in its child role, as it is used inside the main window, and measures it with a
// long negative value in the fields of the first table and the two zero points.
TEST_P(PanelTemplates, LayoutIsTidy) {
    const PanelCase& p = GetParam();
    CDialog panel(p.dialogTemplate(), nullptr, platform::DialogRole::ChildPanel);
    panel.Create();
    // 230 x 189 units at two pixels each, the same size in pixels that the style test expects of
    // the main window's panel area.
    EXPECT_EQ(panel.size(), QSize(460, 378));
    std::map<int, const char*> samples;
    for (int k = 1; k <= 15; ++k) {
        samples[Table1RowId(k)] = "-1553.6";
    }
    samples[IDC_ZERO_POINT1] = "-1553.6";
    samples[IDC_ZERO_POINT2] = "-1553.6";
    ExpectTidyLayout(panel, samples);
    SaveSnapshot(panel, (std::string("panel_") + p.name + ".png").c_str());
}

TEST_F(TemplatesTest, GprsPanelFrameFillsThePanelArea) {
    CDialog panel(GprsPanelTemplate(), nullptr, platform::DialogRole::ChildPanel);
    panel.Create();
    EXPECT_EQ(GprsPanelTemplate().id, IDD_GPRS_CONFIG);
    // The same size as the curve panels, so each of the three can take the panel area in place of
    // another.
    EXPECT_EQ(panel.size(), QSize(460, 378));
    EXPECT_EQ(panel.GetDlgItemText(IDC_GROUP_GPRS), QStringLiteral("GPRS配置"));
}

}  // namespace
}  // namespace ravex::test
