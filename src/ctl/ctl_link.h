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

class TcpEndpoint : public link::INetEndpointSource {
public:
    TcpEndpoint(std::string host, int port) : host_(std::move(host)), port_(port) {}
    void ReadNetEndpoint(std::string& ipAddress, int& tcpPort) override {
        ipAddress = host_;
        tcpPort = port_;
    }

private:
    std::string host_;
    int port_;
};

}  // namespace ravex::ctl
