// The audit trail's PDF and CSV read back with pdftotext and Python's csv.
#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "archive/pg_server.h"
#include "report/audit_report.h"

namespace ravex::report {
namespace {

using archive::test::RunProgram;

// Binary mode hands back the bytes untranslated, so a byte order mark and line ends can be
// compared as written. A file that does not open reads as an empty string.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Both tests use these rows and repeat their literals in what they expect, so a change here has to
// be made there too.
AuditDocument Document() {
    AuditDocument d;
    d.archive = "/srv/archive.sqlite";
    d.generatedAt = "2024-03-05 10:00:00";
    d.filter = {"用户：qa1"};
    d.verification = {"档案完整", "下载 2 次，最新哈希 9306ed79…"};
    // Nine cells a row, in the order of the CSV's header: time, user, role, place, operation,
    // value, old value, reason, result. The cells starting with =, - and @ and the reason with a
    // comma, quotes and a line feed are the hard cases.
    d.rows = {
        {"2024-03-02 16:00:05", "qa1", "主管", "COM 3 · 地址 1", "设置时钟", R"({"clock":"2024-03-02 16:00:00"})",
         R"({"clock":"2024-03-02 15:57:10"})", "季度校准", "设置成功"},
        {"2024-03-03 09:00:00", "=HYPERLINK(\"http://x\")", "", "COM 3 · 地址 1", "清除", "-1+2", "", "", "成功"},
        {"2024-03-03 09:10:00", "operator", "", "COM 3 · 地址 1", "写入ID表", "-12.5", "", "a, \"b\"\nc", "@SUM(A1)"},
    };
    return d;
}

TEST(AuditReport, TheCsvReadsBackCellForCellWithFormulasDisarmed) {
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/audit.csv";
    ASSERT_EQ(WriteAuditCsv(Document(), path), std::nullopt);
    // Checked on the raw bytes because the utf-8-sig codec below drops the mark and would also
    // accept a file without one.
    EXPECT_EQ(Read(path).substr(0, 3), "\xEF\xBB\xBF");
    std::string out, err;
    ASSERT_EQ(RunProgram({"python3", "-c",
                          "import csv,json,sys\n"
                          "rows=list(csv.reader(open(sys.argv[1],encoding='utf-8-sig',newline='')))\n"
                          "print(json.dumps(rows,ensure_ascii=False))",
                          path},
                         &out, &err),
              0)
        << err;
    // An apostrophe goes before =HYPERLINK, @SUM and -1+2, but -12.5 stays bare as a plain number.
    // The x delimiter is needed because the text itself holds a bracket followed by a quote; the
    // final line feed comes from print.
    const std::string expected =
        R"x([["时间", "用户", "角色", "位置", "操作", "值", "原值", "原因", "结果"], )x"
        R"x(["2024-03-02 16:00:05", "qa1", "主管", "COM 3 · 地址 1", "设置时钟", "{\"clock\":\"2024-03-02 16:00:00\"}", )x"
        R"x("{\"clock\":\"2024-03-02 15:57:10\"}", "季度校准", "设置成功"], )x"
        R"x(["2024-03-03 09:00:00", "'=HYPERLINK(\"http://x\")", "", "COM 3 · 地址 1", "清除", "'-1+2", "", "", "成功"], )x"
        R"x(["2024-03-03 09:10:00", "operator", "", "COM 3 · 地址 1", "写入ID表", "-12.5", "", "a, \"b\"\nc", "'@SUM(A1)"]])x"
        "\n";
    EXPECT_EQ(out, expected);
}

TEST(AuditReport, ThePdfKeepsEveryCharacterOfALongValue) {
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/audit.pdf";
    AuditDocument d = Document();
    // A value far longer than a page: broken over lines and pages, never cut.
    std::string rows = "[";
    // Numbers 100000 to 101499 with commas and no spaces, 10501 characters with the brackets.
    for (int i = 0; i < 1500; ++i) rows += (i ? "," : "") + std::to_string(100000 + i);
    rows += "]";
    d.rows.push_back({"2024-03-04 08:00:00", "qa1", "主管", "COM 3 · 地址 1", "写入ID表", rows, "未知", "更换标签", "设置成功"});
    ASSERT_EQ(WriteAuditPdf(d, path), std::nullopt);
    // Kept to be looked at where asked.
    if (const char* keep = std::getenv("RAVEX_SHOT_DIR"))
        std::filesystem::copy_file(path, std::filesystem::path(keep) / "audit.pdf",
                                   std::filesystem::copy_options::overwrite_existing);
    std::string text, err;
    ASSERT_EQ(RunProgram({"pdftotext", "-enc", "UTF-8", path, "-"}, &text, &err), 0) << err;
    // The text is searched with its line breaks in place, so each of these must come out unbroken
    // on one line.
    for (const char* expected : {"审计记录", "/srv/archive.sqlite", "用户：qa1", "档案完整", "季度校准", "设置时钟",
                                 "qa1（主管）", "原值：", "未知", "@SUM(A1)"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    }
    // Every number of the long value is there, whatever line it fell on.
    // The lines of the text without the pages' own head and foot lines.
    std::string joined;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Where the value runs over a page break these lines would land in the middle of it and
        // break the single match below.
        if (line.find("审计记录 · ") != std::string::npos || line.find(" 页") != std::string::npos)
            continue;
        for (char c : line) {
            if (c != ' ' && c != '\f')
                joined += c;
        }
    }
    std::string expectedRows;
    for (char c : rows) expectedRows += c;
    // One contiguous match, so a lost, repeated or reordered number fails.
    EXPECT_NE(joined.find(expectedRows), std::string::npos);
    std::string info;
    ASSERT_EQ(RunProgram({"pdfinfo", path}, &info, &err), 0);
    EXPECT_EQ(info.find("Pages:          1\n"), std::string::npos) << "the long value should take more than a page";
}

}  // namespace
}  // namespace ravex::report
