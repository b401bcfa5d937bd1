// Request/reply exchanges over TCP: one connection per call, three attempts on
// it unless the caller asks for another count.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "link/attempts.h"

namespace ravex::link {

// The endpoint the operator typed. The main window implements this: it reads
// the IP address control and the port edit (on its own thread), keeps the
// values in its members and hands them over.
class INetEndpointSource {
public:
    virtual ~INetEndpointSource() = default;
    // ipAddress: dotted IPv4 text, "0.0.0.0" for a blank control.
    // tcpPort: the integer in the port edit (0 when it holds no number).
    virtual void ReadNetEndpoint(std::string& ipAddress, int& tcpPort) = 0;
};

// An endpoint given once: the command line's --tcp, or the IP fields as a
// window read them before its worker started (a worker must not wait for
// the UI thread that may be waiting for it).
class FixedEndpoint : public INetEndpointSource {
public:
    FixedEndpoint() = default;
    FixedEndpoint(std::string host, int port) : host_(std::move(host)), port_(port) {}
    void Set(std::string host, int port) {
        host_ = std::move(host);
        port_ = port;
    }
    void ReadNetEndpoint(std::string& ipAddress, int& tcpPort) override {
        ipAddress = host_;
        tcpPort = port_;
    }

private:
    std::string host_;
    int port_ = 0;
};

// How long a connect may take before the endpoint counts as unreachable.
inline constexpr int kConnectWaitMs = 5000;

// A non-blocking TCP connection to `ip`:`port` (dotted IPv4), connected
// within kConnectWaitMs; its descriptor, or -1 with the cause in `error` (may
// be null): EDESTADDRREQ for a blank or malformed endpoint, ETIMEDOUT when
// the connect never completed, else the socket's own error (ECONNREFUSED, ...).
int ConnectTcp(const std::string& ip, int port, int* error);

// 1 when a valid reply of exactly replyLength bytes arrived (it is in `reply`), 0 otherwise.
int NetTransact(std::uint8_t* reply, INetEndpointSource* mainWindow, const std::uint8_t* request,
                int requestLength, int replyLength, int attempts = kExchangeAttempts);

// Sends a 7-byte request whose reply tells its length, from `shortest` to
// `longest` bytes; the number of reply bytes of a valid reply, else -1.
int NetTransactVar(INetEndpointSource* mainWindow, const std::uint8_t* request, int shortest,
                   int longest, int attempts = kExchangeAttempts);

}  // namespace ravex::link
