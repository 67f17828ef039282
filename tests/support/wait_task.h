#pragma once

// Drives a QCoro task to its end in a nested event loop and hands its result or exception to the
// test. A task that has not finished within the limit (5 s unless the call names another) fails
// the test with a message saying so, instead of hanging it; the task itself runs on unobserved.
// (QCoro::waitFor swallows an exception thrown by the task and then waits forever.)
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace norvi_test {

inline constexpr std::chrono::milliseconds kWaitTaskLimit{5000};

// Thrown after the failure is recorded; deliberately not a std::exception, so that an
// EXPECT_THROW(..., std::exception) around the call cannot pass on a timeout.
struct TaskTimeout {
    std::string message;
};

template <typename T>
struct TaskOutcome {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop* loop = nullptr;
};

template <typename T>
QCoro::Task<void> runToEnd(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->value.emplace(true);
        } else {
            outcome->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    if (outcome->loop != nullptr) outcome->loop->quit();
}

template <typename T>
std::shared_ptr<TaskOutcome<T>> drive(QCoro::Task<T> task, std::chrono::milliseconds limit) {
    auto outcome = std::make_shared<TaskOutcome<T>>();
    // Dropped unfinished on a timeout: QCoro then frees the coroutine when it ends.
    QCoro::Task<void> runner = runToEnd(std::move(task), outcome);
    if (!outcome->done) {
        QEventLoop loop;
        outcome->loop = &loop;
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
        outcome->loop = nullptr;
    }
    if (!outcome->done) {
        const std::string message =
            "waitTask: the task did not finish within " + std::to_string(limit.count()) + " ms";
        ADD_FAILURE() << message;
        throw TaskTimeout{message};
    }
    if (outcome->error) std::rethrow_exception(outcome->error);
    return outcome;
}

}  // namespace norvi_test

inline void waitTask(QCoro::Task<void> task, std::chrono::milliseconds limit = norvi_test::kWaitTaskLimit) {
    norvi_test::drive(std::move(task), limit);
}

template <typename T>
T waitTask(QCoro::Task<T> task, std::chrono::milliseconds limit = norvi_test::kWaitTaskLimit) {
    return std::move(*norvi_test::drive(std::move(task), limit)->value);
}
