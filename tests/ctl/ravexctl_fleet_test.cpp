// ravexctl batch and collect as a script or the nightly timer runs them: the
// built program in child processes, against loggers 1, 3 and 7 of the
// simulator sharing one line (COM 3 of a private port directory, or TCP on
// 127.0.0.1), the archive read back with the sqlite3 tool.
#include <fcntl.h>
#include <sys/file.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/serial_port.h"
#include "protocol/device_requests.h"
#include "protocol/frame.h"
#include "ctl/ctl_child.h"
#include "support/sim_fixture.h"

// Runs the built ravexctl with its batch and collect commands and checks the exit status and
// output, the state the simulated loggers then hold, the requests the simulator took and the rows
// the sqlite3 tool finds in the archive. The fixture points XDG_DATA_HOME and XDG_RUNTIME_DIR at
// folders of the test's own before a child starts, since a child gets the environment of the test
// process. A test first sets faults or logger state, then composes the command line with Cat and
// runs it, then compares. Faults, logger state and the request log carry over from one child to
// the next within a test, so a second run meets what the first one left.
extern char** environ;

namespace ravex::test {
namespace {

using protocol::CommandCode;
using protocol::RecordUnit;
using protocol::ToByte;
namespace fs = std::filesystem;


// The first list is taken by value, so a named command such as `batch` stays unchanged and can be
// run again with another link. The words of `b` come last on the command line.
Args Cat(Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What the sqlite3 tool answers to `sql` on `db`, one line per row.
std::string Sqlite(const fs::path& db, const std::string& sql) {
    // The shell sees the path in single quotes and the SQL in double quotes. SQL given here may
    // therefore hold '...' literals, but a double quote, a dollar sign, a backquote or a backslash
    // would be taken by the shell.
    const std::string command = "sqlite3 -batch '" + db.string() + "' \"" + sql + "\"";
    std::string out;
    // Neither a failing query nor a failing popen is reported here: the result is then short or
    // empty and the caller's comparison fails. The tool's error text goes to the test's own
    // stderr.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            out.append(buffer, n);
        }
        ::pclose(pipe);
    }
    return out;
}

// What `archive verify` says of an intact SQLite archive: the heads it
// checked (the number of downloads and of audit entries and the hash of the
// newest of each), as the sqlite3 tool reads them, then the verdict.
std::string IntactText(const fs::path& db, bool json = false) {
    const std::string zeros = "printf('%064d', 0)";
    std::string heads = Sqlite(db, "SELECT (SELECT COUNT(*) FROM downloads) || ' ' || COALESCE((SELECT hash FROM "
                                   "downloads ORDER BY id DESC LIMIT 1), " + zeros +
                                       ") || ' ' || (SELECT COUNT(*) FROM audit) || ' ' || COALESCE((SELECT hash "
                                       "FROM audit ORDER BY id DESC LIMIT 1), " + zeros + ")");
    char downloadsHead[65] = {}, auditHead[65] = {};
    long long downloads = -1, entries = -1;
    if (std::sscanf(heads.c_str(), "%lld %64s %lld %64s", &downloads, downloadsHead, &entries, auditHead) != 4) {
        ADD_FAILURE() << heads;
    }
    if (json) {
        return R"({"format":2,"downloads":)" + std::to_string(downloads) + R"(,"downloads_head":")" + downloadsHead +
               R"(","audit_entries":)" + std::to_string(entries) + R"(,"audit_head":")" + auditHead +
               R"(","anchor":"未锚定（档案没有签名的校验点）","message":"档案完整"})";
    }
    return "downloads: " + std::to_string(downloads) + "\ndownloads_head: " + downloadsHead +
           "\naudit_entries: " + std::to_string(entries) + "\naudit_head: " + auditHead +
           "\nanchor: 未锚定（档案没有签名的校验点）\nmessage: 档案完整\n";
}

// What `command` prints on stdout.
std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            out.append(buffer, n);
        }
        ::pclose(pipe);
    }
    return out;
}

// A report as text: the PDF through pdftotext; the workbook's 统计 sheet
// through openpyxl, a row a line, its cells joined by tabs.
std::string ReportText(const fs::path& file) {
    if (file.extension() == ".pdf") {
        return Capture("pdftotext -layout '" + file.string() + "' - 2>/dev/null");
    }
    const fs::path script = file.parent_path() / "cells.py";
    std::ofstream(script) << "import sys, openpyxl\n"
                             "for row in openpyxl.load_workbook(sys.argv[1])['统计'].iter_rows(values_only=True):\n"
                             "    print('\\t'.join('' if v is None else str(v) for v in row).rstrip('\\t'))\n";
    return Capture("/usr/bin/python3 '" + script.string() + "' '" + file.string() + "' 2>/dev/null");
}

// Text counts as a line when a newline ends it: "a\nb" gives one line, "a", and the tail is
// dropped. Empty lines are kept, so "a\n\n" gives two. A check on the number of lines thus also
// checks the final newline.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

// A line that is not JSON makes parse throw, which fails the test. Empty output gives an empty
// list, so callers assert the size before they index.
std::vector<nlohmann::json> JsonLines(const std::string& text) {
    std::vector<nlohmann::json> objects;
    for (const std::string& line : Lines(text)) {
        objects.push_back(nlohmann::json::parse(line));
    }
    return objects;
}

// Offsets into a request frame: in C1 01 10 00 00 55 27 byte 1 is the address 1 and byte 2 the
// command code 0x10.
constexpr int kAddressByte = 1;
constexpr int kCommandByte = 2;

// Loggers 1, 3 and 7 on one line, each with a history of its own length;
// archive, runtime folder and fleet files in folders of the test's own.
class FleetTest : public SimFixture {
protected:
    // The batch tests spell these addresses out in their command lines and expected output, so a
    // change here has to be made there as well.
    static constexpr int kLoggers[] = {1, 3, 7};

    void SetUp() override {
        SimFixture::SetUp();
        if (std::system("sqlite3 -version >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "no sqlite3 tool here (Debian package sqlite3)";
        }
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        home_ = fs::temp_directory_path() / ("ravexctl-fleet-" + std::to_string(getpid()) + "-" + name);
        fs::remove_all(home_);
        fs::create_directories(home_ / "data");
        fs::create_directories(home_ / "run");
        setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home_ / "run").c_str(), 1);
        // The endpoints' lock files go under the home.
        setenv("HOME", home_.c_str(), 1);
        for (const int address : kLoggers) {
            sim::LoggerState state;
            state.address = static_cast<std::uint8_t>(address);
            state.GenerateHistory(10 + address, address);
            // Alarms on, 2.0..8.0 and 30.0..80.0: what a report takes
            // when the fleet file gives no limits.
            state.alarmSwitches = 0b11;
            state.alarmLimits = {sim::RawLimits{20, 80}, sim::RawLimits{300, 800}};
            ASSERT_TRUE(Sim().Serve(state));
        }
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(home_, ec);
        SimFixture::TearDown();
    }

    // Where the child puts its archive under XDG_DATA_HOME when no other is named. That the file
    // is absent also serves as proof that nothing was stored.
    fs::path ArchivePath() const { return home_ / "data" / "ravextool" / "archive.sqlite"; }
    fs::path ReportFolder() const { return home_ / "data" / "ravextool" / "reports"; }
    Args Serial() const { return {"--com", std::to_string(kCom)}; }
    Args Tcp() { return {"--tcp", "127.0.0.1:" + std::to_string(Sim().TcpPort())}; }

    // An existing file of that name is truncated, which lets a loop reuse one name. The temporary
    // stream is closed at the end of the statement, so the text is on disk before a child opens
    // the file.
    fs::path Fleet(const std::string& name, const std::string& text) {
        const fs::path file = home_ / name;
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
    static std::string Entry(const std::string& name, int address, const std::string& more = "") {
        return "[[logger]]\nname = \"" + name + "\"\ncom = " + std::to_string(kCom) +
               "\naddress = " + std::to_string(address) + "\n" + more + "\n";
    }

    // The addresses of the requests the simulator took, in order.
    std::vector<int> RequestAddresses() {
        // Repeats are listed too, so the list shows the traffic of the line as it was and not the
        // set of loggers asked.
        std::vector<int> out;
        for (const auto& r : Sim().Requests()) {
            out.push_back(r.bytes[kAddressByte]);
        }
        return out;
    }

    fs::path home_;
};

// --- batch ------------------------------------------------------------------

