/*
 * Puts the WebView2 download address from the settings on the advice's second line.
 */
#include "app/components/webview_error_screen.h"
#include "norvi_settings.h"

QString WebViewErrorScreen::installAdvice() {
    return QStringLiteral("建议安装 WebView2 Runtime 或使用系统浏览器打开网页\n下载地址：") +
           QString::fromUtf8(norvi::settings::kWebView2DownloadUrl);
}
