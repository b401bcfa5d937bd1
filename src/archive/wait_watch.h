// Telling the operator that the archive is being waited for, and the watch
// that tells it (and ends a silent server's connection) while work runs.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace ravex::archive {

// Hands `text` to the notice SetWaitNotice() installed, if any.
void Notify(const std::string& text);

// Watches one piece of work on the archive from a thread of its own: tells
// once when it has waited a while with nothing coming, and on a server ends
// the connection when the server never answers (a frozen server enforces no
// statement_timeout of its own, and its kernel keeps the TCP connection
// alive). Each row read is progress and starts the wait over, so a long
// read that keeps coming is never taken for a silent server.
class WaitWatch {
  public:
    WaitWatch(std::string notice, int noticeAfterMs, int socket, int cutAfterMs,
              std::atomic<bool>* cut)
        : last_(Now()), thread_([=, this] { Run(notice, noticeAfterMs, socket, cutAfterMs, cut); }) {}
    void Progress() { last_.store(Now(), std::memory_order_relaxed); }
    ~WaitWatch() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    WaitWatch(const WaitWatch&) = delete;
    WaitWatch& operator=(const WaitWatch&) = delete;

  private:
    static std::int64_t Now() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // Sleeps until `afterMs` have gone by without progress; false when the
    // work ended first.
    bool Quiet(std::unique_lock<std::mutex>& lock, int afterMs) {
        for (;;) {
            const std::int64_t due = last_.load(std::memory_order_relaxed) + afterMs;
            const std::int64_t now = Now();
            if (now >= due)
                return true;
            if (wake_.wait_for(lock, std::chrono::milliseconds(due - now), [this] { return done_; }))
                return false;
        }
    }
    void Run(const std::string& notice, int noticeAfterMs, int socket, int cutAfterMs,
             std::atomic<bool>* cut) {
        std::unique_lock lock(mutex_);
        if (!Quiet(lock, noticeAfterMs))
            return;
        lock.unlock();
        Notify(notice);
        lock.lock();
        if (socket < 0)
            return;
        if (!Quiet(lock, cutAfterMs))
            return;
        cut->store(true);
        ::shutdown(socket, SHUT_RDWR);
    }

    std::atomic<std::int64_t> last_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace ravex::archive
