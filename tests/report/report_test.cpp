// The PDF and the workbook read back with the standard tools: pdftotext and
// pdfinfo for the PDF, openpyxl under the system Python for the workbook.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QFont>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/chart_colours.h"
#include "analysis/figures.h"
#include "report/pdf_chart.h"
#include "report/report.h"
#include "report/report_texts.h"

namespace ravex::report {
namespace {

namespace fs = std::filesystem;
using analysis::Minutes;
using analysis::Sample;

// --- the fixtures -----------------------------------------------------------------

Minutes At(int year, int month, int day, int hour, int minute) {
    return analysis::MinutesFromCivil({year, month, day, hour, minute});
}

// A temperature-humidity logger, 320 records ten minutes apart from
// 2024-03-01 00:00 with an hour missing after record 99 (a gap of 1:10):
// channel 1 above 8.0 at records 30..34 (peak 9.3) and below 2.0 at
// 200..203 (peak 0.9), and above again from 316 to the end; channel 2 above
// 80.0 at 120..122. Channel 2 has no value at 50 and 51, channel 1 none at 150.
std::vector<Sample> StandardSamples() {
    // Tests quote this series both as literals and through the analysis, so a changed value or
    // position here has to be followed into the expected rows further down.
    std::vector<Sample> samples;
    const Minutes start = At(2024, 3, 1, 0, 0);
    for (int i = 0; i < 320; ++i) {
        Sample s;
        // Minutes since the start. Record 99 falls at 990, which is 16:30; record 100 at 1000 + 60
        // = 1060, which is 17:40; the last, 319, at 3190 + 60 = 3250, two days and 370 minutes on,
        // which is 2024-03-03 06:10.
        s.stamp = start + 10 * i + (i >= 100 ? 60 : 0);
        // The base temperature cycles through 5.0 to 5.6, inside the limits of 2.0 and 8.0, so the
        // overrides below are what puts channel 1 out of range.
        double t = 5.0 + (i % 7) * 0.1;
        if (i >= 30 && i < 35)
            t = 8.5 + (i - 30) * 0.2;
        // Falls from 1.5 to 0.9, so the lowest value sits at the last record of the run, 203: 2030
        // + 60 = 2090 minutes, or 2024-03-02 10:50, the time the statistics test expects.
        if (i >= 200 && i < 204)
            t = 1.5 - (i - 200) * 0.2;
        if (i >= 316)
            t = 8.4;
        // Cycles through 60.0 to 62.0, well under the 80.0 limit.
        double h = 60.0 + (i % 5) * 0.5;
        if (i >= 120 && i < 123)
            h = 85.0;
        s.values = {t, h};
        // The record itself stays and just one value is emptied, so it lowers that channel's count
        // (320 - 1 = 319) without making a gap in time.
        if (i == 150)
            s.values[0].reset();
        if (i == 50 || i == 51)
            s.values[1].reset();
        samples.push_back(s);
    }
    return samples;
}

// Index 0 is channel 1 and index 1 is channel 2. A pair is lower then upper limit, and
// std::nullopt leaves that side unlimited, so humidity can be too high but not too low.
analysis::Options StandardOptions() {
    analysis::Options options;
    options.limits[0] = {2.0, 8.0};
    options.limits[1] = {std::nullopt, 80.0};
    return options;
}

// Builds a complete input: the analysis is computed here from the same samples and options that
// are stored beside it. A test that later changes samples or the logger kind has to run Analyze
// again, as the edge-input test does. Passing a default-constructed Options gives the same records
// without limits.
ReportInput StandardInput(const analysis::Options& options = StandardOptions()) {
    ReportInput in;
    in.header = {"华东医药有限公司", "2号冷库", "冷库记录仪A", "张三"};
    in.logger.address = 7;
    in.logger.kind = protocol::LoggerKind::TemperatureHumidity;
    in.logger.link = "COM 3";
    in.logger.hardwareVersion = "H2.1";
    in.logger.softwareVersion = "S3.05";
    in.options = options;
    SeriesReport series;
    series.samples = StandardSamples();
    series.analysis =
        analysis::Analyze(series.samples, analysis::ChannelQuantities(in.logger.kind), options);
    // The move comes last because Analyze reads series.samples; afterwards series is not used
    // again.
    in.series.push_back(std::move(series));
    in.generatedAt = "2024-03-04 09:00:00";
    return in;
}

// A label network of two labels, the second with an alarm and a missing value.
ReportInput LabelInput() {
    // Six records five minutes apart for each label, with temperatures 4.0 to 6.5 and humidity 50
    // to 55, so nothing leaves the limits. The alarm flag is set by hand and is independent of
    // them.
    ReportInput in;
    in.header = {"华东医药有限公司", "配送车", "标签网络", "李四"};
    in.logger.address = 3;
    in.logger.kind = protocol::LoggerKind::Label;
    in.logger.link = "192.168.1.20:5000";
    in.options = StandardOptions();
    const auto quantities = analysis::ChannelQuantities(in.logger.kind);
    const Minutes start = At(2024, 5, 10, 8, 0);
    for (const char* id : {"1001", "1002"}) {
        SeriesReport s;
        s.label = id;
        for (int i = 0; i < 6; ++i) {
            Sample sample;
            sample.stamp = start + 5 * i;
            sample.values = {4.0 + i * 0.5, 50.0 + i};
            sample.alarm = 0;
            s.samples.push_back(sample);
        }
        // Index 2 is the third record (08:10, 5.0 and 52) and index 3 the fourth (08:15). With six
        // records of the first label ahead of them, they become numbers 9 and 10 in the record
        // tables.
        if (s.label == "1002") {
            s.samples[2].alarm = 1;
            s.samples[3].values[0].reset();
        }
        s.analysis = analysis::Analyze(s.samples, quantities, in.options);
        in.series.push_back(std::move(s));
    }
    return in;
}

// --- reading the files back ---------------------------------------------------------

// The standard output of a shell command and its exit status.
struct Output {
    // Stays -1 when the pipe could not be opened. Otherwise it is the wait status from pclose, in
    // which a normal exit with code 0 is 0; callers compare it with 0 and nothing else.
    int status = -1;
    std::string text;
};

// Runs the command through the shell and collects its standard output; standard error is not
// captured and goes wherever the test's own goes. Arguments that may hold spaces or shell
// characters must pass through Quote first.
Output Run(const std::string& command) {
    Output out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[65536];
    std::size_t n = 0;
    // Reads to the end before pclose, since a command with more output than the pipe holds would
    // otherwise block on writing or be cut short. The byte count is passed to append, so zero
    // bytes in the output survive.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.text.append(buffer, n);
    }
    out.status = ::pclose(pipe);
    return out;
}

// Wraps text as one shell word. Inside single quotes the shell leaves everything alone except the
// quote itself, which is written by closing, adding an escaped quote and opening again: it's
// becomes 'it'\''s'. Newlines and backslashes pass unchanged, which the multi-line Python script
// relies on.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Empty parts in the middle are kept but an empty part at the end is not, because getline finds
// nothing left to read: "a\n\nb\n" gives "a", "" and "b". Empty text gives no parts.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator)) {
        parts.push_back(part);
    }
    return parts;
}

// One PDF seen two ways: by page for footers and the closing lines, by line for table rows. The
// page count comes from a second tool, so it can be checked against the number of pages split from
// the text.
struct PdfText {
    std::vector<std::string> pages;  // each page's text
    std::vector<std::string> lines;  // every line of every page
    int pdfinfoPages = 0;
};

// Problems are reported with EXPECT, since the ASSERT macros return without a value and cannot be
// used in a function that returns one. After a failure the result is simply emptier, and the
// checks of the caller fail as well.
PdfText ReadPdf(const std::string& path) {
    PdfText pdf;
    const Output text = Run("pdftotext -layout " + Quote(path) + " -");
    EXPECT_EQ(text.status, 0) << "pdftotext failed on " << path;
    pdf.pages = Split(text.text, '\f');
    // Leaves one entry per page: a tail of nothing but spaces and newlines is dropped, so that the
    // size can be compared with the count from pdfinfo.
    if (!pdf.pages.empty() && pdf.pages.back().find_first_not_of(" \n") == std::string::npos) {
        pdf.pages.pop_back();  // after the last form feed
    }
    pdf.lines = Split(text.text, '\n');
    const Output info = Run("pdfinfo " + Quote(path));
    EXPECT_EQ(info.status, 0);
    std::smatch m;
    // Without a match the count stays 0. The match refers into info.text, so that string has to
    // live until the number is read.
    if (std::regex_search(info.text, m, std::regex(R"(Pages:\s+(\d+))"))) {
        pdf.pdfinfoPages = std::stoi(m[1]);
    }
    return pdf;
}

// Runs of spaces as one: the layout mode spaces words by their distance.
std::string Squeezed(const std::string& text) {
    // A space is skipped when the last character written is a space too, so "a   b" becomes "a b".
    // A leading run also shrinks to one space; tabs and newlines are left as they are.
    std::string out;
    for (const char c : text) {
        if (c != ' ' || out.empty() || out.back() != ' ')
            out += c;
    }
    return out;
}

// A line holding every cell, in this order (spacing aside).
bool HasRow(const PdfText& pdf, const std::vector<std::string>& cells) {
    // The search for a cell starts where the previous one ended, which enforces the order and
    // keeps one piece of text from serving two cells. Cells match as substrings, not as whole
    // columns: "5" is also found in "25". Rows are therefore best given enough cells to be
    // distinctive. Text that wraps onto a second line is not found.
    for (const std::string& raw : pdf.lines) {
        const std::string line = Squeezed(raw);
        std::size_t at = 0;
        bool all = true;
        for (const std::string& rawCell : cells) {
            // The expected cell is squeezed like the line, so that both sides follow the same
            // spacing.
            const std::string cell = Squeezed(rawCell);
            at = line.find(cell, at);
            if (at == std::string::npos) {
                all = false;
                break;
            }
            at += cell.size();
        }
        if (all) {
            return true;
        }
    }
    return false;
}

