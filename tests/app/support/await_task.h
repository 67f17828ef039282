#pragma once

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <type_traits>

#include <qcoro/qcorotask.h>

// Runs a task to its end on a nested event loop and returns its value or rethrows its error
// (QCoro::waitFor never returns when the task throws). A task that outlives `limit` aborts the
// test program with a message: its frame still points into this call, so it cannot be dropped.
namespace norvi_test {

namespace detail {
template <typename T>
struct Outcome {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
};

template <typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, Outcome<T>& outcome, QEventLoop& loop) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            outcome.value = co_await std::move(task);
        }
    } catch (...) {
        outcome.error = std::current_exception();
    }
    outcome.done = true;
    loop.quit();
}
}  // namespace detail

template <typename T>
T awaitTask(QCoro::Task<T>&& task, std::chrono::milliseconds limit = std::chrono::minutes(2)) {
    QEventLoop loop;
    detail::Outcome<T> outcome;
    auto runner = detail::capture<T>(std::move(task), outcome, loop);
    if (!outcome.done) {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, [limit] {
            std::fprintf(stderr, "awaitTask: task still running after %lld ms\n",
                         static_cast<long long>(limit.count()));
            std::abort();
        });
        guard.start(limit);
        loop.exec();
    }
    if (outcome.error) std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome.value);
}

}  // namespace norvi_test
