// A polled serial port on termios, and the shared serial channel through which
// the program's commands talk to a logger.
//
// The port is never kept open between exchanges (a run that must keep the
// line to itself holds it with a PortHold): every attempt of a transaction
// opens it, configures 9600 8N1, writes, polls for the reply and closes it
// again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include <termios.h>

#include "link/attempts.h"

namespace ravex::link {

// Where the configuration error box goes. The window layer installs a message
// box here; tests record the texts. Without a sink the text goes to stderr.
using PortErrorSink = std::function<void(const std::string& text, const std::string& caption)>;
void SetPortErrorSink(PortErrorSink sink);

// Time-outs of a port as the program keeps them. termios has no per-port
// time-outs like that; VMIN/VTIME stand in and are kept as the port had them.
struct PortTimeouts {
    cc_t minChars = 0;
    cc_t timeTenths = 0;
};

// Opens the device that COM `comNumber` leads to for exclusive, non-blocking
// reading and writing (no controlling tty, never waits for carrier). The
// exclusivity is a flock on the device, so two of our ports, threads or
// processes never share a line, plus TIOCEXCL for everybody else. A line
// this thread holds with a PortHold (port_hold.h) comes back as a duplicate
// of the held descriptor. -1 when the number leads nowhere, the device cannot
// be opened or somebody holds it.
int OpenExclusiveDevice(int comNumber);
// Undoes OpenExclusiveDevice: clears TIOCEXCL (a pty keeps it while its master
// lives) and closes the descriptor; a borrowed duplicate is only closed.
void CloseExclusiveDevice(int fd);
// Clears every translation of a termios record: no echo, no canonical mode, no
// CR/LF mapping, no XON/XOFF, no output processing. Frames are binary.
void MakeBinaryLine(termios& settings);
// Writes every byte, waiting for room with poll when the line is busy. Gives up
// once it has waited `maxWaitMs` in all or the descriptor fails. Returns the
// bytes written.
int WriteAll(int fd, const std::uint8_t* bytes, int count, int maxWaitMs);

// Empty polls of 100 ms after which one attempt of the shared channel stops
// reading.
inline constexpr int kChannelEmptyPolls = 3;

class CSerialPort {
public:
    CSerialPort() = default;
    explicit CSerialPort(int run) : m_nRun(run) {}
    // Every attempt closes its port itself; this only catches a port left open,
    // so that its descriptor and lock do not outlive the object.
    virtual ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // False only when the device cannot be opened. A failed configuration step
    // shows the error box and the port stays open with what settings it has.
    bool Open(int portNumber, int baud, char parity, int dataBits, int stopBits);
    // Bytes waiting in the input queue; 0 when closed or when the query fails.
    int BytesWaiting();
    // Reads at most `count` bytes and at most what is waiting: never blocks.
    int Read(int count, std::uint8_t* buffer);
    // Writes every byte, waiting up to `maxWaitMs` for room; the bytes written.
    int Write(const std::uint8_t* bytes, int count, int maxWaitMs);
    // Discards what waits in the input queue.
    void DiscardInput();
    void Close();

    // Each of the `attempts` attempts sends, waits replyWaitMs and reads until
    // the reply is in or `emptyPolls` polls of 100 ms found nothing (the
    // channel's three, whatever the number of attempts).
    // 0 on a valid reply of exactly replyLength bytes; -1 missing buffer;
    // -2 port cannot be opened (at once, no retry); -3 no valid reply.
    int Transact(int portNumber, int baud, char parity, int dataBits, int stopBits, int attempts,
                 const std::uint8_t* request, int requestLength, std::uint8_t* reply,
                 int replyLength, int replyWaitMs, int emptyPolls = kChannelEmptyPolls);
    // As Transact, with the reply length taken from reply byte 4; replyCapacity
    // is the size of the buffer. Returns the total reply length on success.
    int TransactVar(int portNumber, int baud, char parity, int dataBits, int stopBits, int attempts,
                    const std::uint8_t* request, int requestLength, std::uint8_t* reply,
                    int replyCapacity, int replyWaitMs, int emptyPolls = kChannelEmptyPolls);

    static bool ApplyLineSettings(termios& settings, int baud, char parity, int dataBits,
                                  int stopBits);
    void ShowPortError(const char* failedStep);

    bool IsOpen() const { return m_hPort >= 0; }
    // The open port's descriptor; -1 when closed.
    int Handle() const { return m_hPort; }
    // The COM number last opened.
    int PortNumber() const { return m_nPortNumber; }
    // The line settings the last open gave the port.
    const termios& LineSettings() const { return m_lineSettings; }
    // The keep-running word: a transaction stores 1 in it when it starts and
    // ends whenever it finds 0 there. The history port keeps its first-byte
    // wait in milliseconds in it.
    int Run() const { return m_nRun; }
    void SetRun(int run) { m_nRun = run; }

private:
    // After a successful open: time-outs and line settings. A failed step
    // shows the box and leaves the rest undone.
    void Configure(int baud, char parity, int dataBits, int stopBits);

    int m_hPort = -1;
    PortTimeouts m_timeouts{};
    termios m_lineSettings{};
    int m_nPortNumber = 0;
    int m_nRun = 1;
};

// The shared channel: created on first use, destroyed by the application at exit.
// g_csSharedPort guards creation and destruction; the pointer is atomic so the
// unlocked first test of the double-checked creation is no data race. Exchanges
// on the shared port are also serialised among themselves (internally), so a
// second thread waits instead of sharing the port object.
extern std::atomic<CSerialPort*> g_pSharedPort;
extern std::mutex g_csSharedPort;

// `attempts` tries (three unless asked otherwise), each with the full wait.
int SerialTransact(int replyWaitMs, int comNumber, const std::uint8_t* request, int requestLength,
                   std::uint8_t* reply, int replyLength, int attempts = kExchangeAttempts);
// A 7-byte request whose reply tells its length in its count byte, into a
// buffer of `replyCapacity` bytes; returns the reply length.
int SerialTransactVar(int comNumber, const std::uint8_t* request, std::uint8_t* reply,
                      int replyCapacity, int replyWaitMs, int attempts = kExchangeAttempts);
// Destroys the shared channel (program end).
void ReleaseSharedPort();

}  // namespace ravex::link
