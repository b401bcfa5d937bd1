// The main window's table of the logger's buttons against its template.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/main_window_fixture.h"
#include "app/main_window_probe.h"
#include "platform/dialog_template.h"
#include "resources/dialog_ids.h"
#include "resources/templates.h"

namespace ravex::app {
namespace {

using namespace ravex::resources;

// Every button of the template but the history group's four is a row of the
// window's command table, once: a button without a row does nothing, one
// with two runs its exchange twice. A row names a button of the template.
TEST(MainWindowCommands, EachLoggerButtonOfTheTemplateHasOneRow) {
    std::map<int, int> rows;
    for (const CRavexToolDlgProbe::CommandRoute& route : CRavexToolDlgProbe::DeviceCommands()) {
        ++rows[route.ControlId()];
    }
    const std::set<int> windowsOwn = {IDC_DOWNLOAD, IDC_SAVE_DATA, IDC_SHOW_CHART, IDC_SHOW_REPORT};
    std::set<int> buttons;
    for (const platform::ControlTemplate& c : MainDialogTemplate().controls) {
        if (c.kind != platform::ControlKind::Button) {
            continue;
        }
        buttons.insert(c.id);
        const int expected = windowsOwn.count(c.id) != 0 ? 0 : 1;
        EXPECT_EQ(rows.count(c.id) != 0 ? rows[c.id] : 0, expected) << c.caption << " " << c.id;
    }
    for (const auto& [id, count] : rows) {
        EXPECT_EQ(buttons.count(id), 1u) << id;
    }
}

// A row may name a function written beside the table instead of a member:
// the press runs it with the window.
TEST_F(MainWindow, ARowOfAFunctionRunsItWithTheWindow) {
    static constexpr CRavexToolDlgProbe::CommandRoute kRoute{
        IDC_READ_VERSION, [](CRavexToolDlg& window) { window.Message("按下"); }};
    kRoute.Run(*dlg_);
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("按下")});
    EXPECT_TRUE(Sim().Requests().empty());
}

}  // namespace
}  // namespace ravex::app
