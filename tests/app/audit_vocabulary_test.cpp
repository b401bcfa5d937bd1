// One write reads alike in the audit trail whichever front end made it: every
// setting written once from the window (its panels and the label dialog
// included), once from ravexctl and, for what a batch sets, once from
// ravexctl batch, against the simulator and one SQLite archive; the entries'
// operation names and value objects compared.
#include <QAbstractButton>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/archive_dlg.h"
#include "app/audit_dlg.h"
#include "app/main_window_fixture.h"
#include "app/window_archive.h"
#include "archive/archive.h"
#include "archive/location.h"
#include "calibration/curve_panel.h"
#include "gprs/gprs_config.h"
#include "label/label_config_dlg.h"
#include "operations/settings.h"

namespace ravex::app {
namespace {

using namespace ravex::resources;

// The part of an audit entry that is compared. The values are kept as parsed JSON, so key order
// and spacing don't matter, while a number and the same number as text still differ.
struct Entry {
    std::string operation;
    nlohmann::json values;
};

// Fixture that gives the window and ravexctl one archive file: the window gets its path through
// QSettings, ravexctl through --archive. Tests make writes, then call NewEntries() to collect what
// those writes added.
class AuditVocabulary : public MainWindow {
  protected:
    void SetUp() override {
        MainWindow::SetUp();
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("archive.sqlite")).toStdString();
        QSettings(QStringLiteral("ravextool"), QStringLiteral("ravextool"))
            .setValue(QString::fromLatin1(kArchiveLocationKey), QString::fromStdString(path_));
    }
    void TearDown() override {
        // The stored location is removed because the file goes with dir_ when the fixture is
        // destroyed; a later test would otherwise inherit a path that no longer exists.
        MainWindow::TearDown();
        QSettings(QStringLiteral("ravextool"), QStringLiteral("ravextool"))
            .remove(QString::fromLatin1(kArchiveLocationKey));
    }

    // Opens the archive afresh on each call and lets go of it on return, so entries written by
    // another process are seen. A failure is recorded without ending the test, and the caller gets
    // an empty list.
    std::vector<archive::AuditEntry> Entries() {
        auto opened = archive::Archive::Open(*archive::ParseLocation(path_));
        if (auto* error = std::get_if<std::string>(&opened)) {
            ADD_FAILURE() << *error;
            return {};
        }
        auto entries = std::get<0>(opened)->AuditEntries();
        if (auto* error = std::get_if<std::string>(&entries)) {
            ADD_FAILURE() << *error;
            return {};
        }
        return std::get<0>(entries);
    }
    // The entries appended since the last call.
    std::vector<Entry> NewEntries() {
        std::vector<Entry> out;
        const auto all = Entries();
        // Relies on the archive listing entries oldest first. After 16 window writes seen_ is 16,
        // so the next call starts at index 16, the first entry ravexctl made.
        for (std::size_t k = seen_; k < all.size(); ++k) {
            out.push_back({all[k].operation, nlohmann::json::parse(all[k].valuesSent)});
        }
        seen_ = all.size();
        return out;
    }

