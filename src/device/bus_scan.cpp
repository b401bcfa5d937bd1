#include "device/bus_scan.h"

#include <optional>

#include "device/logger.h"
#include "link/attempts.h"
#include "link/port_doctor.h"

namespace ravex::device {

namespace {

constexpr int kLowestAddress = 1;
constexpr int kHighestAddress = 255;

bool IsScannable(const ScanOptions& options) {
    return options.from >= kLowestAddress && options.to <= kHighestAddress &&
           options.from <= options.to;
}

// After a failed exchange on the COM port: whether the port itself could not
// be opened. The failure is put back for the front end's port diagnosis.
bool PortFailed() {
    const std::optional<link::PortOpenFailure> failure = link::TakePortOpenFailure();
    if (!failure) {
        return false;
    }
    link::RecordPortOpenFailure(*failure);
    return true;
}

}  // namespace

std::vector<FoundLogger> ScanBus(const link::LinkSettings& settings, const ScanOptions& options,
                                 const std::function<void(const ScanProgress&)>& progress,
                                 const std::atomic<bool>* cancel, ScanEnd* end) {
    ScanEnd ending = ScanEnd::Done;
    std::vector<FoundLogger> found;
    if (!IsScannable(options)) {
        ending = ScanEnd::BadRange;
    } else {
        const int attempts = options.quick ? 1 : link::kExchangeAttempts;
        const int total = options.to - options.from + 1;
        for (int address = options.from; address <= options.to; ++address) {
            if (cancel != nullptr && cancel->load()) {
                ending = ScanEnd::Cancelled;
                break;
            }
            // A Logger per address: the links are cheap and hold no port open.
            Logger logger(settings, address);
            const auto answer = logger.ReadVersionAnswer(attempts);
            const bool answered = answer && answer->replyAddress == address;
            if (answered) {
                found.push_back({address, answer->version});
            }
            const bool portFailed =
                !answer && settings.kind == protocol::LinkKind::Serial && PortFailed();
            if (progress) {
                progress({address, address - options.from + 1, total, answered});
            }
            if (portFailed) {
                ending = ScanEnd::LinkFailed;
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
