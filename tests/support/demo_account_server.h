/*
 * Gives tests a local server process to talk to and the certificates for TLS. Both helpers find
 * their programs through environment variables, which must be set before use. A test would make
 * the PKI first, pass its paths among the arguments to start(), and then build URLs from the port
 * read off the child's standard output. The destructor ends the child, so the server lives no
 * longer than its object.
 */
#pragma once

// Runs tools/demo_account_server as a child process for a test, and makes a throw-away
// test CA with a server certificate (tests/fixtures/tls/make_test_pki.sh).
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace norvi::test {

inline QString testBinDir() {
    return qEnvironmentVariable("NORVI_TEST_BIN_DIR");
}
inline QString testSourceDir() {
    return qEnvironmentVariable("NORVI_TEST_SOURCE_DIR");
}

// Writes ca.pem, ca.key, server.pem and server.key (SAN localhost, 127.0.0.1, ::1) into `dir`.
inline bool makeTestPki(const QString& dir, const QStringList& extraSans = {}) {
    QProcess process;
    process.start(QStringLiteral("/bin/sh"),
                  QStringList{testSourceDir() + QStringLiteral("/tests/fixtures/tls/make_test_pki.sh"), dir} +
                      extraSans);
    // waitForFinished is also false when the shell could not be started or ran past 60 seconds.
    // The exit code comes last because it means nothing after a crash.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        ADD_FAILURE() << "making the test PKI failed (needs the openssl tool): "
                      << process.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

class DemoAccountServer {
public:
    DemoAccountServer() = default;
    DemoAccountServer(const DemoAccountServer&) = delete;
    DemoAccountServer& operator=(const DemoAccountServer&) = delete;
    ~DemoAccountServer() { stop(); }

    // Starts the server with `arguments` (see demo_account_server --help) plus --port 0 and
    // waits for the port it reports. Returns false (after a test failure) when it did not start.
    bool start(const QStringList& arguments) {
        const QString program = testBinDir() + QStringLiteral("/demo_account_server");
        process_.setProgram(program);
        process_.setArguments(arguments + QStringList{QStringLiteral("--port"), QStringLiteral("0")});
        // Keeps error output out of standard output, where the first line must be the port, and
        // leaves it readable through standardError().
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start();
        if (!process_.waitForStarted(10000)) {
            ADD_FAILURE() << "cannot start " << program.toStdString() << ": "
                          << process_.errorString().toStdString();
            return false;
        }
        // Data may arrive in pieces, so this loops until a whole line is buffered. The 10 seconds
        // apply to each wait, not to the loop as a whole.
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(10000)) {
                ADD_FAILURE() << "demo_account_server did not report its port: "
                              << process_.readAllStandardError().toStdString();
                return false;
            }
        }
        const QByteArray line = process_.readLine().trimmed();
        if (!line.startsWith("PORT=")) {
            ADD_FAILURE() << "unexpected first line from demo_account_server: " << line.toStdString();
            return false;
        }
        // "PORT=43121" leaves "43121" after the five-character prefix. Text that is not a number
        // gives 0, and start() then returns false.
        port_ = line.mid(5).toInt();
        return port_ > 0;
    }

    void stop() {
        // Makes a repeated stop() harmless, as when the destructor follows an explicit call.
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    int port() const { return port_; }
    QString httpsUrl() const { return QStringLiteral("https://127.0.0.1:%1").arg(port_); }
    QString httpUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    // Takes what has arrived so far without waiting; a later call returns only newer output.
    QByteArray standardError() { return process_.readAllStandardError(); }

    // The entries of a --record file, one JSON object per request.
    static std::vector<nlohmann::ordered_json> readRecord(const QString& path) {
        std::vector<nlohmann::ordered_json> entries;
        QFile file(path);
        // A file that cannot be opened gives the same empty result as one without entries.
        if (!file.open(QIODevice::ReadOnly)) return entries;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            // Blank lines are skipped, but a malformed line makes parse throw. ordered_json keeps
            // the keys in the order they were written.
            if (!line.isEmpty()) entries.push_back(nlohmann::ordered_json::parse(line.toStdString()));
        }
        return entries;
    }

private:
    QProcess process_;
    int port_ = 0;
};

}  // namespace norvi::test
