// The link of one ravexctl run: the COM port or TCP endpoint from the command
// line, with the same transports and waits as the main window's buttons.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/net_link.h"

namespace ravex::ctl {

using Bytes = std::vector<std::uint8_t>;

// The main window's serial reply wait for its device commands.
inline constexpr int kSerialReplyWaitMs = 300;

class CtlLink : public link::INetEndpointSource {
public:
    // comNumber 0 when --com was not given (leads nowhere, like an empty edit).
    CtlLink(int comNumber, bool useTcp, std::string host, int tcpPort)
        : com_(comNumber), tcp_(useTcp), host_(std::move(host)), port_(tcpPort) {}

    void ReadNetEndpoint(std::string& ipAddress, int& tcpPort) override {
        ipAddress = host_;
        tcpPort = port_;
    }

    // The window's LinkMode: 0 serial, 1 TCP.
    int LinkMode() const { return tcp_ ? 1 : 0; }
    int ComNumber() const { return com_; }

    // Zero-fills `reply` and exchanges for exactly reply.size() bytes over TCP
    // or the shared serial channel with `serialReplyWaitMs`.
    bool Transact(const Bytes& request, Bytes& reply, int serialReplyWaitMs = kSerialReplyWaitMs);
    // The record-parameter read: its reply length is told by the logger.
    // The reply bytes of a valid reply, nothing otherwise.
    std::optional<Bytes> TransactRecordParams(const Bytes& request);
    // The self-contained exchange on the COM port (label size and ID list).
    // `bytesRead` receives the number of bytes that arrived.
    bool DirectTransact(const Bytes& request, Bytes& reply, int replyWaitMs, bool anyLength,
                        int* bytesRead = nullptr);

private:
    int com_;
    bool tcp_;
    std::string host_;
    int port_;
};

// Progress of a bulk read: bytes received so far and bytes expected.
using BulkProgress = std::function<void(int received, int expected)>;

// Limits of the bulk read, as the main window keeps them.
struct BulkLimits {
    int firstByteWaitMs = 10000;
    int maxEmptyPolls = 5;  // in total, never reset by arriving data
    int emptyPollPauseMs = 500;
    int readPauseMs = 50;
    int writeWaitMs = 1000;
};

// Sends the bulk request on COM `comNumber` with a port of its own and reads
// `expectedLength` bytes. Nothing when no byte arrived in time or the empty
// polls ran out before the reply was complete.
std::optional<Bytes> BulkReceive(int comNumber, const Bytes& request, int expectedLength,
                                 const BulkProgress& progress, const BulkLimits& limits = {});

}  // namespace ravex::ctl