// Makes the failure message readable: brackets show where one expected cell ends and the next
// begins.
std::string Row(const std::vector<std::string>& cells) {
    std::string text;
    for (const std::string& c : cells) text += "[" + c + "] ";
    return text;
}

// A row of one cell, so the text must lie within a single line of the PDF, on whichever page.
bool Contains(const PdfText& pdf, const std::string& text) {
    return HasRow(pdf, {text});
}

// Every non-empty cell of a workbook: sheet → "A1" → (kind, number format, value).
struct Cell {
    // The type openpyxl gave the value, which tells a real date or number from text that merely
    // looks like one.
    std::string kind;  // "datetime", "number", "str"
    std::string format;
    std::string value;
};
// Filled by ReadXlsx. Sheets keep their order in the file, while the maps are keyed by sheet
// title. Empty cells have no entry, so looking one up with at() throws and fails the test.
struct Workbook {
    std::vector<std::string> sheets;
    std::map<std::string, std::string> freeze;
    std::map<std::string, std::map<std::string, Cell>> cells;
    // The values of a row, from column A up to its last cell.
    std::vector<std::string> RowValues(const std::string& sheet, int row) const;
    // The first row whose column A holds `text`; 0 when none.
    int RowOf(const std::string& sheet, const std::string& text, int after = 0) const;
};

// Turns a zero-based index into column letters: 0 is A, 25 is Z, 26 is AA. Letters have no zero
// digit, hence the shift by one before each division. For 26, 27 gives A and leaves 1, which gives
// A and leaves 0; letters come out last first, so they go in at the front.
std::string Column(int index) {
    std::string name;
    for (++index; index > 0; index = (index - 1) / 26) {
        name.insert(name.begin(), char('A' + (index - 1) % 26));
    }
    return name;
}

// Looks at the first 30 columns, A to AD. A hole between filled cells becomes an empty string, so
// positions still match columns; empty ones at the end are cut. An unknown sheet makes at() throw.
std::vector<std::string> Workbook::RowValues(const std::string& sheet, int row) const {
    std::vector<std::string> values;
    const auto& s = cells.at(sheet);
    for (int c = 0; c < 30; ++c) {
        const auto it = s.find(Column(c) + std::to_string(row));
        values.push_back(it == s.end() ? std::string() : it->second.value);
    }
    while (!values.empty() && values.back().empty()) values.pop_back();
    return values;
}

// The search begins below `after`, so passing the row of one heading finds the next with the same
// text. The whole cell must match, not a part of it.
int Workbook::RowOf(const std::string& sheet, const std::string& text, int after) const {
    for (int row = after + 1; row < 100000; ++row) {
        const auto& s = cells.at(sheet);
        const auto it = s.find("A" + std::to_string(row));
        if (it != s.end() && it->second.value == text)
            return row;
        // Empty cells in column A are passed over up to row 2000, because blank rows separate the
        // blocks of a sheet. Beyond that the first empty one ends the search.
        if (row > 2000 && it == s.end())
            break;
    }
    return 0;
}

// Prints tab-separated lines: "sheet" with title and frozen pane, "cell" with title, coordinate,
// kind, number format and value. The raw string leaves each \t for Python to interpret. Date-times
// are cut to the minute to compare with StampText, and repr keeps a number's full precision for
// the tolerance checks.
constexpr const char kDumpScript[] = R"PY(
import sys, datetime, openpyxl
book = openpyxl.load_workbook(sys.argv[1])
for ws in book.worksheets:
    print("sheet\t%s\t%s" % (ws.title, ws.freeze_panes))
    for row in ws.iter_rows():
        for c in row:
            if c.value is None:
                continue
            v = c.value
            if isinstance(v, datetime.datetime):
                kind, text = "datetime", v.strftime("%Y-%m-%d %H:%M")
            elif isinstance(v, (int, float)):
                kind, text = "number", repr(v)
            else:
                kind, text = "str", str(v)
            print("cell\t%s\t%s\t%s\t%s\t%s" % (ws.title, c.coordinate, kind, c.number_format, text))
)PY";

// The interpreter is named by its full path, so another python3 earlier on the search path is not
// picked up.
Workbook ReadXlsx(const std::string& path) {
    const Output out = Run("/usr/bin/python3 -c " + Quote(kDumpScript) + " " + Quote(path));
    EXPECT_EQ(out.status, 0) << "openpyxl could not read " << path;
    Workbook book;
    for (const std::string& line : Split(out.text, '\n')) {
        const auto f = Split(line, '\t');
        if (f.size() >= 3 && f[0] == "sheet") {
            book.sheets.push_back(f[1]);
            book.freeze[f[1]] = f[2];
            // Creates the entry even when the sheet turns out to have no cells, so that at() on
            // its title does not throw.
            book.cells[f[1]];
        } else if (f.size() >= 6 && f[0] == "cell") {
            // Needs all six fields. A value holding a tab would be cut there, as Split makes a
            // further field of the rest.
            book.cells[f[1]][f[2]] = {f[3], f[4], f[5]};
        }
    }
    return book;
}

// Gives each test a new folder of its own, so Listing sees just what that test and the writers put
// there.
class ReportFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // An array, not a pointer to a literal, because mkdtemp writes the generated name over the
        // X characters.
        char pattern[] = "/tmp/ravex_report_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // The error code overloads are used so that a cleanup problem does not throw out of
        // TearDown. Owner permissions come first, since entries can be removed only from a folder
        // that is writable and searchable.
        std::error_code ignored;
        fs::permissions(dir_, fs::perms::owner_all, ignored);
        fs::remove_all(dir_, ignored);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    // The names in the folder, for "no file left behind".
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
        // The order of a directory iterator is unspecified; sorting lets tests compare with a
        // fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path dir_;
};

// --- the PDF --------------------------------------------------------------------

class PdfReport : public ReportFiles {
  protected:
    // Draws and reads the standard PDF once for the whole suite, since that takes two external
    // programs, and the tests share the result. They must treat input_ and pdf_ as read-only, or
    // the outcome would depend on their order. The per-test folder of the base class is still
    // created as well.
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/ravex_report_pdf_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        shared_ = pattern;
        input_ = new ReportInput(StandardInput());
        // The writers return an optional message: empty means success, so a test asserts that it
        // is false. The message is dereferenced only when the assertion fails and there is one.
        const auto error = WritePdf(*input_, shared_ + "/standard.pdf");
        ASSERT_FALSE(error) << *error;
        pdf_ = new PdfText(ReadPdf(shared_ + "/standard.pdf"));
    }
    static void TearDownTestSuite() {
        // Also runs after a setup that stopped halfway; deleting the pointers that are still null
        // does nothing.
        fs::remove_all(shared_);
        delete pdf_;
        delete input_;
    }
    static std::string shared_;
    static ReportInput* input_;
    static PdfText* pdf_;
};
std::string PdfReport::shared_;
ReportInput* PdfReport::input_ = nullptr;
PdfText* PdfReport::pdf_ = nullptr;

TEST_F(PdfReport, HeaderBlockHoldsTheFieldsTheLoggerAndThePeriod) {
    const PdfText& pdf = *pdf_;
    EXPECT_TRUE(Contains(pdf, "温湿度记录报告"));
    // Labels are checked together with their values, so a value printed under the wrong label
    // fails. The interval is expected as 0:10 although one step in the series is 1:10.
    for (const char* field :
         {"单位：华东医药有限公司", "存放地点：2号冷库", "记录仪名称：冷库记录仪A", "负责人：张三",
          "地址：7", "类型：温湿", "连接：COM 3", "硬件版本：H2.1", "软件版本：S3.05",
          "记录期间：2024-03-01 00:00 至 2024-03-03 06:10", "记录数：320", "记录间隔：0:10",
          "83.144 kJ/mol", "下限 2.0  上限 8.0", "生成时间：2024-03-04 09:00:00"}) {
        EXPECT_TRUE(Contains(pdf, field)) << field;
    }
}

TEST_F(PdfReport, StatisticsShowEveryFigureOfEachChannel) {
    const analysis::Analysis& a = input_->series[0].analysis;
    ASSERT_EQ(a.channels[0].missing, 1);
    ASSERT_EQ(a.channels[1].missing, 2);
    for (int c = 0; c < 2; ++c) {
        const analysis::ChannelStats& s = a.channels[std::size_t(c)];
        ASSERT_TRUE(s.min && s.max && s.mean);
        std::vector<std::string> row = {c == 0 ? "通道1 温度 (°C)" : "通道2 湿度 (%RH)",
                                        std::to_string(s.count),
                                        analysis::ValueText(s.min->value),
                                        analysis::StampText(s.min->at),
                                        analysis::ValueText(s.max->value),
                                        analysis::StampText(s.max->at),
                                        analysis::ValueText(*s.meanRounded),
                                        c == 0 ? analysis::MktText(*s.mkt) : "—",
                                        std::to_string(s.missing)};
        EXPECT_TRUE(HasRow(*pdf_, row)) << Row(row);
    }
    // The figures as a person reads them off the fixture.
    EXPECT_TRUE(HasRow(
        *pdf_, {"通道1 温度 (°C)", "319", "0.9", "2024-03-02 10:50", "9.3", "2024-03-01 05:40"}));
    EXPECT_EQ(analysis::MktText(*a.channels[0].mkt).find('.') + 3,
              analysis::MktText(*a.channels[0].mkt).size());
}