    // Runs ravexctl as a process of its own and waits for it, so its entry is stored before the
    // caller goes on. The list is taken by value because the port, kind and archive options are
    // appended to it. A failed ASSERT leaves this helper but not the test that called it.
    void Ctl(QStringList arguments, const char* kind = "th") {
        arguments << QStringLiteral("--com") << QString::number(kCom) << QStringLiteral("--kind")
                  << QString::fromLatin1(kind) << QStringLiteral("--archive") << QString::fromStdString(path_);
        QProcess run;
        run.start(QStringLiteral(RAVEXCTL_PROGRAM), arguments);
        // False on a timeout and also when the program could not be started.
        ASSERT_TRUE(run.waitForFinished(60'000));
        EXPECT_EQ(run.exitCode(), 0) << arguments.join(QLatin1Char(' ')).toStdString() << ": "
                                     << run.readAllStandardError().toStdString();
    }
    static void Press(platform::CDialog& dialog, int id) {
        // The cast gives null for a control that isn't a button, so a wrong id fails at the
        // assertion with its number instead of crashing at the click.
        auto* button = qobject_cast<QAbstractButton*>(dialog.GetDlgItem(id));
        ASSERT_NE(button, nullptr) << id;
        button->click();
    }

    QTemporaryDir dir_;
    std::string path_;
    std::size_t seen_ = 0;
};

// By operation name: each front end's entries, the clock's time aside
// (each takes the PC's own at the press), which must be ISO-8601 local time.
std::map<std::string, nlohmann::json> ByName(std::vector<Entry> entries) {
    std::map<std::string, nlohmann::json> out;
    for (Entry& e : entries) {
        if (e.operation == "设置时钟") {
            // A missing clock reads as an empty string, which fails the pattern below. The match
            // covers the whole text, so fractions of a second or a zone suffix fail too.
            const std::string clock = e.values.value("clock", "");
            EXPECT_TRUE(std::regex_match(clock, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)"))) << clock;
            e.values["clock"] = "(now)";
        }
        // Checked before the assignment, which would itself create the key. On a duplicate the
        // test fails but goes on, with the later entry replacing the earlier.
        EXPECT_EQ(out.count(e.operation), 0u) << e.operation << " twice";
        out[e.operation] = e.values;
    }
    return out;
}

// Three rounds of the same writes, each closed by NewEntries() so that its entries don't mix with
// the next round's. The window's round is the reference for the other two, so a value changed here
// has to be changed in the matching ravexctl arguments as well.
TEST_F(AuditVocabulary, EveryFrontEndNamesAndShapesAWriteAlike) {
    ChooseKind(1);  // temperature-humidity: two channels and the humidity curve panel
    // --- the window
    SetText(IDC_OLD_ADDRESS, "1");
    // Old and new address are both 1, so the write is audited while the logger stays where the
    // later commands look for it.
    SetText(IDC_NEW_ADDRESS, "1");
    Click(IDC_SET_ADDRESS);
    Click(IDC_WRITE_CLOCK);
    Click(IDC_UNIT_MINUTES);
    SetText(IDC_RECORD_INTERVAL, "5");
    SetText(IDC_STORAGE_CAPACITY, "2000");
    Click(IDC_WRITE_RECORD_PARAMS);
    Click(IDC_CLEAR_HISTORY);
    const struct {
        int ch1, ch2, write;
    } switches[] = {{IDC_CALIB_SWITCH_CH1, IDC_CALIB_SWITCH_CH2, IDC_WRITE_CALIB_SWITCH},
                    {IDC_ALARM_SWITCH_CH1, IDC_ALARM_SWITCH_CH2, IDC_WRITE_ALARM_SWITCH},
                    {IDC_CONTROL_SWITCH_CH1, IDC_CONTROL_SWITCH_CH2, IDC_WRITE_CONTROL_SWITCH}};
    for (const auto& s : switches) {
        // The two channels get different states, so an entry that swapped them would not match.
        dlg_->CheckDlgButton(s.ch1, true);
        dlg_->CheckDlgButton(s.ch2, false);
        Click(s.write);
    }
    SetText(IDC_ALARM_CH1_UPPER, "30.5");
    SetText(IDC_ALARM_CH1_LOWER, "-10");
    // Upper and lower are equal here, the edge case that 80:80 repeats on the command line.
    SetText(IDC_ALARM_CH2_UPPER, "80");
    SetText(IDC_ALARM_CH2_LOWER, "80");
    Click(IDC_WRITE_ALARM_LIMITS);
    SetText(IDC_CONTROL_CH1_UPPER, "2");
    // 1.05 has more digits than the logger takes; the entry is expected to hold 1.0.
    SetText(IDC_CONTROL_CH1_LOWER, "1.05");
    SetText(IDC_CONTROL_CH2_UPPER, "2");
    SetText(IDC_CONTROL_CH2_LOWER, "1");
    Click(IDC_WRITE_CONTROL_LIMITS);
    calibration::CCurseWS& curves = *dlg_->m_panelTH;
    for (int row = 1; row <= protocol::kTemperatureRows; ++row) {
        // Row n holds the value n, the same series curve-write gets below as 1 to 15, so the row
        // count and that list have to agree.
        curves.SetDlgItemText(Table1RowId(row), QString::number(row));
    }
    Press(curves, IDC_WRITE_CURVE1);
    curves.SetDlgItemText(IDC_ZERO_POINT1, QStringLiteral("0.5"));
    curves.SetDlgItemText(IDC_ZERO_POINT2, QStringLiteral("-2.25"));
    Press(curves, IDC_WRITE_ZERO_POINT);
    ChooseKind(3);  // GPRS
    gprs::CGprsConfig& gprs = *dlg_->m_panelGprs;
    gprs.IpAddress(IDC_GPRS_SERVER_IP)->SetAddress({10, 1, 2, 254});
    gprs.SetDlgItemText(IDC_GPRS_PORT, QStringLiteral("5020"));
    gprs.SetDlgItemText(IDC_GPRS_DEVICE_ID, QStringLiteral("777"));
    // gprs-write below passes just the address, port and id, so the other texts are emptied and
    // both check boxes cleared to describe the same settings.
    for (const int id : {IDC_GPRS_PHONE1, IDC_GPRS_PHONE2, IDC_GPRS_PHONE3, IDC_GPRS_ALARM_NAME, IDC_GPRS_DOMAIN}) {
        gprs.SetDlgItemText(id, QString());
    }
    gprs.CheckDlgButton(IDC_GPRS_SEND_ENABLE, false);
    gprs.CheckDlgButton(IDC_GPRS_USE_DOMAIN, false);
    Press(gprs, IDC_GPRS_WRITE);
    // The simulator is given two labels before the dialog opens, matching the count and the two
    // grid rows written below.
    Sim().WithState([](sim::LoggerState& s) { s.SetUpLabels(2); });
    dlg_->ShowLabelDialog();
    label::CLabelConfigDlg& labels = *dlg_->m_dlgLabel;
    auto* count = qobject_cast<QLineEdit*>(labels.GetDlgItem(IDC_LABEL_POINT_COUNT));
    ASSERT_NE(count, nullptr);
    count->clear();
    // Typed as key events, which make a QLineEdit emit textEdited; setText() would not.
    QTest::keyClicks(count, QStringLiteral("2"));
    Press(labels, IDC_LABEL_WRITE_COUNT);
    // Column 1 is the part before the colon in ravexctl's --entries and column 2 the part after
    // it: rows 0 and 1 make 4:65535,5:2.
    labels.IdGrid()->SetItemText(0, 1, QStringLiteral("4"));
    labels.IdGrid()->SetItemText(0, 2, QStringLiteral("65535"));
    labels.IdGrid()->SetItemText(1, 1, QStringLiteral("5"));
    labels.IdGrid()->SetItemText(1, 2, QStringLiteral("2"));
    Press(labels, IDC_LABEL_WRITE_IDS);
    // Both grids get the same numbers, so the two entries can be told apart by operation name
    // alone; a shared name would be reported by ByName() as a duplicate.
    for (const auto& [grid, button] : {std::pair{labels.TempGrid(), IDC_LABEL_WRITE_TEMP},
                                       std::pair{labels.HumGrid(), IDC_LABEL_WRITE_HUM}}) {
        grid->SetItemText(0, 1, QStringLiteral("90"));
        grid->SetItemText(0, 2, QStringLiteral("10"));
        grid->SetItemText(1, 1, QStringLiteral("85"));
        grid->SetItemText(1, 2, QStringLiteral("5"));
        Press(labels, button);
    }
    const auto window = ByName(NewEntries());

    // --- ravexctl, one command per write
    using L = QStringList;
    // Every command word run here, so that a setting added to the table
    // without a place in this comparison fails below.
    std::set<std::string> ran;
    // Hides the fixture's Ctl, hence the explicit this-> inside. The command word is noted before
    // the list is moved from.
    const auto Ctl = [this, &ran](QStringList arguments, const char* kind = "th") {
        ran.insert(arguments.front().toStdString());
        this->Ctl(std::move(arguments), kind);
    };
    Ctl(L{"set-address", "--old", "1", "--new", "1"});
    Ctl(L{"clock-write"});
    Ctl(L{"record-write", "--unit", "minutes", "--interval", "5", "--capacity", "2000"});
    Ctl(L{"clear-history", "--yes"});
    for (const char* group : {"calib", "alarm", "control"}) {
        Ctl(L{"switches-write", "--group", group, "--ch1", "on", "--ch2", "off"});
    }
    // Each pair is upper:lower, so 30.5:-10 repeats the window's upper 30.5 and lower -10.
    Ctl(L{"limits-write", "--group", "alarm", "--ch1", "30.5:-10", "--ch2", "80:80"});
    Ctl(L{"limits-write", "--group", "control", "--ch1", "2:1.05", "--ch2", "2:1"});
    Ctl(L{"curve-write", "--ch", "1", "--points", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15"});
    Ctl(L{"zero-write", "--ch1", "0.5", "--ch2", "-2.25"});
    Ctl(L{"gprs-write", "--ip", "10.1.2.254", "--port", "5020", "--id", "777"}, "gprs");
    Ctl(L{"label-count-write", "--count", "2"}, "label");
    Ctl(L{"label-ids-write", "--entries", "4:65535,5:2"}, "label");
    Ctl(L{"label-limits-write", "--type", "temp", "--entries", "90:10,85:5"}, "label");
    Ctl(L{"label-limits-write", "--type", "hum", "--entries", "90:10,85:5"}, "label");
    const auto single = ByName(NewEntries());

    for (const operations::Setting& setting : operations::Settings()) {
        // ran is a set, so a command run several times, such as switches-write for its three
        // groups, still counts as 1.
        EXPECT_EQ(ran.count(setting.write.name), 1u) << setting.write.name << " is not compared here";
    }
    // Four general writes, three switch groups, two limit groups, curve, zero point, GPRS and four
    // label writes make 16. Fixing the number keeps two equally incomplete rounds from passing as
    // equal.
    EXPECT_EQ(window.size(), 16u);
    EXPECT_EQ(single, window);

    // --- ravexctl batch: what a batch sets, each entry as the single write's
    const L batchOf = {"batch", "--addresses", "1"};
    // One run that sets two things and so leaves two entries; with the four runs after it that
    // makes the 6 expected below.
    Ctl(batchOf + L{"--write-clock", "--record", "--unit", "minutes", "--interval", "5", "--capacity", "2000"});
    Ctl(batchOf + L{"--limits", "--group", "alarm", "--ch1", "30.5:-10", "--ch2", "80:80"});
    Ctl(batchOf + L{"--limits", "--group", "control", "--ch1", "2:1.05", "--ch2", "2:1"});
    Ctl(batchOf + L{"--switches", "--group", "alarm", "--ch1", "on", "--ch2", "off"});
    Ctl(batchOf + L{"--switches", "--group", "control", "--ch1", "on", "--ch2", "off"});
    const auto batch = ByName(NewEntries());
    ASSERT_EQ(batch.size(), 6u);
    for (const auto& [operation, values] : batch) {
        // Ends the test on an unknown name, since window.at() on the next line would throw.
        ASSERT_EQ(window.count(operation), 1u) << operation;
        EXPECT_EQ(values, window.at(operation)) << operation;
    }
    // Typed values: numbers as numbers, as the logger takes them (tenths).
    EXPECT_EQ(window.at("设置控制上下限")["channel1"]["lower"], 1.0);
    EXPECT_EQ(window.at("设置报警开关")["channel1"], true);
    // -2.25 was typed; in tenths the entry holds -2.2, not -2.3.
    EXPECT_EQ(window.at("设置零点矫正")["channel2"], -2.2);
    EXPECT_EQ(window.at("设置记录参数")["interval"], 5);
    EXPECT_EQ(window.at("设置GPRS参数")["port"], 5020);
}

// The archive window's audit list shows an entry an earlier version stored
// under its old name with today's beside it; the stored text stays.
TEST_F(AuditVocabulary, TheArchiveWindowShowsOldNamesBesideTodays) {
    {
        // Opened in a block of its own, so this handle is released before the window writes to and
        // reads the same file.
        auto opened = archive::Archive::Open(*archive::ParseLocation(path_));
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<archive::Archive>>(opened));
        auto& store = *std::get<0>(opened);
        const char* const older[][2] = {
            {"设置开关", R"({"addresses":"1-3","group":"control","ch1":"on","ch2":"off"})"},
            {"写入零点", R"({"ch1":"0.5","ch2":"-2.25"})"},
            {"写入标签上下限", R"({"entries":"90:10"})"},
        };
        for (const auto& [operation, values] : older) {
            archive::AuditEntry entry;
            entry.user = "u";
            entry.link = "COM 3";
            entry.address = 1;
            entry.operation = operation;
            entry.valuesSent = values;
            entry.result = "数据设置成功";
            ASSERT_TRUE(std::holds_alternative<std::int64_t>(store.AppendAudit(entry)));
        }
    }
    // A write made now supplies the fourth entry, whose name is current and must be shown without
    // an addition.
    Click(IDC_WRITE_ALARM_SWITCH);
    dlg_->ShowArchiveWindow();
    ASSERT_NE(dlg_->m_dlgArchive, nullptr);
    auto* button = dlg_->m_dlgArchive->findChild<QPushButton*>(QStringLiteral("auditButton"));
    ASSERT_NE(button, nullptr);
    button->click();
    auto* audit = dlg_->m_dlgArchive->findChild<CAuditDlg*>();
    ASSERT_NE(audit, nullptr);
    // The list is read in the background, so the test waits for that to end and then lets pending
    // events run before looking at the rows.
    ASSERT_TRUE(test::WaitUntil([&] { return !audit->Reading(); }, 20'000));
    QCoreApplication::processEvents();
    auto* entries = audit->findChild<QTreeWidget*>(QStringLiteral("entries"));
    ASSERT_NE(entries, nullptr);
    QStringList shown;
    for (int i = 0; i < entries->topLevelItemCount(); ++i) {
        shown << entries->topLevelItem(i)->text(4);
    }
    // Oldest first. The first entry's stored group is control, matching the one name shown beside
    // it; the third's values don't say temperature or humidity, so both current names are shown.
    EXPECT_EQ(shown, (QStringList{"设置开关（现名 设置控制开关）", "写入零点（现名 设置零点矫正）",
                                  "写入标签上下限（现名 设置温度上下限或设置湿度上下限）", "设置报警开关"}));
    const int values = entries->columnCount() - 1;  // the last, after the reason and the values before
    EXPECT_EQ(entries->headerItem()->text(values), QStringLiteral("数值"));
    // The old keys and the quoted numbers appear exactly as stored.
    EXPECT_EQ(entries->topLevelItem(1)->text(values), QStringLiteral(R"({"ch1":"0.5","ch2":"-2.25"})"));
    // Read from the archive again, to show that the added name is a matter of display and the
    // stored one is unchanged.
    EXPECT_EQ(Entries().at(0).operation, "设置开关");
}

}  // namespace
}  // namespace ravex::app
