#include "link/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "link/com_port_path.h"
#include "protocol/frame.h"
#include "link/frame_trace.h"
#include "link/port_doctor.h"
#include "link/port_hold.h"

namespace ravex::link {

using namespace ravex::protocol;

std::atomic<CSerialPort*> g_pSharedPort{nullptr};
std::mutex g_csSharedPort;

namespace {

constexpr int kEmptyPollSleepMs = 100;
constexpr int kChunkSleepMs = 50;
// The channel's write has no time-out of its own; this only keeps a line that
// never drains (hardware flow control held off) from blocking the caller forever.
constexpr int kChannelWriteWaitMs = 1000;
constexpr std::size_t kErrorBoxSize = 1024;

std::mutex g_sinkMutex;
PortErrorSink g_sink;

// Exchanges on the shared port wait for each other; a thread never closes the
// descriptor another one is reading from.
std::mutex g_sharedExchangeMutex;

void SleepMs(int ms) {
    if (ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

// strerror_r comes in a GNU and an XSI flavour; both end up as a text here.
[[maybe_unused]] const char* ErrorText(int result, const char* buffer) {
    return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* ErrorText(const char* result, const char*) { return result; }

struct SpeedEntry {
    int baud;
    speed_t speed;
};

constexpr SpeedEntry kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

}  // namespace

// Configuration after a successful open. A failed step shows the box and leaves
// the rest undone; the port stays open with what it has.
void CSerialPort::Configure(int baud, char parity, int dataBits, int stopBits) {
    CSerialPort& port = *this;
    const int fd = port.m_hPort;

    // termios has no time-out record: VMIN/VTIME stand in, kept as they are.
    termios current{};
    if (tcgetattr(fd, &current) != 0) {
        port.ShowPortError("SetCommTimeouts()");
        return;
    }
    port.m_timeouts.minChars = current.c_cc[VMIN];
    port.m_timeouts.timeTenths = current.c_cc[VTIME];
    if (tcsetattr(fd, TCSANOW, &current) != 0) {
        port.ShowPortError("SetCommTimeouts()");
        return;
    }

    // Queue sizes: the kernel sizes tty buffers itself, so there is nothing to set.

    if (tcgetattr(fd, &port.m_lineSettings) != 0) {
        port.ShowPortError("GetCommState()");
        return;
    }
    int rts = TIOCM_RTS;
    if (ioctl(fd, TIOCMBIS, &rts) != 0 && errno != ENOTTY && errno != EINVAL) {
        // A pty has no modem lines and refuses with ENOTTY/EINVAL; that is no fault.
        port.ShowPortError("SetCommState()");
        return;
    }
    CSerialPort::ApplyLineSettings(port.m_lineSettings, baud, parity, dataBits, stopBits);
    MakeBinaryLine(port.m_lineSettings);
    port.m_lineSettings.c_cflag |= CLOCAL | CREAD;
    if (tcsetattr(fd, TCSANOW, &port.m_lineSettings) != 0) {
        port.ShowPortError("SetCommState()");
        return;
    }
}

namespace {

// One read phase: polls until `untilCount` bytes are in, reading no further than
// `limit`, with at most `maxEmptyPolls` empty polls counted over the whole phase.
// False when the keep-running word was found 0.
bool PollRead(CSerialPort& port, std::uint8_t* buffer, int& received, int untilCount, int limit,
              int maxEmptyPolls) {
    int emptyPolls = 0;
    while (received < untilCount && received < limit && emptyPolls < maxEmptyPolls) {
        if (port.Run() == 0) {
            return false;
        }
        const int waiting = port.BytesWaiting();
        const int got = waiting > 0
                            ? port.Read(std::min(waiting, limit - received), buffer + received)
                            : 0;
        if (got <= 0) {
            // Nothing waiting, or the read failed although bytes were reported:
            // both count as an empty poll so the phase always ends.
            ++emptyPolls;
            SleepMs(kEmptyPollSleepMs);
            continue;
        }
        received += got;
        if (received < untilCount) {
            SleepMs(kChunkSleepMs);
        }
    }
    return true;
}

void ZeroReplyHead(std::uint8_t* reply, int length) {
    // Never more than the buffer holds, even for a reply shorter than four bytes.
    const int n = std::clamp(length, 0, 4);
    std::memset(reply, 0, static_cast<std::size_t>(n));
}

// The start of every attempt: open the port, write the request, wait for the
// reply. False only when the port cannot be opened.
bool OpenAndSend(CSerialPort& port, int portNumber, int baud, char parity, int dataBits,
                 int stopBits, const std::uint8_t* request, int requestLength, int replyWaitMs) {
    if (!port.Open(portNumber, baud, parity, dataBits, stopBits)) {
        return false;
    }
    // The outcome is not examined: a lost write shows up as a missing reply.
    const int written = WriteAll(port.Handle(), request, requestLength, kChannelWriteWaitMs);
    if (FrameTraceOn()) {
        TraceSent(SerialLinkText(portNumber), request, written, requestLength);
    }
    SleepMs(replyWaitMs);
    return true;
}

CSerialPort* EnsureSharedPort() {
    CSerialPort* port = g_pSharedPort.load(std::memory_order_acquire);
    if (port == nullptr) {
        std::lock_guard<std::mutex> lock(g_csSharedPort);
        port = g_pSharedPort.load(std::memory_order_relaxed);
        if (port == nullptr) {
            port = new CSerialPort();
            g_pSharedPort.store(port, std::memory_order_release);
        }
    }
    return port;
}

}  // namespace

void SetPortErrorSink(PortErrorSink sink) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_sink = std::move(sink);
}

int OpenExclusiveDevice(int comNumber) {
    // Every failure is noted for the port diagnosis; it changes nothing here.
    const auto path = ResolveComPort(comNumber);
    if (!path) {
        RecordPortOpenFailure({comNumber, std::nullopt, ENOENT});
        return -1;
    }
    // A line this process holds for a run is lent to the thread holding it;
    // opening it again would meet our own TIOCEXCL and flock.
    if (const int borrowed = BorrowHeldDevice(*path); borrowed != kNotHeld) {
        if (borrowed >= 0) {
            ClearPortOpenFailure();
            return borrowed;
        }
        RecordPortOpenFailure({comNumber, path, -borrowed});
        errno = -borrowed;
        return -1;
    }
    // Non-blocking so that the open never waits for carrier; reads only take
    // what is waiting and writes wait with poll.
    const int fd = ::open(path->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        RecordPortOpenFailure({comNumber, path, error});
        errno = error;
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        RecordPortOpenFailure({comNumber, path, error == EWOULDBLOCK ? EBUSY : error});
        errno = error;
        return -1;
    }
    // Root ignores TIOCEXCL, and a non-tty refuses it; the flock above is what
    // keeps our own users apart.
    (void)ioctl(fd, TIOCEXCL);
    ClearPortOpenFailure();
    return fd;
}

void CloseExclusiveDevice(int fd) {
    if (fd < 0 || ReturnBorrowedDevice(fd)) {
        return;
    }
    (void)ioctl(fd, TIOCNXCL);
    ::close(fd);
}

void MakeBinaryLine(termios& settings) {
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                               ICRNL | IXON | IXOFF | IXANY | IMAXBEL);
#ifdef IUCLC
    settings.c_iflag &= ~static_cast<tcflag_t>(IUCLC);
#endif
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG |
                                               IEXTEN);
}

int WriteAll(int fd, const std::uint8_t* bytes, int count, int maxWaitMs) {
    if (fd < 0 || bytes == nullptr || count <= 0) {
        return 0;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(maxWaitMs, 0));
    int done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, bytes + done, static_cast<std::size_t>(count - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            break;
        }
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            break;
        }
    }
    return done;
}

