// ravexctl keys through the real program: init, show and import on real
// files, the passphrase from a file only its owner reads or typed at a real
// terminal (a pseudo-terminal the program has as its controlling one).
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "ctl/ctl_child.h"
#include "ctl/ctl_secret.h"
#include "ctl/ctl_signin.h"
#include "signing/test_pki.h"

namespace ravex::test {
namespace {

namespace fs = std::filesystem;

// These are the names the tests expect inside the key folder. They are joined to Dir(), so a
// program that stored its files under other names would fail the mode and existence checks.
constexpr char kKey[] = "site-key.pem";
constexpr char kCert[] = "site-cert.pem";
// The tests search printed text, the screen and the stored files for this exact string, so it must
// not turn up by chance in a path or a message.
const std::string kPassphrase = "Tr0ub4dor&3-site";

// What the run printed, both streams.
std::string Printed(const Outcome& run) { return run.out + run.err; }

// Each test works in a temporary folder of its own. The fixture does not create Dir() itself, so a
// key folder that exists afterwards was made by the program under test.
class CtlKeys : public ::testing::Test {
protected:
    fs::path Dir() const { return tmp_.Path() / "keys"; }
    // Takes the arguments by value and appends the key folder to the copy. A call that leaves this
    // out lets the program choose the folder, which is what the environment test wants.
    Args With(Args args) const {
        args.push_back("--key-dir");
        args.push_back(Dir().string());
        return args;
    }
    // A PKCS#12 file of a site certificate under kPassphrase, and a 0600
    // file that holds the passphrase.
    fs::path MakeSiteP12() {
        // The steps build on each other's files in one folder: first the CA, then a certificate
        // issued under the base name "site", then the bundle of that name. The import test later
        // compares fingerprints with site.crt from the same folder.
        MakeCa(tmp_.Path());
        MakeIssued(tmp_.Path(), "site", EcKey(), "critical,digitalSignature,nonRepudiation");
        return MakeP12(tmp_.Path(), "site", kPassphrase);
    }
    // The file name carries the mode in decimal, so 0600 becomes pass-384 and 0644 becomes
    // pass-420. Files of different modes can exist side by side, while a second call with the same
    // mode writes the same path again.
    fs::path PasswordFile(mode_t mode, const std::string& text = kPassphrase + "\n") {
        const fs::path file = tmp_.Path() / ("pass-" + std::to_string(mode));
        WriteText(file, text, mode);
        return file;
    }

