/*
 * Holds one notice callback for the whole program; it runs with the mutex held, so it must not
 * call Notify or SetWaitNotice itself.
 */
#include "archive/wait_watch.h"

#include <functional>

#include "archive/archive.h"

namespace ravex::archive {

namespace {

std::mutex g_noticeMutex;
std::function<void(const std::string&)> g_waitNotice;

}  // namespace

void Notify(const std::string& text) {
    std::lock_guard lock(g_noticeMutex);
    if (g_waitNotice)
        g_waitNotice(text);
}

void SetWaitNotice(std::function<void(const std::string&)> notice) {
    std::lock_guard lock(g_noticeMutex);
    g_waitNotice = std::move(notice);
}

}  // namespace ravex::archive
