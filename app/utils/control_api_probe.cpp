/*
 * Sends one GET to the control API's version address and reduces the outcome to a bool. Ownership
 * of the port is checked first, so nothing is sent to a listener that is foreign, absent or
 * unchecked.
 */
#include "app/utils/control_api_probe.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <memory>

#include <qcoro/qcoronetworkreply.h>

namespace {

// The coroutine can resume from within the reply's own signal, where Qt does not allow deleting
// it; deleteLater() waits for the event loop.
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

QCoro::Task<bool> ControlApiProbe::answers(ControlApi api, std::chrono::milliseconds timeout) {
    QNetworkRequest request(api.versionUrl());
    if (api.authorize(request) != ControlApi::Listener::ours) co_return false;
    // When the time is up Qt aborts the transfer, which ends the wait below with an error and so
    // gives false.
    request.setTransferTimeout(static_cast<int>(timeout.count()));
    const std::unique_ptr<QNetworkReply, ReplyDeleter> reply(probeClient().get(request));
    co_await reply.get();
    co_return reply->error() == QNetworkReply::NoError &&
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
}
