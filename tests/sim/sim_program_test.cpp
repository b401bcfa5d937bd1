// The ravex-sim program as a user starts it: its ready line, both links, its
// options, and a clean stop on SIGTERM.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

#include "protocol/device_requests.h"
#include "protocol/history_records.h"
#include "raw_io.h"

// Runs the simulator as a child process and checks it purely from outside, through its output, its
// two links and its exit status. A test starts a SimProcess and, when it needs a link, passes the
// ready line through ParseReady to learn the pty path and TCP port. That line has to be read
// before connecting, as it is where the tests get the port from. Frames then go out and come back
// through the raw I/O helpers, and a signal followed by Wait shows how the program ends.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace ravex::test::raw;
using std::chrono::milliseconds;

// The same bytes as Request(1, 0x07), written out so that the expected frame does not depend on
// Frame.
const Bytes kReadClock{0xC1, 0x01, 0x07, 0x00, 0x00, 0x55, 0x1E};

// Reads from `fd` until a newline or the time is up.
std::string ReadLine(int fd, int timeoutMs) {
    // The result keeps the newline and whatever arrived in the same chunk after it. On timeout or
    // end of file it is the partial text, possibly empty.
    std::string line;
    const auto deadline = SteadyClock::now() + milliseconds(timeoutMs);
    while (line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        // The pipes used here are blocking, so read is called only once poll reports something;
        // otherwise it could outlast the deadline.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char c[256];
        const auto n = ::read(fd, c, sizeof c);
        if (n <= 0) break;
        line.append(c, static_cast<std::size_t>(n));
    }
    return line;
}

