// An event that wakes one waiter and resets itself, for handing a "bytes are
// waiting" signal from the UI thread's input poll to a worker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ravex::platform {

class CAutoResetEvent {
public:
    void Set() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bSignalled = true;
        }
        m_signal.notify_one();
    }
    void Reset() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bSignalled = false;
    }
    // True when the event was set within `timeoutMs`; the event is reset again.
    bool Wait(int timeoutMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_signal.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [this] { return m_bSignalled; })) {
            return false;
        }
        m_bSignalled = false;
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_signal;
    bool m_bSignalled = false;
};

}  // namespace ravex::platform
