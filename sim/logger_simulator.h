// A stand-in for a real data logger: answers the program's request frames over a
// pseudo-terminal (published as comN in a port directory) and over a TCP listener
// on 127.0.0.1, both on the same logger state, with optional fault injection.
// It can also stand in for several loggers sharing one RS-485 line, each with
// its own address, kind and history, on the same pty and the same TCP port.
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
                                    // (zero data bytes before the end mark, count byte adjusted)
    std::vector<int> splitSizes;    // send the reply in pieces of these sizes (the rest in one last piece)
    int splitGapMs = 0;             // pause between pieces
    int stallAfterBytes = -1;       // send only the first K bytes of the reply, then nothing
    int floodBytes = 0;             // send this many bytes of noise in place of the reply (the same
                                    // bytes every time; pieces and stall apply to them)
    bool bulkOnly = false;          // only for the bulk history replies (0x17 with a count, 0x27);
                                    // the size requests of the same command answer normally
    std::optional<int> onlyAddress;  // only for requests to this device address (one logger of a
                                     // shared line); the others answer normally
};

// A fault as given on the command line, for one command or for all:
//   TARGET:ITEM[,ITEM...]   TARGET = all | two hex digits (07, 1a, 0x1A)
//   ITEM = noreply | delay=MS | from=N | checksum | endmark | start
//        | length=+D | length=-D | split=A[/B...] | gap=MS | stall=K | flood=N | bulk
struct FaultRule {
    std::optional<std::uint8_t> command;  // nullopt: all commands
    Fault fault;
};
std::optional<FaultRule> ParseFaultRule(const std::string& rule, std::string* error = nullptr);
// Takes every field of `from` that differs from a default Fault.
void MergeFault(Fault& into, const Fault& from);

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
        // A partial request that gets no further byte for this long is given
        // up (its first byte dropped, the rest framed again), so that a stray
        // 0xC1 cannot hold up the requests behind it.
        int partialFrameTimeoutMs = 500;
        // Answer only the served addresses (and 0) even while one logger is
        // served; with more than one the line is always shared (see Serve).
        bool sharedLine = false;
    };

    explicit LoggerSimulator(Options options, LoggerState state = LoggerState{});
    ~LoggerSimulator();  // stops and removes the comN link
    LoggerSimulator(const LoggerSimulator&) = delete;
    LoggerSimulator& operator=(const LoggerSimulator&) = delete;

    // Opens the pty and the listener and starts serving on a thread of its own.
    bool Start(std::string* error = nullptr);
    void Stop();
    bool Running() const;

    std::string PtyPath() const;      // slave side, e.g. /dev/pts/7
    std::string ComLinkPath() const;  // portDir/comN, a symlink to PtyPath()
    std::uint16_t TcpPort() const;

    // Locked access to the logger's state, for setting it up and checking writes.
    // `f` runs under the simulator's lock and must not call back into it.
    // This is the first logger, the one given to the constructor, whatever
    // address it has now.
    void WithState(const std::function<void(LoggerState&)>& f);
    LoggerState StateCopy() const;

    // Several loggers on one line.
    //
    // The constructor's logger alone is wired point to point: it answers
    // every address, 0 included, with its own address in the reply. Once a
    // second logger is served (or with Options::sharedLine) the line is
    // shared, as on RS-485:
    //  - a frame for an address is applied to the logger of that address
    //    alone; a frame for an address nobody serves gets no reply at all;
    //  - a frame for address 0 is applied to every served logger, and one
    //    reply goes out: that of the lowest served address (on a real line
    //    the replies would collide). The order is the loggers' addresses
    //    before the frame;
    //  - a set-address that would give a logger the address another served
    //    logger has is not applied and gets no reply, so that addresses stay
    //    unique.
    // Faults belong to the line (unless Fault::onlyAddress aims one at an
    // address), and so does Requests(): every frame, answered or not.

    // Serves `state` at state.address (1-255) on the same pty and TCP port,
    // before or after Start; a logger already served at that address (the
    // first one included) is replaced. False for address 0, which every
    // logger answers and none can be served at alone.
    bool Serve(LoggerState state);
    // The served addresses, lowest first.
    std::vector<int> Addresses() const;
    // Locked access to the logger at `address`, as WithState above; false
    // (and `f` not called) when nobody serves that address. On a shared line
    // an address that `f` gives its logger and another logger already has is
    // undone; so it is for the first logger's WithState.
    bool WithState(int address, const std::function<void(LoggerState&)>& f);
    std::optional<LoggerState> StateCopy(int address) const;

    // A fault for one command code, or for all commands (nullopt); a command's own
    // fault wins over the one for all. Setting a fault restarts the request
    // count of answerFromRequest for that command (for all: every command).
    void SetFault(std::optional<std::uint8_t> command, Fault fault);
    void ClearFaults();

    // TCP connections accepted since the start.
    int TcpConnections() const;

    // Every well-formed request received so far, in order.
    std::vector<ReceivedRequest> Requests() const;
    void ClearRequests();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ravex::sim
