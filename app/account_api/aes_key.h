#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// The payload key material shared with the account API, taken from the build settings.
// Stateless: create one where the key is needed.
class AesKey {
public:
    // The first 16 characters of the build's key text.
    QCoro::Task<QString> getKey() const;
    QCoro::Task<QString> getIv() const;

    // Synchronous forms for code without an event loop (the demo account server).
    static QString keyText();
    static QString ivText();
};
