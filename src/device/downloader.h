// The history download: the size over the logger's link, for a label
// network the ID list over the serial line, then the whole history as one
// bulk reply on a serial port of the downloader's own.
//
// Run works on the calling thread; Start runs it on a worker of its own.
// Cancel may come from any thread and ends the bulk read at its next look.
#pragma once

#include <functional>
#include <thread>
#include <vector>

#include "device/logger.h"
#include "link/bulk_reader.h"
#include "protocol/domain.h"
#include "protocol/history_records.h"

namespace ravex::device {

enum class DownloadStatus { Done, Failed, Cancelled };

struct DownloadedHistory {
    // A standard logger's records, oldest first.
    std::vector<protocol::Record> records;
    // A label network's IDs in block order, and one record list per ID entry.
    std::vector<int> labelIds;
    std::vector<std::vector<protocol::Record>> labels;
    // The bulk reply was a frame whose checksum was wrong: the records are as
    // they came and may be wrong.
    bool checksumBad = false;
    // The bulk reply as it came (empty when the history was empty), for
    // whoever keeps a fingerprint of what was downloaded.
    Bytes bulk;
};

struct DownloadOutcome {
    DownloadStatus status = DownloadStatus::Failed;
    DownloadedHistory history;
};

class Downloader {
  public:
    struct Hooks {
        // After every piece of the bulk reply.
        link::BulkReader::Progress progress;
        // How the wait for the bulk reply's first byte is made (see BulkReader).
        link::BulkReader::FirstByteWait firstByteWait;
        // A label network's IDs, as soon as the ID list has come.
        std::function<void(const std::vector<int>& ids)> labelIds;
    };

    explicit Downloader(Hooks hooks = {}) : hooks_(std::move(hooks)) {}
    // A download still running when its downloader goes is cancelled, not waited out.
    ~Downloader() {
        Cancel();
        Join();
    }
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // Downloads the history of `logger`, a logger of `kind`. A cancel at any
    // point makes the outcome Cancelled, with nothing in it.
    DownloadOutcome Run(Logger& logger, protocol::LoggerKind kind);

    // Run on a worker; `done` is called on the worker with the outcome. A
    // cancel of an earlier download does not carry over to this one.
    void Start(Logger logger, protocol::LoggerKind kind, std::function<void(DownloadOutcome)> done);
    // Waits for a started worker to end.
    void Join();

    void Cancel() { reader_.Cancel(); }
    bool Cancelled() const { return reader_.Cancelled(); }
    // The bulk port, for a first-byte wait that polls it from another thread.
    link::BulkReader& Reader() { return reader_; }

  private:
    bool RunStandard(Logger& logger, protocol::LoggerKind kind, DownloadedHistory& history);
    bool RunLabels(Logger& logger, DownloadedHistory& history);
    // The bulk reply checked as a frame: nothing when it is none; a wrong
    // checksum is only noted.
    std::optional<Bytes> ReceiveBulk(Logger& logger, const Bytes& request, int expectedLength,
                                     DownloadedHistory& history);

    Hooks hooks_;
    link::BulkReader reader_;
    std::thread worker_;
};

}  // namespace ravex::device
