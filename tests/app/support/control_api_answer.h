#pragma once

// A stand-in for sing-box's control API where a test's scripted host reports a running tunnel:
// the controller only calls a tunnel connected once GET /version on 127.0.0.1:9095 answers.
// Tests that use it hold the "singbox" resource lock, so no real sing-box has the port.
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

class ControlApiAnswer {
public:
    ControlApiAnswer() {
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                socket->setParent(&server_);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    if (!socket->readAll().isEmpty()) {
                        socket->write(
                            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                            "Content-Length: 20\r\nConnection: close\r\n\r\n{\"version\":\"1.11.15\"}");
                        socket->disconnectFromHost();
                    }
                });
            }
        });
        listening_ = server_.listen(QHostAddress::LocalHost, 9095);
    }
    bool listening() const { return listening_; }

private:
    QTcpServer server_;
    bool listening_ = false;
};
