/*
 * Runs simulated loggers on a background thread that serves a pseudo-terminal and loopback TCP
 * connections from one ppoll loop. Bytes read from a channel gather in its input buffer, are cut
 * into request frames, answered from the logger states, altered by the fault in force and queued
 * as timed pieces, which the next pass of the loop writes out. Start opens the descriptors before
 * the thread exists and Stop joins the thread before closing them, so channels need no lock.
 * Logger states, faults, request counts and the request log are shared with callers under one
 * mutex.
 */
#include "sim/logger_simulator.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "protocol/frame.h"
#include "sim/logger_responder.h"

namespace ravex::sim {

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// Reads errno when called, so build the message before any cleanup call can overwrite it.
std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// Resets the descriptor to -1, so a second call does nothing; Run also finds the channels to erase
// by this value.
void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Takes a well-formed request, which has at least seven bytes, so both indexes exist. The answer
// tells Corrupt whether the reply's data size takes two bytes or one.
bool IsBulkReply(const Bytes& request) {
    const auto command = request[2];
    return (command == protocol::ToByte(protocol::CommandCode::ReadHistoryRecords) && request[4] == 2) ||
           command == protocol::ToByte(protocol::CommandCode::ReadLabelHistory);
}

// Recomputes the last byte over all bytes before it, so that a deliberate change elsewhere does
// not also show up as a checksum error.
void Resum(Bytes& frame) {
    if (!frame.empty()) {
        frame.back() = protocol::ComputeFrameChecksum(frame.data(), static_cast<int>(frame.size()) - 1);
    }
}

// `count` bytes of noise from a fixed seed, so that a failing run can be repeated.
Bytes Noise(int count) {
    Bytes noise(static_cast<std::size_t>(count));
    // The state must not be zero: the shifts and xors below would keep it zero and every noise
    // byte would be 0.
    std::uint32_t x = 0x9E3779B9u;
    for (auto& b : noise) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return noise;
}

// The reply as the fault leaves it. A longer reply stays a well-formed frame
// (extra zero data bytes, count and checksum adjusted) so that only its length
// is wrong; a shorter one is cut off at the end. A flood replaces it whole.
Bytes Corrupt(Bytes reply, const Fault& f, bool bulk) {
    if (f.floodBytes > 0) {
        return Noise(f.floodBytes);
    }
    // The steps below index from the end (size - 2), so a reply too short for that passes
    // unchanged.
    if (reply.size() < 3) {
        return reply;
    }
    if (f.lengthDelta > 0) {
        // Inserted before the last two bytes, so the end mark and the checksum keep their places.
        reply.insert(reply.end() - 2, static_cast<std::size_t>(f.lengthDelta), 0);
        // A bulk reply holds its data size as 16 bits, low byte first, at offsets 4 and 5; other
        // replies hold it in the single byte at offset 4. With a delta of 3, a size of 10 becomes
        // 13 either way.
        if (bulk && reply.size() >= 6) {
            const auto size = static_cast<std::uint16_t>(protocol::GetLe16(&reply[4]) + f.lengthDelta);
            protocol::PutLe16(&reply[4], size);
        } else if (reply.size() >= 5) {
            reply[4] = static_cast<std::uint8_t>(reply[4] + f.lengthDelta);
        }
        Resum(reply);
    }
    if (f.badStartByte) {
        reply[0] = protocol::kRequestStart;
        Resum(reply);
    }
    if (f.badEndMark) {
        reply[reply.size() - 2] = static_cast<std::uint8_t>(protocol::kEndMark + 1);
        Resum(reply);
    }
    // Comes after every Resum, because a later one would put the right checksum back.
    if (f.badChecksum) {
        reply.back() = static_cast<std::uint8_t>(reply.back() + 1);
    }
    // Cutting comes last, on the finished frame, so the checksum and end mark go first: a delta of
    // -2 on a 12-byte reply leaves 10 bytes without either. The cut is capped at the reply's size,
    // so a larger delta leaves an empty reply.
    if (f.lengthDelta < 0) {
        const auto cut = std::min(reply.size(), static_cast<std::size_t>(-f.lengthDelta));
        reply.resize(reply.size() - cut);
    }
    return reply;
}

// A run of reply bytes with one pause before it. It may hold no bytes, in which case Pump waits
// out the pause and drops it.
struct Piece {
    Bytes bytes;
    int waitMs = 0;  // from the end of the piece before (or from now) to its first byte
};

// Cuts the reply at the stall point, then into the split sizes, with whatever is left as a last
// piece. Ten bytes with sizes 3 and 4, a gap of 50 and a delay of 200 give pieces of 3, 4 and 3
// bytes that wait 200, 50 and 50 ms.
std::vector<Piece> Schedule(Bytes reply, const Fault& f) {
    // A negative stall means none, and a stall at or past the end of the reply changes nothing.
    if (f.stallAfterBytes >= 0 && static_cast<std::size_t>(f.stallAfterBytes) < reply.size()) {
        reply.resize(static_cast<std::size_t>(f.stallAfterBytes));
    }
    std::vector<Piece> pieces;
    std::size_t at = 0;
    for (int size : f.splitSizes) {
        if (at >= reply.size()) {
            break;
        }
        // ParseFaultRule yields positive sizes only, but SetFault takes any Fault; a negative size
        // would turn into a huge unsigned one below.
        if (size <= 0) {
            continue;
        }
        const auto n = std::min(reply.size() - at, static_cast<std::size_t>(size));
        pieces.push_back({Bytes(reply.begin() + static_cast<std::ptrdiff_t>(at),
                                reply.begin() + static_cast<std::ptrdiff_t>(at + n)),
                          pieces.empty() ? 0 : f.splitGapMs});
        at += n;
    }
    // Also taken when no piece was made, even for an empty reply, so that front() below has
    // something to refer to.
    if (at < reply.size() || pieces.empty()) {
        pieces.push_back({Bytes(reply.begin() + static_cast<std::ptrdiff_t>(at), reply.end()),
                          pieces.empty() ? 0 : f.splitGapMs});
    }
    pieces.front().waitMs += std::max(0, f.delayMs);
    return pieces;
}

// One end the simulator talks on: the pty master or one TCP connection.
struct Channel {
    Link link = Link::Serial;
    int fd = -1;
    // True only for the pty with a positive serialBytesPerSecond; TCP sends a piece as fast as the
    // socket takes it.
    bool paced = false;
    // Marks the channel for removal. Run closes and erases it at the start of its next pass, so
    // references in use during the current one stay valid.
    bool dead = false;
    bool peerDoneSending = false;  // TCP: end of stream read; replies still owed go out first

