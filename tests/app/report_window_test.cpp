// The report of a downloaded history with known excursions: the figures the
// report dialog shows, the ones ravexctl prints from the archive the window
// stored the download into, and the PDF both write, against figures worked
// out here by hand.
#include <QCryptographicHash>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/main_window_fixture.h"
#include "app/report_dlg.h"
#include "app/window_archive.h"
#include "history/history_chart.h"

namespace ravex::app {
namespace {

using namespace ravex::resources;
using test::WaitUntil;

// Forty records ten minutes apart from 23:00, over midnight. Channel 1 is
// 20.0 but for a run above 25 (records 3-8, peak 27.3 at record 5: across
// midnight), a run below 15 (records 20-21) and the last record above
// (30.0, still out at the end). Channel 2 is 50.0 %RH but record 30 (65.0).
constexpr int kRecords = 40;
// The clock of record 0. Starting an hour before midnight puts records 0 to 5 on the first day and
// record 6 at 00:00 of the second, and the per-day figures depend on that split.
const protocol::ClockTime kStart{2026, 3, 1, 23, 0, 0};

// Record 5 also lies in the range 3 to 8, so its peak has to be returned before that range is
// tested. The simulated history and the expected mean and MKT both come from here, but the counts,
// durations and extremes are written out in the test and must be changed together with these
// values.
double Channel1(int k) {
    if (k == 5) return 27.3;
    if (k >= 3 && k <= 8) return 26.5;
    if (k == 20 || k == 21) return 10.0;
    if (k == kRecords - 1) return 30.0;
    return 20.0;
}
double Channel2(int k) {
    return k == 30 ? 65.0 : 50.0;
}

// The stamp of record k as "YYYY-MM-DD HH:MM".
std::string StampOf(int k) {
    // Minutes since midnight of the first day, so the day follows by division: k = 6 gives 1440,
    // hence day 2 at 00:00, and k = 39 gives 1770, hence day 2 at 05:30. Year and month are fixed
    // text, so this holds only while the day stays within March.
    const int minutes = 23 * 60 + 10 * k;
    const int day = 1 + minutes / (24 * 60);
    char text[32];
    std::snprintf(text, sizeof text, "2026-03-%02d %02d:%02d", day, minutes / 60 % 24, minutes % 60);
    return text;
}

// Figures are compared as the text a user sees, so expected values go through the same rounding to
// fixed decimals: 20.745 with one decimal is "20.7".
std::string Fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The mean kinetic temperature as its definition gives it.
double Mkt(const std::vector<double>& celsius) {
    // Activation energy over the gas constant, close to 10000 K. The list must not be empty, or
    // the average below divides zero by zero.
    const double h = 83144.0 / 8.314472;
    double sum = 0.0;
    // The exponent needs kelvin. Warm readings weigh more than cold ones, which is why the result
    // lies at or above the plain mean and cannot be replaced by it.
    for (double t : celsius) sum += std::exp(-h / (t + 273.15));
    return h / -std::log(sum / static_cast<double>(celsius.size())) - 273.15;
}

// Ties the window, the simulated logger and ravexctl to one temporary archive. SetUp() fills the
// logger and names the archive, Download() makes the window store into it, and Ctl() then reads
// that same file. The dialog helpers work only once IDC_SHOW_REPORT has been clicked.
class ReportWindow : public MainWindow {
  protected:
    void SetUp() override {
        MainWindow::SetUp();
        ASSERT_TRUE(dir_.isValid());
        archivePath_ = dir_.filePath(QStringLiteral("archive.sqlite"));
        // Has to be in place before a download starts. It names the file that Ctl() passes as
        // --archive; with another location the two programs would be compared on different data.
        QSettings(QStringLiteral("ravextool"), QStringLiteral("ravextool"))
            .setValue(QString::fromLatin1(kArchiveLocationKey), archivePath_);
        // GenerateHistory() comes first because it makes the forty records that the loop then
        // overwrites by index.
        Sim().WithState([](sim::LoggerState& s) {
            s.GenerateHistory(kRecords, kStart, 10);
            for (int k = 0; k < kRecords; ++k) {
                // The logger keeps tenths, so 27.3 is stored as 273. Rounding matters: a bare cast
                // would cut a product that lands just under the whole number down to the next
                // lower tenth.
                s.history[static_cast<std::size_t>(k)].channel1 =
                    static_cast<std::int16_t>(std::lround(Channel1(k) * 10));
                s.history[static_cast<std::size_t>(k)].channel2 =
                    static_cast<std::int16_t>(std::lround(Channel2(k) * 10));
            }
        });
    }
    // These settings outlive the process. A location left behind would point later runs at a
    // folder deleted with dir_, and removing "report" also drops the keys below it, so values
    // remembered by one test do not reach the next.
    void TearDown() override {
        MainWindow::TearDown();
        QSettings settings(QStringLiteral("ravextool"), QStringLiteral("ravextool"));
        settings.remove(QString::fromLatin1(kArchiveLocationKey));
        settings.remove(QStringLiteral("report"));
    }