TEST_F(PdfReport, ExcursionsWithTheirDurationsPeaksAndTotals) {
    const analysis::Analysis& a = input_->series[0].analysis;
    // Three on channel 1 (from records 30, 200 and 316) and one on channel 2 (from record 120).
    ASSERT_EQ(a.excursions.size(), 4u);
    for (const analysis::Excursion& e : a.excursions) {
        std::vector<std::string> row = {e.channel == 0 ? "通道1 温度 (°C)" : "通道2 湿度 (%RH)",
                                        e.above ? "超上限" : "超下限",
                                        analysis::StampText(e.start),
                                        e.end ? analysis::StampText(*e.end) : "—",
                                        analysis::DurationText(e.duration),
                                        analysis::ValueText(e.peak.value),
                                        analysis::StampText(e.peak.at)};
        EXPECT_TRUE(HasRow(*pdf_, row)) << Row(row);
    }
    // Still out at the end: no end time.
    EXPECT_TRUE(HasRow(*pdf_, {"超上限", "2024-03-03 05:40", "—", "0:40", "8.4"}));
    // An excursion ends at the first record back in range: 30 to 34 are out, 35 is at 05:50,
    // giving 0:50. The open one above has no such record; 316 to 319 span 0:30, and the expected
    // 0:40 includes one more interval for the last record.
    EXPECT_TRUE(HasRow(*pdf_, {"超上限", "2024-03-01 05:00", "2024-03-01 05:50", "0:50", "9.3"}));
    for (int c = 0; c < 2; ++c) {
        const analysis::ChannelTotals& t = a.totals[std::size_t(c)];
        std::vector<std::string> row = {c == 0 ? "通道1 温度 (°C)" : "通道2 湿度 (%RH)",
                                        std::to_string(t.excursions),
                                        analysis::DurationText(t.outOfRange)};
        EXPECT_TRUE(HasRow(*pdf_, row)) << Row(row);
    }
}

TEST_F(PdfReport, DailyRowsAndGaps) {
    const analysis::Analysis& a = input_->series[0].analysis;
    ASSERT_EQ(a.days.size(), 3u);
    for (const analysis::Day& d : a.days) {
        char date[16];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", d.year, d.month, d.day);
        std::vector<std::string> row = {date};
        for (const analysis::DayChannel& dc : d.channels) {
            row.push_back(analysis::ValueText(dc.min));
            row.push_back(analysis::ValueText(dc.max));
            row.push_back(analysis::ValueText(dc.meanRounded));
            row.push_back(analysis::DurationText(dc.outOfRange));
        }
        EXPECT_TRUE(HasRow(*pdf_, row)) << Row(row);
    }
    ASSERT_EQ(a.gaps.size(), 1u);
    EXPECT_TRUE(HasRow(*pdf_, {"2024-03-01 16:30", "2024-03-01 17:40", "1:10"}));
}

TEST_F(PdfReport, RecordTableAndPageNumbersOnEveryPage) {
    const PdfText& pdf = *pdf_;
    // More than three pages makes sure the record table really runs over page breaks; a one-page
    // report would hardly test the footers.
    ASSERT_GT(pdf.pdfinfoPages, 3);
    // Must hold before the loop, which indexes pages by the count from pdfinfo.
    ASSERT_EQ(int(pdf.pages.size()), pdf.pdfinfoPages);
    for (int n = 1; n <= pdf.pdfinfoPages; ++n) {
        const std::string footer =
            "第 " + std::to_string(n) + " 页 / 共 " + std::to_string(pdf.pdfinfoPages) + " 页";
        EXPECT_NE(pdf.pages[std::size_t(n - 1)].find(footer), std::string::npos) << footer;
    }
    const auto& samples = input_->series[0].samples;
    // The first, one with a missing value, the one after the gap, the last.
    for (const int i : {0, 50, 100, 150, 319}) {
        const Sample& s = samples[std::size_t(i)];
        std::vector<std::string> row = {std::to_string(i + 1), analysis::ListTimeText(s.stamp),
                                        analysis::ValueText(s.values[0]),
                                        analysis::ValueText(s.values[1])};
        EXPECT_TRUE(HasRow(pdf, row)) << Row(row);
    }
    // Record 50 worked out by hand: number 51, 500 minutes after midnight is 08:20, 5.0 + (50 % 7)
    // * 0.1 is 5.1, and the emptied humidity is printed as ERR.
    EXPECT_TRUE(HasRow(pdf, {"51", "2024年03月01日08时20分", "5.1", "ERR"}));
    const std::string& last = pdf.pages.back();
    EXPECT_NE(last.find("记录人：________"), std::string::npos);
    EXPECT_NE(last.find("审核人：________"), std::string::npos);
}

// A value beyond a limit stands out in the record table with a sign that a
// black-and-white print keeps; a value in range has none.
TEST_F(PdfReport, RecordTableMarksValuesOutOfRange) {
    const PdfText& pdf = *pdf_;
    const auto& samples = input_->series[0].samples;
    const auto cells = [&](int i, const std::string& one, const std::string& two) {
        return std::vector<std::string>{std::to_string(i + 1),
                                        analysis::ListTimeText(samples[std::size_t(i)].stamp), one, two};
    };
    const auto value = [&](int i, int c) {
        return analysis::ValueText(samples[std::size_t(i)].values[std::size_t(c)]);
    };
    EXPECT_TRUE(Contains(pdf, "超限的值以红色标出：↑ 高于上限，↓ 低于下限。"));
    for (const auto& row : {cells(30, "↑ " + value(30, 0), value(30, 1)),
                            cells(203, "↓ " + value(203, 0), value(203, 1)),
                            cells(120, value(120, 0), "↑ " + value(120, 1))}) {
        EXPECT_TRUE(HasRow(pdf, row)) << Row(row);
    }
    // In range, ERR and the record just back in range: no sign.
    for (const int i : {0, 29, 35, 150, 204}) {
        const std::string stamp = analysis::ListTimeText(samples[std::size_t(i)].stamp);
        int seen = 0;
        for (const std::string& line : pdf.lines) {
            if (line.find(stamp) == std::string::npos) continue;
            ++seen;
            EXPECT_EQ(line.find("↑"), std::string::npos) << line;
            EXPECT_EQ(line.find("↓"), std::string::npos) << line;
        }
        EXPECT_EQ(seen, 1) << stamp;
    }
}

// Every page after the first names the logger, its address and the period
// in its first line; the first has the whole header block instead.
TEST_F(PdfReport, PagesAfterTheFirstRepeatTheLoggerAndThePeriod) {
    const PdfText& pdf = *pdf_;
    const analysis::Analysis& a = input_->series[0].analysis;
    const std::string header = "冷库记录仪A · 地址 7 · " + analysis::StampText(*a.first) + " 至 " +
                               analysis::StampText(*a.last);
    ASSERT_GT(pdf.pages.size(), 3u);
    for (std::size_t n = 0; n < pdf.pages.size(); ++n) {
        const std::vector<std::string> lines = Split(pdf.pages[n], '\n');
        std::string first;
        for (const std::string& line : lines) {
            if (line.find_first_not_of(' ') != std::string::npos) {
                first = Squeezed(line.substr(line.find_first_not_of(' ')));
                break;
            }
        }
        if (n == 0) {
            EXPECT_EQ(first.find(header), std::string::npos) << first;
        } else {
            EXPECT_EQ(first, header) << "page " << n + 1;
        }
    }
}

// A name too long for the line is cut at its end; the address and the period
// show whole after it.
TEST_F(ReportFiles, RunningHeaderCutsOnlyTheLoggerName) {
    ReportInput in = StandardInput();
    std::string longest;
    for (int i = 0; i < 200; ++i) longest += "库";
    in.header.loggerName = longest;
    ASSERT_FALSE(WritePdf(in, Path("long.pdf")));
    const PdfText pdf = ReadPdf(Path("long.pdf"));
    ASSERT_GT(pdf.pages.size(), 1u);
    const analysis::Analysis& a = in.series[0].analysis;
    const std::string rest =
        "… · 地址 7 · " + analysis::StampText(*a.first) + " 至 " + analysis::StampText(*a.last);
    const std::string page = Squeezed(pdf.pages[1]);
    const std::size_t at = page.find(rest);
    ASSERT_NE(at, std::string::npos) << page.substr(0, 1200);
    EXPECT_EQ(page.find("库库库库库库库库库库"), page.find_first_not_of(' '));
    EXPECT_LT(page.find("库库库库库库库库库库"), at);
}

TEST_F(ReportFiles, PdfWithoutLimitsHasNoExcursionSection) {
    const ReportInput in = StandardInput(analysis::Options{});
    // The values still go beyond 2.0 and 8.0 here, but with no limits given there is nothing to
    // exceed.
    ASSERT_FALSE(in.series[0].analysis.limitsGiven);
    ASSERT_FALSE(WritePdf(in, Path("r.pdf")));
    const PdfText pdf = ReadPdf(Path("r.pdf"));
    // These headings must be found first: the checks for absent words below would also pass on a
    // PDF whose text could not be read.
    EXPECT_TRUE(Contains(pdf, "统计"));
    EXPECT_TRUE(Contains(pdf, "每日统计"));
    for (const char* absent : {"超限", "超上限", "超下限"}) {
        EXPECT_FALSE(Contains(pdf, absent)) << absent;
    }
}

