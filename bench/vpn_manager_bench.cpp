// The process channel with the real sing-box (loopback-only config, no TUN):
//  - StartVpnReply: "start_vpn" reply time minus the one-second stability wait (goal < 50 ms);
//  - GracefulStop: "stop_vpn" of a running sing-box, which ends on the termination request
//    (goal < 500 ms).
// Run it in its own PID namespace, so the stop's sweep reaches only its own sing-box:
//   cmake/run-in-pid-namespace build/release/bench/vpn_manager_bench
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench/quiet_console.h"
#include "host/channel/method_result.h"
#include "host/vpn_manager/vpn_manager.h"

namespace {

using namespace norvi::channel;
using Clock = std::chrono::steady_clock;

std::string WriteConfig() {
    static std::random_device random;
    const int port = 20000 + static_cast<int>(random() % 30000);
    const auto path = std::filesystem::temp_directory_path() / "norvi-vpn-bench-config.json";
    std::ofstream(path)
        << R"({"log":{"level":"warn"},"inbounds":[{"type":"mixed","listen":"127.0.0.1","listen_port":)"
        << port << R"(}],"outbounds":[{"type":"direct"}]})";
    return path.string();
}

MethodReply Call(VpnManager& manager, const std::string& method,
                 std::optional<EncodableValue> arguments = std::nullopt) {
    MethodReply reply = MethodReply::Error("BENCH", "no reply");
    manager.HandleMethodCall(MethodCall(method, std::move(arguments)),
                             std::make_unique<MethodResult>([&](MethodReply r) { reply = r; }));
    return reply;
}

bool Start(VpnManager& manager) {
    for (int attempt = 0; attempt < 3; ++attempt) {  // a random port may be taken
        if (Call(manager, "start_vpn", EncodableMap{{"config_path", WriteConfig()}}).IsSuccess()) {
            return true;
        }
    }
    return false;
}

VpnManager::Options BenchOptions() {
    VpnManager::Options options;
    options.install_directory = NORVI_BENCH_INSTALL_DIR;
    return options;
}

void StartVpnReply(benchmark::State& state) {
    QuietConsole quiet;
    const VpnManager::Options options = BenchOptions();
    VpnManager manager(options);
    for (auto _ : state) {
        const auto begin = Clock::now();
        const bool started = Start(manager);
        const auto elapsed = Clock::now() - begin - options.stability_wait;
        if (!started) {
            state.SkipWithError("sing-box did not start");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        Call(manager, "stop_vpn");
    }
}
BENCHMARK(StartVpnReply)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void GracefulStop(benchmark::State& state) {
    QuietConsole quiet;
    VpnManager manager(BenchOptions());
    for (auto _ : state) {
        if (!Start(manager)) {
            state.SkipWithError("sing-box did not start");
            break;
        }
        const auto begin = Clock::now();
        Call(manager, "stop_vpn");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
    }
}
BENCHMARK(GracefulStop)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