    // Bytes not yet framed. After FrameInput it is empty or begins with the request start byte.
    Bytes input;
    // Time of the latest read that brought bytes; the age of a partial frame is measured from
    // here.
    Clock::time_point lastInput{};

    std::deque<Piece> output;
    // Bytes of the front piece already written, as pacing or a short write can spread a piece over
    // several calls.
    std::size_t sentOfFront = 0;
    // False until Pump first looks at the front piece and turns its waitMs into the fixed time
    // frontReadyAt.
    bool frontArmed = false;
    Clock::time_point frontReadyAt{};
    // When the simulated line has finished carrying the bytes written so far.
    Clock::time_point nextPacedWrite{};
    bool waitingForRoom = false;  // EAGAIN: wait for POLLOUT
    Clock::time_point ignoreHangupUntil{};
};

}  // namespace

struct LoggerSimulator::Impl {
    // Set in the constructor and not changed after that, so the thread and callers read it without
    // the lock.
    Options options;

    mutable std::mutex mutex;  // everything below up to the thread part
    std::vector<LoggerState> loggers;  // [0]: the constructor's; never empty
    std::map<std::uint8_t, Fault> commandFaults;
    std::optional<Fault> allFault;
    // Requests seen per command code since a fault was last set for it or cleared; compared with
    // answerFromRequest.
    std::map<std::uint8_t, int> requestCounts;
    // Every well-formed request in order of arrival, including those a fault leaves unanswered.
    std::vector<ReceivedRequest> requests;

    // Set by Start, read-only while the thread runs.
    std::string ptyPath;
    std::string linkPath;
    std::uint16_t tcpPort = 0;
    int master = -1;
    int slaveKeeper = -1;
    int listener = -1;
    // An eventfd that Stop writes to; without it a ppoll with no deadline would not notice
    // stopRequested.
    int wakeFd = -1;
    std::thread thread;
    std::atomic<bool> stopRequested{false};
    // Counts connections accepted so far and does not go down when one closes. Atomic because
    // callers read it without the lock.
    std::atomic<int> tcpConnections{0};
    bool running = false;

    // Owned by the thread.
    std::vector<std::unique_ptr<Channel>> channels;

    bool OpenListener(std::string* error);
    bool OpenPty(std::string* error);
    bool PublishLink(std::string* error);
    void CloseAll();
    void Run();
    void ReadInput(Channel& ch, Clock::time_point now);
    void FrameInput(Channel& ch);
    void DropStalePartial(Channel& ch, Clock::time_point now);
    void HandleRequest(Channel& ch, Bytes frame);

    // Under the lock.
    bool SharedLine() const { return options.sharedLine || loggers.size() > 1; }
    LoggerState* Find(int address);
    bool TakesAnotherLoggersAddress(std::size_t index, const Bytes& frame) const;
    void UndoAddressClash(std::size_t index, std::uint8_t before);
    std::optional<Bytes> Dispatch(const Bytes& frame);
    void Pump(Channel& ch, Clock::time_point now);
    void AcceptConnections();
    std::optional<Clock::time_point> NextDeadline(const Channel& ch) const;
};

// Listens on the loopback address only, and leaves listener closed again if bind or listen fails.
bool LoggerSimulator::Impl::OpenListener(std::string* error) {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        if (error) *error = ErrnoText("socket");
        return false;
    }
    // Lets a restarted simulator bind the same port while connections of the previous run are
    // still in TIME_WAIT.
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(options.tcpPort);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 16) != 0) {
        if (error) *error = ErrnoText("cannot listen on 127.0.0.1:" + std::to_string(options.tcpPort));
        CloseFd(listener);
        return false;
    }
    // With a requested port of 0 the system picks a free one, so the real number has to be read
    // back.
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    tcpPort = ntohs(addr.sin_port);
    return true;
}

