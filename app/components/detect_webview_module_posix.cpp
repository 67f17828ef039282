#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringList>
#include <dlfcn.h>

#include "app/components/detect_webview_module.h"
#include "app/components/web_engine_setup.h"
#include "app/utils/errors.h"

namespace {
// Qt and the engine warn, on Qt's default category, that the engine should have been set up
// before the application existed: this program loads it late on purpose, so those checks are
// silenced while it does.
class DefaultWarningsMuted {
public:
    DefaultWarningsMuted()
        : category_(QLoggingCategory::defaultCategory()),
          wasEnabled_(category_ && category_->isWarningEnabled()) {
        if (category_) category_->setEnabled(QtWarningMsg, false);
    }
    ~DefaultWarningsMuted() {
        if (category_) category_->setEnabled(QtWarningMsg, wasEnabled_);
    }

private:
    QLoggingCategory* category_;
    bool wasEnabled_;
};
}  // namespace

namespace DetectWebViewModule {

QStringList searchPaths() {
    const QString name = QStringLiteral("/lib/libnorvi_webview.so");
    QStringList paths{QCoreApplication::applicationDirPath() + name};
#ifdef NORVI_BUILD_BIN_DIR
    // Builds with tests also look in the build tree, for test programs copied elsewhere; a
    // packaged build never loads code from outside its install directory.
    const QString built = QStringLiteral(NORVI_BUILD_BIN_DIR) + name;
    if (!paths.contains(built)) paths << built;
#endif
    return paths;
}

const Entry& entry() {
    static const Entry* loaded = nullptr;
    if (loaded) return *loaded;
    if (void* linked = dlsym(RTLD_DEFAULT, kEntrySymbol))
        return *(loaded = static_cast<const Entry*>(linked));

    const DefaultWarningsMuted muted;
    WebEngineSetup::prepareLateLoad();
    QString failure;
    for (const QString& path : searchPaths()) {
        if (!QFileInfo::exists(path)) continue;
        void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            failure = QString::fromLocal8Bit(dlerror());
            continue;
        }
        // Kept loaded for the process's life: the engine cannot be unloaded.
        if (void* symbol = dlsym(handle, kEntrySymbol)) return *(loaded = static_cast<const Entry*>(symbol));
        failure =
            path + QStringLiteral(": ") + QString::fromLatin1(kEntrySymbol) + QStringLiteral(" missing");
    }
    if (failure.isEmpty()) failure = QStringLiteral("libnorvi_webview.so not found");
    throw AppException(QStringLiteral("网页组件加载失败: ") + failure);
}

}  // namespace DetectWebViewModule
