/*
 * Polls an archive on one thread and hands over a view when its change mark differs from the one
 * last given. Watch() and Stop() set the state under mutex_ and step generation_; Run() copies
 * that state, reads with the mutex released, and delivers the view if the generation still
 * matches. A delivery sets pending_, which holds polling back until Watch() is called again.
 */
#include "app/archive_watch.h"

#include <memory>

#include "archive/location.h"

namespace ravex::app {

// thread_ is declared last, so the mutex, flags and interrupt are built before Run() can touch
// them; it sleeps until the first Watch().
ArchiveWatch::ArchiveWatch(Changed changed, std::chrono::milliseconds interval)
    : changed_(std::move(changed)), interval_(interval), thread_([this] { Run(); }) {}

ArchiveWatch::~ArchiveWatch() {
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
        interrupt_.Raise();
    }
    wake_.notify_all();
    thread_.join();
}

std::uint64_t ArchiveWatch::Watch(const std::string& location,
                                  const std::optional<archive::ChangeMark>& shown,
                                  std::int64_t chosen) {
    std::uint64_t generation = 0;
    {
        const std::lock_guard lock(mutex_);
        watching_ = true;
        pending_ = false;
        ++generation_;
        location_ = location;
        shown_ = shown;
        chosen_ = chosen;
        generation = generation_;
    }
    wake_.notify_all();
    return generation;
}

void ArchiveWatch::Stop() {
    {
        const std::lock_guard lock(mutex_);
        watching_ = false;
        // A view read before this call is dropped even if Watch() follows at once and sets
        // watching_ again.
        ++generation_;
        interrupt_.Raise();  // the poll under way ends; the next one starts afresh
    }
    wake_.notify_all();
}

void ArchiveWatch::Run() {
    // The connection lives and dies on this thread, as Qt's connections must.
    std::unique_ptr<archive::Archive> archive;
    std::string openAt;
    std::unique_lock lock(mutex_);
    while (!quit_) {
        if (!watching_) {
            archive.reset();  // no connection held while the window is closed
            wake_.wait(lock, [&] { return quit_ || watching_; });
            continue;
        }
        if (pending_) {
            wake_.wait_for(lock, interval_, [&] { return quit_ || !pending_ || !watching_; });
            continue;
        }
        const std::uint64_t generation = generation_;
        const std::string location = location_;
        const std::optional<archive::ChangeMark> shown = shown_;
        const std::int64_t chosen = chosen_;
        // Reset under the same lock as the tests of quit_ and watching_: a Raise() comes either
        // before those tests, which then see the flag, or after this line, and is not lost.
        interrupt_.Reset();
        lock.unlock();

        std::optional<ArchiveView> view;
        if (!archive || openAt != location) {
            archive.reset();
            openAt = location;
            // Read-only: the watch never makes an archive where there is none.
            if (const auto parsed = archive::ParseLocation(location)) {
                auto opened =
                    archive::Archive::Open(*parsed, archive::OpenMode::ReadOnly, &interrupt_);
                if (auto* got = std::get_if<0>(&opened)) {
                    archive = std::move(*got);
                }
            }
        }
        if (archive) {
            // The mark is read before the lists, so a change stored in between differs from this
            // mark at a later poll instead of being missed.
            auto read = archive->Mark();
            if (auto* m = std::get_if<0>(&read)) {
                if (*m != shown) {
                    auto list = archive->Loggers();
                    if (auto* l = std::get_if<0>(&list)) {
                        // With none chosen the window chooses the first.
                        const std::int64_t of =
                            chosen != 0 ? chosen : (l->empty() ? 0 : l->front().id);
                        auto downloads = of != 0
                                             ? archive->Downloads(of)
                                             : archive::Result<std::vector<archive::Download>>{};
                        if (auto* d = std::get_if<0>(&downloads)) {
                            view = ArchiveView{std::move(*m), std::move(*l), of, generation,
                                               std::move(*d)};
                        }
                    }
                }
            } else {
                archive.reset();  // connect again at the next poll
            }
        }
        if (interrupt_.Raised()) {
            archive.reset();  // a server's connection ended so is of no more use
        }

        lock.lock();
        if (view && generation == generation_ && watching_ && !quit_) {
            // Set before unlocking: the callback may lead straight to Watch(), whose clearing of
            // pending_ must come after this. With the mutex free, that call does not deadlock.
            pending_ = true;
            lock.unlock();
            changed_(std::move(*view));
            lock.lock();
            continue;
        }
        // A Watch() made during the read has already stepped generation_, so this wait ends at
        // once.
        wake_.wait_for(lock, interval_, [&] { return quit_ || generation != generation_; });
    }
    lock.unlock();
    archive.reset();
}

}  // namespace ravex::app