    TempFolder tmp_;
};

TEST_F(CtlKeys, InitMakesTheKeyAndShowTellsItsCertificate) {
    const Outcome init = RunCtl(With({"keys", "init", "--name", "冷库一号", "--org", "某某医药有限公司"}));
    ASSERT_EQ(init.status, 0) << Printed(init);
    EXPECT_EQ(init.err, "");
    EXPECT_NE(init.out.find("subject: CN=冷库一号, O=某某医药有限公司\n"), std::string::npos) << init.out;
    EXPECT_NE(init.out.find("message: 站点密钥已生成\n"), std::string::npos) << init.out;
    // The folder and the key are for the owner alone, while the certificate may be read by others.
    // `keys show` insists on the key's 0600 itself, as the next test checks.
    EXPECT_EQ(ModeOf(Dir()), 0700u);
    EXPECT_EQ(ModeOf(Dir() / kKey), 0600u);
    EXPECT_EQ(ModeOf(Dir() / kCert), 0644u);

    // A separate process reads the key back, so these values come from the files on disk and not
    // from anything init still held in memory.
    const Outcome show = RunCtl(With({"keys", "show", "--json"}));
    ASSERT_EQ(show.status, 0) << Printed(show);
    const auto json = nlohmann::json::parse(show.out);
    EXPECT_EQ(json["format"], 2);
    EXPECT_EQ(json["fingerprint_sha256"], OpensslFingerprint(Dir() / kCert));
    EXPECT_EQ(json["subject"], "CN=冷库一号, O=某某医药有限公司");
    EXPECT_EQ(json["algorithm"], "ECDSA P-256");
    EXPECT_EQ(json["key_file"], (Dir() / kKey).string());
    EXPECT_EQ(json["certificate_file"], (Dir() / kCert).string());
    // A key made by init has no issuer certificates beside it; the imported one further down
    // brings its CA and counts 1.
    EXPECT_EQ(json["chain_certificates"], 0);
    const std::string from = json["not_before"], until = json["not_after"];
    EXPECT_EQ(from.size(), 20u) << from;  // 2027-01-02T21:00:00Z
    EXPECT_EQ(from.back(), 'Z');
    // Comparing just the years keeps the check independent of the day the test runs: a start in
    // 2027 has to give an end in 2037.
    EXPECT_EQ(std::stoi(until.substr(0, 4)), std::stoi(from.substr(0, 4)) + 10);
    // The key itself is never shown.
    const std::string key = ReadText(Dir() / kKey);
    // Skips the PEM header line and takes the first 40 characters of the encoded key. This catches
    // key text printed without its header, which the search for the "PRIVATE KEY" marker would
    // miss.
    const std::string body = key.substr(key.find('\n') + 1, 40);
    // The third element runs the program once more, so the plain text form of show is searched as
    // well as init and the JSON form.
    for (const Outcome& run : {init, show, RunCtl(With({"keys", "show"}))}) {
        EXPECT_EQ(Printed(run).find("PRIVATE KEY"), std::string::npos);
        EXPECT_EQ(Printed(run).find(body), std::string::npos);
    }
    // openssl reads what the program wrote.
    Openssl({"pkey", "-in", (Dir() / kKey).string(), "-noout"});
    Openssl({"x509", "-in", (Dir() / kCert).string(), "-noout", "-text"});

    // A second init replaces nothing.
    const Outcome again = RunCtl(With({"keys", "init"}));
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("站点密钥已存在：" + (Dir() / kKey).string()), std::string::npos) << again.err;
    // `key` was read before the second init, so equality shows that the refused run left the
    // file's content as it was.
    EXPECT_EQ(ReadText(Dir() / kKey), key);
}

TEST_F(CtlKeys, ShowRefusesAMissingKeyAndOneOthersMayRead) {
    const Outcome none = RunCtl(With({"keys", "show"}));
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("尚未设置站点密钥，请先运行 ravexctl keys init"), std::string::npos) << none.err;

    ASSERT_EQ(RunCtl(With({"keys", "init", "--name", "Site"})).status, 0);
    // Loosens the mode behind the program's back. The key is still valid, so the refusal below can
    // come from its permissions alone.
    chmod((Dir() / kKey).c_str(), 0644);
    const Outcome open = RunCtl(With({"keys", "show"}));
    EXPECT_EQ(open.status, 1);
    EXPECT_EQ(open.out, "");
    // The expected text stops right after the mode, without the closing bracket, which leaves the
    // rest of the sentence open.
    EXPECT_NE(open.err.find("密钥文件的权限必须是 0600：" + (Dir() / kKey).string() + "（现为 0644"), std::string::npos)
        << open.err;
}

TEST_F(CtlKeys, TheDefaultFolderIsTheEnvironments) {
    const char* saved = std::getenv("RAVEXTOOL_KEY_DIR");
    // Copied before setenv, because the pointer getenv returned may no longer be valid once the
    // variable is changed.
    const std::string keep = saved != nullptr ? saved : "";
    // Child processes inherit this variable. The two runs below pass no --key-dir, so it decides
    // the folder.
    setenv("RAVEXTOOL_KEY_DIR", Dir().c_str(), 1);
    const Outcome init = RunCtl({"keys", "init", "--name", "Env"});
    const Outcome show = RunCtl({"keys", "show"});
    // Put back before the checks, so that no later test in this process is pointed at a folder
    // that goes away with the fixture. An unset variable is unset again rather than left empty.
    if (saved != nullptr) {
        setenv("RAVEXTOOL_KEY_DIR", keep.c_str(), 1);
    } else {
        unsetenv("RAVEXTOOL_KEY_DIR");
    }
    EXPECT_EQ(init.status, 0) << Printed(init);
    EXPECT_EQ(show.status, 0) << Printed(show);
    EXPECT_TRUE(fs::exists(Dir() / kKey));
    EXPECT_NE(show.out.find("key_file: " + (Dir() / kKey).string() + "\n"), std::string::npos) << show.out;
}

