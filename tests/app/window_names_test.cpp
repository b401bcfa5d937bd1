// The windows built in code (archive, report, bus scan, batch settings, sign-in, reason) for a
// screen reader: every control the keyboard reaches is announced by what it
// is, a name of its own or the label that labels it, and no two fields or
// tables share one.
#include <QAbstractButton>
#include <QLabel>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/archive_dlg.h"
#include "app/audit_dlg.h"
#include "app/batch_dlg.h"
#include "app/bus_scan_dlg.h"
#include "app/main_window_fixture.h"
#include "app/login_dlg.h"
#include "app/reason_dlg.h"
#include "app/report_dlg.h"
#include "support/accessible_names.h"

namespace ravex::app {
namespace {

struct NewerWindow {
    const char* name;
    std::function<std::unique_ptr<QWidget>(CRavexToolDlg&)> make;
};

template <typename Dlg>
std::unique_ptr<QWidget> Make(CRavexToolDlg& owner) {
    return std::make_unique<Dlg>(owner, &owner);
}

const NewerWindow kNewerWindows[] = {
    {"历史档案", Make<CArchiveDlg>},
    {"审计记录", [](CRavexToolDlg& owner) -> std::unique_ptr<QWidget> { return std::make_unique<CAuditDlg>(&owner); }},
    {"报告", Make<CReportDlg>},
    {"总线扫描", Make<CBusScanDlg>},
    {"批量设置", Make<CBatchDlg>},
    {"登录", [](CRavexToolDlg& owner) -> std::unique_ptr<QWidget> {
         return std::make_unique<CLoginDlg>(CLoginDlg::Purpose::Start, std::string(), &owner);
     }},
    {"重新登录", [](CRavexToolDlg& owner) -> std::unique_ptr<QWidget> {
         return std::make_unique<CLoginDlg>(CLoginDlg::Purpose::Again, std::string("zhang"), &owner);
     }},
    {"修改原因", [](CRavexToolDlg& owner) -> std::unique_ptr<QWidget> {
         return std::make_unique<CReasonDlg>(QStringLiteral("设置时钟"), &owner);
     }},
};

TEST_F(MainWindow, EveryControlOfTheNewerWindowsIsAnnouncedByName) {
    for (const NewerWindow& window : kNewerWindows) {
        SCOPED_TRACE(window.name);
        const std::unique_ptr<QWidget> dlg = window.make(*dlg_);
        const test::SpokenControls heard = test::HearControls(dlg.get());
        EXPECT_EQ(heard.unnamed, std::vector<std::string>{});
        // Push buttons of one caption ("关闭") may recur; fields, boxes and tables may not.
        for (const auto& [name, controls] : heard.shared) {
            std::string which;
            bool buttons = true;
            for (const std::string& c : controls) {
                which += c + "; ";
                buttons = buttons && c.rfind("QPushButton", 0) == 0;
            }
            EXPECT_TRUE(buttons) << name << " is said of " << which;
        }
        // Every caption (the unnamed labels; a named one shows a value)
        // labels the control it stands beside.
        for (QLabel* label : dlg->findChildren<QLabel*>()) {
            if (label->objectName().isEmpty() && label->isVisibleTo(dlg.get()) &&
                !label->text().isEmpty()) {
                EXPECT_NE(label->buddy(), nullptr) << label->text().toStdString();
            }
        }
    }
}

}  // namespace
}  // namespace ravex::app
