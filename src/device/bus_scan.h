// Finding the loggers on one line: the version read of every device address
// in a range, one after the other, over one link (a COM port's RS-485 line
// or one TCP endpoint). The wire traffic of one address is exactly the
// version read; an address nobody answers costs its waits (one attempt in
// quick mode, three otherwise). A scan writes nothing to any logger.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "link/link.h"
#include "protocol/device_requests.h"

namespace ravex::device {

struct ScanOptions {
    int from = 1;  // first address, 1..255
    int to = 255;  // last address, from..255
    // One attempt per address (the command's wait once) instead of the
    // usual three.
    bool quick = false;
};

struct FoundLogger {
    int address = 0;
    protocol::VersionTexts version;
};

// How a scan ended.
enum class ScanEnd {
    Done,        // every address of the range was tried
    Cancelled,   // `cancel` was set before the last address
    LinkFailed,  // the COM port could not be opened (missing, busy): nothing
                 // more was tried; the failure stays recorded for the port
                 // diagnosis (link::TakePortOpenFailure)
    BadRange,    // from..to is not within 1..255: nothing was tried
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
// only. `end` (may be null) receives how the scan ended; without it a COM
// port that cannot be opened looks like a line where nobody answered.
std::vector<FoundLogger> ScanBus(const link::LinkSettings& settings, const ScanOptions& options,
                                 const std::function<void(const ScanProgress&)>& progress = {},
                                 const std::atomic<bool>* cancel = nullptr,
                                 ScanEnd* end = nullptr);

}  // namespace ravex::device
