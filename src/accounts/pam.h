// An account that proves itself to the system's PAM stack instead of a
// password the archive keeps: a site's accounts from LDAP or AD (through
// sssd) sign in with the password they have everywhere. The service is
// "ravextool" (/etc/pam.d/ravextool, installed with the program).
#pragma once

#include <string>
#include <string_view>

namespace ravex::accounts {

inline constexpr const char kPamService[] = "ravextool";

enum class PamVerdict {
    Accepted,     // the password is the account's and the account may sign in now
    Refused,      // wrong password, unknown user, or an account the system has closed
    Unavailable,  // PAM could not be asked (no service file, a module missing)
};

struct PamResult {
    PamVerdict verdict = PamVerdict::Unavailable;
    std::string detail;  // PAM's words, for the log of an Unavailable; never the password
};

// Asks PAM (authenticate, then account management) whether `login` with
// `password` may sign in. The password is handed to PAM's conversation and
// wiped from PAM's keeping when the question is answered.
PamResult PamAuthenticate(std::string_view login, std::string_view password,
                          const char* service = kPamService);

}  // namespace ravex::accounts
