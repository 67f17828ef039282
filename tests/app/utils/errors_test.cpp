/*
 * Checks how caught errors become a type name, a text and a message. A table throws four kinds of
 * value and passes each to describeError as an exception_ptr; a second test calls the single
 * helpers on an AppException. Only AppException has a text that differs from its message, by the
 * prefix "Exception: ".
 */
#include "app/utils/errors.h"

#include <functional>

#include <gtest/gtest.h>

#include "app/services/preferences_error.h"

namespace {

struct DescribeCase {
    const char* name;
    // Throws when called, which lets one table hold values of unrelated types, even an int that
    // has no what().
    std::function<void()> raise;
    QString typeName;
    QString text;
    QString message;
};

TEST(Errors, DescribeEveryKindOfCaughtError) {
    const DescribeCase cases[] = {
        {"app_exception", [] { throw AppException(QStringLiteral("请配置用户名和密码")); }, "AppException",
         "Exception: 请配置用户名和密码", "请配置用户名和密码"},
        {"runtime_error", [] { throw std::runtime_error("disk full"); }, "std::runtime_error", "disk full",
         "disk full"},
        {"own_type", [] { throw PreferencesError("cannot write"); }, "PreferencesError", "cannot write",
         "cannot write"},
        {"not_an_exception", [] { throw 42; }, "unknown", "unknown error", "unknown error"},
    };
    for (const auto& c : cases) {
        std::exception_ptr caught;
        try {
            c.raise();
        } catch (...) {
            // The pointer keeps the exception alive after the handler ends, so it can be described
            // outside.
            caught = std::current_exception();
        }
        // Null if `raise` returned without throwing.
        ASSERT_TRUE(caught) << c.name;
        const ErrorDescription description = describeError(caught);
        EXPECT_EQ(description.typeName, c.typeName) << c.name;
        EXPECT_EQ(description.text, c.text) << c.name;
        EXPECT_EQ(description.message, c.message) << c.name;
    }
}

TEST(Errors, AppExceptionKeepsItsMessageAsWhat) {
    const AppException error(QStringLiteral("导入数据不完整"));
    EXPECT_EQ(error.message(), "导入数据不完整");
    EXPECT_EQ(errorMessage(error), "导入数据不完整");
    EXPECT_EQ(errorText(error), "Exception: 导入数据不完整");
    EXPECT_EQ(errorTypeName(error), "AppException");
}

}  // namespace