CSerialPort::~CSerialPort() { Close(); }

bool CSerialPort::Open(int portNumber, int baud, char parity, int dataBits, int stopBits) {
    Close();
    m_nPortNumber = portNumber;
    const int fd = OpenExclusiveDevice(portNumber);
    if (fd < 0) {
        return false;
    }
    m_hPort = fd;
    Configure(baud, parity, dataBits, stopBits);
    (void)tcflush(m_hPort, TCIOFLUSH);
    return true;
}

int CSerialPort::BytesWaiting() {
    if (m_hPort < 0) {
        return 0;
    }
    int waiting = 0;
    if (ioctl(m_hPort, FIONREAD, &waiting) != 0 || waiting < 0) {
        return 0;
    }
    return waiting;
}

int CSerialPort::Read(int count, std::uint8_t* buffer) {
    if (m_hPort < 0 || buffer == nullptr || count <= 0) {
        return 0;
    }
    const int wanted = std::min(count, BytesWaiting());
    if (wanted <= 0) {
        return 0;
    }
    for (;;) {
        const ssize_t n = ::read(m_hPort, buffer, static_cast<std::size_t>(wanted));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n > 0 ? static_cast<int>(n) : 0;
    }
}

int CSerialPort::Write(const std::uint8_t* bytes, int count, int maxWaitMs) {
    if (m_hPort < 0 || bytes == nullptr || count <= 0) {
        return 0;
    }
    return WriteAll(m_hPort, bytes, count, maxWaitMs);
}