// One logger of three does not answer the recording parameters: it alone
// fails, as "no answer" (not as a refusal), the others change, exit 1, and
// each got its own audit entry.
TEST_F(FleetTest, BatchShowsTheLoggerThatDoesNotAnswerAndFailsTheRun) {
    sim::Fault silent;
    silent.noReply = true;
    silent.onlyAddress = 3;
    Sim().SetFault(ToByte(CommandCode::WriteRecordParams), silent);

    const Args batch = {"batch", "--addresses", "1,3,7", "--record", "--unit", "minutes", "--interval", "5",
                        "--capacity", "2000"};
    const Outcome text = RunCtl(Cat(batch, Serial()));
    EXPECT_EQ(text.status, 1) << text.err;
    EXPECT_EQ(text.out,
              "1 ok: record took (5 minutes 2000)\n"
              "3 failed: record no-answer\n"
              "7 ok: record took (5 minutes 2000)\n");
    for (const int address : {1, 7}) {
        const auto state = Sim().StateCopy(address);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->recordInterval, 5) << address;
        EXPECT_EQ(state->Capacity(), 2000) << address;
    }
    EXPECT_EQ(Sim().StateCopy(3)->recordInterval, 10);
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT address, operation, result FROM audit ORDER BY id"),
              "1|设置记录参数|设置参数成功，读回：5 minutes 2000\n"
              "3|设置记录参数|无应答\n"
              "7|设置记录参数|设置参数成功，读回：5 minutes 2000\n");

    // The same as one JSON object per line.
    const Outcome json = RunCtl(Cat(Cat(batch, Tcp()), {"--json"}));
    EXPECT_EQ(json.status, 1) << json.err;
    const auto objects = JsonLines(json.out);
    ASSERT_EQ(objects.size(), 3u) << json.out;
    EXPECT_EQ(objects[1]["address"], 3);
    EXPECT_EQ(objects[1]["ok"], false);
    EXPECT_EQ(objects[1]["record"]["outcome"], "no-answer");
    EXPECT_EQ(objects[2]["record"]["outcome"], "took");
    EXPECT_EQ(objects[2]["record"]["read_back"],
              nlohmann::json::parse(R"({"unit":"minutes","interval":5,"capacity":2000})"));
    EXPECT_EQ(objects[1]["record"]["read_back"], nullptr);
}

// A line that cannot be had ends the batch at once, before anything is sent:
// exit 1, the port's own message, no logger lines and no audit entry (none
// would be true). Whether nothing is behind the COM number or another
// program holds the device, the message says which.
TEST_F(FleetTest, BatchOnALineThatCannotBeOpenedSendsAndAuditsNothing) {
    const struct {
        const char* what;
        Args options;
        bool holdLine;
        const char* says;  // in the message
    } cases[] = {
        {"no COM 9, the clock", {"--com", "9", "--write-clock"}, false, "COM 9"},
        {"no COM 9, recording",
         {"--com", "9", "--record", "--unit", "minutes", "--interval", "5", "--capacity", "2000"},
         false,
         "COM 9"},
        {"COM 3 held by this test", Cat(Serial(), {"--write-clock"}), true, "正被另一个程序占用"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sim().ClearRequests();
        const int held = c.holdLine ? link::OpenExclusiveDevice(kCom) : -1;
        ASSERT_EQ(c.holdLine, held >= 0);
        const Outcome run = RunCtl(Cat({"batch", "--addresses", "1,3"}, c.options));
        link::CloseExclusiveDevice(held);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        if (c.holdLine) {
            // Who holds it: this test, by its pid.
            EXPECT_NE(run.err.find("PID " + std::to_string(getpid())), std::string::npos) << run.err;
        }
        EXPECT_EQ(run.err.find("无应答"), std::string::npos) << run.err;
        EXPECT_TRUE(Sim().Requests().empty());
        EXPECT_EQ(Sqlite(ArchivePath(), "SELECT COUNT(*) FROM audit"), fs::exists(ArchivePath()) ? "0\n" : "");
    }
}

// A logger that takes the write but does not answer the read back is no
// success either.
TEST_F(FleetTest, BatchCountsAWriteWithoutReadBackAsAFailure) {
    // The write of the limits goes through at logger 7; the silence begins with the command that
    // reads them back.
    sim::Fault silent;
    silent.noReply = true;
    silent.onlyAddress = 7;
    Sim().SetFault(ToByte(CommandCode::ReadAlarmLimits), silent);
    const Outcome run = RunCtl(Cat({"batch", "--addresses", "1,7", "--limits", "--group", "alarm", "--ch1",
                                    "30:-10", "--ch2", "80:20"},
                                   Serial()));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out,
              "1 ok: alarm-limits took (30.0/-10.0 80.0/20.0)\n"
              "7 failed: alarm-limits no-read-back\n");
    // Stored lower limit first and in tenths, while the command line gives UPPER:LOWER: 30:-10
    // becomes {-100, 300}. The logger did change although its line says failed, because a write
    // nobody could confirm does not count as done.
    EXPECT_EQ(Sim().StateCopy(7)->alarmLimits[0], (sim::RawLimits{-100, 300}));
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT result FROM audit WHERE address = 7"), "数据设置成功，但读回无应答\n");
}

// Every setting to every logger: exit 0, and each logger holds what was sent.
TEST_F(FleetTest, BatchThatEveryLoggerTakesExitsZeroAndChangesThemAll) {
    struct Case {
        const char* what;
        Args options;
        std::string line;  // of each logger after its address
        std::function<void(const sim::LoggerState&)> check;
        const char* step;      // its name in the JSON
        const char* readBack;  // as JSON: the values, typed
    };
    const Case cases[] = {
        {"record in hours",
         {"--record", "--unit", "hours", "--interval", "2", "--capacity", "500"},
         " ok: record took (2 hours 500)",
         [](const sim::LoggerState& s) {
             EXPECT_EQ(s.recordUnit, RecordUnit::Hours);
             EXPECT_EQ(s.recordInterval, 2);
             EXPECT_EQ(s.Capacity(), 500);
         },
         "record",
         R"({"unit":"hours","interval":2,"capacity":500})"},
        {"control limits",
         {"--limits", "--group", "control", "--ch1", "25.5:-5", "--ch2", "70:30"},
         " ok: control-limits took (25.5/-5.0 70.0/30.0)",
         [](const sim::LoggerState& s) {
             EXPECT_EQ(s.controlLimits[0], (sim::RawLimits{-50, 255}));
             EXPECT_EQ(s.controlLimits[1], (sim::RawLimits{300, 700}));
         },
         "control-limits",
         R"({"channel1":{"upper":25.5,"lower":-5.0},"channel2":{"upper":70.0,"lower":30.0}})"},
        {"alarm switches",
         {"--switches", "--group", "alarm", "--ch1", "on", "--ch2", "off"},
         " ok: alarm-switches took (on off)",
         [](const sim::LoggerState& s) { EXPECT_EQ(s.alarmSwitches, 0x01); },
         "alarm-switches",
         R"({"channel1":true,"channel2":false})"},
    };
    for (const Case& c : cases) {
        for (const Args& link : {Serial(), Tcp()}) {
            SCOPED_TRACE(std::string(c.what) + " over " + link[0]);
            const Outcome run = RunCtl(Cat(Cat({"batch", "--addresses", "1,3,7"}, c.options), link));
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.out, "1" + c.line + "\n3" + c.line + "\n7" + c.line + "\n");
            for (const int address : kLoggers) {
                c.check(*Sim().StateCopy(address));
            }
        }
        // One object per logger, "format" first, the read back typed.
        const Outcome json = RunCtl(Cat(Cat(Cat({"batch", "--addresses", "1,3,7"}, c.options), Serial()), {"--json"}));
        EXPECT_EQ(json.status, 0) << json.err;
        const auto objects = JsonLines(json.out);
        ASSERT_EQ(objects.size(), 3u) << json.out;
        for (const std::string& line : Lines(json.out)) {
            EXPECT_EQ(line.rfind(R"({"format":2,"address":)", 0), 0u) << line;
        }
        for (const auto& o : objects) {
            EXPECT_EQ(o["ok"], true) << o;
            EXPECT_EQ(o[c.step]["outcome"], "took") << o;
            EXPECT_EQ(o[c.step]["read_back"], nlohmann::json::parse(c.readBack)) << o;
        }
    }
}

// The clock goes once to address 0 and is read back from each logger.
TEST_F(FleetTest, BatchClockGoesToAddressZeroOnceAndIsReadBackFromEach) {
    for (const int address : kLoggers) {
        Sim().WithState(address, [](sim::LoggerState& s) { s.clockOffsetSeconds = -86400; });
    }
    const Outcome run = RunCtl(Cat({"batch", "--addresses", "1,3,7", "--write-clock", "--json"}, Serial()));
    EXPECT_EQ(run.status, 0) << run.err;
    const auto objects = JsonLines(run.out);
    ASSERT_EQ(objects.size(), 3u);
    // The clock read back as ISO 8601 with the PC zone's offset (the PC set it).
    const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
    for (const auto& o : objects) {
        EXPECT_EQ(o["format"], 2) << o;
        EXPECT_EQ(o["clock"]["outcome"], "took") << o;
        EXPECT_TRUE(o["clock"]["read_back"].is_string() &&
                    std::regex_match(o["clock"]["read_back"].get<std::string>(), iso))
            << o;
    }
    int clockWrites = 0;
    for (const auto& r : Sim().Requests()) {
        if (r.bytes[kCommandByte] == ToByte(CommandCode::WriteClock)) {
            ++clockWrites;
            EXPECT_EQ(r.bytes[kAddressByte], 0);
        }
    }
    EXPECT_EQ(clockWrites, 1);
    for (const int address : kLoggers) {
        EXPECT_LT(std::llabs(Sim().StateCopy(address)->clockOffsetSeconds), 5) << address;
    }
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT COUNT(*) FROM audit WHERE operation = '设置时钟'"), "3\n");
}

