#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

class QNetworkRequest;

// The control API's port on 127.0.0.1, which the configuration writer puts into every document.
inline constexpr quint16 kControlApiPort = 9095;

// Where sing-box's control API listens and the secret that guards it, as a written configuration
// names them (experimental.clash_api). A plain value, copied freely on any thread; only
// authorize() looks at the machine (two small /proc files on Linux).
class ControlApi {
public:
    ControlApi(QString host, quint16 port, QString secret = {});

    // What the configuration writer puts into a new document: 127.0.0.1 on kControlApiPort.
    static ControlApi written(QString secret);

    // The control API that a config.json document names, or nullopt when it names none: no
    // experimental.clash_api, an external_controller that is not "IPv4:port" or "[IPv6]:port"
    // with a loopback address and a port of 1 to 65535. A missing secret reads as empty.
    static std::optional<ControlApi> fromConfig(const QByteArray& document);
    // The same for a file; nullopt as well when it cannot be read.
    static std::optional<ControlApi> fromConfigFile(const QString& path);

    const QString& host() const { return host_; }
    quint16 port() const { return port_; }
    const QString& secret() const { return secret_; }

    // external_controller's form: "127.0.0.1:PORT", "[::1]:PORT".
    QString controller() const;
    QUrl versionUrl() const;      // http://…/version, the readiness probe's
    QUrl connectionsUrl() const;  // ws://…/connections, the traffic sample's

    // Who listens where a request would go.
    enum class Listener {
        none,       // nothing, or nothing that the owner check can see
        ours,       // something, all of it the current user's
        foreign,    // something of another user
        unchecked,  // an address whose listeners the owner check cannot see
    };
    // Any local account may listen on a free loopback port, so the secret goes into `request`'s
    // Authorization header only when the listener is ours; returns what listens there.
    Listener authorize(QNetworkRequest& request) const;

    bool operator==(const ControlApi&) const = default;

private:
    QString host_;
    quint16 port_;
    QString secret_;
};
