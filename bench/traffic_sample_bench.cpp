// One traffic sample (a fresh WebSocket, the handshake with the secret, the first message and
// the close) against the real sing-box's control API on loopback. sing-box runs without a TUN
// inbound here: a mixed inbound on 127.0.0.1 and the control API on a free port.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <exception>
#include <optional>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include "app/services/control_api_source.h"
#include "app/services/traffic_service.h"

namespace {

// Listening on port 0 makes the system pick an unused loopback port. The probe's destructor closes
// the socket on return, which leaves the number for sing-box to bind.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Drives one sample on a nested event loop; rethrows its failure.
std::optional<TrafficData> sampleOnce(TrafficService& service) {
    std::optional<TrafficData> result;
    std::exception_ptr failure;
    // The references are passed as parameters, so the coroutine frame holds them, and the locals
    // they name outlive it because waitFor returns only when the task is done. An exception is
    // parked in `failure` and rethrown once the nested loop has ended.
    QCoro::waitFor([](TrafficService& s, std::optional<TrafficData>& out,
                      std::exception_ptr& error) -> QCoro::Task<void> {
        try {
            out = co_await s.getCurrentTrafficData();
        } catch (...) {
            error = std::current_exception();
        }
    }(service, result, failure));
    if (failure) std::rethrow_exception(failure);
    return result;
}

// Owns a sing-box child and its config for one benchmark run. Members are destroyed in reverse
// order, so process_ goes before dir_ deletes the config directory.
class SingBox {
public:
    SingBox() {
        const quint16 controlPort = freePort();
        const quint16 mixedPort = freePort();
        configPath = dir_.filePath(QStringLiteral("config.json"));
        QFile config(configPath);
        config.open(QIODevice::WriteOnly);
        // arg() fills the lowest-numbered marker first, so mixedPort replaces %1 and controlPort
        // %2.
        config.write(
            QStringLiteral(
                R"({"log":{"level":"warn"},"inbounds":[{"type":"mixed","tag":"in","listen":"127.0.0.1","listen_port":%1}],)"
                R"("outbounds":[{"type":"direct","tag":"direct"}],)"
                R"("experimental":{"clash_api":{"external_controller":"127.0.0.1:%2","secret":"bench-secret-0123456789"}}})")
                .arg(mixedPort)
                .arg(controlPort)
                .toUtf8());
        config.close();
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(NORVI_BENCH_INSTALL_DIR "/data/sing-box-amd64"),
                       {QStringLiteral("run"), QStringLiteral("-c"), configPath});
        // This shows only that the process is running, not that its control API is listening,
        // hence the polling in BM_TrafficSample.
        process_.waitForStarted();
    }
    ~SingBox() {
        process_.terminate();
        // Allows 5 s for a clean exit before the kill; the next wait, up to 2 s, reaps a killed
        // child.
        if (!process_.waitForFinished(5000)) process_.kill();
        process_.waitForFinished(2000);
    }

    QString configPath;

private:
    QTemporaryDir dir_;
    QProcess process_;
};

// singBox is declared first and so destroyed last, after the service that talks to it.
void BM_TrafficSample(benchmark::State& state) {
    SingBox singBox;
    ControlApiSource controlApi = ControlApiSource::fromFile(singBox.configPath);
    TrafficService service(controlApi);
    // Wait until the control API answers.
    bool ready = false;
    // A refused connection surfaces as an exception and costs a 50 ms pause, so 100 failures add
    // about 5 s of sleeping before the benchmark gives up. These trial samples stay outside the
    // timed loop.
    for (int attempt = 0; attempt < 100 && !ready; ++attempt) {
        try {
            ready = sampleOnce(service).has_value();
        } catch (const std::exception&) {
            QThread::msleep(50);
        }
    }
    if (!ready) {
        state.SkipWithError("sing-box's control API did not answer");
        return;
    }
    for (auto _ : state) {
        auto sample = sampleOnce(service);
        if (!sample) {
            state.SkipWithError("no sample");
            break;
        }
        benchmark::DoNotOptimize(sample->uploadTotal);
    }
}
BENCHMARK(BM_TrafficSample)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
