#pragma once

// QCoro::waitFor swallows an exception thrown by the task and then waits forever; these
// helpers drive the task the same way and rethrow its exception to the test.
#include <exception>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

inline void waitTask(QCoro::Task<void> task) {
    std::exception_ptr error;
    QCoro::waitFor([](QCoro::Task<void> inner, std::exception_ptr& out) -> QCoro::Task<void> {
        try {
            co_await std::move(inner);
        } catch (...) {
            out = std::current_exception();
        }
    }(std::move(task), error));
    if (error) std::rethrow_exception(error);
}

template <typename T>
T waitTask(QCoro::Task<T> task) {
    std::exception_ptr error;
    std::optional<T> result;
    QCoro::waitFor([](QCoro::Task<T> inner, std::optional<T>& value, std::exception_ptr& out) -> QCoro::Task<void> {
        try {
            value.emplace(co_await std::move(inner));
        } catch (...) {
            out = std::current_exception();
        }
    }(std::move(task), result, error));
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}
