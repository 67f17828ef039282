#include "app/services/traffic_service.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>
#include <functional>
#include <optional>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#ifdef __linux__
#include "tests/app/support/foreign_listener.h"
#endif
#include "tests/support/stdout_capture.h"
#include "tests/support/wait_task.h"

using namespace std::chrono_literals;

namespace {

// A control API stand-in on 127.0.0.1: a real WebSocket server that greets each client the
// way the test tells it to and remembers the handshake's Authorization header.
class ControlApi {
public:
    explicit ControlApi(std::function<void(QWebSocket*)> greet) : greet_(std::move(greet)) {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server_, &QWebSocketServer::newConnection, &server_, [this] {
            while (QWebSocket* client = server_.nextPendingConnection()) {
                client->setParent(&server_);
                authorization = client->request().rawHeader("Authorization");
                path = client->requestUrl().path();
                greet_(client);
            }
        });
    }
    QUrl url() const {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1/connections").arg(server_.serverPort()));
    }

    QByteArray authorization;
    QString path;

private:
    QWebSocketServer server_{QStringLiteral("control-api"), QWebSocketServer::NonSecureMode};
    std::function<void(QWebSocket*)> greet_;
};

std::function<void(QWebSocket*)> sendText(const QString& text) {
    return [text](QWebSocket* client) { client->sendTextMessage(text); };
}

// A port on 127.0.0.1 that nothing listens on.
quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

TrafficService serviceFor(const QUrl& url, std::chrono::milliseconds timeout = 5s,
                          const QString& config = {}) {
    return TrafficService({.endpoint = url,
                           .timeout = timeout,
                           .configPath = config.isEmpty() ? "/nonexistent/config.json" : config});
}

std::optional<TrafficData> sample(TrafficService& service) {
    return waitTask(service.getCurrentTrafficData());
}

// Lines of captured output that contain `part`.
QStringList linesWith(StdoutCapture& log, const QString& part) {
    return QString::fromStdString(log.text()).split('\n', Qt::SkipEmptyParts).filter(part);
}

struct MessageCase {
    const char* name;
    QString message;
    qint64 upload;
    qint64 download;
    qint64 count;
    std::optional<qint64> epochMs;  // nullopt: the time of the sample
};

class TrafficMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(TrafficMessageTest, ReadsTheFirstMessage) {
    const MessageCase& c = GetParam();
    ControlApi api(sendText(c.message));
    TrafficService service = serviceFor(api.url());

    const QDateTime before = QDateTime::currentDateTime();
    const auto data = sample(service);
    const QDateTime after = QDateTime::currentDateTime();

    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->uploadTotal, c.upload);
    EXPECT_EQ(data->downloadTotal, c.download);
    EXPECT_EQ(data->connectionCount, c.count);
    EXPECT_EQ(data->timestamp.timeSpec(), Qt::LocalTime);
    if (c.epochMs) {
        EXPECT_EQ(data->timestamp.toMSecsSinceEpoch(), *c.epochMs);
    } else {
        EXPECT_GE(data->timestamp, before);
        EXPECT_LE(data->timestamp, after);
    }
    EXPECT_EQ(api.path, QStringLiteral("/connections"));
}

