#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "host/channel/messenger.h"

// The host's own thread: runs posted tasks one at a time, in order, so the process manager's
// blocking handlers (the stability wait, a stop's waits) never hold the UI thread. sing-box's
// parent-death signal follows the thread that forked it, so this thread lives as long as the
// program. Tasks still queued at destruction run before the thread ends; tasks posted after
// that are dropped.
class HostThread {
public:
    HostThread();
    ~HostThread();

    HostThread(const HostThread&) = delete;
    HostThread& operator=(const HostThread&) = delete;

    // Runs `task` later on the host thread; callable from any thread.
    void post(std::function<void()> task);
    // Runs `task` on the host thread and waits for it to end (inline when called there).
    void runAndWait(const std::function<void()>& task);
    bool isCurrent() const;
    // A PostTask for the messenger's calls; it may outlive this object (it drops tasks then).
    norvi::channel::Messenger::PostTask poster() const;

private:
    struct Queue;
    std::shared_ptr<Queue> queue_;
    std::thread thread_;
};
