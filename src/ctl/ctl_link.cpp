/*
 * Splits endpoint text into host and port and words the messages for ports that will not open.
 * ComOpenFailureText chooses between the two message builders by the error number.
 */
#include "ctl/ctl_link.h"

#include "link/port_hold.h"

#include <cerrno>
#include <charconv>
#include <cstring>

namespace ravex::ctl {

// "a:b:502" gives host "a:b" and port 502. The number must fill the whole tail, so "h:", "h:502x"
// and a value too large for int give nothing, while "h:-5" parses.
std::optional<HostPort> ParseHostPort(const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return std::nullopt;
    }
    HostPort out;
    out.host = text.substr(0, colon);
    const char* begin = text.data() + colon + 1;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(begin, end, out.port);
    if (begin == end || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return out;
}

std::string PortOpenText(const std::string& port, int error) {
    return port + " 无法打开：" + std::strerror(error);
}

std::string PortBusyText(const std::string& port, const std::vector<link::ProcessRef>& holders) {
    return "端口正被占用：" + port + (holders.empty() ? std::string() : "，" + link::HolderText(holders));
}

std::string ComOpenFailureText(int comNumber, int error) {
    const std::string port = "COM " + std::to_string(comNumber);
    if (error != EBUSY && error != EWOULDBLOCK) {
        return PortOpenText(port, error);
    }
    // Asked again to learn who holds it; a port let go since is busy all the same.
    const link::PortHold hold = link::PortHold::Serial(comNumber);
    // No holders are named when the port is no longer busy; the text then ends after the port
    // name.
    return PortBusyText(port, hold.Busy() ? hold.Holders() : std::vector<link::ProcessRef>{});
}

}  // namespace ravex::ctl
