/*
 * Words a failed connection for the operator: a fixed table covers the common errno values, the C
 * library words the rest, and the bare number stands in when that gives nothing.
 */
#include "protocol/link_texts.h"

#include <cerrno>
#include <cstring>
#include <type_traits>

namespace ravex::protocol {

namespace {

std::string CauseText(int error) {
    switch (error) {
        case ECONNREFUSED:
            return "连接被拒绝";
        case ETIMEDOUT:
            return "连接超时";
        case ENETUNREACH:
        case EHOSTUNREACH:
            return "网络不可达";
        case ECONNRESET:
        case EPIPE:
            return "连接被对方关闭";
        case EDESTADDRREQ:
            return "IP 地址或端口无效";
        default:
            break;
    }
    char buffer[256] = {};
    // The GNU strerror_r returns its text, which need not be in `buffer`.
    const auto text = [&](auto result) -> std::string {
        // The type of the result tells which strerror_r this is: GNU's returns char*, the POSIX
        // one an int that is 0 on success. The lambda is generic so that the branch not taken is
        // discarded and need not compile.
        if constexpr (std::is_same_v<decltype(result), char*>) {
            return result != nullptr ? result : "";
        } else {
            return result == 0 ? buffer : "";
        }
    };
    const std::string said = text(strerror_r(error, buffer, sizeof buffer));
    return said.empty() ? "错误 " + std::to_string(error) : said;
}

}  // namespace

std::string TcpEndpointFailureText(const std::string& host, int port, int error) {
    return "无法连接 " + host + ":" + std::to_string(port) + "（" + CauseText(error) + "）";
}

}  // namespace ravex::protocol
