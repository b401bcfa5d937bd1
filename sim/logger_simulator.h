// A stand-in for a real data logger: answers the program's request frames over a
// pseudo-terminal (published as comN in a port directory) and over a TCP listener
// on 127.0.0.1, both on the same logger state, with optional fault injection.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/logger_state.h"

namespace ravex::sim {

// What can go wrong with the reply to a request. Several faults may be combined;
// a default-constructed Fault does nothing.
struct Fault {
    bool noReply = false;           // swallow the request
    int delayMs = 0;                // wait before the reply starts
    int answerFromRequest = 0;      // stay silent for requests 1 .. N-1 of this command, answer from the N-th
    bool badChecksum = false;       // last byte off by one
    bool badEndMark = false;        // second-to-last byte not 0x55 (checksum still matches)
    bool badStartByte = false;      // 0xC1 instead of 0xC2 (checksum still matches)
    int lengthDelta = 0;            // drop (<0) or append (>0) bytes; the frame is re-summed when longer
    std::vector<int> splitSizes;    // send the reply in pieces of these sizes (the rest in one last piece)
    int splitGapMs = 0;             // pause between pieces
    int stallAfterBytes = -1;       // send only the first K bytes of the reply, then nothing
};

enum class Link { Serial, Tcp };

struct ReceivedRequest {
    Link link;
    std::vector<std::uint8_t> bytes;
};

class LoggerSimulator {
public:
    struct Options {
        std::string portDir;          // where the comN link is created; empty: no serial side
        int comNumber = 1;            // published name is portDir/com<comNumber>
        bool serveTcp = true;
        std::uint16_t tcpPort = 0;    // 0: any free port (see TcpPort())
        int serialBytesPerSecond = 0; // pacing of everything written to the pty; 0: unlimited
    };

    explicit LoggerSimulator(Options options, LoggerState state = LoggerState{});
    ~LoggerSimulator();  // stops and removes the comN link
    LoggerSimulator(const LoggerSimulator&) = delete;
    LoggerSimulator& operator=(const LoggerSimulator&) = delete;

    // Opens the pty and the listener and starts serving on a thread of its own.
    bool Start(std::string* error = nullptr);
    void Stop();

    std::string PtyPath() const;      // slave side, e.g. /dev/pts/7
    std::string ComLinkPath() const;  // portDir/comN, a symlink to PtyPath()
    std::uint16_t TcpPort() const;

    // Locked access to the logger's state, for setting it up and checking writes.
    void WithState(const std::function<void(LoggerState&)>& f);
    LoggerState StateCopy() const;

    // A fault for one command code, or for all commands (nullopt); a command's own
    // fault wins over the one for all.
    void SetFault(std::optional<std::uint8_t> command, Fault fault);
    void ClearFaults();

    // Every well-formed request received so far, in order.
    std::vector<ReceivedRequest> Requests() const;
    void ClearRequests();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ravex::sim
