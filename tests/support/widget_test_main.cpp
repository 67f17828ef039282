// GoogleTest main for widget tests: a QApplication on the offscreen platform unless the test's
// environment chose one (the web engine's tests run under Xvfb).
#include <QApplication>

#include <gmock/gmock.h>

int main(int argc, char** argv) {
    // Wine hides QT_* variables from Windows programs, so a wine test names its platform here.
    const QByteArray chosen = qgetenv("NORVI_TEST_QPA_PLATFORM");
    if (!chosen.isEmpty()) qputenv("QT_QPA_PLATFORM", chosen);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
