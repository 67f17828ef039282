/*
 * Covers how ControlApi takes the address and secret from a sing-box configuration, builds its
 * URLs from them, and decides whether a request may carry the secret. A table passes small
 * documents, most of them made by naming(), to fromConfig and expects either a value or nothing.
 * The remaining tests compare the written form with what is read back and, on Linux, call
 * authorize with a real listener open and then closed.
 */
#include "app/utils/control_api.h"

#include <QNetworkRequest>
#include <QTcpServer>
#include <optional>
#include <ostream>

#include <gtest/gtest.h>

#include "app/singbox_config/singbox.h"

// googletest finds this through the namespace of ControlApi, so it has to stay outside the
// anonymous namespace; failed comparisons then show the address and secret in readable form.
void PrintTo(const ControlApi& api, std::ostream* out) {
    *out << api.controller().toStdString() << " secret \"" << api.secret().toStdString() << '"';
}

namespace {

struct ParseCase {
    const char* name;
    QByteArray document;
    // Empty when the document must be refused as a whole.
    std::optional<ControlApi> expected;
};

class ControlApiParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ControlApiParse, ReadsTheWrittenConfiguration) {
    EXPECT_EQ(ControlApi::fromConfig(GetParam().document), GetParam().expected);
}

// `secretField` is raw JSON including its leading comma, so passing "" leaves the field out
// altogether. The closing braces end clash_api, experimental and the document.
QByteArray naming(const char* controller, const char* secretField = R"(,"secret":"s3cr3t")") {
    return QByteArray(
               R"({"log":{},"experimental":{"cache_file":{"enabled":false},"clash_api":{"external_controller":")") +
           controller + '"' + secretField + "}}}";
}

// Ports run from 1 to 65535 in plain digits, so 0, 65536, "+9095" and "90x5" are refused.
// "::1:9095" is refused because without brackets the port cannot be told from the address. A
// missing secret is no error and gives an empty one, whereas a missing controller gives no value.
INSTANTIATE_TEST_SUITE_P(
    Table, ControlApiParse,
    ::testing::Values(
        ParseCase{"good_file", naming("127.0.0.1:9095"), ControlApi("127.0.0.1", 9095, "s3cr3t")},
        ParseCase{"ipv6_address", naming("[::1]:9096"), ControlApi("::1", 9096, "s3cr3t")},
        ParseCase{"missing_secret", naming("127.0.0.1:9095", ""), ControlApi("127.0.0.1", 9095)},
        ParseCase{"no_clash_api", R"({"experimental":{"cache_file":{"enabled":false}}})", std::nullopt},
        ParseCase{"no_controller", R"({"experimental":{"clash_api":{"secret":"s3cr3t"}}})", std::nullopt},
        ParseCase{"not_json", "experimental", std::nullopt},
        ParseCase{"port_zero", naming("127.0.0.1:0"), std::nullopt},
        ParseCase{"port_too_large", naming("127.0.0.1:65536"), std::nullopt},
        ParseCase{"port_not_a_number", naming("127.0.0.1:90x5"), std::nullopt},
        ParseCase{"port_signed", naming("127.0.0.1:+9095"), std::nullopt},
        ParseCase{"no_port", naming("127.0.0.1"), std::nullopt},
        ParseCase{"ipv6_without_brackets", naming("::1:9095"), std::nullopt},
        ParseCase{"host_name", naming("localhost:9095"), std::nullopt},
        // The owner check sees loopback listeners only: no secret for another host.
        ParseCase{"not_loopback", naming("192.0.2.7:9095"), std::nullopt},
        ParseCase{"every_address", naming("0.0.0.0:9095"), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ControlApiTest, UrlsAndTheWritersForm) {
    const ControlApi written = ControlApi::written(QStringLiteral("s3cr3t"));
    EXPECT_EQ(written.controller(), QStringLiteral("127.0.0.1:%1").arg(kControlApiPort));
    EXPECT_EQ(written.versionUrl(), QUrl(QStringLiteral("http://127.0.0.1:%1/version").arg(kControlApiPort)));
    EXPECT_EQ(written.connectionsUrl(),
              QUrl(QStringLiteral("ws://127.0.0.1:%1/connections").arg(kControlApiPort)));
    // The round trip works because naming() puts in the same secret by default.
    EXPECT_EQ(ControlApi::fromConfig(naming(written.controller().toUtf8().constData())),
              ControlApi::written(QStringLiteral("s3cr3t")));

    // The address is held without brackets; they are added for the controller text and the URLs,
    // and QUrl::host() gives it back without them.
    const ControlApi v6(QStringLiteral("::1"), 9096);
    EXPECT_EQ(v6.controller(), QStringLiteral("[::1]:9096"));
    EXPECT_EQ(v6.connectionsUrl().toString(), QStringLiteral("ws://[::1]:9096/connections"));
    EXPECT_EQ(v6.versionUrl().host(), QStringLiteral("::1"));

    // A file that cannot be opened gives no value rather than an exception.
    EXPECT_EQ(ControlApi::fromConfigFile(QStringLiteral("/nonexistent/config.json")), std::nullopt);
}

#ifdef __linux__  // Windows runs the client elevated and counts the port as the user's
// The Authorization header goes only where a listener of the user's own waits.
TEST(ControlApiTest, SecretOnlyForAListenerOfTheUser) {
    QTcpServer own;
    ASSERT_TRUE(own.listen(QHostAddress::LocalHost, 0));
    const ControlApi api(QStringLiteral("127.0.0.1"), own.serverPort(), QStringLiteral("s3cr3t"));
    QNetworkRequest request(api.versionUrl());
    // authorize both changes the request and reports what it found, so the result and the header
    // are checked together.
    EXPECT_EQ(api.authorize(request), ControlApi::Listener::ours);
    EXPECT_EQ(request.rawHeader("Authorization"), QByteArray("Bearer s3cr3t"));

    // Read before close(), since a closed server reports port 0.
    const quint16 port = own.serverPort();
    own.close();
    const ControlApi closed(QStringLiteral("127.0.0.1"), port, QStringLiteral("s3cr3t"));
    QNetworkRequest toNothing(closed.versionUrl());
    EXPECT_EQ(closed.authorize(toNothing), ControlApi::Listener::none);
    EXPECT_FALSE(toNothing.hasRawHeader("Authorization"));

    // A listener on ::1 alone is not among those the check reads.
    const ControlApi v6(QStringLiteral("::1"), port, QStringLiteral("s3cr3t"));
    QNetworkRequest toV6(v6.versionUrl());
    // "unchecked" differs from "none": the check cannot tell who listens there, and the secret is
    // withheld just the same.
    EXPECT_EQ(v6.authorize(toV6), ControlApi::Listener::unchecked);
    EXPECT_FALSE(toV6.hasRawHeader("Authorization"));
}
#endif

}  // namespace
