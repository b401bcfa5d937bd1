/*
 * Fetches a logger's whole history in two stages: short exchanges through the Logger tell how much
 * there is, then one bulk request sized from that answer goes through reader_ on the logger's COM
 * port. Run picks the path by logger kind and turns its result into an outcome; both paths share
 * ReceiveBulk, which checks the frame before anything is decoded. Start puts Run on worker_, and
 * reader_ holds the cancel state that Run looks at before it reports.
 */
#include "device/downloader.h"

#include <utility>

#include "link/port_doctor.h"
#include "link/port_hold.h"

namespace ravex::device {

using namespace ravex::protocol;

DownloadOutcome Downloader::Run(Logger& logger, LoggerKind kind) {
    DownloadOutcome outcome;
    // The history's bulk reply comes over the COM port whatever the link: it
    // is held for the whole download, so nobody takes the line between its
    // exchanges. A port that cannot be had fails the first exchange as before.
    const link::PortHold hold = link::PortHold::Serial(logger.ComNumber());
    if (!hold.Held()) {
        link::ClearPortOpenFailure();  // a download over TCP may need no COM port
    }
    const bool ok = IsLabelNetwork(kind) ? RunLabels(logger, outcome.history)
                                         : RunStandard(logger, kind, outcome.history);
    // Looked at before ok, so a cancel that cut the download short is not reported as Failed; one
    // that comes after the last byte still discards the history.
    if (reader_.Cancelled()) {
        return {DownloadStatus::Cancelled, {}};
    }
    outcome.status = ok ? DownloadStatus::Done : DownloadStatus::Failed;
    if (!ok) {
        // RunLabels stores the label IDs before the bulk read; a failure there would otherwise
        // hand out IDs without records.
        outcome.history = {};
    }
    return outcome;
}

void Downloader::Start(Logger logger, LoggerKind kind, std::function<void(DownloadOutcome)> done) {
    // The earlier worker must end before the rearming, or its cancel could be lost. Assigning to a
    // thread that is still joinable would also terminate the program.
    Join();
    reader_.Rearm();
    worker_ =
        std::thread([this, logger = std::move(logger), kind, done = std::move(done)]() mutable {
            DownloadOutcome outcome = Run(logger, kind);
            if (done) {
                done(std::move(outcome));
            }
        });
}

// Not to be called from `done`, which runs on the worker itself and would wait for its own end.
void Downloader::Join() {
    if (worker_.joinable()) {
        worker_.join();
    }
}

std::optional<Bytes> Downloader::ReceiveBulk(Logger& logger, const Bytes& request,
                                             int expectedLength, DownloadedHistory& history) {
    auto bulk = reader_.Receive(logger.ComNumber(), request, expectedLength, hooks_.progress,
                                hooks_.firstByteWait);
    if (!bulk) {
        return std::nullopt;
    }
    switch (CheckBulkFrame(*bulk)) {
        case BulkFrameCheck::BadFrame:
            return std::nullopt;  // whatever came, it was not the reply: none of it is a record
        case BulkFrameCheck::BadChecksum:
            history.checksumBad = true;
            break;
        case BulkFrameCheck::Good:
            break;
    }
    return bulk;
}

bool Downloader::RunStandard(Logger& logger, LoggerKind kind, DownloadedHistory& history) {
    const std::optional<int> count = logger.ReadHistoryCount();
    if (!count) {
        return false;
    }
    // An empty history is a success without a bulk read.
    if (*count == 0) {
        return true;
    }
    const auto bulk = ReceiveBulk(logger, BuildReadHistoryRecordsRequest(logger.Address(), *count),
                                  HistoryBulkLength(*count), history);
    if (!bulk) {
        return false;
    }
    history.records = DecodeHistoryRecords(*bulk, *count, kind);
    history.bulk = *bulk;
    return true;
}

bool Downloader::RunLabels(Logger& logger, DownloadedHistory& history) {
    const std::optional<int> payloadSize = logger.ReadLabelHistorySize();
    if (!payloadSize) {
        return false;
    }
    auto ids = logger.ReadLabelIds();
    if (!ids) {
        return false;
    }
    history.labelIds = std::move(*ids);
    // Called before the size is tested, so the IDs arrive even when the history is empty or the
    // bulk read fails later.
    if (hooks_.labelIds) {
        hooks_.labelIds(history.labelIds);
    }
    if (*payloadSize == 0) {
        return true;
    }
    const auto bulk =
        ReceiveBulk(logger, BuildReadLabelHistoryRequest(logger.Address(), *payloadSize),
                    LabelBulkLength(*payloadSize), history);
    if (!bulk) {
        return false;
    }
    history.labels =
        DecodeLabelBlocks(*bulk, *payloadSize, static_cast<int>(history.labelIds.size()));
    history.bulk = *bulk;
    return true;
}

}  // namespace ravex::device
