// Lines per second of both log writers, every line flushed to the file, beside spdlog's
// basic file sink flushing every line. Console output goes to /dev/null while a benchmark
// runs; both of our writers echo every line to it, so spdlog is also measured with a
// console sink beside the file, which is the same work.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "app/logging/logger_service.h"
#include "app/services/app_services.h"
#include "bench/quiet_console.h"
#include "host/log_writer/native_logger.h"

namespace {

const std::string kMessage = "[VpnService] 开始连接VPN... 配置文件: /opt/norvi/data/config.json";

void NativeLoggerInfo(benchmark::State& state) {
    QTemporaryDir dir;
    QuietConsole quiet;
    NativeLogger::Instance().ResetForTesting();
    NativeLogger::Instance().SetInstallDirectoryForTesting(dir.path().toStdString());
    if (!NativeLogger::Instance().Initialize()) state.SkipWithError("NativeLogger did not initialise");
    for (auto _ : state) NativeLogger::Instance().Info(kMessage, "VpnManager");
    state.SetItemsProcessed(state.iterations());
    NativeLogger::Instance().ResetForTesting();
}

void LoggerServiceInfo(benchmark::State& state) {
    QTemporaryDir dir;
    QuietConsole quiet;
    AppServices::Options options;
    options.installDirectory = dir.path();
    options.preferencesDirectory = dir.path();
    AppServices services(options);
    QCoro::waitFor(LoggerService::init());
    const QString message = QString::fromStdString(kMessage);
    for (auto _ : state) LoggerService::i(message);
    state.SetItemsProcessed(state.iterations());
}

void Spdlog(benchmark::State& state, bool with_console) {
    QTemporaryDir dir;
    QuietConsole quiet;
    std::vector<spdlog::sink_ptr> sinks;
    sinks.push_back(
        std::make_shared<spdlog::sinks::basic_file_sink_mt>((dir.path() + "/spdlog.log").toStdString()));
    if (with_console) sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    spdlog::logger logger("bench", sinks.begin(), sinks.end());
    logger.flush_on(spdlog::level::info);
    for (auto _ : state) logger.info(kMessage);
    state.SetItemsProcessed(state.iterations());
}

void SpdlogFile(benchmark::State& state) {
    Spdlog(state, false);
}
void SpdlogFileAndConsole(benchmark::State& state) {
    Spdlog(state, true);
}

}  // namespace

BENCHMARK(NativeLoggerInfo);
BENCHMARK(LoggerServiceInfo);
BENCHMARK(SpdlogFile);
BENCHMARK(SpdlogFileAndConsole);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
