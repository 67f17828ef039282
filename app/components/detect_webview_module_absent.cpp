#include <QStringList>

#include "app/components/detect_webview_module.h"
#include "app/utils/errors.h"

// A build without Qt WebEngine (mingw on Windows: the engine builds only with MSVC) has no web
// view to load; the detect page treats this as an engine that cannot run here.
namespace DetectWebViewModule {

QStringList searchPaths() {
    return {};
}

const Entry& entry() {
    throw AppException(QStringLiteral("此版本不含网页组件 (Qt WebEngine)"));
}

}  // namespace DetectWebViewModule
