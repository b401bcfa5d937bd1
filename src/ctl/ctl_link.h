// Where ravexctl's exchanges go: a TCP endpoint as HOST:PORT, handed to the
// link layer as the window's IP fields hand it over.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "link/net_link.h"

namespace ravex::ctl {

struct HostPort {
    std::string host;
    int port = 0;
};

// "HOST:PORT" split at its last colon; nothing without a host, a colon or a
// port that is a whole number. The range of the port is for the caller.
std::optional<HostPort> ParseHostPort(const std::string& text);

using TcpEndpoint = link::FixedEndpoint;

// Why a port could not be opened, as the operator reads it:
// "COM 9 无法打开：No such file or directory".
std::string PortOpenText(const std::string& port, int error);

}  // namespace ravex::ctl
