// ravexctl as a script runs it: the built program in a child process, against
// the logger simulator on its pty (COM 3 of a private port directory) and over
// TCP on 127.0.0.1.
#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/archive.h"
#include "archive/pg_server.h"
#include "archive/session.h"
#include "link/serial_port.h"
#include "protocol/curve_requests.h"
#include "protocol/device_requests.h"
#include "protocol/history_records.h"
#include "protocol/gprs_params.h"
#include "protocol/label_requests.h"
#include "protocol/frame.h"
#include "ctl/ctl_child.h"
#include "support/dead_endpoint.h"
#include "support/sim_fixture.h"
#include "operations/settings.h"

using namespace ravex::protocol;

// The signal test passes this to posix_spawn, so its child gets the same environment,
// XDG_DATA_HOME included, as the runs started by the helpers.
extern char** environ;

namespace ravex::test {
namespace {

// A simulator fault with only the named fields set.
template <typename Set>
sim::Fault FaultOf(Set set) {
    // Starts from the default fault and hands it to `set` for changes, so a test can build a fault
    // inline, as in a SetFault call, and name just what differs.
    sim::Fault f;
    set(f);
    return f;
}

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

namespace gprs_messages {
// The tests compare stderr with the protocol library's own constants, so a reworded message does
// not need a second edit here.
constexpr const char* kPortTooLarge = protocol::kMsgPortTooLarge;
}
namespace label_messages {
constexpr const char* kTooManyPoints = protocol::kMsgTooManyPoints;
constexpr const char* kTempOrder = protocol::kMsgTempUpperBelowLower;
}

// Runs the program with stderr on a pseudo-terminal, as in a shell, and
// returns what it wrote there; stdout goes to /dev/null.
std::string StderrOnTerminal(const Args& args, int& status) {
    // Stays -1 when no terminal or no child could be had, so the caller's status check fails
    // instead of reading an old value.
    status = -1;
    // O_NOCTTY, here and on the slave, keeps the test process from taking the new terminal as its
    // own controlling terminal.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    // The slave side can be opened once grantpt and unlockpt have both succeeded, so they come
    // before ptsname and open.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return {};
    }
    const std::string slaveName = ptsname(master);
    // Held open until the child is done, so that its output waits in the terminal.
    const int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
    // These actions run in the child before the program starts. stdin and stdout go to /dev/null,
    // which leaves stderr as the one stream that is a terminal, and the child gives up its copy of
    // the master.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, slave, STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, master);
    pid_t pid = 0;
    const int spawned = SpawnCtl(pid, actions, args);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned == 0) {
        int wstatus = 0;
        // The output is read after the child has ended, so it has to fit into the terminal's
        // buffer. That suits the short progress lines this helper is used for.
        waitpid(pid, &wstatus, 0);
        status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }
    // With the last slave descriptor closed, a read on the master returns what is waiting and then
    // fails, which ends the loop below. While it stayed open the read would block.
    close(slave);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    close(master);
    return out;
}

// Appends `b` to a copy of `a`, so shared lists such as the link arguments can be reused from call
// to call.
Args Cat(Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Binary mode keeps the CR LF of the exports as they are. A file that cannot be opened gives an
// empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// True when python's json module reads `text` as an object with the given
// string value at `key`.
bool JsonHas(const std::string& text, const std::string& key, const std::string& value) {
    // The name holds the process number, so test programs running side by side do not share the
    // file. Within one process the calls follow each other and reuse the name.
    const fs::path file = fs::temp_directory_path() / ("ravexctl-json-" + std::to_string(getpid()));
    std::ofstream(file, std::ios::binary) << text;
    // The value found is turned into text and lower-cased before the comparison, so a JSON true
    // matches "true" and -1.2 matches "-1.2". Expected values have to be lower case and free of
    // single quotes, since they stand between single quotes on the command line.
    const std::string command = "python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
                                "sys.exit(0 if str(d[sys.argv[2]]).lower()==sys.argv[3] else 1)\" " +
                                file.string() + " '" + key + "' '" + value + "'";
    // A missing key or text that is not JSON makes python end with an error, which counts as false
    // just like a different value.
    const int status = std::system(command.c_str());
    fs::remove(file);
    return status == 0;
}


// True when python's json module reads `text` as an object whose text at
// `key` is `expected` (both UTF-8).
bool JsonTextIs(const std::string& text, const std::string& key, const std::string& expected) {
    const fs::path base = fs::temp_directory_path() / ("ravexctl-json-" + std::to_string(getpid()));
    const fs::path json = base.string() + ".json";
    const fs::path want = base.string() + ".want";
    // The expected text travels in a file rather than on the command line, so quotes, backslashes
    // and line breaks need no shell escaping.
    std::ofstream(json, std::ios::binary) << text;
    std::ofstream(want, std::ios::binary) << expected;
    // newline='' stops python from translating line ends when it reads the expected text, so a
    // file name holding a line break is compared exactly.
    const std::string command =
        "python3 -c \"import json,sys; d=json.load(open(sys.argv[1],encoding='utf-8')); "
        "sys.exit(0 if d[sys.argv[2]]==open(sys.argv[3],encoding='utf-8',newline='').read() else 1)\" " +
        json.string() + " '" + key + "' " + want.string();
    const int status = std::system(command.c_str());
    fs::remove(json);
    fs::remove(want);
    return status == 0;
}

// --- what the logger and the export must see, written out from the protocol
// and file layouts (independent of the program's own builders) ---

Bytes Frame(int address, protocol::CommandCode code, int selector = 0, Bytes params = {}) {
    // Keeps the low 8 bits of the address, as the logger's one-byte field does: 256 becomes 0.
    return protocol::BuildRequestFrame(static_cast<std::uint8_t>(address & 0xFF), code,
                                   static_cast<std::uint8_t>(selector), params);
}

void PushLe16(Bytes& to, int value) {
    // Low byte first. Negative values go out in two's complement: -105 is 0xFF97 and is pushed as
    // 97 FF.
    to.push_back(static_cast<std::uint8_t>(value & 0xFF));
    to.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

// Minutes: interval, capacity low, high; hours: the same and a zero byte.
Bytes RecordWriteFrame(int address, bool hours, int interval, int capacity) {
    // With interval 5 and capacity 2000 (0x07D0), the parameters are 05 D0 07 for minutes and 05
    // D0 07 00 for hours.
    Bytes params = {static_cast<std::uint8_t>(interval)};
    PushLe16(params, capacity);
    if (hours) {
        params.push_back(0x00);
    }
    return Frame(address, protocol::CommandCode::WriteRecordParams, 0, params);
}

// Lower limit first, then upper, in tenths; the selector is the channel.
Bytes LimitsWriteFrame(protocol::CommandCode code, int address, int channel, int lowerTenths,
                       int upperTenths) {
    // For a lower limit of -10.0 and an upper one of 30.5 the values are -100 and 305, and the
    // four bytes are 9C FF 31 01.
    Bytes params;
    PushLe16(params, lowerTenths);
    PushLe16(params, upperTenths);
    return Frame(address, code, channel, params);
}

// Converts expected texts with the system's iconv, so the exported bytes are checked against a
// converter other than the program's own code path. A text that will not convert is recorded as a
// test failure, and the caller still gets a string.
std::string Gbk(const std::string& utf8) {
    const iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "no GBK converter";
        return utf8;
    }
    std::string in = utf8;
    // GBK needs at most two bytes for a character and UTF-8 at least one, so twice the input
    // length is enough room.
    std::string out(in.size() * 2 + 8, '\0');
    char* inPtr = in.data();
    std::size_t inLeft = in.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
        ADD_FAILURE() << "not GBK: " << utf8;
    }
    iconv_close(cd);
    // iconv counts outLeft down as it writes, so the difference is the number of bytes produced.
    out.resize(out.size() - outLeft);
    return out;
}

// Raw values are tenths: -51 prints as "-5.1" and 200 as "20.0", with the trailing zero kept.
std::string TenthsText(int raw) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", raw / 10.0);
    return text;
}

// Each half of the byte is one decimal digit: 0x31 gives 3 * 10 + 1 = 31.
int Bcd(std::uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

// Reads five BCD bytes: year since 2000, month, day, hour, minute. The bytes 24 02 28 23 10 become
// 2024年02月28日23时10分.
std::string StampText(const std::uint8_t* stamp) {
    char text[64];
    std::snprintf(text, sizeof text, "%d年%02d月%02d日%02d时%02d分", 2000 + Bcd(stamp[0]),
                  Bcd(stamp[1]), Bcd(stamp[2]), Bcd(stamp[3]), Bcd(stamp[4]));
    return text;
}

// Text and Word share one layout in ExportBody, with tabs between the cells. Csv has commas and
// its own header lines.
enum class Format { Text, Csv, Word };

// Lines 2 and 3 of an export, and the data lines, each with CR LF, in GBK.
std::string ExportBody(Format format, const std::string& device, bool labelLayout,
                       const std::vector<std::vector<std::string>>& rows) {
    // The layouts are spelled out by hand, double tabs in the headings included, so a changed
    // separator in the program's export shows up as a difference.
    const bool csv = format == Format::Csv;
    const std::string count = std::to_string(rows.size());
    std::string out;
    if (csv) {
        out += Gbk("仪器ID：," + device + ",数据条数：," + count) + "\r\n";
        out += Gbk(labelLayout ? "序号,ID,时间,通道1,通道2,报警" : "序号,时间,通道1,通道2") + "\r\n";
    } else {
        out += Gbk("仪器ID：" + device + "\t数据条数：" + count) + "\r\n";
        out += Gbk(labelLayout ? "序号\tID\t时间\t\t通道1\t通道2\t报警" : "序号\t\t时间\t\t通道1\t通道2") +
               "\r\n";
    }
    for (const auto& cells : rows) {
        std::string line;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            // The separator goes before each cell but the first, so no line ends in a tab or
            // comma.
            line += (i == 0 ? "" : csv ? "," : "\t") + cells[i];
        }
        // Each line is converted on its own and the CR LF added afterwards; those two bytes are
        // the same in GBK and UTF-8.
        out += Gbk(line) + "\r\n";
    }
    return out;
}

// Says which link a command uses: the simulator's serial port or its TCP port.
enum class Via { Serial, Tcp };

