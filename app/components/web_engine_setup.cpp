#include "app/components/web_engine_setup.h"

#include <QCoreApplication>
#include <QLoggingCategory>

namespace {

// Puts `ours` in front of what the variable already holds, so the user's settings win.
void prependToEnvironment(const char* name, const QString& ours, QChar separator) {
    const QString existing = qEnvironmentVariable(name);
    qputenv(name, (existing.isEmpty() ? ours : ours + separator + existing).toUtf8());
}

}  // namespace

QStringList WebEngineSetup::chromiumFlags() {
    QStringList flags;
    if (runsWithoutSandbox()) flags << QStringLiteral("--no-sandbox") << QStringLiteral("--no-zygote");
    if (!hasGpuDevice()) flags << QStringLiteral("--disable-gpu");
    return flags;
}

void WebEngineSetup::prepareBeforeApplication() {
    // The engine shares GL contexts with the window; Qt wants this set before the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    const QStringList flags = chromiumFlags();
    if (!flags.isEmpty())
        prependToEnvironment("QTWEBENGINE_CHROMIUM_FLAGS", flags.join(QLatin1Char(' ')), QLatin1Char(' '));
    if (!hasGpuDevice() && qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    // Qt reads QT_LOGGING_RULES when its libraries load, before main; rules set here still
    // yield to whatever the user puts in QT_LOGGING_RULES.
    // The "js" category carries the detection sites' own console output, which is not ours.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false\njs=false"));
}
