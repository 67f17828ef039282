// The start-up warm-up resolves the window's fonts on its own thread exactly as the main thread
// does, and ends cleanly whether or not it was given the fonts.
#include "host/window/startup_warm_up.h"

#include <QApplication>
#include <QFontInfo>

#include <gtest/gtest.h>

#include "app/components/app_font.h"

namespace {

TEST(StartupWarmUp, ResolvesTheFontsAsTheMainThreadDoes) {
    const QFont text = AppFont::withChineseFamily(QApplication::font());
    QFont bold = text;
    bold.setBold(true);
    QFont large = text;
    large.setPixelSize(40);

    StartupWarmUp warmUp;
    warmUp.applicationCreated({text, bold, large}, QStringLiteral("Norvi电商助手"));
    const QStringList families = warmUp.wait();

    EXPECT_EQ(families,
              (QStringList{QFontInfo(text).family(), QFontInfo(bold).family(), QFontInfo(large).family()}));
    EXPECT_FALSE(families.first().isEmpty());
}

TEST(StartupWarmUp, EndsWithoutFontsAndWaitsOnlyOnce) {
    {
        StartupWarmUp unused;  // the destructor joins: a second instance never gets its fonts
    }
    StartupWarmUp warmUp;
    EXPECT_TRUE(warmUp.wait().isEmpty());
    EXPECT_TRUE(warmUp.wait().isEmpty()) << "a second wait must not block or throw";
    warmUp.applicationCreated({QApplication::font()}, QStringLiteral("x"));  // too late: ignored
    EXPECT_TRUE(warmUp.wait().isEmpty());
}

}  // namespace
