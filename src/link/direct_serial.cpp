#include "link/direct_serial.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "protocol/frame.h"
#include "link/frame_trace.h"
#include "link/serial_port.h"

namespace ravex::link {

using namespace ravex::protocol;

namespace {

constexpr int kRequestLength = 7;
constexpr int kWriteWaitMs = 500;
constexpr int kReadWaitMs = 1000;

int WaitingBytes(int fd) {
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) != 0 || waiting < 0) {
        return 0;
    }
    return waiting;
}

// Reads `count` bytes that are already reported waiting; should the line still
// come up short, waits for the rest up to `waitMs` in all.
int ReadWaiting(int fd, std::uint8_t* buffer, int count, int waitMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    int done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, buffer + done, static_cast<std::size_t>(count - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            break;
        }
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0 || (p.revents & POLLIN) == 0) {
            break;
        }
    }
    return done;
}

void ConfigureLine(int fd) {
    // Only the line format is ours; every other setting stays as the port had it,
    // except that the line must be binary or frames would be translated.
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) {
        return;
    }
    CSerialPort::ApplyLineSettings(settings, 9600, 'N', 8, 1);
    MakeBinaryLine(settings);
    settings.c_cflag |= CLOCAL | CREAD;
    (void)tcsetattr(fd, TCSANOW, &settings);
}

}  // namespace

int DirectSerialTransact(std::uint8_t* reply, int comNumber, const std::uint8_t* request,
                         int replyLength, int replyWaitMs, bool anyLength, int* bytesRead,
                         int attempts) {
    if (bytesRead != nullptr) {
        *bytesRead = 0;
    }
    if (comNumber == 0 || reply == nullptr || request == nullptr) {
        return 0;
    }
    const int fd = OpenExclusiveDevice(comNumber);
    if (fd < 0) {
        return 0;
    }
    // Queue sizes have no counterpart on a tty; the kernel sizes its buffers.
    ConfigureLine(fd);
    (void)tcflush(fd, TCIOFLUSH);

    bool ok = false;
    for (int attempt = 0; attempt < attempts && !ok; ++attempt) {
        std::memset(reply, 0, static_cast<std::size_t>(std::clamp(replyLength, 0, 4)));
        const int written = WriteAll(fd, request, kRequestLength, kWriteWaitMs);
        if (FrameTraceOn()) {
            TraceSent(SerialLinkText(comNumber), request, written, kRequestLength);
        }
        if (replyWaitMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(replyWaitMs));
        }
        int n = 0;
        const int waiting = WaitingBytes(fd);
        if (waiting > 0 && replyLength > 0) {
            n = ReadWaiting(fd, reply, std::min(replyLength, waiting), kReadWaitMs);
        }
        // What is left in the queue stays there for the next attempt's read.
        ok = anyLength ? IsValidReplyFrame(reply, n)
                       : n == replyLength && IsValidReplyFrame(reply, replyLength);
        if (FrameTraceOn()) {
            // Any length: the check was made on what arrived; a reply is short
            // when its count byte announces more than that, or its head is missing.
            int frameLength = replyLength;
            if (anyLength) {
                frameLength = ok                ? n
                              : n < kHeadLength ? kHeadLength
                                                : std::max(n, FrameLengthFromCount(reply[4]));
            }
            // A count byte that announces more than the buffer holds is the
            // reply's fault, not the line's: the read stopped at the buffer.
            const bool oversize = anyLength && !ok && frameLength > replyLength;
            TraceReceived(SerialLinkText(comNumber), reply, n,
                          oversize ? ReplyCheck::Oversize : ClassifyReply(n, frameLength, ok),
                          oversize ? replyLength : frameLength);
        }
        if (ok && bytesRead != nullptr) {
            *bytesRead = n;
        }
    }
    CloseExclusiveDevice(fd);
    return ok ? 1 : 0;
}

}  // namespace ravex::link
