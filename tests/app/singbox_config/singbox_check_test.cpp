// The real sing-box judges the generated documents ("sing-box check" needs neither privileges
// nor network; it starts nothing).
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <optional>

#include <gmock/gmock.h>

#include "app/services/app_services.h"
#include "app/singbox_config/singbox.h"
#include "app/utils/errors.h"
#include "tests/app/singbox_config/singbox_test_support.h"
#include "tests/support/needs.h"
#include "tests/support/wait_task.h"

using singbox_test::reality;
using singbox_test::ruleSet;

namespace {

// The program's services with their files below `directory`.
AppServices::Options installedIn(const QString& directory) {
    AppServices::Options options;
    options.installDirectory = directory;
    return options;
}

// An architecture other than arm64 falls back to the amd64 binary. With the environment variable
// unset the path starts at /data.
QString singBoxPath() {
    const QString arch = QSysInfo::currentCpuArchitecture() == "arm64" ? "arm64" : "amd64";
    return qEnvironmentVariable("NORVI_TEST_BIN_DIR") + "/data/sing-box-" + arch;
}

struct CheckResult {
    // Stays -1 unless a real exit code replaces it, so a default result cannot pass for success.
    int exitCode = -1;
    QString output;
};

// Gives each test its own temporary install directory and services, and runs the sing-box binary
// on the file that the production writer produced there.
class SingboxCheck : public testing::Test {
protected:
    void SetUp() override {
        NORVI_NEEDS(QFile::exists(singBoxPath()),
                    "sing-box not found at " + singBoxPath().toStdString() + "; run scripts/bootstrap");
        ASSERT_TRUE(temp_.isValid());
        services_.emplace(installedIn(temp_.path()));
    }
    // googletest calls this even when SetUp stopped early; resetting an empty optional does
    // nothing. The services go before the temporary directory that holds their files is removed.
    void TearDown() override { services_.reset(); }

    // Writes the profile's document first and then hands the returned path to sing-box. An
    // exception from the writer leaves this method before a process starts, which is why the tests
    // for refused profiles call the writer themselves.
    CheckResult check(const ApiSingboxConfigModel& profile, bool ipv6) {
        const QString path = waitTask(
            buildSingboxJsonFile(SingboxSectionBuilders::forProfile(profile, ipv6), services_->paths()));
        QProcess process;
        // Relative paths that sing-box may resolve or create then land in the temporary directory,
        // not in the one the tests run from.
        process.setWorkingDirectory(temp_.path());
        // Joins both streams, so a refusal message is found whether it was printed to stdout or
        // stderr.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(singBoxPath(), {"check", "-c", path});
        // Waits up to one minute. ASSERT_TRUE cannot be used in a function that returns a value,
        // so a timeout records a failure and the code carries on.
        EXPECT_TRUE(process.waitForFinished(60000)) << "sing-box check did not finish";
        // A process that crashed has no meaningful exit code, so it is reported as -1 and cannot
        // be taken for a clean exit.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAll())};
    }

