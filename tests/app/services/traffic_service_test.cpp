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
#include "app/services/control_api_source.h"
#include "tests/app/support/fixed_control_api.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/wait_task.h"

using namespace std::chrono_literals;

namespace {

// A control API stand-in on 127.0.0.1: a real WebSocket server that greets each client the
// way the test tells it to and remembers the handshake's Authorization header.
class ControlApiStandIn {
public:
    // Port 0 lets the system choose a free port, so tests running side by side do not collide;
    // port() tells which one it became.
    explicit ControlApiStandIn(std::function<void(QWebSocket*)> greet) : greet_(std::move(greet)) {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server_, &QWebSocketServer::newConnection, &server_, [this] {
            // Drains the queue, so that no client is left ungreeted if several are pending when
            // the signal is handled.
            while (QWebSocket* client = server_.nextPendingConnection()) {
                // As a child of the server, the client socket is deleted along with it.
                client->setParent(&server_);
                // Both fields are set before the greeting, so they are in place by the time the
                // client can have a message. Each connection overwrites them: they describe the
                // latest client only.
                authorization = client->request().rawHeader("Authorization");
                path = client->requestUrl().path();
                greet_(client);
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }

    // Empty when the latest client sent no such header.
    QByteArray authorization;
    QString path;

private:
    QWebSocketServer server_{QStringLiteral("control-api"), QWebSocketServer::NonSecureMode};
    std::function<void(QWebSocket*)> greet_;
};

// The text is captured by value, because the returned function outlives the argument.
std::function<void(QWebSocket*)> sendText(const QString& text) {
    return [text](QWebSocket* client) { client->sendTextMessage(text); };
}

// A port on 127.0.0.1 that nothing listens on.
quint16 closedPort() {
    // Takes a free port from the system and gives it up when `probe` is destroyed on return, so a
    // connection to it is refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A config.json naming the control API at 127.0.0.1:`port` with `secret`.
QString writeConfig(const QTemporaryDir& dir, quint16 port, const QString& secret) {
    // The name is fixed, so a second call for the same folder replaces the earlier configuration;
    // the test of repeated reads uses this.
    const QString config = dir.filePath(QStringLiteral("config.json"));
    QFile file(config);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral(R"({"log":{},"experimental":{"cache_file":{"enabled":false},)"
                              R"("clash_api":{"external_controller":"127.0.0.1:%1","secret":"%2"}}})")
                   .arg(port)
                   .arg(secret)
                   .toUtf8());
    return config;
}

// Runs one sample to its end. An unreadable message comes back as nullopt, while a connection
// failure leaves as an exception.
std::optional<TrafficData> sample(TrafficService& service) {
    return waitTask(service.getCurrentTrafficData());
}

// Lines of captured output that contain `part`.
QStringList linesWith(StdoutCapture& log, const QString& part) {
    // Empty lines are dropped, so the size of the result is the number of matching log lines.
    return QString::fromStdString(log.text()).split('\n', Qt::SkipEmptyParts).filter(part);
}

// One server message and the sample it must give. The totals and the count are checked in every
// case, including those that are about the timestamp.
struct MessageCase {
    const char* name;
    QString message;
    qint64 upload;
    qint64 download;
    qint64 count;
    std::optional<qint64> epochMs;  // nullopt: the time of the sample
};

class TrafficMessageTest : public ::testing::TestWithParam<MessageCase> {};

// The two clock readings bracket the sample: a message without a usable timestamp must be stamped
// with a time between them.
TEST_P(TrafficMessageTest, ReadsTheFirstMessage) {
    const MessageCase& c = GetParam();
    ControlApiStandIn api(sendText(c.message));
    ControlApiSource source = fixedControlApi(api.port());
    TrafficService service(source);

    const QDateTime before = QDateTime::currentDateTime();
    const auto data = sample(service);
    const QDateTime after = QDateTime::currentDateTime();

    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->uploadTotal, c.upload);
    EXPECT_EQ(data->downloadTotal, c.download);
    EXPECT_EQ(data->connectionCount, c.count);
    EXPECT_EQ(data->timestamp.timeSpec(), Qt::LocalTime);
    // A given time is compared exactly in milliseconds, which does not depend on the time zone of
    // the machine.
    if (c.epochMs) {
        EXPECT_EQ(data->timestamp.toMSecsSinceEpoch(), *c.epochMs);
    } else {
        EXPECT_GE(data->timestamp, before);
        EXPECT_LE(data->timestamp, after);
    }
    EXPECT_EQ(api.path, QStringLiteral("/connections"));
}

// Timestamps are seconds, as a number or as text: 1.5 becomes 1500 ms. Upload, download and count
// are read in that order, and a bad value zeroes itself and those after it: 10, 1.5, 4 gives 10,
// 0, 0, and "12a", 9, 4 gives 0, 0, 0. Null or missing is not bad: null, 30, 2 gives 0, 30, 2.
// Whole numbers as text are accepted, negative ones too. 18446744073709551615 does not fit a
// qint64 and counts as bad.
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

// A greeting that cannot be read as a sample, and a part of the reason that must appear in the log
// line.
struct UnreadableCase {
    const char* name;
    std::function<void(QWebSocket*)> greet;
    const char* reason;
};

class TrafficUnreadableTest : public ::testing::TestWithParam<UnreadableCase> {};

// The connection itself works here, so the sample ends without a value instead of throwing, and
// exactly one line tells why.
TEST_P(TrafficUnreadableTest, GivesNoSampleAndLogsTheParseFailure) {
    ControlApiStandIn api(GetParam().greet);
    ControlApiSource source = fixedControlApi(api.port());
    TrafficService service(source);
    StdoutCapture log;
    EXPECT_FALSE(sample(service).has_value());
    const QStringList lines = linesWith(log, QStringLiteral("[TrafficService] WebSocket数据解析失败: "));
    // Stops the test on a wrong count, because first() below needs a line to exist.
    ASSERT_EQ(lines.size(), 1) << log.text();
    EXPECT_TRUE(lines.first().contains(QString::fromUtf8(GetParam().reason))) << lines.first().toStdString();
}

// The binary frame carries valid JSON and is still refused, so the kind of frame counts. 1e300 is
// a valid JSON number, but as a time it is beyond what the service accepts.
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
    ControlApiSource source = fixedControlApi(closedPort());
    // The long time-out makes the two ways of failing distinguishable: a service that merely
    // waited would need the full 60 s.
    TrafficService service(source, {.timeout = 60s});
    StdoutCapture log;
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(sample(service), TrafficConnectionError);
    // Far below the 60 s time-out: the refusal itself ends the request.
    EXPECT_LT(clock.elapsed(), 20000);
    // A refused connection is reported by the exception alone, unlike a time-out or an early
    // close, which also write a log line.
    EXPECT_EQ(log.text().find("[TrafficService]"), std::string::npos) << log.text();
}

TEST(TrafficServiceTest, SilentServerFailsAfterTheTimeOut) {
    // The handshake completes but no message follows, so the wait for the first message is what
    // runs out.
    ControlApiStandIn api([](QWebSocket*) {});
    ControlApiSource source = fixedControlApi(api.port());
    TrafficService service(source, {.timeout = 300ms});
    StdoutCapture log;
    QElapsedTimer clock;
    clock.start();
    // EXPECT_THROW would not show the error text, which tells this time-out from the one during
    // opening. FAIL() returns from the test if nothing is thrown.
    try {
        sample(service);
        FAIL() << "a silent control API must fail the sample";
    } catch (const TrafficConnectionError& error) {
        EXPECT_NE(std::string(error.what()).find("first WebSocket message timed out"), std::string::npos)
            << error.what();
    }
    // The bound lies below the 300 ms time-out to allow for a timer that fires slightly early.
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_EQ(linesWith(log, QStringLiteral("[TrafficService] WebSocket连接失败: ")).size(), 1) << log.text();
}

TEST(TrafficServiceTest, OpeningThatNeverCompletesTimesOut) {
    // A TCP listener that accepts but never answers the WebSocket handshake.
    QTcpServer mute;
    // Listening is enough for the TCP connection to be made, so the failure cannot be a refusal.
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
    ControlApiSource source = fixedControlApi(mute.serverPort());
    TrafficService service(source, {.timeout = 300ms});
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
    // The client gets through the handshake and is then closed without a message, which must count
    // as a failed connection and not as an empty sample.
    ControlApiStandIn api([](QWebSocket* client) { client->close(); });
    ControlApiSource source = fixedControlApi(api.port());
    TrafficService service(source);
    StdoutCapture log;
    EXPECT_THROW(sample(service), TrafficConnectionError);
    EXPECT_EQ(linesWith(log, QStringLiteral("[TrafficService] WebSocket连接失败: ")).size(), 1) << log.text();
}

TEST(TrafficServiceTest, SendsTheSecretOfTheWrittenConfigurationAsBearer) {
    QTemporaryDir dir;
    ControlApiStandIn api(sendText(R"({"uploadTotal":1})"));
    ControlApiSource written = ControlApiSource::fromFile(writeConfig(dir, api.port(), "s3cr3t-Value"));
    TrafficService withSecret(written);
    ASSERT_TRUE(sample(withSecret).has_value());
    EXPECT_EQ(api.authorization, QByteArray("Bearer s3cr3t-Value"));

    ControlApiSource withoutSecret = fixedControlApi(api.port());
    TrafficService withoutConfig(withoutSecret);
    ASSERT_TRUE(sample(withoutConfig).has_value());
    EXPECT_TRUE(api.authorization.isEmpty()) << api.authorization.toStdString();
}

#ifdef __linux__  // Windows runs the client elevated and leaves the control API as it is
// Any local account may listen on a free loopback port: a listener of another user gets no
// secret and gives no sample.
TEST(TrafficServiceTest, ListenerOfAnotherUserGetsNoSecret) {
    QTemporaryDir dir;
    ForeignListener foreign;
    if (!foreign.valid()) GTEST_SKIP() << "a listener of another user needs root";
    // The configuration points at the foreign listener and holds a real secret, so there is
    // something that could leak.
    ControlApiSource source = ControlApiSource::fromFile(writeConfig(dir, foreign.port(), "s3cr3t-Value"));
    TrafficService service(source);
    EXPECT_THROW(sample(service), TrafficConnectionError);
    // Read once the sample has failed, so it shows what the listener was sent during the attempt.
    const std::string leaked = foreign.received();
    EXPECT_EQ(leaked.find("s3cr3t-Value"), std::string::npos) << leaked;
}
#endif

TEST(TrafficServiceTest, OverlappingSamplesUseTheirOwnConnections) {
    int clients = 0;
    ControlApiStandIn api([&clients](QWebSocket* client) {
        ++clients;
        client->sendTextMessage(QStringLiteral(R"({"uploadTotal":%1})").arg(clients));
    });
    ControlApiSource source = fixedControlApi(api.port());
    TrafficService service(source);
    // QCoro tasks start when they are called, so both samples are under way before the first wait.
    auto first = service.getCurrentTrafficData();
    auto second = service.getCurrentTrafficData();
    const auto a = waitTask(std::move(first));
    const auto b = waitTask(std::move(second));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(clients, 2);
    // The clients are sent 1 and 2 in the order they connect. Which sample gets which is not
    // fixed, so only the difference is checked.
    EXPECT_NE(a->uploadTotal, b->uploadTotal);
}

// The secret is read from the written configuration once, not for every sample; a new
// configuration is read at the first sample after it was written.
TEST(TrafficServiceTest, ReadsTheSecretOncePerWrittenConfiguration) {
    QTemporaryDir dir;
    ControlApiStandIn api(sendText(R"({"uploadTotal":1})"));
    const QString config = writeConfig(dir, api.port(), "first-Secret");
    int reads = 0;
    // Counts how often the source really goes to the file; the samples themselves do not touch
    // `reads`.
    ControlApiSource source([&] {
        ++reads;
        return ControlApi::fromConfigFile(config);
    });
    TrafficService service(source);
    // Five samples, each with its own connection and header, must share a single read of the file.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(sample(service).has_value());
        EXPECT_EQ(api.authorization, QByteArray("Bearer first-Secret"));
    }
    EXPECT_EQ(reads, 1);

    writeConfig(dir, api.port(), "second-Secret");
    // Comes after the file is complete: the next sample reads it again, and an earlier call could
    // let the old secret be picked up.
    source.configurationWritten();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(sample(service).has_value());
        EXPECT_EQ(api.authorization, QByteArray("Bearer second-Secret"));
    }
    // One read for the first five samples and one for the three after the new configuration.
    EXPECT_EQ(reads, 2);
}

TEST(TrafficDataTest, TextForm) {
    TrafficData data;
    data.uploadTotal = 1;
    data.downloadTotal = 2;
    data.connectionCount = 3;
    // Single digits in every field but the year show the padding: 6 ms must appear as .006 and
    // January as 01.
    data.timestamp = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6));
    EXPECT_EQ(data.toString(),
              QStringLiteral("TrafficData(uploadTotal: 1, downloadTotal: 2, connectionCount: 3, timestamp: "
                             "2026-01-02 03:04:05.006)"));
}

}  // namespace
