// Running the ravexctl under test (RAVEXCTL_PROGRAM) from a test: with its
// stdout and stderr in pipes, read both at once so that a full one never
// blocks it, in the test's environment.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace ravex::test {

using Args = std::vector<std::string>;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Starts the program with `args` and the file actions given, under the
// command `prefix` when one is given (found on PATH); posix_spawn's result.
inline int SpawnCtl(pid_t& pid, const posix_spawn_file_actions_t& actions, const Args& args,
                    const Args& prefix = {}) {
    std::vector<std::string> words = prefix;
    words.push_back(RAVEXCTL_PROGRAM);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    if (!prefix.empty()) {
        return posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    }
    return posix_spawn(&pid, RAVEXCTL_PROGRAM, &actions, nullptr, argv.data(), environ);
}

// A running ravexctl with its stdout and stderr in pipes.
class CtlChild {
public:
    explicit CtlChild(const Args& args, const Args& prefix = {}) {
        int outPipe[2];
        int errPipe[2];
        if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, outPipe[0]);
        posix_spawn_file_actions_addclose(&actions, errPipe[0]);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        started_ = SpawnCtl(pid_, actions, args, prefix) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(outPipe[1]);
        close(errPipe[1]);
        out_ = outPipe[0];
        err_ = errPipe[0];
        EXPECT_TRUE(started_) << "cannot start " << RAVEXCTL_PROGRAM;
    }

    Outcome Wait() {
        Outcome run;
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        std::string* sinks[2] = {&run.out, &run.err};
        for (int open = 2; open > 0;) {
            if (poll(fds, 2, -1) < 0) {
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                    char buffer[4096];
                    const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                    if (n > 0) {
                        sinks[i]->append(buffer, static_cast<std::size_t>(n));
                    } else {
                        close(fds[i].fd);
                        fds[i].fd = -1;
                        --open;
                    }
                }
            }
        }
        if (started_) {
            int wstatus = 0;
            waitpid(pid_, &wstatus, 0);
            run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        }
        return run;
    }

private:
    pid_t pid_ = 0;
    bool started_ = false;
    int out_ = -1;
    int err_ = -1;
};

// Runs the program with `args`, in the environment of the test (so that the
// port directory of the fixture maps --com 3 to the simulator).
inline Outcome RunCtl(const Args& args) { return CtlChild(args).Wait(); }

// Runs the program with `folder` mounted read-only, as a read-only medium
// is for everybody, root included: in a user and mount namespace of its own
// (unshare), so nothing outside the run sees the mount. Nothing when this
// machine allows no such namespace.
inline std::optional<Outcome> RunCtlOnReadOnly(const std::string& folder, const Args& args) {
    const Args prefix = {"unshare", "-rm", "sh", "-c",
                         "mount --bind -o ro \"$1\" \"$1\" || exit 99; shift; exec \"$@\"", "sh",
                         folder};
    Outcome run = CtlChild(args, prefix).Wait();
    if (run.status == 99 || run.status == 127 ||
        (run.status == 1 && run.err.rfind("unshare:", 0) == 0)) {
        return std::nullopt;
    }
    return run;
}

// Another program in the middle of a write to the archive: by default the
// sqlite3 tool on a SQLite file (BEGIN IMMEDIATE), or `argv` (psql) told
// `script`. It holds what it took until Release().
class ArchiveWriterElsewhere {
public:
    explicit ArchiveWriterElsewhere(const std::string& archive)
        : ArchiveWriterElsewhere({"sqlite3", archive},
                                 "BEGIN IMMEDIATE; INSERT INTO schema_version VALUES (90, 'held');") {}
    ArchiveWriterElsewhere(std::vector<std::string> words, const std::string& heldBy) {
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv;
        for (auto& w : words) {
            argv.push_back(w.data());
        }
        argv.push_back(nullptr);
        const bool started = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        if (!started) {
            close(out[0]);
            return;
        }
        const std::string script = heldBy + " SELECT 'held';\n";
        if (write(stdin_, script.data(), script.size()) != static_cast<ssize_t>(script.size())) {
            close(out[0]);
            return;
        }
        std::string said;
        pollfd fd = {out[0], POLLIN, 0};
        while (said.find("held") == std::string::npos && poll(&fd, 1, 20000) > 0) {
            char buffer[256];
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            said.append(buffer, static_cast<std::size_t>(n));
        }
        close(out[0]);
        held_ = said.find("held") != std::string::npos;
    }
    ~ArchiveWriterElsewhere() { Release(); }
    bool Held() const { return held_; }
    // Ends the program; its write is rolled back.
    void Release() {
        if (stdin_ >= 0) {
            close(stdin_);
            stdin_ = -1;
        }
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = 0;
        }
    }

private:
    pid_t pid_ = 0;
    int stdin_ = -1;
    bool held_ = false;
};

}  // namespace ravex::test
