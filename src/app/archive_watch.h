// Watches the archive for the archive window while it is open: a download
// stored or a logger named by this window, another window, ravexctl or
// collect, on any engine. A thread of its own polls the archive's change mark
// over a connection it keeps, so a busy archive or a server that does not
// answer never holds up the window; when the mark differs from what the
// window shows, it reads there what the window lists and hands it over.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"

namespace ravex::app {

inline constexpr std::chrono::milliseconds kArchiveWatchInterval{1000};

// What the archive window lists, as the watch read it after a change.
struct ArchiveView {
    archive::ChangeMark mark;
    std::vector<archive::Logger> loggers;
    // The logger whose downloads were read: the one chosen, or with none
    // chosen the first listed, which the window then chooses; 0: none.
    std::int64_t downloadsOf = 0;
    std::uint64_t generation = 0;  // of the Watch() call it answers
    std::vector<archive::Download> downloads;
};

class ArchiveWatch {
  public:
    // Called on the watch's thread once per change, until Watch() says what
    // is shown next.
    using Changed = std::function<void(ArchiveView)>;

    explicit ArchiveWatch(Changed changed,
                          std::chrono::milliseconds interval = kArchiveWatchInterval);
    ~ArchiveWatch();
    ArchiveWatch(const ArchiveWatch&) = delete;
    ArchiveWatch& operator=(const ArchiveWatch&) = delete;

    // Watches the archive at `location` (the setting's text) against what is
    // shown now (nothing: it could not be read), with the downloads of logger
    // `chosen` (0: none chosen); also after every refresh and choice. What a
    // change hands over answers the call whose number this returns.
    std::uint64_t Watch(const std::string& location,
                        const std::optional<archive::ChangeMark>& shown, std::int64_t chosen);
    // Stops watching and lets the connection go; a poll under way is ended,
    // not waited for (nor is it by the destructor).
    void Stop();

  private:
    void Run();

    const Changed changed_;
    const std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool quit_ = false;
    bool watching_ = false;
    bool pending_ = false;  // a change handed over and not yet shown
    std::uint64_t generation_ = 0;  // each Watch() call
    std::string location_;
    std::optional<archive::ChangeMark> shown_;
    std::int64_t chosen_ = 0;
    archive::Interrupt interrupt_;  // ends a poll waiting for a lock or a server
    std::thread thread_;
};

}  // namespace ravex::app
