// The engine check looks for the helper program only where the engine will, and never creates
// a page (which would end the process when the helper is missing).
#include "app/components/webview_compatibility.h"

#include <QFile>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <functional>

#include <gmock/gmock.h>

#include "app/components/web_engine_setup.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/wait_task.h"

namespace {

QString installedHelper() {
    // Where Qt installed its own helper, which the engine uses when the variable is not set.
    return QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QLatin1Char('/') +
           WebEngineSetup::helperProgramName();
}

// environment is a function because the scratch folder exists only once the test runs; line is
// text that the check has to print to standard output.
struct HelperCase {
    const char* name;
    // The value of QTWEBENGINEPROCESS_PATH (null: unset), given a scratch folder.
    std::function<QByteArray(const QTemporaryDir&)> environment;
    bool available;
    const char* line;
};

class WebViewCompatibilityTest : public ::testing::TestWithParam<HelperCase> {
protected:
    // The variable belongs to the whole process and would otherwise decide the next test's answer.
    void TearDown() override { qunsetenv("QTWEBENGINEPROCESS_PATH"); }
    QTemporaryDir scratch_;
};

TEST_P(WebViewCompatibilityTest, AnswersWhetherTheEngineFindsItsHelper) {
    // Stops here without an installed helper: the rows expecting true could not pass, and a false
    // answer would not show that the variable shuts out Qt's folder.
    ASSERT_TRUE(QFile::exists(installedHelper())) << "Qt WebEngine's helper is not installed here";
    const QByteArray value = GetParam().environment(scratch_);
    // Null and empty differ: a null array unsets the variable, an empty one would set it to
    // nothing.
    if (value.isNull())
        qunsetenv("QTWEBENGINEPROCESS_PATH");
    else
        qputenv("QTWEBENGINEPROCESS_PATH", value);

    StdoutCapture log;
    EXPECT_EQ(waitTask(WebViewCompatibility::isWebViewAvailable()), GetParam().available);
    const QString text = QString::fromStdString(log.text());
    EXPECT_TRUE(text.contains(QString::fromUtf8(GetParam().line))) << text.toStdString();
    // Both answers have to agree: the path is empty exactly when the helper counts as not
    // available.
    EXPECT_EQ(WebViewCompatibility::helperProgramPath().isEmpty(), !GetParam().available);
}

// The permissions are set last, after the writing. Without an execute bit the file exists but
// cannot be started, which is what its row needs.
QByteArray writeFile(const QTemporaryDir& dir, QFile::Permissions permissions) {
    const QString path = dir.filePath(QStringLiteral("QtWebEngineProcess"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("#!/bin/sh\n");
    file.close();
    file.setPermissions(permissions);
    return path.toUtf8();
}

// A path that exists is not enough: a folder and a file without the execute bit both count as not
// installed.
INSTANTIATE_TEST_SUITE_P(
    Places, WebViewCompatibilityTest,
    ::testing::Values(
        HelperCase{"QtsOwnFolder", [](const QTemporaryDir&) { return QByteArray(); }, true,
                   "Qt WebEngine Chromium 版本: 102."},
        HelperCase{"VariableNamesTheHelper", [](const QTemporaryDir&) { return installedHelper().toUtf8(); },
                   true, "Qt WebEngine Chromium 版本: "},
        // The engine looks nowhere else once the variable is set, even though Qt's folder has one.
        HelperCase{"VariableNamesAMissingFile",
                   [](const QTemporaryDir& dir) {
                       return dir.filePath(QStringLiteral("missing/QtWebEngineProcess")).toUtf8();
                   },
                   false, "Qt WebEngine 运行组件 QtWebEngineProcess 未安装"},
        HelperCase{"VariableNamesAFolder", [](const QTemporaryDir& dir) { return dir.path().toUtf8(); },
                   false, "Qt WebEngine 运行组件 QtWebEngineProcess 未安装"},
        HelperCase{
            "VariableNamesAFileThatCannotRun",
            [](const QTemporaryDir& dir) { return writeFile(dir, QFile::ReadOwner | QFile::WriteOwner); },
            false, "Qt WebEngine 运行组件 QtWebEngineProcess 未安装"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