// The time zone of the programs this test starts, put back afterwards.
class ZoneForChildren {
public:
    // Changes TZ in this process, and programs started while the object lives inherit it. The old
    // value is copied first, since setenv may invalidate the pointer getenv gave.
    explicit ZoneForChildren(const char* zone) {
        if (const char* was = std::getenv("TZ")) {
            was_ = was;
        }
        setenv("TZ", zone, 1);
    }
    ~ZoneForChildren() {
        if (was_) {
            setenv("TZ", was_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
    }
    // A copy would restore the zone twice, the second time perhaps over a value set in between.
    ZoneForChildren(const ZoneForChildren&) = delete;
    ZoneForChildren& operator=(const ZoneForChildren&) = delete;

private:
    // Empty when TZ was not set at all, which the destructor must tell apart from a TZ set to an
    // empty string.
    std::optional<std::string> was_;
};

// Zones with an offset east and one west of UTC that is no whole hour: each
// with what 2024-01-01T00:00:00Z reads there.
struct ZoneCase {
    const char* zone;  // POSIX form: needs no zone database
    const char* offset;
    const char* newYearUtc;
};
// POSIX zone strings count hours west of Greenwich as positive, so "CST-8" lies 8 hours ahead of
// UTC. Midnight UTC at New Year therefore reads 08:00 in the first zone, and in the second, 3:30
// behind, 20:30 on the day before.
constexpr ZoneCase kZones[] = {
    {"CST-8", "+08:00", "2024-01-01T08:00:00+08:00"},
    {"<-0330>3:30", "-03:30", "2023-12-31T20:30:00-03:30"},
};

bool IsIsoWithOffset(const nlohmann::ordered_json& value) {
    // Wants a numeric offset, so a time that ends in "Z" does not match. The pattern is compiled
    // once and kept for later calls.
    static const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
    return value.is_string() && std::regex_match(value.get<std::string>(), iso);
}

// ravexctl's JSON of one line: parsed, its keys in order, "format": 2 the first.
nlohmann::ordered_json JsonV2(const std::string& line) {
    // The last argument turns exceptions off: text that is no JSON gives a discarded value, which
    // is_object() rejects. ordered_json keeps the keys in the order they were written, which the
    // check of the first key depends on.
    const auto parsed = nlohmann::ordered_json::parse(line, nullptr, false);
    EXPECT_TRUE(parsed.is_object()) << line;
    if (!parsed.is_object()) {
        // An empty object stands in for unusable output after the failure has been recorded.
        return nlohmann::ordered_json::object();
    }
    EXPECT_EQ(parsed.begin().key(), "format") << line;
    EXPECT_EQ(parsed["format"], 2) << line;
    return parsed;
}

// Common base of the tests against the simulator. SimFixture supplies the logger with its two
// links; this class adds a private data home, so archives from one test cannot reach the next, and
// helpers that turn the simulator's log into comparable bytes.
class CtlTest : public SimFixture {
protected:
    // Each test keeps its archive in a data home of its own, never the user's.
    void SetUp() override {
        // The simulator comes up before anything of this class, and TearDown goes in reverse
        // order.
        SimFixture::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info->name();
        // A parameterised test is called something like "LabelTablesAndCount/Tcp", and its slash
        // would otherwise make a nested folder.
        std::replace(name.begin(), name.end(), '/', '_');  // parameterised names
        dataHome_ = fs::temp_directory_path() / ("ravexctl-data-" + std::to_string(getpid()) + "-" + name);
        fs::create_directories(dataHome_);
        // The programs started by the tests inherit this and keep their archive below it. The next
        // test's SetUp replaces the value.
        setenv("XDG_DATA_HOME", dataHome_.c_str(), 1);
    }
    void TearDown() override {
        // The error_code form keeps a folder that cannot be removed from throwing, which would
        // skip the base class's cleanup.
        std::error_code ec;
        fs::remove_all(dataHome_, ec);
        SimFixture::TearDown();
    }
    // Where the program puts its archive when no --archive is given, derived from the data home
    // set in SetUp. The tests open this file directly to see what was stored.
    fs::path ArchivePath() const { return dataHome_ / "ravextool" / "archive.sqlite"; }
    fs::path dataHome_;
    // Builds the option that leads a command to the simulator. The TCP port is asked for at call
    // time, since the simulator decides it.
    Args LinkArgs(Via via) {
        if (via == Via::Tcp) {
            return {"--tcp", "127.0.0.1:" + std::to_string(Sim().TcpPort())};
        }
        return {"--com", std::to_string(kCom)};
    }
    // The bytes of every request the simulator took, in order.
    std::vector<Bytes> RequestBytes() {
        std::vector<Bytes> out;
        for (const auto& r : Sim().Requests()) {
            out.push_back(r.bytes);
        }
        return out;
    }
    // The distinct requests, a repeat of the one before (a retry) left out.
    std::vector<Bytes> DistinctRequests() {
        std::vector<Bytes> out;
        for (auto& b : RequestBytes()) {
            // Compares with the entry before and nothing further back: A A B A becomes A B A.
            // Retries vanish, but a frame sent again after another one stays visible.
            if (out.empty() || out.back() != b) {
                out.push_back(b);
            }
        }
        return out;
    }
};

// Runs each of its tests once over serial and once over TCP. On() appends the link of the current
// parameter, so the test bodies stay the same unless the protocol differs between the links.
class CtlOnLink : public CtlTest, public ::testing::WithParamInterface<Via> {
protected:
    Outcome On(const Args& args) { return RunCtl(Cat(args, LinkArgs(GetParam()))); }
};

// --- reads ------------------------------------------------------------------------

TEST_P(CtlOnLink, ReadsShowTheLoggersState) {
    // The simulator holds raw values in tenths, so 235 has to print as 23.5 and -51 as -5.1.
    Sim().WithState([](sim::LoggerState& s) {
        s.hardwareMajor = '3';
        s.hardwareMinor = '1';
        s.softwareMajor = '4';
        s.softwareMinor = '2';
        s.SetClock({2031, 4, 5, 6, 7, 8});
        s.liveValues = {235, -51};
        s.recordUnit = protocol::RecordUnit::Minutes;
        s.recordInterval = 15;
        s.SetCapacity(12000);
        // A RawLimits pair is lower then upper, while the program prints the upper limit first:
        // {-105, 402} shows as ch1_upper 40.2 and ch1_lower -10.5.
        s.alarmLimits = {sim::RawLimits{-105, 402}, sim::RawLimits{200, 955}};
        s.controlLimits = {sim::RawLimits{0, 300}, sim::RawLimits{-400, -10}};
        // Bit 0 is channel 1 and bit 1 is channel 2, so 0x02 reads as off and on, 0x01 as on and
        // off, and 0x03 as both on.
        s.calibSwitches = 0x02;
        s.alarmSwitches = 0x01;
        s.controlSwitches = 0x03;
    });
    struct Case {
        Args args;
        std::string expected;  // the whole of stdout
    };
    // The whole of stdout is compared, so an extra line or a changed order fails as well. With
    // --kind single the same logger shows ERR for channel 2, and its limits are left out.
    const Case cases[] = {
        {{"version"}, "hardware: 3.1\nsoftware: 4.2\n"},
        {{"live"}, "ch1: 23.5\nch2: -5.1\n"},
        {{"live", "--kind", "single"}, "ch1: 23.5\nch2: ERR\n"},
        {{"record-read"}, "unit: minutes\ninterval: 15\ncapacity: 12000\n"},
        {{"limits-read", "--group", "alarm"},
         "ch1_upper: 40.2\nch1_lower: -10.5\nch2_upper: 95.5\nch2_lower: 20.0\n"},
        {{"limits-read", "--group", "control"},
         "ch1_upper: 30.0\nch1_lower: 0.0\nch2_upper: -1.0\nch2_lower: -40.0\n"},
        {{"limits-read", "--group", "alarm", "--kind", "single"},
         "ch1_upper: 40.2\nch1_lower: -10.5\n"},
        {{"switches-read", "--group", "calib"}, "ch1: off\nch2: on\n"},
        {{"switches-read", "--group", "alarm"}, "ch1: on\nch2: off\n"},
        {{"switches-read", "--group", "control"}, "ch1: on\nch2: on\n"},
    };
    for (const Case& c : cases) {
        const Outcome run = On(c.args);
        EXPECT_EQ(run.status, 0) << c.args[0] << ": " << run.err;
        EXPECT_EQ(run.out, c.expected) << c.args[0];
        EXPECT_EQ(run.err, "") << c.args[0];
    }
    // The clock runs on; the minute it was set to is still there.
    const Outcome clockRun = On({"clock-read"});
    EXPECT_EQ(clockRun.status, 0) << clockRun.err;
    // The clock was set to second 8, which leaves 52 seconds before the minute changes. The
    // seconds are therefore cut off the expected text.
    EXPECT_EQ(clockRun.out.rfind("clock: 2031-04-05 06:07:", 0), 0u) << clockRun.out;
}

// The lines of `text` that start with `prefix`.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // rfind with position 0 tests for a prefix. An empty prefix matches every line, which lets
        // a caller split a whole text into its lines.
        if (line.rfind(prefix, 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

TEST_P(CtlOnLink, TraceShowsEveryFrameOnStderrAndChangesNothingElse) {
    // The untraced run gives the stdout that the traced one must reproduce.
    const Outcome plain = On({"version"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    const Outcome traced = On({"version", "--trace"});
    ASSERT_EQ(traced.status, 0) << traced.err;
    EXPECT_EQ(traced.out, plain.out);
    const std::vector<std::string> lines = LinesStartingWith(traced.err, "ravexctl: trace ");
    // One request and one reply. A retry would add two more lines.
    ASSERT_EQ(lines.size(), 2u) << traced.err;
    const std::string link = GetParam() == Via::Tcp
                                 ? "127.0.0.1:" + std::to_string(Sim().TcpPort())
                                 : "COM " + std::to_string(kCom);
    // "ravexctl: trace HH:MM:SS.mmm LINK 发送 C1 01 10 00 00 55 27 —"
    const std::string time = lines[0].substr(16, 12);
    // "ravexctl: trace " is 16 characters long and the time takes 12. With the space after it, the
    // link and the frame begin at position 29, which is where the next checks cut the line.
    EXPECT_EQ(time.size(), 12u);
    EXPECT_EQ(time[2], ':');
    EXPECT_EQ(time[8], '.');
    // In this frame the final 27 is the low byte of the sum of the bytes before it: C1 + 01 + 10 +
    // 55 makes 0x127.
    EXPECT_EQ(lines[0].substr(29), link + " 发送 C1 01 10 00 00 55 27 —");
    EXPECT_EQ(lines[1].rfind("ravexctl: trace ", 0), 0u);
    EXPECT_NE(lines[1].find(link + " 接收 C2 01 10 "), std::string::npos) << lines[1];
    // Looks at the end of the line, where the verdict on the reply stands after its bytes.
    EXPECT_EQ(lines[1].substr(lines[1].size() - std::string(" 有效").size()), " 有效");
}

TEST_F(CtlTest, TraceShowsEachFailedAttemptWithItsReason) {
    sim::Fault sum;
    // Spoils the reply to command 0x10, the version request that the trace above shows. The logger
    // answers each time, but no answer passes the check.
    sum.badChecksum = true;
    Sim().SetFault(0x10, sum);
    const Outcome run = RunCtl(Cat({"version", "--trace"}, LinkArgs(Via::Serial)));
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> lines = LinesStartingWith(run.err, "ravexctl: trace ");
    ASSERT_EQ(lines.size(), 6u) << run.err;  // three attempts
    // Requests stand at the even positions and replies at 1, 3 and 5, so the step of two looks at
    // the replies.
    for (std::size_t i = 1; i < lines.size(); i += 2) {
        EXPECT_NE(lines[i].find(" 无效：校验和 "), std::string::npos) << lines[i];
    }
}

TEST_P(CtlOnLink, RecordReadInHoursTakesTheLongerReply) {
    // Interval and capacity must still be read correctly when the unit is hours; the table of
    // reads above covers minutes.
    Sim().WithState([](sim::LoggerState& s) {
        s.recordUnit = protocol::RecordUnit::Hours;
        s.recordInterval = 7;
        s.SetCapacity(500);
    });
    const Outcome run = On({"record-read"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "unit: hours\ninterval: 7\ncapacity: 500\n");
}

TEST_P(CtlOnLink, ReadsGoToTheGivenAddress) {
    Sim().WithState([](sim::LoggerState& s) { s.address = 9; });
    const Outcome run = On({"version", "--addr", "9"});
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(Sim().Requests().empty());
    // The frame is compared byte for byte, so the address has to have travelled in the request,
    // not just been accepted on the command line.
    EXPECT_EQ(Sim().Requests().back().bytes, Frame(9, protocol::CommandCode::ReadVersion));
    // 265 would reach the logger at 9 (its low 8 bits): refused, nothing sent.
    Sim().ClearRequests();
    for (const char* address : {"265", "256", "-1"}) {
        const Outcome refused = On({"version", "--addr", address});
        // Status 3 stands for a well-formed value that is refused, as opposed to 2 for a command
        // line that cannot be understood. 256 and -1 would also fit into 8 bits after a cut, as 0
        // and 255.
        EXPECT_EQ(refused.status, 3) << address;
        EXPECT_EQ(refused.err, "地址应在0到255之间\n") << address;
    }
    EXPECT_TRUE(Sim().Requests().empty());
}

TEST_P(CtlOnLink, JsonIsOneObjectWithTheValues) {
    // Negative and positive readings, to be found as JSON numbers by a parser that is not the
    // program's own.
    Sim().WithState([](sim::LoggerState& s) {
        s.liveValues = {-12, 567};
        s.alarmSwitches = 0x02;
    });
    const Outcome live = On({"live", "--json"});
    ASSERT_EQ(live.status, 0) << live.err;
    EXPECT_TRUE(JsonHas(live.out, "ch1", "-1.2")) << live.out;
    EXPECT_TRUE(JsonHas(live.out, "ch2", "56.7")) << live.out;
    const Outcome switches = On({"switches-read", "--group", "alarm", "--json"});
    ASSERT_EQ(switches.status, 0) << switches.err;
    EXPECT_TRUE(JsonHas(switches.out, "ch1", "false")) << switches.out;
    EXPECT_TRUE(JsonHas(switches.out, "ch2", "true")) << switches.out;
    // A write answers in JSON too, with its message as a value of the object.
    const Outcome write = On({"switches-write", "--group", "alarm", "--ch1", "on", "--ch2", "on", "--json"});
    ASSERT_EQ(write.status, 0) << write.err;
    EXPECT_TRUE(JsonHas(write.out, "message", protocol::kMsgSetSucceeded)) << write.out;
}

// The object's keys in the order the lines show them, numbers and switches
// as JSON numbers and booleans, UTF-8 text as it is.
TEST_F(CtlTest, JsonKeepsTheOrderAndTypesOfTheValues) {
    Sim().WithState([](sim::LoggerState& s) {
        s.recordUnit = protocol::RecordUnit::Minutes;
        s.recordInterval = 15;
        s.SetCapacity(12000);
        s.calibSwitches = 0x01;
        s.alarmLimits = {sim::RawLimits{-105, 402}, sim::RawLimits{200, 955}};
        s.SetUpLabels(2);
    });
    const Args com = LinkArgs(Via::Serial);
    // The logger gets its GPRS parameters from the program itself, so gprs-read has known
    // contents. The phones and --use-domain are left out here and have to come back as empty texts
    // and false.
    ASSERT_EQ(RunCtl(Cat({"gprs-write", "--ip", "10.1.2.254", "--port", "5020", "--id", "777", "--send",
                          "on", "--alarm-name", "冷库A", "--domain", "x.cn"},
                         com))
                  .status,
              0);
    struct Case {
        Args args;
        std::string expected;
    };
    // The lines are compared as text and not parsed, which fixes the order of the keys, the digits
    // of the numbers and the absence of spaces.
    const Case cases[] = {
        {{"record-read"}, "{\"format\":2,\"unit\":\"minutes\",\"interval\":15,\"capacity\":12000}\n"},
        {{"switches-read", "--group", "calib"}, "{\"format\":2,\"ch1\":true,\"ch2\":false}\n"},
        {{"limits-read", "--group", "alarm"},
         "{\"format\":2,\"ch1_upper\":40.2,\"ch1_lower\":-10.5,\"ch2_upper\":95.5,\"ch2_lower\":20.0}\n"},
        {{"label-count-read"}, "{\"format\":2,\"count\":2}\n"},
        {{"gprs-read"},
         "{\"format\":2,\"ip\":\"10.1.2.254\",\"port\":5020,\"id\":777,\"send\":true,\"phone1\":\"\","
         "\"phone2\":\"\",\"phone3\":\"\",\"alarm_name\":\"冷库A\",\"use_domain\":false,"
         "\"domain\":\"x.cn\"}\n"},
        {{"switches-write", "--group", "alarm", "--ch1", "on", "--ch2", "off"},
         "{\"format\":2,\"message\":\"数据设置成功\"}\n"},
    };
    for (const Case& c : cases) {
        const Outcome run = RunCtl(Cat(Cat(c.args, {"--json"}), com));
        EXPECT_EQ(run.status, 0) << c.args[0] << ": " << run.err;
        EXPECT_EQ(run.out, c.expected) << c.args[0];
    }
    const Outcome curve = RunCtl(Cat({"curve-read", "--ch", "2", "--json"}, com));
    ASSERT_EQ(curve.status, 0) << curve.err;
    EXPECT_EQ(curve.out.rfind("{\"format\":2,\"points\":[", 0), 0u) << curve.out;
    // Eleven rows have 10 commas between them, and one more follows the format number: 11 in all.
    EXPECT_EQ(std::count(curve.out.begin(), curve.out.end(), ','), 11) << curve.out;  // format and 11 rows
}

// Every command family's JSON as a script reads it: "format" 2 first, numbers
// as numbers, what the logger does not have null, a clock ISO 8601 with the
// offset of this PC's zone.
TEST_F(CtlTest, JsonOfEveryCommandFamilyParsesTyped) {
    // Gives the label tables two entries, so pointers such as /entries/1/id have something to
    // point at.
    Sim().WithState([](sim::LoggerState& s) { s.SetUpLabels(2); });
    // Time is a string that must also match the ISO pattern. The others correspond to JSON's own
    // types.
    enum class Type { Number, String, Bool, Null, Time };
    struct Case {
        Args args;
        // An indexed pointer also sets a lower bound on the length: /points/14 exists only if the
        // curve has at least 15 rows.
        std::vector<std::pair<const char*, Type>> fields;  // JSON pointers and what they hold
    };
    const Case cases[] = {
        {{"version"}, {{"/hardware", Type::String}, {"/software", Type::String}}},
        {{"clock-read"}, {{"/clock", Type::Time}}},
        {{"clock-write"}, {{"/clock", Type::Time}, {"/address", Type::Number}, {"/message", Type::String}}},
        {{"live"}, {{"/ch1", Type::Number}, {"/ch2", Type::Number}}},
        {{"live", "--kind", "single"}, {{"/ch1", Type::Number}, {"/ch2", Type::Null}}},
        {{"record-read"}, {{"/unit", Type::String}, {"/interval", Type::Number}, {"/capacity", Type::Number}}},
        {{"limits-read", "--group", "control"},
         {{"/ch1_upper", Type::Number}, {"/ch1_lower", Type::Number}, {"/ch2_upper", Type::Number},
          {"/ch2_lower", Type::Number}}},
        {{"switches-read", "--group", "alarm"}, {{"/ch1", Type::Bool}, {"/ch2", Type::Bool}}},
        {{"curve-read", "--ch", "1"}, {{"/points/0", Type::Number}, {"/points/14", Type::Number}}},
        {{"zero-read"}, {{"/ch1", Type::Number}, {"/ch2", Type::Number}}},
        {{"gprs-read"},
         {{"/ip", Type::String}, {"/port", Type::Number}, {"/id", Type::Number}, {"/send", Type::Bool},
          {"/phone1", Type::String}, {"/use_domain", Type::Bool}}},
        {{"label-count-read", "--kind", "label"}, {{"/count", Type::Number}}},
        {{"label-ids-read", "--kind", "label"}, {{"/entries/1/address", Type::Number}, {"/entries/1/id", Type::Number}}},
        {{"label-limits-read", "--kind", "label", "--type", "hum"},
         {{"/entries/0/upper", Type::Number}, {"/entries/0/lower", Type::Number}}},
        {{"scan", "--to", "2", "--quick"},
         {{"/loggers/0/address", Type::Number}, {"/loggers/0/hardware", Type::String}}},
        {{"zero-write", "--ch1", "0.5", "--ch2", "-1.5"}, {{"/message", Type::String}}},
        {{"record-write", "--unit", "hours", "--interval", "2", "--capacity", "100"}, {{"/message", Type::String}}},
    };
    const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
    for (const Case& c : cases) {
        const Outcome run = RunCtl(Cat(Cat(c.args, {"--json"}), LinkArgs(Via::Serial)));
        ASSERT_EQ(run.status, 0) << c.args[0] << ": " << run.err;
        const auto doc = nlohmann::ordered_json::parse(run.out, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << run.out;
        EXPECT_EQ(doc.begin().key(), "format") << run.out;
        EXPECT_EQ(doc.value("format", 0), 2) << run.out;
        for (const auto& [pointer, type] : c.fields) {
            const nlohmann::ordered_json::json_pointer at(pointer);
            // Checked before at(), which throws for a path that is not there. It also means that a
            // field expected to be null has to be present and hold null; leaving it out is not
            // enough.
            ASSERT_TRUE(doc.contains(at)) << c.args[0] << " " << pointer << ": " << run.out;
            const auto& v = doc.at(at);
            switch (type) {
                case Type::Number: EXPECT_TRUE(v.is_number()) << c.args[0] << " " << pointer << ": " << v; break;
                case Type::String: EXPECT_TRUE(v.is_string()) << c.args[0] << " " << pointer << ": " << v; break;
                case Type::Bool: EXPECT_TRUE(v.is_boolean()) << c.args[0] << " " << pointer << ": " << v; break;
                case Type::Null: EXPECT_TRUE(v.is_null()) << c.args[0] << " " << pointer << ": " << v; break;
                case Type::Time:
                    EXPECT_TRUE(v.is_string() && std::regex_match(v.get<std::string>(), iso))
                        << c.args[0] << " " << pointer << ": " << v;
                    break;
            }
        }
    }
}

// The logger's clock in JSON is the time its text shows (the simulator's
// clock runs: the text, read right after, is at most a few seconds later).
TEST_F(CtlTest, JsonClockIsTheShownTime) {
    const Args com = LinkArgs(Via::Serial);
    // The JSON is read first, so the time in the text can be equal or later but not earlier. The
    // two checks at the end depend on this order.
    const Outcome json = RunCtl(Cat({"clock-read", "--json"}, com));
    const Outcome text = RunCtl(Cat({"clock-read"}, com));
    ASSERT_EQ(json.status, 0) << json.err;
    ASSERT_EQ(text.status, 0) << text.err;
    const std::string iso = nlohmann::json::parse(json.out).at("clock").get<std::string>();
    // Turns a shown time into a count of seconds so that the two forms can be subtracted. Both are
    // read as if they were UTC; the offset is ignored, since the same clock is behind both.
    const auto seconds = [](const std::string& shown, const std::regex& form) -> long long {
        std::smatch m;
        // -1 marks text that does not match the pattern. The callers check for it before using the
        // difference.
        if (!std::regex_search(shown, m, form)) {
            return -1;
        }
        std::tm t{};
        // struct tm counts years from 1900 and months from 0.
        t.tm_year = std::stoi(m[1]) - 1900;
        t.tm_mon = std::stoi(m[2]) - 1;
        t.tm_mday = std::stoi(m[3]);
        t.tm_hour = std::stoi(m[4]);
        t.tm_min = std::stoi(m[5]);
        t.tm_sec = std::stoi(m[6]);
        return static_cast<long long>(timegm(&t));
    };
    const long long fromJson =
        seconds(iso, std::regex(R"(^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)[+-]\d\d:\d\d$)"));
    const long long fromText =
        seconds(text.out, std::regex(R"(clock: (\d{4})\D+(\d\d)\D+(\d\d)\D+(\d\d)\D+(\d\d)\D+(\d\d))"));
    ASSERT_GE(fromJson, 0) << iso;
    ASSERT_GE(fromText, 0) << text.out;
    EXPECT_GE(fromText - fromJson, 0) << iso << " " << text.out;
    // Three seconds leave room for starting the second program while still catching a wrong field,
    // an hour or a zone offset for instance.
    EXPECT_LE(fromText - fromJson, 3) << iso << " " << text.out;
}

// --- writes -----------------------------------------------------------------------

TEST_P(CtlOnLink, WritesSendTheProgramsFramesAndChangeTheLogger) {
    struct Case {
        Args args;
        // Compared after repeats have been dropped, so a retry on a slow machine does not fail the
        // test, but an extra or missing frame does.
        std::vector<Bytes> frames;  // every distinct request, in order
        std::string message;
        std::function<void(const sim::LoggerState&)> check;
    };
    // Each case follows a write from the command line to the frame and into the logger's state.
    // Limits are typed upper:lower but travel lower first, so "30.5:-10" must arrive as {-100,
    // 305}, and two channels take two frames.
    const std::vector<Case> cases = {
        {{"record-write", "--unit", "hours", "--interval", "5", "--capacity", "2000"},
         {RecordWriteFrame(1, true, 5, 2000)},
         protocol::kMsgRecordParamsSetSucceeded,
         [](const sim::LoggerState& s) {
             EXPECT_EQ(s.recordUnit, protocol::RecordUnit::Hours);
             EXPECT_EQ(s.recordInterval, 5);
             EXPECT_EQ(s.Capacity(), 2000);
         }},
        {{"record-write", "--unit", "minutes", "--interval", "59", "--capacity", "1"},
         {RecordWriteFrame(1, false, 59, 1)},
         protocol::kMsgRecordParamsSetSucceeded,
         [](const sim::LoggerState& s) {
             EXPECT_EQ(s.recordUnit, protocol::RecordUnit::Minutes);
             EXPECT_EQ(s.recordInterval, 59);
             EXPECT_EQ(s.Capacity(), 1);
         }},
        {{"switches-write", "--group", "control", "--ch1", "off", "--ch2", "on"},
         {Frame(1, protocol::CommandCode::WriteControlSwitch, 0, {0x02})},
         protocol::kMsgSetSucceeded,
         [](const sim::LoggerState& s) { EXPECT_EQ(s.controlSwitches, 0x02); }},
        {{"switches-write", "--group", "calib", "--ch1", "on", "--kind", "single"},
         {Frame(1, protocol::CommandCode::WriteCalibSwitch, 0, {0x01})},
         protocol::kMsgSetSucceeded,
         [](const sim::LoggerState& s) { EXPECT_EQ(s.calibSwitches, 0x01); }},
        {{"limits-write", "--group", "alarm", "--ch1", "30.5:-10", "--ch2", "80:80"},
         {LimitsWriteFrame(protocol::CommandCode::WriteAlarmLimits, 1, 1, -100, 305),
          LimitsWriteFrame(protocol::CommandCode::WriteAlarmLimits, 1, 2, 800, 800)},
         protocol::kMsgSetSucceeded,
         [](const sim::LoggerState& s) {
             EXPECT_EQ(s.alarmLimits[0], (sim::RawLimits{-100, 305}));
             EXPECT_EQ(s.alarmLimits[1], (sim::RawLimits{800, 800}));
         }},
        // One channel: channel 2 is neither checked nor sent.
        {{"limits-write", "--group", "control", "--ch1", "12.3:4.5", "--ch2", "1:9", "--kind",
          "single"},
         {LimitsWriteFrame(protocol::CommandCode::WriteControlLimits, 1, 1, 45, 123)},
         protocol::kMsgSetSucceeded,
         [](const sim::LoggerState& s) {
             EXPECT_EQ(s.controlLimits[0], (sim::RawLimits{45, 123}));
         }},
        {{"set-address", "--old", "1", "--new", "7"},
         {Frame(1, protocol::CommandCode::SetAddress, 0, {7})},
         protocol::kMsgAddressSetSucceeded,
         [](const sim::LoggerState& s) { EXPECT_EQ(s.address, 7); }},
        {{"clear-history", "--yes"},
         {Frame(1, protocol::CommandCode::ClearHistory)},
         protocol::kMsgHistoryClearSucceeded,
         [](const sim::LoggerState& s) { EXPECT_TRUE(s.history.empty()); }},
    };
    for (const Case& c : cases) {
        // Every case starts from a fresh logger at its default address with five records.
        // Otherwise the address change to 7 would carry over to the next case, and clear-history
        // would have nothing to clear.
        Sim().WithState([](sim::LoggerState& s) {
            s = sim::LoggerState{};
            s.GenerateHistory(5);
        });
        Sim().ClearRequests();
        const Outcome run = On(c.args);
        EXPECT_EQ(run.status, 0) << c.args[0] << ": " << run.err;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << c.args[0] << ": " << run.out;
        EXPECT_EQ(DistinctRequests(), c.frames) << c.args[0];
        c.check(Sim().StateCopy());
    }
}

TEST_P(CtlOnLink, ClockWriteSendsThePcTimeToAddressZero) {
    // Starts the clock in 2001 so that an unchanged clock cannot pass, and gives the logger an
    // address that differs from the 0 the request goes to.
    Sim().WithState([](sim::LoggerState& s) {
        s.SetClock({2001, 1, 1, 0, 0, 0});
        s.address = 4;
    });
    // Taken before the run and compared with >=, so a run across New Year still passes.
    const int yearBefore = [] {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return local.tm_year + 1900;
    }();
    const Outcome run = On({"clock-write", "--addr", "4"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The answering logger's own address comes back.
    EXPECT_NE(run.out.find("address: 4\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(protocol::kMsgClockSetSucceeded), std::string::npos);
    const auto requests = RequestBytes();
    ASSERT_FALSE(requests.empty());
    // Byte 1 is the address and byte 2 the command. The frame goes to address 0 although --addr 4
    // was given.
    EXPECT_EQ(requests.back()[1], 0x00);
    EXPECT_EQ(requests.back()[2], protocol::ToByte(protocol::CommandCode::WriteClock));
    EXPECT_GE(Sim().StateCopy().Clock().year, yearBefore);
}

// The window confirms an hours write over serial by reply byte 5 and trusts
// any valid reply over TCP; so does ravexctl.
TEST_P(CtlOnLink, RecordWriteAcknowledgementDependsOnTheLink) {
    // The logger still answers, but the acknowledgement byte for this one command is replaced by
    // 0x07.
    Sim().WithState([](sim::LoggerState& s) {
        s.ackByteOverride[protocol::ToByte(protocol::CommandCode::WriteRecordParams)] = 0x07;
    });
    const Outcome run = On({"record-write", "--unit", "hours", "--interval", "3", "--capacity", "10"});
    if (GetParam() == Via::Serial) {
        // The reply is the same on both links. Over serial the byte is checked and the write
        // counts as failed, while over TCP a valid reply is enough.
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, std::string(protocol::kMsgRecordParamsSetFailed) + "\n");
    } else {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(protocol::kMsgRecordParamsSetSucceeded), std::string::npos);
    }
}


// --- calibration, GPRS and label parameters -------------------------------------------------

TEST_P(CtlOnLink, CurvesAndZeroPointsFollowThePanelOfTheKind) {
    Sim().WithState([](sim::LoggerState& s) {
        for (int k = 0; k < sim::kCurveSlots; ++k) {
            // The 3 added at the end gives each value a non-zero tenth, so the first ones print as
            // -39.7 and -29.7. Channel 2 gets steps of 0.5, so a mix-up of the channels shows.
            s.curves[0][static_cast<std::size_t>(k)] = static_cast<std::int16_t>(-400 + 100 * k + 3);
            s.curves[1][static_cast<std::size_t>(k)] = static_cast<std::int16_t>(5 * k);
        }
        s.zeroPoints = {-15, 27};
    });
    // The expected line is built from the same formula as the stored curve, 15 rows for channel 1.
    std::string ch1;
    for (int k = 0; k < 15; ++k) {
        ch1 += (k == 0 ? "" : " ") + TenthsText(-400 + 100 * k + 3);
    }
    // Takes the row count as a parameter, because the same stored curve is shown with 11 rows for
    // the default kind and 15 for dual.
    const auto channel2 = [](int rows) {
        std::string out;
        for (int k = 0; k < rows; ++k) {
            out += (k == 0 ? "" : " ") + TenthsText(5 * k);
        }
        return out;
    };
    struct Case {
        Args args;
        std::string expected;
    };
    const Case cases[] = {
        {{"curve-read", "--ch", "1"}, "points: " + ch1 + "\n"},
        {{"curve-read", "--ch", "2"}, "points: " + channel2(11) + "\n"},  // humidity table of th
        {{"curve-read", "--ch", "2", "--kind", "dual"}, "points: " + channel2(15) + "\n"},
        {{"zero-read"}, "ch1: -1.5\nch2: 2.7\n"},
    };
    for (const Case& c : cases) {
        const Outcome run = On(c.args);
        EXPECT_EQ(run.status, 0) << c.args[0] << run.err;
        EXPECT_EQ(run.out, c.expected) << c.args[0];
    }

    // Humidity rows of th: a value above 100 is held at 100.0; slots past the
    // table are sent as zero.
    const Outcome write = On({"curve-write", "--ch", "2", "--points",
                              "1,2,3,4,5,6,7,8,9,10.5,150"});
    ASSERT_EQ(write.status, 0) << write.err;
    const auto state = Sim().StateCopy();
    // The raw tenths the logger must hold: 10.5 becomes 105, and the typed 150 is cut to 1000,
    // that is 100.0.
    const std::int16_t expected[] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 105, 1000};
    for (int k = 0; k < sim::kCurveSlots; ++k) {
        // Goes over all the slots of the curve and not just the 11 typed, so values left over from
        // the curve stored before would be found.
        EXPECT_EQ(state.curves[1][static_cast<std::size_t>(k)], k < 11 ? expected[k] : 0) << k;
    }
    const Outcome zero = On({"zero-write", "--ch1", "0.5", "--ch2", "-2.25"});
    ASSERT_EQ(zero.status, 0) << zero.err;
    // The zero points are stored in tenths as well. The typed -2.25 has one digit too many and
    // arrives as -22.
    EXPECT_EQ(Sim().StateCopy().zeroPoints, (std::array<std::int16_t, 2>{5, -22}));
}

TEST_P(CtlOnLink, GprsParametersMakeTheRoundTrip) {
    // Just the second phone number is given. It comes back below as phone1, because the numbers
    // are packed from the front.
    const Outcome write = On({"gprs-write", "--ip", "10.1.2.254", "--port", "5020", "--id", "777",
                              "--send", "on", "--phone2", "13800138000", "--alarm-name", "冷库A",
                              "--use-domain", "on", "--domain", "logger.example"});
    ASSERT_EQ(write.status, 0) << write.err;
    const auto requests = RequestBytes();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back()[1], 0x00);  // always address 0
    // The parameter block is checked at fixed offsets: the four address bytes at 0, then port and
    // device ID as 16-bit values, low byte first, at 4 and 6. Port 5020 is 0x139C and lies there
    // as 9C 13.
    const auto block = Sim().StateCopy().gprsBlock;
    EXPECT_EQ((std::vector<int>{block[0], block[1], block[2], block[3]}),
              (std::vector<int>{10, 1, 2, 254}));
    EXPECT_EQ(protocol::GetLe16(&block[4]), 5020);
    EXPECT_EQ(protocol::GetLe16(&block[6]), 777);
    EXPECT_EQ(block[9], 1);   // one number of 11 digits, packed into the first slot
    EXPECT_EQ(block[10], 1);
    EXPECT_EQ(block[11], 3);

    const Outcome read = On({"gprs-read"});
    ASSERT_EQ(read.status, 0) << read.err;
    // Reading back goes through the program again, so writer and reader have to agree on the whole
    // block, the UTF-8 name included.
    EXPECT_EQ(read.out,
              "ip: 10.1.2.254\nport: 5020\nid: 777\nsend: on\nphone1: 13800138000\nphone2: \n"
              "phone3: \nalarm_name: 冷库A\nuse_domain: on\ndomain: logger.example\n");

    // 70000 does not fit the 16-bit port field; it is a refused value, status 3, not a usage
    // error.
    const Outcome refused = On({"gprs-write", "--ip", "1.2.3.4", "--port", "70000", "--id", "1"});
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.err, std::string(gprs_messages::kPortTooLarge) + "\n");
}

// The command line's UTF-8 becomes the logger's UTF-16 and comes back the
// same: a character beyond the BMP is a surrogate pair and counts as two of
// the alarm name's 10 units. Bytes that are no UTF-8 are a usage error, and a
// half pair that a logger holds reads as U+FFFD.
TEST_F(CtlTest, GprsTextsTravelAsUtf16AndBack) {
    const Args com = LinkArgs(Via::Serial);
    // The fields the command requires, all valid, so each case below can fail through the one text
    // it adds.
    const Args write = {"gprs-write", "--ip", "1.2.3.4", "--port", "1", "--id", "1"};
    const std::string name = "冷库😀😀😀😀";  // 2 + 4 × 2 units
    const Outcome written = RunCtl(Cat(Cat(write, {"--alarm-name", name}), com));
    ASSERT_EQ(written.status, 0) << written.err;
    const auto block = Sim().StateCopy().gprsBlock;
    // The name's length in bytes, then its units high byte first: 冷 U+51B7, 😀 D83D DE00.
    EXPECT_EQ(block[43], 20);
    EXPECT_EQ((std::vector<int>{block[44], block[45], block[48], block[49], block[50], block[51]}),
              (std::vector<int>{0x51, 0xB7, 0xD8, 0x3D, 0xDE, 0x00}));
    const Outcome read = RunCtl(Cat({"gprs-read"}, com));
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_NE(read.out.find("\nalarm_name: " + name + "\n"), std::string::npos) << read.out;

    Sim().ClearRequests();
    const std::string notUtf8 = " is not UTF-8 text\n";
    // `err` starts after the program's name and ends before the help hint, which the loop puts
    // around it.
    struct Case {
        const char* option;
        std::string text;
        std::string err;  // after "ravexctl: "
    };
    const Case cases[] = {
        // Seven characters, eleven units.
        {"--alarm-name", name + "A", "--alarm-name holds at most 10 UTF-16 units\n"},
        {"--alarm-name", "\xff", "--alarm-name" + notUtf8},
        {"--alarm-name", "A\xe5\x86", "--alarm-name" + notUtf8},  // cut off
        {"--alarm-name", "\xc0\xaf", "--alarm-name" + notUtf8},   // '/' overlong
        {"--phone1", "\xed\xa0\x80", "--phone1" + notUtf8},       // a surrogate's own code
        {"--domain", "\xf4\x90\x80\x80", "--domain" + notUtf8},   // beyond U+10FFFF
    };
    for (const Case& c : cases) {
        const Outcome run = RunCtl(Cat(Cat(write, {c.option, c.text}), com));
        // Text that cannot be encoded or is too long counts as a wrong command line, status 2,
        // while a number out of its field's range gives 3.
        EXPECT_EQ(run.status, 2) << c.option;
        EXPECT_EQ(run.err, "ravexctl: " + c.err + "Try 'ravexctl gprs-write --help'.\n");
    }
    EXPECT_TRUE(Sim().Requests().empty());

    // Written into the block directly, since the command line refuses such text. Three units of
    // two bytes make the length 6.
    Sim().WithState([](sim::LoggerState& s) {
        const std::uint8_t units[] = {0xD8, 0x3D, 0x00, 0x41, 0xDE, 0x00};  // high alone, A, low alone
        s.gprsBlock[43] = sizeof units;
        std::copy(std::begin(units), std::end(units), s.gprsBlock.begin() + 44);
    });
    const Outcome halves = RunCtl(Cat({"gprs-read"}, com));
    ASSERT_EQ(halves.status, 0) << halves.err;
    // The literal is split after \xBD because the following A is a hexadecimal digit and would be
    // taken into the escape.
    EXPECT_NE(halves.out.find("\nalarm_name: \xEF\xBF\xBD" "A\xEF\xBF\xBD\n"), std::string::npos)
        << halves.out;
}

TEST_P(CtlOnLink, LabelTablesAndCount) {
    // Replaces the whole state with that of a label logger and two labels, with IDs and limits
    // chosen so that a row of the wrong table or order is visible.
    Sim().WithState([](sim::LoggerState& s) {
        s = sim::LoggerState(protocol::LoggerKind::Label);
        s.SetUpLabels(2);
        s.labelIds = {{1, 1001}, {2, 300}};
        // Lower limit first, in tenths: {-200, 500} prints as upper=50.0 lower=-20.0.
        s.labelTempLimits = {{-200, 500}, {-15, 80}};
    });
    const Outcome count = On({"label-count-read", "--kind", "label", "--json"});
    ASSERT_EQ(count.status, 0) << count.err;
    EXPECT_EQ(count.out, "{\"format\":2,\"count\":2}\n");
    if (GetParam() == Via::Serial) {
        const Outcome ids = On({"label-ids-read", "--kind", "label", "--json"});
        ASSERT_EQ(ids.status, 0) << ids.err;
        EXPECT_EQ(ids.out, "{\"format\":2,\"entries\":[{\"address\":1,\"id\":1001},"
                           "{\"address\":2,\"id\":300}]}\n");
        const Outcome limits = On({"label-limits-read", "--type", "temp"});
        ASSERT_EQ(limits.status, 0) << limits.err;
        EXPECT_EQ(limits.out, "entries: \n  upper=50.0 lower=-20.0\n  upper=8.0 lower=-1.5\n");
    } else {
        // Over TCP a table is read as a full one of 20 entries, nothing shorter.
        for (const Args& args : {Args{"label-ids-read"}, Args{"label-limits-read", "--type", "temp"}}) {
            const Outcome shortTable = On(args);
            EXPECT_EQ(shortTable.status, 1) << args[0];
            EXPECT_EQ(shortTable.err, std::string(protocol::kMsgReadFailed) + "\n");
        }
        // Fills the table to 20 entries and changes the last one. Finding that entry in the output
        // shows that the table was read to its end.
        Sim().WithState([](sim::LoggerState& s) {
            s.SetUpLabels(20);
            s.labelIds[19] = {33, 4242};
            s.labelTempLimits[19] = {-15, 80};
        });
        const Outcome ids = On({"label-ids-read"});
        ASSERT_EQ(ids.status, 0) << ids.err;
        EXPECT_NE(ids.out.find("\n  address=33 id=4242\n"), std::string::npos) << ids.out;
        const Outcome limits = On({"label-limits-read", "--type", "temp"});
        ASSERT_EQ(limits.status, 0) << limits.err;
        EXPECT_NE(limits.out.find("\n  upper=8.0 lower=-1.5\n"), std::string::npos) << limits.out;
    }
    // The three tables are written with matching lengths. IDs 65535 and 256 test the upper end of
    // the field and the order of its bytes, since 256 with its bytes swapped would be 1.
    ASSERT_EQ(On({"label-count-write", "--count", "3"}).status, 0);
    ASSERT_EQ(On({"label-ids-write", "--entries", "4:65535,5:2,6:256"}).status, 0);
    ASSERT_EQ(On({"label-limits-write", "--type", "hum", "--entries", "90:10,85.5:-0.5,70:70"}).status, 0);
    const auto state = Sim().StateCopy();
    EXPECT_EQ(state.labelPointCount, 3);
    EXPECT_EQ(state.labelIds, (std::vector<sim::LabelIdEntry>{{4, 65535}, {5, 2}, {6, 256}}));
    // Typed upper:lower and stored lower first: "85.5:-0.5" is kept as {-5, 855}. Equal limits, as
    // in 70:70, are allowed.
    EXPECT_EQ(state.labelHumLimits,
              (std::vector<sim::RawLimits>{{100, 900}, {-5, 855}, {700, 700}}));

    Sim().ClearRequests();
    // One above the 20 points a label network can have.
    const Outcome tooMany = On({"label-count-write", "--count", "21"});
    EXPECT_EQ(tooMany.status, 3);
    EXPECT_EQ(tooMany.err, std::string(label_messages::kTooManyPoints) + "\n");
    // The first row is in order and the second has its upper limit below the lower, so the check
    // must look past row one.
    const Outcome order = On({"label-limits-write", "--type", "temp", "--entries", "5:1,1:5"});
    EXPECT_EQ(order.status, 3);
    EXPECT_EQ(order.err, std::string(label_messages::kTempOrder) + "\n");
    // The requests were cleared before the two refused writes, so an empty log shows that neither
    // sent anything.
    EXPECT_TRUE(Sim().Requests().empty());
}

// A label write counts only when the logger acknowledges it with 1.
TEST_F(CtlTest, LabelWriteWithoutAcknowledgementFails) {
    Sim().WithState([](sim::LoggerState& s) {
        // The logger replies, but with 0 as its acknowledgement, so the failure comes from that
        // byte and not from silence.
        s.ackByteOverride[protocol::ToByte(protocol::CommandCode::WriteLabelPointCount)] = 0x00;
    });
    const Outcome run = RunCtl(Cat({"label-count-write", "--count", "2"}, LinkArgs(Via::Serial)));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string(protocol::kMsgSetFailed) + "\n");
}

// The generator names the instances Serial and Tcp, so a failure tells the link in its test name.
INSTANTIATE_TEST_SUITE_P(Links, CtlOnLink, ::testing::Values(Via::Serial, Via::Tcp),
                         [](const auto& info) {
                             return info.param == Via::Serial ? std::string("Serial")
                                                              : std::string("Tcp");
                         });

// --- failures ---------------------------------------------------------------------

// A silent logger: every command fails with the window's own message and
// prints nothing on stdout.
TEST_F(CtlTest, SilentLoggerGivesTheProgramsFailureTexts) {
    // No command is given with the fault, so it applies to whatever the loop sends.
    Sim().SetFault(std::nullopt, FaultOf([](sim::Fault& f) { f.noReply = true; }));
    using namespace protocol;
    // `err` is the whole of stderr. Commands that handle the channels one after the other report
    // each of them, so the limits commands have two lines for two channels and one for --kind
    // single.
    struct Case {
        Args args;
        std::string err;
    };
    // A std::string, so that the message constants, which are plain C strings, can be joined with
    // +.
    const std::string nl = "\n";
    const Case cases[] = {
        {{"version"}, kMsgReadFailed + nl},
        {{"clock-read"}, kMsgClockReadFailed + nl},
        {{"clock-write"}, kMsgClockSetFailed + nl},
        {{"live"}, kMsgReadFailed + nl},
        {{"record-read"}, kMsgReadFailed + nl},
        {{"record-write", "--unit", "minutes", "--interval", "10", "--capacity", "100"},
         kMsgRecordParamsSetFailed + nl},
        {{"clear-history", "--yes"}, kMsgHistoryClearFailed + nl},
        {{"switches-read", "--group", "alarm"}, kMsgReadFailed + nl},
        {{"switches-write", "--group", "alarm", "--ch1", "on", "--ch2", "off"}, kMsgSetFailed + nl},
        {{"limits-read", "--group", "alarm"},
         kMsgAlarmChannel1ReadFailed + nl + kMsgAlarmChannel2ReadFailed + nl},
        {{"limits-read", "--group", "control", "--kind", "single"},
         kMsgControlChannel1ReadFailed + nl},
        {{"limits-write", "--group", "control", "--ch1", "2:1", "--ch2", "2:1"},
         kMsgControlChannel1SetFailed + nl + kMsgControlChannel2SetFailed + nl},
        {{"set-address", "--old", "1", "--new", "2"}, kMsgAddressSetFailed + nl},
        {{"download"}, protocol::kMsgDownloadFailed + nl},
        {{"download", "--kind", "label"}, protocol::kMsgDownloadFailed + nl},
        {{"curve-read", "--ch", "1"}, kMsgReadFailed + nl},
        {{"zero-write", "--ch1", "1", "--ch2", "2"}, kMsgSetFailed + nl},
        {{"gprs-read"}, kMsgReadFailed + nl},
        {{"label-ids-read"}, kMsgReadFailed + nl},
        {{"label-limits-write", "--type", "hum", "--entries", "2:1"}, kMsgSetFailed + nl},
    };
    for (const Case& c : cases) {
        const Outcome run = RunCtl(Cat(c.args, LinkArgs(Via::Serial)));
        EXPECT_EQ(run.status, 1) << c.args[0];
        EXPECT_EQ(run.err, c.err) << c.args[0];
        EXPECT_EQ(run.out, "") << c.args[0];
    }
    // One command over TCP shows that the text of the failure is the same there.
    const Outcome tcp = RunCtl(Cat({"clock-read"}, LinkArgs(Via::Tcp)));
    EXPECT_EQ(tcp.status, 1);
    EXPECT_EQ(tcp.err, kMsgClockReadFailed + nl);
}

TEST_F(CtlTest, ReplyThatFailsTheCheckIsAFailure) {
    // Just the live values are spoilt: the logger answers, and the reply is rejected by its
    // checksum. The user sees the same words as for no reply.
    Sim().SetFault(protocol::ToByte(protocol::CommandCode::ReadLiveValues),
                   FaultOf([](sim::Fault& f) { f.badChecksum = true; }));
    const Outcome run = RunCtl(Cat({"live"}, LinkArgs(Via::Serial)));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string(protocol::kMsgReadFailed) + "\n");
}

// Values the window refuses are refused before anything is sent.
TEST_F(CtlTest, ValuesTheProgramRefusesAreNotSent) {
    using namespace protocol;
    struct Case {
        Args args;
        std::string err;
    };
    // Several cases sit right beside an allowed value: hours 24 and 0, minutes 60, port 65536, 21
    // points, capacity 0. The limits and the row checks name the channel or row at fault, so the
    // cases differ in which one is wrong.
    const Case cases[] = {
        {{"record-write", "--unit", "hours", "--interval", "24", "--capacity", "10"},
         kMsgHourIntervalOutOfRange},
        {{"record-write", "--unit", "hours", "--interval", "0", "--capacity", "10"},
         kMsgHourIntervalOutOfRange},
        {{"record-write", "--unit", "minutes", "--interval", "60", "--capacity", "10"},
         kMsgMinuteIntervalOutOfRange},
        {{"record-write", "--unit", "minutes", "--interval", "5", "--capacity", "0"},
         kMsgCapacityNotPositive},
        {{"limits-write", "--group", "alarm", "--ch1", "1:2", "--ch2", "5:1"},
         kMsgChannel1UpperBelowLower},
        {{"limits-write", "--group", "alarm", "--ch1", "3:2", "--ch2", "5:6"},
         kMsgChannel2UpperBelowLower},
        // Values their fields cannot carry; each once reached the logger as
        // another value (5000 as -1553.6, 40000 as -7232, 99999999 as 0xE0FF,
        // -1 as 255, 1e400 as 0.0).
        {{"limits-write", "--group", "alarm", "--ch1", "5000:-5000", "--ch2", "1:0"},
         kMsgChannel1UpperOutOfRange},
        {{"limits-write", "--group", "control", "--ch1", "1:0", "--ch2", "1:1e400"},
         kMsgChannel2LowerOutOfRange},
        {{"limits-write", "--group", "alarm", "--ch1",
          std::string(100000, '9') + ":0", "--ch2", "1:0"},
         kMsgChannel1UpperOutOfRange},
        {{"record-write", "--unit", "minutes", "--interval", "5", "--capacity", "40000"},
         kMsgCapacityTooLarge},
        {{"zero-write", "--ch1", "5000", "--ch2", "0"}, protocol::kMsgZeroPoint1OutOfRange},
        {{"label-count-write", "--count", "-1"}, protocol::kMsgNegativePoints},
        {{"label-count-write", "--count", "21"}, protocol::kMsgTooManyPoints},
        {{"label-ids-write", "--entries", "1:99999999"}, "第1行ID号应在0到65535之间"},
        {{"label-ids-write", "--entries", "1:5,256:6"}, "第2行地址应在0到255之间"},
        {{"label-limits-write", "--type", "temp", "--entries", "30:10,5000:0"},
         "第2行温度上限应在-3276.8到3276.7之间"},
        {{"gprs-write", "--ip", "1.2.3.4", "--port", "65536", "--id", "1"}, protocol::kMsgPortTooLarge},
    };
    for (const Case& c : cases) {
        const Outcome run = RunCtl(Cat(c.args, LinkArgs(Via::Serial)));
        // Shortens the third argument, because one case types a number of 100000 digits that would
        // fill the message.
        EXPECT_EQ(run.status, 3) << c.args[0] << " " << c.args[2].substr(0, 20);
        EXPECT_EQ(run.err, c.err + "\n") << c.args[0];
    }
    // More entries than a label network has points are not cut to 20 silently.
    std::string entries;
    // 199 well-formed entries with addresses from 1 to 199, so the number of rows is what gets the
    // list refused.
    for (int i = 1; i <= 199; ++i) {
        entries += (i > 1 ? "," : "") + std::to_string(i % 256) + ":" + std::to_string(i);
    }
    // The second list has 1 + 20 = 21 entries, the smallest number that is too many. The lambda is
    // called on the spot to build it.
    for (const Args& args : {Args{"label-ids-write", "--entries", entries},
                             Args{"label-limits-write", "--type", "hum", "--entries",
                                  [] {
                                      std::string e = "2:1";
                                      for (int i = 0; i < 20; ++i) e += ",2:1";
                                      return e;
                                  }()}}) {
        const Outcome run = RunCtl(Cat(args, LinkArgs(Via::Serial)));
        EXPECT_EQ(run.status, 3) << args[0];
        EXPECT_EQ(run.err, std::string(protocol::kMsgTooManyPoints) + "\n") << args[0];
    }
    // The log is checked once after the whole test: none of the refused commands may have sent a
    // frame.
    EXPECT_TRUE(Sim().Requests().empty());
}

TEST_F(CtlTest, UsageErrorsExitWithTwoAndSendNothing) {
    const Args com = LinkArgs(Via::Serial);
    // Most cases name a working link, so a command wrongly let through would reach the simulator
    // and show in its log at the end.
    const std::vector<Args> cases = {
        {},
        {"frobnicate"},
        {"version"},  // no link
        Cat({"version", "--bogus"}, com),
        Cat({"version", "--unit", "hours"}, com),  // not an option of version
        Cat({"version", "--addr", "x1"}, com),
        Cat({"version", "--kind", "quad"}, com),
        {"version", "--tcp", "localhost"},
        Cat({"clear-history"}, com),  // destructive without --yes
        Cat({"record-write", "--unit", "days", "--interval", "1", "--capacity", "1"}, com),
        Cat({"record-write", "--unit", "hours", "--interval", "1"}, com),
        Cat({"record-write", "--unit", "hours", "--interval", "1.5", "--capacity", "9"}, com),
        Cat({"limits-write", "--group", "alarm", "--ch1", "1:0"}, com),  // two channels need --ch2
        Cat({"limits-write", "--group", "alarm", "--ch1", "10", "--ch2", "1:0"}, com),
        Cat({"limits-write", "--group", "alarm", "--ch1", "a:0", "--ch2", "1:0"}, com),
        Cat({"limits-write", "--group", "calib", "--ch1", "1:0", "--ch2", "1:0"}, com),
        Cat({"switches-write", "--group", "alarm", "--ch1", "yes", "--ch2", "off"}, com),
        Cat({"switches-read"}, com),
        Cat({"set-address", "--old", "1", "--new", "257"}, com),
        Cat({"set-address", "--old", "-1", "--new", "2"}, com),
        Cat({"download", "--format", "xls"}, com),
        Cat({"download", "--accept-bad-checksum=yes"}, com),
        Cat({"version", "--accept-bad-checksum"}, com),
        Cat({"version", "extra"}, com),
        Cat({"curve-write", "--ch", "1", "--points", "1,2,3"}, com),  // 15 rows wanted
        // strtod reads these, the window's edits do not; inf once went out as 0.0.
        Cat({"curve-write", "--ch", "1", "--points", "inf,0,0,0,0,0,0,0,0,0,0,0,0,0,0"}, com),
        Cat({"curve-write", "--ch", "1", "--points", "0,nan,0,0,0,0,0,0,0,0,0,0,0,0,0"}, com),
        Cat({"limits-write", "--group", "alarm", "--ch1", "0x10:0", "--ch2", "1:0"}, com),
        Cat({"zero-write", "--ch1", "-inf", "--ch2", "0"}, com),
        Cat({"curve-read", "--ch", "1", "--kind", "gprs"}, com),
        Cat({"curve-read", "--ch", "3"}, com),
        Cat({"gprs-write", "--ip", "1.2.3", "--port", "1", "--id", "1"}, com),
        Cat({"gprs-write", "--ip", "1.2.3.4", "--port", "1", "--id", "1", "--phone1", "123456789012"}, com),
        Cat({"label-ids-write", "--entries", "1-1001"}, com),
        Cat({"label-limits-read", "--type", "pressure"}, com),
    };
    for (const Args& args : cases) {
        const Outcome run = RunCtl(args);
        // Joins the arguments into one line, so a failure shows which command line was at fault.
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        EXPECT_EQ(run.status, 2) << shown;
        EXPECT_NE(run.err.find("Try 'ravexctl"), std::string::npos) << shown << run.err;
        EXPECT_EQ(run.out, "") << shown;
    }
    EXPECT_TRUE(Sim().Requests().empty());
}

// A command line refused as a wrong usage: status 2, `err` exactly on
// stderr, nothing on stdout.
struct UsageCase {
    // Exact texts are wanted here, where the test above just looks for the hint.
    Args args;
    std::string err;
};

// Shared by the two tests below. It uses EXPECT throughout, so one wrong text does not hide the
// rest of the table.
void ExpectUsageErrors(std::span<const UsageCase> cases) {
    for (const UsageCase& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        const Outcome run = RunCtl(c.args);
        EXPECT_EQ(run.status, 2) << shown;
        EXPECT_EQ(run.err, c.err) << shown;
        EXPECT_EQ(run.out, "") << shown;
    }
}

// The command line as it has always been read: options before or after the
// command, the last of an option given twice, the next word as a value
// whatever it looks like, "--name=" as an empty value, no value on a flag,
// and the first fault of the line reported in its own words.
TEST_F(CtlTest, CommandLineIsReadAsItAlwaysWas) {
    // Gives the alarm switches a known pattern. The second command line first asks for the control
    // group and address 1 and then overrides both, so its output must be that of the later values.
    Sim().WithState([](sim::LoggerState& s) {
        s.address = 7;
        s.alarmSwitches = 0x01;
    });
    const Args com = LinkArgs(Via::Serial);
    for (const Args& args : {Args{"--group", "alarm", "--addr", "7", "switches-read"},
                             Args{"switches-read", "--addr", "1", "--group", "control", "--addr=7",
                                  "--group=alarm"}}) {
        const Outcome run = RunCtl(Cat(args, com));
        EXPECT_EQ(run.status, 0) << args[0] << ": " << run.err;
        EXPECT_EQ(run.out, "ch1: on\nch2: off\n") << args[0];
    }

    Sim().ClearRequests();
    // A fault found while the line is split into options points to the program's help. One found
    // after the command is known, such as a bad value or an option it does not take, points to the
    // command's own.
    const std::string tryProgram = "Try 'ravexctl --help'.\n";
    const std::string tryVersion = "Try 'ravexctl version --help'.\n";
    const UsageCase cases[] = {
        {{}, "ravexctl: no command given\n" + tryProgram},
        {Cat({"frobnicate"}, com), "ravexctl: unknown command 'frobnicate'\n" + tryProgram},
        {{"version"}, "ravexctl: give --com N or --tcp HOST:PORT\n" + tryVersion},
        {Cat({"--unit", "hours", "version"}, com), "ravexctl: version takes no --unit\n" + tryVersion},
        {Cat({"version", "--kind", "quad"}, com),
         "ravexctl: --kind wants single|th|dual|gprs|label, not 'quad'\n" + tryVersion},
        {Cat({"version", "--addr", "--json"}, com),
         "ravexctl: --addr wants an integer, not '--json'\n" + tryVersion},
        {Cat({"version", "--addr="}, com), "ravexctl: --addr wants an integer, not ''\n" + tryVersion},
        {Cat({"version"}, Cat(com, {"--addr"})), "ravexctl: --addr needs a value\n" + tryProgram},
        {Cat({"version", "--json=true"}, com), "ravexctl: unknown option --json\n" + tryProgram},
        {Cat({"version", "--trace="}, com), "ravexctl: unknown option --trace\n" + tryProgram},
        {Cat({"version", "--bogus=1", "extra"}, com), "ravexctl: unknown option --bogus\n" + tryProgram},
        {Cat({"version", "extra", "--bogus"}, com), "ravexctl: unexpected argument 'extra'\n" + tryProgram},
        {Cat({"version", "-x"}, com), "ravexctl: unknown option -x\n" + tryProgram},
        {Cat({"version", "--"}, com), "ravexctl: unknown option --\n" + tryProgram},
        // The whole line is read before any help is given.
        {{"--help", "--bogus"}, "ravexctl: unknown option --bogus\n" + tryProgram},
    };
    // The requests were cleared before this, since the two good runs above did reach the logger.
    ExpectUsageErrors(cases);
    EXPECT_TRUE(Sim().Requests().empty());

    // -h and --help anywhere, even beside options the command does not take.
    for (const Args& args : {Args{"version", "-h", "--unit", "x"}, Args{"--help", "version"}}) {
        const Outcome help = RunCtl(args);
        // Asking for help is a success, even where --unit would have been refused for this
        // command.
        EXPECT_EQ(help.status, 0) << args[0];
        EXPECT_EQ(help.out.rfind("Usage: ravexctl version ", 0), 0u) << help.out;
    }
    // Without a command word the general usage is printed.
    EXPECT_EQ(RunCtl({"-h"}).out.rfind("Usage: ravexctl [OPTIONS] COMMAND", 0), 0u);
}

// Each command reads its own options: another command's option, wherever it
// stands, is refused once the command is known, after every fault of the
// line itself; and a word named like a command is no second command.
TEST_F(CtlTest, CommandsTakeTheirOwnOptionsOnly) {
    const Args com = LinkArgs(Via::Serial);
    const std::string tryProgram = "Try 'ravexctl --help'.\n";
    // Two phases are visible in the expected texts. Splitting the line reports unknown options,
    // missing values and surplus words first; after that come an unknown command and options the
    // command does not take. In "--unit --bogus" the second word is the value of the first and so
    // no unknown option.
    const UsageCase cases[] = {
        // Another command's option, before or after the command word, its
        // value whatever it looks like; the first of them in the line.
        {Cat({"--format", "txt", "live"}, com), "ravexctl: live takes no --format\nTry 'ravexctl live --help'.\n"},
        {Cat({"version", "--unit", "--bogus"}, com),
         "ravexctl: version takes no --unit\nTry 'ravexctl version --help'.\n"},
        {Cat({"version", "--unit", "x", "--capacity", "3"}, com),
         "ravexctl: version takes no --unit\nTry 'ravexctl version --help'.\n"},
        {Cat({"archive", "list", "--yes"}, com), "ravexctl: archive takes no --yes\nTry 'ravexctl archive --help'.\n"},
        // A fault of the line itself comes first, wherever it stands.
        {Cat({"version", "--yes", "--bogus"}, com), "ravexctl: unknown option --bogus\n" + tryProgram},
        {Cat({"--yes", "--bogus", "clear-history"}, com), "ravexctl: unknown option --bogus\n" + tryProgram},
        {Cat({"clear-history", "--yes=1"}, com), "ravexctl: unknown option --yes\n" + tryProgram},
        {Cat(com, {"version", "--unit"}), "ravexctl: --unit needs a value\n" + tryProgram},
        {Cat(com, {"switches-read", "--group"}), "ravexctl: --group needs a value\n" + tryProgram},
        // An unknown command is said before the options it would not take.
        {Cat({"frobnicate", "--yes"}, com), "ravexctl: unknown command 'frobnicate'\n" + tryProgram},
        // A command's own option written "--name=" has the empty value.
        {Cat({"download", "--format=", "--output", "-"}, com),
         "ravexctl: --format wants txt|csv|doc, not ''\nTry 'ravexctl download --help'.\n"},
        // A command word after the command is a word too many, or an operand.
        {Cat({"live", "version"}, com), "ravexctl: unexpected argument 'version'\n" + tryProgram},
        {Cat({"version", "version"}, com), "ravexctl: unexpected argument 'version'\n" + tryProgram},
        {{"collect", "version"}, "ravexctl: cannot read the fleet file version\n"},
    };
    ExpectUsageErrors(cases);
    EXPECT_TRUE(Sim().Requests().empty());

    // A setting command's own options before its word, the common ones after it.
    Sim().WithState([](sim::LoggerState& s) { s.alarmSwitches = 0x02; });
    // The group stands before the command word and --json after it. Both have to reach the
    // command.
    const Outcome run = RunCtl(Cat({"--group", "alarm", "switches-read", "--json"}, com));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find('{'), std::string::npos) << run.out;
}

TEST_F(CtlTest, AddressTwoFiftySixGoesOutAsZeroAndIsShownWhole) {
    Sim().WithState([](sim::LoggerState& s) { s.address = 0; });
    const Outcome run = RunCtl(Cat({"set-address", "--old", "256", "--new", "256"}, LinkArgs(Via::Serial)));
    ASSERT_EQ(run.status, 0) << run.err;
    // The operator sees the 256 that was typed, while the frame carries its low 8 bits, 0.
    EXPECT_NE(run.out.find("address: 256\n"), std::string::npos) << run.out;
    ASSERT_FALSE(Sim().Requests().empty());
    // 256 goes out as 0 in both places.
    EXPECT_EQ(Sim().Requests().back().bytes, Frame(0, protocol::CommandCode::SetAddress, 0, {0x00}));
}

// --- help ---------------------------------------------------------------------------

const char* const kCommands[] = {
    "version",      "clock-read",    "clock-write",   "live",           "record-read",
    "record-write", "clear-history", "limits-read",   "limits-write",   "switches-read",
    "switches-write", "set-address", "download", "curve-read", "curve-write", "zero-read",
    "zero-write", "gprs-read", "gprs-write", "label-count-read", "label-count-write",
    "label-ids-read", "label-ids-write", "label-limits-read", "label-limits-write", "report", "stats",
    "scan", "batch", "collect", "keys", "users",
};

TEST(CtlHelp, VersionPrintsTheProgramsVersionOfAGoodCommandLine) {
    // The flag works alone, after a command and before options, and needs neither a link nor a
    // reply.
    for (const Args& args : {Args{"--version"}, Args{"live", "--version"}, Args{"--version", "--com", "5"}}) {
        const Outcome run = RunCtl(args);
        EXPECT_EQ(run.status, 0) << args[0];
        EXPECT_EQ(run.err, "");
        // The expected number comes from the build through a macro, so a new release needs no
        // change here.
        EXPECT_EQ(run.out, std::string("ravexctl ") + RAVEXCTL_TEST_VERSION + "\n");
    }
    // A wrong command line is a usage error, --version or not.
    for (const Args& args : {Args{"bogus", "--version"}, Args{"--version", "--com", "abc"},
                             Args{"version", "--version", "--unit", "hours"}, Args{"--version", "--tcp", "nohost"}}) {
        // The rest of the line is checked although --version is there: an unknown command, a bad
        // port number, a foreign option and an incomplete endpoint each win over it.
        const Outcome run = RunCtl(args);
        EXPECT_EQ(run.status, 2) << args[0] << " " << args[1];
        EXPECT_EQ(run.out, "") << args[0];
    }
}

TEST(CtlHelp, ProgramAndEveryCommandHaveHelpAndAManualEntry) {
    const Outcome all = RunCtl({"--help"});
    EXPECT_EQ(all.status, 0);
    // The page as built and installed, the setting commands in it.
    const fs::path manual = RAVEXCTL_MANUAL;
    // The manual's path is given by the build. An empty page stops the test here, as each search
    // below would fail for the same reason.
    const std::string page = ReadFile(manual);
    ASSERT_FALSE(page.empty()) << manual;
    for (const char* command : kCommands) {
        // Two spaces before and one after the name make sure the list itself is matched, not a
        // longer name or the word in running text.
        EXPECT_NE(all.out.find(std::string("  ") + command + " "), std::string::npos) << command;
        const Outcome one = RunCtl({command, "--help"});
        EXPECT_EQ(one.status, 0) << command;
        EXPECT_EQ(one.out.rfind(std::string("Usage: ravexctl ") + command + " ", 0), 0u) << one.out;
        EXPECT_EQ(one.err, "");
        // roff escapes the dashes of the names.
        std::string escaped;
        // Turns clock-read into clock\-read, the way the page spells it.
        for (const char* p = command; *p != '\0'; ++p) {
            escaped += *p == '-' ? std::string("\\-") : std::string(1, *p);
        }
        EXPECT_NE(page.find(".B " + escaped), std::string::npos) << command;
    }
    // Every operation a write audits is named in the audit trail's section.
    const std::string trail = page.substr(page.find(".SH AUDIT TRAIL"));
    // Starts with the single operations and adds the row operations from their own table, so a new
    // entry in either has to be described in the manual.
    std::vector<const operations::OperationInfo*> audited(operations::Operations().begin(),
                                                           operations::Operations().end());
    for (const operations::OperationInfo* info : operations::RowOperations()) {
        audited.push_back(info);
    }
    for (const operations::OperationInfo* info : audited) {
        // The line break belongs to the search: the name must end its line, so a longer name that
        // begins the same way does not count.
        EXPECT_NE(trail.find(std::string(info->auditName) + "\n"), std::string::npos) << info->auditName;
    }
}

// The setting commands' entries are put into the page when it is built: a
// command the help lists (a new setting's pair with it) has its entry in the
// installed manual, where the page as written only holds their place.
TEST(CtlHelp, TheBuiltManualHasEveryCommandTheHelpLists) {
    const Outcome all = RunCtl({"--help"});
    ASSERT_EQ(all.status, 0);
    // Two pages are compared in this test: the one the build produced and the source page it was
    // made from.
    const std::string built = ReadFile(RAVEXCTL_MANUAL);
    // Finds the source page from this file's own path: three steps up from
    // tests/ctl/ravexctl_test.cpp lies the root that holds docs.
    const std::string written = ReadFile(fs::path(__FILE__).parent_path().parent_path().parent_path() /
                                         "docs" / "ravexctl.1");
    ASSERT_FALSE(built.empty());
    // Starts at the heading of the command list, which the first getline then drops.
    std::istringstream lines(all.out.substr(all.out.find("Commands:\n")));
    std::string line;
    std::getline(lines, line);
    int listed = 0;
    // The list goes on as long as lines are indented by two spaces. The first line that is not
    // ends it.
    while (std::getline(lines, line) && line.rfind("  ", 0) == 0) {
        // The name runs from column 2 to the next space, so the description after it is left out.
        const std::string command = line.substr(2, line.find(' ', 2) - 2);
        std::string escaped;
        for (const char c : command) {
            escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        }
        // ".TP", then the name in bold, then its options, a font change or the line's end.
        const std::string head = "\n.TP\n.B " + escaped;
        bool found = false;
        // Looks at each place where the name begins an entry and accepts it if the name ends
        // there. A hit inside a longer word is passed over by searching on from the next position.
        for (auto at = built.find(head); at != std::string::npos && !found; at = built.find(head, at + 1)) {
            const char next = at + head.size() < built.size() ? built[at + head.size()] : '\n';
            found = next == ' ' || next == '\n' || next == '\\';
        }
        EXPECT_TRUE(found) << command;
        ++listed;
    }
    // Guards the loop: if the layout of the help changed and no command were recognised, the test
    // would otherwise pass without checking anything.
    EXPECT_GT(listed, 20) << all.out;
    // The place holder has to be in the source page and gone from the built one, which shows that
    // the entries were really put in.
    const std::string marker = ".\\\" The setting commands come here";
    EXPECT_NE(written.find(marker), std::string::npos);
    EXPECT_EQ(built.find(marker), std::string::npos);
}

// --- history download ---------------------------------------------------------------------

constexpr char kCrLf[] = "\r\n";

// The file as the program saves it, from the simulator's stored records,
// without the first line (it holds the save time).
std::string ExpectedStandardBody(Format format, const sim::LoggerState& s,
                                 const std::string& deviceText, bool channel2Valid) {
    // Made from the simulator's own records and not from the program's output, so an error in
    // reading the reply cannot cancel itself out. When channel 2 is not valid its column holds ERR
    // in every row.
    std::vector<std::vector<std::string>> rows;
    for (const sim::StoredRecord& r : s.history) {
        // Rows are numbered from 0.
        rows.push_back({std::to_string(rows.size()), StampText(r.stamp.data()),
                        TenthsText(r.channel1), channel2Valid ? TenthsText(r.channel2) : "ERR"});
    }
    return ExportBody(format, deviceText, false, rows);
}

// Splits off the first line (with its CR LF).
std::pair<std::string, std::string> FirstLineAndRest(const std::string& file) {
    // The save time differs from run to run, so callers compare the rest and check the first line
    // just for its shape. Text without a line end comes back whole as the first part.
    const auto end = file.find(kCrLf);
    if (end == std::string::npos) {
        return {file, ""};
    }
    return {file.substr(0, end), file.substr(end + 2)};
}

// Adds an output folder to the archive-isolated base. The tests also use it to show that nothing
// is left behind, so it starts empty and is removed again after each test.
class CtlDownload : public CtlTest {
protected:
    void SetUp() override {
        CtlTest::SetUp();
        dir_ = fs::temp_directory_path() / ("ravexctl-out-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        // Removed before the base class stops the simulator. An error is ignored here, as in the
        // base class, so that the rest of the cleanup runs.
        fs::remove_all(dir_, ec);
        CtlTest::TearDown();
    }
    void CheckSaveTimeLine(const std::string& line, Format format) {
        const std::string prefix = Gbk(format == Format::Csv ? "文件保存时间：," : "文件保存时间：");
        EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
        // The time itself cannot be predicted, but its length can: 19 characters after the label.
        EXPECT_EQ(line.size(), prefix.size() + std::string("2026-01-01 00:00:00").size()) << line;
    }
    fs::path dir_;
};

TEST_F(CtlDownload, ExportIsTheProgramsFileInEveryFormat) {
    // 37 records at 10-minute steps from 23:10 on 28 February 2024 run to 05:10 on the next day,
    // so the stamps cross midnight into a leap day.
    Sim().WithState([](sim::LoggerState& s) { s.GenerateHistory(37, {2024, 2, 28, 23, 10, 0}, 10); });
    const sim::LoggerState state = Sim().StateCopy();
    struct Case {
        Format format;
        const char* word;
        std::string output;   // as given
        std::string written;  // the file it lands in
        Args extra;
    };
    // The ending is added unless the name already has it in exactly this spelling: "hist" becomes
    // hist.txt, hist.csv stays, and hist.DOC becomes hist.DOC.doc.
    const Case cases[] = {
        {Format::Text, "txt", "hist", "hist.txt", {}},
        {Format::Csv, "csv", "hist.csv", "hist.csv", {}},
        {Format::Word, "doc", "hist.DOC", "hist.DOC.doc", {}},
        // The size over TCP, the bulk over the COM port, as the window does it.
        {Format::Csv, "csv", "tcp", "tcp.csv", LinkArgs(Via::Tcp)},
    };
    for (const Case& c : cases) {
        // The address is typed as "01". The export's second line must repeat it that way, which is
        // why the expected text below is given "01" too.
        const Args args = Cat(Cat({"download", "--format", c.word, "--output", (dir_ / c.output).string(),
                                   "--addr", "01"},
                                  LinkArgs(Via::Serial)),
                              c.extra);
        const Outcome run = RunCtl(args);
        ASSERT_EQ(run.status, 0) << c.output << ": " << run.err;
        EXPECT_NE(run.out.find("records: 37\n"), std::string::npos) << run.out;
        // The path reported is the one with the ending added, not the one typed.
        EXPECT_NE(run.out.find((dir_ / c.written).string()), std::string::npos) << run.out;
        const auto [first, rest] = FirstLineAndRest(ReadFile(dir_ / c.written));
        CheckSaveTimeLine(first, c.format);
        EXPECT_EQ(rest, ExpectedStandardBody(c.format, state, "01", true)) << c.output;
    }
}

TEST_F(CtlDownload, StdoutGetsTheSameBytesAndOneChannelShowsErr) {
    // A logger with one channel replaces the default one, and --kind single tells the program so.
    Sim().WithState([](sim::LoggerState& s) {
        s = sim::LoggerState(protocol::LoggerKind::SingleTemperature);
        s.GenerateHistory(12, {2030, 12, 31, 22, 0, 0}, 30);
    });
    const sim::LoggerState state = Sim().StateCopy();
    // The archive's own line is tested with the archive.
    const Outcome run = RunCtl(
        Cat({"download", "--kind", "single", "--output", "-", "--no-archive"}, LinkArgs(Via::Serial)));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");  // no progress on a pipe
    const auto [first, rest] = FirstLineAndRest(run.out);
    CheckSaveTimeLine(first, Format::Text);
    // The device is shown as 1 when no address is typed.
    EXPECT_EQ(rest, ExpectedStandardBody(Format::Text, state, "1", false));
    EXPECT_NE(rest.find("\tERR\r\n"), std::string::npos);
}

// The file a download wrote, named in JSON whatever its name holds: quotes,
// backslashes and line breaks escaped, UTF-8 as it is, and bytes that are
// no UTF-8 as U+FFFD, so that the output stays JSON.
TEST_F(CtlDownload, JsonNamesTheFileWhateverItsName) {
    Sim().WithState([](sim::LoggerState& s) { s.GenerateHistory(3); });
    // `name` is what the file system gets and `shown` what a JSON reader gets back. They differ
    // just for the name that is not UTF-8.
    struct Case {
        std::string name;
        std::string shown;  // as the JSON text gives it back
    };
    const Case cases[] = {
        {"a \"quoted\" back\\slash.txt", "a \"quoted\" back\\slash.txt"},
        {"line\nbreak\ttab.txt", "line\nbreak\ttab.txt"},
        {"冷库.txt", "冷库.txt"},
        {"bad\xff.txt", "bad\xEF\xBF\xBD.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const fs::path file = dir_ / c.name;
        const Outcome run = RunCtl(Cat({"download", "--json", "--output", file.string()}, LinkArgs(Via::Serial)));
        ASSERT_EQ(run.status, 0) << run.err;
        // The file itself keeps its real name, including the byte that JSON cannot carry.
        EXPECT_TRUE(fs::exists(file));
        EXPECT_TRUE(JsonTextIs(run.out, "file", (dir_ / c.shown).string())) << run.out;
        EXPECT_TRUE(JsonTextIs(run.out, "message", protocol::kMsgSaveSucceeded)) << run.out;
    }
    const Outcome plain = RunCtl(Cat({"download", "--json", "--output", (dir_ / "h.txt").string()},
                                     LinkArgs(Via::Serial)));
    // The whole line, to fix the order of the keys: records, file, message.
    EXPECT_EQ(plain.out, "{\"format\":2,\"records\":3,\"file\":\"" + (dir_ / "h.txt").string() +
                             "\",\"message\":\"数据保存成功\"}\n");
}

TEST_F(CtlDownload, TraceShowsTheBulkReplyAsOneLineWithItsSize) {
    // 40 records, which appear as 28 00 in the bulk request below: 0x28 is 40, low byte first.
    Sim().WithState([](sim::LoggerState& s) { s.GenerateHistory(40, {2030, 12, 31, 22, 0, 0}, 30); });
    const Outcome run =
        RunCtl(Cat({"download", "--output", "-", "--trace", "--com", std::to_string(kCom)},
                   LinkArgs(Via::Tcp)));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = LinesStartingWith(run.err, "ravexctl: trace ");
    // The count over TCP, then the bulk request and its reply on the line.
    ASSERT_EQ(lines.size(), 4u) << run.err;
    // Both links are given, so the trace has to name the right one on each line.
    const std::string com = "COM " + std::to_string(kCom);
    EXPECT_NE(lines[2].find(com + " 发送 C1 01 17 00 02 28 00 "), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find(com + " 接收 共 408 字节: C2 "), std::string::npos) << lines[3];
    EXPECT_NE(lines[3].find(" 有效"), std::string::npos) << lines[3];
}

// In a shell the download shows on stderr how much of the bulk reply has come.
TEST_F(CtlDownload, ProgressGoesToStderrOnATerminal) {
    Sim().WithState([](sim::LoggerState& s) { s.GenerateHistory(30, {2025, 5, 1, 0, 0, 0}, 5); });
    int status = -1;
    const std::string err = StderrOnTerminal(
        Cat({"download", "--output", (dir_ / "shown.txt").string()}, LinkArgs(Via::Serial)), status);
    EXPECT_EQ(status, 0) << err;
    // The reply's full length for 30 records. The last progress line shows it on both sides of the
    // slash, and the terminal turns the program's line feed into CR LF.
    const std::string total = std::to_string(protocol::HistoryBulkLength(30));
    // "\rRECEIVED / EXPECTED" after every piece, the whole reply last.
    EXPECT_NE(err.find("\r" + total + " / " + total + "\r\n"), std::string::npos) << err;
    EXPECT_TRUE(fs::exists(dir_ / "shown.txt"));
}

TEST_F(CtlDownload, EmptyHistoryLeavesNothingToSave) {
    Sim().WithState([](sim::LoggerState& s) { s.history.clear(); });
    const fs::path file = dir_ / "empty.txt";
    const Outcome run = RunCtl(Cat({"download", "--output", file.string()}, LinkArgs(Via::Serial)));
    // An empty history is a failure with a message of its own, and no file is made for it.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string(protocol::kMsgNothingToSave) + "\n");
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(CtlDownload, BulkReplyInPiecesIsWaitedFor) {
    // Thirty records give a reply longer than the first piece of 120 bytes, so the pause falls
    // inside it.
    Sim().WithState([](sim::LoggerState& s) { s.GenerateHistory(30, {2025, 5, 1, 0, 0, 0}, 5); });
    const sim::LoggerState state = Sim().StateCopy();
    // A pause in the middle of the bulk reply that the bulk read outlasts.
    Sim().SetFault(protocol::ToByte(protocol::CommandCode::ReadHistoryRecords),
                   FaultOf([](sim::Fault& f) {
                       f.splitSizes = {120};
                       f.splitGapMs = 1100;
                       f.bulkOnly = true;
                   }));
    // Without --output the export goes to stdout, which is compared as a whole below its first
    // line.
    const Outcome run = RunCtl(Cat({"download", "--format", "csv"}, LinkArgs(Via::Serial)));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(FirstLineAndRest(run.out).second,
              ExpectedStandardBody(Format::Csv, state, "1", true));
}

TEST_F(CtlDownload, BulkReplyThatStopsOrNeverStartsFails) {
    Sim().WithState([](sim::LoggerState& s) { s.GenerateHistory(20); });
    // The first fault breaks off after 50 bytes, the second sends nothing. Both are limited to the
    // bulk reply, so the failure happens after the download has started.
    const sim::Fault faults[] = {
        FaultOf([](sim::Fault& f) { f.stallAfterBytes = 50; f.bulkOnly = true; }),
        FaultOf([](sim::Fault& f) { f.noReply = true; f.bulkOnly = true; }),
    };
    for (const sim::Fault& fault : faults) {
        Sim().SetFault(protocol::ToByte(protocol::CommandCode::ReadHistoryRecords), fault);
        const Outcome run = RunCtl(Cat({"download"}, LinkArgs(Via::Serial)));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, std::string(protocol::kMsgDownloadFailed) + "\n");
        EXPECT_EQ(run.out, "");
    }
}

// The bulk reply is checked as a frame: one that is none fails and writes
// nothing; one whose checksum is wrong is exported with a warning and exit
// status 1 unless the caller accepts it.
TEST_F(CtlDownload, CorruptBulkRepliesFailOrAreExportedWithAWarning) {
    // Both histories are prepared at once, so the loop below just switches the kind. Two labels
    // take 5 bytes each and the stamp 5 more, which makes the 15 bytes of a block, and 3 blocks of
    // 2 labels are 6 records.
    Sim().WithState([](sim::LoggerState& s) {
        s.GenerateHistory(25, {2025, 5, 1, 0, 0, 0}, 5);
        s.SetUpLabels(2);
        s.GenerateLabelHistory(3, {2025, 5, 1, 0, 0, 0}, 5);  // 3 blocks of 15 bytes
    });
    // What the two kinds of download differ in: the bulk command, the length of its reply, here 3
    // * 15 = 45 bytes of label data, and the number of records it holds.
    struct Protocol {
        const char* kind;
        protocol::CommandCode bulk;
        int bulkLength;
        int records;
    };
    const Protocol protocols[] = {
        {"th", protocol::CommandCode::ReadHistoryRecords, protocol::HistoryBulkLength(25), 25},
        {"label", protocol::CommandCode::ReadLabelHistory, protocol::LabelBulkLength(45), 6},
    };
    const std::string warning = std::string(protocol::kMsgBulkChecksumMismatch) + "\n";
    const std::string failed = std::string(protocol::kMsgDownloadFailed) + "\n";
    struct Case {
        const char* what;
        // A plain function pointer, which lambdas without captures convert to. The length is
        // passed in because the noise case needs it.
        void (*set)(sim::Fault&, int bulkLength);
        bool accept;
        int status;
        bool written;
        const char* traceCheck;
    };
    // A wrong checksum is the one fault that still gives an export. A wrong start byte fails even
    // with the accepting flag, so the flag does not let just anything through.
    const Case cases[] = {
        {"checksum", [](sim::Fault& f, int) { f.badChecksum = true; }, false, 1, true, " 无效：校验和 "},
        {"checksum accepted", [](sim::Fault& f, int) { f.badChecksum = true; }, true, 0, true,
         " 无效：校验和 "},
        {"start byte", [](sim::Fault& f, int) { f.badStartByte = true; }, true, 1, false,
         " 无效：起始字节 C1，应为 C2"},
        {"end mark", [](sim::Fault& f, int) { f.badEndMark = true; }, false, 1, false,
         " 无效：结束标志 56，应为 55"},
        {"noise", [](sim::Fault& f, int length) { f.floodBytes = length + 64; }, true, 1, false,
         " 无效："},
    };
    for (const Protocol& p : protocols) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(p.kind) + " " + c.what);
            sim::Fault fault;
            fault.bulkOnly = true;
            c.set(fault, p.bulkLength);
            // Cleared each time, since the two kinds use different commands and a fault on the
            // other one would stay set.
            Sim().ClearFaults();
            Sim().SetFault(protocol::ToByte(p.bulk), fault);
            const fs::path file = dir_ / "history.txt";
            Args args = Cat({"download", "--kind", p.kind, "--output", file.string(), "--trace", "--no-archive"},
                            LinkArgs(Via::Serial));
            if (c.accept) args.push_back("--accept-bad-checksum");
            const Outcome run = RunCtl(args);
            EXPECT_EQ(run.status, c.status) << run.err;
            const auto traced = LinesStartingWith(run.err, "ravexctl: trace ");
            ASSERT_FALSE(traced.empty());
            // The bulk reply is the last line of the trace, so the reason for its rejection is
            // looked for there.
            EXPECT_NE(traced.back().find(c.traceCheck), std::string::npos) << traced.back();
            // Trace lines and messages share stderr. They are taken apart here so that the message
            // can be compared exactly.
            std::string messages;
            for (const auto& line : LinesStartingWith(run.err, "")) {
                if (line.rfind("ravexctl: trace ", 0) != 0) messages += line + "\n";
            }
            if (c.written) {
                // The warning appears whether or not the flag was given; the flag changes the exit
                // status alone.
                EXPECT_EQ(messages, warning);
                EXPECT_NE(run.out.find("records: " + std::to_string(p.records) + "\n"), std::string::npos)
                    << run.out;
                // Three header lines and one per record, as they came.
                const std::string text = ReadFile(file);
                // Counts the line ends, stepping two bytes past each one found.
                std::size_t lines = 0;
                for (std::size_t at = 0; (at = text.find(kCrLf, at)) != std::string::npos; at += 2) ++lines;
                EXPECT_EQ(lines, 3u + static_cast<std::size_t>(p.records));
            } else {
                EXPECT_EQ(messages, failed);
                EXPECT_EQ(run.out, "");
                EXPECT_FALSE(fs::exists(file));
            }
            std::error_code ec;
            fs::remove(file, ec);
            // The folder must be empty once the result is removed, so a temporary file the program
            // forgot would be noticed.
            EXPECT_TRUE(fs::is_empty(dir_)) << "left behind in " << dir_;
        }
    }
    // To stdout the export comes out all the same; only the status tells.
    Sim().SetFault(protocol::ToByte(protocol::CommandCode::ReadHistoryRecords),
                   FaultOf([](sim::Fault& f) { f.badChecksum = true; f.bulkOnly = true; }));
    const Outcome piped = RunCtl(Cat({"download", "--output", "-", "--no-archive"}, LinkArgs(Via::Serial)));
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, warning);
    EXPECT_EQ(FirstLineAndRest(piped.out).second.substr(0, Gbk("仪器ID：1").size()), Gbk("仪器ID：1"));
}

// Where the export cannot go is known before anything is sent: a name that
// is no file name is a usage error, a file that cannot be created fails at
// once, and neither costs a download.
TEST_F(CtlDownload, AnOutputThatCannotBeWrittenFailsBeforeAnythingIsSent) {
    Sim().WithState([](sim::LoggerState& s) { s.GenerateHistory(20); });
    // Prepares three obstacles: a folder with the name the export would get, a plain file where a
    // folder is expected, and a pipe that nobody reads.
    fs::create_directories(dir_ / "folder.txt");
    std::ofstream(dir_ / "plain") << "a file, not a folder";
    const std::string fifo = (dir_ / "nobody-reads").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string output;
        int status;
        std::string err;  // what stderr starts with
    };
    // A name that can be no file gives status 2; one that could be but cannot be created gives 1.
    // "folder" belongs to the first group because the name it would be given, folder.txt, is taken
    // by a folder.
    const Case cases[] = {
        {"", 2, "ravexctl: --output"},
        {dir_.string(), 2, "ravexctl: --output"},
        {(dir_ / "new-folder").string() + "/", 2, "ravexctl: --output"},
        // "folder" would become folder.txt, which is a folder.
        {(dir_ / "folder").string(), 2, "ravexctl: --output"},
        {(dir_ / "missing" / "x.txt").string(), 1, std::string(protocol::kMsgCreateFileFailed) + "\n"},
        {(dir_ / "plain" / "x.txt").string(), 1, std::string(protocol::kMsgCreateFileFailed) + "\n"},
        // A pipe with no reader is not waited for.
        {fifo, 1, std::string(protocol::kMsgCreateFileFailed) + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("--output '" + c.output + "'");
        // Cleared for each case, so the count at the end of the loop is that of this one command.
        Sim().ClearRequests();
        const Outcome run = RunCtl(Cat({"download", "--output", c.output}, LinkArgs(Via::Serial)));
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(Sim().Requests().empty()) << Sim().Requests().size() << " requests sent";
    }
    // Folders missing from the path are not created on the way, and the pipe is still a pipe under
    // its own name.
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
    EXPECT_FALSE(fs::exists(fifo + ".txt"));
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
}

// A download that fails after the file was opened leaves no new file and an
// earlier one as it was; one that succeeds replaces it, keeping its mode.
TEST_F(CtlDownload, AFailedDownloadLeavesNoFileBehindAndAnEarlierOneWhole) {
    Sim().WithState([](sim::LoggerState& s) { s.GenerateHistory(20, {2025, 5, 1, 0, 0, 0}, 5); });
    const sim::LoggerState state = Sim().StateCopy();
    const fs::path earlier = dir_ / "earlier.txt";
    std::ofstream(earlier, std::ios::binary) << "earlier export\r\n";
    // Owner read and write plus group read, a mode that a newly created file would hardly get by
    // itself, so the check after the good download means something.
    fs::permissions(earlier, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // One reply is rejected as soon as it is checked, the other stops in the middle.
    const sim::Fault faults[] = {
        FaultOf([](sim::Fault& f) { f.badStartByte = true; f.bulkOnly = true; }),
        FaultOf([](sim::Fault& f) { f.stallAfterBytes = 30; f.bulkOnly = true; }),
    };
    for (const sim::Fault& fault : faults) {
        Sim().SetFault(protocol::ToByte(protocol::CommandCode::ReadHistoryRecords), fault);
        // Each fault is tried on a new name and on the existing file.
        for (const fs::path& file : {dir_ / "new.txt", earlier}) {
            const Outcome run = RunCtl(Cat({"download", "--output", file.string()}, LinkArgs(Via::Serial)));
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, std::string(protocol::kMsgDownloadFailed) + "\n");
        }
        EXPECT_FALSE(fs::exists(dir_ / "new.txt"));
        EXPECT_EQ(ReadFile(earlier), "earlier export\r\n");
        // Nothing else either: no half-written file beside them.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    }
    Sim().ClearFaults();
    const Outcome run = RunCtl(Cat({"download", "--output", earlier.string()}, LinkArgs(Via::Serial)));
    ASSERT_EQ(run.status, 0) << run.err;
    // The replaced file has the full new content, and no trace of the old text remains in it.
    EXPECT_EQ(FirstLineAndRest(ReadFile(earlier)).second, ExpectedStandardBody(Format::Text, state, "1", true));
    EXPECT_EQ(fs::status(earlier).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// A signal in the middle of a download takes the half-written file with it.
TEST_F(CtlDownload, ASignalDuringTheDownloadLeavesNoFileBehind) {
    Sim().WithState([](sim::LoggerState& s) { s.GenerateHistory(20); });
    // Silence after the bulk request keeps the program waiting, which gives the test the time to
    // send its signal.
    Sim().SetFault(protocol::ToByte(protocol::CommandCode::ReadHistoryRecords),
                   FaultOf([](sim::Fault& f) { f.noReply = true; f.bulkOnly = true; }));
    const std::string file = (dir_ / "x.txt").string();
    // Started with posix_spawn and not with RunCtl, because the process number is needed while the
    // program is still running.
    std::vector<std::string> words = {RAVEXCTL_PROGRAM, "download", "--output", file, "--com",
                                      std::to_string(kCom)};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, RAVEXCTL_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The bulk request is out and the download waits for its reply.
    bool waiting = false;
    // Looks up to 500 times at 10 ms, about 5 seconds. The bulk request is told by its length: a
    // frame without parameters has 7 bytes, and the record count adds two.
    for (int i = 0; i < 500 && !waiting; ++i) {
        for (const auto& r : Sim().Requests()) waiting = waiting || r.bytes.size() == 9;
        if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(waiting);
    // Proves that there is something to clean up. Without it the empty folder at the end could
    // also mean that no file had been opened yet.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
        << "the file is opened before the download";
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    // The program has to end by the signal itself, so that a shell sees it as interrupted and not
    // as an ordinary exit.
    EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGTERM);
    EXPECT_TRUE(fs::is_empty(dir_));
}

// A device or pipe given as --output is written into as named: never turned
// into NAME.txt, never replaced.
TEST_F(CtlDownload, DevicesAndPipesAreWrittenIntoAsNamed) {
    Sim().WithState([](sim::LoggerState& s) { s.GenerateHistory(30, {2025, 5, 1, 0, 0, 0}, 5); });
    const sim::LoggerState state = Sim().StateCopy();

    // A pipe with a reader gets the export itself (small enough for the pipe's buffer).
    const std::string fifo = (dir_ / "pipe").string();
    // The pipe exists before the program runs, so the program has to recognise it as one and leave
    // its name alone.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening without blocking succeeds although no writer is there yet. Once this end is open,
    // the program's own open for writing finds a reader.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const Outcome piped = RunCtl(Cat({"download", "--format", "csv", "--output", fifo}, LinkArgs(Via::Serial)));
    std::string received;
    char buffer[4096];
    // The writer has ended by now, so a read returns 0 when the pipe is empty and the loop stops.
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) {
        received.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(reader);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(FirstLineAndRest(received).second, ExpectedStandardBody(Format::Csv, state, "1", true));
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    EXPECT_FALSE(fs::exists(fifo + ".csv"));

    // The full device: the write fails, the device stays what it is.
    struct stat before {};
    // The rest needs the character device that fails each write for lack of space. Where it is
    // missing, the part above has still been checked.
    if (::stat("/dev/full", &before) != 0 || !S_ISCHR(before.st_mode)) {
        GTEST_SKIP() << "no /dev/full here";
    }
    // A file of this name from before would make the later check meaningless, so the test stops
    // instead of removing it.
    ASSERT_FALSE(fs::exists("/dev/full.txt")) << "left over from elsewhere; not ours to remove";
    const Outcome full = RunCtl(Cat({"download", "--output", "/dev/full", "--no-archive"}, LinkArgs(Via::Serial)));
    struct stat after {};
    ASSERT_EQ(::stat("/dev/full", &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    // The device number is compared as well, which tells the same device from another one put in
    // its place.
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    EXPECT_FALSE(fs::exists("/dev/full.txt"));
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, std::string(protocol::kMsgSaveFailed) + "\n");
}

TEST_F(CtlDownload, HelpAndManualTellTheChecksumFlag) {
    const Outcome help = RunCtl({"download", "--help"});
    // The help has to name the flag and quote the warning it belongs to, so a user who meets the
    // message can find the way on.
    EXPECT_NE(help.out.find("--accept-bad-checksum"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find(protocol::kMsgBulkChecksumMismatch), std::string::npos) << help.out;
    // The page as built and installed, the setting commands in it.
    const fs::path manual = RAVEXCTL_MANUAL;
    EXPECT_NE(ReadFile(manual).find("\\-\\-accept\\-bad\\-checksum"), std::string::npos);
}

TEST_F(CtlDownload, LabelHistoryIsListedLabelByLabel) {
    // Three labels with six blocks each. The ID of the second label is changed to 2077, so a
    // listing sorted by ID would differ from one in table order.
    Sim().WithState([](sim::LoggerState& s) {
        s = sim::LoggerState(protocol::LoggerKind::Label);
        s.SetUpLabels(3);
        s.labelIds[1].id = 2077;
        s.GenerateLabelHistory(6, {2026, 7, 8, 9, 0, 0}, 15);
        // An entry is temperature, humidity and alarm in 5 bytes, so label 2 starts at 5 and its
        // humidity at 7. The bytes 18 FC are 0xFC18, which is -1000 as a signed value, and this
        // one reading must be shown as ERR.
        s.labelHistory[5 + 2] = 0x18;  // label 2 of block 0: humidity -100.0
        s.labelHistory[5 + 3] = 0xFC;
    });
    const sim::LoggerState state = Sim().StateCopy();
    // The size is asked for over either link while the bulk comes over serial; the result has to
    // be the same.
    for (const Via sizeVia : {Via::Serial, Via::Tcp}) {
        const Outcome run = RunCtl(Cat(Cat({"download", "--kind", "label", "--format", "csv"},
                                       LinkArgs(Via::Serial)),
                                   sizeVia == Via::Tcp ? LinkArgs(Via::Tcp) : Args{}));
        ASSERT_EQ(run.status, 0) << run.err;
        const int labels = state.LabelCount();
        const int blockSize = state.LabelBlockSize();
        // The stored history is a plain run of blocks, so its length divided by the block size
        // gives their number.
        const int blocks = static_cast<int>(state.labelHistory.size()) / blockSize;
        std::vector<std::vector<std::string>> rows;
        // Label by label in the order of the ID table, numbered from 1.
        for (int j = 0; j < labels; ++j) {
            for (int b = 0; b < blocks; ++b) {
                // One block holds an entry for each label and then the stamp they share, which is
                // why the stamp is found at 5 * labels.
                const std::uint8_t* block = state.labelHistory.data() + b * blockSize;
                const std::uint8_t* entry = block + 5 * j;
                const int t = static_cast<std::int16_t>(protocol::GetLe16(entry));
                const int h = static_cast<std::int16_t>(protocol::GetLe16(entry + 2));
                // These rows are numbered from 1, unlike the ones of a standard export, which
                // start at 0. The alarm column reads 是 for a byte of 1 or more.
                rows.push_back({std::to_string(rows.size() + 1),
                                std::to_string(state.labelIds[static_cast<std::size_t>(j)].id),
                                StampText(block + 5 * labels), TenthsText(t),
                                h == -1000 ? "ERR" : TenthsText(h), entry[4] >= 1 ? "是" : "否"});
            }
        }
        const std::string expected = ExportBody(Format::Csv, "1", true, rows);
        EXPECT_EQ(FirstLineAndRest(run.out).second, expected);
        EXPECT_NE(run.out.find(",2077,"), std::string::npos);
        EXPECT_NE(run.out.find(",ERR,"), std::string::npos);
    }
}

// --- the history archive -----------------------------------------------------------

// What the sqlite3 tool answers to `sql` on `db`, one line per row.
std::string Sqlite(const fs::path& db, const std::string& sql) {
    // The statement stands between double quotes in a shell command, so callers have to escape
    // double quotes inside it. If the tool fails, the result is whatever reached stdout, often
    // nothing.
    const std::string command = "sqlite3 -batch '" + db.string() + "' \"" + sql + "\"";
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

// What `archive verify` says of an intact SQLite archive: the heads it
// checked (the number of downloads and of audit entries and the hash of the
// newest of each), as the sqlite3 tool reads them, then the verdict.
std::string IntactText(const fs::path& db, bool json = false) {
    // The head of a chain without entries is 64 zeros. SQLite's printf makes them here, so the
    // expected text also holds for an empty table.
    const std::string zeros = "printf('%064d', 0)";
    std::string heads = Sqlite(db, "SELECT (SELECT COUNT(*) FROM downloads) || ' ' || COALESCE((SELECT hash FROM "
                                   "downloads ORDER BY id DESC LIMIT 1), " + zeros +
                                       ") || ' ' || (SELECT COUNT(*) FROM audit) || ' ' || COALESCE((SELECT hash "
                                       "FROM audit ORDER BY id DESC LIMIT 1), " + zeros + ")");
    // Room for 64 hexadecimal digits and the terminator, which matches the width given to sscanf.
    char downloadsHead[65] = {}, auditHead[65] = {};
    long long downloads = -1, entries = -1;
    // All four fields must be read. Fewer means that the tool gave no usable answer, and its text
    // is put into the failure.
    if (std::sscanf(heads.c_str(), "%lld %64s %lld %64s", &downloads, downloadsHead, &entries, auditHead) != 4) {
        ADD_FAILURE() << heads;
    }
    if (json) {
        // The JSON form has no line end, the text form has one; a caller comparing the JSON adds
        // it.
        return R"({"format":2,"downloads":)" + std::to_string(downloads) + R"(,"downloads_head":")" + downloadsHead +
               R"(","audit_entries":)" + std::to_string(entries) + R"(,"audit_head":")" + auditHead +
               R"(","anchor":"未锚定（档案没有签名的校验点）","message":"档案完整"})";
    }
    return "downloads: " + std::to_string(downloads) + "\ndownloads_head: " + downloadsHead +
           "\naudit_entries: " + std::to_string(entries) + "\naudit_head: " + auditHead +
           "\nanchor: 未锚定（档案没有签名的校验点）\nmessage: 档案完整\n";
}

// The SHA-256 of a file as sha256sum gives it.
std::string Sha256Sum(const fs::path& file) {
    std::string out;
    if (FILE* pipe = ::popen(("sha256sum '" + file.string() + "'").c_str(), "r")) {
        char buffer[256];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            out.append(buffer, n);
        }
        ::pclose(pipe);
    }
    // sha256sum prints the digest, blanks and the file name, so the text up to the first space is
    // the digest.
    return out.substr(0, out.find(' '));
}

// Base of the tests that look into the archive with the sqlite3 tool. Using a second program shows
// what is really in the file, not what ravexctl reports about it.
class CtlArchive : public CtlDownload {
protected:
    void SetUp() override {
        CtlDownload::SetUp();
        if (std::system("sqlite3 -version >/dev/null 2>&1") != 0) {
            // Skipping in SetUp leaves out the test body, while TearDown still removes the
            // folders.
            GTEST_SKIP() << "no sqlite3 tool here (Debian package sqlite3)";
        }
    }
};

TEST_F(CtlArchive, OverlappingDownloadsKeepEachRecordOnce) {
    const ClockTime start{2025, 3, 1, 8, 0, 0};
    // Twenty records ten minutes apart. The longer series generated later from the same start
    // begins with these same twenty.
    Sim().WithState([&](sim::LoggerState& s) { s.GenerateHistory(20, start, 10); });
    const fs::path file = dir_ / "first.txt";
    const Outcome first = RunCtl(Cat({"download", "--output", file.string()}, LinkArgs(Via::Serial)));
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "已存入档案：新记录 20 条\n");
    EXPECT_NE(first.out.find("records: 20\n"), std::string::npos) << first.out;

    // The logger kept recording: the second download repeats the first 20.
    Sim().WithState([&](sim::LoggerState& s) { s.GenerateHistory(32, start, 10); });
    const Outcome second =
        RunCtl(Cat({"download", "--output", "-"}, LinkArgs(Via::Serial)));
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, "已存入档案：新记录 12 条\n");
    EXPECT_EQ(FirstLineAndRest(second.out).second,
              ExpectedStandardBody(Format::Text, Sim().StateCopy(), "1", true));

    // 32 records downloaded in two runs of 20 and 32: equal counts of rows and stamps show that
    // the overlap was stored once.
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT COUNT(*), COUNT(DISTINCT stamp) FROM records"), "32|32\n");
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT COUNT(*) FROM downloads"), "2\n");
    // Each download has its own entry, with the number of records in the reply, how many were new,
    // and the rows it belongs to.
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT link, address, operation, values_sent, result FROM audit"),
              "COM 3|1|下载历史数据|{\"records\":20,\"new\":20,\"download\":1,\"logger\":1}|通信成功\n"
              "COM 3|1|下载历史数据|{\"records\":32,\"new\":12,\"download\":2,\"logger\":1}|通信成功\n");
}

// A server archive that does not answer is waited for a bounded time, and
// the wait is said: a frozen server (its postmaster stopped) ends at the
// connect timeout with one message; a table lock held by another session
// ends at the lock timeout, the download kept and stored first next time.
TEST_F(CtlArchive, AServerThatDoesNotAnswerIsWaitedForSaidAndEnded) {
    archive::test::PgServer& pg = archive::test::PgServer::Instance();
    // A machine without a PostgreSQL server skips the test; a server that is there but does not
    // run is a failure.
    if (pg.Missing()) {
        GTEST_SKIP() << pg.Problem();
    }
    ASSERT_TRUE(pg.Running()) << pg.Problem();
    // The process number in the name keeps test programs that share a server apart.
    const std::string database = "ctl_wait_" + std::to_string(getpid());
    ASSERT_EQ(pg.CreateDatabase(database), "");
    const std::string url =
        "postgresql://" + pg.superuser() + "@127.0.0.1:" + std::to_string(pg.port()) + "/" + database;
    Sim().WithState([](sim::LoggerState& s) { s.GenerateHistory(10, {2025, 3, 1, 8, 0, 0}, 10); });
    // A first download stores 10 records while the server is healthy. It gives `archive list` an
    // archive to find and the later counts their base.
    ASSERT_EQ(RunCtl(Cat(Cat({"download", "--output", "-"}, LinkArgs(Via::Serial)), {"--archive", url})).status, 0);

    std::string dataDir;
    ASSERT_EQ(pg.Psql(database, "SHOW data_directory", &dataDir), 0);
    // psql ends its answer with a line break, which would otherwise become part of the path.
    dataDir.erase(dataDir.find_last_not_of("\n") + 1);
    // The first line of postmaster.pid is the number of the server's main process.
    std::ifstream pidFile(dataDir + "/postmaster.pid");
    int postmaster = 0;
    ASSERT_TRUE(pidFile >> postmaster);
    // A stopped server still has its listening port, so the connection is not refused; it just
    // gets no answer.
    ASSERT_EQ(kill(postmaster, SIGSTOP), 0);
    const Outcome frozen = RunCtl({"archive", "list", "--archive", url + "?connect_timeout=3"});
    // Continued right after the run and before the checks, so a failure cannot leave the shared
    // server frozen for the tests that follow.
    kill(postmaster, SIGCONT);
    EXPECT_EQ(frozen.status, 1);
    EXPECT_EQ(frozen.err.rfind("正在等待档案 ", 0), 0u) << frozen.err;
    EXPECT_NE(frozen.err.find("\n无法连接档案服务器 "), std::string::npos) << frozen.err;
    // Two lines: the notice of the wait and the reason it ended.
    EXPECT_EQ(std::count(frozen.err.begin(), frozen.err.end(), '\n'), 2) << frozen.err;
    EXPECT_EQ(frozen.out, "");

    // Two records more than the server already holds, so the spooled download can be recognised by
    // its counts.
    Sim().WithState([](sim::LoggerState& s) { s.GenerateHistory(12, {2025, 3, 1, 8, 0, 0}, 10); });
    {
        // Another session holds the table for the length of this block. The lock lets others read
        // but not write, so the program gets as far as storing.
        ArchiveWriterElsewhere session(
            pg.PsqlSession(database), "BEGIN; LOCK TABLE downloads IN EXCLUSIVE MODE;");
        ASSERT_TRUE(session.Held());
        const Outcome locked = RunCtl(
            Cat(Cat({"download", "--output", "-"}, LinkArgs(Via::Serial)), {"--archive", url + "?lock_timeout=3000"}));
        EXPECT_EQ(locked.status, 1);
        EXPECT_EQ(locked.err.rfind("正在等待档案 ", 0), 0u) << locked.err;
        EXPECT_NE(locked.err.find("档案正被另一程序占用，等了 3 秒仍未释放"), std::string::npos) << locked.err;
        EXPECT_NE(locked.err.find("下载已暂存于 " + (ArchivePath().parent_path() / "spool").string() + "/"),
                  std::string::npos)
            << locked.err;
        // The text of the database library must not reach the user.
        EXPECT_EQ(locked.err.find("QSql"), std::string::npos) << locked.err;
    }
    // The block has ended and the lock is gone. The spooled download is stored first and brings
    // the 2 new records, so the one just made finds nothing new.
    const Outcome next = RunCtl(Cat(Cat({"download", "--output", "-"}, LinkArgs(Via::Serial)), {"--archive", url}));
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_NE(next.err.find("暂存的下载已存入档案"), std::string::npos) << next.err;
    std::string downloads;
    pg.Psql(database, "SELECT record_count, new_record_count FROM downloads ORDER BY id", &downloads);
    EXPECT_EQ(downloads, "10|10\n12|2\n12|0\n");
}

// A site's archive on a PostgreSQL server: the same merge, audit and verify.
TEST_F(CtlArchive, OverlappingDownloadsMergeOnPostgresqlToo) {
    archive::test::PgServer& pg = archive::test::PgServer::Instance();
    if (pg.Missing()) {
        GTEST_SKIP() << pg.Problem();
    }
    ASSERT_TRUE(pg.Running()) << pg.Problem();
    const std::string database = "ctl_" + std::to_string(getpid());
    ASSERT_EQ(pg.CreateDatabase(database), "");
    const Args at = {"--archive",
                     "postgresql://" + pg.superuser() + "@127.0.0.1:" + std::to_string(pg.port()) + "/" + database};
    // Runs a statement, records a failure with psql's own words, and returns the answer for
    // comparison.
    auto psql = [&](const std::string& sql) {
        std::string out, err;
        EXPECT_EQ(pg.Psql(database, sql, &out, &err), 0) << sql << ": " << err;
        return out;
    };

    const ClockTime start{2025, 3, 1, 8, 0, 0};
    Sim().WithState([&](sim::LoggerState& s) { s.GenerateHistory(20, start, 10); });
    const Outcome first = RunCtl(Cat(Cat({"download", "--output", "-"}, LinkArgs(Via::Serial)), at));
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "已存入档案：新记录 20 条\n");
    Sim().WithState([&](sim::LoggerState& s) { s.GenerateHistory(32, start, 10); });
    const Outcome second = RunCtl(Cat(Cat({"download", "--output", "-"}, LinkArgs(Via::Serial)), at));
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, "已存入档案：新记录 12 条\n");
    EXPECT_EQ(psql("SELECT COUNT(*), COUNT(DISTINCT stamp) FROM records"), "32|32\n");
    EXPECT_EQ(psql("SELECT record_count, new_record_count FROM downloads ORDER BY id"), "20|20\n32|12\n");

    ASSERT_EQ(RunCtl(Cat(Cat({"clock-write"}, LinkArgs(Via::Serial)), at)).status, 0);
    const Outcome audit = RunCtl(Cat({"archive", "audit"}, at));
    ASSERT_EQ(audit.status, 0) << audit.err;
    EXPECT_NE(audit.out.find("operation=设置时钟"), std::string::npos) << audit.out;
    EXPECT_EQ(RunCtl(Cat({"archive", "verify"}, at)).status, 0);
    // Everything went to the server; had the program fallen back to its local file, it would exist
    // now.
    EXPECT_FALSE(fs::exists(ArchivePath()));  // nothing went to the embedded file

    // Changes a stored value past the program. `archive verify` must then fail and point to the
    // downloads, whose hashes cover the records.
    psql("UPDATE records SET channel2 = channel2 - 1 WHERE id = 25");
    const Outcome broken = RunCtl(Cat({"archive", "verify"}, at));
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.out.find("table: downloads\n"), std::string::npos) << broken.out;
}