INSTANTIATE_TEST_SUITE_P(
    Messages, TrafficMessageTest,
    ::testing::Values(
        MessageCase{"totals_with_empty_connections",
                    R"({"downloadTotal":2048,"uploadTotal":1024,"connections":[]})", 1024, 2048, 0,
                    std::nullopt},
        MessageCase{"fractional_seconds", R"({"uploadTotal":1,"downloadTotal":2,"timestamp":1.5})", 1, 2, 0,
                    1500},
        MessageCase{"seconds_as_text", R"({"timestamp":"1700000000.25"})", 0, 0, 0, 1700000000250},
        MessageCase{"timestamp_text_without_number", R"({"uploadTotal":7,"timestamp":"soon"})", 7, 0, 0,
                    std::nullopt},
        MessageCase{"timestamp_of_other_kind", R"({"timestamp":[1]})", 0, 0, 0, std::nullopt},
        MessageCase{"total_as_text", R"({"uploadTotal":"1024","downloadTotal":"-5","connectionCount":"3"})",
                    1024, -5, 3, std::nullopt},
        MessageCase{"fraction_zeroes_itself_and_later",
                    R"({"uploadTotal":10,"downloadTotal":1.5,"connectionCount":4})", 10, 0, 0, std::nullopt},
        MessageCase{"first_total_bad_zeroes_all",
                    R"({"uploadTotal":"12a","downloadTotal":9,"connectionCount":4})", 0, 0, 0, std::nullopt},
        MessageCase{"null_and_missing", R"({"uploadTotal":null,"downloadTotal":30,"connectionCount":2})", 0,
                    30, 2, std::nullopt},
        MessageCase{"boolean_total", R"({"uploadTotal":5,"downloadTotal":6,"connectionCount":true})", 5, 6, 0,
                    std::nullopt},
        MessageCase{"beyond_64_bits", R"({"uploadTotal":18446744073709551615,"downloadTotal":1})", 0, 0, 0,
                    std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct UnreadableCase {
    const char* name;
    std::function<void(QWebSocket*)> greet;
    const char* reason;
};

class TrafficUnreadableTest : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(TrafficUnreadableTest, GivesNoSampleAndLogsTheParseFailure) {
    ControlApi api(GetParam().greet);
    TrafficService service = serviceFor(api.url());
    StdoutCapture log;
    EXPECT_FALSE(sample(service).has_value());
    const QStringList lines = linesWith(log, QStringLiteral("[TrafficService] WebSocket数据解析失败: "));
    ASSERT_EQ(lines.size(), 1) << log.text();
    EXPECT_TRUE(lines.first().contains(QString::fromUtf8(GetParam().reason))) << lines.first().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Messages, TrafficUnreadableTest,
    ::testing::Values(
        UnreadableCase{"not_json", sendText("upload=1"), "parse"},
        UnreadableCase{"array", sendText("[1,2]"), "not a JSON object"},
        UnreadableCase{"binary_frame", [](QWebSocket* c) { c->sendBinaryMessage(R"({"uploadTotal":1})"); },
                       "binary"},
        UnreadableCase{"timestamp_out_of_range", sendText(R"({"timestamp":1e300})"), "out of range"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrafficServiceTest, NothingListeningFailsAtOnceWithoutLogging) {
    TrafficService service =
        serviceFor(QUrl(QStringLiteral("ws://127.0.0.1:%1/connections").arg(closedPort())), 60s);
    StdoutCapture log;
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(sample(service), TrafficConnectionError);
    // Far below the 60 s time-out: the refusal itself ends the request.
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_EQ(log.text().find("[TrafficService]"), std::string::npos) << log.text();
}

TEST(TrafficServiceTest, SilentServerFailsAfterTheTimeOut) {
    ControlApi api([](QWebSocket*) {});
    TrafficService service = serviceFor(api.url(), 300ms);
    StdoutCapture log;
    QElapsedTimer clock;
    clock.start();
    try {
        sample(service);
        FAIL() << "a silent control API must fail the sample";
    } catch (const TrafficConnectionError& error) {
        EXPECT_NE(std::string(error.what()).find("first WebSocket message timed out"), std::string::npos)
            << error.what();
    }
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_EQ(linesWith(log, QStringLiteral("[TrafficService] WebSocket连接失败: ")).size(), 1) << log.text();
}

TEST(TrafficServiceTest, OpeningThatNeverCompletesTimesOut) {
    // A TCP listener that accepts but never answers the WebSocket handshake.
    QTcpServer mute;
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
    TrafficService service =
        serviceFor(QUrl(QStringLiteral("ws://127.0.0.1:%1/connections").arg(mute.serverPort())), 300ms);
    StdoutCapture log;
    try {
        sample(service);
        FAIL() << "an unanswered handshake must fail the sample";
    } catch (const TrafficConnectionError& error) {
        EXPECT_NE(std::string(error.what()).find("opening timed out"), std::string::npos) << error.what();
    }
    EXPECT_EQ(linesWith(log, QStringLiteral("[TrafficService] WebSocket连接失败: ")).size(), 1) << log.text();
}

TEST(TrafficServiceTest, ConnectionClosedBeforeAMessageFailsAndLogs) {
    ControlApi api([](QWebSocket* client) { client->close(); });
    TrafficService service = serviceFor(api.url());
    StdoutCapture log;
    EXPECT_THROW(sample(service), TrafficConnectionError);
    EXPECT_EQ(linesWith(log, QStringLiteral("[TrafficService] WebSocket连接失败: ")).size(), 1) << log.text();
}

TEST(TrafficServiceTest, SendsTheSecretOfTheWrittenConfigurationAsBearer) {
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("config.json"));
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"log":{},"experimental":{"cache_file":{"enabled":false},)"
               R"("clash_api":{"external_controller":"127.0.0.1:9095","secret":"s3cr3t-Value"}}})");
    file.close();

    ControlApi api(sendText(R"({"uploadTotal":1})"));
    TrafficService withSecret = serviceFor(api.url(), 5s, config);
    ASSERT_TRUE(sample(withSecret).has_value());
    EXPECT_EQ(api.authorization, QByteArray("Bearer s3cr3t-Value"));

    TrafficService withoutConfig = serviceFor(api.url());
    ASSERT_TRUE(sample(withoutConfig).has_value());
    EXPECT_TRUE(api.authorization.isEmpty()) << api.authorization.toStdString();
}

#ifdef __linux__  // Windows runs the client elevated and leaves the control API as it is
// Any local account may listen on a free loopback port: a listener of another user gets no
// secret and gives no sample.
TEST(TrafficServiceTest, ListenerOfAnotherUserGetsNoSecret) {
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("config.json"));
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1:9095","secret":"s3cr3t-Value"}}})");
    file.close();
    ForeignListener foreign;
    if (!foreign.valid()) GTEST_SKIP() << "a listener of another user needs root";
    TrafficService service =
        serviceFor(QUrl(QStringLiteral("ws://127.0.0.1:%1/connections").arg(foreign.port())), 5s, config);
    EXPECT_THROW(sample(service), TrafficConnectionError);
    const std::string leaked = foreign.received();
    EXPECT_EQ(leaked.find("s3cr3t-Value"), std::string::npos) << leaked;
}
#endif

TEST(TrafficServiceTest, OverlappingSamplesUseTheirOwnConnections) {
    int clients = 0;
    ControlApi api([&clients](QWebSocket* client) {
        ++clients;
        client->sendTextMessage(QStringLiteral(R"({"uploadTotal":%1})").arg(clients));
    });
    TrafficService service = serviceFor(api.url());
    auto first = service.getCurrentTrafficData();
    auto second = service.getCurrentTrafficData();
    const auto a = waitTask(std::move(first));
    const auto b = waitTask(std::move(second));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(clients, 2);
    EXPECT_NE(a->uploadTotal, b->uploadTotal);
}

TEST(TrafficDataTest, TextForm) {
    TrafficData data;
    data.uploadTotal = 1;
    data.downloadTotal = 2;
    data.connectionCount = 3;
    data.timestamp = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6));
    EXPECT_EQ(data.toString(),
              QStringLiteral("TrafficData(uploadTotal: 1, downloadTotal: 2, connectionCount: 3, timestamp: "
                             "2026-01-02 03:04:05.006)"));
}

}  // namespace
