#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

class AppServices;

// `norvictl connect`: holds the single-instance lock, hosts the process manager on the channel
// as the desktop window does, connects through the connection controller, prints state changes
// and the traffic totals every 2 s, and disconnects on SIGINT or SIGTERM.
class ConnectSession : public QObject {
    Q_OBJECT
public:
    // `services` must outlive the session.
    static QCoro::Task<int> run(AppServices& services);

signals:
    void finished(int exitCode);

private:
    explicit ConnectSession(AppServices& services) : services_(services) {}
    QCoro::Task<int> exec();
    QCoro::Task<void> sampleFailed(QString failure);
    void printState();

    AppServices& services_;
    QString lastLabel_;
    bool stopRequested_ = false;
    bool connected_ = false;
};
