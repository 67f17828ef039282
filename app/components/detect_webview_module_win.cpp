#include <QCoreApplication>
#include <QStringList>

#include "app/components/detect_webview_module.h"

// Windows links the web view into the program: a DLL cannot take the screens' code from the
// executable that loads it, and the engine there does not set up a GL context at start-up.
extern "C" const DetectWebViewModule::Entry norvi_detect_webview_entry;

namespace DetectWebViewModule {

QStringList searchPaths() {
    return {};
}

const Entry& entry() {
    return norvi_detect_webview_entry;
}

}  // namespace DetectWebViewModule