void CSerialPort::DiscardInput() {
    if (m_hPort >= 0) {
        (void)tcflush(m_hPort, TCIFLUSH);
    }
}

void CSerialPort::Close() {
    if (m_hPort >= 0) {
        CloseExclusiveDevice(m_hPort);
        m_hPort = -1;
    }
}

bool CSerialPort::ApplyLineSettings(termios& settings, int baud, char parity, int dataBits,
                                    int stopBits) {
    // A rate termios cannot express leaves the speed as the port had it.
    for (const SpeedEntry& entry : kSpeeds) {
        if (entry.baud == baud) {
            cfsetispeed(&settings, entry.speed);
            cfsetospeed(&settings, entry.speed);
            break;
        }
    }

    settings.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
    bool checked = true;
    switch (parity) {
        case 'E':
        case 'e':
            settings.c_cflag |= PARENB;
            break;
        case 'O':
        case 'o':
            settings.c_cflag |= PARENB | PARODD;
            break;
        case 'M':
        case 'm':
            settings.c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case 'S':
        case 's':
            settings.c_cflag |= PARENB | CMSPAR;
            break;
        default:
            checked = false;
            break;
    }
    if (checked) {
        settings.c_iflag |= INPCK;
    } else {
        settings.c_iflag &= ~static_cast<tcflag_t>(INPCK);
    }

    // Only 5 to 8 data bits exist on a UART; other values keep the port's size.
    constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    if (dataBits >= 5 && dataBits <= 8) {
        settings.c_cflag = (settings.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | kSizes[dataBits - 5];
    }

    if (stopBits == 2) {
        settings.c_cflag |= CSTOPB;
    } else {
        settings.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    }
    return true;
}

void CSerialPort::ShowPortError(const char* failedStep) {
    const int error = errno;
    char reasonBuffer[256] = {};
    const char* reason = ErrorText(strerror_r(error, reasonBuffer, sizeof reasonBuffer), reasonBuffer);
    char text[kErrorBoxSize];
    std::snprintf(text, sizeof text, "WARNING:  %s Failed with the following error: \n%s\nPort: %d\n",
                  failedStep != nullptr ? failedStep : "", reason, m_nPortNumber);

    PortErrorSink sink;
    {
        std::lock_guard<std::mutex> lock(g_sinkMutex);
        sink = g_sink;
    }
    const std::string caption = "Application Error";
    if (sink) {
        sink(text, caption);
    } else {
        std::fprintf(stderr, "%s: %s", caption.c_str(), text);
    }
}

int CSerialPort::Transact(int portNumber, int baud, char parity, int dataBits, int stopBits,
                          int attempts, const std::uint8_t* request, int requestLength,
                          std::uint8_t* reply, int replyLength, int replyWaitMs, int emptyPolls) {
    m_nRun = 1;
    if (request == nullptr || reply == nullptr) {
        return -1;
    }
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (m_nRun == 0) {
            return -3;
        }
        ZeroReplyHead(reply, replyLength);
        if (!OpenAndSend(*this, portNumber, baud, parity, dataBits, stopBits, request,
                         requestLength, replyWaitMs)) {
            return -2;
        }
        int received = 0;
        const bool running = PollRead(*this, reply, received, replyLength, replyLength, emptyPolls);
        Close();
        const bool accepted = running && received == replyLength && replyLength > 2 &&
                              IsValidReplyFrame(reply, replyLength);
        if (FrameTraceOn()) {
            TraceReceived(SerialLinkText(portNumber), reply, received,
                          ClassifyReply(received, replyLength, accepted), replyLength);
        }
        if (!running) {
            return -3;
        }
        if (accepted) {
            return 0;
        }
    }
    return -3;
}

