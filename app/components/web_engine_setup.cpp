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
    // With a GPU the engine shares GL contexts with the window, and Qt creates the shared one
    // with the application. Without one the engine renders in software and needs none: setting
    // it here would only make a software GL context (and load its compiler) at every start.
    if (hasGpuDevice()) QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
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

void WebEngineSetup::prepareLateLoad() {
    // The engine warns when it finds neither the shared context nor the attribute; without a GPU
    // it has no use for the context, so the attribute alone says the setup is deliberate.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}
