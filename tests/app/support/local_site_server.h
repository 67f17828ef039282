#pragma once

// A small HTTP server on loopback that stands in for the detection sites: every path answers a
// page named after the path, and the server records which pages were asked for. It runs on the
// test's event loop; the engine's network thread reaches it while the test spins that loop.
#include <QHostAddress>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

class LocalSiteServer : public QObject {
public:
    LocalSiteServer() {
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) serve(socket);
        });
        listen();
    }
    ~LocalSiteServer() override {
        // The open connections go first: their last signals must not reach the members.
        for (QTcpSocket* socket : server_.findChildren<QTcpSocket*>()) {
            socket->disconnect(this);
            delete socket;
        }
    }

    // (Re)opens the server on its port (a free one the first time).
    bool listen() {
        if (server_.isListening()) return true;
        if (!server_.listen(QHostAddress::LocalHost, port_)) return false;
        port_ = server_.serverPort();
        return true;
    }
    // Closes the port: new connections are refused.
    void close() { server_.close(); }

    quint16 port() const { return port_; }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
    }

    // Page requests so far (the browser's own icon requests left out).
    QStringList requests() const { return requests_; }
    int count(const QString& path) const { return requests_.count(path); }
    // Answers are held back this long (a page that loads slowly).
    void setDelay(int milliseconds) { delay_ = milliseconds; }

private:
    void serve(QTcpSocket* socket) {
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            buffers_.remove(socket);
            socket->deleteLater();
        });
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            buffers_[socket] += socket->readAll();
            QByteArray& buffer = buffers_[socket];
            const int end = buffer.indexOf("\r\n\r\n");
            if (end < 0) return;
            const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
            buffer.remove(0, end + 4);
            const QString path = requestLine.size() > 1 ? QString::fromLatin1(requestLine[1]) : QString();
            if (path != QStringLiteral("/favicon.ico")) requests_ << path;
            QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(path == QStringLiteral("/favicon.ico") ? 0 : delay_, this, [guard, path] {
                if (!guard) return;
                QByteArray body;
                int status = 200;
                if (path == QStringLiteral("/favicon.ico")) {
                    status = 404;
                } else {
                    body = QStringLiteral(
                               "<!doctype html><html><head><meta charset=\"utf-8\"><title>%1</title></head>"
                               "<body style=\"margin:0;background:#E3F2FD;font-family:sans-serif\">"
                               "<div style=\"background:#1565C0;color:white;padding:24px;font-size:28px\">"
                               "Local page</div><p style=\"padding:24px;font-size:22px\">%1</p>"
                               "</body></html>")
                               .arg(path.toHtmlEscaped())
                               .toUtf8();
                }
                guard->write("HTTP/1.1 " + QByteArray::number(status) +
                             (status == 200 ? " OK" : " Not Found") +
                             "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                             "Connection: close\r\nContent-Length: " +
                             QByteArray::number(body.size()) + "\r\n\r\n" + body);
                guard->disconnectFromHost();
            });
        });
    }

    QTcpServer server_;
    quint16 port_ = 0;
    int delay_ = 0;
    QStringList requests_;
    QHash<QTcpSocket*, QByteArray> buffers_;
};
