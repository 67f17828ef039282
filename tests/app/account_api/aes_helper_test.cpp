// The payload cipher checked against an AES outside the code under test: the openssl
// command-line tool, or on Windows the system's own (CNG), so the vectors do not come from the
// library the cipher is built on.
#include "app/account_api/aes_helper.h"

#include <QProcess>
#include <QStandardPaths>
#ifdef _WIN32
// CNG's header needs the Windows types first.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "app/account_api/aes_key.h"
#include "app/utils/errors.h"
#include "norvi_settings.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

#ifdef _WIN32
// AES-CBC with PKCS#7 padding through CNG; the answer in Base64, as the tool's.
QString opensslEncrypt(const QByteArray& plain, const QString& key, const QString& iv) {
    // Both handles start as null so that the clean-up below can tell which of them were really
    // created.
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_KEY_HANDLE handle = nullptr;
    // CNG takes non-const pointers and overwrites the IV buffer while it encrypts, so it gets
    // copies and the caller's values stay unchanged.
    QByteArray keyBytes = key.toUtf8();
    QByteArray ivBytes = iv.toUtf8();
    QByteArray input = plain;
    QByteArray out;
    ULONG size = 0;
    // The chain stops at the first failed step. BCryptEncrypt runs twice: without an output buffer
    // it only reports the padded size, then it writes into `out`. For 5 input bytes that size is
    // 16, for 16 bytes it is 32. The comma expression puts the resize between the two calls and
    // counts as true.
    const bool ok =
        BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_AES_ALGORITHM, nullptr, 0)) &&
        BCRYPT_SUCCESS(
            ::BCryptSetProperty(algorithm, BCRYPT_CHAINING_MODE,
                                reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC)),
                                sizeof(BCRYPT_CHAIN_MODE_CBC), 0)) &&
        BCRYPT_SUCCESS(::BCryptGenerateSymmetricKey(algorithm, &handle, nullptr, 0,
                                                    reinterpret_cast<PUCHAR>(keyBytes.data()),
                                                    static_cast<ULONG>(keyBytes.size()), 0)) &&
        BCRYPT_SUCCESS(::BCryptEncrypt(handle, reinterpret_cast<PUCHAR>(input.data()),
                                       static_cast<ULONG>(input.size()), nullptr, nullptr, 0, nullptr, 0,
                                       &size, BCRYPT_BLOCK_PADDING)) &&
        (out.resize(size), true) &&
        BCRYPT_SUCCESS(::BCryptEncrypt(
            handle, reinterpret_cast<PUCHAR>(input.data()), static_cast<ULONG>(input.size()), nullptr,
            reinterpret_cast<PUCHAR>(ivBytes.data()), static_cast<ULONG>(ivBytes.size()),
            reinterpret_cast<PUCHAR>(out.data()), size, &size, BCRYPT_BLOCK_PADDING));
    // Runs on failure too. The key goes before the provider it was created from.
    if (handle) ::BCryptDestroyKey(handle);
    if (algorithm) ::BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!ok) {
        ADD_FAILURE() << "CNG's AES-CBC failed";
        return {};
    }
    return QString::fromLatin1(out.toBase64());
}
#else
// Feeds `input` to the tool's standard input and returns what it prints. A missing tool, a timeout
// or a non-zero exit code records a test failure and gives an empty array; the test goes on, so
// callers that need a value must check for an empty one.
QByteArray runOpenssl(const QStringList& arguments, const QByteArray& input) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (program.isEmpty()) {
        ADD_FAILURE() << "the openssl command-line tool is needed (Debian package openssl)";
        return {};
    }
    QProcess process;
    process.start(program, arguments);
    process.write(input);
    // The tool reads until the end of its input; with the channel left open it would wait for more
    // until the timeout below.
    process.closeWriteChannel();
    // waitForFinished also answers false when the program could not be started, so that case ends
    // here as well.
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        ADD_FAILURE() << "openssl " << arguments.join(' ').toStdString()
                      << " failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return process.readAllStandardOutput().trimmed();
}

// openssl enc -aes-<bits>-cbc -K <hex> -iv <hex> -base64 -A
QString opensslEncrypt(const QByteArray& plain, const QString& key, const QString& iv) {
    // The cipher's name follows from the key's size in UTF-8 bytes: 16 bytes give aes-128, 24 give
    // aes-192 and 32 give aes-256.
    const QString cipher = QStringLiteral("-aes-%1-cbc").arg(key.toUtf8().size() * 8);
    // -K and -iv take raw values in hex, so no password derivation or salt header comes in. The
    // tool pads with PKCS#7 by default, and -A keeps the Base64 on one line, which allows a direct
    // string comparison.
    return QString::fromLatin1(runOpenssl(
        {QStringLiteral("enc"), cipher, QStringLiteral("-K"), QString::fromLatin1(key.toUtf8().toHex()),
         QStringLiteral("-iv"), QString::fromLatin1(iv.toUtf8().toHex()), QStringLiteral("-base64"),
         QStringLiteral("-A")},
        plain));
}

#endif

