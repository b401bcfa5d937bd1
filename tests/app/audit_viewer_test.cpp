// The audit viewer through the real window offscreen over a real SQLite
// archive: its filters (time, user, operation with an entry stored under an
// older name found by today's), the role, reason and values before shown,
// the entries shown exported to CSV and PDF and read back, and the archive
// verified from there, intact and edited.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <variant>

#include "app/audit_dlg.h"
#include "app/main_window_fixture.h"
#include "app/window_archive.h"
#include "archive/archive.h"
#include "archive/location.h"
#include "support/run_program.h"

namespace ravex::app {
namespace {

// Gives each test its own archive file holding five known audit entries and a viewer that has
// already listed them. The archive location travels through QSettings, while path_ lets a test
// open the same file directly and compare what the viewer shows with what is stored. Reading and
// verifying finish after the click returns, so a test presses a button, calls Settle, and only
// then looks at the widgets.
class AuditViewer : public MainWindow {
  protected:
    void SetUp() override {
        MainWindow::SetUp();
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("archive.sqlite")).toStdString();
        // Stored before the viewer exists, so its first read already goes to this file. QSettings
        // outlives the process, which is why TearDown removes the key again.
        QSettings(QStringLiteral("ravextool"), QStringLiteral("ravextool"))
            .setValue(QString::fromLatin1(kArchiveLocationKey), QString::fromStdString(path_));
        auto store = Open();
        struct Made {
            const char* when;
            const char* user;
            const char* operation;
            const char* values;
            std::optional<std::string> role, reason, before;
        };
        // Append order matters: the tests index rows by it, and the edit test changes id 2. "写入零点"
        // is an older name for "设置零点矫正". "设置开关" is an old name shared by several of today's
        // operations, told apart by the "group" in the values sent. One "before" value is the
        // plain word "未知" rather than JSON.
        const Made made[] = {
            {"2026-01-10T08:00:00Z", "zhang", "设置时钟", R"({"clock":"2026-01-10 16:00:00"})", "supervisor",
             "定期校准", R"({"clock":"2026-01-10 15:58:41"})"},
            {"2026-02-10T08:00:00Z", "li", "写入零点", R"({"channel1":"0.1"})", std::nullopt, std::nullopt,
             std::nullopt},
            {"2026-03-10T08:00:00Z", "li", "设置零点矫正", R"({"channel1":"0.2"})", "administrator", "纠正错误设置",
             "未知"},
            {"2026-04-10T08:00:00Z", "zhang", "设置开关", R"({"group":"alarm","channel1":true})", std::nullopt,
             std::nullopt, std::nullopt},
            {"2026-05-10T08:00:00Z", "zhang", "设置开关", R"({"group":"calib","channel1":true})", std::nullopt,
             std::nullopt, std::nullopt},
        };
        for (const Made& m : made) {
            archive::AuditEntry e;
            e.whenUtc = m.when;
            e.user = m.user;
            e.link = "COM 3";
            e.address = 1;
            e.operation = m.operation;
            e.valuesSent = m.values;
            e.result = "数据设置成功";
            e.role = m.role;
            e.reason = m.reason;
            e.valuesBefore = m.before;
            ASSERT_TRUE(std::holds_alternative<std::int64_t>(store->AppendAudit(e)));
        }
        viewer_ = std::make_unique<CAuditDlg>(dlg_.get());
        viewer_->show();
        Read();
    }
    void TearDown() override {
        // The viewer was built on dlg_, so it goes before the base fixture's own teardown.
        viewer_.reset();
        MainWindow::TearDown();
        QSettings(QStringLiteral("ravextool"), QStringLiteral("ravextool"))
            .remove(QString::fromLatin1(kArchiveLocationKey));
    }

