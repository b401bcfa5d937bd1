// Secrets the operator gives ravexctl (a password, a passphrase): typed at
// the terminal without echo, or read from a file only its owner can read.
// Never from the command line or the environment, where other users and
// the shell's history see them. A Secret wipes its memory when it goes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace ravex::ctl {

class Secret {
public:
    Secret();
    explicit Secret(std::string_view text);
    Secret(Secret&&) noexcept = default;
    Secret& operator=(Secret&&) noexcept = default;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret();

    // Empty for a Secret moved from.
    std::string_view View() const { return text_ ? std::string_view(*text_) : std::string_view(); }
    const char* CStr() const { return text_ ? text_->c_str() : ""; }
    bool Empty() const { return View().empty(); }

private:
    friend std::variant<Secret, std::string> ReadSecret(const std::string& prompt);
    friend std::variant<Secret, std::string> ReadSecretFile(const std::string& path);
    // Held apart, so that a move hands over the pointer and copies no byte.
    std::unique_ptr<std::string> text_;
};

// The longest secret read (bytes); a longer line or file is refused.
inline constexpr std::size_t kMaxSecretBytes = 4096;

// `prompt` on the controlling terminal (/dev/tty, not stdin, which may be a
// pipe), then one line typed there without echo, the line end left off. The
// terminal is put back as it was, also when a signal ends the wait. An
// error text when there is no terminal.
std::variant<Secret, std::string> ReadSecret(const std::string& prompt);

// The file `path` as the secret, one trailing newline left off. Refused: a
// symbolic link (opened with O_NOFOLLOW, so none can be put in its place
// after a check), anything but a regular file, and a file that group or
// others may read or write (checked on the descriptor opened): its mode must
// be 0600 (or 0400).
std::variant<Secret, std::string> ReadSecretFile(const std::string& path);

}  // namespace ravex::ctl
