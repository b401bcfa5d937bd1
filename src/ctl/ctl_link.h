// Where ravexctl's exchanges go: a TCP endpoint as HOST:PORT, handed to the
// link layer as the window's IP fields hand it over.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "link/net_link.h"
#include "link/port_doctor.h"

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

// A port another program holds, and who: "端口正被占用：COM 5，python3（PID 812）".
std::string PortBusyText(const std::string& port, const std::vector<link::ProcessRef>& holders);

// Why COM `comNumber` would not open: for a busy port the busy text with
// whoever holds it now, else PortOpenText.
std::string ComOpenFailureText(int comNumber, int error);

}  // namespace ravex::ctl
