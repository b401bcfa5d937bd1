// The bus scan's own exchange: one line held for the whole scan (the COM
// port open from the first address to the last, or one TCP connection), and
// an attempt that waits for a reply's first byte only until a deadline.
//
// Every other command keeps its exchanges in link.h with their fixed waits;
// a scan asks hundreds of addresses of which most are silent, and a silent
// address should cost no more than it takes to be sure nobody answers.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "link/link.h"
#include "link/port_hold.h"

namespace ravex::link {

class CSerialPort;

// What one attempt of an ordinary exchange waits for a reply nobody sends:
// on the shared serial channel the version read's 300 ms and the three empty
// polls of 100 ms after it; over TCP the 600 ms pause and the 1 s readable
// wait. A frame that has begun gets this long again for the rest of its bytes.
inline constexpr int kScanSerialAttemptMs = 600;
inline constexpr int kScanTcpAttemptMs = 1600;

// Why the line of a scan could not be used.
struct ScanLineFailure {
    protocol::LinkKind kind = protocol::LinkKind::Serial;
    int error = 0;  // errno: ECONNREFUSED, ETIMEDOUT (connect never completed),
                    // ECONNRESET (closed by the other end), EDESTADDRREQ (no
                    // usable endpoint); for the COM port the open's error
    int comNumber = 0;
    std::string host;  // TCP
    int port = 0;      // TCP
    // The endpoint is held by another run or program: who holds it, for the
    // operator ("192.168.1.20:5000 正被另一个程序占用：ravexctl（PID 812）").
    std::string busyText;
};

class ScanLine {
  public:
    explicit ScanLine(const LinkSettings& settings);
    ~ScanLine();
    ScanLine(const ScanLine&) = delete;
    ScanLine& operator=(const ScanLine&) = delete;

    // Opens the COM port (with the shared channel's settings) or connects to
    // the endpoint; again after the line broke. False with Failure() set.
    bool Open();

    // One attempt: drops whatever waits in the input (a late reply, noise),
    // sends `request`, waits up to `firstByteMs` for the reply's first byte
    // and, once it came, up to the attempt's whole wait for the rest. The
    // reply when `replyLength` bytes of a valid frame arrived. Broken() tells
    // whether the line itself failed (the port went away, the peer closed).
    std::optional<Bytes> Exchange(const Bytes& request, int replyLength, int firstByteMs);
    bool Broken() const { return broken_; }

    const ScanLineFailure& Failure() const { return failure_; }
    protocol::LinkKind Kind() const { return settings_.kind; }

  private:
    void Close();
    int Fd() const;
    void Break(int error);
    void DropInput();
    int Send(const Bytes& request);
    // Waits until the descriptor is readable or `ms` passed; false on time-out
    // or when the line broke.
    bool WaitReadable(int ms);
    int ReadSome(std::uint8_t* buffer, int count);
    std::string LinkText() const;

    LinkSettings settings_;
    std::unique_ptr<CSerialPort> port_;  // the COM port's side, while open
    int socket_ = -1;   // the TCP side
    PortHold endpointHold_;  // the TCP endpoint's lock, for the whole scan
    std::string host_;
    int tcpPort_ = 0;
    bool broken_ = false;
    ScanLineFailure failure_;
};

}  // namespace ravex::link
