/*
 * Holds the process-wide lock object. A new lock is tried before the mutex is taken, so the mutex
 * guards just the shared pointer that CheckSingleInstance fills and ReleaseSingleInstance empties.
 */
#include <memory>
#include <mutex>

#include "host/platform/single_instance.h"

namespace norvi::platform {

namespace {
std::mutex g_mutex;
std::unique_ptr<SingleInstanceLock> g_lock;
}  // namespace

bool CheckSingleInstance() {
    auto lock = std::make_unique<SingleInstanceLock>();
    if (!lock->IsFirstInstance()) return false;
    std::lock_guard guard(g_mutex);
    if (!g_lock) g_lock = std::move(lock);
    return true;
}

void ReleaseSingleInstance() {
    std::lock_guard guard(g_mutex);
    g_lock.reset();
}

}  // namespace norvi::platform