TEST_F(ReportFiles, PdfOfALabelNetworkHasASectionPerLabelAndTheAlarmColumn) {
    const ReportInput in = LabelInput();
    ASSERT_FALSE(WritePdf(in, Path("labels.pdf")));
    const PdfText pdf = ReadPdf(Path("labels.pdf"));
    EXPECT_TRUE(Contains(pdf, "类型：标签"));
    EXPECT_TRUE(Contains(pdf, "标签 1001 · 统计"));
    EXPECT_TRUE(Contains(pdf, "标签 1002 · 统计"));
    EXPECT_TRUE(
        HasRow(pdf, {"序号", "标签ID", "时间", "通道1 温度 (°C)", "通道2 湿度 (%RH)", "报警"}));
    // Row 7 is label 1002's first record; its third carries the alarm, its
    // fourth no temperature.
    EXPECT_TRUE(HasRow(pdf, {"7", "1002", "2024年05月10日08时00分", "4.0", "50.0", "否"}));
    EXPECT_TRUE(HasRow(pdf, {"9", "1002", "2024年05月10日08时10分", "5.0", "52.0", "是"}));
    EXPECT_TRUE(HasRow(pdf, {"10", "1002", "2024年05月10日08时15分", "ERR", "53.0", "否"}));
    // Six records less the one emptied temperature leave a count of 5; the minimum is the first
    // value, 4.0.
    const auto& stats = in.series[1].analysis.channels[0];
    EXPECT_TRUE(HasRow(pdf, {"通道1 温度 (°C)", "5", analysis::ValueText(stats.min->value)}));
}

// --- the workbook -----------------------------------------------------------------

TEST_F(ReportFiles, WorkbookDataSheetHasTypedCells) {
    const ReportInput in = StandardInput();
    const auto error = WriteXlsx(in, Path("r.xlsx"));
    ASSERT_FALSE(error) << *error;
    const Workbook book = ReadXlsx(Path("r.xlsx"));
    EXPECT_EQ(book.sheets, (std::vector<std::string>{"数据", "统计", "超限"}));
    ASSERT_TRUE(book.cells.count("数据"));
    // Freezing at A2 keeps what lies above it, the heading row, in view while scrolling.
    EXPECT_EQ(book.freeze.at("数据"), "A2");
    EXPECT_EQ(book.RowValues("数据", 1),
              (std::vector<std::string>{"序号", "时间", "通道1 温度 (°C)", "通道2 湿度 (%RH)"}));
    const auto& data = book.cells.at("数据");
    const auto& samples = in.series[0].samples;
    // Record i is on row i + 2, as rows count from 1 and the first holds the headings. So 319 is
    // on row 321, and row 322 must be empty. Record 34 is the peak, 50 lacks humidity and 150
    // lacks temperature.
    for (const int i : {0, 34, 50, 150, 319}) {
        const std::string row = std::to_string(i + 2);
        SCOPED_TRACE("row " + row);
        EXPECT_EQ(data.at("A" + row).value, std::to_string(i + 1));
        const Cell& time = data.at("B" + row);
        EXPECT_EQ(time.kind, "datetime");
        EXPECT_EQ(time.format, "yyyy-mm-dd hh:mm");
        EXPECT_EQ(time.value, analysis::StampText(samples[std::size_t(i)].stamp));
        for (int c = 0; c < 2; ++c) {
            // The channels start in column C, after the number and the time.
            const Cell& cell = data.at(std::string(1, char('C' + c)) + row);
            const auto& v = samples[std::size_t(i)].values[std::size_t(c)];
            if (v) {
                EXPECT_EQ(cell.kind, "number");
                EXPECT_EQ(cell.format, "0.0");
                // Compared with a tolerance because the number has passed through text in the file
                // and in the script's output.
                EXPECT_NEAR(std::stod(cell.value), *v, 1e-9);
            } else {
                EXPECT_EQ(cell.kind, "str");
                EXPECT_EQ(cell.value, "ERR");
            }
        }
    }
    EXPECT_EQ(data.count("A322"), 0u) << "one row per record";
}

TEST_F(ReportFiles, WorkbookStatisticsAndExcursionSheets) {
    const ReportInput in = StandardInput();
    ASSERT_FALSE(WriteXlsx(in, Path("r.xlsx")));
    const Workbook book = ReadXlsx(Path("r.xlsx"));
    const analysis::Analysis& a = in.series[0].analysis;

    // The header block.
    EXPECT_EQ(book.RowValues("统计", book.RowOf("统计", "单位"))[1], "华东医药有限公司");
    EXPECT_EQ(book.RowValues("统计", book.RowOf("统计", "负责人"))[1], "张三");
    EXPECT_EQ(book.RowValues("统计", book.RowOf("统计", "类型"))[1], "温湿");
    EXPECT_EQ(book.RowValues("统计", book.RowOf("统计", "记录期间")),
              (std::vector<std::string>{"记录期间", "2024-03-01 00:00", "至", "2024-03-03 06:10"}));
    EXPECT_EQ(book.RowValues("统计", book.RowOf("统计", "记录间隔")),
              (std::vector<std::string>{"记录间隔", "0:10", "10", "分钟"}));

    // The statistics: numbers with their formats, times as date-times.
    const int first = book.RowOf("统计", "通道1 温度 (°C)");
    ASSERT_GT(first, 0);
    const auto& stats = book.cells.at("统计");
    const std::string r = std::to_string(first);
    const analysis::ChannelStats& t = a.channels[0];
    EXPECT_EQ(stats.at("B" + r).value, std::to_string(t.count));
    EXPECT_EQ(stats.at("C" + r).value, "1");
    EXPECT_NEAR(std::stod(stats.at("D" + r).value), t.min->value, 1e-9);
    EXPECT_EQ(stats.at("D" + r).format, "0.0");
    EXPECT_EQ(stats.at("E" + r).kind, "datetime");
    EXPECT_EQ(stats.at("E" + r).value, analysis::StampText(t.min->at));
    EXPECT_EQ(stats.at("H" + r).format, "0.0");
    EXPECT_NEAR(std::stod(stats.at("H" + r).value), *t.meanRounded, 1e-9);
    EXPECT_EQ(stats.at("I" + r).format, "0.00");
    EXPECT_NEAR(std::stod(stats.at("I" + r).value), *t.mkt, 1e-9);
    const std::string h = std::to_string(first + 1);
    EXPECT_EQ(stats.at("A" + h).value, "通道2 湿度 (%RH)");
    EXPECT_EQ(stats.at("I" + h).value, "—") << "no MKT for %RH";
    const int gaps = book.RowOf("统计", "记录中断");
    ASSERT_GT(gaps, 0);
    EXPECT_EQ(book.RowValues("统计", gaps + 1),
              (std::vector<std::string>{"2024-03-01 16:30", "2024-03-01 17:40", "70", "1:10"}));

    // The excursions, in the analysis' order, and the totals.
    const int head = book.RowOf("超限", "通道");
    ASSERT_GT(head, 0);
    for (std::size_t i = 0; i < a.excursions.size(); ++i) {
        const analysis::Excursion& e = a.excursions[i];
        const std::vector<std::string> expected = {
            e.channel == 0 ? "通道1 温度 (°C)" : "通道2 湿度 (%RH)",
            e.above ? "超上限" : "超下限",
            analysis::StampText(e.start),
            e.end ? analysis::StampText(*e.end) : "—",
            std::to_string(e.duration),
            analysis::DurationText(e.duration),
            "peak",
            analysis::StampText(e.peak.at)};
        std::vector<std::string> values = book.RowValues("超限", head + 1 + int(i));
        ASSERT_EQ(values.size(), expected.size());
        EXPECT_NEAR(std::stod(values[6]), e.peak.value, 1e-9);
        values[6] = "peak";
        EXPECT_EQ(values, expected);
    }
    const int totals = book.RowOf("超限", "通道", head);
    ASSERT_GT(totals, 0);
    EXPECT_EQ(book.RowValues("超限", totals + 1),
              (std::vector<std::string>{"通道1 温度 (°C)", std::to_string(a.totals[0].excursions),
                                        std::to_string(a.totals[0].outOfRange),
                                        analysis::DurationText(a.totals[0].outOfRange)}));
    EXPECT_EQ(book.cells.at("超限").at("C" + std::to_string(head + 1)).kind, "datetime");

    // A channel without limits has no excursions to count, not none.
    analysis::Options oneChannel = StandardOptions();
    oneChannel.limits[1] = {};
    ASSERT_FALSE(WriteXlsx(StandardInput(oneChannel), Path("one.xlsx")));
    const Workbook one = ReadXlsx(Path("one.xlsx"));
    const int oneTotals = one.RowOf("超限", "通道", one.RowOf("超限", "通道"));
    ASSERT_GT(oneTotals, 0);
    EXPECT_EQ(one.RowValues("超限", oneTotals + 2),
              (std::vector<std::string>{"通道2 湿度 (%RH)", "—", "", "—"}));
}

// A logger whose clock was set back: the records it wrote again over the
// same minutes are in the figures, and the gaps section of both files says so.
TEST_F(ReportFiles, RepeatedStampsAreToldInTheGapsSectionOfBothFiles) {
    ReportInput in = StandardInput();
    SeriesReport& series = in.series[0];
    for (int i = 0; i < 2; ++i) {
        Sample again = series.samples[10 + std::size_t(i)];
        again.values[0] = 12.0;
        series.samples.push_back(again);
    }
    series.analysis =
        analysis::Analyze(series.samples, analysis::ChannelQuantities(in.logger.kind), in.options);
    ASSERT_EQ(series.analysis.repeatedStamps, 2);
    const std::string pdf = Path("repeated.pdf"), xlsx = Path("repeated.xlsx");
    ASSERT_FALSE(WritePdf(in, pdf));
    ASSERT_FALSE(WriteXlsx(in, xlsx));
    EXPECT_TRUE(Contains(ReadPdf(pdf), "存在重复时间的记录 2 条。"));
    const Workbook book = ReadXlsx(xlsx);
    const int note = book.RowOf("统计", "存在重复时间的记录 2 条");
    EXPECT_GT(note, 0);
    EXPECT_EQ(book.RowOf("统计", "记录中断"), note + 1);
    // Without repeated stamps there is no such line.
    const std::string plainPdf = Path("plain.pdf"), plainXlsx = Path("plain.xlsx");
    ASSERT_FALSE(WritePdf(StandardInput(), plainPdf));
    ASSERT_FALSE(WriteXlsx(StandardInput(), plainXlsx));
    EXPECT_FALSE(Contains(ReadPdf(plainPdf), "存在重复时间的记录"));
    EXPECT_EQ(ReadXlsx(plainXlsx).RowOf("统计", "存在重复时间的记录 2 条"), 0);
}