TEST_F(CtlArchive, NoArchiveAndAFailedDownloadStoreNothing) {
    Sim().WithState([](sim::LoggerState& s) { s.GenerateHistory(5); });
    const Outcome plain = RunCtl(Cat({"download", "--output", "-", "--no-archive"}, LinkArgs(Via::Serial)));
    ASSERT_EQ(plain.status, 0) << plain.err;
    // With --no-archive there is no line about stored records either.
    EXPECT_EQ(plain.err, "");
    EXPECT_FALSE(fs::exists(ArchivePath()));

    Sim().SetFault(protocol::ToByte(protocol::CommandCode::ReadHistoryRecords),
                   FaultOf([](sim::Fault& f) { f.badStartByte = true; }));
    const Outcome failed = RunCtl(Cat({"download", "--output", "-"}, LinkArgs(Via::Serial)));
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, std::string(protocol::kMsgDownloadFailed) + "\n");
    // The reply is rejected before the archive is touched, so the file is not even created.
    EXPECT_FALSE(fs::exists(ArchivePath()));
}

// An archive that cannot be written loses nothing silently: the export is
// written, the reason is told and the run fails.
TEST_F(CtlArchive, UnwritableArchiveStillWritesTheExport) {
    Sim().WithState([](sim::LoggerState& s) { s.GenerateHistory(9); });
    {
        // A regular file where a folder is needed stops any user, root included, which permission
        // bits would not.
        std::ofstream blocker(dir_ / "blocker");  // a file where the folder would be
    }
    const std::string archive = (dir_ / "blocker" / "archive.sqlite").string();
    const fs::path file = dir_ / "kept.csv";
    const Outcome run = RunCtl(Cat({"download", "--format", "csv", "--output", file.string(), "--archive", archive},
                                   LinkArgs(Via::Serial)));
    // The run fails because of the archive, although the export was written. Both are checked,
    // since either alone could be misread.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("历史数据未能存入档案：", 0), 0u) << run.err;
    // Nor can it be kept beside the archive: said as well.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
    EXPECT_NE(run.err.find("\n下载也未能暂存："), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("records: 9\n"), std::string::npos) << run.out;
    EXPECT_EQ(FirstLineAndRest(ReadFile(file)).second,
              ExpectedStandardBody(Format::Csv, Sim().StateCopy(), "1", true));

    // A logger write goes out all the same; only a warning tells.
    const Outcome write = RunCtl(Cat({"clear-history", "--yes", "--archive", archive}, LinkArgs(Via::Serial)));
    // Here the archive is not the purpose of the command, so the logger's answer decides the
    // status and the missing entry is just a warning.
    EXPECT_EQ(write.status, 0) << write.err;
    EXPECT_EQ(write.err.rfind("审计记录未能存入档案：", 0), 0u) << write.err;
    EXPECT_TRUE(Sim().StateCopy().history.empty());
}

