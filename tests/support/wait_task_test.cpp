// The test harness's task driver: results, exceptions, and a bounded wait.
#include "tests/support/wait_task.h"

#include <QElapsedTimer>
#include <stdexcept>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

using namespace std::chrono_literals;

namespace {

QCoro::Task<int> answerAfter(std::chrono::milliseconds wait) {
    co_await QCoro::sleepFor(wait);
    co_return 42;
}

QCoro::Task<void> failAfter(std::chrono::milliseconds wait) {
    co_await QCoro::sleepFor(wait);
    throw std::runtime_error("broken");
}

QCoro::Task<void> hang() {
    co_await QCoro::sleepFor(1h);
}

TEST(WaitTask, GivesTheResultOrTheException) {
    EXPECT_EQ(waitTask(answerAfter(10ms)), 42);
    EXPECT_EQ(waitTask(answerAfter(0ms)), 42);
    EXPECT_THROW(waitTask(failAfter(10ms)), std::runtime_error);
}

TEST(WaitTask, LimitOverridablePerCall) {
    EXPECT_EQ(waitTask(answerAfter(5500ms), 10s), 42);
}

// A task that never ends fails the test after the limit, and no std::exception handler around
// the call can take that for success.
TEST(WaitTask, TaskThatDoesNotFinishFailsTheTestInTime) {
    QElapsedTimer clock;
    clock.start();
    EXPECT_NONFATAL_FAILURE(
        {
            try {
                waitTask(hang(), 200ms);
            } catch (const std::exception&) {
                ADD_FAILURE() << "a timeout must not look like the task's own failure";
            } catch (const norvi_test::TaskTimeout&) {
            }
        },
        "waitTask: the task did not finish within 200 ms");
    EXPECT_LT(clock.elapsed(), 2000);
    clock.restart();
    EXPECT_NONFATAL_FAILURE(
        {
            try {
                waitTask(hang());
            } catch (const norvi_test::TaskTimeout&) {
            }
        },
        "within 5000 ms");
    EXPECT_LT(clock.elapsed(), 7000);
}

}  // namespace