TEST_F(ReportFiles, WorkbookWithoutLimitsSaysSo) {
    ASSERT_FALSE(WriteXlsx(StandardInput(analysis::Options{}), Path("r.xlsx")));
    const Workbook book = ReadXlsx(Path("r.xlsx"));
    EXPECT_EQ(book.RowValues("超限", 1), (std::vector<std::string>{"未设定上下限"}));
    // The sheet still exists, but without a table: RowOf gives 0 when no heading is found.
    EXPECT_EQ(book.RowOf("超限", "通道"), 0);
}

TEST_F(ReportFiles, WorkbookOfALabelNetworkHasTheLabelAndAlarmColumns) {
    ASSERT_FALSE(WriteXlsx(LabelInput(), Path("labels.xlsx")));
    const Workbook book = ReadXlsx(Path("labels.xlsx"));
    EXPECT_EQ(book.RowValues("数据", 1),
              (std::vector<std::string>{"序号", "标签ID", "时间", "通道1 温度 (°C)",
                                        "通道2 湿度 (%RH)", "报警"}));
    // Row 10 is record 9, the third of the second label. The numbers read "5" and "52" because the
    // script prints stored values, not how the number format would show them.
    EXPECT_EQ(book.RowValues("数据", 10),
              (std::vector<std::string>{"9", "1002", "2024-05-10 08:10", "5", "52", "是"}));
    // The label column moves the channels one to the right, so channel 1 is in D here, not in C.
    EXPECT_EQ(book.cells.at("数据").at("D11").value, "ERR");
    EXPECT_GT(book.RowOf("统计", "标签 1002"), 0);
    EXPECT_GT(book.RowOf("超限", "标签 1002"), 0);
}

// A source that hands over the samples `held` holds, as the archive would;
// after `failAfter` samples it fails with "读取中断".
SampleSource SourceOf(const ReportInput& held, std::size_t failAfter = SIZE_MAX) {
    return [&held, failAfter](const SampleSink& sink) -> std::optional<std::string> {
        std::vector<std::string> labels;
        for (const SeriesReport& s : held.series) labels.push_back(s.label);
        if (!sink.begin(labels))
            return std::nullopt;
        std::size_t handed = 0;
        for (std::size_t i = 0; i < held.series.size(); ++i) {
            for (const Sample& sample : held.series[i].samples) {
                if (handed++ == failAfter)
                    return std::string("读取中断");
                if (!sink.sample(i, sample))
                    return std::nullopt;
            }
        }
        return std::nullopt;
    };
}

// The report without its series, as a front end has it before reading them.
ReportInput WithoutSeries(const ReportInput& in) {
    ReportInput head = in;
    head.series.clear();
    return head;
}

void ExpectSameCells(const Workbook& a, const Workbook& b) {
    EXPECT_EQ(a.sheets, b.sheets);
    EXPECT_EQ(a.freeze, b.freeze);
    ASSERT_EQ(a.cells.size(), b.cells.size());
    for (const auto& [sheet, cells] : a.cells) {
        const auto& other = b.cells.at(sheet);
        EXPECT_EQ(cells.size(), other.size()) << sheet;
        for (const auto& [at, cell] : cells) {
            const auto it = other.find(at);
            ASSERT_NE(it, other.end()) << sheet << " " << at;
            EXPECT_EQ(std::tie(cell.kind, cell.format, cell.value),
                      std::tie(it->second.kind, it->second.format, it->second.value))
                << sheet << " " << at;
        }
    }
}

// A workbook whose rows come from a source as they are read is the workbook
// of the same series held in memory, cell by cell, and leaves the caller
// the series' figures.
TEST_F(ReportFiles, StreamedWorkbookIsTheHeldOne) {
    for (const ReportInput& held : {StandardInput(), LabelInput()}) {
        SCOPED_TRACE(held.header.loggerName);
        ASSERT_FALSE(WriteXlsx(held, Path("held.xlsx")));
        ReportInput streamed = WithoutSeries(held);
        const auto error = WriteXlsx(streamed, SourceOf(held), Path("streamed.xlsx"));
        ASSERT_FALSE(error) << *error;
        ExpectSameCells(ReadXlsx(Path("streamed.xlsx")), ReadXlsx(Path("held.xlsx")));
        ASSERT_EQ(streamed.series.size(), held.series.size());
        for (std::size_t i = 0; i < held.series.size(); ++i) {
            EXPECT_EQ(streamed.series[i].label, held.series[i].label);
            EXPECT_TRUE(streamed.series[i].samples.empty());
            EXPECT_EQ(streamed.series[i].analysis.records, held.series[i].analysis.records);
            EXPECT_EQ(streamed.series[i].analysis.excursions, held.series[i].analysis.excursions);
            EXPECT_EQ(streamed.series[i].analysis.channels[0].mean,
                      held.series[i].analysis.channels[0].mean);
        }
    }
}

// A source that fails part way: its reason, and the file that was there
// before stays as it was, nothing beside it.
TEST_F(ReportFiles, StreamedWorkbookWhoseSourceFailsKeepsTheOldFile) {
    const ReportInput held = StandardInput();
    for (const std::size_t failAfter : {std::size_t{0}, std::size_t{200}}) {
        SCOPED_TRACE(failAfter);
        std::ofstream(Path("r.xlsx")) << "the report of yesterday";
        ReportInput streamed = WithoutSeries(held);
        const auto error = WriteXlsx(streamed, SourceOf(held, failAfter), Path("r.xlsx"));
        EXPECT_EQ(error, std::optional<std::string>("读取中断"));
        std::ifstream back(Path("r.xlsx"));
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(back)), {}), "the report of yesterday");
        EXPECT_EQ(Listing(), (std::vector<std::string>{"r.xlsx"}));
    }
}

// What is written to stderr while the rows are handed over (the archive's
// wait notice, another thread's lines) reaches stderr: only the library's
// own calls are held quiet, never the stream.
TEST_F(ReportFiles, StderrStaysOpenWhileTheRowsAreStreamed) {
    const ReportInput held = StandardInput();
    const SampleSource inner = SourceOf(held);
    const SampleSource talking = [&inner](const SampleSink& sink) {
        SampleSink relay = sink;
        std::size_t handed = 0;
        relay.sample = [&sink, &handed](std::size_t series, const Sample& sample) {
            if (handed++ == 5) {
                const std::string notice = "正在等待档案 (test)\n";
                EXPECT_EQ(::write(STDERR_FILENO, notice.data(), notice.size()),
                          ssize_t(notice.size()));
            }
            return sink.sample(series, sample);
        };
        return inner(relay);
    };
    ReportInput streamed = WithoutSeries(held);
    ::testing::internal::CaptureStderr();
    const auto error = WriteXlsx(streamed, talking, Path("r.xlsx"));
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(printed, "正在等待档案 (test)\n");
}

// A sheet the library refuses to write (a label longer than a cell can hold)
// fails with the operator's file named, and the old file stays.
TEST_F(ReportFiles, SheetWriteFailureNamesTheFile) {
    ReportInput held = LabelInput();
    held.series[0].label = std::string(40000, 'L');
    std::ofstream(Path("r.xlsx")) << "the report of yesterday";
    ReportInput streamed = WithoutSeries(held);
    ::testing::internal::CaptureStderr();
    const auto error = WriteXlsx(streamed, SourceOf(held), Path("r.xlsx"));
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->rfind("无法写入 " + Path("r.xlsx") + "：", 0), 0u) << *error;
    EXPECT_EQ(printed, "");
    std::ifstream back(Path("r.xlsx"));
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(back)), {}), "the report of yesterday");
}

// ReadSeries: the series of a source with their figures, the samples kept
// only when asked for; a failing source says why.
TEST(ReportInputRead, SeriesAndFiguresFromASource) {
    const ReportInput held = LabelInput();
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        ReportInput in = WithoutSeries(held);
        ASSERT_FALSE(ReadSeries(in, SourceOf(held), keep));
        ASSERT_EQ(in.series.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(in.series[i].label, held.series[i].label);
            EXPECT_EQ(in.series[i].samples.size(), keep ? held.series[i].samples.size() : 0u);
            EXPECT_EQ(in.series[i].analysis.first, held.series[i].analysis.first);
            EXPECT_EQ(in.series[i].analysis.channels[0].missing,
                      held.series[i].analysis.channels[0].missing);
            EXPECT_EQ(in.series[i].analysis.channels[0].mkt, held.series[i].analysis.channels[0].mkt);
        }
        // The figures the documents take from the series as a whole.
        EXPECT_EQ(ReportRecordCount(in), ReportRecordCount(held));
        EXPECT_EQ(ReportPeriod(in)->from, ReportPeriod(held)->from);
        EXPECT_EQ(ReportPeriod(in)->to, ReportPeriod(held)->to);
    }
    ReportInput in = WithoutSeries(held);
    EXPECT_EQ(ReadSeries(in, SourceOf(held, 3), true), std::optional<std::string>("读取中断"));
}

