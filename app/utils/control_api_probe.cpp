#include "app/utils/control_api_probe.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <cstdint>
#include <memory>

#include <qcoro/qcoronetworkreply.h>

#include "host/platform/loopback_listeners.h"

namespace {

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

QNetworkAccessManager& probeClient() {
    // Lives as long as the process, like the account client's.
    static auto* client = [] {
        auto* manager = new QNetworkAccessManager();
        manager->setProxy(QNetworkProxy::NoProxy);  // loopback: no system proxy in between
        return manager;
    }();
    return *client;
}

}  // namespace

QCoro::Task<bool> ControlApiProbe::answers(QString configPath, std::chrono::milliseconds timeout) {
    QFile file(configPath);
    if (!file.open(QIODevice::ReadOnly)) co_return false;
    const QJsonObject clashApi = QJsonDocument::fromJson(file.readAll())
                                     .object()
                                     .value(QStringLiteral("experimental"))
                                     .toObject()
                                     .value(QStringLiteral("clash_api"))
                                     .toObject();
    file.close();
    const QString controller = clashApi.value(QStringLiteral("external_controller")).toString();
    const QString secret = clashApi.value(QStringLiteral("secret")).toString();
    const QUrl url(QStringLiteral("http://") + controller + QStringLiteral("/version"));
    if (controller.isEmpty() || !url.isValid() || url.host().isEmpty()) co_return false;
    // Any local account may listen on a free loopback port: the secret goes only to our own.
    const int port = url.port();
    if (port <= 0 || !norvi::platform::ListenersOnLoopbackPort(static_cast<std::uint16_t>(port)).all_ours) {
        co_return false;
    }

    QNetworkRequest request(url);
    if (!secret.isEmpty()) request.setRawHeader("Authorization", "Bearer " + secret.toUtf8());
    request.setTransferTimeout(static_cast<int>(timeout.count()));
    const std::unique_ptr<QNetworkReply, ReplyDeleter> reply(probeClient().get(request));
    co_await reply.get();
    co_return reply->error() == QNetworkReply::NoError &&
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
}