TEST_F(CtlArchive, EveryWriteIsAudited) {
    struct Case {
        Args args;
        const char* operation;
        // Null where the values cannot be known beforehand, as with the time that clock-write
        // sends.
        const char* values;  // the values sent, as stored
    };
    // Each writing command with the name and the values its entry has to keep. The values are
    // those that were sent: the typed -2.25 stands there as -2.2, the tenth that fits the field.
    const Case cases[] = {
        {{"set-address", "--old", "1", "--new", "1"}, "设置地址", R"({"old":1,"new":1})"},
        {{"clock-write"}, "设置时钟", nullptr},
        {{"record-write", "--unit", "hours", "--interval", "5", "--capacity", "2000"}, "设置记录参数",
         R"({"unit":"hours","interval":5,"capacity":2000})"},
        {{"clear-history", "--yes"}, "清除历史数据", R"({})"},
        {{"switches-write", "--group", "alarm", "--ch1", "on", "--ch2", "off"}, "设置报警开关",
         R"({"channel1":true,"channel2":false})"},
        {{"limits-write", "--group", "alarm", "--ch1", "30.5:-10", "--ch2", "80:80"}, "设置报警上下限",
         R"({"channel1":{"upper":30.5,"lower":-10.0},"channel2":{"upper":80.0,"lower":80.0}})"},
        {{"limits-write", "--group", "control", "--ch1", "2:1", "--ch2", "2:1"}, "设置控制上下限",
         R"({"channel1":{"upper":2.0,"lower":1.0},"channel2":{"upper":2.0,"lower":1.0}})"},
        {{"curve-write", "--ch", "1", "--points", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15"}, "设置校准曲线",
         R"({"channel":1,"points":[1.0,2.0,3.0,4.0,5.0,6.0,7.0,8.0,9.0,10.0,11.0,12.0,13.0,14.0,15.0]})"},
        {{"zero-write", "--ch1", "0.5", "--ch2", "-2.25"}, "设置零点矫正", R"({"channel1":0.5,"channel2":-2.2})"},
        {{"gprs-write", "--ip", "10.1.2.254", "--port", "5020", "--id", "777"}, "设置GPRS参数",
         R"({"serverIp":"10.1.2.254","port":5020,"deviceId":777,"sendEnabled":false,)"
         R"("phones":["","",""],"alarmName":"","useDomain":false,"domain":""})"},
        {{"label-count-write", "--count", "3"}, "设置测试点总数", R"({"count":3})"},
        {{"label-ids-write", "--entries", "4:65535,5:2"}, "设置地址ID映射",
         R"({"rows":[{"address":4,"id":65535},{"address":5,"id":2}]})"},
        {{"label-limits-write", "--type", "hum", "--entries", "90:10,85:5"}, "设置湿度上下限",
         R"({"rows":[{"upper":90.0,"lower":10.0},{"upper":85.0,"lower":5.0}]})"},
    };
    // Collects the names in the order of the runs, to be compared with the whole table at the end.
    std::string expected;
    for (const Case& c : cases) {
        const Outcome run = RunCtl(Cat(c.args, LinkArgs(Via::Serial)));
        ASSERT_EQ(run.status, 0) << c.args[0] << ": " << run.err;
        EXPECT_EQ(run.err, "") << c.args[0];
        // Only the newest entry is read, so the check belongs to the run just made.
        const std::string rows = Sqlite(ArchivePath(), "SELECT operation, values_sent, result FROM audit "
                                                       "ORDER BY id DESC LIMIT 1");
        EXPECT_EQ(rows.rfind(std::string(c.operation) + "|", 0), 0u) << c.args[0] << ": " << rows;
        if (c.values != nullptr) {
            EXPECT_NE(rows.find(std::string("|") + c.values + "|"), std::string::npos) << rows;
        }
        // The result is what the operator was shown.
        const std::string shown = run.out.substr(run.out.rfind("message: ") + 9);
        // `shown` is what follows "message: " in the output, line end included, so it has to match
        // at the end of the row.
        EXPECT_NE(rows.find(shown), std::string::npos) << c.args[0] << ": " << rows;
        expected += std::string(c.operation) + "\n";
    }
    // A failed write is audited with the failure; a refused one is not.
    Sim().SetFault(protocol::ToByte(protocol::CommandCode::SetAddress),
                   FaultOf([](sim::Fault& f) { f.badChecksum = true; }));
    // The logger's reply is spoilt, so the write was sent but failed, and that has to be on
    // record.
    const Outcome failed = RunCtl(Cat({"set-address", "--old", "1", "--new", "2"}, LinkArgs(Via::Serial)));
    EXPECT_EQ(failed.status, 1);
    expected += "设置地址\n";
    const Outcome refused =
        RunCtl(Cat({"record-write", "--unit", "hours", "--interval", "24", "--capacity", "1"}, LinkArgs(Via::Serial)));
    EXPECT_EQ(refused.status, 3);
    const Outcome read = RunCtl(Cat({"clock-read"}, LinkArgs(Via::Serial)));
    EXPECT_EQ(read.status, 0);
    // The whole list of names: the refused interval and the clock that was just read have added
    // nothing, since neither sent a write.
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT operation FROM audit ORDER BY id"), expected);
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT result FROM audit ORDER BY id DESC LIMIT 1"),
              std::string(protocol::kMsgAddressSetFailed) + "\n");
    // A single row means that all the entries carry the same link and address.
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT DISTINCT link || ' ' || address FROM audit"), "COM 3 1\n");
}

