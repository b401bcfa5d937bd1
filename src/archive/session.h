// What every archive entry says about who and where: the PC's user and the
// link as the operator sees it.
#pragma once

#include <string>

#include "protocol/domain.h"

namespace ravex::archive {

// The login name of the user running the program ($USER when the password
// database has no entry, "?" when neither tells).
std::string PcUserName();

// "COM 3" for a serial link, "192.168.1.20:5000" for TCP.
std::string LinkLabel(protocol::LinkKind kind, int comNumber, const std::string& host,
                      int tcpPort);

}  // namespace ravex::archive
