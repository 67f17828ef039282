#include "app/utils/account_import.h"

#include <gtest/gtest.h>

namespace {
QString importString(const char* plain) {
    return QStringLiteral("sdwan://") + QString::fromLatin1(QByteArray(plain).toBase64());
}

// One refused input. The name becomes the suffix of the test's name, so it must be unique in the
// table and made of letters, digits and underscores only.
struct RejectCase {
    const char* name;
    QString input;
    AccountImport::Status status;
    QString message;
};

class AccountImportRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(AccountImportRejects, GivesTheFlowMessageAndNoAccount) {
    const auto& c = GetParam();
    const auto result = AccountImport::parse(c.input);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.message, c.message);
    EXPECT_FALSE(result.ok());
    // A refused string must leave all three parts empty, so that a caller cannot pick up half an
    // account.
    EXPECT_TRUE(result.username.isEmpty());
    EXPECT_TRUE(result.password.isEmpty());
    EXPECT_TRUE(result.apiUrl.isEmpty());
    // Nothing undecodable or unsafe may reach the "解码成功" log line.
    if (c.status == AccountImport::Status::DecodeFailed) {
        // Only DecodeFailed demands an empty text. Strings that decode but have the wrong shape do
        // keep a redacted one, as the last test of this file shows.
        EXPECT_TRUE(result.redactedText.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Messages, AccountImportRejects,
    ::testing::Values(
        RejectCase{"empty", "  \n ", AccountImport::Status::Empty, "请输入导入字符串"},
        RejectCase{"missing_prefix", QString::fromLatin1(QByteArray("u:p#https://a").toBase64()),
                   AccountImport::Status::MissingPrefix, "导入格式错误，应以 sdwan:// 开头"},
        RejectCase{"prefix_wrong_case", "SDWAN://dTpwI2h0dHBzOi8vYQ==", AccountImport::Status::MissingPrefix,
                   "导入格式错误，应以 sdwan:// 开头"},
        RejectCase{"not_base64", "sdwan://%%%not-base64%%%", AccountImport::Status::DecodeFailed,
                   "导入字符串不是有效的Base64编码"},
        // Strict RFC 4648: a cut-off string must not decode into a shorter, wrong address.
        RejectCase{"last_character_cut", "sdwan://YWxpY2U6czNjcmV0I2h0dHBzOi8vYXBpLmV4YW1wbGUub3J",
                   AccountImport::Status::DecodeFailed, "导入字符串不是有效的Base64编码"},
        RejectCase{"one_character", "sdwan://Y", AccountImport::Status::DecodeFailed,
                   "导入字符串不是有效的Base64编码"},
        RejectCase{"padding_missing", "sdwan://dTpwI2h0dHBzOi8vYQ", AccountImport::Status::DecodeFailed,
                   "导入字符串不是有效的Base64编码"},
        RejectCase{"padding_in_the_middle", "sdwan://dQ==dTpw", AccountImport::Status::DecodeFailed,
                   "导入字符串不是有效的Base64编码"},
        RejectCase{"trailing_bits_set", "sdwan://dTpwI2h0dHBzOi8vYR==", AccountImport::Status::DecodeFailed,
                   "导入字符串不是有效的Base64编码"},
        RejectCase{"inner_space", "sdwan://dTpw I2h0dHBzOi8vYQ==", AccountImport::Status::DecodeFailed,
                   "导入字符串不是有效的Base64编码"},
        RejectCase{"non_ascii_body", "sdwan://dTpw人", AccountImport::Status::DecodeFailed,
                   "导入字符串不是有效的Base64编码"},
        RejectCase{"not_utf8", "sdwan://" + QString::fromLatin1(QByteArray("u:\xff\xfe#x").toBase64()),
                   AccountImport::Status::DecodeFailed, "导入字符串解码后不是有效的UTF-8文本"},
        RejectCase{"too_long", "sdwan://" + QString(1 << 20, 'A'), AccountImport::Status::DecodeFailed,
                   "导入字符串过长"},
        RejectCase{"newline_in_user", importString("u\nforged:p#https://a"),
                   AccountImport::Status::DecodeFailed, "导入字符串解码后含有控制字符"},
        RejectCase{"escape_in_url", importString("u:p#https://a\x1b[31m"),
                   AccountImport::Status::DecodeFailed, "导入字符串解码后含有控制字符"},
        RejectCase{"two_hashes", importString("u:p#https://a#b"), AccountImport::Status::BadSections,
                   "导入格式错误，应为 username:password#apiURL 格式"},
        RejectCase{"no_hash", importString("u:p"), AccountImport::Status::BadSections,
                   "导入格式错误，应为 username:password#apiURL 格式"},
        RejectCase{"prefix_only", "sdwan://", AccountImport::Status::BadSections,
                   "导入格式错误，应为 username:password#apiURL 格式"},
        RejectCase{"colon_in_password", importString("u:p:q#https://a"),
                   AccountImport::Status::BadCredentials,
                   "导入格式错误，用户名和密码应为 username:password 格式"},
        RejectCase{"no_colon", importString("up#https://a"), AccountImport::Status::BadCredentials,
                   "导入格式错误，用户名和密码应为 username:password 格式"},
        RejectCase{"empty_user", importString(":p#https://a"), AccountImport::Status::Incomplete,
                   "导入数据不完整"},
        RejectCase{"empty_password", importString("u:#https://a"), AccountImport::Status::Incomplete,
                   "导入数据不完整"},
        RejectCase{"empty_url", importString("u:p#"), AccountImport::Status::Incomplete, "导入数据不完整"}),
    [](const auto& info) { return std::string(info.param.name); });

struct AcceptCase {
    const char* name;
    QString input;
    QString username, password, apiUrl;
    bool schemeAdded;
};

class AccountImportAccepts : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(AccountImportAccepts, SplitsWithoutTrimmingTheParts) {
    const auto& c = GetParam();
    const auto result = AccountImport::parse(c.input);
    // Stops here on a refusal, so the message is shown instead of a row of failed comparisons with
    // empty parts.
    ASSERT_TRUE(result.ok()) << result.message.toStdString();
    EXPECT_EQ(result.username, c.username);
    EXPECT_EQ(result.password, c.password);
    EXPECT_EQ(result.apiUrl, c.apiUrl);
    EXPECT_EQ(result.schemeAdded, c.schemeAdded);
    // Searches the whole text, so a row's password must not be empty or occur in its user name or
    // address; otherwise this fails even when the redaction is right.
    EXPECT_FALSE(result.redactedText.contains(c.password)) << result.redactedText.toStdString();
}

// White space is dropped around the whole import string only. Spaces inside the encoded text
// belong to the account, so " bob " keeps both of its own.
INSTANTIATE_TEST_SUITE_P(
    Accounts, AccountImportAccepts,
    ::testing::Values(
        AcceptCase{"no_scheme_gets_https", importString("alice:s3cret#api.example.org:8443"), "alice",
                   "s3cret", "https://api.example.org:8443", true},
        AcceptCase{"http_kept", importString("alice:s3cret#http://10.0.0.1:8080"), "alice", "s3cret",
                   "http://10.0.0.1:8080", false},
        AcceptCase{"https_kept", importString("alice:s3cret#https://api.example.org"), "alice", "s3cret",
                   "https://api.example.org", false},
        AcceptCase{"outer_space_trimmed_inner_kept", "  " + importString(" bob :pw x#https://a") + "\n",
                   " bob ", "pw x", "https://a", false},
        AcceptCase{"utf8_user",
                   "sdwan://" + QString::fromLatin1(QString("张三:密码pw#https://a").toUtf8().toBase64()),
                   "张三", "密码pw", "https://a", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AccountImport, EncodeIsTheInverseOfParse) {
    const QString text = AccountImport::encode("user", "pa ss", "https://10.1.2.3:8443");
    EXPECT_TRUE(text.startsWith("sdwan://"));
    const auto result = AccountImport::parse(text);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.username, "user");
    EXPECT_EQ(result.password, "pa ss");
    EXPECT_EQ(result.apiUrl, "https://10.1.2.3:8443");
    // The mask is three stars whatever the password's length; here five characters, one of them a
    // space, are hidden.
    EXPECT_EQ(result.redactedText, "user:***#https://10.1.2.3:8443");
}

// Both inputs are refused, the first for its second colon and the second for its second hash, so
// redaction cannot rely on a successful split. It hides what lies between the first colon and the
// first hash: in u:secret:x#a the x goes too, while #a#b stays readable.
TEST(AccountImport, RedactedTextOfBadShapesHidesThePassword) {
    EXPECT_EQ(AccountImport::parse(importString("u:secret:x#a")).redactedText, "u:***#a");
    EXPECT_EQ(AccountImport::parse(importString("u:secret#a#b")).redactedText, "u:***#a#b");
}
}  // namespace
