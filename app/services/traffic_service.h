#pragma once

#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/services/traffic_connection_error.h"
#include "app/services/traffic_data.h"

// Takes one traffic sample from sing-box's control API per call, each over its own WebSocket.
// Stateless apart from its settings; the program's instance is owned by AppServices.
class TrafficService {
public:
    struct Options {
        QUrl endpoint = QUrl(QStringLiteral("ws://127.0.0.1:9095/connections"));
        // Bounds the opening handshake and, separately, the wait for the first message.
        std::chrono::milliseconds timeout = std::chrono::seconds(5);
        // Where the control API's secret is read from; empty = the data directory's config.json.
        QString configPath;
    };

    TrafficService() = default;
    explicit TrafficService(Options options) : options_(std::move(options)) {}

    // One sample, or nullopt when the first message cannot be read as a sample.
    // Throws TrafficConnectionError when the connection cannot be opened or ends without a message.
    QCoro::Task<std::optional<TrafficData>> getCurrentTrafficData();

private:
    QCoro::Task<std::optional<TrafficData>> _getTrafficByWebSocket();
    QString readSecret() const;

    Options options_;
};
