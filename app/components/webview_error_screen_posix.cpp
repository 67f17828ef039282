#include "app/components/webview_error_screen.h"

// Linux has no WebView2: the page runs on Qt WebEngine, whose helper program comes in its own
// package on Debian and Ubuntu.
QString WebViewErrorScreen::installAdvice() {
    return QStringLiteral(
        "建议安装 Qt WebEngine 运行组件或使用系统浏览器打开网页\n"
        "缺少：QtWebEngineProcess（软件包 libqt6webenginecore6-bin）");
}