// Opens the master for the simulator and names the slave for the program under test. On failure it
// returns with descriptors still open; Start then calls CloseAll.
bool LoggerSimulator::Impl::OpenPty(std::string* error) {
    // O_NOCTTY keeps the terminal from becoming the process's controlling terminal.
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) {
        if (error) *error = ErrnoText("posix_openpt");
        return false;
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        if (error) *error = ErrnoText("grantpt/unlockpt");
        return false;
    }
    char name[128];
    if (::ptsname_r(master, name, sizeof name) != 0) {
        if (error) *error = ErrnoText("ptsname");
        return false;
    }
    ptyPath = name;
    // Holding the slave open keeps the master from seeing a hang-up (and
    // spinning on POLLHUP/EIO) while the program has its port closed.
    slaveKeeper = ::open(ptyPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slaveKeeper < 0) {
        if (error) *error = ErrnoText("open " + ptyPath);
        return false;
    }
    // Raw mode stops the line discipline from echoing bytes, translating line ends or acting on
    // control characters, all of which would alter binary frames.
    termios raw{};
    if (::tcgetattr(slaveKeeper, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::cfsetspeed(&raw, B9600);
        ::tcsetattr(slaveKeeper, TCSANOW, &raw);
    }
    return true;
}

// Makes the comN name in portDir lead to the pty, for example ports/com3 for comNumber 3. Needs
// ptyPath, so OpenPty has to run first.
bool LoggerSimulator::Impl::PublishLink(std::string* error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(options.portDir, ec);
    if (ec || !fs::is_directory(options.portDir, ec)) {
        if (error) {
            *error = "cannot create port directory " + options.portDir + ": " +
                     (ec ? ec.message() : std::string("not a directory"));
        }
        return false;
    }
    linkPath = (fs::path(options.portDir) / ("com" + std::to_string(options.comNumber))).string();
    // lstat looks at the link itself; stat would follow it and fail on a stale link whose pty is
    // gone.
    struct stat st {};
    if (::lstat(linkPath.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        // Not ours to delete: only a (stale) link is replaced.
        if (error) *error = linkPath + " exists and is not a symbolic link";
        // An empty linkPath tells CloseAll that there is no link to remove.
        linkPath.clear();
        return false;
    }
    // A fresh link renamed over the old one: the name never goes missing.
    const std::string temp = linkPath + ".tmp" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    // symlink cannot replace an existing name but rename can, in one step. The process id in the
    // temporary name keeps two simulators from using the same one.
    if (::symlink(ptyPath.c_str(), temp.c_str()) != 0 || ::rename(temp.c_str(), linkPath.c_str()) != 0) {
        if (error) *error = ErrnoText("cannot create " + linkPath);
        ::unlink(temp.c_str());
        linkPath.clear();
        return false;
    }
    return true;
}

// Must not run while the thread does: Start calls it before creating the thread, Stop after
// joining it.
void LoggerSimulator::Impl::CloseAll() {
    for (auto& ch : channels) {
        // The serial channel's fd is the same number as master, which is closed below; closing it
        // here too would close that number twice.
        if (ch->link == Link::Tcp) {
            CloseFd(ch->fd);
        }
    }
    channels.clear();
    if (!linkPath.empty()) {
        // Remove the link only while it still leads to this pty.
        char target[256];
        // readlink adds no terminator, so the string is built from the returned length. A
        // different target means another pty has since taken over the name.
        const auto n = ::readlink(linkPath.c_str(), target, sizeof target - 1);
        if (n >= 0 && std::string(target, static_cast<std::size_t>(n)) == ptyPath) {
            ::unlink(linkPath.c_str());
        }
    }
    CloseFd(slaveKeeper);
    CloseFd(master);
    CloseFd(listener);
    CloseFd(wakeFd);
}

// Takes every queued connection; the non-blocking listener ends the loop with an error once none
// is left.
void LoggerSimulator::Impl::AcceptConnections() {
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;  // EAGAIN, or a connection that went away before we took it
        }
        // Without TCP_NODELAY the kernel could hold back small writes and join them, which would
        // blur the split sizes and gaps a fault asks for.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto ch = std::make_unique<Channel>();
        ch->link = Link::Tcp;
        ch->fd = fd;
        // Growing the vector moves only the unique_ptrs, so the Channel pointers Run holds in
        // polled stay valid.
        channels.push_back(std::move(ch));
        ++tcpConnections;
    }
}

