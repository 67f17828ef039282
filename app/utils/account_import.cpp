#include "app/utils/account_import.h"

#include <QByteArray>
#include <QStringConverter>
#include <QStringList>

namespace {
AccountImport::Result failure(AccountImport::Status status, const QString& message) {
    AccountImport::Result result;
    result.status = status;
    result.message = message;
    return result;
}

// "user:password#url" becomes "user:***#url"; anything not of that shape is shown without the
// part after the first ":" of the credential section, so no password can slip into a log.
QString redact(const QString& decoded) {
    const qsizetype hash = decoded.indexOf('#');
    const QString credentials = hash < 0 ? decoded : decoded.left(hash);
    const QString rest = hash < 0 ? QString() : decoded.mid(hash);
    const qsizetype colon = credentials.indexOf(':');
    if (colon < 0) return credentials + rest;
    return credentials.left(colon) + ":***" + rest;
}
}  // namespace

QString AccountImport::tooLongMessage() {
    return QStringLiteral("导入字符串过长");
}

AccountImport::Result AccountImport::parse(const QString& text) {
    const QString input = text.trimmed();
    if (input.isEmpty()) return failure(Status::Empty, QStringLiteral("请输入导入字符串"));
    const QString prefix = QString::fromLatin1(kPrefix);
    if (!input.startsWith(prefix)) {
        return failure(Status::MissingPrefix, QStringLiteral("导入格式错误，应以 sdwan:// 开头"));
    }

    if (input.size() > kMaxLength) return failure(Status::DecodeFailed, tooLongMessage());

    const QString body = input.mid(prefix.size());
    bool ascii = true;
    for (const QChar c : body) ascii = ascii && c.unicode() < 0x80;
    const QByteArray encoded = body.toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    // Qt also takes unpadded and cut-off input; only the exact encoding of the decoded bytes is
    // accepted, or a string missing its last character would store a shortened address.
    if (!ascii || !decoded || decoded.decoded.toBase64() != encoded) {
        return failure(Status::DecodeFailed, QStringLiteral("导入字符串不是有效的Base64编码"));
    }
    auto toUtf16 = QStringDecoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString plain = toUtf16(*decoded);
    if (toUtf16.hasError()) {
        return failure(Status::DecodeFailed, QStringLiteral("导入字符串解码后不是有效的UTF-8文本"));
    }

    // Line breaks or terminal escapes in a user name would forge log lines and end up in the
    // stored settings; no account holds them.
    for (const QChar c : plain) {
        if (c.category() == QChar::Other_Control) {
            return failure(Status::DecodeFailed, QStringLiteral("导入字符串解码后含有控制字符"));
        }
    }

    Result result;
    result.redactedText = redact(plain);
    const QStringList sections = plain.split('#');
    if (sections.size() != 2) {
        result.status = Status::BadSections;
        result.message = QStringLiteral("导入格式错误，应为 username:password#apiURL 格式");
        return result;
    }
    const QStringList credentials = sections[0].split(':');
    if (credentials.size() != 2) {
        result.status = Status::BadCredentials;
        result.message = QStringLiteral("导入格式错误，用户名和密码应为 username:password 格式");
        return result;
    }
    result.username = credentials[0];
    result.password = credentials[1];
    result.apiUrl = sections[1];
    if (result.username.isEmpty() || result.password.isEmpty() || result.apiUrl.isEmpty()) {
        result.status = Status::Incomplete;
        result.message = QStringLiteral("导入数据不完整");
        result.username.clear();
        result.password.clear();
        result.apiUrl.clear();
        return result;
    }
    if (!result.apiUrl.startsWith(QLatin1String("http://")) &&
        !result.apiUrl.startsWith(QLatin1String("https://"))) {
        result.apiUrl.prepend(QLatin1String("https://"));
        result.schemeAdded = true;
    }
    result.status = Status::Ok;
    return result;
}

QString AccountImport::encode(const QString& username, const QString& password, const QString& apiUrl) {
    const QByteArray plain = (username + ':' + password + '#' + apiUrl).toUtf8();
    return QString::fromLatin1(kPrefix) + QString::fromLatin1(plain.toBase64());
}
