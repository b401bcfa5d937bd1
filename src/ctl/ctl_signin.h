// Who a ravexctl command acts as: in controlled mode the account of --user,
// signed in with its password from the terminal (no echo) or from the 0600
// file of --password-file; in open mode the PC's user.
#pragma once

#include <string>

#include "accounts/actor.h"
#include "archive/archive.h"
#include "ctl/ctl_args.h"

namespace ravex::ctl {

// The actor of this run at `archive`: signs in --user in controlled mode
// (an error without it); in open mode the PC's user, and --user an error.
archive::Result<accounts::Actor> SignedInActor(const Args& args, archive::Archive& archive);

// A password held as a std::string for the archive's calls, wiped when it goes.
class PlainSecret {
public:
    PlainSecret() = default;
    // Takes `text` over and wipes what the move leaves in it (a short
    // password's bytes stay in the small-string buffer otherwise).
    explicit PlainSecret(std::string&& text) : text_(std::move(text)) { WipeText(text); }
    PlainSecret(PlainSecret&& other) noexcept : text_(std::move(other.text_)) { other.Wipe(); }
    PlainSecret& operator=(PlainSecret&&) = delete;
    PlainSecret(const PlainSecret&) = delete;
    PlainSecret& operator=(const PlainSecret&) = delete;
    ~PlainSecret() { Wipe(); }
    const std::string& Text() const { return text_; }

    // Zeroes the whole buffer of `text`, then empties it.
    static void WipeText(std::string& text);

private:
    void Wipe() { WipeText(text_); }
    std::string text_;
};

// The password of option --`fileOption` (a 0600 file), else typed after
// `prompt` at the terminal.
archive::Result<PlainSecret> ReadPassword(const Args& args, const std::string& fileOption,
                                          const std::string& prompt);
// A new password: from --`fileOption`, else typed twice at the terminal.
archive::Result<PlainSecret> ReadNewPassword(const Args& args, const std::string& fileOption,
                                             const std::string& prompt);

}  // namespace ravex::ctl
