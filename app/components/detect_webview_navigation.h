#pragma once

#include <QUrl>

// Where the detect page's own main-frame navigations may go: the page is shown inside the
// trusted window without an address bar, so only the chosen site (its host and subdomains, over
// http or https) loads there; another web address goes to the desktop's browser, anything else
// nowhere. Pure; any thread.
namespace DetectWebViewNavigation {
enum class Decision { load, openInBrowser, refuse };
Decision decide(const QUrl& site, const QUrl& target);
}  // namespace DetectWebViewNavigation
