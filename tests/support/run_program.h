// Running a program of the system (openssl …) from a test, without a shell:
// its exit status and what it wrote to stdout and stderr, together.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// Starts a child with stdout and stderr joined on one pipe and stdin on /dev/null, reads the pipe
// to its end, then reaps the child.
extern char** environ;

namespace ravex::test {

struct ProgramRun {
    // Stays -1 when the pipe or the spawn fails.
    int status = -1;
    std::string output;
};

inline ProgramRun RunProgram(std::vector<std::string> words) {
    ProgramRun run;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    // argv borrows the buffers of `words`, so that vector must stay unchanged until the spawn
    // returns.
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // Must precede the loop: while the parent holds a write end, read never reports end of file.
    close(pipeFds[1]);
    char buffer[4096];
    // Draining before waitpid keeps a child with much output from blocking on a full pipe.
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    if (started) {
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        // Death by signal 9 gives 137.
        run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }
    return run;
}

}  // namespace ravex::test