// Reads until the descriptor has nothing more, then frames what came in. Bytes that arrived just
// before an end of stream are therefore still answered.
void LoggerSimulator::Impl::ReadInput(Channel& ch, Clock::time_point now) {
    std::uint8_t buffer[4096];
    for (;;) {
        const auto n = ::read(ch.fd, buffer, sizeof buffer);
        if (n > 0) {
            ch.input.insert(ch.input.end(), buffer, buffer + n);
            ch.lastInput = now;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        // 0: the peer closed (at least its sending side); any other error ends
        // the connection. The pty master only gets here on EIO, which the
        // slave keeper rules out.
        if (ch.link == Link::Tcp) {
            if (n == 0) {
                ch.peerDoneSending = true;
            } else {
                ch.dead = true;
            }
        }
        break;
    }
    FrameInput(ch);
}

// Hands each complete frame in the buffer to HandleRequest and keeps an unfinished tail for the
// next read. Each pass removes at least one byte or returns, so the loop ends.
void LoggerSimulator::Impl::FrameInput(Channel& ch) {
    auto& in = ch.input;
    for (;;) {
        // Drops everything before the first start byte, or the whole buffer if there is none.
        const auto start = std::find(in.begin(), in.end(), protocol::kRequestStart);
        in.erase(in.begin(), start);
        // Zero until five bytes are there. A count byte of 2 gives a length of 9, and nothing is
        // judged before all 9 have arrived.
        const int length = RequestFrameLength(in);
        if (length == 0 || in.size() < static_cast<std::size_t>(length)) {
            return;
        }
        const auto end = in.begin() + length;
        if (IsWellFormedRequest(std::span(in.data(), static_cast<std::size_t>(length)))) {
            // Copied out first, because erasing moves the remaining bytes over these.
            Bytes frame(in.begin(), end);
            in.erase(in.begin(), end);
            HandleRequest(ch, std::move(frame));
        } else {
            in.erase(in.begin());  // not a frame after all: look for the next start
        }
    }
}

// Gives up on a frame whose rest does not come. If a stray start byte with a large count precedes
// a complete request, the request is held back as supposed data until the timeout; dropping the
// stray byte then lets FrameInput find it.
void LoggerSimulator::Impl::DropStalePartial(Channel& ch, Clock::time_point now) {
    const auto timeout = std::chrono::milliseconds(std::max(1, options.partialFrameTimeoutMs));
    // lastInput does not change here, so once the timeout has passed the loop runs until the
    // buffer is empty.
    while (!ch.input.empty() && now - ch.lastInput >= timeout) {
        ch.input.erase(ch.input.begin());
        FrameInput(ch);
    }
}

// Logs the request, picks its fault, applies it to the loggers and queues the reply behind any
// still being sent on the channel.
void LoggerSimulator::Impl::HandleRequest(Channel& ch, Bytes frame) {
    std::optional<Bytes> reply;
    Fault fault;
    {
        std::lock_guard lock(mutex);
        requests.push_back({ch.link, frame});
        const auto command = frame[2];
        // A fault set for the command replaces the general one entirely; the two are not merged
        // here.
        if (const auto it = commandFaults.find(command); it != commandFaults.end()) {
            fault = it->second;
        } else if (allFault) {
            fault = *allFault;
        }
        // A fault that does not fit the request is swapped for a default one. The general fault
        // does not step in, so a bulk-only command fault also shields that command's other
        // requests from it.
        if ((fault.bulkOnly && !IsBulkReply(frame)) || (fault.onlyAddress && *fault.onlyAddress != frame[1])) {
            fault = Fault{};
        }
        // Counts every request for the command, whether or not the fault fits it. With
        // answerFromRequest at 3, requests 1 and 2 are swallowed and the third is answered.
        const int seen = ++requestCounts[command];
        // A swallowed request never reached the logger: nothing is applied.
        if (fault.noReply || seen < fault.answerFromRequest) {
            return;
        }
        // Runs before the reply is damaged, so a write takes effect even if its reply goes out
        // corrupted or cut short.
        reply = Dispatch(frame);
    }
    if (!reply) {
        return;
    }
    // Needs no lock: reply and fault are local by now, and the channel belongs to this thread.
    for (auto& piece : Schedule(Corrupt(std::move(*reply), fault, IsBulkReply(frame)), fault)) {
        ch.output.push_back(std::move(piece));
    }
}

// The pointer leads into the loggers vector, so use it only under the lock and before another
// logger is added.
LoggerState* LoggerSimulator::Impl::Find(int address) {
    for (auto& s : loggers) {
        if (s.address == address) return &s;
    }
    return nullptr;
}

// Finds a SetAddress request that would give two loggers one address. Dispatch skips it for that
// logger, which then neither changes nor answers. Setting a logger's own present address is no
// clash.
bool LoggerSimulator::Impl::TakesAnotherLoggersAddress(std::size_t index, const Bytes& frame) const {
    // Only with a data count of exactly 1 is frame[5] the new address; other counts are left for
    // RespondToRequest to judge.
    if (frame[2] != protocol::ToByte(protocol::CommandCode::SetAddress) || frame[4] != 1) {
        return false;
    }
    const std::uint8_t wanted = frame[5];
    for (std::size_t i = 0; i < loggers.size(); ++i) {
        if (i != index && loggers[i].address == wanted) return true;
    }
    return false;
}

// Puts the old address back if a caller's edit made it equal to another logger's; the other
// changes of that edit stay. With loggers 1 and 2, an edit that turns 2 into 1 ends with 2 again.
void LoggerSimulator::Impl::UndoAddressClash(std::size_t index, std::uint8_t before) {
    if (!SharedLine()) return;
    for (std::size_t i = 0; i < loggers.size(); ++i) {
        if (i != index && loggers[i].address == loggers[index].address) {
            loggers[index].address = before;
            return;
        }
    }
}

std::optional<Bytes> LoggerSimulator::Impl::Dispatch(const Bytes& frame) {
    // Read once, so all loggers reached by one broadcast run from the same PC time.
    const std::time_t now = std::time(nullptr);
    // A lone logger on a line that is not shared answers whatever address the request names.
    if (!SharedLine()) {
        return RespondToRequest(loggers.front(), frame, now);
    }
    const std::uint8_t to = frame[1];
    std::vector<std::size_t> order;
    // Address 0 reaches every logger, in ascending order of address. A SetAddress to 5 sent to
    // loggers 3 and 7 turns 3 into 5; 7 is then skipped because 5 is taken.
    if (to == 0) {
        order.resize(loggers.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::sort(order.begin(), order.end(),
                  [this](std::size_t a, std::size_t b) { return loggers[a].address < loggers[b].address; });
    } else {
        for (std::size_t i = 0; i < loggers.size(); ++i) {
            if (loggers[i].address == to) order.push_back(i);
        }
    }
    // Nobody at that address: silence, as on a real line.
    std::optional<Bytes> reply;
    for (const auto i : order) {
        if (TakesAnotherLoggersAddress(i, frame)) continue;
        auto answer = RespondToRequest(loggers[i], frame, now);
        // The first answer is the one sent; later loggers still apply the request.
        if (!reply) reply = std::move(answer);
    }
    return reply;
}

// Writes as much queued output as time, pace and the descriptor allow, then returns. NextDeadline
// tells Run when to call again.
void LoggerSimulator::Impl::Pump(Channel& ch, Clock::time_point now) {
    // At 960 bytes per second a chunk is 960 / 100 = 9 bytes. The floor of 1 keeps rates below 100
    // moving.
    const int rate = options.serialBytesPerSecond;
    // Small chunks of about 10 ms of line time keep the pace even.
    const std::size_t chunkSize = static_cast<std::size_t>(std::max(1, rate / 100));
    while (!ch.output.empty() && !ch.waitingForRoom && !ch.dead) {
        auto& piece = ch.output.front();
        // The wait starts when the piece reaches the front, which is when the one before it has
        // gone out in full.
        if (!ch.frontArmed) {
            ch.frontReadyAt = now + std::chrono::milliseconds(piece.waitMs);
            ch.frontArmed = true;
        }
        if (now < ch.frontReadyAt) {
            return;
        }
        const std::size_t remaining = piece.bytes.size() - ch.sentOfFront;
        std::size_t chunk = remaining;
        // An empty piece skips pacing and writing and is removed at the end of this pass.
        if (remaining > 0 && ch.paced) {
            if (now < ch.nextPacedWrite) {
                return;
            }
            chunk = std::min(remaining, chunkSize);
        }
        if (chunk > 0) {
            const auto* data = piece.bytes.data() + ch.sentOfFront;
            // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising
            // SIGPIPE, which by default ends the process.
            const auto n = ch.link == Link::Tcp ? ::send(ch.fd, data, chunk, MSG_NOSIGNAL)
                                                : ::write(ch.fd, data, chunk);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    ch.waitingForRoom = true;
                    return;
                }
                // A TCP connection ends on a write error. The pty has to stay for later requests,
                // so only its queued output is thrown away.
                if (ch.link == Link::Tcp) {
                    ch.dead = true;
                } else {
                    ch.output.clear();
                    ch.sentOfFront = 0;
                    ch.frontArmed = false;
                }
                return;
            }
            ch.sentOfFront += static_cast<std::size_t>(n);
            if (ch.paced) {
                const auto lineTime = std::chrono::nanoseconds(
                    static_cast<std::int64_t>(n) * 1'000'000'000LL / rate);
                // Continuous output keeps its own schedule, so late wake-ups do
                // not add up to a slower line; after a pause it starts from now.
                constexpr auto kResumeAfter = std::chrono::milliseconds(20);
                // Nine bytes at 960 per second take 9.375 ms. If this write came 3 ms late, the
                // next is still timed from when this one was due; if more than 20 ms late, from
                // now.
                const auto from =
                    now - ch.nextPacedWrite > kResumeAfter ? now : ch.nextPacedWrite;
                ch.nextPacedWrite = from + lineTime;
            }
        }
        // After a short or paced write the piece stays in front and sentOfFront marks where to go
        // on.
        if (ch.sentOfFront == piece.bytes.size()) {
            ch.output.pop_front();
            ch.sentOfFront = 0;
            ch.frontArmed = false;
        }
    }
}

// Gives the earliest time at which Pump, DropStalePartial or the hang-up pause has something to
// do. Its conditions must match theirs, or ppoll would sleep past the moment or wake for nothing.
std::optional<Clock::time_point> LoggerSimulator::Impl::NextDeadline(const Channel& ch) const {
    std::optional<Clock::time_point> at;
    auto consider = [&at](Clock::time_point t) {
        if (!at || t < *at) at = t;
    };
    // A channel waiting for room is woken by POLLOUT, not by time; a deadline here would make the
    // loop spin.
    if (!ch.output.empty() && !ch.waitingForRoom) {
        // The wait of an unarmed piece has not started, so Pump has to run at once to start it.
        if (!ch.frontArmed) {
            consider(Clock::now());
        } else {
            consider(ch.paced ? std::max(ch.frontReadyAt, ch.nextPacedWrite) : ch.frontReadyAt);
        }
    }
    if (!ch.input.empty()) {
        consider(ch.lastInput + std::chrono::milliseconds(std::max(1, options.partialFrameTimeoutMs)));
    }
    // The channel is not polled during this pause, so a timed wake-up is needed to take it back
    // in.
    if (ch.link == Link::Serial && ch.ignoreHangupUntil > Clock::now()) {
        consider(ch.ignoreHangupUntil);
    }
    return at;
}

// Each pass drops stale input, writes what is due, removes dead channels, sleeps in ppoll and then
// handles events. Replies queued while handling events are written at the start of the next pass.
void LoggerSimulator::Impl::Run() {
    std::vector<pollfd> fds;
    std::vector<Channel*> polled;
    while (!stopRequested.load()) {
        auto now = Clock::now();
        for (auto& ch : channels) {
            DropStalePartial(*ch, now);
            Pump(*ch, now);
        }
        for (auto& ch : channels) {
            // The peer has closed its sending side and has been sent everything owed, so the
            // connection can go.
            if (ch->peerDoneSending && ch->output.empty()) {
                ch->dead = true;
            }
            if (ch->dead) {
                CloseFd(ch->fd);
            }
        }
        // Channels are erased only here, before polled is filled, so its pointers hold for the
        // whole pass.
        std::erase_if(channels, [](const auto& ch) { return ch->fd < 0; });

        if (slaveKeeper >= 0) {
            // A pty keeps TIOCEXCL after its last user closes it (the master
            // holds the tty), unlike a serial device; without this the
            // program's next open of an exclusive port would fail with EBUSY.
            ::ioctl(slaveKeeper, TIOCNXCL);
        }

        // Wake for the earliest scheduled write or stale partial frame; with a
        // pty, at least every 50 ms for the exclusivity reset above.
        std::optional<Clock::time_point> deadline;
        if (slaveKeeper >= 0) {
            deadline = now + std::chrono::milliseconds(50);
        }
        for (const auto& ch : channels) {
            if (const auto t = NextDeadline(*ch); t && (!deadline || *t < *deadline)) {
                deadline = t;
            }
        }

        fds.clear();
        polled.clear();
        // fds and polled are filled in step, with null for the entries that are not channels, so
        // one index serves both.
        fds.push_back({wakeFd, POLLIN, 0});
        polled.push_back(nullptr);
        if (listener >= 0) {
            fds.push_back({listener, POLLIN, 0});
            polled.push_back(nullptr);
        }
        for (auto& ch : channels) {
            if (ch->link == Link::Serial && ch->ignoreHangupUntil > now) {
                continue;
            }
            // After the end of the stream POLLIN would be ready all the time and the loop would
            // spin. Hang-ups and errors are reported even when no events are asked for.
            short events = ch->peerDoneSending ? 0 : POLLIN;
            if (ch->waitingForRoom) events |= POLLOUT;
            fds.push_back({ch->fd, events, 0});
            polled.push_back(ch.get());
        }

        timespec timeout{};
        timespec* timeoutPtr = nullptr;
        if (deadline) {
            // A deadline already past becomes a zero wait, so ppoll only checks and returns.
            // Without a deadline the timeout pointer stays null and ppoll waits for an event.
            const auto wait = std::max<Clock::duration>(Clock::duration::zero(), *deadline - Clock::now());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
            // A wait of 1.5 s is split into 1 second and 500,000,000 nanoseconds.
            timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000LL);
            timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000LL);
            timeoutPtr = &timeout;
        }
        const int ready = ::ppoll(fds.data(), fds.size(), timeoutPtr, nullptr);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Taken again because ppoll may have slept; lastInput would otherwise carry a time from
        // before the wait.
        now = Clock::now();
        for (std::size_t i = 0; i < fds.size(); ++i) {
            const auto revents = fds[i].revents;
            if (revents == 0) continue;
            if (fds[i].fd == wakeFd) {
                std::uint64_t value = 0;
                // Reading resets the eventfd's counter; the loop condition then looks at
                // stopRequested.
                [[maybe_unused]] const auto n = ::read(wakeFd, &value, sizeof value);
                continue;
            }
            if (fds[i].fd == listener) {
                AcceptConnections();
                continue;
            }
            Channel& ch = *polled[i];
            // There is room again, so Pump may go on writing in the next pass.
            if (revents & POLLOUT) {
                ch.waitingForRoom = false;
            }
            if (revents & (POLLIN | POLLHUP | POLLERR)) {
                if (ch.link == Link::Serial && !(revents & POLLIN)) {
                    // Should not happen while the keeper holds the slave; back
                    // off instead of spinning on the hang-up.
                    ch.ignoreHangupUntil = now + std::chrono::milliseconds(50);
                    continue;
                }
                // A hang-up with data still to read falls through to ReadInput first; with none
                // left, the connection and its queued replies are dropped.
                if (ch.link == Link::Tcp && (revents & (POLLHUP | POLLERR)) && !(revents & POLLIN)) {
                    ch.dead = true;
                    continue;
                }
                if (!ch.peerDoneSending) {
                    ReadInput(ch, now);
                }
            }
        }
    }
}

