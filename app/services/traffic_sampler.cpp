/*
 * Takes a traffic sample on each timer tick while the activity check agrees, and emits the result
 * or the error's text. Each sample notes the run number at its start; stop raises that number, so
 * a late result no longer matches.
 */
#include "app/services/traffic_sampler.h"

#include <exception>
#include <optional>

#include "app/services/traffic_service.h"
#include "app/utils/errors.h"

TrafficSampler::TrafficSampler(TrafficService& traffic, std::chrono::milliseconds period,
                               std::function<bool()> active, QObject* parent)
    : QObject(parent), traffic_(traffic), period_(period), active_(std::move(active)) {}

TrafficSampler::~TrafficSampler() {
    stop();
}

void TrafficSampler::start() {
    if (timer_ && timer_->isActive()) return;
    // A timer that stopped itself is still held here, so it is replaced.
    if (timer_) timer_->deleteLater();
    auto* timer = new QTimer(this);
    timer->setObjectName(QStringLiteral("trafficTimer"));
    timer->setInterval(period_);
    connect(timer, &QTimer::timeout, this, [this, timer] {
        if (!active_()) {
            timer->stop();
            return;
        }
        sample();
    });
    timer->start();
    timer_ = timer;
}

void TrafficSampler::stop() {
    // Raised even without a timer: a sample begun in run 0 that ends in run 1 is not emitted.
    ++run_;
    if (!timer_) return;
    timer_->stop();
    timer_->deleteLater();
    timer_ = nullptr;
}

QCoro::Task<void> TrafficSampler::sample() {
    // A sample can outlast its run and the sampler (the socket is still waiting).
    const QPointer<TrafficSampler> self(this);
    // Held locally so the call does not go through `this` after a suspension.
    TrafficService& traffic = traffic_;
    const quint64 run = run_;
    std::optional<TrafficData> data;
    bool failedNow = false;
    QString failure;
    try {
        data = co_await traffic.getCurrentTrafficData();
    } catch (...) {
        failedNow = true;
        failure = describeError(std::current_exception()).text;
    }
    // Must precede any member access or emit, as the sampler may have been destroyed during the
    // await.
    if (!self) co_return;
    if (failedNow) {
        emit failed(failure);
        co_return;
    }
    if (data && run == run_) emit sampled(*data);
}