// Switches the archive at `path` to controlled mode, as its mode entry does.
void MakeControlled(const fs::path& path) {
    // Works on the archive through the library and without the program, since switching the mode
    // is a precondition of the tests and not their subject.
    archive::ArchiveLocation at;
    at.path = path.string();
    auto opened = archive::Archive::Open(at);
    // An ASSERT in a helper leaves the helper alone; the test that called it goes on and fails at
    // its next check.
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<archive::Archive>>(opened));
    archive::AuditEntry entry;
    entry.user = "admin";
    // The mode is itself an entry of the audit trail, so from this one on the archive counts as
    // controlled.
    entry.operation = archive::kOperationMode;
    entry.valuesSent = R"({"mode":"controlled"})";
    entry.result = "已切换";
    ASSERT_TRUE(std::holds_alternative<std::int64_t>(std::get<0>(opened)->AppendAudit(entry)));
}

// In a controlled archive nobody acts without signing in: every write is
// refused before anything is sent (the simulator takes no frame), with the
// words of the refusal and an entry that keeps who sat at the PC, what was
// asked and why; a download, a report, an export and a naming are not
// stored, written or made, and refused in the audit the same way. The
// chains stay whole.
TEST_F(CtlArchive, AControlledArchiveRefusesWhoeverHasNotSignedIn) {
    Sim().WithState([](sim::LoggerState& s) { s.GenerateHistory(6); });
    // Done while the archive is still open: it creates the file and gives it logger 1 with one
    // download, which the later cases refer to.
    ASSERT_EQ(RunCtl(Cat({"download", "--output", (dir_ / "open.txt").string()}, LinkArgs(Via::Serial))).status, 0);
    MakeControlled(ArchivePath());
    const std::string refusal = archive::kMsgSignInRequired;
    // The name of the PC's user, which the entries keep when no account has signed in.
    const std::string user = archive::PcUserName();

    struct Case {
        Args args;
        const char* operation;
    };
    const Case writes[] = {
        {{"clock-write"}, "设置时钟"},
        {{"record-write", "--unit", "hours", "--interval", "5", "--capacity", "2000"}, "设置记录参数"},
        {{"set-address", "--old", "1", "--new", "2"}, "设置地址"},
        {{"clear-history", "--yes"}, "清除历史数据"},
        {{"limits-write", "--group", "alarm", "--ch1", "30:-10", "--ch2", "80:20"}, "设置报警上下限"},
        {{"label-count-write", "--count", "3"}, "设置测试点总数"},
        {{"batch", "--addresses", "1", "--write-clock"}, "设置时钟"},
    };
    for (const Case& c : writes) {
        SCOPED_TRACE(c.args[0]);
        Sim().ClearRequests();
        // A reason is given, so the refusal cannot be about a missing one.
        const Outcome run = RunCtl(Cat(Cat(c.args, {"--reason", "月度校准"}), LinkArgs(Via::Serial)));
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_EQ(run.err, refusal + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(Sim().Requests().empty());
        // The newest entry must hold the refusal. The last column is 1 because without a signed-in
        // account there is no role to record.
        EXPECT_EQ(Sqlite(ArchivePath(), "SELECT operation, result, pc_user, reason, actor_role IS NULL FROM audit "
                                        "ORDER BY id DESC LIMIT 1"),
                  std::string(c.operation) + "|" + refusal + "|" + user + "|月度校准|1\n");
    }
    // The history still has its six records, although clear-history was among the refused
    // commands.
    EXPECT_EQ(Sim().StateCopy().history.size(), 6u);  // nothing was cleared

    // What the archive itself would keep or make.
    const Outcome download = RunCtl(Cat({"download", "--output", (dir_ / "again.txt").string()}, LinkArgs(Via::Serial)));
    EXPECT_NE(download.status, 0);
    EXPECT_EQ(download.err, "历史数据未能存入档案：" + refusal + "\n");
    // A refusal is not a busy archive: the download must not wait in the spool to be stored later.
    // The folder may be missing or empty.
    EXPECT_FALSE(fs::exists(ArchivePath().string() + ".spool") && !fs::is_empty(ArchivePath().string() + ".spool"));
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT COUNT(*) FROM downloads"), "1\n");
    const fs::path pdf = dir_ / "refused.pdf";
    const fs::path csv = dir_ / "refused.csv";
    // These work on the archive alone and need no link. They have to be refused and recorded like
    // the writes to the logger.
    const Case acts[] = {
        {{"report", "--address", "1", "--format", "pdf", "--output", pdf.string()}, "生成报告"},
        {{"archive", "export", "--address", "1", "--format", "csv", "--output", csv.string()}, "数据保存"},
        {{"archive", "name", "--logger-id", "1", "--name", "冷库"}, "命名"},
    };
    for (const Case& c : acts) {
        SCOPED_TRACE(c.args[0]);
        const Outcome run = RunCtl(c.args);
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_EQ(run.err, refusal + "\n");
        EXPECT_EQ(Sqlite(ArchivePath(), "SELECT operation, result, pc_user FROM audit ORDER BY id DESC LIMIT 1"),
                  std::string(c.operation) + "|" + refusal + "|" + user + "\n");
    }
    EXPECT_FALSE(fs::exists(pdf));
    EXPECT_FALSE(fs::exists(csv));
    // One row with the value 1: the logger exists and still has no name.
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT name IS NULL FROM loggers"), "1\n");

    // collect acts as one actor for the whole run: nobody may not start it.
    const fs::path fleet = dir_ / "fleet.toml";
    // A minimal fleet of one logger, reachable on the simulator's port, so the run would have
    // somewhere to go if it were started.
    std::ofstream(fleet) << "[[logger]]\nname = \"冷库\"\ncom = " << kCom << "\naddress = 1\n";
    Sim().ClearRequests();
    const Outcome collect = RunCtl({"collect", fleet.string()});
    EXPECT_EQ(collect.status, 3);
    EXPECT_EQ(collect.err, "ravexctl: " + refusal + "\n");
    EXPECT_TRUE(Sim().Requests().empty());

    const Outcome verify = RunCtl({"archive", "verify"});
    // The refusals above were added to the trail, and its chain of hashes has to hold with them.
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
}

// Signed in, each account acts in its role: an operator is refused a
// setting with the missing right named and nothing sent; a supervisor is
// refused without a reason and, with one, writes, the entry keeping the
// role, the reason and what the logger held before.
TEST_F(CtlArchive, ASignedInAccountWritesOnlyAsItsRoleAllows) {
    // Numbers the password files, so each call gets a new one and no earlier file is overwritten.
    int files = 0;
    const auto secret = [&](const std::string& text) {
        const fs::path file = dir_ / ("secret" + std::to_string(files++));
        std::ofstream(file) << text << "\n";
        // The program refuses a password file that others may read, so the mode is set after the
        // text has been written.
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
        return file.string();
    };
    const std::string archive = ArchivePath().string();
    // No download has run in this test, so the folder of the archive is made by hand.
    fs::create_directories(ArchivePath().parent_path());
    ASSERT_EQ(RunCtl({"users", "init", "--login", "admin", "--name", "王 管理", "--password-file",
                      secret("Adm1n-Pw-7731"), "--archive", archive})
                  .status,
              0);
    // The administrator creates both accounts with the same first password, and each account then
    // sets its own before it is used for writing.
    for (const auto& [login, role] : {std::pair{"li", "operator"}, std::pair{"zhang", "supervisor"}}) {
        const Outcome add = RunCtl({"users", "add", login, "--name", login, "--role", role, "--new-password-file",
                                    secret("Initial-Pw-5521"), "--user", "admin", "--password-file",
                                    secret("Adm1n-Pw-7731"), "--archive", archive});
        ASSERT_EQ(add.status, 0) << add.err;
        const Outcome own = RunCtl({"users", "passwd", "--user", login, "--password-file", secret("Initial-Pw-5521"),
                                    "--new-password-file", secret("Own-Chosen-Pw-9902"), "--archive", archive});
        ASSERT_EQ(own.status, 0) << own.err;
    }
    // Runs a command as one of the accounts. The password comes from a fresh file each time.
    const auto as = [&](const char* login, Args args) {
        return RunCtl(Cat(Cat(args, {"--user", login, "--password-file", secret("Own-Chosen-Pw-9902")}),
                          LinkArgs(Via::Serial)));
    };
    const Args record = {"record-write", "--unit", "hours", "--interval", "5", "--capacity", "2000"};
    const auto last = [&] {
        // Columns that are NULL print as nothing between the bars, so an entry without earlier
        // values shows two bars in a row.
        return Sqlite(ArchivePath(), "SELECT operation, pc_user, actor_role, reason, values_before, result FROM audit "
                                     "ORDER BY id DESC LIMIT 1");
    };

    Sim().ClearRequests();
    const Outcome operatorRun = as("li", Cat(record, {"--reason", "月度校准"}));
    EXPECT_EQ(operatorRun.status, 3);
    const std::string missing = "缺少权限“写入记录仪设置”（角色：操作员）";
    EXPECT_EQ(operatorRun.err, missing + "\n");
    EXPECT_TRUE(Sim().Requests().empty());
    // The entry names the account and its role. The place for the earlier values is empty, since
    // the logger was not asked.
    EXPECT_EQ(last(), "设置记录参数|li|operator|月度校准||" + missing + "\n");

    const Outcome noReason = as("zhang", record);
    EXPECT_EQ(noReason.status, 3);
    EXPECT_EQ(noReason.err, "修改设置必须填写原因\n");
    // The requests were last cleared before the operator's run, so this covers both refusals.
    EXPECT_TRUE(Sim().Requests().empty());

    const Outcome written = as("zhang", Cat(record, {"--reason", "月度校准"}));
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(Sim().StateCopy().recordUnit, RecordUnit::Hours);
    // The values before the write are those of an untouched simulator: minutes and an interval of
    // 10. The capacity is taken from a new LoggerState, so the test does not depend on the number.
    EXPECT_EQ(last(), std::string("设置记录参数|zhang|supervisor|月度校准|") +
                          R"({"unit":"minutes","interval":10,"capacity":)" +
                          std::to_string(sim::LoggerState(LoggerKind::TemperatureHumidity).Capacity()) + "}|message: " +
                          kMsgRecordParamsSetSucceeded + "\n");
    const Outcome audit = RunCtl({"archive", "audit", "--archive", archive});
    EXPECT_NE(audit.out.find("role=supervisor reason=月度校准 values_before="), std::string::npos) << audit.out;
    EXPECT_EQ(RunCtl({"archive", "verify", "--archive", archive}).status, 0);
}

// A reason given in open mode is kept too, and shown with its entry by
// `archive audit` (text and JSON); an entry without one shows none, so open
// mode's lines stay as they were.
TEST_F(CtlArchive, AReasonGivenInOpenModeIsRecordedAndShown) {
    // Two writes that differ in the reason alone, so the entries can be compared with each other.
    ASSERT_EQ(RunCtl(Cat({"clock-write", "--reason", "月度校准"}, LinkArgs(Via::Serial))).status, 0);
    ASSERT_EQ(RunCtl(Cat({"clock-write"}, LinkArgs(Via::Serial))).status, 0);
    // The first column tells a missing reason from an empty one: 0 with the text for the first
    // entry, 1 and nothing for the second.
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT reason IS NULL, reason, actor_role IS NULL, values_before IS NULL "
                                    "FROM audit ORDER BY id"),
              "0|月度校准|1|1\n1||1|1\n");
    const Outcome text = RunCtl({"archive", "audit"});
    ASSERT_EQ(text.status, 0) << text.err;
    // Splits the listing where the second entry begins, so each half can be searched on its own.
    const auto second = text.out.rfind("id=2 ");
    ASSERT_NE(second, std::string::npos) << text.out;
    EXPECT_NE(text.out.substr(0, second).find(" reason=月度校准"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.substr(second).find("reason"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("role"), std::string::npos) << text.out;
    const Outcome json = RunCtl({"archive", "audit", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto parsed = nlohmann::json::parse(json.out);
    EXPECT_EQ(parsed["entries"][0]["reason"], "月度校准");
    // Fields that do not apply are left out of the object altogether and are not written as null.
    EXPECT_FALSE(parsed["entries"][1].contains("reason"));
    EXPECT_FALSE(parsed["entries"][0].contains("values_before"));
    // In open mode a blank reason is none.
    ASSERT_EQ(RunCtl(Cat({"clock-write", "--reason", " "}, LinkArgs(Via::Serial))).status, 0);
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT reason IS NULL FROM audit ORDER BY id DESC LIMIT 1"), "1\n");
}

// Entries an earlier version stored keep their text and are shown with the
// name of today beside the old one.
TEST_F(CtlArchive, TheAuditShowsAnOldNameWithTodaysBesideIt) {
    // An entry made by the program now, for comparison: its name is current and gets no addition.
    ASSERT_EQ(RunCtl(Cat({"switches-write", "--group", "control", "--ch1", "on", "--ch2", "off"},
                         LinkArgs(Via::Serial)))
                  .status,
              0);
    const char* const older[][2] = {
        {"设置开关", R"({"group":"alarm","ch1":"on","ch2":"off"})"},
        {"写入零点", R"({"ch1":"0.5","ch2":"-2.25"})"},
        {"写入标签上下限", R"({"entries":"90:10"})"},
    };
    for (const auto& [operation, json] : older) {
        std::string values;  // inside the shell's double quotes
        // The statement goes through a shell inside double quotes, so each quote of the JSON needs
        // a backslash.
        for (const char* c = json; *c != '\0'; ++c) {
            values += *c == '"' ? std::string("\\\"") : std::string(1, *c);
        }
        // The rows are put in directly, since the program no longer writes these names. Their
        // hashes stay empty, which does not matter here because the trail is listed and not
        // verified.
        Sqlite(ArchivePath(), std::string("INSERT INTO audit (logged_at, pc_user, link, address, operation, "
                                          "values_sent, result, prev_hash, hash) VALUES "
                                          "('2024-01-01T00:00:00Z', 'u', 'COM 3', 1, '") +
                                  operation + "', '" + values + "', '数据设置成功', '', '')");
    }
    const Outcome audit = RunCtl({"archive", "audit", "--archive", ArchivePath().string()});
    ASSERT_EQ(audit.status, 0) << audit.err;
    // The old 设置开关 is told apart by its stored values: with the group "alarm" it is shown as
    // 设置报警开关. The last name cannot be resolved to one operation and shows both.
    for (const char* shown : {"operation=设置控制开关 ", "operation=设置开关（现名 设置报警开关） ",
                              "operation=写入零点（现名 设置零点矫正） ",
                              "operation=写入标签上下限（现名 设置温度上下限或设置湿度上下限） "}) {
        EXPECT_NE(audit.out.find(shown), std::string::npos) << shown << "\n" << audit.out;
    }
    // The stored text itself is left as it was.
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT operation FROM audit ORDER BY id"),
              "设置控制开关\n设置开关\n写入零点\n写入标签上下限\n");

    // JSON: the stored name, for a script to filter on, and today's beside it.
    const Outcome json = RunCtl({"archive", "audit", "--json", "--archive", ArchivePath().string()});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto entries = JsonV2(json.out)["entries"];
    ASSERT_EQ(entries.size(), 4u) << json.out;
    const char* const names[][2] = {
        {"设置控制开关", "设置控制开关"},
        {"设置开关", "设置报警开关"},
        {"写入零点", "设置零点矫正"},
        {"写入标签上下限", "设置温度上下限或设置湿度上下限"},
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Entries come in the order they were stored, so the index leads to the expected pair. For
        // a current name both fields are equal.
        EXPECT_EQ(entries[i]["operation"], names[i][0]) << entries[i];
        EXPECT_EQ(entries[i]["current_operation"], names[i][1]) << entries[i];
    }
    EXPECT_EQ(audit.out.find("current_operation"), std::string::npos) << audit.out;
}

TEST_F(CtlArchive, ListNameBackupAndVerify) {
    Sim().WithState([](sim::LoggerState& s) { s.GenerateHistory(10, {2025, 4, 1, 0, 0, 0}, 5); });
    ASSERT_EQ(RunCtl(Cat({"download", "--output", "-"}, LinkArgs(Via::Serial))).status, 0);
    const Args at = {"--archive", ArchivePath().string()};

    const Outcome list = RunCtl(Cat({"archive", "list", "--json"}, at));
    ASSERT_EQ(list.status, 0) << list.err;
    // Searched as a piece of the JSON line, which also fixes the order of these keys.
    EXPECT_NE(list.out.find(R"("address":1,"kind":"th","link":"COM 3")"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find(R"("records":10,"new":10)"), std::string::npos) << list.out;

    const Outcome named = RunCtl(Cat({"archive", "name", "--logger-id", "1", "--name", "冷库A"}, at));
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_NE(RunCtl(Cat({"archive", "list"}, at)).out.find("name=冷库A"), std::string::npos);
    const Outcome audit = RunCtl(Cat({"archive", "audit"}, at));
    EXPECT_NE(audit.out.find("operation=下载历史数据"), std::string::npos) << audit.out;
    EXPECT_NE(audit.out.find("operation=命名"), std::string::npos) << audit.out;

    const Outcome intact = RunCtl(Cat({"archive", "verify"}, at));
    EXPECT_EQ(intact.status, 0) << intact.err;
    // The text expected from verify is worked out from the file itself by the sqlite3 tool at this
    // moment, so the naming above is already counted in it.
    EXPECT_EQ(intact.out, IntactText(ArchivePath()));

    // The copy is an archive of its own, whole.
    const fs::path copy = dir_ / "copy.sqlite";
    // Each of the changes below is made to a copy of this backup, so the archive in use stays
    // whole.
    ASSERT_EQ(RunCtl(Cat({"archive", "backup", copy.string()}, at)).status, 0);
    EXPECT_EQ(RunCtl({"archive", "verify", "--archive", copy.string()}).status, 0);
    EXPECT_EQ(Sqlite(copy, "SELECT COUNT(*) FROM records"), "10\n");

    // A value changed behind the program's back is found and named.
    struct Case {
        const char* sql;
        const char* table;
    };
    const Case cases[] = {
        // A record is found through the download whose hash covers it.
        {"UPDATE records SET channel1 = channel1 + 1 WHERE id = 4", "downloads"},
        {"UPDATE audit SET result = 'x' WHERE id = 1", "audit"},
        {"UPDATE downloads SET pc_user = 'x' WHERE id = 1", "downloads"},
    };
    for (const Case& c : cases) {
        const fs::path tampered = dir_ / "tampered.sqlite";
        // A fresh copy for every case; otherwise the damage of the case before would be found
        // again.
        fs::copy_file(copy, tampered, fs::copy_options::overwrite_existing);
        Sqlite(tampered, c.sql);
        const Outcome broken = RunCtl({"archive", "verify", "--archive", tampered.string()});
        EXPECT_EQ(broken.status, 1) << c.sql;
        EXPECT_NE(broken.out.find(std::string("table: ") + c.table + "\n"), std::string::npos)
            << c.sql << ": " << broken.out;
        EXPECT_NE(broken.out.find("id: "), std::string::npos) << broken.out;
        // The verdict for an intact archive must not stand anywhere in the output of a damaged
        // one.
        EXPECT_EQ(broken.out.find("档案完整"), std::string::npos) << broken.out;
    }

    const Outcome usage = RunCtl(Cat({"archive", "shred"}, at));
    // An unknown subcommand and a backup without a target are both wrong command lines.
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(RunCtl(Cat({"archive", "backup"}, at)).status, 2);
}

// Every archive command's JSON: numbers as numbers, what the archive does
// not hold as null, audit values as the objects they were stored as, and
// the archive's UTC times as the same instant in the PC's zone with its offset.
TEST_F(CtlArchive, ArchiveJsonIsTypedWithTimesInTheLocalZone) {
    Sim().WithState([](sim::LoggerState& s) { s.GenerateHistory(10, {2025, 4, 1, 0, 0, 0}, 5); });
    ASSERT_EQ(RunCtl(Cat({"download", "--output", "-"}, LinkArgs(Via::Serial))).status, 0);
    const Args at = {"--archive", ArchivePath().string()};

    const auto list = JsonV2(RunCtl(Cat({"archive", "list", "--json"}, at)).out);
    // Asserted before the first element is used, so an empty list ends the test instead of reading
    // past it.
    ASSERT_EQ(list["loggers"].size(), 1u) << list;
    const auto& logger = list["loggers"][0];
    EXPECT_TRUE(logger["id"].is_number_integer()) << logger;
    EXPECT_EQ(logger["name"], nullptr) << logger;  // not named yet
    EXPECT_EQ(logger["address"], 1);
    EXPECT_EQ(logger["records"], 10);
    EXPECT_TRUE(IsIsoWithOffset(logger["last_download"])) << logger;
    ASSERT_EQ(list["downloads"].size(), 1u) << list;
    const auto& download = list["downloads"][0];
    EXPECT_EQ(download["logger_id"], logger["id"]);
    EXPECT_EQ(download["records"], 10);
    EXPECT_EQ(download["new"], 10);
    EXPECT_TRUE(IsIsoWithOffset(download["when"])) << download;
    // With a single download, the logger's last one and the listed one are the same moment and
    // must be written alike.
    EXPECT_EQ(download["when"], logger["last_download"]);

    struct Case {
        Args args;
        // Empty for verify, whose answer depends on the entries the cases before it have added. It
        // is then worked out when its turn comes.
        std::string json;  // the whole line
    };
    const fs::path exported = dir_ / "e.csv";
    const Case cases[] = {
        {{"archive", "name", "--logger-id", "1", "--name", "冷库A"},
         R"({"format":2,"logger_id":1,"name":"冷库A","message":"已命名"})"},
        {{"archive", "name", "--logger-id", "1", "--name", ""},
         R"({"format":2,"logger_id":1,"name":null,"message":"已命名"})"},
        {{"archive", "verify"}, ""},  // IntactText's, at the time it runs
        {{"archive", "backup", (dir_ / "copy.sqlite").string()},
         R"({"format":2,"file":")" + (dir_ / "copy.sqlite").string() + R"(","message":"档案已备份"})"},
        {{"archive", "export", "--address", "1", "--format", "csv", "--output", exported.string()},
         R"({"format":2,"records":10,"file":")" + exported.string() + R"(","message":"数据保存成功"})"},
    };
    for (const Case& c : cases) {
        const Outcome run = RunCtl(Cat(Cat(c.args, {"--json"}), at));
        EXPECT_EQ(run.status, 0) << c.args[1] << ": " << run.err;
        EXPECT_EQ(run.out, (c.json.empty() ? IntactText(ArchivePath(), true) : c.json) + "\n") << c.args[1];
    }
    // A tampered archive names the row by its number.
    const fs::path tampered = dir_ / "tampered.sqlite";
    // Uses the copy made by the backup case above, so the loop has to have run first.
    fs::copy_file(dir_ / "copy.sqlite", tampered);
    Sqlite(tampered, "UPDATE audit SET result = 'x' WHERE id = 1");
    const Outcome broken = RunCtl({"archive", "verify", "--json", "--archive", tampered.string()});
    EXPECT_EQ(broken.status, 1);
    const auto verdict = JsonV2(broken.out);
    EXPECT_EQ(verdict["table"], "audit");
    // A number and not a text, so a script can use it for a query as it is.
    EXPECT_EQ(verdict["id"], 1);

    // Entries of an earlier version, at a known time: values kept as JSON
    // come back as that object, a text that is none as the text.
    for (const char* values : {R"({\"ch1\":\"0.5\",\"ch2\":\"-2.25\"})", "not json"}) {
        // The backslashes in the raw string are for the shell, which removes them; the stored text
        // has plain quotes.
        Sqlite(ArchivePath(), std::string("INSERT INTO audit (logged_at, pc_user, link, address, operation, "
                                          "values_sent, result, prev_hash, hash) VALUES "
                                          "('2024-01-01T00:00:00Z', 'u', 'COM 3', 1, '写入零点', '") +
                                  values + "', '数据设置成功', '', '')");
    }
    for (const ZoneCase& zone : kZones) {
        // Affects the program started in this round and is undone at the end of it, before the
        // next zone.
        const ZoneForChildren in(zone.zone);
        const Outcome run = RunCtl(Cat({"archive", "audit", "--json"}, at));
        ASSERT_EQ(run.status, 0) << run.err;
        const auto audit = JsonV2(run.out);
        const auto& entries = audit["entries"];
        ASSERT_GE(entries.size(), 4u) << audit;
        for (const auto& e : entries) {
            EXPECT_TRUE(e["id"].is_number_integer()) << e;
            EXPECT_TRUE(e["address"].is_number_integer()) << e;
            EXPECT_TRUE(IsIsoWithOffset(e["when"])) << e;
            // Date and time take 19 characters, so what follows is the offset.
            EXPECT_EQ(e["when"].get<std::string>().substr(19), zone.offset) << e;
        }
        EXPECT_EQ(entries[0]["operation"], "下载历史数据");
        EXPECT_EQ(entries[0]["current_operation"], "下载历史数据");
        EXPECT_TRUE(entries[0]["values"].is_object()) << entries[0];
        EXPECT_TRUE(entries[0]["values"]["records"].is_number_integer()) << entries[0];
        // The last two entries are the rows inserted above, the JSON object first and the plain
        // text after it.
        const auto& older = entries[entries.size() - 2];
        EXPECT_EQ(older["when"], zone.newYearUtc);
        EXPECT_EQ(older["operation"], "写入零点");
        EXPECT_EQ(older["current_operation"], "设置零点矫正");
        EXPECT_EQ(older["values"], nlohmann::ordered_json({{"ch1", "0.5"}, {"ch2", "-2.25"}}));
        EXPECT_EQ(entries.back()["values"], "not json");
    }
    // The lines keep the stored texts.
    const Outcome text = RunCtl(Cat({"archive", "audit"}, at));
    // The text form keeps the time as it was stored, in UTC, whatever zone the PC is in.
    EXPECT_NE(text.out.find(R"( when=2024-01-01T00:00:00Z )"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(R"( values={"ch1":"0.5","ch2":"-2.25"} )"), std::string::npos) << text.out;
}

// A mistyped archive is not made by a command that only reads (nor by one
// that writes into what is there); an archive on read-only media reads,
// verifies and backs up, root or not.
TEST_F(CtlArchive, ReadingCommandsNeedTheArchiveAndReadItFromReadOnlyMedia) {
    // Neither the file nor its folder exists, so a command that creates archives would leave
    // traces of both.
    const fs::path typo = dir_ / "typo" / "backup.sqlite";
    // `archive name` is in the list although it writes: it changes an archive that is there and
    // must not make one.
    const std::vector<Args> commands = {
        {"archive", "list"},
        {"archive", "verify"},
        {"archive", "audit"},
        {"archive", "backup", (dir_ / "b.sqlite").string()},
        {"archive", "export", "--address", "1", "--format", "csv", "--output", (dir_ / "e.csv").string()},
        {"archive", "name", "--logger-id", "1", "--name", "x"},
        {"stats", "--address", "1"},
        {"report", "--address", "1", "--format", "json", "--output", (dir_ / "r.json").string()},
    };
    for (const Args& command : commands) {
        const Outcome run = RunCtl(Cat(command, {"--archive", typo.string()}));
        EXPECT_EQ(run.status, 1) << command[1];
        EXPECT_EQ(run.err, "档案不存在：" + typo.string() + "\n") << command[1];
        EXPECT_EQ(run.out.find("档案完整"), std::string::npos) << command[1];
    }
    EXPECT_FALSE(fs::exists(typo.parent_path()));

    Sim().WithState([](sim::LoggerState& s) { s.GenerateHistory(10, {2025, 4, 1, 0, 0, 0}, 5); });
    ASSERT_EQ(RunCtl(Cat({"download", "--output", "-"}, LinkArgs(Via::Serial))).status, 0);
    const fs::path media = dir_ / "media";
    fs::create_directories(media);
    const fs::path onMedia = media / "archive.sqlite";
    // The copy is made while no program has the archive open, so the single file is complete.
    fs::copy_file(ArchivePath(), onMedia);
    // SQLite normally wants to create helper files beside a database in this mode, which read-only
    // media do not allow. The check makes sure that the harder case is the one being tested.
    ASSERT_EQ(Sqlite(onMedia, "PRAGMA journal_mode"), "wal\n");
    ASSERT_EQ(RunCtl({"archive", "backup", (media / "backup.sqlite").string(), "--archive", onMedia.string()})
                  .status,
              0);
    struct Case {
        Args args;
        int status;
        // Which stream is searched follows from the status: the answer on stdout when the command
        // succeeds, the reason on stderr when it fails.
        const char* says;  // in stdout (0) or stderr (1)
    };
    const std::vector<Case> cases = {
        {{"archive", "verify", "--archive", onMedia.string()}, 0, "message: 档案完整\n"},
        {{"archive", "verify", "--archive", (media / "backup.sqlite").string()}, 0, "message: 档案完整\n"},
        {{"archive", "list", "--json", "--archive", onMedia.string()}, 0, R"("records":10,"new":10)"},
        {{"stats", "--address", "1", "--archive", onMedia.string()}, 0, "10"},
        {{"archive", "backup", (dir_ / "from-media.sqlite").string(), "--archive", onMedia.string()}, 0,
         "档案已备份"},
        {{"archive", "name", "--logger-id", "1", "--name", "x", "--archive", onMedia.string()}, 1, "只读"},
    };
    for (const Case& c : cases) {
        // Runs the program with this folder mounted read-only for it alone. An empty result means
        // that the system does not allow such a mount, and the test is skipped.
        const auto run = RunCtlOnReadOnly(media.string(), c.args);
        if (!run) {
            GTEST_SKIP() << "no user and mount namespaces here for a read-only mount";
        }
        EXPECT_EQ(run->status, c.status) << c.args[1] << ": " << run->err;
        EXPECT_NE((c.status == 0 ? run->out : run->err).find(c.says), std::string::npos)
            << c.args[1] << ": " << run->out << run->err;
        // An error from the database library must not show through, not even beside a correct
        // answer.
        EXPECT_EQ(run->err.find("Parameter count mismatch"), std::string::npos) << run->err;
    }
    // The backup made from the read-only archive lies outside the mount and holds all the records.
    EXPECT_EQ(Sqlite(dir_ / "from-media.sqlite", "SELECT COUNT(*) FROM records"), "10\n");
}

// A download the archive cannot take in time is kept beside it, not lost,
// and goes in before the next one.
TEST_F(CtlArchive, ADownloadTheBusyArchiveCannotTakeIsKeptAndStoredFirstNextTime) {
    Sim().WithState([](sim::LoggerState& s) { s.GenerateHistory(10, {2025, 4, 1, 0, 0, 0}, 5); });
    ASSERT_EQ(RunCtl(Cat({"download", "--output", "-"}, LinkArgs(Via::Serial))).status, 0);
    // The logger goes on recording: 10, then 14, then 16 records from one start, so each download
    // has its own number of new ones, 4 and 2 after the first.
    Sim().WithState([](sim::LoggerState& s) { s.GenerateHistory(14, {2025, 4, 1, 0, 0, 0}, 5); });
    const fs::path spool = ArchivePath().string() + ".spool";
    // Sets the program's limit for waiting on a busy archive through the environment. It is unset
    // after the block, so later runs use their default again.
    setenv("RAVEXTOOL_ARCHIVE_WAIT", "1", 1);
    {
        // Holds the archive for writing until the end of the block. Held() makes sure that it
        // really does before the program is started.
        ArchiveWriterElsewhere writer(ArchivePath().string());
        ASSERT_TRUE(writer.Held());
        const Outcome busy = RunCtl(Cat({"download", "--output", "-"}, LinkArgs(Via::Serial)));
        EXPECT_EQ(busy.status, 1);
        EXPECT_NE(busy.err.find("历史数据未能存入档案：档案写入失败: 档案正被另一程序占用"), std::string::npos)
            << busy.err;
        EXPECT_NE(busy.err.find("下载已暂存于 " + spool.string() + "/"), std::string::npos) << busy.err;
    }
    unsetenv("RAVEXTOOL_ARCHIVE_WAIT");
    // One file for the one download that could not be stored.
    EXPECT_EQ(std::distance(fs::directory_iterator(spool), fs::directory_iterator()), 1);
    Sim().WithState([](sim::LoggerState& s) { s.GenerateHistory(16, {2025, 4, 1, 0, 0, 0}, 5); });
    const Outcome next = RunCtl(Cat({"download", "--output", "-"}, LinkArgs(Via::Serial)));
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_NE(next.err.find("暂存的下载已存入档案（地址 1，COM 3，"), std::string::npos) << next.err;
    // The order of the two lines matters: the kept download goes in first with 14 - 10 = 4 new
    // records, and the current one adds 16 - 14 = 2.
    EXPECT_NE(next.err.find("）：新记录 4 条\n已存入档案：新记录 2 条\n"), std::string::npos) << next.err;
    EXPECT_EQ(std::distance(fs::directory_iterator(spool), fs::directory_iterator()), 0);
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT record_count, new_record_count FROM downloads ORDER BY id"),
              "10|10\n14|4\n16|2\n");
    // The delayed download has its entry too, three for three.
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT COUNT(*) FROM audit WHERE operation = '下载历史数据'"), "3\n");
    // Storing from the spool has to leave the chain as whole as a direct download does.
    EXPECT_EQ(RunCtl({"archive", "verify", "--archive", ArchivePath().string()}).out, IntactText(ArchivePath()));
}

// A logger named with `archive name` keeps its downloads: the next
// download, and one kept in the spool before the naming, land on it.
TEST_F(CtlArchive, ANamedLoggerKeepsItsDownloads) {
    const Args at = {"--archive", ArchivePath().string()};
    Sim().WithState([](sim::LoggerState& s) { s.GenerateHistory(10, {2025, 4, 1, 0, 0, 0}, 5); });
    ASSERT_EQ(RunCtl(Cat({"download", "--output", "-"}, LinkArgs(Via::Serial))).status, 0);
    Sim().WithState([](sim::LoggerState& s) { s.GenerateHistory(14, {2025, 4, 1, 0, 0, 0}, 5); });
    setenv("RAVEXTOOL_ARCHIVE_WAIT", "1", 1);
    {
        ArchiveWriterElsewhere writer(ArchivePath().string());
        ASSERT_TRUE(writer.Held());
        const Outcome busy = RunCtl(Cat({"download", "--output", "-"}, LinkArgs(Via::Serial)));
        EXPECT_NE(busy.err.find("下载已暂存于 "), std::string::npos) << busy.err;
    }
    unsetenv("RAVEXTOOL_ARCHIVE_WAIT");
    // The name is given while a download still waits in the spool. That download was kept before
    // the logger had a name and must find it all the same.
    const Outcome named = RunCtl(Cat({"archive", "name", "--logger-id", "1", "--name", "冷库A"}, at));
    ASSERT_EQ(named.status, 0) << named.err;

    Sim().WithState([](sim::LoggerState& s) { s.GenerateHistory(16, {2025, 4, 1, 0, 0, 0}, 5); });
    const Outcome again = RunCtl(Cat({"download", "--output", "-"}, LinkArgs(Via::Serial)));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("）：新记录 4 条\n已存入档案：新记录 2 条\n"), std::string::npos) << again.err;
    // One row: neither the spooled nor the new download has made a second logger.
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT id, name FROM loggers ORDER BY id"), "1|冷库A\n");
    // Each of the three rows belongs to logger 1, with the same counts as if it had not been
    // named.
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT logger_id, record_count, new_record_count FROM downloads ORDER BY id"),
              "1|10|10\n1|14|4\n1|16|2\n");
    const Outcome list = RunCtl(Cat({"archive", "list"}, at));
    EXPECT_NE(list.out.find("name=冷库A"), std::string::npos) << list.out;
    EXPECT_EQ(RunCtl(Cat({"archive", "verify"}, at)).out, IntactText(ArchivePath()));
}

// The archive's export of merged downloads is the file a download of the
// same records writes, in every format; --from/--to cut the series.
TEST_F(CtlArchive, ExportIsTheDownloadsFile) {
    const ClockTime start{2025, 6, 30, 23, 0, 0};
    // Stored in two steps, 15 records and then 25 from the same start, so the export has to join
    // what several downloads brought.
    Sim().WithState([&](sim::LoggerState& s) { s.GenerateHistory(15, start, 10); });
    ASSERT_EQ(RunCtl(Cat({"download", "--output", "-"}, LinkArgs(Via::Serial))).status, 0);
    Sim().WithState([&](sim::LoggerState& s) { s.GenerateHistory(25, start, 10); });
    const Args at = {"--archive", ArchivePath().string()};
    for (const char* format : {"txt", "csv", "doc"}) {
        const fs::path downloaded = dir_ / (std::string("d.") + format);
        const fs::path exported = dir_ / (std::string("e.") + format);
        // The download that serves as the model also goes into the archive. The first one adds the
        // ten new records, so the export after it has all 25.
        ASSERT_EQ(RunCtl(Cat({"download", "--format", format, "--output", downloaded.string()}, LinkArgs(Via::Serial)))
                      .status,
                  0);
        const Outcome run = RunCtl(
            Cat({"archive", "export", "--address", "1", "--format", format, "--output", exported.string()}, at));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("records: 25\n"), std::string::npos) << run.out;
        // The line with the save time is left out, as the two files were written at different
        // moments.
        EXPECT_EQ(FirstLineAndRest(ReadFile(exported)).second, FirstLineAndRest(ReadFile(downloaded)).second)
            << format;
    }
    const fs::path part = dir_ / "part.txt";
    const Outcome cut = RunCtl(Cat({"archive", "export", "--address", "1", "--from", "2025-07-01 00:00", "--to",
                                    "2025-07-01 01:00", "--format", "txt", "--output", part.string()},
                                   at));
    ASSERT_EQ(cut.status, 0) << cut.err;
    // Both ends belong to the period: 00:00, 00:10 and so on to 01:00 are 7 records.
    EXPECT_NE(cut.out.find("records: 7\n"), std::string::npos) << cut.out;
    // Three whole exports and the cut one. The two failing commands come after this count.
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT COUNT(*) FROM audit WHERE operation = '数据保存'"), "4\n");

    EXPECT_EQ(RunCtl(Cat({"archive", "export", "--logger", "nobody", "--format", "txt", "--output",
                          (dir_ / "x").string()},
                         at))
                  .status,
              1);
    // The file is looked for with its ending, the name it would have got.
    EXPECT_FALSE(fs::exists(dir_ / "x.txt"));
    // Neither an address nor a name says which logger is meant, so this is a usage error, whereas
    // the unknown name above gives 1.
    EXPECT_EQ(RunCtl(Cat({"archive", "export", "--format", "txt", "--output", part.string()}, at)).status, 2);
}