// The passphrase comes from a file of its owner's alone; never shown, never
// kept beside the key.
TEST_F(CtlKeys, ImportTakesThePassphraseOnlyFromAFileOfItsOwnersAlone) {
    const fs::path p12 = MakeSiteP12();
    const fs::path open = PasswordFile(0644);
    const fs::path groupReadable = PasswordFile(0640);
    const fs::path link = tmp_.Path() / "pass-link";
    const fs::path good = PasswordFile(0600);
    // The link points at a file that would be accepted by its own name, so the refusal is about
    // the link and not about its target.
    fs::create_symlink(good, link);
    // Each case pairs a passphrase file with a piece of the expected message. The last one has
    // mode 0400 and passes the file checks; it fails later, because its text does not open the
    // bundle.
    struct Case {
        fs::path file;
        std::string expected;
    } const refused[] = {
        {open, "密码文件的权限必须是 0600：" + open.string() + "（现为 0644）"},
        {groupReadable, "密码文件的权限必须是 0600：" + groupReadable.string() + "（现为 0640）"},
        {link, "密码文件不能是符号链接：" + link.string()},
        {tmp_.Path(), "密码文件不是普通文件"},
        {tmp_.Path() / "none", "无法打开密码文件"},
        {PasswordFile(0400, "wrong passphrase\n"), "口令不对"},
    };
    // Every refusal must leave the key folder without a key, so the next case, and the good import
    // after the loop, start from the same state.
    for (const Case& c : refused) {
        const Outcome run = RunCtl(With({"keys", "import", p12.string(), "--passphrase-file", c.file.string()}));
        EXPECT_EQ(run.status, 1) << c.file;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
        EXPECT_EQ(Printed(run).find(kPassphrase), std::string::npos);
        EXPECT_FALSE(fs::exists(Dir() / kKey)) << c.file;
    }

    const Outcome run = RunCtl(With({"keys", "import", p12.string(), "--passphrase-file", good.string(), "--json"}));
    ASSERT_EQ(run.status, 0) << Printed(run);
    const auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["message"], "站点密钥已导入");
    EXPECT_EQ(json["fingerprint_sha256"], OpensslFingerprint(tmp_.Path() / "site.crt"));
    EXPECT_EQ(json["issuer"], "CN=Test Site CA");
    EXPECT_EQ(json["chain_certificates"], 1);
    EXPECT_EQ(ModeOf(Dir() / kKey), 0600u);
    EXPECT_EQ(Printed(run).find(kPassphrase), std::string::npos);
    EXPECT_FALSE(AnyFileHolds(Dir(), kPassphrase));
    // The file's one line end is not part of the passphrase, a second would be.
    const Outcome twice = RunCtl({"keys", "import", p12.string(), "--passphrase-file",
                                  PasswordFile(0600, kPassphrase + "\n\n").string(), "--key-dir",
                                  (tmp_.Path() / "second").string()});
    // One of the two line ends is stripped and the other stays in the passphrase, which then no
    // longer opens the bundle. The run uses a key folder of its own, so the key already imported
    // into the first cannot be the cause.
    EXPECT_NE(twice.err.find("口令不对"), std::string::npos) << Printed(twice);
}

// A child with the pseudo-terminal as its controlling terminal: what it
// wrote there until `until` shows up (or it ends), with `answer` typed once
// `prompt` is on the screen.
struct TerminalRun {
    // Stays -1 when no child could be started. Otherwise it is the exit code, or 128 plus the
    // signal that ended the child.
    int status = -1;
    std::string screen;
};

