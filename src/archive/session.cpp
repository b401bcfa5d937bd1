/*
 * Builds the user and link texts, asking the system for the user before the environment.
 */
#include "archive/session.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace ravex::archive {

std::string PcUserName() {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // The entry's strings lie in `buffer`, so the name must be copied out before this function
    // returns. Zero with a null `found` means no such user.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_name != nullptr && found->pw_name[0] != '\0') {
        return found->pw_name;
    }
    if (const char* user = std::getenv("USER"); user != nullptr && user[0] != '\0') {
        return user;
    }
    return "?";
}

std::string LinkLabel(protocol::LinkKind kind, int comNumber, const std::string& host,
                      int tcpPort) {
    if (kind == protocol::LinkKind::Tcp) {
        return host + ":" + std::to_string(tcpPort);
    }
    return "COM " + std::to_string(comNumber);
}

}  // namespace ravex::archive
