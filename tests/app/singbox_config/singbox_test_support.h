#pragma once

// Profiles and helpers shared by the sing-box document tests.

#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <string>

#include <gtest/gtest.h>

#include "app/models/api_singbox_config_model.h"

namespace singbox_test {

// A valid REALITY public key and VLESS user, so that sing-box itself accepts the outbounds.
inline const std::string kPublicKey = "-RmIbtNsxljNK0Lgb-GSWIcovujrhgdEU-SytGm-kj8";
inline const std::string kUserId = "0d7c1f9e-2b9a-4a47-9a1c-5c3e8f6d4b21";

inline ServerModel reality(std::string address, std::int64_t port, std::string protocol = "vless") {
    return ServerModel{.address = std::move(address),
                       .port = port,
                       .protocol = std::move(protocol),
                       .publicKey = kPublicKey,
                       .sni = "www.apple.com"};
}

inline RuleModel ruleSet(std::optional<std::string> name, std::optional<std::string> file) {
    return RuleModel{.name = std::move(name), .version = "1", .file = std::move(file)};
}

// The smallest profile sing-box can run: one REALITY server.
inline ApiSingboxConfigModel minimalProfile() {
    return ApiSingboxConfigModel{.userId = kUserId,
                                 .servers = std::vector<ServerModel>{reality("hk1.example.com", 443)}};
}

// The profile behind the golden document: REALITY servers by host name, IPv4 and IPv6
// literals, a provider-transport server, a trojan server, a repeated literal with an empty psk,
// and all three rule kinds including a nameless entry.
inline ApiSingboxConfigModel fullProfile() {
    ServerModel hk = reality("hk1.example.com", 443);
    hk.sni = "www.microsoft.com";
    ServerModel v4 = reality("203.0.113.10", 8443, "VLESS");
    ServerModel v6 = reality("2001:db8::10", 443);
    ServerModel qelpo = reality("qp.example.net", 9000);
    qelpo.sni = "qp.example.net";
    qelpo.qelpoConfig = QelpoConfigModel{.psk = "c2VjcmV0LXBzaw", .compress = "zstd"};
    ServerModel trojan{.address = "tr.example.org", .port = 443, .protocol = "trojan"};
    ServerModel emptyPsk{.address = "203.0.113.10",
                         .port = 443,
                         .protocol = "vless",
                         .qelpoConfig = QelpoConfigModel{.psk = "", .compress = "lz4"}};
    return ApiSingboxConfigModel{
        .dns = std::vector<std::string>{"tcp://1.1.1.1", "udp://9.9.9.9"},
        .userId = kUserId,
        .userFlow = "XTLS-RPRX-Vision",
        .expirationTime = "2099-01-01 00:00:00",
        .rules =
            RulesModel{
                .direct = std::vector<RuleModel>{ruleSet("cn", "https://rules.example.com/cn.srs?token=abc")},
                .proxy = std::vector<RuleModel>{ruleSet("gfw", "https://rules.example.com/gfw.json"),
                                                ruleSet("ai", "https://rules.example.com/ai.srs")},
                .block =
                    std::vector<RuleModel>{ruleSet("ads", "https://rules.example.com/ads.srs"),
                                           ruleSet(std::nullopt, "https://rules.example.com/unnamed.json")},
                .defaultAction = "proxy"},
        .servers = std::vector<ServerModel>{hk, v4, v6, qelpo, trojan, emptyPsk},
    };
}

// The written document with its per-file secret and the test's install directory replaced by
// the golden document's placeholders. Fails the test when the secret is not a long URL-safe text.
inline QByteArray normalizedDocument(QByteArray written, const QString& installDirectory) {
    const QRegularExpressionMatch match =
        QRegularExpression(R"re("secret":"([^"]*)")re").match(QString::fromUtf8(written));
    EXPECT_TRUE(match.hasMatch()) << "no control API secret";
    const QString secret = match.captured(1);
    EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9_-]{32,}$").match(secret).hasMatch()) << secret.toStdString();
    written.replace(("\"secret\":\"" + secret + "\"").toUtf8(), "\"secret\":\"@SECRET@\"");
    written.replace(installDirectory.toUtf8(), "@INSTALL_DIR@");
    return written;
}

// The expected document for fullProfile() with IPv6 on.
inline QByteArray goldenDocument() {
    const QString path = qEnvironmentVariable("NORVI_TEST_SOURCE_DIR") +
                         "/tests/app/singbox_config/golden/full_profile_config.json";
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << "golden document missing: " << path.toStdString();
    return file.readAll().trimmed();
}

}  // namespace singbox_test