TerminalRun RunOnTerminal(const Args& args, const std::string& prompt, const std::string& answer) {
    std::vector<std::string> words = {RAVEXCTL_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    // execv wants a null-terminated array of writable pointers. They point into `words`, which
    // must not change from here on, and they are built before the fork so that the child has
    // nothing left to do but exec.
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    TerminalRun run;
    int master = -1;
    // forkpty makes the new terminal the child's stdin, stdout, stderr and controlling terminal,
    // so a program that opens /dev/tty for its question reaches this one too.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        ADD_FAILURE() << "forkpty failed";
        return run;
    }
    if (pid == 0) {
        execv(argv[0], argv.data());
        // Reached when execv fails. _exit skips the parent's exit handlers and buffered output,
        // which the forked child holds copies of; 127 is the code shells use for a command not
        // found.
        _exit(127);
    }
    bool answered = false;
    // Bounds the whole conversation. If it runs out, closing the master hangs up the terminal,
    // which by default ends the child with SIGHUP and gives 128 + 1 = 129.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd fd{master, POLLIN, 0};
        // Wakes at least every 200 ms, so the deadline is checked even while the child prints
        // nothing.
        if (poll(&fd, 1, 200) <= 0) {
            continue;
        }
        char buffer[512];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) {
            break;  // EIO: the child closed its side
        }
        // The output is collected first and searched as a whole, because the prompt, which holds
        // multi-byte characters, may arrive split over two reads.
        run.screen.append(buffer, static_cast<std::size_t>(n));
        if (!answered && run.screen.find(prompt) != std::string::npos) {
            // Typed as a person types it: after the prompt, with the terminal's echo already off.
            (void)!write(master, answer.data(), answer.size());
            answered = true;
        }
    }
    // Closed before the wait: a child still reading from or writing to the terminal is released by
    // the hang-up, where waitpid alone could block on it.
    close(master);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return run;
}

TEST_F(CtlKeys, ImportAsksForThePassphraseOnTheTerminalWithoutEcho) {
    const fs::path p12 = MakeSiteP12();
    const std::string prompt = "PKCS#12 文件 " + p12.string() + " 的口令：";
    const TerminalRun run = RunOnTerminal(With({"keys", "import", p12.string()}), prompt, kPassphrase + "\n");
    EXPECT_EQ(run.status, 0) << run.screen;
    EXPECT_NE(run.screen.find(prompt), std::string::npos) << run.screen;
    EXPECT_NE(run.screen.find("站点密钥已导入"), std::string::npos) << run.screen;
    // A terminal with echo on would send the typed text back to the master and so into `screen`.
    // Its absence shows that echo was off while the passphrase was typed.
    EXPECT_EQ(run.screen.find(kPassphrase), std::string::npos) << run.screen;
    EXPECT_FALSE(AnyFileHolds(Dir(), kPassphrase));

    // Uses another key folder, since the first now holds a key. The wrong answer must not show on
    // the screen either.
    const TerminalRun wrong = RunOnTerminal({"keys", "import", p12.string(), "--key-dir", (tmp_.Path() / "k2").string()},
                                            prompt, "not it\n");
    EXPECT_EQ(wrong.status, 1) << wrong.screen;
    EXPECT_NE(wrong.screen.find("口令不对"), std::string::npos) << wrong.screen;
    EXPECT_EQ(wrong.screen.find("not it"), std::string::npos) << wrong.screen;
}

TEST_F(CtlKeys, AWrongCommandLineIsAUsageError) {
    const Args cases[] = {
        {"keys"},
        {"keys", "make"},
        {"keys", "import"},
        {"keys", "init", "extra"},
        {"keys", "show", "extra"},
        {"keys", "import", "a.p12", "b.p12"},
        {"keys", "show", "--name", "x"},
        {"keys", "init", "--passphrase-file", "f"},
        {"keys", "import", "a.p12", "--org", "x"},
        {"keys", "show", "--key-dir"},
        {"keys", "show", "--key-dir", ""},
        {"keys", "show", "--format", "csv"},
    };
    for (const Args& args : cases) {
        const Outcome run = RunCtl(args);
        std::string line;
        for (const auto& a : args) line += a + " ";
        EXPECT_EQ(run.status, 2) << line << Printed(run);
        EXPECT_EQ(run.out, "") << line;
        EXPECT_NE(run.err.find("Try 'ravexctl "), std::string::npos) << line << run.err;
    }
    EXPECT_FALSE(fs::exists(Dir()));
}