// What the single writes refuse, the batch refuses before anything is sent
// (exit 3); a command line it cannot read is exit 2.
TEST_F(FleetTest, BatchRefusesBeforeSendingAnything) {
    struct Case {
        Args options;
        int status;
    };
    // Status 3 stands for a command line that reads well but carries a refused value: 60 minutes,
    // capacity 0, an upper limit below the lower one, or 4000, which is 40000 in tenths and too
    // large for a signed 16-bit field. In the third case the clock write alone would be fine, yet
    // it must not go out before the limits are refused.
    const Case cases[] = {
        {{"--addresses", "1,3", "--record", "--unit", "minutes", "--interval", "60", "--capacity", "10"}, 3},
        {{"--addresses", "1,3", "--record", "--unit", "hours", "--interval", "5", "--capacity", "0"}, 3},
        {{"--addresses", "1", "--write-clock", "--limits", "--group", "alarm", "--ch1", "10:20", "--ch2", "1:0"}, 3},
        {{"--addresses", "1", "--limits", "--group", "alarm", "--ch1", "4000:0", "--ch2", "1:0"}, 3},
        // The record parameters are refused even when the limits before them would go.
        {{"--addresses", "1", "--limits", "--group", "alarm", "--ch1", "30:0", "--ch2", "1:0", "--record",
          "--unit", "minutes", "--interval", "0", "--capacity", "10"},
         3},
        {{"--addresses", "1,3"}, 2},
        {{"--addresses", "0,3", "--write-clock"}, 2},
        {{"--addresses", "5-2", "--write-clock"}, 2},
        {{"--addresses", "1", "--limits", "--switches", "--group", "alarm", "--ch1", "on"}, 2},
        {{"--addresses", "1", "--write-clock", "--unit", "hours"}, 2},
        {{"--addresses", "1", "--switches", "--group", "calib", "--ch1", "on", "--ch2", "on"}, 2},
        {{"--addresses", "1", "--limits", "--group", "alarm", "--ch1", "30:0"}, 2},  // th has two channels
        {{"--addresses", "1", "--addr", "3", "--write-clock"}, 2},
        {{"--write-clock"}, 2},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& w : c.options) shown += w + " ";
        const Outcome run = RunCtl(Cat(Cat({"batch"}, c.options), Serial()));
        // A refusal has to explain itself on stderr and leave stdout empty, so a script never
        // takes it for a result.
        EXPECT_EQ(run.status, c.status) << shown << run.err;
        EXPECT_EQ(run.out, "") << shown;
        EXPECT_FALSE(run.err.empty()) << shown;
    }
    // The request log is not cleared in the loop, so this one check covers the cases together: not
    // even a read went out. The archive file was not created either, since a refused write leaves
    // no audit entry.
    EXPECT_TRUE(Sim().Requests().empty());
    EXPECT_FALSE(fs::exists(ArchivePath()));
}

// --- collect ----------------------------------------------------------------

// Three loggers of the line and one that is not there: three downloads under
// their names, the absent one told, exit 1; a second run adds nothing.
TEST_F(FleetTest, CollectStoresEveryLoggerUnderItsNameAndTellsTheAbsentOne) {
    const fs::path fleet = Fleet("fleet.toml", Entry("冷库1", 1, "sync_clock = true\nreport = \"pdf\"") +
                                                   Entry("冷库/3", 3, "report = \"xlsx\"") + Entry("冷库7", 7) +
                                                   Entry("备用", 9));
    Sim().WithState(1, [](sim::LoggerState& s) { s.clockOffsetSeconds = 3600; });
    const Outcome first = RunCtl({"collect", fleet.string()});
    EXPECT_EQ(first.status, 1) << first.err;
    const auto lines = Lines(first.out);
    ASSERT_EQ(lines.size(), 4u) << first.out;
    EXPECT_EQ(lines[0].rfind("冷库1: ok records=11 new=11 clock=took report=" + ReportFolder().string() + "/冷库1-", 0),
              0u)
        << lines[0];
    EXPECT_EQ(lines[1].rfind("冷库/3: ok records=13 new=13 report=" + ReportFolder().string() + "/冷库_3-", 0), 0u)
        << lines[1];
    EXPECT_EQ(lines[2], "冷库7: ok records=17 new=17");
    EXPECT_EQ(lines[3], "备用: absent records=0 new=0 message=记录仪无应答");

    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT l.name, l.address, l.link, COUNT(r.id) FROM loggers l JOIN records r "
                                    "ON r.logger_id = l.id GROUP BY l.id ORDER BY l.address"),
              "冷库1|1|COM 3|11\n冷库/3|3|COM 3|13\n冷库7|7|COM 3|17\n");
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT address, values_sent, result FROM audit WHERE operation = '下载历史数据' "
                                    "ORDER BY id"),
              "1|{\"records\":11,\"new\":11,\"download\":1,\"logger\":1}|通信成功\n"
              "3|{\"records\":13,\"new\":13,\"download\":2,\"logger\":2}|通信成功\n"
              "7|{\"records\":17,\"new\":17,\"download\":3,\"logger\":3}|通信成功\n");
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT address FROM audit WHERE operation = '设置时钟'"), "1\n");
    EXPECT_LT(std::llabs(Sim().StateCopy(1)->clockOffsetSeconds), 5);
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT COUNT(*) FROM audit WHERE operation = '生成报告' AND result = '报告已保存'"),
              "2\n");

    // The reports are the files named, whole.
    std::map<std::string, std::string> starts;
    for (const auto& entry : fs::directory_iterator(ReportFolder())) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string head(4, '\0');
        in.read(head.data(), 4);
        starts[entry.path().extension().string()] = head;
    }
    EXPECT_EQ(starts[".pdf"], "%PDF");
    EXPECT_EQ(starts[".xlsx"], std::string("PK\x03\x04", 4));  // a zip, as every workbook

    // Nothing new on the loggers: no new record, and no record twice.
    const Outcome second = RunCtl({"collect", fleet.string(), "--json"});
    EXPECT_EQ(second.status, 1) << second.err;
    const auto objects = JsonLines(second.out);
    ASSERT_EQ(objects.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(objects[i]["outcome"], "ok") << objects[i];
        EXPECT_EQ(objects[i]["new_records"], 0) << objects[i];
    }
    EXPECT_EQ(objects[0]["records"], 11);
    EXPECT_EQ(objects[3]["name"], "备用");
    EXPECT_EQ(objects[3]["outcome"], "absent");
    EXPECT_EQ(objects[3]["message"], "记录仪无应答");
    // No report and no note: null, not "".
    EXPECT_EQ(objects[2]["report"], nullptr) << objects[2];
    EXPECT_EQ(objects[2]["message"], nullptr) << objects[2];
    EXPECT_EQ(objects[2]["clock"], nullptr) << objects[2];
    for (const std::string& line : Lines(second.out)) {
        EXPECT_EQ(line.rfind(R"({"format":2,"name":)", 0), 0u) << line;
    }
    // A second report within the minute does not replace the first.
    EXPECT_NE(objects[0]["report"], "");
    EXPECT_TRUE(fs::exists(objects[0]["report"].get<std::string>()));
    EXPECT_EQ(std::distance(fs::directory_iterator(ReportFolder()), fs::directory_iterator()), 4);
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT COUNT(*), COUNT(DISTINCT logger_id || stamp) FROM records"), "41|41\n");
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT COUNT(*) FROM downloads"), "6\n");
}

// The fleet file's name keeps a logger's downloads wherever it is collected
// from; a name the archive has for a logger of another kind never takes
// this one's records: they go by where they came from, with a warning.
TEST_F(FleetTest, CollectNeverMixesTwoKindsOfLoggerUnderOneName) {
    const Outcome dual = RunCtl({"collect", Fleet("dual.toml", Entry("冷库", 1, "kind = \"dual\"")).string()});
    EXPECT_EQ(Lines(dual.out).size(), 1u) << dual.out << dual.err;
    // Its report is of the logger the records went to, not of the dual one
    // of that name: fewer records this time tell the two apart.
    Sim().WithState(1, [&](sim::LoggerState& st) { st.history.erase(st.history.begin(), st.history.begin() + 4); });
    const auto reportEntries = [&] {
        return Sqlite(ArchivePath(), "SELECT json_extract(values_sent, '$.logger_id'), "
                                     "json_extract(values_sent, '$.records') FROM audit "
                                     "WHERE operation = '生成报告' AND result = '报告已保存' ORDER BY id");
    };
    const std::string setAside = "档案中的“冷库”是另一类型的记录仪，此次下载存于地址 1、COM " +
                                 std::to_string(kCom) + " 的记录仪下";
    const Outcome th = RunCtl(
        {"collect", Fleet("th.toml", Entry("冷库", 1, "report = \"xlsx\"") + Entry("冷库3", 3)).string()});
    const auto lines = Lines(th.out);
    ASSERT_EQ(lines.size(), 2u) << th.out;
    const std::string reportAt = " report=";
    const std::size_t at = lines[0].find(reportAt);
    ASSERT_NE(at, std::string::npos) << lines[0];
    const std::size_t end = lines[0].find(' ', at + reportAt.size());
    const std::string book = lines[0].substr(at + reportAt.size(), end - at - reportAt.size());
    EXPECT_EQ(lines[0].substr(0, at), "冷库: ok records=7 new=7") << lines[0];
    EXPECT_NE(lines[0].find(setAside), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "冷库3: ok records=13 new=13");
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT l.name, l.kind, COUNT(r.id) FROM loggers l JOIN records r"
                                    " ON r.logger_id = l.id GROUP BY l.id ORDER BY l.id"),
              "冷库|dual|11\n|th|7\n冷库3|th|13\n");
    EXPECT_EQ(reportEntries(), "2|7\n");
    EXPECT_NE(ReportText(book).find("记录数\t7\n"), std::string::npos) << ReportText(book);
}