// Inputs at the edges: a one-channel logger, a period without records, a
// report without any series. Both files are written and say what there is.
TEST_F(ReportFiles, EdgeInputsGiveWholeFiles) {
    ReportInput single = StandardInput();
    single.logger.kind = protocol::LoggerKind::SingleTemperature;
    for (Sample& s : single.series[0].samples) s.values[1].reset();
    // The stored analysis came from two channels and full samples, so it is computed again after
    // both were changed.
    single.series[0].analysis = analysis::Analyze(
        single.series[0].samples, {analysis::Quantity::Temperature}, single.options);
    ReportInput empty = StandardInput();
    empty.series[0].samples.clear();
    empty.series[0].analysis =
        analysis::Analyze({}, analysis::ChannelQuantities(empty.logger.kind), empty.options);
    // With no records to take a period from, the requested one is given explicitly and is what the
    // report has to show.
    empty.from = At(2024, 4, 1, 0, 0);
    empty.to = At(2024, 4, 2, 0, 0);
    ReportInput none = StandardInput();
    // Neither records nor a requested period: the period is expected as a dash, yet the data sheet
    // still has headings for both channels.
    none.series.clear();
    struct Case {
        const char* what;
        const ReportInput* input;
        std::vector<std::string> dataHeader;
        const char* period;
    };
    const Case cases[] = {
        {"single",
         &single,
         {"序号", "时间", "通道1 温度 (°C)"},
         "2024-03-01 00:00 至 2024-03-03 06:10"},
        {"empty",
         &empty,
         {"序号", "时间", "通道1 温度 (°C)", "通道2 湿度 (%RH)"},
         "2024-04-01 00:00 至 2024-04-02 00:00"},
        {"none", &none, {"序号", "时间", "通道1 温度 (°C)", "通道2 湿度 (%RH)"}, "记录期间：—"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string pdfPath = Path(std::string(c.what) + ".pdf");
        const std::string xlsxPath = Path(std::string(c.what) + ".xlsx");
        const auto pdfError = WritePdf(*c.input, pdfPath);
        ASSERT_FALSE(pdfError) << *pdfError;
        const auto xlsxError = WriteXlsx(*c.input, xlsxPath);
        ASSERT_FALSE(xlsxError) << *xlsxError;
        const PdfText pdf = ReadPdf(pdfPath);
        EXPECT_TRUE(Contains(pdf, c.period));
        EXPECT_TRUE(Contains(pdf, "第 1 页 / 共 " + std::to_string(pdf.pdfinfoPages) + " 页"));
        EXPECT_TRUE(Contains(pdf, "审核人：________"));
        // The single-channel input still carries a humidity limit in its options, so this also
        // fails if that unused limit is printed.
        EXPECT_EQ(Contains(pdf, "通道2"), c.input != &single);
        const Workbook book = ReadXlsx(xlsxPath);
        EXPECT_EQ(book.RowValues("数据", 1), c.dataHeader);
        EXPECT_EQ(book.sheets.size(), 3u);
    }
}

// --- failures and replacing ----------------------------------------------------------

using Writer = std::optional<std::string> (*)(const ReportInput&, const std::string&);
struct Format {
    const char* name;
    Writer write;
};
// The name doubles as the file extension in the tests below, which run the same checks on both
// writers.
const Format kFormats[] = {{"pdf", &WritePdf}, {"xlsx", &WriteXlsx}};

TEST_F(ReportFiles, UnwritableDestinationIsAnErrorAndLeavesNoFile) {
    const ReportInput in = StandardInput();
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // it is used as a parent folder in a path.
    std::ofstream(Path("plain")) << "not a folder";
    fs::create_directory(dir_ / "locked");
    // Read and search without write: the folder can still be listed by is_empty below, but nothing
    // can be created in it.
    fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    struct Case {
        const char* what;
        std::string path;
    };
    std::vector<Case> cases = {{"missing folder", Path("no/such/folder/r")},
                               {"parent is a file", Path("plain/r")},
                               {"no name", ""}};
    // Root writes into a read-only folder anyway.
    if (::access((dir_ / "locked").c_str(), W_OK) != 0) {
        cases.push_back({"read-only folder", Path("locked/r")});
    }
    for (const Format& f : kFormats) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(f.name) + ": " + c.what);
            // The empty path stays empty; with an extension added it would name a valid file in
            // the working directory.
            const std::string path = c.path.empty() ? c.path : c.path + "." + f.name;
            const auto error = f.write(in, path);
            ASSERT_TRUE(error.has_value());
            EXPECT_FALSE(error->empty());
        }
        // The two entries made above and nothing more, so a failed write has not left a temporary
        // file either.
        EXPECT_EQ(Listing(), (std::vector<std::string>{"locked", "plain"}));
        EXPECT_TRUE(fs::is_empty(dir_ / "locked"));
    }
}

// A write that fails part way (the file size limit stands in for a full
// disk) is an error, and the file that was there before stays as it was.
TEST_F(ReportFiles, WriteFailingPartWayKeepsTheOldFile) {
    const ReportInput in = StandardInput();
    std::signal(SIGXFSZ, SIG_IGN);
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        const std::string path = Path(std::string("r.") + f.name);
        std::ofstream(path) << "the report of yesterday";
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit tight = old;
        tight.rlim_cur = 4096;
        ::setrlimit(RLIMIT_FSIZE, &tight);
        ::testing::internal::CaptureStderr();
        const auto error = f.write(in, path);
        const std::string printed = ::testing::internal::GetCapturedStderr();
        ::setrlimit(RLIMIT_FSIZE, &old);
        ASSERT_TRUE(error.has_value());
        // One message, naming the operator's file and not the temporary one
        // beside it; the library prints nothing of its own.
        EXPECT_NE(error->find(path), std::string::npos) << *error;
        EXPECT_EQ(error->find(".tmp-"), std::string::npos) << *error;
        EXPECT_EQ(printed, "");
        if (std::string(f.name) == "xlsx") {
            EXPECT_NE(error->find(std::strerror(EFBIG)), std::string::npos) << *error;
        }
        std::ifstream back(path);
        std::string content((std::istreambuf_iterator<char>(back)), {});
        EXPECT_EQ(content, "the report of yesterday");
        EXPECT_EQ(Listing(), (std::vector<std::string>{path.substr(path.rfind('/') + 1)}));
        fs::remove(path);
    }
    std::signal(SIGXFSZ, SIG_DFL);
}

TEST_F(ReportFiles, ExistingFileIsReplacedWhole) {
    const ReportInput in = StandardInput();
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        const std::string path = Path(std::string("r.") + f.name);
        // 8 << 20 is 8388608 bytes, more than the new report should need. If the report were
        // written over the start without cutting the rest, the size and the run of x below would
        // show it.
        std::ofstream(path) << std::string(8 << 20, 'x');
        ::chmod(path.c_str(), 0640);
        ASSERT_FALSE(f.write(in, path));
        std::ifstream back(path, std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(back)), {});
        EXPECT_LT(content.size(), std::size_t(8 << 20));
        // Eight in a row, since a single x can well occur in compressed data.
        EXPECT_EQ(content.find("xxxxxxxx"), std::string::npos);
        EXPECT_EQ(Listing(), (std::vector<std::string>{std::string("r.") + f.name}));
        // The mode 0640 set above must carry over to the new file. Masking with perms::all leaves
        // just the owner, group and other bits.
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        if (std::string(f.name) == "pdf") {
            EXPECT_EQ(content.rfind("%PDF-", 0), 0u);
            EXPECT_GT(ReadPdf(path).pdfinfoPages, 1);
        } else {
            EXPECT_EQ(ReadXlsx(path).sheets.size(), 3u);
        }
        fs::remove(path);
    }
}

// A header field the files cannot hold is refused before anything is
// written: bytes that are not UTF-8 (the workbook's XML would be corrupt),
// control characters, more characters than the header block has room for.
TEST_F(ReportFiles, HeaderFieldsTheFilesCannotHoldAreRefused) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<FieldProblem> problem;
    };
    const std::string han = "库";  // three bytes, one character
    std::string longest;
    for (std::size_t i = 0; i < kHeaderFieldMaxChars; ++i) longest += han;
    const Case cases[] = {
        {"plain", "华东医药 Ltd. 2号", std::nullopt},
        {"as long as allowed", longest, std::nullopt},
        {"one character more", longest + "x", FieldProblem::TooLong},
        {"ten thousand", std::string(10000, 'A'), FieldProblem::TooLong},
        {"stray byte", "冷库\xff", FieldProblem::InvalidUtf8},
        {"cut sequence", std::string("冷").substr(0, 2), FieldProblem::InvalidUtf8},
        {"overlong slash", "\xc0\xaf", FieldProblem::InvalidUtf8},
        {"surrogate", "\xed\xa0\x80", FieldProblem::InvalidUtf8},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", FieldProblem::InvalidUtf8},
        {"four bytes", "\xf0\x9f\x8c\xa1", std::nullopt},
        {"line feed", "a\nb", FieldProblem::ControlCharacter},
        {"escape", "a\x1b[31m", FieldProblem::ControlCharacter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CheckHeaderField(c.text), c.problem);
        if (!c.problem) {
            continue;
        }
        ReportInput in = StandardInput();
        in.header.storageLocation = c.text;
        const auto message = CheckHeader(in.header);
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(message->rfind("存放地点", 0), 0u) << *message;
        for (const Format& f : kFormats) {
            const std::string path = Path(std::string("r.") + f.name);
            EXPECT_EQ(f.write(in, path), message) << f.name;
            EXPECT_FALSE(fs::exists(path)) << f.name;
        }
    }
}