namespace {

// Accepts an optional sign followed by digits only. out is written only on success, so a failed
// parse leaves the field as it was.
bool ParseInt(const std::string& text, long min, long max, int& out) {
    if (text.empty()) return false;
    std::size_t i = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return false;
    long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
        // Stops long inputs before the multiplication can overflow. The cap lies above every limit
        // that ParseFaultRule passes.
        if (value > 100'000'000L) return false;
    }
    if (negative) value = -value;
    if (value < min || value > max) return false;
    out = static_cast<int>(value);
    return true;
}

// Keeps empty parts: "a,,b" gives three, and an empty text gives one empty part. A rule with
// nothing after the colon is thus refused as a malformed item.
std::vector<std::string> SplitOn(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

}  // namespace

// Reads rules such as "1A:split=3/4,gap=50", which gives command 26, sizes 3 and 4 and a gap of 50
// ms. For the target "all" the command stays unset. The first bad item ends the parse and no
// partial rule is returned.
std::optional<FaultRule> ParseFaultRule(const std::string& rule, std::string* error) {
    auto fail = [error, &rule](const std::string& why) -> std::optional<FaultRule> {
        if (error) *error = "bad fault \"" + rule + "\": " + why;
        return std::nullopt;
    };
    const auto colon = rule.find(':');
    if (colon == std::string::npos) {
        return fail("expected TARGET:ITEM[,ITEM...]");
    }
    FaultRule result;
    std::string target = rule.substr(0, colon);
    if (target != "all") {
        // Longer than two characters, so a bare "0x" keeps its x and fails the digit check below.
        if (target.size() > 2 && target[0] == '0' && (target[1] == 'x' || target[1] == 'X')) {
            target = target.substr(2);
        }
        // One or two hex digits keep stoi from throwing and the result within 0 to 255.
        if (target.empty() || target.size() > 2 ||
            target.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            return fail("target must be all or a command code in hex");
        }
        result.command = static_cast<std::uint8_t>(std::stoi(target, nullptr, 16));
    }
    auto& f = result.fault;
    for (const auto& item : SplitOn(rule.substr(colon + 1), ',')) {
        const auto eq = item.find('=');
        const std::string name = item.substr(0, eq);
        // Without an equals sign the value is empty, which ParseInt refuses, so "delay" alone is
        // malformed.
        const std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
        const bool hasValue = eq != std::string::npos;
        constexpr long kMaxMs = 3'600'000;
        // The number items do their work in the condition, where ParseInt stores into the field,
        // so their branches are empty. A value out of range fails every condition and ends in the
        // last else.
        if (name == "noreply" && !hasValue) {
            f.noReply = true;
        } else if (name == "checksum" && !hasValue) {
            f.badChecksum = true;
        } else if ((name == "endmark" || name == "end") && !hasValue) {
            f.badEndMark = true;
        } else if (name == "start" && !hasValue) {
            f.badStartByte = true;
        } else if (name == "bulk" && !hasValue) {
            f.bulkOnly = true;
        } else if (name == "delay" && ParseInt(value, 0, kMaxMs, f.delayMs)) {
        } else if (name == "from" && ParseInt(value, 1, 1'000'000, f.answerFromRequest)) {
        } else if (name == "gap" && ParseInt(value, 0, kMaxMs, f.splitGapMs)) {
        } else if (name == "stall" && ParseInt(value, 0, 1'000'000, f.stallAfterBytes)) {
        } else if (name == "flood" && ParseInt(value, 1, 64'000'000, f.floodBytes)) {
        } else if (name == "length" && ParseInt(value, -100'000, 100'000, f.lengthDelta) &&
                   f.lengthDelta != 0) {
        } else if (name == "split" && hasValue) {
            // A second split item replaces the sizes of the first instead of adding to them.
            f.splitSizes.clear();
            for (const auto& part : SplitOn(value, '/')) {
                int size = 0;
                if (!ParseInt(part, 1, 1'000'000, size)) {
                    return fail("split sizes are positive numbers separated by /");
                }
                f.splitSizes.push_back(size);
            }
        } else {
            return fail("unknown or malformed item \"" + item + "\"");
        }
    }
    return result;
}

