/*
 * Tries the addresses of a range one after another over a single line and collects the loggers
 * whose version reply carries the address asked. ScanBus checks the options and the cancel flag
 * before it opens the line, then hands each address to AskAddress, which spends the attempts and
 * reports silence, a find or a failed line. A failed line ends the loop, so later addresses are
 * not tried. Progress is reported on the calling thread, for the failing address too.
 */
#include "device/bus_scan.h"

#include "link/attempts.h"

namespace ravex::device {

namespace {

constexpr int kLowestAddress = 1;
constexpr int kHighestAddress = 255;

// A firstByteMs of 0 passes, since it selects the mode's own wait; a range such as 10..5 is
// refused before the line is opened.
bool IsScannable(const ScanOptions& options) {
    return options.from >= kLowestAddress && options.to <= kHighestAddress &&
           options.from <= options.to && options.firstByteMs >= 0 &&
           options.firstByteMs <= kScanLongestFirstByteMs;
}

enum class AddressResult { Silent, Found, LineFailed };

// The attempts of one address. A valid version frame ends them, whatever
// address it carries; the line is opened once more should it break.
AddressResult AskAddress(link::ScanLine& line, int address, int attempts, int firstByteMs,
                         FoundLogger& found) {
    const protocol::Bytes request = protocol::BuildReadVersionRequest(address);
    bool reopened = false;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const auto reply = line.Exchange(request, protocol::kVersionReplyLength, firstByteMs);
        if (line.Broken()) {
            // One reopening per address: a second break gives the line up, which also keeps the
            // --attempt below from looping for ever.
            if (reopened || !line.Open()) {
                return AddressResult::LineFailed;
            }
            reopened = true;
            --attempt;  // the attempt never reached a working line
            continue;
        }
        if (!reply) {
            continue;
        }
        const auto version = protocol::DecodeVersionReply(*reply);
        if (!version) {
            return AddressResult::Silent;
        }
        // Byte 1 is the address the reply carries. With 5 asked, a reply from 3 is not a find
        // here; 3 is found when its own turn comes.
        if ((*reply)[1] != address) {
            return AddressResult::Silent;
        }
        found = {address, *version};
        return AddressResult::Found;
    }
    return AddressResult::Silent;
}

}  // namespace

int FirstByteWaitMs(const ScanOptions& options, protocol::LinkKind kind) {
    const bool tcp = kind == protocol::LinkKind::Tcp;
    // A wait asked for wins over quick mode, which then only lowers the number of attempts.
    if (options.firstByteMs > 0) {
        return options.firstByteMs;
    }
    if (options.quick) {
        return tcp ? kScanQuickFirstByteTcpMs : kScanQuickFirstByteSerialMs;
    }
    return tcp ? link::kScanTcpAttemptMs : link::kScanSerialAttemptMs;
}

std::vector<FoundLogger> ScanBus(const link::LinkSettings& settings, const ScanOptions& options,
                                 const std::function<void(const ScanProgress&)>& progress,
                                 const std::atomic<bool>* cancel, ScanEnd* end,
                                 link::ScanLineFailure* failure) {
    ScanEnd ending = ScanEnd::Done;
    std::vector<FoundLogger> found;
    if (!IsScannable(options)) {
        ending = ScanEnd::BadRange;
    } else if (cancel != nullptr && cancel->load()) {
        ending = ScanEnd::Cancelled;
    } else {
        const int attempts = options.quick ? 1 : link::kExchangeAttempts;
        const int firstByteMs = FirstByteWaitMs(options, settings.kind);
        // Both ends count: 10..12 gives 3.
        const int total = options.to - options.from + 1;
        link::ScanLine line(settings);
        bool lineUp = line.Open();
        for (int address = options.from; address <= options.to; ++address) {
            if (cancel != nullptr && cancel->load()) {
                ending = ScanEnd::Cancelled;
                break;
            }
            FoundLogger logger;
            // A line that never opened goes the same way as one that broke: progress for the first
            // address, then the failure copied out.
            const AddressResult result =
                lineUp ? AskAddress(line, address, attempts, firstByteMs, logger)
                       : AddressResult::LineFailed;
            if (result == AddressResult::Found) {
                found.push_back(logger);
            }
            if (progress) {
                progress({address, address - options.from + 1, total,
                          result == AddressResult::Found});
            }
            if (result == AddressResult::LineFailed) {
                lineUp = false;
                ending = ScanEnd::LinkFailed;
                if (failure != nullptr) {
                    *failure = line.Failure();
                }
                break;
            }
        }
    }
    if (end != nullptr) {
        *end = ending;
    }
    return found;
}

}  // namespace ravex::device