// ReadSecretFile, which every --password-file and --passphrase-file goes through.
TEST(CtlSecret, AFileGivesItsTextLessOneLineEnd) {
    TempFolder tmp;
    // The size limit counts the text without its line end: kMaxSecretBytes characters plus "\n"
    // pass, one character more is refused. Just "\n" is stripped, so a "\r" stays. Modes 0400 and
    // 0600 pass, while a single group or other bit, as in 0610 or 0604, refuses the file.
    struct Case {
        std::string text;
        mode_t mode;
        std::variant<std::string, std::nullptr_t> expected;  // the secret, or refused
    } const cases[] = {
        {"s3cret\n", 0600, "s3cret"},
        {"s3cret", 0600, "s3cret"},
        {"s3cret\n\n", 0600, "s3cret\n"},
        {"with space \r\n", 0400, "with space \r"},
        {"", 0600, ""},
        {std::string(ctl::kMaxSecretBytes, 'x') + "\n", 0600, std::string(ctl::kMaxSecretBytes, 'x')},
        {std::string(ctl::kMaxSecretBytes + 1, 'x'), 0600, nullptr},
        {"s3cret\n", 0604, nullptr},
        {"s3cret\n", 0660, nullptr},
        {"s3cret\n", 0610, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Gives each case a file of its own. `n` is raised here, so the number in a failure
        // message is one higher than the file's name.
        const fs::path file = tmp.Path() / std::to_string(n++);
        WriteText(file, c.text, c.mode);
        auto read = ctl::ReadSecretFile(file.string());
        if (const auto* text = std::get_if<std::string>(&c.expected)) {
            // ReadSecretFile returns either the secret or an error text. The streamed part runs
            // when the assertion fails, and then the variant holds that text.
            ASSERT_TRUE(std::holds_alternative<ctl::Secret>(read)) << n << std::get<std::string>(read);
            EXPECT_EQ(std::get<ctl::Secret>(read).View(), *text) << n;
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(read)) << n;
            // A refusal must not quote the file: the first six characters of its content may not
            // appear in the message.
            EXPECT_EQ(std::get<std::string>(read).find(c.text.substr(0, 6)), std::string::npos);
        }
    }
    // A secret moved from is empty, not a dangling text.
    WriteText(tmp.Path() / "m", "moved", 0600);
    auto read = ctl::ReadSecretFile((tmp.Path() / "m").string());
    ctl::Secret taken = std::move(std::get<ctl::Secret>(read));
    EXPECT_EQ(taken.View(), "moved");
    // The variant still holds a Secret after the move, so reading it is allowed and shows that the
    // move emptied the source.
    EXPECT_TRUE(std::get<ctl::Secret>(read).Empty());
}

// A password handed to PlainSecret leaves nothing behind in the string it
// came from, short (kept in the string's own buffer) or long, nor in the
// PlainSecret it is moved on from.
TEST(CtlSecret, APlainSecretLeavesNoCopyOfItsText) {
    const auto leftover = [](const std::string& s, const std::string& text) {
        // Looks through the whole capacity, not just the current length, because text can linger
        // behind a shortened string. The first character is left out of the search: clearing a
        // string overwrites it with the terminator while the rest could remain.
        const std::string_view buffer(s.data(), s.capacity());
        return buffer.find(text.substr(1)) != std::string_view::npos;
    };
    for (const std::string text : {std::string("Short#71"), std::string(40, 'q') + "Long#71"}) {
        SCOPED_TRACE(text.size());
        std::string from;
        // The 8-character text fits the inline buffer of common string implementations, the
        // 47-character one needs the heap. Both places have to be wiped, and they take different
        // paths when a string is moved.
        from.reserve(text.size() + 1);
        from.assign(text);
        ctl::PlainSecret first(std::move(from));
        EXPECT_FALSE(leftover(from, text));
        EXPECT_EQ(first.Text(), text);
        ctl::PlainSecret second(std::move(first));
        EXPECT_EQ(second.Text(), text);
        EXPECT_TRUE(first.Text().empty());
        EXPECT_FALSE(leftover(first.Text(), text));
    }
}

}  // namespace
}  // namespace ravex::test