// A night's report covers what came since the logger's previous collect
// report (the first: everything stored), or the period the fleet file names:
// the last day, week or month, or everything. Each report's audit entry
// keeps its period and when it was made, where the next one starts.
TEST_F(FleetTest, CollectReportCoversTheTimeSinceThePreviousReportOrThePeriodAsked) {
    const std::time_t now = std::time(nullptr);
    const auto recordsAt = [&](std::initializer_list<long long> secondsFromNow) {
        std::vector<sim::StoredRecord> records;
        for (const long long offset : secondsFromNow) {
            sim::StoredRecord r;
            r.stamp = sim::MakeBcdStamp(protocol::LocalClockTime(now + offset));
            r.channel1 = 50;
            r.channel2 = 500;
            records.push_back(r);
        }
        return records;
    };
    constexpr long long kHour = 3600;
    constexpr long long kDay = 24 * kHour;
    // Within a month whatever the month (27 days), outside it (32 days).
    const auto history = recordsAt({-40 * kDay, -32 * kDay, -27 * kDay, -10 * kDay, -6 * kDay, -2 * kDay,
                                    -20 * kHour, -3 * kHour});
    // Every two hours: a newest record three hours old is no stopped logger.
    for (const int address : kLoggers) {
        Sim().WithState(address, [&](sim::LoggerState& st) {
            st.history = history;
            st.recordUnit = RecordUnit::Hours;
            st.recordInterval = 2;
        });
    }
    const auto reports = [&] {
        return Sqlite(ArchivePath(), "SELECT address, json_extract(values_sent, '$.period'), "
                                     "json_extract(values_sent, '$.records') FROM audit "
                                     "WHERE operation = '生成报告' AND result = '报告已保存' ORDER BY id");
    };
    const Outcome first = RunCtl(
        {"collect", Fleet("a.toml", Entry("a1", 1, "report = \"xlsx\"") +
                                        Entry("a3", 3, "report = \"xlsx\"\nreport_period = \"day\"") +
                                        Entry("a7", 7, "report = \"xlsx\"\nreport_period = \"week\""))
                        .string()});
    EXPECT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_EQ(reports(), "1|previous|8\n3|day|2\n7|week|4\n");

    // Two new records on logger 1; the next default report has just them.
    // Logger 3 now a month, logger 7 everything.
    const auto later = recordsAt({kHour, 2 * kHour});
    Sim().WithState(1, [&](sim::LoggerState& st) { st.history.insert(st.history.end(), later.begin(), later.end()); });
    const Outcome second = RunCtl(
        {"collect", Fleet("b.toml", Entry("a1", 1, "report = \"xlsx\"") +
                                        Entry("a3", 3, "report = \"xlsx\"\nreport_period = \"month\"") +
                                        Entry("a7", 7, "report = \"xlsx\"\nreport_period = \"all\""))
                        .string()});
    EXPECT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_EQ(reports(), "1|previous|8\n3|day|2\n7|week|4\n1|previous|2\n3|month|6\n7|all|8\n");
    // The default one starts where the first ended: just after its newest
    // record, which is before it was made.
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT json_extract(values_sent, '$.from') = (SELECT strftime('%Y-%m-%d %H:%M', "
                                    "json_extract(values_sent, '$.last_record'), '+1 minute') FROM audit "
                                    "WHERE operation = '生成报告' AND address = 1 ORDER BY id "
                                    "LIMIT 1) FROM audit WHERE operation = '生成报告' AND address = 1 ORDER BY id "
                                    "DESC LIMIT 1"),
              "1\n");
}

// A logger whose clock is behind the PC's: what it wrote after a night's
// download is stamped before that night's report was made, and the next
// night's report still has it: a report ends just after its newest record.
// A night that reported nothing does not move the start either.
TEST_F(FleetTest, CollectReportOfALoggerWithALateClockMissesNoRecord) {
    const std::time_t now = std::time(nullptr);
    const auto recordsAt = [&](std::initializer_list<long long> minutesFromNow) {
        std::vector<sim::StoredRecord> records;
        for (const long long offset : minutesFromNow) {
            sim::StoredRecord r;
            r.stamp = sim::MakeBcdStamp(protocol::LocalClockTime(now + offset * 60));
            r.channel1 = 50;
            r.channel2 = 500;
            records.push_back(r);
        }
        return records;
    };
    const auto reports = [&] {
        return Sqlite(ArchivePath(), "SELECT json_extract(values_sent, '$.records') FROM audit "
                                     "WHERE operation = '生成报告' AND result = '报告已保存' ORDER BY id");
    };
    const std::string fleet = Fleet("late.toml", Entry("late", 1, "report = \"xlsx\"")).string();
    // The logger's clock is an hour behind: its newest record is an hour
    // old. It records hourly, so it has not stopped.
    Sim().WithState(1, [&](sim::LoggerState& st) {
        st.history = recordsAt({-180, -120, -60});
        st.recordUnit = RecordUnit::Hours;
        st.recordInterval = 1;
    });
    const Outcome first = RunCtl({"collect", fleet});
    EXPECT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_EQ(reports(), "3\n");
    // Nothing new yet: nothing reported.
    const Outcome second = RunCtl({"collect", fleet});
    EXPECT_EQ(second.status, 0) << second.out << second.err;
    // Two records it wrote since, still stamped before the first reports were made.
    const auto later = recordsAt({-50, -40});
    Sim().WithState(1, [&](sim::LoggerState& st) { st.history.insert(st.history.end(), later.begin(), later.end()); });
    const Outcome third = RunCtl({"collect", fleet});
    EXPECT_EQ(third.status, 0) << third.out << third.err;
    EXPECT_EQ(reports(), "3\n0\n2\n");
}

