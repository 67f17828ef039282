#pragma once

#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/services/traffic_connection_error.h"
#include "app/services/traffic_data.h"

class ControlApiSource;

// Takes one traffic sample from sing-box's control API per call, each over its own WebSocket.
// Stateless apart from its settings; where the API is and its secret come from `controlApi`,
// which must outlive it. The program's instance is owned by AppServices.
class TrafficService {
public:
    struct Options {
        // Bounds the opening handshake and, separately, the wait for the first message.
        std::chrono::milliseconds timeout = std::chrono::seconds(5);
    };

    explicit TrafficService(ControlApiSource& controlApi) : TrafficService(controlApi, Options{}) {}
    TrafficService(ControlApiSource& controlApi, Options options)
        : controlApi_(controlApi), options_(options) {}

    // One sample, or nullopt when the first message cannot be read as a sample.
    // Throws TrafficConnectionError when the connection cannot be opened or ends without a message.
    QCoro::Task<std::optional<TrafficData>> getCurrentTrafficData();

private:
    QCoro::Task<std::optional<TrafficData>> _getTrafficByWebSocket();

    ControlApiSource& controlApi_;
    Options options_;
};
