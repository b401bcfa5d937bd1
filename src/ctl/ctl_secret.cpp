/*
 * Reads a password or passphrase from the terminal or a file into a string that is zeroed when its
 * owner goes. Both readers reserve the full size first and append straight into the Secret's
 * string, so that growth leaves no old copy on the heap. ReadSecret changes the terminal mode and
 * the signal handlers and puts both back before it returns. Either reader gives the Secret or an
 * error text, and refuses input that is too long instead of cutting it short.
 */
#include "ctl/ctl_secret.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace ravex::ctl {

namespace {

// Stretched to its capacity first, which reallocates nothing, so that bytes past the current
// length, such as a popped newline, are zeroed too. explicit_bzero is not optimized away as a
// plain memset could be.
void Wipe(std::string& text) {
    text.resize(text.capacity());
    explicit_bzero(text.data(), text.size());
    text.clear();
}

std::string Errno(int error) { return std::strerror(error); }

// The signals that may end a prompt: caught while it waits, so that the
// terminal gets its echo back, then raised again.
constexpr int kPromptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU};
volatile sig_atomic_t g_caught = 0;

void Catch(int signal) { g_caught = signal; }

}  // namespace

Secret::Secret() : text_(std::make_unique<std::string>()) {}

Secret::Secret(std::string_view text) : text_(std::make_unique<std::string>()) {
    text_->reserve(text.size());
    text_->assign(text.data(), text.size());
}

Secret::~Secret() {
    // Null after a move, when the new owner does the wiping.
    if (text_) {
        Wipe(*text_);
    }
}

std::variant<Secret, std::string> ReadSecret(const std::string& prompt) {
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        return "没有可以输入的终端（/dev/tty：" + Errno(errno) + "）";
    }
    termios saved{};
    if (tcgetattr(tty, &saved) != 0) {
        const int error = errno;
        close(tty);
        return "无法设置终端：" + Errno(error);
    }

    struct sigaction catching{};
    catching.sa_handler = Catch;
    sigemptyset(&catching.sa_mask);
    catching.sa_flags = 0;  // no SA_RESTART: a signal ends the read
    struct sigaction previous[std::size(kPromptSignals)]{};
    g_caught = 0;
    // Installed before the echo goes off, so that none of these signals can end the program with a
    // silent terminal.
    for (std::size_t i = 0; i < std::size(kPromptSignals); ++i) {
        sigaction(kPromptSignals[i], &catching, &previous[i]);
    }

    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK));
    quiet.c_lflag |= ECHONL | ICANON;
    Secret secret;
    std::string& text = *secret.text_;
    text.reserve(kMaxSecretBytes + 1);
    bool tooLong = false;
    bool ended = false;
    int readError = 0;
    if (tcsetattr(tty, TCSAFLUSH, &quiet) != 0) {
        readError = errno;
    } else {
        (void)!write(tty, prompt.data(), prompt.size());
        char c = 0;
        while (g_caught == 0) {
            const ssize_t n = read(tty, &c, 1);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                readError = errno;
                break;
            }
            if (n == 0 || c == '\n' || c == '\r') {
                // An empty line counts as ended and gives an empty Secret; end of file counts only
                // after some bytes were typed.
                ended = n != 0 || !text.empty();
                break;
            }
            if (text.size() < kMaxSecretBytes) {
                text.push_back(c);
            } else {
                tooLong = true;
            }
        }
        c = 0;
        tcsetattr(tty, TCSAFLUSH, &saved);
    }
    close(tty);
    for (std::size_t i = 0; i < std::size(kPromptSignals); ++i) {
        sigaction(kPromptSignals[i], &previous[i], nullptr);
    }
    // Raised only after the old handlers are back, or Catch would just take it again. After a stop
    // signal such as SIGTSTP the program may be continued, and then goes on to the error text.
    if (g_caught != 0) {
        // As the signal would have ended the program, with the terminal whole.
        raise(g_caught);
        return "输入被中断";
    }
    if (readError != 0) {
        return "无法从终端读取：" + Errno(readError);
    }
    if (!ended) {
        return "输入被中断";
    }
    if (tooLong) {
        return "输入太长（最多 " + std::to_string(kMaxSecretBytes) + " 字节）";
    }
    return secret;
}

std::variant<Secret, std::string> ReadSecretFile(const std::string& path) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer before fstat can refuse it.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ELOOP) {
            return "密码文件不能是符号链接：" + path;
        }
        return "无法打开密码文件 " + path + "：" + Errno(errno);
    }
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return "密码文件不是普通文件：" + path;
    }
    if ((st.st_mode & 077) != 0) {
        close(fd);
        char mode[8];
        std::snprintf(mode, sizeof mode, "0%03o", static_cast<unsigned>(st.st_mode & 07777));
        return "密码文件的权限必须是 0600：" + path + "（现为 " + mode + "）";
    }
    Secret secret;
    std::string& text = *secret.text_;
    text.reserve(kMaxSecretBytes + 2);
    char buffer[256];
    int readError = 0;
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            readError = errno;
            break;
        }
        if (n == 0) {
            break;
        }
        // One byte over the limit is let in for a trailing newline: 4097 bytes ending in one give
        // a 4096-byte secret, while 4097 without one are refused after the loop.
        if (text.size() + static_cast<std::size_t>(n) > kMaxSecretBytes + 1) {
            readError = EFBIG;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    explicit_bzero(buffer, sizeof buffer);
    close(fd);
    if (readError == EFBIG) {
        return "密码文件太长（最多 " + std::to_string(kMaxSecretBytes) + " 字节）：" + path;
    }
    if (readError != 0) {
        return "无法读取密码文件 " + path + "：" + Errno(readError);
    }
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    if (text.size() > kMaxSecretBytes) {
        return "密码文件太长（最多 " + std::to_string(kMaxSecretBytes) + " 字节）：" + path;
    }
    return secret;
}

}  // namespace ravex::ctl