// Lays one fault over another. A field counts as set when it differs from its default, so merging
// cannot turn a field back: a delay of 200 stays if the other fault has the default delay. Split
// sizes are replaced as a whole.
void MergeFault(Fault& into, const Fault& from) {
    const Fault none;
    if (from.noReply) into.noReply = true;
    if (from.delayMs != none.delayMs) into.delayMs = from.delayMs;
    if (from.answerFromRequest != none.answerFromRequest) into.answerFromRequest = from.answerFromRequest;
    if (from.badChecksum) into.badChecksum = true;
    if (from.badEndMark) into.badEndMark = true;
    if (from.badStartByte) into.badStartByte = true;
    if (from.lengthDelta != none.lengthDelta) into.lengthDelta = from.lengthDelta;
    if (!from.splitSizes.empty()) into.splitSizes = from.splitSizes;
    if (from.splitGapMs != none.splitGapMs) into.splitGapMs = from.splitGapMs;
    if (from.stallAfterBytes != none.stallAfterBytes) into.stallAfterBytes = from.stallAfterBytes;
    if (from.floodBytes != none.floodBytes) into.floodBytes = from.floodBytes;
    if (from.bulkOnly) into.bulkOnly = true;
    if (from.onlyAddress) into.onlyAddress = from.onlyAddress;
}

