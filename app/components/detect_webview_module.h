#pragma once

#include <QString>

#include "app/components/detect_site.h"

class QWidget;

// On Linux the detect page's web view lives in a library of its own, lib/libnorvi_webview.so
// beside the program, loaded the first time a view is made: the browser engine's libraries and
// the GL context they set up at load would otherwise slow every start and stay resident although
// most sessions never open the detect tab. A program that links the library (the view's own
// tests) uses the linked copy. Windows links the view into the program. UI thread only.
namespace DetectWebViewModule {

// What the library exports under kEntrySymbol.
struct Entry {
    // A new DetectWebView for `site`.
    QWidget* (*create)(const DetectSiteList& sites, DetectSite site, QWidget* parent);
    // DetectWebView::setSite on a view that create() made.
    void (*setSite)(QWidget* view, DetectSite site);
};
inline constexpr char kEntrySymbol[] = "norvi_detect_webview_entry";

// Loads the library on the first call. Throws AppException when it cannot be loaded.
const Entry& entry();

// Where the library is looked for, in order.
QStringList searchPaths();

}  // namespace DetectWebViewModule
