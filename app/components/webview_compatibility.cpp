/*
 * Looks through an ordered list of paths and takes the first that is an executable file. The check
 * turns an empty result into false and a found helper into true, logging either way. It only
 * inspects files: no helper is started and no page is made.
 */
#include "app/components/webview_compatibility.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStringList>

#include <QtWebEngineCore/qtwebenginecoreglobal.h>

#include "app/components/web_engine_setup.h"
#include "app/logging/logger_service.h"
#include "app/utils/errors.h"

QString WebViewCompatibility::helperProgramPath() {
    QStringList candidates;
    const QString fromEnvironment = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
    if (!fromEnvironment.isEmpty()) {
        // The engine looks nowhere else when the variable is set.
        candidates << fromEnvironment;
    } else {
        candidates << QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QLatin1Char('/') +
                          WebEngineSetup::helperProgramName();
        // applicationDirPath() needs the application object, so before it exists only Qt's own
        // folder is searched.
        if (QCoreApplication::instance())
            candidates << QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                              WebEngineSetup::helperProgramName();
    }
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        // A folder of that name, or a file without execute permission, is passed over and the next
        // candidate is tried.
        if (info.isFile() && info.isExecutable()) return info.absoluteFilePath();
    }
    return {};
}

QCoro::Task<bool> WebViewCompatibility::isWebViewAvailable() {
    co_return co_await _checkWebEngine();
}

QCoro::Task<bool> WebViewCompatibility::_checkWebEngine() {
    try {
        if (helperProgramPath().isEmpty()) {
            LoggerService::i(QStringLiteral("Qt WebEngine 运行组件 QtWebEngineProcess 未安装"));
            co_return false;
        }
        LoggerService::i(QStringLiteral("Qt WebEngine Chromium 版本: ") +
                         QString::fromLatin1(qWebEngineChromiumVersion()));
        co_return true;
    } catch (const std::exception& error) {
        // An exception counts as "not available", so the caller has a single negative result to
        // handle.
        LoggerService::i(QStringLiteral("Qt WebEngine检测异常: ") + errorText(error));
        co_return false;
    }
}