// Opens nothing yet. The state given here becomes loggers[0], which the calls without an address
// work on.
LoggerSimulator::LoggerSimulator(Options options, LoggerState state) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    impl_->loggers.push_back(std::move(state));
}

// The thread uses *impl_, so it has to be joined before that is destroyed.
LoggerSimulator::~LoggerSimulator() { Stop(); }

// Opens everything that is asked for before the thread starts; if a step fails, what was opened is
// closed again and no thread exists. Calling it while running changes nothing and returns true.
bool LoggerSimulator::Start(std::string* error) {
    auto& d = *impl_;
    if (d.running) {
        return true;
    }
    // Stop leaves the flag set, and a restarted thread would end at once without this.
    d.stopRequested = false;
    d.wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (d.wakeFd < 0) {
        if (error) *error = ErrnoText("eventfd");
        return false;
    }
    if (d.options.serveTcp && !d.OpenListener(error)) {
        d.CloseAll();
        return false;
    }
    if (!d.options.portDir.empty()) {
        if (!d.OpenPty(error) || !d.PublishLink(error)) {
            // CloseAll compares the link's target with ptyPath, so the path may be cleared only
            // afterwards.
            d.CloseAll();
            d.ptyPath.clear();
            d.tcpPort = 0;
            return false;
        }
        auto ch = std::make_unique<Channel>();
        ch->link = Link::Serial;
        ch->fd = d.master;
        // Pump divides by the rate for paced channels, so a rate of zero or less must leave pacing
        // off.
        ch->paced = d.options.serialBytesPerSecond > 0;
        d.channels.push_back(std::move(ch));
    }
    d.running = true;
    d.thread = std::thread([&d] { d.Run(); });
    return true;
}

