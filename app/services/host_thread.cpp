/*
 * Runs posted tasks one after another, in the order posted, on a single thread. The queue is
 * shared with the thread and with each poster, so a poster may outlive the HostThread; what it
 * posts once run() has ended is dropped.
 */
#include "app/services/host_thread.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>

struct HostThread::Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    bool closed = false;

    void push(std::function<void()> task) {
        {
            std::lock_guard lock(mutex);
            if (closed) return;
            tasks.push_back(std::move(task));
        }
        wake.notify_one();
    }

    void run() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !tasks.empty(); });
                // An empty queue here means stopping is set. Tasks still queued at that point run
                // first, along with those they post themselves.
                if (tasks.empty()) {
                    closed = true;
                    return;
                }
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            // Called without the lock, so a task may post further ones. An exception leaving a
            // posted task would end the program.
            task();
        }
    }
};

HostThread::HostThread() : queue_(std::make_shared<Queue>()) {
    thread_ = std::thread([queue = queue_] { queue->run(); });
}

// Must not run on the host thread, which cannot join itself.
HostThread::~HostThread() {
    {
        std::lock_guard lock(queue_->mutex);
        queue_->stopping = true;
    }
    queue_->wake.notify_one();
    thread_.join();
}

void HostThread::post(std::function<void()> task) {
    queue_->push(std::move(task));
}

bool HostThread::isCurrent() const {
    return std::this_thread::get_id() == thread_.get_id();
}

void HostThread::runAndWait(const std::function<void()>& task) {
    // Waiting on the host thread for its own queue would never end, so the task runs directly.
    if (isCurrent()) {
        task();
        return;
    }
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    // Capturing references is enough because get() blocks until the task has finished, and it
    // rethrows what the task threw.
    post([&task, &done] {
        try {
            task();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    finished.get();
}

norvi::channel::Messenger::PostTask HostThread::poster() const {
    return [queue = queue_](std::function<void()> task) { queue->push(std::move(task)); };
}
