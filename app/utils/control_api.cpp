/*
 * Turns the control API entry of a sing-box configuration into a checked address and builds the
 * request URLs from it. fromConfigFile() feeds fromConfig(), which relies on splitController() to
 * refuse any address that is not loopback. Both URLs go through controller(), so they share one
 * spelling of the host. authorize() is the step that puts the secret into a request, after looking
 * at who owns the listening sockets.
 */
#include "app/utils/control_api.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <cstdint>
#include <utility>

#include "host/platform/loopback_listeners.h"

namespace {

// "host:port" with the host an IP literal, an IPv6 one in brackets (Go's form, which sing-box
// reads); false for anything else.
bool splitController(const QString& controller, QString& host, quint16& port) {
    // host is overwritten before the checks are done, so the caller may use host and port only
    // when the result is true.
    QString portText;
    if (controller.startsWith(QLatin1Char('['))) {
        const qsizetype close = controller.indexOf(QStringLiteral("]:"));
        if (close < 0) return false;
        // For "[::1]:9095" close is 4: the host is the three characters from index 1, "::1", and
        // the port starts at index 6.
        host = controller.mid(1, close - 1);
        portText = controller.mid(close + 2);
    } else {
        const qsizetype colon = controller.lastIndexOf(QLatin1Char(':'));
        if (colon < 0) return false;
        host = controller.left(colon);
        portText = controller.mid(colon + 1);
        if (host.contains(QLatin1Char(':'))) return false;  // IPv6 without brackets is ambiguous
    }
    const QHostAddress address(host);
    // The client only ever talks to a sing-box on this machine: the owner check sees loopback only.
    if (address.isNull() || !address.isLoopback()) return false;
    // An empty port passes this loop and is refused below, where toUInt() fails on it.
    for (const QChar c : portText) {
        if (!c.isDigit()) return false;
    }
    bool ok = false;
    const uint value = portText.toUInt(&ok);
    if (!ok || value == 0 || value > 65535) return false;
    // Stored in Qt's normal spelling, so "[0:0:0:0:0:0:0:1]:9095" and "[::1]:9095" give equal
    // values.
    host = address.toString();
    port = static_cast<quint16>(value);
    return true;
}

}  // namespace

ControlApi::ControlApi(QString host, quint16 port, QString secret)
    : host_(std::move(host)), port_(port), secret_(std::move(secret)) {}

ControlApi ControlApi::written(QString secret) {
    return ControlApi(QStringLiteral("127.0.0.1"), kControlApiPort, std::move(secret));
}

std::optional<ControlApi> ControlApi::fromConfig(const QByteArray& document) {
    // Broken JSON or a missing or mistyped level yields an empty object instead of an error. The
    // controller then reads as an empty string, which has no colon and so ends in nullopt.
    const QJsonObject clashApi = QJsonDocument::fromJson(document)
                                     .object()
                                     .value(QStringLiteral("experimental"))
                                     .toObject()
                                     .value(QStringLiteral("clash_api"))
                                     .toObject();
    QString host;
    quint16 port = 0;
    if (!splitController(clashApi.value(QStringLiteral("external_controller")).toString(), host, port)) {
        return std::nullopt;
    }
    return ControlApi(host, port, clashApi.value(QStringLiteral("secret")).toString());
}

std::optional<ControlApi> ControlApi::fromConfigFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return fromConfig(file.readAll());
}

QString ControlApi::controller() const {
    // host_ is kept without brackets; a colon in it marks an IPv6 address, which needs them before
    // a port can follow.
    const QString host = host_.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host_) : host_;
    return host + QLatin1Char(':') + QString::number(port_);
}

QUrl ControlApi::versionUrl() const {
    return QUrl(QStringLiteral("http://") + controller() + QStringLiteral("/version"));
}

QUrl ControlApi::connectionsUrl() const {
    return QUrl(QStringLiteral("ws://") + controller() + QStringLiteral("/connections"));
}

ControlApi::Listener ControlApi::authorize(QNetworkRequest& request) const {
    // The owner check reads the listeners that a connection to 127.0.0.1 reaches; for any other
    // loopback address it could miss a stranger's socket.
    if (QHostAddress(host_) != QHostAddress(QHostAddress::LocalHost)) return Listener::unchecked;
    const auto listeners = norvi::platform::ListenersOnLoopbackPort(static_cast<std::uint16_t>(port_));
    // Mixed ownership counts as foreign, since a connection might reach the other user's socket.
    // Both results leave request without the secret.
    if (!listeners.all_ours) return listeners.any ? Listener::foreign : Listener::none;
    // An empty secret adds no header, yet the listener is still reported as ours.
    if (!secret_.isEmpty()) request.setRawHeader("Authorization", "Bearer " + secret_.toUtf8());
    return Listener::ours;
}
