#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

// Brings SIGINT and SIGTERM into the Qt event loop: the handler only writes the signal number
// into a pipe, and a socket notifier on the other end emits received() on the main thread.
class SignalBridge : public QObject {
    Q_OBJECT
public:
    explicit SignalBridge(QObject* parent = nullptr);
    ~SignalBridge() override;

signals:
    void received(int signalNumber);

private:
    std::unique_ptr<QSocketNotifier> notifier_;
};