// A report's limits come from the fleet file; without any there, from the
// logger's alarm settings (read while its line is held), of the channels
// whose alarm is on. A logger whose alarm settings cannot be read still
// gets its report, without limits, and the run says why and exits 1. The
// report and the run's line say where the limits came from.
TEST_F(FleetTest, CollectReportTakesTheFleetFilesLimitsElseTheLoggersAlarmLimits) {
    if (std::system("pdftotext -v >/dev/null 2>&1") != 0 ||
        std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "needs pdftotext (poppler-utils) and python3-openpyxl";
    }
    Sim().WithState(3, [](sim::LoggerState& s) { s.alarmSwitches = 0b01; });  // channel 2's alarm off
    Sim().SetFault(ToByte(CommandCode::ReadAlarmLimits), [] {
        sim::Fault f;
        f.noReply = true;
        f.onlyAddress = 7;
        return f;
    }());
    const fs::path fleet = Fleet(
        "fleet.toml", Entry("f1", 1, "report = \"xlsx\"\nlower1 = 2\nupper1 = 7.5\nupper2 = 65.0\ndh = 100") +
                          Entry("l3", 3, "report = \"pdf\"") + Entry("x7", 7, "report = \"xlsx\"\ndh = 90.5"));
    const Outcome run = RunCtl({"collect", fleet.string()});
    EXPECT_EQ(run.status, 1) << run.err;
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    const std::string folder = ReportFolder().string();
    const auto reportOf = [&](const std::string& line) {
        const auto at = line.find(" report=");
        return at == std::string::npos ? std::string() : line.substr(at + 8, line.find(' ', at + 8) - at - 8);
    };
    EXPECT_EQ(lines[0].rfind("f1: ok records=11 new=11 report=" + folder + "/f1-", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].substr(lines[0].size() - 13), " limits=fleet") << lines[0];
    EXPECT_EQ(lines[1].substr(lines[1].size() - 14), " limits=logger") << lines[1];
    EXPECT_EQ(lines[2].rfind("x7: ok records=17 new=17 report=" + folder + "/x7-", 0), 0u) << lines[2];
    const std::string failedRead = "报告未设定限值：记录仪报警设置读取失败";
    EXPECT_EQ(lines[2].substr(lines[2].find(" limits=")), " limits=none warning=" + failedRead) << lines[2];
    EXPECT_NE(run.err.find("ravexctl: x7: " + failedRead + "\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("f1:"), std::string::npos) << run.err;

    const std::string fleetBook = ReportText(reportOf(lines[0]));
    for (const char* said : {"限值来源\t采集配置文件\n", " 上下限\t下限 2.0  上限 7.5\n", " 上下限\t上限 65.0\n",
                             "ΔH (kJ/mol)\t100\n"}) {
        EXPECT_NE(fleetBook.find(said), std::string::npos) << said << "\n" << fleetBook;
    }
    const std::string loggerPdf = ReportText(reportOf(lines[1]));
    for (const char* said : {"限值来源：记录仪的报警设置（通道2未采用）", "上下限：下限 2.0", "上限 8.0", "上下限：未设定", "超上限"}) {
        EXPECT_NE(loggerPdf.find(said), std::string::npos) << said << "\n" << loggerPdf;
    }
    const std::string noneBook = ReportText(reportOf(lines[2]));
    for (const char* said : {"限值来源\t未设定（记录仪报警设置读取失败）\n", " 上下限\t未设定\n", "ΔH (kJ/mol)\t90.5\n"}) {
        EXPECT_NE(noneBook.find(said), std::string::npos) << said << "\n" << noneBook;
    }
    // The logger whose limits the file gives was not asked for its own.
    for (const auto& r : Sim().Requests()) {
        if (r.bytes[kCommandByte] == ToByte(CommandCode::ReadAlarmLimits) ||
            r.bytes[kCommandByte] == ToByte(CommandCode::ReadAlarmSwitch)) {
            EXPECT_NE(r.bytes[kAddressByte], 1);
        }
    }
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT COUNT(*) FROM audit WHERE operation = '生成报告' AND result = '报告已保存'"),
              "3\n");

    // With every alarm off the report has no limits either, and says so.
    Sim().ClearFaults();
    Sim().WithState(3, [](sim::LoggerState& s) { s.alarmSwitches = 0; });
    const Outcome json = RunCtl({"collect", fleet.string(), "--json"});
    EXPECT_EQ(json.status, 1) << json.err;
    const auto objects = JsonLines(json.out);
    ASSERT_EQ(objects.size(), 3u) << json.out;
    EXPECT_EQ(objects[0]["limits"], "fleet");
    EXPECT_EQ(objects[0]["warnings"], nlohmann::json::array());
    EXPECT_EQ(objects[1]["limits"], "none");
    EXPECT_EQ(objects[1]["warnings"], nlohmann::json::array({"报告未设定限值：记录仪未开启报警"}));
    EXPECT_EQ(objects[2]["limits"], "logger");
    EXPECT_EQ(objects[2]["outcome"], "ok");
    EXPECT_NE(ReportText(objects[1]["report"].get<std::string>()).find("限值来源：未设定（记录仪未开启报警）"),
              std::string::npos);
    // A lower alarm limit above the upper one is no range: not taken, and said.
    Sim().WithState(7, [](sim::LoggerState& s) { s.alarmLimits[1] = sim::RawLimits{800, 300}; });
    const Outcome misordered = RunCtl({"collect", Fleet("x7.toml", Entry("x7", 7, "report = \"pdf\"")).string()});
    EXPECT_EQ(misordered.status, 1) << misordered.err;
    EXPECT_EQ(misordered.out.substr(misordered.out.find(" limits=")),
              " limits=logger warning=记录仪通道2报警下限 80.0 高于上限 30.0，报告未采用\n");
    EXPECT_NE(ReportText(reportOf(misordered.out)).find("限值来源：记录仪的报警设置（通道2未采用）"), std::string::npos);
    // A logger without a report is asked for no limits and has none to tell.
    const Outcome plain = RunCtl({"collect", Fleet("plain.toml", Entry("p1", 1)).string(), "--json"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(JsonLines(plain.out).at(0)["limits"], nullptr);
}

// A channel whose alarm is off needs no limits: its read failing (every
// attempt at channel 1's) leaves channel 2's good limits in the report.
TEST_F(FleetTest, CollectReportKeepsTheLimitsOfTheChannelWhoseAlarmIsOn) {
    Sim().WithState(3, [](sim::LoggerState& s) { s.alarmSwitches = 0b10; });
    Sim().SetFault(ToByte(CommandCode::ReadAlarmLimits), [] {
        sim::Fault f;
        f.answerFromRequest = 4;  // channel 1's three attempts go unanswered
        f.onlyAddress = 3;
        return f;
    }());
    const Outcome run = RunCtl({"collect", Fleet("fleet.toml", Entry("l3", 3, "report = \"pdf\"")).string(), "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto objects = JsonLines(run.out);
    ASSERT_EQ(objects.size(), 1u) << run.out;
    EXPECT_EQ(objects[0]["limits"], "logger") << objects[0];
    EXPECT_EQ(objects[0]["warnings"], nlohmann::json::array());
}

// A label network's report takes the labels' own limits where all labels
// share one pair; a kind whose labels differ is left out, naming them.
TEST_F(FleetTest, CollectReportOfALabelNetworkTakesTheLabelsSharedLimits) {
    if (std::system("pdftotext -v >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "needs pdftotext (poppler-utils)";
    }
    Sim().WithState(3, [](sim::LoggerState& s) {
        s = sim::LoggerState(protocol::LoggerKind::Label);
        s.address = 3;
        s.SetUpLabels(3);  // all -20.0..50.0 and 20.0..80.0
        s.GenerateLabelHistory(6, 3);
    });
    const fs::path fleet = Fleet("fleet.toml", Entry("net", 3, "kind = \"label\"\nreport = \"pdf\""));
    const auto reportOf = [](const std::string& line) {
        const auto at = line.find(" report=");
        return at == std::string::npos ? std::string() : line.substr(at + 8, line.find(' ', at + 8) - at - 8);
    };
    const Outcome run = RunCtl({"collect", fleet.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.substr(run.out.find(" limits=")), " limits=logger\n") << run.out;
    const std::string pdf = ReportText(reportOf(run.out));
    for (const char* said : {"限值来源：记录仪的标签限值", "下限 -20.0", "上限 50.0", "下限 20.0", "上限 80.0"}) {
        EXPECT_NE(pdf.find(said), std::string::npos) << said << "\n" << pdf;
    }

    Sim().WithState(3, [](sim::LoggerState& s) { s.labelHumLimits[1] = sim::RawLimits{250, 800}; });
    const Outcome differ = RunCtl({"collect", fleet.string()});
    EXPECT_EQ(differ.status, 1) << differ.err;
    const std::string warning = "各标签湿度限值不同（标签1002与标签1001不同），报告未采用";
    EXPECT_EQ(differ.out.substr(differ.out.find(" limits=")), " limits=logger warning=" + warning + "\n");
    EXPECT_NE(differ.err.find("ravexctl: net: " + warning), std::string::npos) << differ.err;
    EXPECT_NE(ReportText(reportOf(differ.out)).find("限值来源：记录仪的标签限值（湿度未采用）"), std::string::npos);

    Sim().WithState(3, [](sim::LoggerState& s) { s.labelTempLimits[2] = sim::RawLimits{-100, 500}; });
    const Outcome none = RunCtl({"collect", fleet.string(), "--json"});
    EXPECT_EQ(none.status, 1) << none.err;
    const auto objects = JsonLines(none.out);
    ASSERT_EQ(objects.size(), 1u) << none.out;
    EXPECT_EQ(objects[0]["limits"], "none");
    EXPECT_EQ(objects[0]["warnings"],
              nlohmann::json::array({"各标签温度限值不同（标签1003与标签1001不同），报告未采用", warning,
                                     "报告未设定限值：记录仪标签限值未采用"}));
}

// A logger that records every 30 minutes now, its ten-minute history's last
// record above the limit: collect read the interval, so the report counts
// that record for 30 minutes, not for the usual ten.
TEST_F(FleetTest, CollectReportsLastRecordStandsForTheLoggersInterval) {
    if (std::system("pdftotext -v >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "needs pdftotext (poppler-utils)";
    }
    Sim().WithState(1, [](sim::LoggerState& s) {
        s.GenerateHistory(6, {2026, 5, 1, 0, 0, 0}, 10);
        for (auto& r : s.history) r.channel1 = 50;
        s.history.back().channel1 = 120;
        s.recordUnit = RecordUnit::Minutes;
        s.recordInterval = 30;
    });
    const Outcome run = RunCtl({"collect", Fleet("i.toml", Entry("i1", 1, "report = \"pdf\"\nupper1 = 10")).string()});
    const auto at = run.out.find(" report=");
    ASSERT_NE(at, std::string::npos) << run.out << run.err;
    const std::string pdf = ReportText(run.out.substr(at + 8, run.out.find(' ', at + 8) - at - 8));
    bool found = false;
    for (const std::string& line : Lines(pdf)) {
        if (line.find("超上限") != std::string::npos && line.find("2026-05-01 00:50") != std::string::npos) {
            found = true;
            EXPECT_NE(line.find(" 0:30 "), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(found) << pdf;
}

// A logger that has never recorded anything has nothing to report: no
// report, no failure, no limits read; once it has records, its report.
TEST_F(FleetTest, CollectMakesNoReportOfALoggerWithNothingStored) {
    Sim().WithState(3, [](sim::LoggerState& s) { s.history.clear(); });
    const fs::path fleet = Fleet("fleet.toml", Entry("empty", 3, "report = \"pdf\""));
    const Outcome run = RunCtl({"collect", fleet.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "empty: ok records=0 new=0\n");
    EXPECT_FALSE(fs::exists(ReportFolder()) && !fs::is_empty(ReportFolder()));
    for (const auto& r : Sim().Requests()) {
        EXPECT_NE(r.bytes[kCommandByte], ToByte(CommandCode::ReadAlarmLimits));
    }
    Sim().WithState(3, [](sim::LoggerState& s) { s.GenerateHistory(4, 3); });
    const Outcome later = RunCtl({"collect", fleet.string()});
    EXPECT_EQ(later.status, 0) << later.err;
    EXPECT_EQ(later.out.rfind("empty: ok records=4 new=4 report=" + ReportFolder().string() + "/empty-", 0), 0u)
        << later.out;
}

// A logger whose newest record is older than twice its recording interval
// has stopped recording; one whose clock is more than five minutes off the
// PC's stamps its records wrong. Both are said (stderr, the logger's line)
// and make the run exit 1; everything is stored all the same.
TEST_F(FleetTest, CollectWarnsOfAStoppedLoggerAndOfAClockOffThePcs) {
    const std::time_t now = std::time(nullptr);
    Sim().WithState(1, [](sim::LoggerState& s) {
        s.clockOffsetSeconds = 11 * 60;  // fast
        s.GenerateHistory(11, 1);
    });
    Sim().WithState(3, [](sim::LoggerState& s) {
        s.clockOffsetSeconds = -4 * 60;  // slow, within five minutes
        s.GenerateHistory(13, 3);
    });
    // Every 10 minutes until 75 minutes ago.
    const protocol::ClockTime start = protocol::LocalClockTime(now - (17 * 10 + 75) * 60);
    Sim().WithState(7, [&](sim::LoggerState& s) { s.GenerateHistory(17, start, 10, 7); });
    const std::string tcp = "[[logger]]\nname = \"t3\"\ntcp = \"127.0.0.1:" + std::to_string(Sim().TcpPort()) +
                            "\"\ncom = " + std::to_string(kCom) + "\naddress = 3\n";
    const fs::path fleet = Fleet("fleet.toml", Entry("c1", 1) + tcp + Entry("s7", 7));
    const Outcome run = RunCtl({"collect", fleet.string()});
    EXPECT_EQ(run.status, 1) << run.err;
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    const std::string fast = "记录仪时钟比电脑快 0:11（记录仪 ";
    EXPECT_EQ(lines[0].rfind("c1: ok records=11 new=11 warning=" + fast, 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "t3: ok records=13 new=13");
    const std::string stopped = "记录仪已停止记录：最新记录为 ";
    EXPECT_EQ(lines[2].rfind("s7: ok records=17 new=17 warning=" + stopped, 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find("，超过记录间隔 0:10 的两倍"), std::string::npos) << lines[2];
    EXPECT_NE(run.err.find("ravexctl: c1: " + fast), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("ravexctl: s7: " + stopped), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("t3:"), std::string::npos) << run.err;
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT COUNT(*) FROM records"), "41\n");

    // A clock that cannot be read is no clock known to be right; a recording
    // interval that cannot be read is taken from the records' steps.
    const auto silentAt = [](int address) {
        sim::Fault f;
        f.noReply = true;
        f.onlyAddress = address;
        return f;
    };
    Sim().SetFault(ToByte(CommandCode::ReadClock), silentAt(3));
    Sim().SetFault(ToByte(CommandCode::ReadRecordParams), silentAt(7));
    const Outcome json = RunCtl({"collect", fleet.string(), "--json"});
    EXPECT_EQ(json.status, 1) << json.err;
    const auto objects = JsonLines(json.out);
    ASSERT_EQ(objects.size(), 3u) << json.out;
    ASSERT_EQ(objects[0]["warnings"].size(), 1u) << objects[0];
    EXPECT_EQ(objects[0]["warnings"][0].get<std::string>().rfind(fast, 0), 0u) << objects[0];
    EXPECT_EQ(objects[1]["warnings"], nlohmann::json::array({"记录仪时钟读取失败"}));
    EXPECT_EQ(objects[1]["outcome"], "ok");
    ASSERT_EQ(objects[2]["warnings"].size(), 1u) << objects[2];
    EXPECT_NE(objects[2]["warnings"][0].get<std::string>().find("，超过记录间隔 0:10 的两倍"), std::string::npos)
        << objects[2];
}

// A logger cleared and never started again has an empty memory: it is
// judged by its newest stored record, and so is said to have stopped.
TEST_F(FleetTest, CollectWarnsOfAClearedLoggerThatNoLongerRecords) {
    const std::time_t now = std::time(nullptr);
    const fs::path fleet = Fleet("fleet.toml", Entry("s7", 7));
    // Every 10 minutes until 75 minutes ago.
    const protocol::ClockTime start = protocol::LocalClockTime(now - (6 * 10 + 75) * 60);
    Sim().WithState(7, [&](sim::LoggerState& s) { s.GenerateHistory(6, start, 10, 7); });
    const Outcome first = RunCtl({"collect", fleet.string()});
    EXPECT_EQ(first.out.rfind("s7: ok records=6 new=6", 0), 0u) << first.out << first.err;
    Sim().WithState(7, [](sim::LoggerState& s) { s.history.clear(); });
    const Outcome cleared = RunCtl({"collect", fleet.string()});
    EXPECT_EQ(cleared.status, 1) << cleared.err;
    const std::string stopped = "记录仪已停止记录：记录仪内无记录，档案中最新记录为 ";
    EXPECT_EQ(cleared.out.rfind("s7: ok records=0 new=0 warning=" + stopped, 0), 0u) << cleared.out;
    EXPECT_NE(cleared.out.find("，超过记录间隔 0:10 的两倍"), std::string::npos) << cleared.out;
    EXPECT_NE(cleared.err.find("ravexctl: s7: " + stopped), std::string::npos) << cleared.err;
}

// A logger alone on its line answers for any address, with its own in the
// reply: its history is not stored under another logger's name.
TEST_F(FleetTest, CollectDoesNotStoreALoggerThatAnswersForAnotherAddress) {
    // The fixture's simulator has to be gone before the new one takes the same port folder and COM
    // number. The new one goes into sim_, so the fixture's TearDown handles it like the first.
    Sim().Stop();
    sim_.reset();
    sim::LoggerSimulator::Options options;
    options.portDir = portDir_->Path();
    options.comNumber = kCom;
    sim::LoggerState lone;
    // The logger's own address is 5 while the fleet file asks for 2.
    lone.address = 5;
    lone.GenerateHistory(8);
    sim_ = std::make_unique<sim::LoggerSimulator>(options, lone);
    ASSERT_TRUE(sim_->Start());
    const Outcome run = RunCtl({"collect", Fleet("fleet.toml", Entry("wrong", 2)).string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("wrong: failed records=0"), std::string::npos) << run.out;
    // "0" and not an empty answer: the archive and its table exist, but no record went in.
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT COUNT(*) FROM records"), "0\n");
}

// A port the window holds is busy for its loggers; the others go on.
TEST_F(FleetTest, CollectTellsAPortHeldElsewhereAsBusy) {
    const int held = link::OpenExclusiveDevice(kCom);
    ASSERT_GE(held, 0);
    const std::string tcpOther = "[[logger]]\nname = \"net\"\ntcp = \"127.0.0.1:" + std::to_string(Sim().TcpPort()) +
                                 "\"\naddress = 3\n";
    // Over TCP a logger with nothing stored needs no COM port.
    Sim().WithState(3, [](sim::LoggerState& s) { s.history.clear(); });
    const Outcome run = RunCtl({"collect", Fleet("fleet.toml", Entry("held", 1) + tcpOther).string(), "--json"});
    link::CloseExclusiveDevice(held);
    EXPECT_EQ(run.status, 1) << run.err;
    const auto objects = JsonLines(run.out);
    ASSERT_EQ(objects.size(), 2u) << run.out;
    EXPECT_EQ(objects[0]["outcome"], "busy");
    // Who holds it: this test, by name and pid.
    const std::string message = objects[0]["message"];
    EXPECT_NE(message.find("COM " + std::to_string(kCom)), std::string::npos) << message;
    EXPECT_NE(message.find("PID " + std::to_string(getpid())), std::string::npos) << message;
    EXPECT_EQ(objects[1]["outcome"], "ok");
    EXPECT_EQ(objects[1]["link"], "127.0.0.1:" + std::to_string(Sim().TcpPort()));
    for (const int address : RequestAddresses()) {
        EXPECT_EQ(address, 3);
    }
}

// Two runs at once take the line in turn: each logger's exchanges are one
// unbroken stretch of the line's traffic, and the second run waited, naming
// the first. The runs are started as a unit and cron start them: one with a
// runtime folder, one without, so nothing of the lock may depend on it; on
// the COM port and on a TCP endpoint alike.
TEST_F(FleetTest, TwoCollectRunsAtOnceTakeTheLineInTurn) {
    sim::Fault slowBulk;
    slowBulk.bulkOnly = true;
    slowBulk.delayMs = 400;
    Sim().SetFault(ToByte(CommandCode::ReadHistoryRecords), slowBulk);
    const std::string endpoint = "127.0.0.1:" + std::to_string(Sim().TcpPort());
    const auto tcpEntry = [&](const std::string& name, int address) {
        return "[[logger]]\nname = \"" + name + "\"\ntcp = \"" + endpoint + "\"\naddress = " +
               std::to_string(address) + "\n";
    };
    const struct {
        const char* what;
        std::string first;
        std::string second;
        std::string port;
    } cases[] = {
        {"COM port", Entry("a1", 1) + Entry("a3", 3), Entry("b7", 7), "COM 3"},
        // Over TCP a logger with nothing stored needs no COM port.
        {"TCP endpoint", tcpEntry("a1", 1) + tcpEntry("a3", 3), tcpEntry("b7", 7), endpoint},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.port == endpoint) {
            // Slow replies over TCP instead, and no COM port in the way.
            Sim().SetFault(ToByte(CommandCode::ReadHistoryRecords), {});
            sim::Fault slow;
            slow.delayMs = 300;
            Sim().SetFault(ToByte(CommandCode::ReadVersion), slow);
            for (const int address : kLoggers) {
                Sim().WithState(address, [](sim::LoggerState& st) { st.history.clear(); });
            }
        }
        Sim().ClearRequests();
        const fs::path a = Fleet("a.toml", c.first);
        const fs::path b = Fleet("b.toml", c.second);

        CtlChild first({"collect", a.string()});
        // The first run holds the line once it sends.
        for (int i = 0; i < 400 && Sim().Requests().empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        unsetenv("XDG_RUNTIME_DIR");
        CtlChild second({"collect", b.string()});
        setenv("XDG_RUNTIME_DIR", (home_ / "run").c_str(), 1);
        const Outcome one = first.Wait();
        const Outcome two = second.Wait();
        EXPECT_EQ(one.status, 0) << one.out << one.err;
        EXPECT_EQ(two.status, 0) << two.out << two.err;
        EXPECT_NE(two.err.find("waiting for " + c.port + ", used by another run: ravexctl（PID "),
                  std::string::npos)
            << two.err;

        const std::vector<int> addresses = RequestAddresses();
        std::set<int> finished;
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            if (i > 0 && addresses[i] != addresses[i - 1]) {
                finished.insert(addresses[i - 1]);
            }
            EXPECT_EQ(finished.count(addresses[i]), 0u) << "logger " << addresses[i] << " again at request " << i;
        }
        EXPECT_EQ(finished.size() + 1, 3u);
        // A run that let go leaves no lock file behind.
        const fs::path locks = home_ / ".local" / "state" / "ravextool" / "locks";
        EXPECT_TRUE(!fs::exists(locks) || fs::is_empty(locks));
    }
}

// While a run talks to a logger, the COM port is held on the device itself:
// another program waiting for the device's lock (here this test, as the
// window's exchange would take it) gets it only once the run is done with the
// logger, never between two of the run's exchanges, where it would break the
// download or the clock's read back.
TEST_F(FleetTest, ARunHoldsTheDeviceWhileItUsesIt) {
    CtlChild run({"collect", Fleet("fleet.toml", Entry("a1", 1, "sync_clock = true")).string()});
    for (int i = 0; i < 400 && Sim().Requests().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(Sim().Requests().empty());
    std::atomic<bool> stop{false};
    std::size_t requestsBefore = 0;
    std::thread waiter([&] {
        int fd = -1;
        while (fd < 0 && !stop) {
            fd = ::open(Sim().ComLinkPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (fd < 0) {
            return;
        }
        if (::flock(fd, LOCK_EX) == 0) {
            requestsBefore = Sim().Requests().size();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        ::close(fd);
    });
    const Outcome done = run.Wait();
    stop = true;
    waiter.join();
    EXPECT_EQ(done.status, 0) << done.out << done.err;
    EXPECT_EQ(done.out.rfind("a1: ok records=11 new=11 clock=took", 0), 0u) << done.out;
    // The waiter got the line after the run's last request.
    EXPECT_EQ(requestsBefore, Sim().Requests().size());
}

// What is wrong with a fleet file is said with its line, exit 2, and
// nothing goes out.
TEST_F(FleetTest, CollectRefusesAFleetFileThatIsWrong) {
    struct Case {
        const char* what;
        std::string text;
        std::string said;  // in stderr, after "FILE"
    };
    const Case cases[] = {
        {"no TOML", "[[logger]]\nname = \"x\ncom = 3\n", " --> "},
        {"unknown key", Entry("a", 1) + "[[logger]]\nname = \"b\"\ncom = 3\naddress = 2\nsync-clock = true\n",
         ":10: unknown key 'sync-clock' in logger 2"},
        {"name twice", Entry("a", 1) + Entry("a", 3), ":6: the name 'a' is taken by the logger of line 1"},
        {"same logger twice", Entry("a", 1) + Entry("b", 1), ":6: 'b' is the logger of line 1"},
        {"name too long", Entry(std::string(201, 'n'), 1), ":2: 'name' is longer than 200 characters"},
        {"name with a C1 control", Entry("a\xC2\x85", 1), ":2: 'name' holds a control character"},
        {"no address", "[[logger]]\nname = \"a\"\ncom = 3\n", ":1: logger 1 ('a') has no 'address'"},
        {"no link", "[[logger]]\nname = \"a\"\naddress = 1\n", ":1: logger 1 ('a') has neither 'com' nor 'tcp'"},
        {"address 0", Entry("a", 0), ":4: 'address' wants a whole number from 1 to 255"},
        {"address a text", "[[logger]]\nname = \"a\"\ncom = 3\naddress = \"1\"\n", ":4: 'address' wants"},
        {"bad kind", Entry("a", 1, "kind = \"fridge\""), ":5: 'kind' wants one of"},
        {"bad report", Entry("a", 1, "report = \"doc\""), ":5: 'report' wants \"pdf\" or \"xlsx\""},
        {"bad report period", Entry("a", 1, "report = \"pdf\"\nreport_period = \"year\""),
         ":6: 'report_period' wants \"day\", \"week\", \"month\" or \"all\""},
        {"report period a number", Entry("a", 1, "report = \"pdf\"\nreport_period = 7"),
         ":6: 'report_period' wants"},
        {"report period without report", Entry("a", 1, "report_period = \"day\""),
         ":5: 'report_period' without 'report' in logger 1 ('a')"},
        {"bad endpoint", "[[logger]]\nname = \"a\"\ntcp = \"host\"\naddress = 1\n", ":3: 'tcp' wants"},
        {"limit a text", Entry("a", 1, "report = \"pdf\"\nupper1 = \"8\""), ":6: 'upper1' wants a number"},
        {"limit infinite", Entry("a", 1, "report = \"pdf\"\nlower2 = -inf"), ":6: 'lower2' wants a finite number"},
        {"limit not a number", Entry("a", 1, "report = \"pdf\"\nupper1 = nan"), ":6: 'upper1' wants a finite"},
        {"limit beyond a record", Entry("a", 1, "report = \"pdf\"\nupper1 = 1.7e308"),
         ":6: 'upper1' wants a value from -3276.8 to 3276.7"},
        {"lower above upper", Entry("a", 1, "report = \"pdf\"\nupper1 = 8\nlower1 = 8.5"),
         ":7: 'lower1' is above 'upper1'"},
        {"dh zero", Entry("a", 1, "report = \"pdf\"\ndh = 0"), ":6: 'dh' wants kJ/mol above 0"},
        {"limits without report", Entry("a", 1, "lower1 = 2"), ":5: 'lower1' without 'report' in logger 1 ('a')"},
        {"channel 2 of one channel", Entry("a", 1, "kind = \"single\"\nreport = \"pdf\"\nupper2 = 8"),
         ":7: 'upper2' for the one-channel logger 1 ('a')"},
        {"empty", "", ":1: no [[logger]] table"},
        {"other table", Entry("a", 1) + "[site]\nx = 1\n", "unknown key 'site'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = Fleet("bad.toml", c.text);
        const Outcome run = RunCtl({"collect", file.string()});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(file.string()), std::string::npos) << run.err;
    }
    const Outcome missing = RunCtl({"collect", (home_ / "none.toml").string()});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("none.toml"), std::string::npos);
    const Outcome withLink = RunCtl(Cat({"collect", Fleet("ok.toml", Entry("a", 1)).string()}, Serial()));
    EXPECT_EQ(withLink.status, 2);
    EXPECT_EQ(RunCtl({"collect"}).status, 2);
    EXPECT_TRUE(Sim().Requests().empty());
}

}  // namespace
}  // namespace ravex::test

namespace ravex::test {
namespace {

// --- a busy archive ---------------------------------------------------------

// Another program holds the archive longer than collect waits for it: the
// downloads are kept in the spool, the clock (which could not be audited)
// is not sent, and the next run stores what was kept before anything new.
TEST_F(FleetTest, ABusyArchiveKeepsTheNightAndSendsNoClockItCannotAudit) {
    const fs::path fleet = Fleet("fleet.toml", Entry("冷库1", 1, "sync_clock = true") + Entry("冷库3", 3));
    const fs::path first = Fleet("first.toml", Entry("冷库7", 7));
    ASSERT_EQ(RunCtl({"collect", first.string()}).status, 0);  // the archive is there
    // An hour fast, and its records stamped by that clock.
    Sim().WithState(1, [](sim::LoggerState& s) {
        s.clockOffsetSeconds = 3600;
        s.GenerateHistory(11, 1);
    });
    const fs::path spool = ArchivePath().string() + ".spool";
    setenv("RAVEXTOOL_ARCHIVE_WAIT", "1", 1);
    {
        ArchiveWriterElsewhere writer(ArchivePath().string());
        ASSERT_TRUE(writer.Held());
        const Outcome busy = RunCtl({"collect", fleet.string()});
        EXPECT_EQ(busy.status, 1) << busy.err;
        const auto lines = Lines(busy.out);
        ASSERT_EQ(lines.size(), 2u) << busy.out;
        EXPECT_EQ(lines[0].rfind("冷库1: failed records=11 new=0 clock=not-sent message=时钟未发送", 0), 0u)
            << lines[0];
        for (const std::string& line : lines) {
            EXPECT_NE(line.find("另一程序占用"), std::string::npos) << line;
            EXPECT_NE(line.find("已暂存于 " + spool.string() + "/"), std::string::npos) << line;
        }
        // Nothing was written to the loggers.
        for (const auto& r : Sim().Requests()) {
            EXPECT_NE(r.bytes[kCommandByte], ToByte(CommandCode::WriteClock));
        }
        EXPECT_EQ(Sim().StateCopy(1)->clockOffsetSeconds, 3600);
        // Nor may a batch send what it could not audit.
        const Outcome batch = RunCtl(Cat({"batch", "--addresses", "1,3", "--write-clock"}, Serial()));
        EXPECT_EQ(batch.status, 1);
        EXPECT_EQ(batch.out, "");
        EXPECT_NE(batch.err.find("未发送：审计记录无法存入档案"), std::string::npos) << batch.err;
        EXPECT_EQ(Sim().StateCopy(1)->clockOffsetSeconds, 3600);
    }
    unsetenv("RAVEXTOOL_ARCHIVE_WAIT");
    EXPECT_EQ(std::distance(fs::directory_iterator(spool), fs::directory_iterator()), 2);
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT COUNT(*) FROM downloads"), "1\n");

    // The clock was an hour off until this run set it: said, a warning.
    const Outcome next = RunCtl({"collect", fleet.string()});
    EXPECT_EQ(next.status, 1) << next.err;
    EXPECT_EQ(next.err.find("暂存的下载已存入档案（地址 1，COM 3"), next.err.find("暂存的下载已存入档案"))
        << next.err;
    EXPECT_NE(next.err.find("暂存的下载已存入档案（地址 3，COM 3"), std::string::npos) << next.err;
    const auto lines = Lines(next.out);
    ASSERT_EQ(lines.size(), 2u) << next.out;
    EXPECT_EQ(lines[0].rfind("冷库1: ok records=11 new=0 clock=took warning=记录仪时钟比电脑快 1:00（记录仪 ", 0), 0u)
        << lines[0];
    EXPECT_EQ(lines[0].substr(lines[0].size() - std::string("），已校准").size()), "），已校准") << lines[0];
    EXPECT_EQ(lines[1], "冷库3: ok records=13 new=0");
    EXPECT_EQ(std::distance(fs::directory_iterator(spool), fs::directory_iterator()), 0);
    // The kept downloads went in first, each with its entry (and the logger
    // each made named by one).
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT l.name, d.new_record_count FROM downloads d JOIN loggers l ON "
                                    "l.id = d.logger_id ORDER BY d.id"),
              "冷库7|17\n冷库1|11\n冷库3|13\n冷库1|0\n冷库3|0\n");
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT address, operation FROM audit ORDER BY id"),
              "7|命名\n7|下载历史数据\n1|命名\n1|下载历史数据\n3|命名\n3|下载历史数据\n1|设置时钟\n1|下载历史数据\n"
              "3|下载历史数据\n");
    EXPECT_LT(std::llabs(Sim().StateCopy(1)->clockOffsetSeconds), 5);
    EXPECT_EQ(RunCtl({"archive", "verify"}).out, IntactText(ArchivePath()));
}

// With a site key every write of a night's collect is signed: the archive
// and the file beside it keep the checkpoints, each report prints the one it
// was made at, `archive checkpoint` tells the newest for the auditor to
// note, and `archive verify` is anchored at it and names the end cut off.
TEST_F(FleetTest, ASiteKeyAnchorsTheArchiveAndEveryReportPrintsItsCheckpoint) {
    if (std::system("pdftotext -v >/dev/null 2>&1") != 0 ||
        std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "needs pdftotext (poppler-utils) and python3-openpyxl";
    }
    struct KeyDir {
        explicit KeyDir(const fs::path& dir) { setenv("RAVEXTOOL_KEY_DIR", dir.c_str(), 1); }
        ~KeyDir() { unsetenv("RAVEXTOOL_KEY_DIR"); }
    } keyDir(home_ / "keys");
    ASSERT_EQ(RunCtl({"keys", "init", "--name", "冷库站点"}).status, 0);
    const fs::path fleet =
        Fleet("fleet.toml", Entry("f1", 1, "report = \"xlsx\"") + Entry("l3", 3, "report = \"pdf\""));
    const Outcome run = RunCtl({"collect", fleet.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string checkpoints = Sqlite(ArchivePath(), "SELECT COUNT(*) FROM checkpoints");
    const std::string entries = Sqlite(ArchivePath(), "SELECT COUNT(*) FROM audit");
    // One per store (a download with its logger's naming entry) and report.
    EXPECT_EQ(checkpoints, "4\n");
    std::ifstream file(ArchivePath().string() + ".checkpoints");
    int lines = 0;
    for (std::string line; std::getline(file, line);) ++lines;
    EXPECT_EQ(std::to_string(lines) + "\n", checkpoints);

    const auto reports = Lines(run.out);
    ASSERT_EQ(reports.size(), 2u) << run.out;
    for (const std::string& line : reports) {
        const auto at = line.find(" report=");
        ASSERT_NE(at, std::string::npos) << line;
        const std::string report = line.substr(at + 8, line.find(' ', at + 8) - at - 8);
        const std::string text = ReportText(report);
        EXPECT_NE(text.find(report.ends_with(".pdf") ? "档案校验点：下载 " : "档案校验点\t下载 "), std::string::npos)
            << report << "\n" << text;
    }
    // The report's entry keeps the checkpoint it printed.
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT COUNT(*) FROM audit WHERE operation = '生成报告' AND "
                                    "json_extract(values_sent, '$.checkpoint') LIKE '下载 % 次 %，审计记录 % 条 %'"),
              "2\n");

    const Args at = {"--archive", ArchivePath().string()};
    const Outcome newest = RunCtl(Cat({"archive", "checkpoint", "--json"}, at));
    ASSERT_EQ(newest.status, 0) << newest.err;
    const auto c = nlohmann::json::parse(newest.out);
    EXPECT_EQ(std::to_string(c["audit_entries"].get<long long>()) + "\n", entries);
    EXPECT_EQ(c["audit_head"].get<std::string>() + "\n",
              Sqlite(ArchivePath(), "SELECT hash FROM audit ORDER BY id DESC LIMIT 1"));
    EXPECT_EQ(c["message"].get<std::string>().rfind("档案校验点 下载 2 次 ", 0), 0u) << newest.out;
    const Outcome intact = RunCtl(Cat({"archive", "verify"}, at));
    EXPECT_EQ(intact.status, 0) << intact.err;
    EXPECT_NE(intact.out.find("anchor: " + c["message"].get<std::string>() + " #" +
                              std::to_string(c["id"].get<long long>()) + "\n"),
              std::string::npos)
        << intact.out;
    {
        // A PC without the site certificate cannot tell a forged checkpoint.
        const KeyDir none(home_ / "no-keys");
        const Outcome unchecked = RunCtl(Cat({"archive", "verify", "--json"}, at));
        EXPECT_EQ(unchecked.status, 4) << unchecked.err;
        const auto u = nlohmann::json::parse(unchecked.out);
        EXPECT_EQ(u["message"], "档案的链完整，但本机没有站点证书，校验点的签名未校验");
        EXPECT_EQ(u["signatures_unchecked"], true);
    }
    setenv("RAVEXTOOL_KEY_DIR", (home_ / "keys").c_str(), 1);

    Sqlite(ArchivePath(), "DELETE FROM audit WHERE id = (SELECT MAX(id) FROM audit)");
    const Outcome cut = RunCtl(Cat({"archive", "verify"}, at));
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.out.find("damage: 截断\n"), std::string::npos) << cut.out;
    EXPECT_NE(cut.out.find("anchor: 档案校验点 下载 2 次 "), std::string::npos) << cut.out;
}

}  // namespace
}  // namespace ravex::test