// --- the chart ----------------------------------------------------------------------

// The chart drawn into an image as into the PDF (10 pixels a millimetre, no
// antialiasing so that every line keeps its colour).
class ChartPicture : public ReportFiles {
  protected:
    static constexpr double kPxPerMm = 10.0;

    QImage Draw(const ReportInput& in, const char* name) {
        // The PDF's own path makes the application the chart's fonts need.
        const auto error = WritePdf(in, Path(std::string(name) + ".pdf"));
        EXPECT_FALSE(error) << *error;
        QImage image(int(180 * kPxPerMm), int(85 * kPxPerMm), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        QFont font(QStringLiteral("WenQuanYi Zen Hei"));
        font.setPixelSize(int(3 * kPxPerMm));
        p.setFont(font);
        const SeriesReport& s = in.series.at(0);
        ChartInput chart;
        chart.samples = &s.samples;
        chart.analysis = &s.analysis;
        chart.quantities = ReportQuantities(in);
        chart.options = &in.options;
        chart.from = *s.analysis.first;
        chart.to = *s.analysis.last;
        DrawChart(p, QRectF(0, 0, image.width(), image.height()), kPxPerMm, chart);
        p.end();
        if (const char* shots = std::getenv("RAVEX_SHOT_DIR")) {
            fs::copy_file(Path(std::string(name) + ".pdf"), fs::path(shots) / (std::string(name) + ".pdf"),
                          fs::copy_options::overwrite_existing);
            image.save(QString::fromLocal8Bit(shots) + QStringLiteral("/chart_") + QString::fromLatin1(name) +
                       QStringLiteral(".png"));
        }
        return image;
    }
    // The rows holding at least `least` pixels of exactly `colour`.
    static std::vector<int> RowsOf(const QImage& image, const analysis::Rgb& colour, int least = 1) {
        std::vector<int> rows;
        const QRgb wanted = qRgb(colour.red, colour.green, colour.blue);
        for (int y = 0; y < image.height(); ++y) {
            int n = 0;
            for (int x = 0; x < image.width(); ++x) n += image.pixel(x, y) == wanted ? 1 : 0;
            if (n >= least) rows.push_back(y);
        }
        return rows;
    }
    // The plot's frame: the lowest and the highest rows mostly black.
    static std::pair<int, int> FrameRows(const QImage& image) {
        std::vector<int> rows;
        for (int y = 0; y < image.height(); ++y) {
            int n = 0;
            for (int x = 0; x < image.width(); ++x) n += qGray(image.pixel(x, y)) < 40 ? 1 : 0;
            if (n > image.width() / 2) rows.push_back(y);
        }
        EXPECT_FALSE(rows.empty());
        return rows.empty() ? std::pair{0, 0} : std::pair{rows.front(), rows.back()};
    }
};

ReportInput ChartInputOf(std::vector<Sample> samples, const analysis::Options& options) {
    ReportInput in = StandardInput(options);
    in.series[0].samples = std::move(samples);
    in.series[0].analysis =
        analysis::Analyze(in.series[0].samples, analysis::ChannelQuantities(in.logger.kind), options);
    return in;
}

// A limit on the lowest or highest value still shows inside the plot, in
// its own colour, and the legend marks every limit in its line's colour.
TEST_F(ChartPicture, EveryLimitLineShowsInsideThePlotAndInTheLegend) {
    std::vector<Sample> samples;
    for (int i = 0; i < 60; ++i) {
        Sample s;
        s.stamp = At(2024, 3, 1, 0, 0) + 10 * i;
        s.values = {2.0 + (i % 7), 60.0};  // 2.0 … 8.0
        samples.push_back(s);
    }
    analysis::Options options;
    options.limits[0] = {2.0, 8.0};  // on the lowest and the highest value
    const QImage image = Draw(ChartInputOf(samples, options), "limits_at_the_ends");
    const auto [frameTop, frameBottom] = FrameRows(image);
    ASSERT_LT(frameTop + 100, frameBottom);
    const std::vector<int> lower = RowsOf(image, analysis::kLowerLimitColour, 50);
    const std::vector<int> upper = RowsOf(image, analysis::kUpperLimitColour, 50);
    ASSERT_FALSE(lower.empty());
    ASSERT_FALSE(upper.empty());
    // The line in the plot, clear of the frame by a millimetre at least.
    EXPECT_GT(lower.front(), frameTop + kPxPerMm);
    EXPECT_LT(lower.front(), frameBottom - kPxPerMm);
    EXPECT_GT(upper.front(), frameTop + kPxPerMm);
    EXPECT_LT(upper.front(), frameBottom - kPxPerMm);
    // And the marks of the legend, below the plot, in the same colours.
    EXPECT_GT(lower.back(), frameBottom);
    EXPECT_GT(upper.back(), frameBottom);
    // The channel's line in the colour the window's chart gives channel 1.
    EXPECT_FALSE(RowsOf(image, analysis::kChannelColours[0], 20).empty());
    // Channel 2 has no limits: its totals are not "0 / 0:00" but none.
    const PdfText pdf = ReadPdf(Path("limits_at_the_ends.pdf"));
    EXPECT_TRUE(HasRow(pdf, {"通道1 温度 (°C)", "0", "0:00"}));
    EXPECT_TRUE(HasRow(pdf, {"通道2 湿度 (%RH)", "—", "—"}));
}

// A single record is a dot in the middle of the plot, not a speck at its
// edge; channel 2's a ring around channel 1's, so both show.
TEST_F(ChartPicture, OneRecordIsADot) {
    Sample s;
    s.stamp = At(2024, 3, 1, 12, 0);
    s.values = {5.0, 60.0};
    const QImage image = Draw(ChartInputOf({s}, analysis::Options{}), "one_record");
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        const QRgb colour = qRgb(analysis::kChannelColours[std::size_t(c)].red,
                                 analysis::kChannelColours[std::size_t(c)].green,
                                 analysis::kChannelColours[std::size_t(c)].blue);
        int n = 0;
        long sumX = 0;
        const auto [frameTop, frameBottom] = FrameRows(image);
        for (int y = frameTop; y < frameBottom; ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixel(x, y) == colour) {
                    ++n;
                    sumX += x;
                }
            }
        }
        // About a disc of 1.4 mm, or a ring around it.
        EXPECT_GT(n, int(0.5 * 3.14 * 0.7 * 0.7 * kPxPerMm * kPxPerMm));
        ASSERT_GT(n, 0);
        const double middle = double(sumX) / n / image.width();
        EXPECT_GT(middle, 0.35);
        EXPECT_LT(middle, 0.65);
    }
}

// Ten-minute records, then hourly ones: one line, a change of interval is
// no gap; it breaks only where the figures find a gap (ten hours without a record).
TEST_F(ChartPicture, TheLineBreaksAtTheFiguresGapsOnly) {
    std::vector<Sample> samples;
    const Minutes start = At(2024, 3, 1, 0, 0);
    const auto add = [&](Minutes at) {
        Sample s;
        s.stamp = start + at;
        s.values = {5.0 + double(samples.size() % 3) * 0.5, std::nullopt};
        samples.push_back(s);
    };
    for (int i = 0; i < 72; ++i) add(10 * i);             // 0:00 … 11:50
    for (int i = 0; i < 24; ++i) add(720 + 60 * i);       // hourly to 35:00
    for (int i = 0; i < 6; ++i) add(2100 + 600 + 60 * i); // after the gap, to 50:00
    const ReportInput in = ChartInputOf(samples, analysis::Options{});
    ASSERT_EQ(in.series[0].analysis.gaps, (std::vector<analysis::Gap>{{start + 2100, 600}}));
    const QImage image = Draw(in, "interval_change");
    const auto [frameTop, frameBottom] = FrameRows(image);
    // The plot's left and right edges: the columns mostly black between those rows.
    std::vector<int> edges;
    for (int x = 0; x < image.width(); ++x) {
        int n = 0;
        for (int y = frameTop; y <= frameBottom; ++y) n += qGray(image.pixel(x, y)) < 40 ? 1 : 0;
        if (n > (frameBottom - frameTop) / 2) edges.push_back(x);
    }
    ASSERT_GE(edges.size(), 2u);
    const int left = edges.front(), right = edges.back();
    const QRgb blue = qRgb(analysis::kChannelColours[0].red, analysis::kChannelColours[0].green,
                           analysis::kChannelColours[0].blue);
    // The share of the columns between two stamps that hold channel 1's colour.
    const auto drawn = [&](Minutes from, Minutes to) {
        const int x0 = left + int((right - left) * double(from) / 3000.0);
        const int x1 = left + int((right - left) * double(to) / 3000.0);
        int columns = 0;
        for (int x = x0; x < x1; ++x) {
            for (int y = frameTop + 1; y < frameBottom; ++y) {
                if (image.pixel(x, y) == blue) {
                    ++columns;
                    break;
                }
            }
        }
        return double(columns) / double(x1 - x0);
    };
    EXPECT_GT(drawn(750, 2070), 0.95) << "the hourly records are a line";
    EXPECT_EQ(drawn(2130, 2670), 0.0) << "the gap is no line";
    EXPECT_GT(drawn(2730, 2970), 0.95);
}

