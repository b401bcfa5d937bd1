#include "ctl/ctl_link.h"

#include <charconv>
#include <cstring>

namespace ravex::ctl {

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

}  // namespace ravex::ctl