// A series long enough that the export is written in many pieces is still
// the download's file byte for byte below its save time.
TEST_F(CtlArchive, LongExportIsTheDownloadsFile) {
    Sim().WithState([](sim::LoggerState& s) { s.GenerateHistory(4000, {2026, 1, 1, 0, 0, 0}, 1); });
    const Args at = {"--archive", ArchivePath().string()};
    for (const char* format : {"txt", "csv"}) {
        SCOPED_TRACE(format);
        const fs::path downloaded = dir_ / (std::string("long-d.") + format);
        const fs::path exported = dir_ / (std::string("long-e.") + format);
        ASSERT_EQ(RunCtl(Cat({"download", "--format", format, "--output", downloaded.string()}, LinkArgs(Via::Serial)))
                      .status,
                  0);
        const Outcome run = RunCtl(
            Cat({"archive", "export", "--address", "1", "--format", format, "--output", exported.string()}, at));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("records: 4000\n"), std::string::npos) << run.out;
        const std::string file = ReadFile(exported);
        // Makes sure that the file is large enough for the test to say anything about writing in
        // pieces.
        EXPECT_GT(file.size(), 128u * 1024u);
        EXPECT_EQ(FirstLineAndRest(file).second, FirstLineAndRest(ReadFile(downloaded)).second);
    }
}

