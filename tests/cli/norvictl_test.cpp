// norvictl as a user runs it: a copy in its own install directory, its own preferences and
// runtime directory, driven through its command line and standard input.
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

#include "host/platform/single_instance.h"
#include "tests/app/support/foreign_listener.h"
#include "tests/support/needs.h"

// Lets googletest show a QString as text instead of a list of characters. It stands in the global
// namespace, where QString lives, so that argument-dependent lookup finds it.
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

struct CtlRun {
    // Stays -1 for a run that crashed or did not end, so it cannot be mistaken for the exit codes
    // 0, 1 and 2 the tests expect.
    int exitCode = -1;
    QString out;
    QString err;
};

// Every test gets a fresh directory tree and so starts without an account. Runs within one test
// share that tree, which is how a later status() sees what an earlier import or login stored.
class Norvictl : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        // With the variable unset the path becomes "/norvictl", and the next check normally stops
        // the test with that path in its message.
        const QString source = qEnvironmentVariable("NORVI_TEST_BIN_DIR") + "/norvictl";
        ASSERT_TRUE(QFile::exists(source)) << "norvictl not built at " << source.toStdString();
        QDir(root_.path()).mkpath("install/data");
        QDir(root_.path()).mkpath("install/logs");
        QDir(root_.path()).mkpath("config");
        QDir(root_.path()).mkpath("run");
        // Owner-only access, as the XDG base directory specification requires of a runtime
        // directory.
        QFile::setPermissions(root_.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        binary_ = root_.filePath("install/norvictl");
        // QFile::copy also copies the permissions, so the copy can be executed.
        ASSERT_TRUE(QFile::copy(source, binary_));
        // Starts from the caller's environment and replaces only these three variables. They reach
        // the programs started by run(), not the test process itself.
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("XDG_CONFIG_HOME", root_.filePath("config"));
        env_.insert("HOME", root_.path());
        env_.insert("XDG_RUNTIME_DIR", root_.filePath("run"));
    }

    // The event loop runs meanwhile, so a listener of the test's own can answer.
    CtlRun run(const QStringList& arguments, const QByteArray& input = {}) {
        QProcess p;
        p.setProcessEnvironment(env_);
        QEventLoop loop;
        // Connected before the start, so that the end of a short run is not missed.
        QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
        // An upper limit of 60 seconds, so a client that hangs fails the test instead of blocking
        // it.
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        p.start(binary_, arguments);
        EXPECT_TRUE(p.waitForStarted());
        p.write(input);
        // Gives the client end of input, so a command that reads more than was written does not
        // wait for ever.
        p.closeWriteChannel();
        // The client may have ended already during waitForStarted; quit() would then have come
        // before exec(), and the loop would sit until the timer fires.
        if (p.state() != QProcess::NotRunning) loop.exec();
        EXPECT_EQ(p.state(), QProcess::NotRunning) << arguments.join(' ').toStdString();
        // exitCode() means nothing after a crash, so -1 takes its place.
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }

    // Puts the file in the data directory beside the copied binary. The secret is pasted in
    // unescaped, so it must be plain JSON string text.
    void writeControlApiConfig(const char* secret) {
        QFile config(root_.filePath("install/data/config.json"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(QByteArray(R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1:9095",)") +
                     R"("secret":")" + secret + R"("}}})");
    }

    // Asks a new process, so the answer comes from what was stored and not from memory. Output
    // that is not JSON yields an empty object, whose missing keys read as "" and false.
    QJsonObject status() {
        const CtlRun r = run({"status", "--json"});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return QJsonDocument::fromJson(r.out.toUtf8()).object();
    }

    // Every file the client wrote: preferences, logs, data.
    QByteArray everythingWritten() {
        // Reads the files in each of the three directories and in their direct subdirectories, but
        // no deeper. A client that writes further down needs another level here for the password
        // searches to cover it.
        QByteArray all;
        for (const char* dir : {"config", "install/logs", "install/data"}) {
            QDir d(root_.filePath(dir));
            for (const QString& f : d.entryList(QDir::Files)) {
                QFile file(d.filePath(f));
                if (file.open(QIODevice::ReadOnly)) all += file.readAll();
            }
            for (const QString& sub : d.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                QDir s(d.filePath(sub));
                for (const QString& f : s.entryList(QDir::Files)) {
                    QFile file(s.filePath(f));
                    if (file.open(QIODevice::ReadOnly)) all += file.readAll();
                }
            }
        }
        return all;
    }

    QTemporaryDir root_;
    QString binary_;
    QProcessEnvironment env_;
};

// Ends in a newline, like a line typed at a terminal; a caller that passes it as an argument has
// to trim it.
QByteArray importLine(const char* plain) {
    return "sdwan://" + QByteArray(plain).toBase64() + "\n";
}

TEST_F(Norvictl, ImportRefusesBadStringsWithTheFlowMessagesAndStoresNothing) {
    const std::pair<QByteArray, QString> cases[] = {
        {"\n", "请输入导入字符串"},
        {QByteArray("u:p#https://a").toBase64() + "\n", "导入格式错误，应以 sdwan:// 开头"},
        {"sdwan://***\n", "导入失败: 导入字符串不是有效的Base64编码"},
        {importLine("u:p#https://a#b"), "导入格式错误，应为 username:password#apiURL 格式"},
        {importLine("u:p:q#https://a"), "导入格式错误，用户名和密码应为 username:password 格式"},
        {importLine("u:#https://a"), "导入数据不完整"},
    };
    // All cases run on the same preferences, so the single status check after the loop would show
    // an account stored by any of them.
    for (const auto& [input, message] : cases) {
        const CtlRun r = run({"import"}, input);
        EXPECT_EQ(r.exitCode, 1) << message.toStdString();
        // Only the decoding failure carries the prefix "导入失败: "; the other messages stand alone.
        EXPECT_EQ(r.err.trimmed(), message);
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
    const auto s = status();
    EXPECT_EQ(s["account"].toObject()["username"].toString(), "");
    EXPECT_FALSE(s["account"].toObject()["complete"].toBool());
}

TEST_F(Norvictl, ImportKeepsTheAccountWhenTheFetchFailsAndAddsHttps) {
    // Nothing listens on port 1: the fetch fails after the settings were stored.
    const QByteArray password = "Sup3r-Secret-Pw";
    const CtlRun r = run({"import", "--ipv6", "on"}, importLine("carol:" + password + "#127.0.0.1:1"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.startsWith("导入失败: ")) << r.err.toStdString();
    const auto account = status()["account"].toObject();
    EXPECT_EQ(account["username"].toString(), "carol");
    EXPECT_EQ(account["apiUrl"].toString(), "https://127.0.0.1:1");
    EXPECT_TRUE(account["enableIpv6"].toBool());
    EXPECT_TRUE(account["complete"].toBool());
    // Looks for the clear bytes in preferences, logs and data alike, after both the import and the
    // status run have written theirs.
    EXPECT_FALSE(everythingWritten().contains(password)) << "password stored or logged in the clear";
}

TEST_F(Norvictl, ImportTakesTheStringAsArgumentToo) {
    const CtlRun r = run({"import", QString::fromLatin1(importLine("dave:pw#http://127.0.0.1:1").trimmed())});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(status()["account"].toObject()["apiUrl"].toString(), "http://127.0.0.1:1");
}

TEST_F(Norvictl, LoginReadsThePasswordFromStandardInputAndKeepsTheApiAddress) {
    // Only sets the scene: the fetch fails with exit code 1, but the account and API address are
    // stored for the logins below.
    ASSERT_EQ(run({"import"}, importLine("erin:pw#http://127.0.0.1:1")).exitCode, 1);
    // An empty password line is refused before the new user name is saved, so the next status
    // still shows erin.
    EXPECT_EQ(run({"login", "--username", " frank "}, "\n").err.trimmed(), "请输入密码");
    EXPECT_EQ(status()["account"].toObject()["username"].toString(), "erin");  // nothing stored

    // The failed fetch again comes after storing. The user name loses its outer spaces, the API
    // address from the import stays, and --ipv6 is accepted with an equals sign as well as with a
    // separate value.
    const CtlRun r = run({"login", "--username", " frank ", "--ipv6=off"}, "  Another-Secret-Pw \n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.startsWith("保存设置失败: ")) << r.err.toStdString();
    const auto account = status()["account"].toObject();
    EXPECT_EQ(account["username"].toString(), "frank");
    EXPECT_EQ(account["apiUrl"].toString(), "http://127.0.0.1:1");
    EXPECT_FALSE(account["enableIpv6"].toBool());
    // Searched without the spaces typed around it, so it is found whether or not they were stored.
    EXPECT_FALSE(everythingWritten().contains("Another-Secret-Pw"));
}

// Any local account may listen on the control API's port while no tunnel runs: such a listener
// gets no secret, and its answer does not make the tunnel look connected.
TEST_F(Norvictl, StatusIgnoresAndTellsNothingToAListenerOfAnotherUser) {
    // The port must be the one writeControlApiConfig names, or the client would never look at this
    // listener.
    ForeignListener foreign(9095);
    if (!foreign.valid()) GTEST_SKIP() << "needs root and a free port 9095";
    writeControlApiConfig("ctl-Secret_0123456789abcdefghijklmnopqrst");
    const CtlRun r = run({"status"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("VPN: 未连接")) << r.out.toStdString();
    const std::string leaked = foreign.received();
    // Searches for the beginning of the secret only, so a partly sent one is noticed too.
    EXPECT_EQ(leaked.find("ctl-Secret"), std::string::npos) << leaked;
}

// Nor does one of our own user that answers as sing-box's control API would (a sing-box started
// by hand, any program of ours): whether the tunnel runs is our sing-box's process, so with none
// running the status says 未连接 and the port is not even asked.
TEST_F(Norvictl, StatusAndTrafficTakeTheTunnelFromOurSingBoxNotFromAnAnsweringListenerOfOurOwn) {
    // Lives on the test's thread and can accept a client only while run() turns the event loop.
    QWebSocketServer ours(QStringLiteral("control-api"), QWebSocketServer::NonSecureMode);
    int asked = 0;
    QObject::connect(&ours, &QWebSocketServer::newConnection, &ours, [&] {
        while (QWebSocket* client = ours.nextPendingConnection()) {
            // newConnection comes after a finished WebSocket handshake, so this counts clients
            // that got that far.
            ++asked;
            client->setParent(&ours);
            // Traffic totals such as a running tunnel would report; if the client took them, the
            // traffic command below would not fail.
            client->sendTextMessage(QStringLiteral(R"({"uploadTotal":1200,"downloadTotal":3400})"));
        }
    });
    NORVI_NEEDS(ours.listen(QHostAddress::LocalHost, 9095), "port 9095 is taken");
    writeControlApiConfig("ctl-Secret_0123456789abcdefghijklmnopqrst");

    const CtlRun text = run({"status"});
    EXPECT_EQ(text.exitCode, 0) << text.err.toStdString();
    EXPECT_TRUE(text.out.contains("VPN: 未连接")) << text.out.toStdString();
    EXPECT_FALSE(status()["tunnel"].toObject()["running"].toBool());
    // Without a tunnel this is a failure with exit code 1, while status reports the same state and
    // exits with 0.
    const CtlRun traffic = run({"traffic"});
    EXPECT_EQ(traffic.exitCode, 1);
    EXPECT_EQ(traffic.err.trimmed(), "获取流量数据失败: VPN未连接");
    // Covers all three runs above: plain status, status as JSON, and traffic.
    EXPECT_EQ(asked, 0);
}

TEST_F(Norvictl, ConnectWithoutAccountShowsTheSwitchMessage) {
    // The fresh preferences hold no account, so the command must end with this message and nothing
    // else on standard error.
    const CtlRun r = run({"connect"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.trimmed(), "请先完成基础设置（用户名、密码）");
}

TEST_F(Norvictl, ConnectRefusesWhileAnotherClientHoldsTheLock) {
    // The lock below is taken in the test process, which does not see env_. Its own variable has
    // to name the same directory as the client's, and be set before the lock is made, or the two
    // would not meet.
    qputenv("XDG_RUNTIME_DIR", root_.filePath("run").toUtf8());
    const norvi::platform::SingleInstanceLock other;
    ASSERT_TRUE(other.IsFirstInstance());
    // `other` is still in scope here, so the client finds the lock taken. No account is stored
    // either, yet the message about the other client must appear.
    const CtlRun r = run({"connect"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("另一个客户端正在控制VPN")) << r.err.toStdString();
}

TEST_F(Norvictl, UsageErrorsExitTwoAndHelpExitsZero) {
    // Exit code 2 is kept for a wrong command line, while 1 means that a well-formed command
    // failed. The empty list stands for a call without a command.
    for (const QStringList& args : {QStringList{},
                                    {"frobnicate"},
                                    {"status", "--bogus"},
                                    {"login"},
                                    {"import", "--ipv6", "maybe"},
                                    {"logs", "extra"}}) {
        EXPECT_EQ(run(args).exitCode, 2) << args.join(' ').toStdString();
    }
    for (const char* command :
         {"import", "login", "refresh", "status", "config", "connect", "traffic", "logs"}) {
        const CtlRun r = run({command, "--help"});
        EXPECT_EQ(r.exitCode, 0) << command;
        EXPECT_TRUE(r.out.startsWith(QString("Usage: norvictl ") + command)) << r.out.toStdString();
    }
    EXPECT_EQ(run({"--help"}).exitCode, 0);
}

TEST_F(Norvictl, UsageErrorsNameTheFirstBadArgumentAndShowTheCommandHelp) {
    struct UsageCase {
        QStringList args;
        QString firstLine;  // empty: --help came first, so the help is the answer (exit 0)
    };
    // An unknown option or a missing value ends the reading at once, so --bogus before --help is
    // an error and after it is not. A surplus plain argument is reported only if no --help
    // follows, so "logs extra --help" shows the help. After "--" everything is a plain argument,
    // even --help. Short forms do not combine, so -hh is unknown, and --json=1 is unknown because
    // that option takes no value. Repeating --print is allowed; only the x after it is refused.
    const UsageCase cases[] = {
        {{"status", "--bogus"}, "norvictl status: unknown option --bogus"},
        {{"status", "--json=1"}, "norvictl status: unknown option --json=1"},
        {{"status", "--h"}, "norvictl status: unknown option --h"},
        {{"status", "-json"}, "norvictl status: unknown option -json"},
        {{"status", "-hh"}, "norvictl status: unknown option -hh"},
        {{"status", "--bogus", "--help"}, "norvictl status: unknown option --bogus"},
        {{"status", "--help", "--bogus"}, ""},
        {{"status", "--", "--help"}, "norvictl status: unexpected argument --help"},
        {{"logs", "extra"}, "norvictl logs: unexpected argument extra"},
        {{"logs", "extra", "--help"}, ""},
        {{"logs", "-"}, "norvictl logs: unexpected argument -"},
        {{"import", "a", "b"}, "norvictl import: unexpected argument b"},
        {{"import", "--ipv6"}, "norvictl import: option --ipv6 needs a value"},
        {{"login", "--username"}, "norvictl login: option --username needs a value"},
        {{"login", "-username", "u"}, "norvictl login: unknown option -username"},
        {{"config", "--print", "--print", "x"}, "norvictl config: unexpected argument x"},
        {{"traffic", "--json"}, "norvictl traffic: unknown option --json"},
    };
    for (const auto& c : cases) {
        // Taken from the program itself, so this test checks where the help goes and not how it is
        // worded.
        const QString help = run({c.args.first(), "--help"}).out;
        const CtlRun r = run(c.args);
        const std::string name = c.args.join(' ').toStdString();
        if (c.firstLine.isEmpty()) {
            EXPECT_EQ(r.exitCode, 0) << name;
            EXPECT_EQ(r.out, help) << name;
            EXPECT_EQ(r.err, "") << name;
        } else {
            EXPECT_EQ(r.exitCode, 2) << name;
            // The whole of standard error is compared: the error line, then the command's help,
            // and nothing more.
            EXPECT_EQ(r.err, c.firstLine + "\n" + help) << name;
            EXPECT_EQ(r.out, "") << name;
        }
    }
    const QString usage = run({"--help"}).out;
    EXPECT_TRUE(usage.startsWith("Usage: norvictl COMMAND [OPTIONS]\n")) << usage.toStdString();
    // Without a command the usage goes to standard error with no error line before it; asked for
    // with --help it goes to standard output.
    EXPECT_EQ(run({}).err, usage);
    EXPECT_EQ(run({"frobnicate"}).err, "norvictl: unknown command frobnicate\n" + usage);
}

TEST_F(Norvictl, HelpListsEveryCommandAndDescribesIt) {
    // The plain word "help" works as a command, beside --help and -h.
    const QString usage = run({"help"}).out;
    const std::pair<const char*, const char*> commands[] = {
        {"import", "norvictl import [STRING|-] [--ipv6 on|off]"},
        {"login", "norvictl login --username NAME [--ipv6 on|off]"},
        {"refresh", "norvictl refresh"},
        {"status", "norvictl status [--json]"},
        {"config", "norvictl config [--print]"},
        {"connect", "norvictl connect"},
        {"traffic", "norvictl traffic"},
        {"logs", "norvictl logs"},
    };
    for (const auto& [command, synopsis] : commands) {
        // The line breaks and the two spaces of indent make this match a whole line, so a synopsis
        // with something added to it fails.
        EXPECT_TRUE(usage.contains(QString("\n  ") + synopsis + "\n")) << synopsis;
        const QString help = run({command, "-h"}).out;
        EXPECT_TRUE(help.startsWith(QString("Usage: ") + synopsis + "\n\n")) << help.toStdString();
        // These two options close the help of every command listed above, so a command's own
        // options have to come before them.
        EXPECT_TRUE(help.endsWith(
            "Options:\n  --help     show this help\n  --verbose  copy the services' log lines to "
            "standard error\n"))
            << help.toStdString();
    }
}

}  // namespace