void LoggerSimulator::Stop() {
    auto& d = *impl_;
    if (!d.running) {
        return;
    }
    // Set before the write, so that the thread sees it as soon as it is woken.
    d.stopRequested = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(d.wakeFd, &one, sizeof one);
    // Waits until the thread has left Run; only then may its descriptors and channels be closed.
    d.thread.join();
    d.CloseAll();
    d.running = false;
}

bool LoggerSimulator::Running() const { return impl_->running; }

std::string LoggerSimulator::PtyPath() const { return impl_->ptyPath; }

// Built from the options rather than linkPath, so it gives the name before Start as well; empty
// without a port directory.
std::string LoggerSimulator::ComLinkPath() const {
    const auto& o = impl_->options;
    if (o.portDir.empty()) {
        return {};
    }
    return (std::filesystem::path(o.portDir) / ("com" + std::to_string(o.comNumber))).string();
}

std::uint16_t LoggerSimulator::TcpPort() const { return impl_->tcpPort; }

// The callback runs with the mutex held, which is not recursive, so it must not call this object's
// other locking methods. The thread cannot answer requests until it returns.
void LoggerSimulator::WithState(const std::function<void(LoggerState&)>& f) {
    std::lock_guard lock(impl_->mutex);
    const auto before = impl_->loggers.front().address;
    f(impl_->loggers.front());
    impl_->UndoAddressClash(0, before);
}

LoggerState LoggerSimulator::StateCopy() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->loggers.front();
}

bool LoggerSimulator::Serve(LoggerState state) {
    // Address 0 means every logger on a shared line, so no logger may be served under it.
    if (state.address == 0) {
        return false;
    }
    std::lock_guard lock(impl_->mutex);
    // A state with a known address replaces that logger. Adding a second logger makes the line
    // shared, and from then on requests to unknown addresses get no reply.
    if (LoggerState* served = impl_->Find(state.address)) {
        *served = std::move(state);
    } else {
        impl_->loggers.push_back(std::move(state));
    }
    return true;
}

std::vector<int> LoggerSimulator::Addresses() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<int> out;
    for (const auto& s : impl_->loggers) out.push_back(s.address);
    std::sort(out.begin(), out.end());
    return out;
}

bool LoggerSimulator::WithState(int address, const std::function<void(LoggerState&)>& f) {
    std::lock_guard lock(impl_->mutex);
    LoggerState* s = impl_->Find(address);
    if (s == nullptr) {
        return false;
    }
    // The vector is contiguous, so the pointer difference is the index. It is taken before the
    // callback, which may change the address Find searched by.
    const auto index = static_cast<std::size_t>(s - impl_->loggers.data());
    const auto before = s->address;
    f(*s);
    impl_->UndoAddressClash(index, before);
    return true;
}

std::optional<LoggerState> LoggerSimulator::StateCopy(int address) const {
    std::lock_guard lock(impl_->mutex);
    for (const auto& s : impl_->loggers) {
        if (s.address == address) return s;
    }
    return std::nullopt;
}

// Restarts the count, so answerFromRequest is measured from this call: with a value of 2, the next
// request is swallowed and the one after it answered. A fault for all commands restarts every
// count, also for commands with a fault of their own.
void LoggerSimulator::SetFault(std::optional<std::uint8_t> command, Fault fault) {
    std::lock_guard lock(impl_->mutex);
    if (command) {
        impl_->commandFaults[*command] = std::move(fault);
        impl_->requestCounts.erase(*command);
    } else {
        impl_->allFault = std::move(fault);
        impl_->requestCounts.clear();
    }
}

void LoggerSimulator::ClearFaults() {
    std::lock_guard lock(impl_->mutex);
    impl_->commandFaults.clear();
    impl_->allFault.reset();
    impl_->requestCounts.clear();
}

int LoggerSimulator::TcpConnections() const { return impl_->tcpConnections.load(); }

// Returns a copy, so the caller can go through it while the thread adds more requests.
std::vector<ReceivedRequest> LoggerSimulator::Requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

void LoggerSimulator::ClearRequests() {
    std::lock_guard lock(impl_->mutex);
    impl_->requests.clear();
}

}  // namespace ravex::sim
