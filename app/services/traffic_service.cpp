#include "app/services/traffic_service.h"

#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QObject>
#include <QTimer>
#include <QWebSocket>
#include <string>

#include <qcoro/qcorosignal.h>

#include "app/logging/logger_service.h"
#include "app/services/control_api_source.h"
#include "app/utils/app_paths.h"
#include "app/utils/control_api.h"
#include "app/utils/errors.h"

namespace {

// Follows one socket from the opening to its first message, a close, or a time-out.
// The timer bounds the opening and, restarted on connect, the wait for the first message.
class FirstMessageWatch : public QObject {
    Q_OBJECT
public:
    enum class State { Opening, Open, Message, Closed, TimedOut };

    FirstMessageWatch(QWebSocket* socket, std::chrono::milliseconds timeout) : socket_(socket) {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(timeout);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const QString step = state == State::Opening
                                     ? QStringLiteral("WebSocket opening")
                                     : QStringLiteral("waiting for the first WebSocket message");
            settle(State::TimedOut,
                   QStringLiteral("%1 timed out after %2 ms").arg(step).arg(timer_.interval()));
        });
        connect(socket, &QWebSocket::connected, this, [this] {
            if (state != State::Opening) return;
            state = State::Open;
            timer_.start();
            emit changed();
        });
        connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString& message) {
            if (state != State::Open) return;
            text = message;
            settle(State::Message, {});
        });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray&) {
            if (state != State::Open) return;
            binary = true;
            settle(State::Message, {});
        });
        connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                [this](QAbstractSocket::SocketError) { settle(State::Closed, socket_->errorString()); });
        connect(socket, &QWebSocket::disconnected, this, [this] {
            if (state == State::Opening) {
                settle(State::Closed, QStringLiteral("WebSocket connection closed during the opening"));
            } else {
                settle(State::Closed,
                       QStringLiteral("WebSocket connection closed before the first message (code %1)")
                           .arg(static_cast<int>(socket_->closeCode())));
            }
        });
        timer_.start();
    }

    bool pending() const { return state == State::Opening || state == State::Open; }

    State state = State::Opening;
    bool wasOpen = false;
    QString text;
    bool binary = false;
    QString error;

signals:
    void changed();

private:
    void settle(State next, const QString& failure) {
        if (!pending()) return;
        wasOpen = state == State::Open;
        state = next;
        if (!failure.isEmpty()) error = failure;
        timer_.stop();
        emit changed();
    }

    QWebSocket* socket_;
    QTimer timer_;
};

// Ends a socket without waiting for the close handshake: a normal close when it is open, then
// deletion once it has gone or after a short grace period.
void release(QWebSocket* socket) {
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(std::chrono::seconds(2), socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    if (socket->state() == QAbstractSocket::ConnectedState) {
        socket->close();
    } else {
        socket->abort();
    }
}

struct SocketRelease {
    QWebSocket* socket;
    ~SocketRelease() { release(socket); }
};

}  // namespace

QCoro::Task<std::optional<TrafficData>> TrafficService::getCurrentTrafficData() {
    co_return co_await _getTrafficByWebSocket();
}

QCoro::Task<std::optional<TrafficData>> TrafficService::_getTrafficByWebSocket() {
    // Without a configuration that names one, the writer's address is asked, without a secret.
    const ControlApi api = controlApi_.current().value_or(ControlApi::written(QString()));
    QNetworkRequest request(api.connectionsUrl());
    // The secret travels in the opening handshake only, never in the URL.
    if (api.authorize(request) == ControlApi::Listener::foreign) {
        throw TrafficConnectionError("the control API's port " + std::to_string(api.port()) +
                                     " is held by another user");
    }

    auto* socket = new QWebSocket();
    socket->setProxy(QNetworkProxy::NoProxy);  // loopback: no system proxy in between
    SocketRelease releaseOnExit{socket};
    FirstMessageWatch watch(socket, options_.timeout);
    socket->open(request);
    while (watch.pending()) co_await qCoro(&watch, &FirstMessageWatch::changed);

    if (watch.state != FirstMessageWatch::State::Message) {
        // An opening refused outright is left to the caller to report; a connection that went
        // quiet or ended without data is logged here as well.
        const bool refused = watch.state == FirstMessageWatch::State::Closed && !watch.wasOpen;
        if (!refused) LoggerService::i(QStringLiteral("[TrafficService] WebSocket连接失败: ") + watch.error);
        throw TrafficConnectionError(watch.error.toStdString());
    }

    try {
        if (watch.binary) throw std::invalid_argument("binary frame instead of a JSON text message");
        const auto json = nlohmann::json::parse(watch.text.toStdString());
        if (!json.is_object()) throw std::invalid_argument("message is not a JSON object");
        co_return TrafficData::fromJson(json);
    } catch (const std::exception& error) {
        LoggerService::i(QStringLiteral("[TrafficService] WebSocket数据解析失败: ") + errorMessage(error));
    }
    co_return std::nullopt;
}

#include "traffic_service.moc"