    // Waits for the end of the download, not for its success; a caller that cares checks
    // Messages(). The ASSERT leaves only this helper, so the test itself goes on after a timeout.
    void Download() {
        Click(IDC_DOWNLOAD);
        ASSERT_TRUE(WaitUntil([&] { return !dlg_->IsDownloadRunning(); }, 60'000));
    }
    // Looked up afresh on each call and null as long as the window has no report dialog, hence the
    // ASSERT_NE in the tests before the other helpers are used.
    CReportDlg* Report() { return dlg_->findChild<CReportDlg*>(); }
    QStringList Row(const char* table, int row) {
        QStringList cells;
        auto* tree = Report()->findChild<QTreeWidget*>(QString::fromLatin1(table));
        // A table or row that is not there is reported and gives an empty list, so the caller's
        // comparison fails with a readable text instead of a crash on a null item.
        if (tree == nullptr || row >= tree->topLevelItemCount()) {
            ADD_FAILURE() << table << " has no row " << row;
            return cells;
        }
        for (int c = 0; c < tree->columnCount(); ++c) cells << tree->topLevelItem(row)->text(c);
        return cells;
    }
    int Rows(const char* table) {
        return Report()->findChild<QTreeWidget*>(QString::fromLatin1(table))->topLevelItemCount();
    }
    // click() runs the connected slots before it returns, so the tests can read Messages() and
    // look for the written file right afterwards. messages_.savePath has to be set beforehand, as
    // it answers the question for a file name.
    void Press(const char* button) {
        auto* b = Report()->findChild<QPushButton*>(QString::fromLatin1(button));
        ASSERT_NE(b, nullptr) << button;
        b->click();
    }
    // ravexctl against the archive the window stored into; stdout.
    std::string Ctl(QStringList args, int expectedStatus = 0) {
        // args is a copy, so adding the archive option leaves the caller's list alone. A wrong
        // exit status is reported with the program's stderr but does not stop the test; the output
        // is returned all the same.
        QProcess run;
        args << QStringLiteral("--archive") << archivePath_;
        run.start(QStringLiteral(RAVEXCTL_PROGRAM), args);
        EXPECT_TRUE(run.waitForFinished(60'000));
        EXPECT_EQ(run.exitCode(), expectedStatus) << run.readAllStandardError().toStdString();
        return run.readAllStandardOutput().toStdString();
    }
    static std::string PdfText(const QString& path) {
        QProcess run;
        // The final "-" sends the text to stdout. Only real text in the PDF is found this way, so
        // figures drawn as a picture would fail the searches in the test.
        run.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
        EXPECT_TRUE(run.waitForFinished(60'000));
        return QString::fromUtf8(run.readAllStandardOutput()).toStdString();
    }

    QTemporaryDir dir_;
    QString archivePath_;
};

TEST_F(ReportWindow, DialogAndRavexctlGiveTheSameRightFigures) {
    // The limits of "报警设置" are the report's unless changed there.
    SetText(IDC_ALARM_CH1_UPPER, "25");
    SetText(IDC_ALARM_CH1_LOWER, "15");
    SetText(IDC_ALARM_CH2_UPPER, "60");
    SetText(IDC_ALARM_CH2_LOWER, "40");
    Download();
    ASSERT_EQ(Messages(), QStringList{QStringLiteral("通信成功")});
    messages_.Clear();
    Click(IDC_SHOW_REPORT);
    ASSERT_NE(Report(), nullptr);
    EXPECT_TRUE(Report()->isVisible());
    EXPECT_EQ(Report()->findChild<QLineEdit*>(QStringLiteral("upper1"))->text(), QStringLiteral("25"));
    EXPECT_EQ(Report()->findChild<QLineEdit*>(QStringLiteral("from"))->text(),
              QString::fromStdString(StampOf(0)));
    EXPECT_EQ(Report()->findChild<QLineEdit*>(QStringLiteral("to"))->text(),
              QString::fromStdString(StampOf(kRecords - 1)));

    // What the figures must be.
    std::vector<double> ch1;
    double sum1 = 0.0;
    for (int k = 0; k < kRecords; ++k) {
        ch1.push_back(Channel1(k));
        sum1 += Channel1(k);
    }
    const std::string mean1 = Fixed(sum1 / kRecords, 1);
    const std::string mean2 = Fixed((50.0 * (kRecords - 1) + 65.0) / kRecords, 1);
    const std::string mkt1 = Fixed(Mkt(ch1), 2);
    const QStringList channel1 = {"", "通道1 (°C)", "40", "10.0", QString::fromStdString(StampOf(20)),
                                  "30.0", QString::fromStdString(StampOf(kRecords - 1)),
                                  QString::fromStdString(mean1), QString::fromStdString(mkt1), "0", "3",
                                  "1:30"};
    const QStringList channel2 = {"", "通道2 (%RH)", "40", "50.0", QString::fromStdString(StampOf(0)),
                                  "65.0", QString::fromStdString(StampOf(30)),
                                  QString::fromStdString(mean2), "—", "0", "1", "0:10"};
    EXPECT_EQ(Row("figures", 0), channel1);
    EXPECT_EQ(Row("figures", 1), channel2);
    ASSERT_EQ(Rows("excursions"), 4);
    const std::vector<QStringList> excursions = {
        {"", "通道1", "超上限", QString::fromStdString(StampOf(3)), QString::fromStdString(StampOf(9)),
         "1:00", "27.3", QString::fromStdString(StampOf(5))},
        {"", "通道1", "超下限", QString::fromStdString(StampOf(20)), QString::fromStdString(StampOf(22)),
         "0:20", "10.0", QString::fromStdString(StampOf(20))},
        {"", "通道2", "超上限", QString::fromStdString(StampOf(30)), QString::fromStdString(StampOf(31)),
         "0:10", "65.0", QString::fromStdString(StampOf(30))},
        {"", "通道1", "超上限", QString::fromStdString(StampOf(kRecords - 1)), "—", "0:10", "30.0",
         QString::fromStdString(StampOf(kRecords - 1))},
    };
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Row("excursions", i), excursions[static_cast<std::size_t>(i)]) << i;
    Report()->findChild<QLineEdit*>(QStringLiteral("company"))->setText(QStringLiteral("冷链医药有限公司"));
    Report()->findChild<QLineEdit*>(QStringLiteral("location"))->setText(QStringLiteral("2号冷库"));
    Report()->findChild<QLineEdit*>(QStringLiteral("loggerName"))->setText(QStringLiteral("冷库2-东"));
    Report()->findChild<QLineEdit*>(QStringLiteral("responsible"))->setText(QStringLiteral("王工"));
    // Every column of the statistics shows whole, 超限时间 the last of them.
    auto* figures = Report()->findChild<QTreeWidget*>(QStringLiteral("figures"));
    ASSERT_NE(figures, nullptr);
    EXPECT_EQ(figures->horizontalScrollBar()->maximum(), 0);
    const int last = figures->columnCount() - 1;
    EXPECT_LE(figures->header()->sectionViewportPosition(last) + figures->columnWidth(last),
              figures->viewport()->width());
    EXPECT_GE(figures->columnWidth(last),
              figures->fontMetrics().horizontalAdvance(QStringLiteral("超限时间")));
    // RAVEX_SHOT_DIR=folder: the README's picture of the report dialog.
    if (const char* shots = std::getenv("RAVEX_SHOT_DIR")) {
        Report()->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/report_dialog.png"));
    }

    // ravexctl from the archive the download went into: the same figures.
    const nlohmann::json stats = nlohmann::json::parse(
        Ctl({"stats", "--address", "1", "--lower1", "15", "--upper1", "25", "--lower2", "40", "--upper2", "60",
             "--json"}));
    // Its JSON gives the same figures typed: numbers as numbers, stamps as
    // ISO 8601 times with the offset, durations in minutes.
    const auto number = [](const QString& shown) { return nlohmann::json::parse(shown.toStdString()); };
    const auto stamp = [](const nlohmann::json& iso) {
        std::string text = iso.get<std::string>();
        EXPECT_EQ(text.size(), 25u) << text;  // "2026-03-02T02:20:00+08:00"
        text = text.substr(0, 16);
        std::replace(text.begin(), text.end(), 'T', ' ');
        return QString::fromStdString(text);
    };
    const auto minutes = [](const QString& shown) {
        const QStringList parts = shown.split(QLatin1Char(':'));
        return parts.size() == 2 ? parts[0].toInt() * 60 + parts[1].toInt() : -1;
    };
    ASSERT_EQ(stats["series"].size(), 1u);
    const auto& series = stats["series"][0];
    EXPECT_EQ(series["records"], 40);
    EXPECT_EQ(series["interval"], 10);
    for (int c = 0; c < 2; ++c) {
        const QStringList& shown = c == 0 ? channel1 : channel2;
        const auto& figures = series["channels"][static_cast<std::size_t>(c)];
        EXPECT_EQ(figures["count"], number(shown[2]));
        EXPECT_EQ(figures["min"], number(shown[3]));
        EXPECT_EQ(stamp(figures["min_at"]), shown[4]);
        EXPECT_EQ(figures["max"], number(shown[5]));
        EXPECT_EQ(stamp(figures["max_at"]), shown[6]);
        EXPECT_EQ(figures["mean"], number(shown[7]));
        EXPECT_EQ(figures["mkt"], c == 0 ? nlohmann::json::parse(mkt1) : nlohmann::json(nullptr));
        EXPECT_EQ(series["totals"][static_cast<std::size_t>(c)]["excursions"], number(shown[10]));
        EXPECT_EQ(series["totals"][static_cast<std::size_t>(c)]["out_of_range"], minutes(shown[11]));
    }
    ASSERT_EQ(series["excursions"].size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& e = series["excursions"][i];
        EXPECT_EQ(stamp(e["start"]), excursions[i][3]);
        EXPECT_EQ(e["duration"], minutes(excursions[i][5]));
        EXPECT_EQ(e["peak"], number(excursions[i][6]));
    }
    // The run across midnight splits its hour between the days.
    ASSERT_EQ(series["days"].size(), 2u);
    EXPECT_EQ(series["days"][0]["channels"][0]["out_of_range"], 30);
    EXPECT_EQ(series["days"][1]["channels"][0]["out_of_range"], 60);

    // The chart's figures line is the same engine's.
    Click(IDC_SHOW_CHART);
    auto* chart = dlg_->findChild<history::CHistoryChartDlg*>();
    ASSERT_NE(chart, nullptr);
    const std::string line = chart->FiguresLine()->text().toStdString();
    for (const std::string& figure : std::vector<std::string>{"最小 10.0（" + StampOf(20) + "）", "最大 30.0（" + StampOf(kRecords - 1) + "）", "平均 " + mean1,
          "MKT " + mkt1, "超限 3 次共 1:30", "平均 " + mean2, "超限 1 次共 0:10"}) {
        EXPECT_NE(line.find(figure), std::string::npos) << line << " lacks " << figure;
    }
    if (const char* shots = std::getenv("RAVEX_SHOT_DIR"))
        chart->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/chart_figures.png"));
    chart->hide();

    // The PDFs of both hold those figures as text.
    const QString windowPdf = dir_.filePath(QStringLiteral("window"));
    messages_.savePath = windowPdf;
    Press("pdf");
    // The message says where the file went; the dialog named its type and
    // proposed the logger's and the period's name.
    EXPECT_EQ(Messages(), QStringList{QString::fromUtf8(kMsgReportSaved) + QStringLiteral("：") + windowPdf +
                                      QStringLiteral(".pdf")});
    ASSERT_EQ(messages_.fileDialogs.size(), 1u);
    EXPECT_EQ(platform::NameFiltersFromFrameworkFilter(messages_.fileDialogs[0].filter),
              QStringList{QStringLiteral("PDF 文件 (*.pdf)")});
    EXPECT_EQ(messages_.fileDialogs[0].proposedName, QStringLiteral("冷库2-东_20260301-20260302.pdf"));
    const QString ctlPdf = dir_.filePath(QStringLiteral("ctl.pdf"));
    Ctl({"report", "--address", "1", "--lower1", "15", "--upper1", "25", "--lower2", "40", "--upper2", "60",
         "--format", "pdf", "--output", ctlPdf});
    for (const QString& pdf : {windowPdf + QStringLiteral(".pdf"), ctlPdf}) {
        const std::string text = PdfText(pdf);
        for (const std::string& figure : {mean1, mkt1, mean2, std::string("27.3"), std::string("1:30"),
                                          StampOf(20), std::string("第 1 页")}) {
            EXPECT_NE(text.find(figure), std::string::npos) << pdf.toStdString() << ": " << figure;
        }
    }
    // Each says where its limits came from.
    EXPECT_NE(PdfText(windowPdf + QStringLiteral(".pdf")).find("限值来源：报告窗口中输入"), std::string::npos);
    EXPECT_NE(PdfText(ctlPdf).find("限值来源：ravexctl report 命令行选项"), std::string::npos);

    // A workbook too; a file that cannot be written says so.
    messages_.Clear();
    messages_.savePath = dir_.filePath(QStringLiteral("book.xlsx"));
    Press("xlsx");
    EXPECT_EQ(Messages(), QStringList{QString::fromUtf8(kMsgReportSaved) + QStringLiteral("：") +
                                      dir_.filePath(QStringLiteral("book.xlsx"))});
    ASSERT_EQ(messages_.fileDialogs.size(), 1u);
    EXPECT_EQ(platform::NameFiltersFromFrameworkFilter(messages_.fileDialogs[0].filter),
              QStringList{QStringLiteral("Excel 工作簿 (*.xlsx)")});
    EXPECT_EQ(messages_.fileDialogs[0].proposedName, QStringLiteral("冷库2-东_20260301-20260302.xlsx"));
    EXPECT_TRUE(QFile::exists(dir_.filePath(QStringLiteral("book.xlsx"))));
    // The longest name a logger can have still proposes a file name that fits
    // in 255 bytes, the period kept whole.
    auto* loggerName = Report()->findChild<QLineEdit*>(QStringLiteral("loggerName"));
    const QString shortName = loggerName->text();
    loggerName->setText(QString(200, QChar(0x5E93)));  // 库
    messages_.Clear();
    messages_.savePath = std::nullopt;
    Press("xlsx");
    ASSERT_EQ(messages_.fileDialogs.size(), 1u);
    const QString longest = messages_.fileDialogs[0].proposedName;
    EXPECT_LE(longest.toUtf8().size(), 255);
    EXPECT_GE(longest.toUtf8().size(), 253);
    EXPECT_TRUE(longest.startsWith(QString(10, QChar(0x5E93)))) << longest.toStdString();
    EXPECT_TRUE(longest.endsWith(QStringLiteral("库_20260301-20260302.xlsx"))) << longest.toStdString();
    loggerName->setText(shortName);
    messages_.Clear();
    messages_.savePath = dir_.filePath(QStringLiteral("no/such/folder/report.pdf"));
    Press("pdf");
    ASSERT_EQ(Messages().size(), 1);
    EXPECT_TRUE(Messages()[0].startsWith(QString::fromUtf8(kMsgReportFailed))) << Messages()[0].toStdString();

    // Each report is an export of the audit trail, the failed one with its failure.
    const std::string audit = Ctl({"archive", "audit"});
    std::size_t reports = 0;
    for (std::size_t at = audit.find("operation=生成报告"); at != std::string::npos;
         at = audit.find("operation=生成报告", at + 1)) {
        ++reports;
    }
    EXPECT_EQ(reports, 4u) << audit;
    // The window's entry keeps the limits it used and the saved file's hash.
    QFile saved(windowPdf + QStringLiteral(".pdf"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const std::string hash = QCryptographicHash::hash(saved.readAll(), QCryptographicHash::Sha256).toHex().toStdString();
    for (const std::string& value : {"\"sha256\":\"" + hash + "\"", std::string("\"upper1\":\"25\""),
                                     std::string("\"lower2\":\"40\""), std::string("\"dh\":\"83.144\""),
                                     std::string("\"limits_source\":\"报告窗口中输入\"")}) {
        EXPECT_NE(audit.find(value), std::string::npos) << audit << " lacks " << value;
    }
    EXPECT_NE(audit.find(kMsgReportFailed), std::string::npos);

    // A bare name is saved in the current folder; the entry holds the whole
    // path and the hash of the file as written, though the file changes
    // while the box that says so is open.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    messages_.Clear();
    messages_.savePath = QStringLiteral("bare.xlsx");
    const QString bare = QDir(dir_.path()).absoluteFilePath(QStringLiteral("bare.xlsx"));
    std::string written;
    messages_.onShow = [&](const QString&) {
        QFile file(bare);
        if (file.open(QIODevice::ReadWrite)) {
            written = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex().toStdString();
            file.write("changed meanwhile");
        }
    };
    Press("xlsx");
    messages_.onShow = nullptr;
    QDir::setCurrent(previous);
    ASSERT_FALSE(written.empty());
    const std::string after = Ctl({"archive", "audit"});
    EXPECT_NE(after.find("\"sha256\":\"" + written + "\""), std::string::npos) << after;
    EXPECT_NE(after.find("\"file\":\"" + bare.toStdString() + "\""), std::string::npos) << after;
}

// The logger records every 30 minutes now: once the window has read that,
// the last record (still out at the end) stands for 30 minutes, in the
// dialog and the chart's line alike.
TEST_F(ReportWindow, TheLastRecordStandsForTheIntervalReadFromTheLogger) {
    SetText(IDC_ALARM_CH1_UPPER, "25");
    SetText(IDC_ALARM_CH1_LOWER, "15");
    Sim().WithState([](sim::LoggerState& s) {
        s.recordUnit = protocol::RecordUnit::Minutes;
        s.recordInterval = 30;
    });
    Download();
    Click(IDC_READ_RECORD_PARAMS);
    ASSERT_EQ(Text(IDC_RECORD_INTERVAL), "30");
    Click(IDC_SHOW_REPORT);
    ASSERT_NE(Report(), nullptr);
    EXPECT_EQ(Row("figures", 0).value(11), QStringLiteral("1:50"));  // 1:00 + 0:20 + 0:30
    ASSERT_EQ(Rows("excursions"), 3);
    EXPECT_EQ(Row("excursions", 2).value(5), QStringLiteral("0:30"));
    Click(IDC_SHOW_CHART);
    auto* chart = dlg_->findChild<history::CHistoryChartDlg*>();
    ASSERT_NE(chart, nullptr);
    const std::string line = chart->FiguresLine()->text().toStdString();
    EXPECT_NE(line.find("超限 3 次共 1:50"), std::string::npos) << line;
}

TEST_F(ReportWindow, WrongFieldsAreSaidAndNoLimitsMeanNoExcursions) {
    Download();
    messages_.Clear();
    Click(IDC_SHOW_REPORT);
    ASSERT_NE(Report(), nullptr);
    // No alarm limits typed: no excursion figures.
    EXPECT_EQ(Row("figures", 0).at(10), QStringLiteral("—"));
    EXPECT_EQ(Rows("excursions"), 0);
    // Limits for channel 1 only: channel 2 has no excursions to count.
    Report()->findChild<QLineEdit*>(QStringLiteral("upper1"))->setText(QStringLiteral("25"));
    Press("compute");
    EXPECT_EQ(Row("figures", 0).mid(10), (QStringList{QStringLiteral("2"), QStringLiteral("1:10")}));
    EXPECT_EQ(Row("figures", 1).mid(10), (QStringList{QStringLiteral("—"), QStringLiteral("—")}));
    Report()->findChild<QLineEdit*>(QStringLiteral("upper1"))->clear();
    struct Case {
        const char* field;
        const char* text;
    };
    const std::string tooLong(report::kHeaderFieldMaxChars + 1, 'A');
    for (const Case& c : {Case{"dh", "0"}, Case{"dh", "abc"}, Case{"dh", "inf"}, Case{"lower1", "x"},
                          Case{"from", "2026-13-01 00:00"}, Case{"upper1", "1"}, Case{"upper1", "1e400"},
                          Case{"upper1", "inf"}, Case{"lower2", "nan"}, Case{"upper1", "1.7e308"},
                          Case{"lower2", "-3276.9"}, Case{"company", tooLong.c_str()},
                          Case{"responsible", "a\tb"}}) {
        SCOPED_TRACE(std::string(c.field) + "=" + c.text);
        if (std::string(c.field) == "upper1" && std::string(c.text) == "1") {
            Report()->findChild<QLineEdit*>(QStringLiteral("lower1"))->setText(QStringLiteral("5"));
        }
        auto* edit = Report()->findChild<QLineEdit*>(QString::fromLatin1(c.field));
        const QString before = edit->text();
        edit->setText(QString::fromUtf8(c.text));
        messages_.Clear();
        messages_.savePath = dir_.filePath(QStringLiteral("never.pdf"));
        Press("pdf");
        EXPECT_EQ(Messages().size(), 1);
        EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("never.pdf"))));
        edit->setText(before);
        Report()->findChild<QLineEdit*>(QStringLiteral("lower1"))->clear();
    }
    // The header fields are remembered for the next report.
    Report()->findChild<QLineEdit*>(QStringLiteral("company"))->setText(QStringLiteral("某某医药公司"));
    messages_.savePath = dir_.filePath(QStringLiteral("kept.pdf"));
    Press("pdf");
    Report()->hide();
    Click(IDC_SHOW_REPORT);
    EXPECT_EQ(Report()->findChild<QLineEdit*>(QStringLiteral("company"))->text(), QStringLiteral("某某医药公司"));
}

// The interval read from the logger holds only while nothing says the logger
// there may have changed: after a read or a download that got no answer the
// last record stands for the usual interval (0:10) again.
TEST_F(ReportWindow, TheReadIntervalIsForgottenWhenTheLoggerStopsAnswering) {
    SetText(IDC_ALARM_CH1_UPPER, "25");
    SetText(IDC_ALARM_CH1_LOWER, "15");
    Sim().WithState([](sim::LoggerState& s) {
        s.recordUnit = protocol::RecordUnit::Minutes;
        s.recordInterval = 30;
    });
    const auto lastExcursion = [&] {
        Click(IDC_SHOW_REPORT);
        EXPECT_NE(Report(), nullptr);
        const QString text = Report() ? Row("excursions", 2).value(5) : QString();
        if (Report()) {
            Report()->close();
        }
        return text;
    };
    for (const char* step : {"read", "download"}) {
        SetText(IDC_DEVICE_ADDRESS, "1");
        Download();
        Click(IDC_READ_RECORD_PARAMS);
        ASSERT_EQ(Text(IDC_RECORD_INTERVAL), "30");
        EXPECT_EQ(lastExcursion(), QStringLiteral("0:30")) << step;
        // Nobody answers at address 2.
        SetText(IDC_DEVICE_ADDRESS, "2");
        if (std::string(step) == "read") {
            Click(IDC_READ_RECORD_PARAMS);
        } else {
            Download();
        }
        SetText(IDC_DEVICE_ADDRESS, "1");
        if (std::string(step) == "download") {
            Download();  // the logger again, its interval not read since
        }
        EXPECT_EQ(lastExcursion(), QStringLiteral("0:10")) << step;
    }
}

}  // namespace
}  // namespace ravex::app
