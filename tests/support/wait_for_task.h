#pragma once

// QCoro 0.8's waitFor never returns when the task throws (its event loop is left running).
// waitForTask drives the task the same way but hands the exception back to the caller.

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <qcoro/qcorotask.h>

namespace norvi::test {

template <typename T>
T waitForTask(QCoro::Task<T>&& task) {
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor([](QCoro::Task<T> inner, std::exception_ptr& failure) -> QCoro::Task<void> {
            try {
                co_await std::move(inner);
            } catch (...) {
                failure = std::current_exception();
            }
        }(std::move(task), error));
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<T> result;
        QCoro::waitFor([](QCoro::Task<T> inner, std::optional<T>& value,
                          std::exception_ptr& failure) -> QCoro::Task<void> {
            try {
                value.emplace(co_await std::move(inner));
            } catch (...) {
                failure = std::current_exception();
            }
        }(std::move(task), result, error));
        if (error) std::rethrow_exception(error);
        return std::move(*result);
    }
}

}  // namespace norvi::test
