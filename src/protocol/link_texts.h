// What the operator is told when a TCP endpoint cannot be used.
#pragma once

#include <string>

namespace ravex::protocol {

// "无法连接 192.168.1.20:5000（连接被拒绝）": the endpoint and why, from the
// errno of the failure (ECONNREFUSED, ETIMEDOUT for a connect that never
// completed, ECONNRESET for a connection the other end closed, EDESTADDRREQ
// for a blank or malformed endpoint; anything else in the system's words).
std::string TcpEndpointFailureText(const std::string& host, int port, int error);

}  // namespace ravex::protocol