// The chart as it comes out of the written PDF (rendered by poppler, not
// painted here): the legend under the plot marks both channels and every
// limit in its own colour.
TEST_F(ChartPicture, TheWrittenPageShowsTheLegendInItsColours) {
    std::vector<Sample> samples;
    for (int i = 0; i < 60; ++i) {
        Sample s;
        s.stamp = At(2024, 3, 1, 0, 0) + 10 * i;
        s.values = {2.0 + (i % 7), 55.0 + (i % 5)};
        samples.push_back(s);
    }
    analysis::Options options;
    options.limits[0] = {2.0, 8.0};
    options.limits[1] = {std::nullopt, 58.0};
    const std::string pdf = Path("legend.pdf");
    ASSERT_FALSE(WritePdf(ChartInputOf(samples, options), pdf));
    constexpr int kDpi = 100;
    ASSERT_EQ(report::Run("pdftoppm -r " + std::to_string(kDpi) + " -png " + Quote(pdf) + " " + Quote(Path("page"))).status,
              0);
    const double pxPerMm = kDpi / 25.4;
    const auto near = [](QRgb p, const analysis::Rgb& c) {
        return std::abs(qRed(p) - c.red) + std::abs(qGreen(p) - c.green) + std::abs(qBlue(p) - c.blue) < 40;
    };
    // The page with the most of channel 1's colour is the chart's.
    QImage page;
    int most = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        if (entry.path().extension() != ".png") continue;
        QImage image(QString::fromStdString(entry.path().string()));
        image = image.convertToFormat(QImage::Format_RGB32);
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) n += near(image.pixel(x, y), analysis::kChannelColours[0]);
        if (n > most) most = n, page = image;
    }
    ASSERT_FALSE(page.isNull());
    if (const char* shots = std::getenv("RAVEX_SHOT_DIR"))
        page.save(QString::fromLocal8Bit(shots) + QStringLiteral("/chart_page.png"));
    // The lowest row holding a stretch of each colour: the legend's marks,
    // one or two rows of them just under the plot.
    const std::vector<std::pair<const char*, analysis::Rgb>> colours = {
        {"channel 1", analysis::kChannelColours[0]},
        {"channel 2", analysis::kChannelColours[1]},
        {"upper", analysis::kUpperLimitColour},
        {"lower", analysis::kLowerLimitColour}};
    std::vector<int> lowest;
    for (const auto& [name, colour] : colours) {
        int row = -1;
        for (int y = 0; y < page.height(); ++y) {
            int n = 0;
            for (int x = 0; x < page.width(); ++x) n += near(page.pixel(x, y), colour);
            if (n >= int(3 * pxPerMm)) row = y;
        }
        EXPECT_GE(row, 0) << name << " is not on the page";
        lowest.push_back(row);
    }
    const auto [low, high] = std::minmax_element(lowest.begin(), lowest.end());
    EXPECT_LT(*high - *low, int(12 * pxPerMm)) << "a colour lacks its mark in the legend";
}

// The window's process has a QGuiApplication; ravexctl's none (the report
// makes one). A process with only a QCoreApplication cannot draw a PDF: that
// is an error, not a crash. Run in a fresh process, before any other
// application exists.
[[noreturn]] void WritePdfUnderCoreApplication() {
    // The count and the argument array are locals declared before the application because
    // QCoreApplication keeps referring to them for as long as it lives.
    int argc = 1;
    char name[] = "core";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const std::string path = "/tmp/ravex_core_only.pdf";
    const auto error = WritePdf(StandardInput(), path);
    // EXPECT_EXIT matches its pattern against the standard error of the child process, so the
    // message has to be printed there.
    std::fprintf(stderr, "%s\n", error ? error->c_str() : "written");
    // Code 0 requires both an error and no file at the path. _Exit ends the process at once,
    // without running destructors or exit handlers.
    std::_Exit(error && !fs::exists(path) ? 0 : 1);
}

TEST(PdfApplication, OnlyACoreApplicationIsAnError) {
    // In this style the child starts the test program anew and runs just this test up to the
    // statement, so it does not inherit an application object that earlier tests caused to be
    // made.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both must hold: exit code 0, and a message naming the application class that is needed.
    EXPECT_EXIT(WritePdfUnderCoreApplication(), ::testing::ExitedWithCode(0), "QGuiApplication");
}

// Humidity 53.2 and 54.1: a mean of exactly 53.65, whose nearest double
// is 53.6499…; the statistics and the day row show it rounded half away
// from zero, 53.7, not the double's 53.6.
TEST_F(ReportFiles, PdfMeansRoundFromTheExactTenths) {
    ReportInput in = StandardInput(analysis::Options{});
    SeriesReport& series = in.series[0];
    series.samples = {{At(2024, 6, 1, 8, 0), {5.0, 53.2}, {}},
                      {At(2024, 6, 1, 8, 10), {5.0, 54.1}, {}}};
    series.analysis = analysis::Analyze(
        series.samples, analysis::ChannelQuantities(in.logger.kind), in.options);
    ASSERT_EQ(analysis::ValueText(*series.analysis.channels[1].mean), "53.6");  // the trap
    ASSERT_FALSE(WritePdf(in, Path("means.pdf")));
    const PdfText pdf = ReadPdf(Path("means.pdf"));
    EXPECT_TRUE(HasRow(pdf, {"53.2", "2024-06-01 08:00", "54.1", "2024-06-01 08:10", "53.7"}));
    EXPECT_TRUE(HasRow(pdf, {"2024-06-01", "5.0", "5.0", "5.0", "53.2", "54.1", "53.7"}));
}

}  // namespace
}  // namespace ravex::report

namespace ravex::report {
namespace {

// The content hash is of what the report says: not of when it was made nor
// of its signatures, but of every header field, option and sample.
TEST(ReportContent, HashChangesWithWhatTheReportSaysOnly) {
    const ReportInput base = StandardInput();
    const std::string hash = ReportContentSha256(base);
    ASSERT_EQ(hash.size(), 64u);
    ReportInput later = base;
    later.generatedAt = "2030-01-01 00:00:00";
    later.signatures = std::vector<PrintedSignature>{{"审核", "张三", "qa1", "supervisor", "2030-01-01 00:00:00 +08:00"}};
    EXPECT_EQ(ReportContentSha256(later), hash);

    struct Change {
        const char* what;
        std::function<void(ReportInput&)> change;
    };
    const std::vector<Change> changes = {
        {"a value by a tenth", [](ReportInput& in) { *in.series[0].samples[3].values[0] += 0.1; }},
        {"a sample left out", [](ReportInput& in) { in.series[0].samples.pop_back(); }},
        {"a stamp by a minute", [](ReportInput& in) { in.series[0].samples[2].stamp += 1; }},
        {"a humidity value gone", [](ReportInput& in) { in.series[0].samples[1].values[1].reset(); }},
        {"the company", [](ReportInput& in) { in.header.company += "x"; }},
        {"an upper limit", [](ReportInput& in) { in.options.limits[0].upper = 9.0; }},
        {"ΔH", [](ReportInput& in) { in.options.activationEnergyKj = 84.0; }},
        {"the period's start", [](ReportInput& in) { in.from = At(2024, 1, 1, 0, 0); }},
        {"the logger's address", [](ReportInput& in) { in.logger.address = 8; }},
        // Fields that only a separator would tell apart.
        {"text moved between fields", [](ReportInput& in) {
             in.header.storageLocation = in.header.company + in.header.storageLocation;
             in.header.company.clear();
         }},
    };
    for (const Change& c : changes) {
        ReportInput changed = base;
        c.change(changed);
        EXPECT_NE(ReportContentSha256(changed), hash) << c.what;
    }
}

// Controlled mode: the signatures in place of the blank lines, oldest first,
// the content hash printed, and both in the file's XMP metadata, read back.
TEST_F(ReportFiles, ControlledModePrintsTheSignaturesAndTheContentHash) {
    ReportInput in = StandardInput();
    const std::vector<PrintedSignature> signatures = {
        {"记录", "王五", "op1", "operator", "2024-03-05 09:00:00 +08:00"},
        {"审核", "张三", "qa1", "supervisor", "2024-03-05 10:00:00 +08:00"},
    };
    in.signatures = signatures;
    ASSERT_FALSE(WritePdf(in, Path("signed.pdf")));
    const std::string text = report::Run("pdftotext -layout " + Quote(Path("signed.pdf")) + " -").text;
    const std::string hash = ReportContentSha256(in);
    EXPECT_NE(text.find("报告内容校验码 " + hash), std::string::npos) << text;
    const std::size_t first = text.find("记录：王五（op1） 2024-03-05 09:00:00 +08:00");
    const std::size_t second = text.find("审核：张三（qa1） 2024-03-05 10:00:00 +08:00");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, second);
    EXPECT_EQ(text.find("________"), std::string::npos);

    const std::string xmp = report::Run("pdfinfo -meta " + Quote(Path("signed.pdf"))).text;
    const auto metadata = ParseReportMetadata(xmp);
    ASSERT_TRUE(metadata) << xmp;
    EXPECT_EQ(metadata->contentSha256, hash);
    EXPECT_EQ(metadata->signatures, signatures);
    EXPECT_NE(report::Run("pdfinfo " + Quote(Path("signed.pdf"))).text.find("温湿度记录报告"), std::string::npos);

    // None yet: said so, still no blank lines.
    in.signatures = std::vector<PrintedSignature>{};
    ASSERT_FALSE(WritePdf(in, Path("none.pdf")));
    const std::string none = report::Run("pdftotext -layout " + Quote(Path("none.pdf")) + " -").text;
    EXPECT_NE(none.find("电子签名：无"), std::string::npos) << none;
    EXPECT_EQ(none.find("________"), std::string::npos);
    EXPECT_FALSE(ParseReportMetadata("<x:xmpmeta>nothing of ours</x:xmpmeta>"));
    EXPECT_FALSE(ParseReportMetadata("<ravex:report>{not json</ravex:report>"));
}

}  // namespace
}  // namespace ravex::report