// Owns the child and the read ends of its output pipes. It can be neither copied nor moved, so one
// object alone is responsible for reaping the pid.
class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> args) {
        int out[2];
        int err[2];
        // O_CLOEXEC keeps the original pipe ends out of the child; the duplicates made as
        // descriptors 1 and 2 do not inherit the flag and survive the exec.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        args.insert(args.begin(), RAVEX_SIM_PROGRAM);
        std::vector<char*> argv;
        // These pointers refer into `args`, so they are taken after the program name has been
        // inserted; a later insertion could invalidate them.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, RAVEX_SIM_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        // With the parent's write ends closed, the child's exit shows up as end of file in
        // ReadLine instead of a wait for the deadline.
        stdout_.Reset(out[0]);
        stderr_.Reset(err[0]);
    }
    ~SimProcess() {
        // A child already reaped by Wait is skipped, because its pid may by now belong to another
        // process. SIGKILL cannot be ignored, so the waitpid that follows does not hang on a
        // stubborn child.
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool Started() const { return pid_ > 0; }
    std::string ReadStdoutLine(int timeoutMs = 10'000) { return ReadLine(stdout_.get(), timeoutMs); }
    // Stops at the first newline like its stdout counterpart, so it does not promise the whole
    // error output.
    std::string ReadStderr(int timeoutMs = 10'000) { return ReadLine(stderr_.get(), timeoutMs); }
    // Needs a running child: pid_ is -1 after a failed spawn, and after a successful Wait the
    // number is no longer this child's.
    void Signal(int sig) { ::kill(pid_, sig); }
    // The exit status, or nullopt when it has not ended within the time.
    std::optional<int> Wait(int timeoutMs = 10'000) {
        const auto deadline = SteadyClock::now() + milliseconds(timeoutMs);
        while (SteadyClock::now() < deadline) {
            int status = 0;
            // WNOHANG gives 0 while the child still runs, which leads to another round after 10
            // ms.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                // Death by a signal is reported as 128 plus its number, so an unhandled SIGTERM
                // (15) gives 143 and cannot pass for a clean exit with 0.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    Fd stdout_;
    Fd stderr_;
};

// "ravex-sim ready pty=/dev/pts/3 com=/x/com2 tcp=127.0.0.1:4000" -> its key=value parts.
std::map<std::string, std::string> ParseReady(const std::string& line) {
    // A wrong first or second word gives an empty map, which the callers' size or count checks
    // turn into a failure. Parts are split at whitespace, so a path containing a space would be
    // cut short.
    std::map<std::string, std::string> parts;
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word != "ravex-sim") return {};
    in >> word;
    if (word != "ready") return {};
    while (in >> word) {
        // Splits at the first '=', so a value may itself contain one; words without any are
        // skipped.
        const auto eq = word.find('=');
        if (eq != std::string::npos) parts[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return parts;
}

// Declare it before the SimProcess that uses it: destruction runs in reverse, so the child is gone
// before its directory is removed.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the X's in place, so afterwards `pattern` holds the real path.
        std::string pattern = (fs::temp_directory_path() / "ravex-sim-prog-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir() {
        // The error_code overload reports failure without throwing, which matters inside a
        // destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string Sub(const std::string& name) const { return (fs::path(path_) / name).string(); }

private:
    std::string path_;
};

TEST(SimProgram, ServesBothLinksAndStopsCleanlyOnSigterm) {
    TempDir dir;
    const auto ports = dir.Sub("ports");
    SimProcess sim({"--port-dir", ports, "--com", "2"});
    ASSERT_TRUE(sim.Started());
    const auto line = sim.ReadStdoutLine();
    const auto ready = ParseReady(line);
    ASSERT_EQ(ready.size(), 3u) << line;
    EXPECT_EQ(ready.at("com"), (fs::path(ports) / "com2").string());
    EXPECT_EQ(fs::read_symlink(ready.at("com")).string(), ready.at("pty"));
    ASSERT_EQ(ready.at("tcp").rfind("127.0.0.1:", 0), 0u) << line;
    const auto port = static_cast<std::uint16_t>(std::stoi(ready.at("tcp").substr(10)));

    Fd pty(OpenRawTty(ready.at("com")));
    ASSERT_TRUE(pty);
    ASSERT_TRUE(WriteAll(pty.get(), kReadClock));
    // 13 bytes are 7 of framing plus 6 of data.
    const auto serial = ReadBytes(pty.get(), 13, 5000);
    EXPECT_EQ(serial.size(), 13u);
    EXPECT_TRUE(LooksLikeValidReply(serial));
    pty.Reset();

    Fd tcp(ConnectTcp(port));
    ASSERT_TRUE(tcp);
    ASSERT_TRUE(WriteAll(tcp.get(), kReadClock));
    const auto net = ReadBytes(tcp.get(), 13, 5000);
    EXPECT_EQ(net.size(), 13u);
    EXPECT_TRUE(LooksLikeValidReply(net));

    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), std::optional<int>(0));
    // symlink_status looks at the link itself. Following it would report a leftover link as
    // missing once its pty is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(ready.at("com"))));
}

TEST(SimProgram, OptionsShapeTheLoggerAndItsFaults) {
    SimProcess sim({"--no-serial", "--kind", "label", "--labels", "2", "--blocks", "3", "--address", "9",
                    "--fault", "07:noreply", "--fault", "10:delay=100", "--fault", "10:length=-1"});
    const auto line = sim.ReadStdoutLine();
    const auto ready = ParseReady(line);
    ASSERT_EQ(ready.size(), 1u) << line;  // tcp only
    Fd tcp(ConnectTcp(static_cast<std::uint16_t>(std::stoi(ready.at("tcp").substr(10)))));
    ASSERT_TRUE(tcp);

    ASSERT_TRUE(WriteAll(tcp.get(), Request(1, 0x26)));
    const auto size = ReadBytes(tcp.get(), 10, 5000);
    ASSERT_EQ(size.size(), 10u);
    // The request went to address 1, yet the logger set to 9 answers: when alone, it does not
    // insist on its own address. With --addresses, unlisted ones stay silent.
    EXPECT_EQ(size[1], 9);            // own address
    // The size comes low byte first: 45, then 0.
    EXPECT_EQ(size[5], 3 * 5 * 3);    // 3 blocks of 5 x (2 + 1) bytes
    EXPECT_EQ(size[6], 0);

    ASSERT_TRUE(WriteAll(tcp.get(), kReadClock));
    EXPECT_TRUE(ReadBytes(tcp.get(), 13, 300).empty());
    ASSERT_TRUE(WriteAll(tcp.get(), Request(1, 0x10)));
    // Asks for 13 so that an unshortened reply would be noticed. The 13th byte does not come, so
    // this waits out the full 800 ms, well beyond the 100 ms delay.
    EXPECT_EQ(ReadBytes(tcp.get(), 13, 800).size(), 12u);  // both faults of 10 combined

    sim.Signal(SIGINT);
    EXPECT_EQ(sim.Wait(), std::optional<int>(0));
}

// The expected statuses are 0 for help, 2 for options that cannot be understood, and 1 for valid
// options whose link cannot be set up.
TEST(SimProgram, ReportsWhatItCannotDo) {
    {
        SimProcess help({"--help"});
        const auto text = help.ReadStdoutLine();
        EXPECT_NE(text.find("Usage: ravex-sim"), std::string::npos);
        EXPECT_EQ(help.Wait(), std::optional<int>(0));
    }
    {
        SimProcess bad({"--fault", "07:bogus"});
        EXPECT_NE(bad.ReadStderr().find("07:bogus"), std::string::npos);
        EXPECT_EQ(bad.Wait(), std::optional<int>(2));
    }
    {
        TempDir dir;
        const auto file = dir.Sub("file");
        ::close(::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        // A path below a regular file cannot be created even by root, so this fails whoever runs
        // the test.
        SimProcess noDir({"--port-dir", file + "/ports", "--no-tcp"});
        EXPECT_FALSE(noDir.ReadStderr().empty());
        EXPECT_EQ(noDir.Wait(), std::optional<int>(1));
    }
    {
        SimProcess first({"--no-serial"});
        const auto ready = ParseReady(first.ReadStdoutLine());
        ASSERT_EQ(ready.count("tcp"), 1u);
        const auto port = ready.at("tcp").substr(10);
        // `first` is still running and holding the port, which is what makes this second bind
        // fail; it is stopped only after the check.
        SimProcess second({"--no-serial", "--tcp-port", port});
        EXPECT_NE(second.ReadStderr().find(port), std::string::npos);
        EXPECT_EQ(second.Wait(), std::optional<int>(1));
        first.Signal(SIGTERM);
        EXPECT_EQ(first.Wait(), std::optional<int>(0));
    }
}

TEST(SimProgram, AddressesPutSeveralLoggersOnOneLine) {
    TempDir dir;
    SimProcess sim({"--port-dir", dir.Sub("ports"), "--addresses", "7,1,3", "--records", "6", "--rate", "0"});
    const auto line = sim.ReadStdoutLine();
    const auto ready = ParseReady(line);
    ASSERT_EQ(ready.size(), 3u) << line;
    Fd pty(OpenRawTty(ready.at("com")));
    Fd tcp(ConnectTcp(static_cast<std::uint16_t>(std::stoi(ready.at("tcp").substr(10)))));
    ASSERT_TRUE(pty && tcp);

    // Goes through pointers because Fd cannot be copied.
    for (const Fd* fd : {&pty, &tcp}) {
        SCOPED_TRACE(fd == &pty ? "pty" : "tcp");
        for (const int address : {1, 3, 7}) {
            ASSERT_TRUE(WriteAll(fd->get(), ravex::protocol::BuildReadVersionRequest(address)));
            const auto reply = ReadBytes(fd->get(), 13, 5000);
            ASSERT_EQ(reply.size(), 13u) << address;
            EXPECT_EQ(reply[1], address);
        }
        for (const int address : {2, 255}) {
            ASSERT_TRUE(WriteAll(fd->get(), ravex::protocol::BuildReadVersionRequest(address)));
            // Asking for a single byte makes a stray reply fail at once; the correct outcome,
            // silence, costs the full 300 ms each time.
            EXPECT_TRUE(ReadBytes(fd->get(), 1, 300).empty()) << address;
        }
    }

    // Each logger has six records of its own: the values differ between them.
    std::map<int, Bytes> values;
    for (const int address : {1, 3, 7}) {
        ASSERT_TRUE(WriteAll(tcp.get(), ravex::protocol::BuildReadHistoryRecordsRequest(
                                            static_cast<std::uint8_t>(address), 6)));
        // 60 bytes are six records of 10; the other 8 are 7 of framing and one data byte ahead of
        // the records.
        const auto reply = ReadBytes(tcp.get(), 8 + 60, 5000);
        ASSERT_EQ(reply.size(), 8u + 60u) << address;
        EXPECT_EQ(reply[1], address);
        for (int k = 0; k < 6; ++k) {
            // Skips the 5 header bytes and that one data byte, then the first 5 bytes of record k,
            // and keeps the next 4. For k = 1 that is bytes 21 to 24. Loggers differing only in
            // the skipped bytes would therefore still count as equal.
            const auto at = reply.begin() + 6 + 10 * k + 5;
            values[address].insert(values[address].end(), at, at + 4);
        }
    }
    EXPECT_NE(values[1], values[3]);
    EXPECT_NE(values[3], values[7]);
    EXPECT_NE(values[1], values[7]);

    // Address 0: one reply, from the lowest address, whatever the order given.
    ASSERT_TRUE(WriteAll(tcp.get(), ravex::protocol::BuildWriteClockRequest({2030, 1, 2, 3, 4, 5})));
    // Asks for one byte more than the 8 of a single reply, so an answer from a second logger would
    // show up as a ninth byte.
    const auto ack = ReadBytes(tcp.get(), 9, 600);
    ASSERT_EQ(ack.size(), 8u);
    EXPECT_EQ(ack[1], 1);

    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), std::optional<int>(0));
}

TEST(SimProgram, RefusesAddressListsThatDoNotMakeALine) {
    // Covers --address combined with --addresses in both orders, then lists with a zero, a
    // duplicate, a gap, a value above 255 or a non-number.
    const std::vector<std::vector<std::string>> cases = {
        {"--addresses", "1,3", "--address", "2"},
        {"--address", "2", "--addresses", "1,3"},
        {"--addresses", "0,1"},
        {"--addresses", "1,3,1"},
        {"--addresses", "1,,3"},
        {"--addresses", "1,256"},
        {"--addresses", "1,x"},
        {"--addresses", ""},
    };
    // Copies each case, since --no-serial is appended below after the original arguments have been
    // recorded for the trace.
    for (auto args : cases) {
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        args.push_back("--no-serial");
        SimProcess sim(args);
        // "--address" is also the beginning of "--addresses", so a message naming either option
        // passes.
        EXPECT_NE(sim.ReadStderr().find("--address"), std::string::npos);
        EXPECT_EQ(sim.Wait(), std::optional<int>(2));
    }
}

}  // namespace