int CSerialPort::TransactVar(int portNumber, int baud, char parity, int dataBits, int stopBits,
                             int attempts, const std::uint8_t* request, int requestLength,
                             std::uint8_t* reply, int replyCapacity, int replyWaitMs,
                             int emptyPolls) {
    m_nRun = 1;
    if (request == nullptr || reply == nullptr) {
        return -1;
    }
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (m_nRun == 0) {
            return -3;
        }
        ZeroReplyHead(reply, replyCapacity);
        if (!OpenAndSend(*this, portNumber, baud, parity, dataBits, stopBits, request,
                         requestLength, replyWaitMs)) {
            return -2;
        }
        int received = 0;
        // What the attempt read, for the trace; the head alone until the count is known.
        const auto traceReply = [&](int frameLength, bool accepted) {
            if (FrameTraceOn()) {
                TraceReceived(SerialLinkText(portNumber), reply, received,
                              ClassifyReply(received, frameLength, accepted), frameLength);
            }
        };
        if (!PollRead(*this, reply, received, kHeadLength, replyCapacity, emptyPolls)) {
            Close();
            traceReply(kHeadLength, false);
            return -3;
        }
        if (received < kHeadLength) {
            Close();
            traceReply(kHeadLength, false);
            continue;
        }
        const int total = FrameLengthFromCount(reply[4]);
        if (total > replyCapacity) {
            // Announces more than the buffer holds: such a reply cannot be
            // accepted, so the attempt fails at once instead of reading on.
            Close();
            if (FrameTraceOn()) {
                TraceReceived(SerialLinkText(portNumber), reply, received, ReplyCheck::Oversize,
                              replyCapacity);
            }
            continue;
        }
        SleepMs(kChunkSleepMs);
        const bool running = PollRead(*this, reply, received, total, total, emptyPolls);
        Close();
        const bool accepted =
            running && received >= total && total > 2 && IsValidReplyFrame(reply, total);
        traceReply(total, accepted);
        if (!running) {
            return -3;
        }
        if (accepted) {
            return total;
        }
    }
    return -3;
}

int SerialTransact(int replyWaitMs, int comNumber, const std::uint8_t* request, int requestLength,
                   std::uint8_t* reply, int replyLength, int attempts) {
    std::lock_guard<std::mutex> exchange(g_sharedExchangeMutex);
    CSerialPort* port = EnsureSharedPort();
    return port->Transact(comNumber, 9600, 'n', 8, 1, attempts, request, requestLength, reply,
                          replyLength, replyWaitMs, kChannelEmptyPolls);
}

int SerialTransactVar(int comNumber, const std::uint8_t* request, std::uint8_t* reply,
                      int replyCapacity, int replyWaitMs, int attempts) {
    constexpr int kRequestLength = 7;
    std::lock_guard<std::mutex> exchange(g_sharedExchangeMutex);
    CSerialPort* port = EnsureSharedPort();
    return port->TransactVar(comNumber, 9600, 'n', 8, 1, attempts, request, kRequestLength, reply,
                             replyCapacity, replyWaitMs, kChannelEmptyPolls);
}

void ReleaseSharedPort() {
    std::scoped_lock lock(g_sharedExchangeMutex, g_csSharedPort);
    delete g_pSharedPort.exchange(nullptr, std::memory_order_acq_rel);
}

}  // namespace ravex::link