    // Each call opens another connection to the file, independent of the viewer's, and hands it to
    // the caller. If the open fails, std::get throws and the test ends there.
    std::unique_ptr<archive::Archive> Open() {
        std::string error;
        const auto at = archive::ParseLocation(path_, &error);
        auto opened = archive::Archive::Open(*at);
        EXPECT_TRUE(std::holds_alternative<std::unique_ptr<archive::Archive>>(opened));
        return std::move(std::get<0>(opened));
    }
    // Serves both listing and verifying, since Reading() covers the two. The extra processEvents
    // delivers whatever was queued as the work ended. A timeout fails the test but, as with any
    // ASSERT in a helper, returns only from here.
    void Settle() {
        ASSERT_TRUE(test::WaitUntil([&] { return !viewer_->Reading(); }, 20'000));
        QCoreApplication::processEvents();
    }
    void Read() {
        Press("apply");
        Settle();
    }
    // Finds the button by its Qt object name, so the names used in the tests must match those the
    // dialog sets.
    void Press(const char* name) { viewer_->findChild<QPushButton*>(QString::fromLatin1(name))->click(); }
    void Set(const char* field, const char* text) {
        viewer_->findChild<QLineEdit*>(QString::fromLatin1(field))->setText(QString::fromUtf8(text));
    }
    // Selects by visible text. An absent name fails here; passing findText's -1 on would merely
    // clear the selection.
    void ChooseOperation(const char* name) {
        auto* box = viewer_->findChild<QComboBox*>(QStringLiteral("operation"));
        const int at = box->findText(QString::fromUtf8(name));
        ASSERT_GE(at, 0) << name;
        box->setCurrentIndex(at);
    }
    QTreeWidget* Entries() { return viewer_->findChild<QTreeWidget*>(QStringLiteral("entries")); }
    // Column `c` of every row listed.
    std::vector<std::string> Column(int c) {
        std::vector<std::string> out;
        for (int i = 0; i < Entries()->topLevelItemCount(); ++i) {
            out.push_back(Entries()->topLevelItem(i)->text(c).toStdString());
        }
        return out;
    }
    QString Text(const char* label) { return viewer_->findChild<QLabel*>(QString::fromLatin1(label))->text(); }

    QTemporaryDir dir_;
    std::string path_;
    std::unique_ptr<CAuditDlg> viewer_;
};

// Positions in the entries list; they must follow the viewer's column order. The role has no index
// here because it is shown inside the user column: "zhang" with role "supervisor" reads
// "zhang（主管）".
constexpr int kUser = 1, kOperation = 4, kReason = 6, kBefore = 7;

TEST_F(AuditViewer, FiltersByTimeUserAndOperationFindingOldNamesByTodays) {
    ASSERT_EQ(Entries()->topLevelItemCount(), 5);
    EXPECT_EQ(Column(kUser)[0], "zhang（主管）");
    EXPECT_EQ(Column(kReason)[0], "定期校准");
    EXPECT_EQ(Column(kBefore)[0], R"({"clock":"2026-01-10 15:58:41"})");
    EXPECT_EQ(Column(kBefore)[2], "未知");
    EXPECT_EQ(Column(kReason)[1], "");

    struct Case {
        const char* name;
        const char* from;
        const char* to;
        const char* user;
        const char* operation;  // nullptr: all
        std::vector<std::string> users;
        std::size_t rows;
    };
    // Dates: from 2026-03-01 leaves the March, April and May entries; ending at 2026-04-01 drops
    // April's. In the last case the date and user leave April and May, both stored as "设置开关", and
    // only May's has group "calib". Every bound lies more than a week from the nearest entry, so
    // the local time zone cannot change a result.
    const Case cases[] = {
        {"today's name finds the old one", "", "", "", "设置零点矫正", {"li", "li（管理员）"}, 2},
        {"an old name for several: the one its values say", "", "", "", "设置报警开关", {"zhang"}, 1},
        {"a user", "", "", "li", nullptr, {"li", "li（管理员）"}, 2},
        {"from a day", "2026-03-01", "", "", nullptr, {"li（管理员）", "zhang", "zhang"}, 3},
        {"between days", "2026-02-01 00:00", "2026-04-01", "", nullptr, {"li", "li（管理员）"}, 2},
        {"all together", "2026-04-01", "", "zhang", "设置校准开关", {"zhang"}, 1},
    };
    for (const Case& c : cases) {
        // All four filters are written in every case, blanks included, so nothing carries over
        // from the case before.
        Set("from", c.from);
        Set("to", c.to);
        Set("user", c.user);
        if (c.operation != nullptr) {
            ChooseOperation(c.operation);
        } else {
            // Index 0 is the choice that does not filter by operation.
            viewer_->findChild<QComboBox*>(QStringLiteral("operation"))->setCurrentIndex(0);
        }
        Read();
        EXPECT_EQ(Column(kUser), c.users) << c.name;
        EXPECT_EQ(Column(kUser).size(), c.rows) << c.name;
    }
    // A time that cannot be read lists nothing new and says so.
    Set("from", "yesterday");
    Read();
    EXPECT_EQ(Text("notice"), QStringLiteral("起始时间应写作 YYYY-MM-DD HH:MM"));
}

TEST_F(AuditViewer, ExportsTheEntriesShownToCsvAndPdf) {
    Set("user", "li");
    Read();
    ASSERT_EQ(Entries()->topLevelItemCount(), 2);
    const QString csv = dir_.filePath(QStringLiteral("trail.csv"));
    // The answer to the viewer's request for a file name, so it must be in place before the press.
    messages_.savePath = csv;
    Press("exportCsv");
    ASSERT_TRUE(QFile::exists(csv)) << Messages().join(QStringLiteral("\n")).toStdString();
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string text = file.readAll().toStdString();
    EXPECT_NE(text.find("纠正错误设置"), std::string::npos);
    EXPECT_NE(text.find("未知"), std::string::npos);
    EXPECT_NE(text.find("管理员"), std::string::npos);
    EXPECT_EQ(text.find("zhang"), std::string::npos) << "an entry the filter left out was exported";
    EXPECT_EQ(text.find("定期校准"), std::string::npos);

    // Verified before the PDF is made because the PDF carries the verification result, looked for
    // below as "档案完整".
    Press("verify");
    Settle();
    const QString pdf = dir_.filePath(QStringLiteral("trail.pdf"));
    messages_.savePath = pdf;
    Press("exportPdf");
    ASSERT_TRUE(QFile::exists(pdf));
    // Needs pdftotext on the machine; the final "-" sends the text to standard output.
    const test::ProgramRun run = test::RunProgram({"pdftotext", "-layout", pdf.toStdString(), "-"});
    EXPECT_NE(run.output.find("纠正错误设置"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("档案完整"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("用户：li"), std::string::npos) << "the filter is not named";
    EXPECT_EQ(run.output.find("定期校准"), std::string::npos);
    // Each export is itself in the audit.
    archive::AuditFilter filter;
    filter.operations = {"导出审计记录"};
    // Two are expected: one for the CSV and one for the PDF. A new connection shows they reached
    // the file.
    auto exported = Open()->AuditEntries(filter);
    ASSERT_TRUE(std::holds_alternative<std::vector<archive::AuditEntry>>(exported));
    EXPECT_EQ(std::get<0>(exported).size(), 2u);
}

TEST_F(AuditViewer, VerifiesTheArchiveAndShowsTheHeadsItChecked) {
    Press("verify");
    Settle();
    // A second verification over a separate connection supplies the expected head and count. They
    // match the viewer's only while nothing is appended between the two.
    auto verified = Open()->Verify();
    ASSERT_TRUE(std::holds_alternative<archive::VerifyResult>(verified));
    const archive::VerifyResult& head = std::get<archive::VerifyResult>(verified);
    const std::string shown = Text("verification").toStdString();
    EXPECT_TRUE(shown.starts_with("档案完整")) << shown;
    EXPECT_NE(shown.find(head.auditHead), std::string::npos) << shown;
    EXPECT_NE(shown.find("审计记录 " + std::to_string(head.auditEntries) + " 条"), std::string::npos) << shown;
    EXPECT_NE(shown.find("未锚定"), std::string::npos) << shown;
    // RAVEX_SHOT_DIR=folder: the viewer, to look at.
    if (const char* shots = std::getenv("RAVEX_SHOT_DIR")) {
        viewer_->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/audit_viewer.png"));
    }

    // Written with the sqlite3 program, past the archive's own code, so nothing is brought into
    // line with the changed result. With -bail an SQL error gives a non-zero exit, which the next
    // line catches. The path sits in single quotes for the shell and must not contain one.
    const std::string edit = "sqlite3 -bail '" + path_ + "' \"UPDATE audit SET result = 'x' WHERE id = 2\"";
    ASSERT_EQ(std::system(edit.c_str()), 0);
    Press("verify");
    Settle();
    const std::string edited = Text("verification").toStdString();
    // The report has to name the very row that was changed, not just say that the archive differs.
    EXPECT_TRUE(edited.starts_with("档案已被改动：audit #2")) << edited;
    EXPECT_NE(edited.find(std::string("损坏的类型：") + archive::DamageName(archive::Damage::Edited)), std::string::npos)
        << edited;
}

}  // namespace
}  // namespace ravex::app
