/*
 * Checks the target alone first, then compares its host with the site's, so a site without a host
 * sends web targets to the browser.
 */
#include "app/components/detect_webview_navigation.h"

namespace {
bool isWeb(const QUrl& url) {
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}
}  // namespace

DetectWebViewNavigation::Decision DetectWebViewNavigation::decide(const QUrl& site, const QUrl& target) {
    if (!target.isValid() || !isWeb(target) || target.host().isEmpty()) return Decision::refuse;
    const QString siteHost = site.host();  // QUrl keeps host names lower-case
    const QString host = target.host();
    // The added dot forces a label boundary: for site "a.b", "x.a.b" loads but "xa.b" does not.
    if (!siteHost.isEmpty() && (host == siteHost || host.endsWith(QLatin1Char('.') + siteHost))) {
        return Decision::load;
    }
    return Decision::openInBrowser;
}
