// The start-up warm-up fills the font database that the main thread then reads, and ends
// cleanly whether or not the application told it that it exists.
#include "window/startup_warm_up.h"

#include <QApplication>
#include <QFontDatabase>

#include <gtest/gtest.h>

namespace {

TEST(StartupWarmUp, FillsTheFontDatabaseTheMainThreadReads) {
    StartupWarmUp warmUp;
    warmUp.applicationCreated();
    const QStringList families = warmUp.wait();

    EXPECT_FALSE(families.isEmpty());
    EXPECT_EQ(families, QFontDatabase::families()) << "one database, shared by the threads";
}

TEST(StartupWarmUp, EndsWithoutTheApplicationAndWaitsOnlyOnce) {
    {
        StartupWarmUp unused;  // the destructor joins: a second instance never tells it
    }
    StartupWarmUp warmUp;
    EXPECT_TRUE(warmUp.wait().isEmpty());
    EXPECT_TRUE(warmUp.wait().isEmpty()) << "a second wait must not block or throw";
    warmUp.applicationCreated();  // too late: ignored
    EXPECT_TRUE(warmUp.wait().isEmpty());
}

}  // namespace
