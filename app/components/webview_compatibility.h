#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// Whether the embedded browser engine can run here. Qt WebEngine ends the whole program the
// first time a page is created when its helper program is missing, so this looks for the helper
// where the engine will, before any page exists. Never throws.
class WebViewCompatibility {
public:
    // Logs the engine's Chromium version when the helper is found, or why not.
    static QCoro::Task<bool> isWebViewAvailable();

    // The helper program the engine will start, or empty when it would find none:
    // QTWEBENGINEPROCESS_PATH alone when set; otherwise Qt's library-executables folder, then
    // the program's own folder.
    static QString helperProgramPath();

private:
    static QCoro::Task<bool> _checkWebEngine();
};
