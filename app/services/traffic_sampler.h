#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>

#include <qcoro/qcorotask.h>

#include "app/services/traffic_data.h"

class TrafficService;

// Samples the tunnel's traffic once a period while it runs: the one sampling loop of the traffic
// panel and `norvictl connect`. Owned by the screen or command that shows the totals; `traffic`
// must outlive it. UI thread only; never blocks (each sample is a task of its own, and samples
// do not wait for each other).
class TrafficSampler : public QObject {
    Q_OBJECT
public:
    // `active` is asked before each sample: once it says no, the timer stops.
    TrafficSampler(TrafficService& traffic, std::chrono::milliseconds period, std::function<bool()> active,
                   QObject* parent = nullptr);
    ~TrafficSampler() override;

    // Starts the timer, the first sample one period later; nothing while it runs.
    void start();
    // Stops the timer; samples still under way are dropped when they end.
    void stop();
    // The timer (object name "trafficTimer") from a start to the next stop, else null.
    QTimer* timer() const { return timer_; }

signals:
    // A sample of the current run.
    void sampled(const TrafficData& data);
    // A sample could not be taken (a message that is not a sample is not one): the error's text.
    void failed(const QString& error);

private:
    QCoro::Task<void> sample();

    TrafficService& traffic_;
    std::chrono::milliseconds period_;
    std::function<bool()> active_;
    QPointer<QTimer> timer_;
    // Counts stops, so a sample begun before a stop is dropped when it ends after it.
    quint64 run_ = 0;
};
