/*
 * Carries one-line requests between two starts of the program over a local socket. On the
 * listening side, a connection's first complete line is compared with the two known requests; a
 * match is answered and then emitted as a signal, and the connection is closed either way. On the
 * asking side, both static calls go through request(), which connects, sends and blocks for the
 * answer, so they need no running event loop.
 */
#include "window/instance_channel.h"

#include <QLocalSocket>

namespace {
const QByteArray kActivate = QByteArrayLiteral("activate\n");
const QByteArray kQuit = QByteArrayLiteral("quit\n");
const QByteArray kDone = QByteArrayLiteral("ok\n");
}  // namespace

InstanceChannel::InstanceChannel(QObject* parent) : QObject(parent) {
    // Only this user's processes may connect.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // One short request; anything else is dropped with the connection.
                if (!socket->canReadLine()) {
                    // A partial line waits for more: "acti" (4 bytes) stays buffered until the
                    // next readyRead, while 10 bytes without a newline cannot be a request, the
                    // longest being 9.
                    if (socket->bytesAvailable() > kActivate.size()) socket->abort();
                    return;
                }
                const QByteArray line = socket->readLine(kActivate.size() + 1);
                if (line == kActivate || line == kQuit) {
                    // Answered and flushed before the signal, since a quit handler may end the
                    // event loop that would otherwise send the buffered reply.
                    socket->write(kDone);
                    socket->flush();
                    if (line == kActivate) {
                        emit activationRequested();
                    } else {
                        emit quitRequested();
                    }
                }
                socket->disconnectFromServer();
            });
        }
    });
}

bool InstanceChannel::listen(const QString& endpoint) {
    if (endpoint.isEmpty()) return false;
    if (server_.listen(endpoint)) return true;
    // The lock says no first instance runs, so a socket still there was left by one that ended.
    QLocalServer::removeServer(endpoint);
    return server_.listen(endpoint);
}

bool InstanceChannel::requestActivation(const QString& endpoint, int timeoutMs) {
    return request(endpoint, kActivate, timeoutMs);
}

bool InstanceChannel::requestQuit(const QString& endpoint, norvi::platform::LocalPeerProcess& first,
                                  int timeoutMs) {
    return request(endpoint, kQuit, timeoutMs, &first);
}

bool InstanceChannel::request(const QString& endpoint, const QByteArray& request, int timeoutMs,
                              norvi::platform::LocalPeerProcess* first) {
    if (endpoint.isEmpty()) return false;
    QLocalSocket socket;
    socket.connectToServer(endpoint);
    if (!socket.waitForConnected(timeoutMs)) return false;
    // Taken before the request: once it is answered the process may end at any moment.
    if (first != nullptr) *first = norvi::platform::LocalPeerProcess::Of(socket.socketDescriptor());
    socket.write(request);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    // The reply may arrive in pieces, so this waits for its newline; timeoutMs limits each wait
    // anew, not their sum.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs)) return false;
    }
    return socket.readLine() == kDone;
}
