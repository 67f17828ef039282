// Building and writing the sing-box document for large profiles: n servers and n rule sets.
// The per-n times should grow in proportion to n (the fitted complexity is printed as "BigO").
// Console output (the generator's log lines) goes to /dev/null while a benchmark runs.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include "app/services/app_services.h"
#include "app/singbox_config/singbox.h"
#include "bench/quiet_console.h"

namespace {

// Host names, IPv4 and IPv6 literals, some provider-transport and some other-protocol servers;
// rule sets spread over block, proxy and direct, half of them binary.
ApiSingboxConfigModel largeProfile(int count) {
    std::vector<ServerModel> servers;
    std::vector<RuleModel> block, proxy, direct;
    for (int i = 0; i < count; ++i) {
        std::string address;
        switch (i % 3) {
            case 0: address = "node" + std::to_string(i) + ".example.com"; break;
            case 1:
                address = "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) +
                          "." + std::to_string(i % 256);
                break;
            default: address = "2001:db8::" + std::to_string(i); break;
        }
        ServerModel server{.address = address,
                           .port = 443 + i % 1000,
                           .protocol = i % 10 == 9 ? "trojan" : "vless",
                           .publicKey = "-RmIbtNsxljNK0Lgb-GSWIcovujrhgdEU-SytGm-kj8",
                           .sni = "www.apple.com"};
        if (i % 4 == 0) {
            server.qelpoConfig = QelpoConfigModel{.psk = "psk" + std::to_string(i), .compress = "zstd"};
        }
        servers.push_back(std::move(server));

        RuleModel rule{
            .name = "set" + std::to_string(i),
            .version = "1",
            .file = "https://rules.example.com/set" + std::to_string(i) + (i % 2 ? ".srs" : ".json")};
        (i % 3 == 0 ? block : i % 3 == 1 ? proxy : direct).push_back(std::move(rule));
    }
    return ApiSingboxConfigModel{
        .dns = std::vector<std::string>{"tcp://1.1.1.1"},
        .userId = "0d7c1f9e-2b9a-4a47-9a1c-5c3e8f6d4b21",
        .userFlow = "xtls-rprx-vision",
        .rules = RulesModel{.direct = direct, .proxy = proxy, .block = block, .defaultAction = "proxy"},
        .servers = servers,
    };
}

void BM_BuildAndWriteDocument(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    QTemporaryDir install;
    AppServices::Options options;
    options.installDirectory = install.path();
    options.preferencesDirectory = install.path();
    AppServices services(options);
    const SingboxSectionBuilders builders = SingboxSectionBuilders::forProfile(largeProfile(count), true);
    QuietConsole quiet;
    for (auto _ : state) {
        benchmark::DoNotOptimize(QCoro::waitFor(buildSingboxJsonFile(builders, services.paths())));
    }
    state.SetComplexityN(count);
}
BENCHMARK(BM_BuildAndWriteDocument)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