// A logger that wrote two records in one minute, the second at 12.0: both
// are stored, and stats sees the peak, the excursion and the repeated stamp.
TEST_F(CtlArchive, RecordsOfOneMinuteAreAllStoredAndCounted) {
    Sim().WithState([](sim::LoggerState& s) {
        // Five records a minute apart, all brought to 5.0. The fourth then gets the stamp of the
        // third and the value 12.0, so the two differ by value alone.
        s.GenerateHistory(5, {2026, 5, 1, 0, 0, 0}, 1);
        for (auto& r : s.history) r.channel1 = 50;
        s.history[3].stamp = s.history[2].stamp;
        s.history[3].channel1 = 120;
    });
    // The second round downloads the same history again. Its 0 new records show that the pair
    // sharing a stamp is recognised and not stored twice.
    for (const char* said : {"已存入档案：新记录 5 条\n", "已存入档案：新记录 0 条\n"}) {
        const Outcome run = RunCtl(Cat({"download", "--output", "-"}, LinkArgs(Via::Serial)));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, said);
    }
    const Args at = {"--archive", ArchivePath().string()};
    const Outcome stats = RunCtl(Cat({"stats", "--address", "1", "--upper1", "8"}, at));
    ASSERT_EQ(stats.status, 0) << stats.err;
    // With a limit of 8.0, the one record at 12.0 is an excursion. It starts at 00:02, the stamp
    // it shares with the record before it.
    for (const char* line : {"records: 5\n", "repeated: 存在重复时间的记录 1 条\n", "max=12.0 ",
                             "excursion: channel=1 direction=above start=2026-05-01 00:02 "}) {
        EXPECT_NE(stats.out.find(line), std::string::npos) << line << "\n" << stats.out;
    }
    const Outcome json = RunCtl(Cat({"stats", "--json", "--address", "1"}, at));
    EXPECT_NE(json.out.find(R"("repeated_stamps":1)"), std::string::npos) << json.out;
    const Outcome verified = RunCtl(Cat({"archive", "verify"}, at));
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
}

// Means that end exactly in 5 round away from zero, as the values do, in
// the whole series and each day alike.
TEST_F(CtlArchive, MeansRoundHalfAwayFromZero) {
    Sim().WithState([](sim::LoggerState& s) {
        s.GenerateHistory(2, {2026, 5, 1, 0, 0, 0}, 10);
        // The means are 53.65 and 58.85. Rounding half to even would give 53.6 and 58.8, so the
        // values expected below tell the two rules apart.
        s.history[0].channel1 = 536;
        s.history[1].channel1 = 537;
        s.history[0].channel2 = 588;
        s.history[1].channel2 = 589;
    });
    ASSERT_EQ(RunCtl(Cat({"download", "--output", "-"}, LinkArgs(Via::Serial))).status, 0);
    const Outcome stats = RunCtl({"stats", "--address", "1", "--archive", ArchivePath().string()});
    ASSERT_EQ(stats.status, 0) << stats.err;
    for (const char* line : {"channel: channel=1 ", "channel: channel=2 ", "day: date=2026-05-01 channel=1 ",
                             "day: date=2026-05-01 channel=2 "}) {
        const std::size_t at = stats.out.find(line);
        ASSERT_NE(at, std::string::npos) << line << "\n" << stats.out;
        // Cuts out the one line, so a mean on some other line cannot satisfy the check.
        const std::string row = stats.out.substr(at, stats.out.find('\n', at) - at);
        const bool first = std::string(line).find("channel=1") != std::string::npos;
        EXPECT_NE(row.find(first ? " mean=53.7" : " mean=58.9"), std::string::npos) << row;
    }
}

// stats --json and the report's JSON file give the figures typed: values
// as the numbers the lines print, counts as integers, durations in minutes,
// record stamps as the logger's wall time with the PC zone's offset, and
// what a channel has not (MKT of humidity, limits) as null.
TEST_F(CtlArchive, StatsAndReportJsonAreTyped) {
    Sim().WithState([](sim::LoggerState& s) {
        // Thirty records 15 minutes apart: index 4 is 01:00 and the last one, 29 * 15 = 435
        // minutes on, is 07:15.
        s.GenerateHistory(30, {2026, 5, 1, 0, 0, 0}, 15);
        s.history[4].channel1 = 400;  // 40.0 at 01:00: above 30 for one record
        s.history[5].channel1 = -5;   // -0.5
    });
    ASSERT_EQ(RunCtl(Cat({"download", "--output", "-"}, LinkArgs(Via::Serial))).status, 0);
    const Args at = {"--archive", ArchivePath().string()};
    const Args logger = {"--address", "1", "--upper1", "30"};
    const fs::path file = dir_ / "figures.json";
    // Made once, in the zone of the test itself. Its content is checked after the loop, where just
    // the presence of an offset is asked for.
    ASSERT_EQ(RunCtl(Cat(Cat({"report", "--format", "json", "--output", file.string()}, logger), at)).status, 0);
    // The text form of the same figures, for comparing the digits below.
    const std::string text = RunCtl(Cat(Cat({"stats"}, logger), at)).out;

    for (const ZoneCase& zone : kZones) {
        const ZoneForChildren in(zone.zone);
        const Outcome run = RunCtl(Cat(Cat({"stats", "--json"}, logger), at));
        ASSERT_EQ(run.status, 0) << run.err;
        const auto stats = JsonV2(run.out);
        EXPECT_EQ(stats["logger"]["address"], 1);
        EXPECT_EQ(stats["logger"]["name"], nullptr);
        EXPECT_TRUE(stats["dh"].is_number()) << stats["dh"];
        const std::string offset = zone.offset;
        EXPECT_EQ(stats["from"], nullptr);  // no period asked for
        EXPECT_EQ(stats["to"], nullptr);
        // The logger's own clock: the same wall time whatever the zone, only the offset is the zone's.
        const Outcome part = RunCtl(Cat(Cat({"stats", "--json", "--from", "2026-05-01 02:00"}, logger), at));
        EXPECT_EQ(JsonV2(part.out)["from"], "2026-05-01T02:00:00" + offset) << part.out;
        ASSERT_EQ(stats["series"].size(), 1u);
        const auto& series = stats["series"][0];
        EXPECT_EQ(series["label"], nullptr);
        EXPECT_EQ(series["records"], 30);
        EXPECT_EQ(series["interval"], 15);
        // Just the offset changes with the zone. A program that converted the logger's time would
        // move the hours as well.
        EXPECT_EQ(series["first"], "2026-05-01T00:00:00" + offset);
        EXPECT_EQ(series["last"], "2026-05-01T07:15:00" + offset);
        const auto& temperature = series["channels"][0];
        EXPECT_EQ(temperature["channel"], 1);
        EXPECT_EQ(temperature["count"], 30);
        // Counts are integers, and a channel without gaps says 0 here, not null.
        EXPECT_EQ(temperature["missing"], 0);
        EXPECT_EQ(temperature["max"], 40.0);
        EXPECT_EQ(temperature["max_at"], "2026-05-01T01:00:00" + offset);
        EXPECT_EQ(temperature["min"], -0.5);
        EXPECT_TRUE(temperature["mkt"].is_number_float()) << temperature;
        EXPECT_EQ(series["channels"][1]["mkt"], nullptr);
        // Each value has the digits its line shows.
        for (std::size_t c = 0; c < 2; ++c) {
            const auto& figures = series["channels"][c];
            const std::size_t line = text.find("channel: channel=" + std::to_string(c + 1) + " ");
            ASSERT_NE(line, std::string::npos) << text;
            const std::string row = text.substr(line, text.find('\n', line) - line);
            for (const char* key : {"min", "max", "mean"}) {
                ASSERT_TRUE(figures[key].is_number_float()) << key << figures;
                // dump() gives the number as it stands in the JSON, and the line must show the
                // same digits between the key and the next blank.
                EXPECT_NE(row.find(std::string(" ") + key + "=" + figures[key].dump() + " "), std::string::npos)
                    << key << ": " << figures[key].dump() << " not in " << row;
            }
        }
        ASSERT_EQ(series["excursions"].size(), 1u);
        // The whole object is compared, so keys and types are fixed too. The excursion lasts from
        // its record at 01:00 to the next one at 01:15, which makes 15 minutes.
        EXPECT_EQ(series["excursions"][0],
                  nlohmann::ordered_json::parse(R"({"channel":1,"direction":"above","start":"2026-05-01T01:00:00)" +
                                                offset + R"(","end":"2026-05-01T01:15:00)" + offset +
                                                R"(","records":1,"duration":15,"peak":40.0,"peak_at":"2026-05-01T01:00:00)" +
                                                offset + R"("})"));
        EXPECT_EQ(series["totals"][0]["excursions"], 1);
        EXPECT_EQ(series["totals"][0]["out_of_range"], 15);
        // Channel 2 has no limits, so nothing was counted. Null says that, where 0 would claim
        // that there was no excursion.
        EXPECT_EQ(series["totals"][1]["excursions"], nullptr);
        EXPECT_EQ(series["days"][0]["date"], "2026-05-01");
        EXPECT_EQ(series["days"][0]["channels"][0]["count"], 30);
        EXPECT_EQ(series["days"][0]["channels"][1]["out_of_range"], nullptr);
    }
    // The file holds the same figures, "format" first too.
    const auto figures = JsonV2(ReadFile(file));
    EXPECT_EQ(figures["series"][0]["records"], 30);
    EXPECT_EQ(figures["series"][0]["channels"][0]["max"], 40.0);
    // The file was not written in one of the two zones, so the form of the time is checked and not
    // its offset.
    EXPECT_TRUE(IsIsoWithOffset(figures["series"][0]["first"])) << figures["series"][0]["first"];
}

