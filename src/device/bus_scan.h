// Finding the loggers on one line: the version read of every device address
// in a range, one after the other, over one link (a COM port's RS-485 line
// or one TCP endpoint) held for the whole scan. The wire traffic of one
// address is exactly the version read. An attempt waits for the reply's
// first byte until a deadline and gives a reply that has begun the whole
// wait of an ordinary attempt; quick mode makes one attempt with a short
// deadline, full mode three with the ordinary attempt's wait. A scan writes
// nothing to any logger.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "link/link.h"
#include "link/scan_line.h"
#include "protocol/device_requests.h"

namespace ravex::device {

struct ScanOptions {
    int from = 1;  // first address, 1..255
    int to = 255;  // last address, from..255
    // One attempt per address (the command's wait once) instead of the
    // usual three.
    bool quick = false;
    // How long an attempt waits for the reply's first byte, in ms; 0 for the
    // mode's own (see FirstByteWaitMs). At most kScanLongestFirstByteMs.
    int firstByteMs = 0;
};

// Quick mode's first-byte deadline. The first byte of a version reply is due
// about 10 ms after the request (7.3 ms for the request at 9600 baud, a
// character's time for an RS-485 converter to turn the line round); a USB
// adapter holds a lone byte for its latency timer (16 ms by default) before
// it hands it on. 120 ms leaves some 90 ms for the logger itself, several
// times what a version read takes it. Over TCP a serial device server holds
// what it received for its packing interval (commonly tens of ms) and the
// network adds its round trip, hence 250 ms. Slower loggers or links: --wait.
inline constexpr int kScanQuickFirstByteSerialMs = 120;
inline constexpr int kScanQuickFirstByteTcpMs = 250;
inline constexpr int kScanLongestFirstByteMs = 60000;

// The first-byte deadline a scan of `options` uses on a `kind` link: the
// one asked for, else quick mode's above, else the ordinary attempt's whole
// wait (so a full scan waits as long as every other command does).
int FirstByteWaitMs(const ScanOptions& options, protocol::LinkKind kind);

struct FoundLogger {
    int address = 0;
    protocol::LoggerVersion version;
};

// How a scan ended.
enum class ScanEnd {
    Done,        // every address of the range was tried
    Cancelled,   // `cancel` was set before the last address
    LinkFailed,  // the COM port could not be opened (missing, busy) or went
                 // away, or the TCP endpoint refused, never completed the
                 // connect or closed it: nothing more was tried. A COM port's
                 // failure stays recorded for the port diagnosis
                 // (link::TakePortOpenFailure)
    BadRange,    // from..to is not within 1..255, or the first-byte wait is
                 // out of range: nothing was tried
};

struct ScanProgress {
    int address = 0;  // the address just tried
    int done = 0;     // addresses tried so far
    int total = 0;    // addresses in the range
    bool answered = false;
};

// The loggers that answered, in address order. `progress` (may be empty) is
// called after each address on the scanning thread; `cancel` (may be null)
// is looked at before each address and ends the scan with what was found.
// An address counts as found when a valid version reply came that carries
// that address: a logger that answers for every address is found at its own
// only. `end` (may be null) receives how the scan ended; without it a line
// that cannot be used looks like a line where nobody answered. `failure`
// (may be null) receives why the line failed when it did. A line that breaks
// during the scan is opened once more for the address at hand.
std::vector<FoundLogger> ScanBus(const link::LinkSettings& settings, const ScanOptions& options,
                                 const std::function<void(const ScanProgress&)>& progress = {},
                                 const std::atomic<bool>* cancel = nullptr,
                                 ScanEnd* end = nullptr,
                                 link::ScanLineFailure* failure = nullptr);

}  // namespace ravex::device
