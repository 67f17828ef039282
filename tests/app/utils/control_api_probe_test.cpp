/*
 * Runs ControlApiProbe::answers against real loopback listeners and looks at what each one was
 * sent. For each listener a configuration file naming its port is written, read back as a
 * ControlApi and handed to the probe. The user's own listener must receive the secret as a bearer
 * token, another user's must receive nothing at all.
 */
#include "app/utils/control_api_probe.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/app/support/foreign_listener.h"
#include "tests/support/wait_task.h"

namespace {

// Pasted unescaped into the JSON below, so it may hold only characters that need no escaping
// there.
constexpr const char* kSecret = "probe-Secret_0123456789abcdefghijklmnopqrstu";

// The user's own control API stand-in: remembers what it was sent, answers 200.
class OwnListener {
public:
    OwnListener() {
        // Port 0 lets the system choose a free port, which port() then reports.
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                socket->setParent(&server_);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    received += socket->readAll().toStdString();
                    socket->write(
                        "HTTP/1.1 200 OK\r\nContent-Length: 20\r\nConnection: close\r\n\r\n"
                        "{\"version\":\"1.11.15\"}");
                    socket->disconnectFromHost();
                });
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }
    // Grows over all connections and is never cleared.
    std::string received;

private:
    QTcpServer server_;
};

// Each call overwrites the same config.json in `dir`, so only the last named port is on disk.
ControlApi configNaming(const QTemporaryDir& dir, quint16 port) {
    const QString path = dir.filePath(QStringLiteral("config.json"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral(
                   R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1:%1","secret":"%2"}}})")
                   .arg(port)
                   .arg(QString::fromLatin1(kSecret))
                   .toUtf8());
    // Closing flushes the text; the next line opens the file again by its path.
    file.close();
    const std::optional<ControlApi> api = ControlApi::fromConfigFile(path);
    EXPECT_TRUE(api.has_value());
    return api.value_or(ControlApi(QString(), 0));
}

}  // namespace

// Any local account may listen on a free loopback port: the secret goes only to a listener of
// the user's own, and another user's answer does not count as the tunnel's.
TEST(ControlApiProbeTest, AsksOnlyAListenerOfTheUser) {
    QTemporaryDir dir;
    OwnListener own;
    EXPECT_TRUE(waitTask(ControlApiProbe::answers(configNaming(dir, own.port()))));
    EXPECT_NE(own.received.find(std::string("Bearer ") + kSecret), std::string::npos) << own.received;

    ForeignListener foreign;
    // The skip comes after the checks on the user's own listener, so those count without root as
    // well.
    if (!foreign.valid()) GTEST_SKIP() << "a listener of another user needs root";
    EXPECT_FALSE(waitTask(ControlApiProbe::answers(configNaming(dir, foreign.port()))));
    const std::string leaked = foreign.received();
    EXPECT_EQ(leaked.find(kSecret), std::string::npos) << leaked;
    // Stricter than the line before: not even a request without the secret may arrive.
    EXPECT_TRUE(leaked.empty()) << leaked;
}
