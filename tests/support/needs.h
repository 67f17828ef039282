#pragma once

// For a test that needs something the machine may lack (root, a capability, the real sing-box):
// under CI=true the test fails, since a CI machine must have it; elsewhere it is skipped. The
// reason is reported either way.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace norvi_test {

inline bool InCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

}  // namespace norvi_test

// Returns from the enclosing test body, SetUp or void helper when `available` is false.
#define NORVI_NEEDS(available, why)                               \
    do {                                                          \
        if (!(available)) {                                       \
            const std::string norvi_needs_why_ = (why);           \
            if (::norvi_test::InCi()) FAIL() << norvi_needs_why_; \
            GTEST_SKIP() << norvi_needs_why_;                     \
        }                                                         \
    } while (false)