// report and stats read the archive's series of one logger: every format
// written whole, audited; wrong options are usage errors and send nothing.
TEST_F(CtlArchive, ReportsAndStatsOfAStoredLogger) {
    Sim().WithState([](sim::LoggerState& s) {
        s.GenerateHistory(30, {2026, 5, 1, 0, 0, 0}, 15);
        s.history[4].channel1 = 400;  // 40.0: above 30 for one record
    });
    ASSERT_EQ(RunCtl(Cat({"download", "--output", "-"}, LinkArgs(Via::Serial))).status, 0);
    const Args at = {"--archive", ArchivePath().string()};
    // A limit for channel 1 alone, so the two channels show both cases: counted excursions and
    // none counted.
    const Args logger = {"--address", "1", "--upper1", "30"};

    const Outcome stats = RunCtl(Cat(Cat({"stats"}, logger), at));
    ASSERT_EQ(stats.status, 0) << stats.err;
    EXPECT_NE(stats.out.find("records: 30\n"), std::string::npos) << stats.out;
    // The interval is printed as hours and minutes.
    EXPECT_NE(stats.out.find("interval: 0:15\n"), std::string::npos) << stats.out;
    EXPECT_NE(stats.out.find("excursion: channel=1 direction=above start=2026-05-01 01:00 end=2026-05-01 01:15 "
                             "records=1 duration=0:15 peak=40.0 peak_at=2026-05-01 01:00\n"),
              std::string::npos)
        << stats.out;
    // Channel 2 has no limits: its excursions are not counted, not none.
    for (const char* line : {"total: channel=1 excursions=1 out_of_range=0:15\n",
                             "total: channel=2 excursions=— out_of_range=—\n",
                             "day: date=2026-05-01 channel=2 count=30 "}) {
        EXPECT_NE(stats.out.find(line), std::string::npos) << line << "\n" << stats.out;
    }
    // The search begins at the line of channel 2, so the dash cannot come from an earlier line.
    EXPECT_NE(stats.out.find("out_of_range=—\n", stats.out.find("day: date=2026-05-01 channel=2 ")),
              std::string::npos)
        << stats.out;
    // The period cuts the series.
    const Outcome part = RunCtl(Cat(Cat({"stats", "--json", "--from", "2026-05-01 02:00"}, logger), at));
    ASSERT_EQ(part.status, 0) << part.err;
    // The eight records from 00:00 to 01:45 fall away, 30 - 8 = 22, and the excursion at 01:00
    // goes with them. The list is then empty and not null, because the channel does have a limit.
    EXPECT_NE(part.out.find(R"("records":22)"), std::string::npos) << part.out;
    EXPECT_NE(part.out.find(R"("excursions":[])"), std::string::npos) << part.out;
    EXPECT_NE(part.out.find(R"({"channel":2,"excursions":null,"out_of_range":null})"), std::string::npos)
        << part.out;

    struct Written {
        const char* format;
        // Enough to tell that a file is of its kind: an xlsx workbook is a ZIP archive and begins
        // with PK.
        const char* magic;  // the file's first bytes
    };
    for (const Written& w : {Written{"pdf", "%PDF-"}, Written{"xlsx", "PK"}, Written{"json", "{"}}) {
        const fs::path file = dir_ / (std::string("report.") + w.format);
        const Outcome run =
            RunCtl(Cat(Cat({"report", "--format", w.format, "--output", file.string(), "--company", "冷链公司"}, logger),
                       at));
        ASSERT_EQ(run.status, 0) << w.format << ": " << run.err;
        EXPECT_EQ(run.out, "records: 30\nfile: " + file.string() + "\nmessage: 报告已保存\n");
        EXPECT_EQ(ReadFile(file).rfind(w.magic, 0), 0u) << w.format;
    }
    EXPECT_TRUE(nlohmann::json::parse(ReadFile(dir_ / "report.json"))["series"][0]["channels"][0]["mkt"].is_number());
    // One entry for each format written in the loop.
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT COUNT(*) FROM audit WHERE operation = '生成报告' AND result = '报告已保存'"),
              "3\n");
    // Each entry names its file by its hash and keeps ΔH and the limits it
    // was made with: two reports of one period are told apart.
    const std::string pdfHash = Sha256Sum(dir_ / "report.pdf");
    // Makes sure that the tool gave a digest; an empty text on this side could otherwise match a
    // missing one.
    ASSERT_EQ(pdfHash.size(), 64u);
    const Outcome other = RunCtl(Cat({"report", "--address", "1", "--upper1", "25.55", "--lower2", "-3", "--dh",
                                      "90", "--format", "pdf", "--output", (dir_ / "other.pdf").string()},
                                     at));
    ASSERT_EQ(other.status, 0) << other.err;
    // Reads single fields out of the stored values. Limits that were not given come out empty, and
    // the first report shows the 83.144 used for ΔH when --dh is left out.
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT json_extract(values_sent, '$.file'), json_extract(values_sent, '$.dh'), "
                                    "json_extract(values_sent, '$.lower1'), json_extract(values_sent, '$.upper1'), "
                                    "json_extract(values_sent, '$.lower2'), json_extract(values_sent, '$.upper2'), "
                                    "json_extract(values_sent, '$.sha256') FROM audit WHERE operation = '生成报告' "
                                    "AND json_extract(values_sent, '$.format') = 'pdf' ORDER BY id"),
              (dir_ / "report.pdf").string() + "|83.144||30|||" + pdfHash + "\n" + (dir_ / "other.pdf").string() +
                  "|90||25.55|-3||" + Sha256Sum(dir_ / "other.pdf") + "\n");

    // A file that cannot be written fails, is audited as failed, leaves nothing.
    const fs::path nowhere = dir_ / "missing" / "r.pdf";
    // The folder of the target does not exist, and the program is not to create it.
    const Outcome failed = RunCtl(Cat(Cat({"report", "--format", "pdf", "--output", nowhere.string()}, logger), at));
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err.rfind("报告保存失败：", 0), 0u) << failed.err;
    EXPECT_FALSE(fs::exists(nowhere));
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT COUNT(*) FROM audit WHERE result LIKE '报告保存失败%'"), "1\n");
    // An entry with an empty value: without a file there is nothing to take a hash of.
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT json_extract(values_sent, '$.sha256') FROM audit WHERE result LIKE "
                                    "'报告保存失败%'"),
              "\n");

    // A logger that the archive does not know is a failure of the run, status 1, and not a wrong
    // command line.
    EXPECT_EQ(RunCtl(Cat({"stats", "--address", "7"}, at)).status, 1);
    // Faults of the command line: no logger or two ways of naming one, limits in the wrong order,
    // text for a number, ΔH of 0, a day that does not exist, a period that ends before it starts,
    // and a report without a format it knows or a file to write.
    const Args usage[] = {
        {"stats"},
        {"stats", "--address", "1", "--logger", "x"},
        {"stats", "--address", "1", "--lower1", "5", "--upper1", "4"},
        {"stats", "--address", "1", "--upper2", "warm"},
        {"stats", "--address", "1", "--dh", "0"},
        {"stats", "--address", "1", "--from", "2026-02-30 00:00"},
        {"stats", "--address", "1", "--from", "2026-05-02 00:00", "--to", "2026-05-01 00:00"},
        {"report", "--address", "1", "--format", "doc", "--output", (dir_ / "x").string()},
        {"report", "--address", "1", "--format", "pdf"},
        {"report", "--address", "1", "--format", "pdf", "--output", "-"},
        {"stats", "--address", "1", "--format", "pdf"},
    };
    for (const Args& args : usage) {
        const Outcome run = RunCtl(Cat(args, at));
        EXPECT_EQ(run.status, 2) << args.back() << ": " << run.err;
    }
}

// What the report cannot print faithfully is refused as a usage error
// before anything is written or audited: a limit or ΔH that is no finite
// number, a header field that is not UTF-8, holds a control character or is
// longer than the header block takes.
TEST_F(CtlArchive, ReportRefusesLimitsAndFieldsItCannotPrint) {
    Sim().WithState([](sim::LoggerState& s) { s.GenerateHistory(6, {2026, 5, 1, 0, 0, 0}, 15); });
    ASSERT_EQ(RunCtl(Cat({"download", "--output", "-"}, LinkArgs(Via::Serial))).status, 0);
    const Args at = {"--archive", ArchivePath().string()};
    std::string longest;
    // The character takes three bytes, so this text has 200 characters and 600 bytes. It must be
    // accepted below, which shows that characters are counted.
    for (int i = 0; i < 200; ++i) longest += "库";
    struct Case {
        Args options;
        const char* said;  // in the message on stderr
    };
    // 1e400 overflows to infinity and is refused as not finite, while 1.7e308 is a valid double
    // and fails on the range. The smallest step past the range, -3276.9, is refused as well.
    const Case refused[] = {
        {{"--upper1", "1e400"}, "--upper1 wants a finite number, not '1e400'"},
        {{"--upper1", "inf"}, "--upper1"},
        {{"--lower2", "-inf"}, "--lower2"},
        {{"--lower1", "nan"}, "--lower1"},
        {{"--dh", "inf"}, "--dh"},
        {{"--upper1", "1.7e308"}, "--upper1 wants a value from -3276.8 to 3276.7, not '1.7e308'"},
        {{"--lower2", "-3276.9"}, "--lower2 wants a value from -3276.8 to 3276.7"},
        {{"--company", "冷链\xff公司"}, "--company is not valid UTF-8"},
        {{"--location", longest + "x"}, "--location is longer than 200 characters"},
        {{"--responsible", std::string(10000, 'A')}, "--responsible is longer than 200"},
        {{"--company", "a\rb"}, "--company holds a control character"},
    };
    // The checks come before the format matters, so each format has to give the same refusals.
    for (const char* format : {"pdf", "xlsx", "json"}) {
        const fs::path file = dir_ / (std::string("r.") + format);
        for (const Case& c : refused) {
            SCOPED_TRACE(std::string(format) + " " + c.options.front());
            const Outcome run = RunCtl(
                Cat(Cat({"report", "--address", "1", "--format", format, "--output", file.string()}, c.options), at));
            EXPECT_EQ(run.status, 2);
            EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
            EXPECT_FALSE(fs::exists(file));
        }
    }
    // None of the refused reports has left an entry.
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT COUNT(*) FROM audit WHERE operation = '生成报告'"), "0\n");
    // stats applies the same rules to its limits as the report does.
    EXPECT_EQ(RunCtl(Cat({"stats", "--address", "1", "--upper2", "inf"}, at)).status, 2);
    EXPECT_EQ(RunCtl(Cat({"stats", "--address", "1", "--upper1", "1e300"}, at)).status, 2);
    // The ends of the range are limits.
    EXPECT_EQ(RunCtl(Cat({"stats", "--address", "1", "--lower1", "-3276.8", "--upper1", "3276.7"}, at)).status, 0);
    // A field as long as allowed is a report.
    const fs::path pdf = dir_ / "long.pdf";
    const Outcome run =
        RunCtl(Cat({"report", "--address", "1", "--format", "pdf", "--output", pdf.string(), "--location", longest}, at));
    // Exactly 200 characters are still allowed; the case with one more was refused above.
    EXPECT_EQ(run.status, 0) << run.err;
}

// A label network's merged downloads export label by label in the order of
// its ID table, its labels' values and alarms as the download wrote them.
TEST_F(CtlArchive, LabelNetworkExportIsTheDownloadsFile) {
    const ClockTime start{2026, 2, 1, 12, 0, 0};
    // Builds the state from scratch each time with the same start, so the longer history begins
    // with the blocks of the shorter one.
    auto history = [&](int blocks) {
        Sim().WithState([&](sim::LoggerState& s) {
            s = sim::LoggerState(protocol::LoggerKind::Label);
            s.SetUpLabels(3);
            s.labelIds[1].id = 2077;  // the table is not in ID order
            s.GenerateLabelHistory(blocks, start, 15);
            // Byte 4 of an entry is the alarm, here that of the second label in the first block,
            // so the export has a row that differs in this column.
            s.labelHistory[5 + 4] = 1;  // label 1 of block 0 in alarm
        });
    };
    const Args download = Cat({"download", "--kind", "label", "--format", "csv"}, LinkArgs(Via::Serial));
    history(4);
    const Outcome first = RunCtl(Cat(download, {"--output", "-"}));
    ASSERT_EQ(first.status, 0) << first.err;
    // Four blocks of three labels are 12 records. Seven blocks later make 21, of which 9 are new.
    EXPECT_EQ(first.err, "已存入档案：新记录 12 条\n");
    history(7);  // the same 4 blocks and 3 more
    const fs::path downloaded = dir_ / "labels.csv";
    const Outcome second = RunCtl(Cat(download, {"--output", downloaded.string()}));
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, "已存入档案：新记录 9 条\n");

    const fs::path exported = dir_ / "archived.csv";
    const Outcome run = RunCtl({"archive", "export", "--address", "1", "--format", "csv", "--output",
                                exported.string(), "--archive", ArchivePath().string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("records: 21\n"), std::string::npos) << run.out;
    const std::string body = FirstLineAndRest(ReadFile(exported)).second;
    // Equal to the download's file although the archive holds the data of two downloads.
    EXPECT_EQ(body, FirstLineAndRest(ReadFile(downloaded)).second);
    EXPECT_NE(body.find(",2077,"), std::string::npos);
    EXPECT_EQ(Sqlite(ArchivePath(), "SELECT COUNT(*), COUNT(DISTINCT label_id) FROM records"), "21|3\n");
}

// --- bus scan -----------------------------------------------------------------------

// Three loggers sharing the line at 1, 3 and 7: the scan lists them, sends
// the version request and nothing else (once an address with --quick), and
// keeps no audit entry since it writes nothing.
TEST_F(CtlTest, ScanListsTheLoggersFoundAsTextAndJson) {
    // Puts two more loggers on the line beside the default one at address 1. Their software
    // versions end in their own address, 2.3 and 2.7, so the listed rows can be told apart.
    for (const int address : {3, 7}) {
        sim::LoggerState state(LoggerKind::TemperatureHumidity);
        state.address = static_cast<std::uint8_t>(address);
        state.softwareMinor = static_cast<char>('0' + address);
        ASSERT_TRUE(Sim().Serve(state));
    }
    // The frames expected: one version request for each address from 1 to 8, in order and without
    // repeats.
    std::vector<Bytes> versionRequests;
    for (int a = 1; a <= 8; ++a) {
        versionRequests.push_back(Frame(a, CommandCode::ReadVersion));
    }
    const Outcome text = RunCtl(Cat({"scan", "--from", "1", "--to", "8", "--quick"}, LinkArgs(Via::Serial)));
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out,
              "loggers: \n"
              "  address=1 hardware=1.0 software=2.3\n"
              "  address=3 hardware=1.0 software=2.3\n"
              "  address=7 hardware=1.0 software=2.7\n"
              "count: 3\n");
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(RequestBytes(), versionRequests);

    Sim().ClearRequests();
    // No --from here, so the scan has to begin at 1 by itself. The kind given is added to each
    // logger found.
    const Outcome json =
        RunCtl(Cat({"scan", "--to", "8", "--quick", "--json", "--kind", "dual"}, LinkArgs(Via::Tcp)));
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out, R"({"format":2,"loggers":[)"
                        R"({"address":1,"hardware":"1.0","software":"2.3","kind":"dual"},)"
                        R"({"address":3,"hardware":"1.0","software":"2.3","kind":"dual"},)"
                        R"({"address":7,"hardware":"1.0","software":"2.7","kind":"dual"}]})"
                        "\n");
    EXPECT_EQ(RequestBytes(), versionRequests);
    // The scan has not even created the archive.
    EXPECT_FALSE(fs::exists(ArchivePath()));
}

// A logger alone on its line answers for every address; it is found at its
// own address only.
TEST_F(CtlTest, ScanFindsAPointToPointLoggerAtItsOwnAddressOnly) {
    const Outcome run = RunCtl(Cat({"scan", "--to", "3", "--json"}, LinkArgs(Via::Serial)));
    ASSERT_EQ(run.status, 0) << run.err;
    // Addresses 2 and 3 were asked as well, but the answer to them must not be listed as two more
    // loggers.
    EXPECT_EQ(run.out, R"({"format":2,"loggers":[{"address":1,"hardware":"1.0","software":"2.3"}]})" "\n");
}

// Nobody answering is a scan that ran: exit 0, and the text form says so.
TEST_F(CtlTest, ScanWhereNobodyAnswersSucceedsAndSaysSo) {
    Sim().SetFault(ToByte(CommandCode::ReadVersion), FaultOf([](sim::Fault& f) { f.noReply = true; }));
    // Two addresses, scanned twice below, which together make the 4 requests counted at the end.
    const Args scan = Cat({"scan", "--from", "200", "--to", "201", "--quick"}, LinkArgs(Via::Serial));
    const Outcome text = RunCtl(scan);
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "loggers: \ncount: 0\nmessage: 没有记录仪应答\n");
    const Outcome json = RunCtl(Cat(scan, {"--json"}));
    EXPECT_EQ(json.status, 0) << json.err;
    // The JSON has an empty list and no message; a script sees the same fact from the list.
    EXPECT_EQ(json.out, "{\"format\":2,\"loggers\":[]}\n");
    // Quick: one attempt per silent address.
    EXPECT_EQ(RequestBytes().size(), 4u);
}

TEST_F(CtlTest, ScanRefusesAddressesOutside1To255AndBackwardRanges) {
    // Address 0, numbers beyond 255, a range that runs backwards and text are refused before the
    // scan starts, and so are waits outside the allowed range.
    const Args cases[] = {
        {"--from", "0"}, {"--to", "256"}, {"--from", "9", "--to", "3"}, {"--from", "-1"}, {"--to", "x"},
        {"--wait", "0"}, {"--wait", "60001"}, {"--wait", "-5"}, {"--wait", "fast"},
    };
    for (const Args& c : cases) {
        const Outcome run = RunCtl(Cat(Cat({"scan"}, c), LinkArgs(Via::Serial)));
        EXPECT_EQ(run.status, 2) << c[1];
        EXPECT_EQ(run.out, "") << c[1];
        // The hint names the scan command, so the fault was found after the command was known.
        EXPECT_NE(run.err.find("Try 'ravexctl scan --help'."), std::string::npos) << run.err;
    }
    EXPECT_TRUE(Sim().Requests().empty());
}

// A COM port that leads nowhere or that somebody holds is no empty line.
TEST_F(CtlTest, ScanOnAPortThatCannotBeUsedFails) {
    // There is no device for this port number in the private port folder, which gives ENOENT.
    const Outcome missing = RunCtl({"scan", "--com", std::to_string(kCom + 1)});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, std::string(kMsgReadFailed) + "\nCOM " + std::to_string(kCom + 1) +
                               " 无法打开：" + std::strerror(ENOENT) + "\n");

    // Takes the port the way a program using it would, so the scan finds it held.
    const int held = link::OpenExclusiveDevice(kCom);
    ASSERT_GE(held, 0);
    const Outcome busy = RunCtl(Cat({"scan"}, LinkArgs(Via::Serial)));
    // Released before the checks, so that a failure cannot keep the port from whatever comes next.
    link::CloseExclusiveDevice(held);
    EXPECT_EQ(busy.status, 1);
    EXPECT_EQ(busy.out, "");
    // As collect says it: busy, and who holds it (this test).
    EXPECT_EQ(busy.err.rfind(std::string(kMsgReadFailed) + "\n端口正被占用：COM " + std::to_string(kCom) + "，", 0), 0u)
        << busy.err;
    // The holder is this very process, so its number is known.
    EXPECT_NE(busy.err.find("（PID " + std::to_string(getpid()) + "）\n"), std::string::npos) << busy.err;
    EXPECT_TRUE(Sim().Requests().empty());
}

// Every command of one logger on a port that will not open says why after
// its own message, as collect does; one that opened and met silence does not.
TEST_F(CtlTest, ACommandWhosePortWillNotOpenSaysWhy) {
    const std::string com = std::to_string(kCom + 1);
    // The system's own text for the error, taken from strerror rather than spelled out, because it
    // can differ between systems.
    const std::string cause = "COM " + com + " 无法打开：" + std::strerror(ENOENT) + "\n";
    struct Case {
        Args args;
        std::string said;  // the command's own message, before the cause
    };
    // Reads, a write and a download, each with its usual message. The limits command has one line
    // for each channel, but the cause follows just once.
    const Case cases[] = {
        {{"live"}, std::string(kMsgReadFailed) + "\n"},
        {{"version"}, std::string(kMsgReadFailed) + "\n"},
        {{"record-read"}, std::string(kMsgReadFailed) + "\n"},
        {{"limits-read", "--group", "alarm"}, "通道1报警数据读取失败\n通道2报警数据读取失败\n"},
        {{"download", "--output", "-", "--no-archive"}, std::string(protocol::kMsgDownloadFailed) + "\n"},
        {{"switches-write", "--group", "alarm", "--ch1", "on", "--ch2", "off"}, std::string(kMsgSetFailed) + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const Outcome run = RunCtl(Cat(c.args, {"--com", com}));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.said + cause);
    }
    // The counterpart: the port opens and the logger is silent. Then the message stands alone,
    // because there is no cause to add.
    Sim().SetFault(ToByte(CommandCode::ReadLiveValues), FaultOf([](sim::Fault& f) { f.noReply = true; }));
    const Outcome silent = RunCtl(Cat({"live"}, LinkArgs(Via::Serial)));
    EXPECT_EQ(silent.status, 1);
    EXPECT_EQ(silent.err, std::string(kMsgReadFailed) + "\n");
}

// --wait is how long an attempt waits for a reply to begin: a logger slow to
// start is missed with the quick default and found with a longer wait.
TEST_F(CtlTest, ScanWaitGivesASlowLoggerTheTimeItNeeds) {
    // The reply begins after 400 ms: too late for the quick scan's own wait, well within the 700
    // ms given further down.
    Sim().SetFault(ToByte(CommandCode::ReadVersion), FaultOf([](sim::Fault& f) { f.delayMs = 400; }));
    for (const Via via : {Via::Serial, Via::Tcp}) {
        SCOPED_TRACE(via == Via::Tcp ? "tcp" : "serial");
        const Outcome missed = RunCtl(Cat({"scan", "--to", "1", "--quick", "--json"}, LinkArgs(via)));
        EXPECT_EQ(missed.status, 0) << missed.err;
        EXPECT_EQ(missed.out, "{\"format\":2,\"loggers\":[]}\n");
        // The late reply to the first scan arrives during this pause, so the second scan cannot
        // take it for its own.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // its reply comes all the same
        const Outcome found =
            RunCtl(Cat({"scan", "--to", "1", "--quick", "--wait", "700", "--json"}, LinkArgs(via)));
        EXPECT_EQ(found.status, 0) << found.err;
        EXPECT_EQ(found.out, R"({"format":2,"loggers":[{"address":1,"hardware":"1.0","software":"2.3"}]})" "\n");
    }
}

// A TCP endpoint that refuses or never completes the connect is no empty
// line: exit 1 and why, on stderr.
TEST_F(CtlTest, ScanOnADeadTcpEndpointFailsAndSaysWhy) {
    using Dead = DeadEndpoint::Kind;
    struct Case {
        Dead kind;
        const char* cause;
    };
    // The two endpoints fail in different ways, and the text in brackets has to tell which.
    for (const Case& c : {Case{Dead::Refuses, "连接被拒绝"}, Case{Dead::NeverAccepts, "连接超时"}}) {
        SCOPED_TRACE(c.cause);
        DeadEndpoint dead(c.kind);
        // The empty string stands for the text form and is not passed on as an argument.
        for (const char* json : {"", "--json"}) {
            Args args = {"scan", "--quick", "--tcp", dead.Text()};
            if (*json != '\0') {
                args.push_back(json);
            }
            const Outcome run = RunCtl(args);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, "");
            // The same words in both forms: with --json a failure is still told on stderr, and
            // stdout stays empty.
            EXPECT_EQ(run.err, "无法连接 " + dead.Text() + "（" + c.cause + "）\n");
            if (c.kind == Dead::NeverAccepts) {
                break;  // one wait for the connect is enough
            }
        }
    }
    // The simulator runs beside the dead endpoint and must not have been asked instead.
    EXPECT_TRUE(Sim().Requests().empty());
}

// The progress goes to stderr only when it is a terminal.
TEST_F(CtlTest, ScanShowsItsProgressOnATerminalOnly) {
    int status = -1;
    const std::string shown =
        StderrOnTerminal(Cat({"scan", "--from", "1", "--to", "2", "--quick"}, LinkArgs(Via::Serial)), status);
    EXPECT_EQ(status, 0);
    // The progress counts the addresses done out of those to scan, so both steps of the range show
    // up.
    EXPECT_NE(shown.find("1 / 2"), std::string::npos) << shown;
    EXPECT_NE(shown.find("2 / 2"), std::string::npos) << shown;
    const Outcome piped = RunCtl(Cat({"scan", "--from", "1", "--to", "2", "--quick"}, LinkArgs(Via::Serial)));
    // The same scan with stderr on a pipe has to be silent.
    EXPECT_EQ(piped.err, "");
}

}  // namespace
}  // namespace ravex::test