    QTemporaryDir temp_;
    std::optional<AppServices> services_;
};

// Fills in the DNS server, user id and flow that most cases share. Leaving out `rules` keeps the
// profile's rules absent, which is different from passing a RulesModel with empty lists.
ApiSingboxConfigModel withServers(std::vector<ServerModel> servers,
                                  std::optional<RulesModel> rules = std::nullopt) {
    return ApiSingboxConfigModel{.dns = std::vector<std::string>{"tcp://1.1.1.1"},
                                 .userId = singbox_test::kUserId,
                                 .userFlow = "xtls-rprx-vision",
                                 .rules = std::move(rules),
                                 .servers = std::move(servers)};
}

// Covers the three rule kinds with both file formats: cn, cn-extra and ads contain ".srs" and
// become binary sets, gfw and trackers become source sets. The caller picks the final outbound
// through defaultAction.
RulesModel allRuleKinds(std::string defaultAction) {
    return RulesModel{
        .direct = std::vector{ruleSet("cn", "https://rules.example.com/cn.srs"),
                              ruleSet("cn-extra", "https://rules.example.com/get?file=cn-extra.srs&v=2")},
        .proxy = std::vector{ruleSet("gfw", "https://rules.example.com/gfw.json")},
        .block = std::vector{ruleSet("ads", "https://rules.example.com/ads.srs"),
                             ruleSet("trackers", "https://rules.example.com/trackers.json")},
        .defaultAction = std::move(defaultAction)};
}

// `name` becomes part of the test name, so it has to be unique and made of letters, digits and
// underscores; googletest rejects others.
struct AcceptedCase {
    const char* name;
    ApiSingboxConfigModel profile;
    bool ipv6;
};

class SingboxCheckAccepts : public SingboxCheck, public testing::WithParamInterface<AcceptedCase> {};

// The output of sing-box is attached to the failure, since the exit code alone does not tell which
// section it refused.
TEST_P(SingboxCheckAccepts, Document) {
    const CheckResult result = check(GetParam().profile, GetParam().ipv6);
    EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, SingboxCheckAccepts,
    testing::Values(
        AcceptedCase{
            "RealityHostNamesIpv6Off",
            withServers({reality("hk1.example.com", 443), reality("jp1.example.com", 8443, "VLESS")}), false},
        AcceptedCase{"RealityHostNamesIpv6On", withServers({reality("hk1.example.com", 443)}), true},
        AcceptedCase{"Ipv4AndIpv6LiteralsIpv6Off",
                     withServers({reality("203.0.113.10", 443), reality("2001:db8::10", 443),
                                  reality("203.0.113.10", 8443)}),
                     false},
        AcceptedCase{"Ipv4AndIpv6LiteralsIpv6On",
                     withServers({reality("203.0.113.10", 443), reality("2001:db8::10", 443)}), true},
        AcceptedCase{"AllRuleKindsFinalProxy",
                     withServers({reality("hk1.example.com", 443), reality("203.0.113.10", 443)},
                                 allRuleKinds("proxy")),
                     true},
        AcceptedCase{"AllRuleKindsFinalBlock",
                     withServers({reality("hk1.example.com", 443)}, allRuleKinds("Proxy")), false},
        AcceptedCase{
            "NoFlowNoSniAndAnotherProtocol",
            ApiSingboxConfigModel{
                .userId = singbox_test::kUserId,
                .servers = std::vector{ServerModel{.address = "a.example",
                                                   .port = 443,
                                                   .protocol = "vless",
                                                   .publicKey = singbox_test::kPublicKey},
                                       ServerModel{
                                           .address = "t.example", .port = 443, .protocol = "trojan"}}},
            false},
        // Nameless rule entries (a null or an empty name) are left out of the rule sets and rules.
        AcceptedCase{
            "NamelessRuleSets",
            withServers({reality("hk1.example.com", 443)},
                        RulesModel{.direct = std::vector{ruleSet("", "https://r.example/d.srs")},
                                   .block = std::vector{ruleSet(std::nullopt, "https://r.example/x.srs"),
                                                        ruleSet("ads", "https://r.example/ads.srs")}}),
            false},
        // A server without an address (absent or empty) adds nothing to the direct lists.
        AcceptedCase{"ServersWithoutAddress",
                     withServers({reality("hk1.example.com", 443), reality("", 443),
                                  ServerModel{.port = 443,
                                              .protocol = "vless",
                                              .publicKey = singbox_test::kPublicKey,
                                              .sni = "www.apple.com"}}),
                     false}),
    [](const testing::TestParamInfo<AcceptedCase>& info) { return info.param.name; });

// A profile without a usable (VLESS) server would give a proxy group without members: it is
// refused before anything is written, and an earlier file stays as it was.
TEST_F(SingboxCheck, ProfileWithoutUsableServerIsRefusedBeforeWriting) {
    const QString configPath = temp_.path() + "/data/config.json";
    // Puts a good file in place through the normal route. Without it the comparison below would
    // have no earlier content to protect.
    ASSERT_EQ(check(withServers({reality("hk1.example.com", 443)}), false).exitCode, 0);
    QFile earlier(configPath);
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    const QByteArray before = earlier.readAll();
    earlier.close();
    // Two ways to end up without a usable server: an empty list, and a list that holds just trojan
    // and ss entries.
    const struct {
        const char* name;
        ApiSingboxConfigModel profile;
    } cases[] = {
        {"no servers", ApiSingboxConfigModel{.userId = singbox_test::kUserId}},
        {"only other protocols",
         withServers({ServerModel{.address = "t.example", .port = 443, .protocol = "trojan"},
                      reality("s.example", 443, "ss")})},
    };
    for (const auto& c : cases) {
        try {
            waitTask(buildSingboxJsonFile(SingboxSectionBuilders::forProfile(c.profile, false),
                                          services_->paths()));
            // Reached only when the writer returned normally, so the missing exception is reported
            // and the loop still checks the file and the next case.
            ADD_FAILURE() << c.name << ": the document was written";
        } catch (const AppException& error) {
            // Both cases must give the same message, which tells the user where to get a valid
            // configuration.
            EXPECT_EQ(error.message(), "配置中没有可用的VLESS服务器，请先在设置页面获取有效的配置") << c.name;
        }
        // Reads the file again through a new QFile in each round, so a rewrite made by either case
        // would show.
        QFile after(configPath);
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        EXPECT_EQ(after.readAll().toStdString(), before.toStdString()) << c.name;
    }
}

// Documents that this sing-box build refuses, although they are what the profile gives; the
// connection then fails with sing-box's own message. Kept here so that a change of either side
// shows up.
struct RefusedCase {
    const char* name;
    ApiSingboxConfigModel profile;
    // A part of sing-box's own message that must occur in its output.
    const char* reason;
};

class SingboxCheckRefuses : public SingboxCheck, public testing::WithParamInterface<RefusedCase> {};

TEST_P(SingboxCheckRefuses, Document) {
    const CheckResult result = check(GetParam().profile, false);
    // A crash or timeout also differs from 0, so this check alone proves little; the text check
    // that follows ties the result to the expected refusal.
    EXPECT_NE(result.exitCode, 0);
    EXPECT_THAT(result.output.toStdString(), testing::HasSubstr(GetParam().reason));
}

INSTANTIATE_TEST_SUITE_P(Profiles, SingboxCheckRefuses,
                         testing::Values(
                             // The provider transport is not part of the upstream build.
                             RefusedCase{"ProviderTransport", singbox_test::fullProfile(),
                                         "unknown transport type: qelpo"}),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

}  // namespace
