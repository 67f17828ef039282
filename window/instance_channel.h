#pragma once

#include <QLocalServer>
#include <QObject>

#include "host/platform/local_peer_process.h"

// The road from a second instance to the first: the first listens on a per-user local socket
// (named pipe on Windows) and emits activationRequested() when a second one asks it to come
// forward, quitRequested() when one started with --quit (an uninstaller) asks it to end. Which
// instance is first is decided by the single-instance lock, not by this channel. UI thread only.
class InstanceChannel : public QObject {
    Q_OBJECT
public:
    explicit InstanceChannel(QObject* parent = nullptr);

    // Listens on `endpoint`; a stale socket left by an ended first instance is replaced. Called
    // only while holding the single-instance lock.
    bool listen(const QString& endpoint);

    // From the second instance: asks the first to come forward and waits up to `timeoutMs` for
    // it to take the request. False when nobody answered.
    static bool requestActivation(const QString& endpoint, int timeoutMs = 2000);
    // The same for a request to quit; `first` receives the first instance's process, whose end
    // the caller can then wait for.
    static bool requestQuit(const QString& endpoint, norvi::platform::LocalPeerProcess& first,
                            int timeoutMs = 2000);

signals:
    void activationRequested();
    void quitRequested();

private:
    static bool request(const QString& endpoint, const QByteArray& request, int timeoutMs,
                        norvi::platform::LocalPeerProcess* first = nullptr);

    QLocalServer server_;
};