// Turns the outcome of a call into text. Another exception type or no exception gives a text that
// matches no expected prefix, so the comparison fails and shows what happened instead.
QString errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const AppException& error) {
        return error.message();
    } catch (const std::exception& error) {
        return QStringLiteral("unexpected error type: ") + QString::fromUtf8(error.what());
    }
    return QStringLiteral("no error");
}

// Each call builds a new helper, so a decryption cannot lean on state left in the object by an
// earlier encryption.
AesHelper aes() {
    return AesHelper();
}

// All ASCII, so the length in characters equals the length in bytes: 16, 24 and 32 for the keys,
// 16 for the IV.
const QString kKey16 = QStringLiteral("Nv7Qm2Xc9LpR4tZa");
const QString kKey24 = QStringLiteral("Nv7Qm2Xc9LpR4tZa8KwE3yHb");
const QString kKey32 = QStringLiteral("Nv7Qm2Xc9LpR4tZa8KwE3yHb6JsD1fUg");
const QString kIv = QStringLiteral("Hq3Vn8Tc5Wm1Ry7B");

// `name` becomes part of the test's name, so it must be unique in its suite and hold only letters,
// digits and underscores.
struct VectorCase {
    const char* name;
    QString plain;
    QString key;
    int base64Length;  // -1: not checked
};

class AesVectorTest : public ::testing::TestWithParam<VectorCase> {};

TEST_P(AesVectorTest, MatchesOpensslAndRoundTrips) {
    const VectorCase& c = GetParam();
    // Without this assertion a failed reference run would show up as a misleading mismatch against
    // an empty text.
    const QString expected = opensslEncrypt(c.plain.toUtf8(), c.key, kIv);
    ASSERT_FALSE(expected.isEmpty());

    const QString ours = aes().encryptString(c.plain, c.key, kIv);
    EXPECT_EQ(ours, expected);
    EXPECT_EQ(aes().encryptString(c.plain, c.key, kIv), ours) << "fixed IV: same text, same output";
    // Padding fills up to the next multiple of 16 and Base64 turns every started 3 bytes into 4
    // characters: 15 bytes become 16, then 24 characters.
    if (c.base64Length >= 0) {
        EXPECT_EQ(ours.length(), c.base64Length);
    }
    // Decrypts the reference's output, not our own, so an error made the same way in both
    // directions cannot cancel itself out.
    EXPECT_EQ(aes().decryptString(expected, c.key, kIv), c.plain);
}

// The rows cover the three key sizes and the edges of a block. "hello" gives 24 characters under
// the longer keys too, because the block stays 16 bytes whatever the key size.
INSTANTIATE_TEST_SUITE_P(
    Vectors, AesVectorTest,
    ::testing::Values(
        // An empty text still gives one full padding block: 16 bytes, 24 Base64 characters.
        VectorCase{"empty", QString(), kKey16, 24},
        // 16 bytes are followed by a whole padding block: 32 bytes, 44 characters.
        VectorCase{"one_block", QStringLiteral("0123456789abcdef"), kKey16, 44},
        VectorCase{"fifteen", QStringLiteral("0123456789abcde"), kKey16, 24},
        VectorCase{"chinese", QStringLiteral("用户名张三，密码：口令🙂"), kKey16, -1},
        VectorCase{
            "json",
            QStringLiteral(R"({"commonHeader":{"appVersion":"1.0.0"},"userConfig":{"usernameKey":"李四"}})"),
            kKey16, -1},
        VectorCase{"aes192", QStringLiteral("hello"), kKey24, 24},
        VectorCase{"aes256", QStringLiteral("hello"), kKey32, 24}),
    [](const auto& info) { return std::string(info.param.name); });

// Invalid UTF-8 must not make decryption fail. 0xFF never occurs in UTF-8 and 0xC3 starts a
// sequence that the end cuts off, so each becomes U+FFFD. The literal is split because the hex
// escape would otherwise swallow the following "b".
TEST(AesHelperTest, DecodesMalformedUtf8AsReplacementCharacters) {
    const QString cipher = opensslEncrypt(QByteArray("a\xff"
                                                     "b\xc3",
                                                     4),
                                          kKey16, kIv);
    ASSERT_FALSE(cipher.isEmpty());
    EXPECT_EQ(aes().decryptString(cipher, kKey16, kIv), QString::fromUtf16(u"a\uFFFDb\uFFFD"));
}

// One failing call: `encrypt` picks the direction, and `input` is plain text or Base64
// accordingly.
struct ErrorCase {
    const char* name;
    bool encrypt;
    QString input;
    QString key;
    QString iv;
    QString expectedStart;
};

class AesErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(AesErrorTest, FailsWithPrefixAndCause) {
    const ErrorCase& c = GetParam();
    const QString message = errorOf([&] {
        if (c.encrypt) {
            aes().encryptString(c.input, c.key, c.iv);
        } else {
            aes().decryptString(c.input, c.key, c.iv);
        }
    });
    // Only the start is compared, since several rows give just the fixed beginning of a message.
    EXPECT_THAT(message.toStdString(), StartsWith(c.expectedStart.toStdString()));
}

const QString kKeyMessage = QStringLiteral("密钥长度必须是16位（AES-128）、24位（AES-192）或32位（AES-256）");
const QString kIvMessage = QStringLiteral("初始化向量长度必须是16位");
// "hello" under kKey16/kIv, made with: echo -n hello | openssl enc -aes-128-cbc -K <hex kKey16> -iv <hex kIv>
// -base64 -A
const QString kHelloCipher = QStringLiteral("c4YyWYcRRYwqvIb+QP0+mw==");

// The Base64 rows demand the standard alphabet, complete padding and no line breaks. "YWJj" is
// valid Base64 but decodes to 3 bytes, not a multiple of 16; an empty text fails the same check,
// as padded output has at least one block. A wrong key shows only through the padding, which
// random bytes can match by chance; with fixed inputs the result stays the same on every run.
INSTANTIATE_TEST_SUITE_P(
    Errors, AesErrorTest,
    ::testing::Values(
        // The key is checked before the IV, so a bad key wins over a bad IV.
        ErrorCase{"encrypt_key15_bad_iv", true, "x", kKey16.left(15), "short", "加密失败: " + kKeyMessage},
        ErrorCase{"encrypt_key33_bad_iv", true, "x", kKey32 + "x", "short", "加密失败: " + kKeyMessage},
        ErrorCase{"decrypt_key15_bad_iv", false, kHelloCipher, kKey16.left(15), "",
                  "解密失败: " + kKeyMessage},
        ErrorCase{"decrypt_key33_bad_iv", false, kHelloCipher, kKey32 + "x", "short",
                  "解密失败: " + kKeyMessage},
        ErrorCase{"encrypt_iv15", true, "x", kKey16, kIv.left(15), "加密失败: " + kIvMessage},
        ErrorCase{"decrypt_iv17", false, kHelloCipher, kKey16, kIv + "x", "解密失败: " + kIvMessage},
        // 16 characters but 32 UTF-8 bytes: not an AES key size.
        ErrorCase{"encrypt_non_ascii_key", true, "x",
                  QStringLiteral("密钥密钥密钥密钥密钥密钥密钥密钥").left(16), kIv,
                  "加密失败: 密钥的UTF-8字节长度"},
        ErrorCase{"decrypt_non_ascii_iv", false, kHelloCipher, kKey16,
                  QStringLiteral("向量向量向量向量向量向量向量向量").left(16),
                  "解密失败: 初始化向量的UTF-8字节长度"},
        ErrorCase{"wrong_key", false, kHelloCipher, QStringLiteral("0000000000000000"), kIv,
                  "解密失败: PKCS#7填充无效"},
        ErrorCase{"not_base64", false, "not base64!", kKey16, kIv, "解密失败: Base64解码失败"},
        ErrorCase{"url_safe_alphabet", false, "c4YyWYcRRYwqvIb-QP0-mw==", kKey16, kIv,
                  "解密失败: Base64解码失败"},
        ErrorCase{"missing_padding", false, "c4YyWYcRRYwqvIb+QP0+mw", kKey16, kIv,
                  "解密失败: Base64解码失败"},
        ErrorCase{"line_break", false, "c4YyWYcRRYwq\nvIb+QP0+mw==", kKey16, kIv, "解密失败: Base64解码失败"},
        ErrorCase{"padding_inside", false, "c4Y=WYcRRYwqvIb+QP0+mw==", kKey16, kIv,
                  "解密失败: Base64解码失败"},
        ErrorCase{"empty_cipher", false, "", kKey16, kIv, "解密失败: 密文长度"},
        ErrorCase{"not_block_multiple", false, "YWJj", kKey16, kIv, "解密失败: 密文长度"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AesHelperTest, KnownCipherTextDecrypts) {
    // Guards the constant above against a silent change of key handling.
    EXPECT_EQ(opensslEncrypt("hello", kKey16, kIv), kHelloCipher);
    // Works from the stored constant, so this check does not depend on what the reference
    // returned.
    EXPECT_EQ(aes().decryptString(kHelloCipher, kKey16, kIv), QStringLiteral("hello"));
}

// The expected values come from the build settings, not from literals, so the test follows a
// change of them. The key is the first 16 characters of its setting, while the IV is taken whole.
TEST(AesKeyTest, TakesTheBuildSettingsAndWorksWithTheCipher) {
    const AesKey aesKey;
    // waitFor blocks until the coroutine has finished, which lets the test body stay an ordinary
    // function.
    const QString key = QCoro::waitFor(aesKey.getKey());
    const QString iv = QCoro::waitFor(aesKey.getIv());
    EXPECT_EQ(key, QString::fromUtf8(norvi::settings::kPayloadKey).left(16));
    EXPECT_EQ(key.length(), 16);
    EXPECT_EQ(iv, QString::fromUtf8(norvi::settings::kPayloadIv));
    // Shows that the pair is accepted by the cipher and used unchanged: a key or IV of a wrong
    // length would throw here.
    EXPECT_EQ(aes().encryptString(QStringLiteral("{}"), key, iv), opensslEncrypt("{}", key, iv));
}

}  // namespace
