/*
 * Posts an enciphered JSON request to the account API and turns the answer back into a JSON
 * object. requestUserInfo builds the payload, has AesHelper encipher it, and sends it through
 * postJson, which follows redirects, bounds the size and hands the bytes to decodeBody.
 * CommonDao::parseResponse then checks the outer form, and the deciphered data goes through the
 * same depth-limited parser as a JSON body. The HTTP client, the time-out and the extra
 * certificates are shared by the whole process; the last two are read anew for each request sent.
 */
#include "app/account_api/api_client.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QStringList>
#include <memory>

#include <qcoro/qcoronetworkreply.h>

#include "app/account_api/aes_helper.h"
#include "app/account_api/aes_key.h"
#include "app/account_api/common_dao.h"
#include "app/logging/logger_service.h"
#include "app/utils/errors.h"

using OrderedJson = nlohmann::ordered_json;

namespace {

constexpr const char* kUserInfoPath = "/api/v1/user-info-v2/";
// As many hops as Qt allows by default.
constexpr int kMaxRedirects = 50;
// Copying and dumping nlohmann values recurse, so a deeply nested answer would overflow the
// stack; a profile needs a handful of levels.
constexpr int kMaxJsonDepth = ApiClient::kMaxJsonDepth;

std::chrono::milliseconds g_transferTimeout{QNetworkRequest::DefaultTransferTimeoutConstant};
QList<QSslCertificate> g_extraCaCertificates;

// The coroutine can resume from inside the reply's own signal, where deleting the reply at once
// would destroy an object still in use; deleteLater waits for the event loop.
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

// Strings come out bare, without JSON quotes. requestUserInfo relies on this to get the cipher
// text as it was sent; dump() would wrap it in quotes, which are not Base64.
QString jsonText(const OrderedJson& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

QString kindOf(const OrderedJson& value) {
    return QString::fromLatin1(value.type_name());
}

// A copy of a server entry that keeps every pre-shared key out of the log.
OrderedJson withoutPsk(OrderedJson value) {
    if (value.is_object()) {
        value.erase("psk");
        for (auto& [key, member] : value.items()) member = withoutPsk(member);
    } else if (value.is_array()) {
        for (auto& element : value) element = withoutPsk(element);
    }
    return value;
}

// operator[] on a const object must not be given a missing key, hence the contains() before each
// access. The user ID is noted only as present, and the sample server goes through withoutPsk
// first.
void traceAnswer(const OrderedJson& answer) {
    LoggerService::d(QStringLiteral("[ApiClient] 响应数据结构:"));
    QStringList keys;
    for (const auto& [key, value] : answer.items()) keys << QString::fromStdString(key);
    LoggerService::d(QStringLiteral("  - 响应数据键: [") + keys.join(QStringLiteral(", ")) +
                     QLatin1Char(']'));
    if (answer.contains("dns")) LoggerService::d(QStringLiteral("  - DNS字段: ") + jsonText(answer["dns"]));
    if (answer.contains("userId")) LoggerService::d(QStringLiteral("  - 用户ID: 已提供"));
    if (answer.contains("userFlow"))
        LoggerService::d(QStringLiteral("  - 用户流量: ") + jsonText(answer["userFlow"]));
    if (answer.contains("expirationTime")) {
        LoggerService::d(QStringLiteral("  - 过期时间: ") + jsonText(answer["expirationTime"]));
    }
    if (answer.contains("rules")) {
        LoggerService::d(QStringLiteral("  - 规则字段类型: ") + kindOf(answer["rules"]));
        LoggerService::d(QStringLiteral("  - 规则字段内容: ") + jsonText(answer["rules"]));
    }
    if (answer.contains("servers")) {
        const OrderedJson& servers = answer["servers"];
        LoggerService::d(QStringLiteral("  - 服务器字段类型: ") + kindOf(servers));
        LoggerService::d(QStringLiteral("  - 服务器数量: ") + (servers.is_array()
                                                                   ? QString::number(servers.size())
                                                                   : QStringLiteral("非列表类型")));
        if (servers.is_array() && !servers.empty()) {
            LoggerService::d(QStringLiteral("  - 第一个服务器: ") + jsonText(withoutPsk(servers.front())));
        }
    }
    if (answer.contains("singboxConfig")) {
        LoggerService::d(QStringLiteral("  - SingBox配置字段类型: ") + kindOf(answer["singboxConfig"]));
    }
}

// Cuts the parameters off first: "Application/JSON; charset=utf-8" becomes "application/json".
// "application/problem+json" passes by its suffix; "text/json" and a missing header do not pass,
// and decodeBody keeps such a body as text.
bool isJsonContentType(const QString& contentType) {
    const QString mime = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    return mime == QLatin1String("application/json") || mime.endsWith(QLatin1String("+json"));
}

// Thrown out of the parser callback: returning false there would merely discard the value and let
// parsing go on.
struct NestedTooDeep {};

// JSON parse errors name the failing byte but never quote the text: it may hold credentials.
OrderedJson parseJsonText(const std::string& text, const QString& what) {
    // The parser keeps its own stack; the depth is refused here, before anything recurses.
    const OrderedJson::parser_callback_t limitDepth = [](int depth, OrderedJson::parse_event_t event,
                                                         OrderedJson&) {
        const bool opens = event == OrderedJson::parse_event_t::object_start ||
                           event == OrderedJson::parse_event_t::array_start;
        // The outermost bracket reports depth 0, so 64 nested levels use depths 0 to 63 and the
        // 65th, at depth 64, is refused.
        if (opens && depth >= kMaxJsonDepth) throw NestedTooDeep{};
        return true;
    };
    try {
        return OrderedJson::parse(text, limitDepth);
    } catch (const NestedTooDeep&) {
        throw AppException(QStringLiteral("%1不是有效的JSON（嵌套超过%2层）").arg(what).arg(kMaxJsonDepth),
                           AppException::Form::Report);
    } catch (const OrderedJson::parse_error& error) {
        throw AppException(QStringLiteral("%1不是有效的JSON（第%2字节处）").arg(what).arg(error.byte),
                           AppException::Form::Report);
    } catch (const OrderedJson::out_of_range&) {
        // A number beyond a double ("1E999"); the library's text would quote it.
        throw AppException(QStringLiteral("%1不是有效的JSON（数值超出范围）").arg(what),
                           AppException::Form::Report);
    }
}

}  // namespace

std::chrono::milliseconds ApiClient::transferTimeout() {
    return g_transferTimeout;
}

void ApiClient::setTransferTimeout(std::chrono::milliseconds timeout) {
    g_transferTimeout = timeout;
}

void ApiClient::addCaCertificates(const QList<QSslCertificate>& certificates) {
    g_extraCaCertificates += certificates;
}

QNetworkAccessManager& ApiClient::httpClient() {
    // Lives as long as the process, like the other shared services.
    static auto* client = new QNetworkAccessManager();
    return *client;
}

// Sends the POST and loops once for each redirect until an answer is final, then sorts the
// outcome: status first, time-out next, other network errors last. Both arguments are taken by
// value because the coroutine's frame must own them while it is suspended.
QCoro::Task<HttpJsonResponse> ApiClient::postJson(QString address, QByteArray body) {
    QUrl target(address);
    QByteArray method = "POST";
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply;
    // Shared with the progress handler, since the reply, deleted later, can outlive this
    // coroutine's frame.
    const auto tooLarge = std::make_shared<bool>(false);
    int status = 0;
    // Redirects are followed here rather than by Qt: Qt 6.4 fails a redirected POST over TLS
    // with "Unknown error" now and then. Same rules as Qt's NoLessSafeRedirectPolicy.
    for (int hop = 0;; ++hop) {
        QNetworkRequest request(target);
        request.setRawHeader("Accept", "application/json");
        if (method == "POST") {
            request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        }
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setTransferTimeout(static_cast<int>(g_transferTimeout.count()));
        if (!g_extraCaCertificates.isEmpty()) {
            QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
            ssl.addCaCertificates(g_extraCaCertificates);
            request.setSslConfiguration(ssl);
        }
        reply.reset(method == "POST" ? httpClient().post(request, body) : httpClient().get(request));
        // Stops the transfer as soon as the body, announced or received, passes the bound.
        QNetworkReply* pending = reply.get();
        QObject::connect(pending, &QNetworkReply::downloadProgress, pending,
                         [pending, tooLarge](qint64 received, qint64 total) {
                             // total is -1 while the length is unknown, and then only the received
                             // count can trip the limit. The flag also keeps a later progress
                             // signal from aborting twice.
                             if (*tooLarge || (received <= ApiClient::kMaxResponseBytes &&
                                               total <= ApiClient::kMaxResponseBytes))
                                 return;
                             *tooLarge = true;
                             // The flag has to be set before abort(), which finishes the reply and
                             // can bring the coroutine back to its *tooLarge check before the call
                             // returns.
                             pending->abort();
                         });
        co_await reply.get();
        // Checked before anything else, as an aborted reply also reports OperationCanceledError
        // and would be taken for a time-out further down.
        if (*tooLarge) {
            throw AppException(QStringLiteral("HTTP请求失败: 响应体超过%1MB，已停止接收")
                                   .arg(ApiClient::kMaxResponseBytes / (1024 * 1024)),
                               AppException::Form::Report);
        }

        const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // 0 stands for no HTTP answer at all, such as a refused connection; the status check after
        // the loop lets it pass so that reply->error() names the cause.
        status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
        const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        const bool redirect =
            status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        // A redirect status without a usable Location ends the loop as well and is then reported
        // as a failed status, being outside 200-299.
        if (!redirect || !location.isValid()) break;
        // hop counts the redirects already followed: 50 are followed, and a 51st redirect answer,
        // seen at hop 50, raises.
        if (hop >= kMaxRedirects) {
            throw AppException(QStringLiteral("HTTP请求失败: 重定向次数超过%1次").arg(kMaxRedirects),
                               AppException::Form::Report);
        }
        const QUrl next = target.resolved(location);
        // From HTTPS only HTTPS may follow, so the next check matters just for targets that are
        // not HTTPS; going from HTTP up to HTTPS is allowed.
        if (target.scheme() == QLatin1String("https") && next.scheme() != QLatin1String("https")) {
            throw AppException(QStringLiteral("HTTP请求失败: 拒绝从HTTPS重定向到不安全的地址 %1")
                                   .arg(next.toString(QUrl::RemoveUserInfo)),
                               AppException::Form::Report);
        }
        if (next.scheme() != QLatin1String("https") && next.scheme() != QLatin1String("http")) {
            throw AppException(QStringLiteral("HTTP请求失败: 不支持的重定向地址 %1")
                                   .arg(next.toString(QUrl::RemoveUserInfo)),
                               AppException::Form::Report);
        }
        // 307 and 308 repeat the request as it was; the older codes continue with GET, as
        // HTTP clients do.
        if (status != 307 && status != 308) method = "GET";
        // The head of the loop picks the header, the verb and the body from `method`. Once a 302
        // has made it GET, a later 307 repeats that GET, without a body.
        target = next;
    }

    // Comes before the reply's error because Qt reports 4xx and 5xx as network errors too, which
    // would hide the status and reason phrase.
    if (status != 0 && (status < 200 || status > 299)) {
        const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        throw AppException(
            QStringLiteral("HTTP请求失败: 服务器返回状态码 %1 %2").arg(status).arg(reason).trimmed(),
            AppException::Form::Report);
    }
    if (reply->error() == QNetworkReply::OperationCanceledError) {
        // Nothing here aborts a request, so a cancel is the transfer time-out.
        throw AppException(
            QStringLiteral("HTTP请求超时: %1毫秒内没有收到服务器的响应").arg(g_transferTimeout.count()),
            AppException::Form::Report);
    }
    if (reply->error() != QNetworkReply::NoError) {
        throw AppException(QStringLiteral("HTTP请求失败: %1").arg(reply->errorString()),
                           AppException::Form::Report);
    }

    const QByteArray bytes = reply->readAll();
    HttpJsonResponse response =
        decodeBody(status, reply->header(QNetworkRequest::ContentTypeHeader).toString(), bytes);
    LoggerService::i(QStringLiteral("[ApiClient] HTTP响应接收完成:"));
    LoggerService::i(QStringLiteral("  - 状态码: ") + QString::number(status));
    // Counts UTF-16 units of the decoded text, not bytes: "中" is three bytes and adds 1.
    LoggerService::i(QStringLiteral("  - 响应长度: ") + QString::number(QString::fromUtf8(bytes).length()));
    co_return response;
}

QCoro::Task<OrderedJson> ApiClient::requestUserInfo(AccountRequest request) {
    LoggerService::i(QStringLiteral("[ApiClient] 开始请求APP信息..."));
    const OrderedJson commonHeader = CommonDao::buildCommonInfo(request.identity, CommonDao::productVersion(),
                                                                QDateTime::currentMSecsSinceEpoch());
    LoggerService::i(QStringLiteral("[ApiClient] 构建公共信息成功"));

    OrderedJson body = OrderedJson::object();
    // ordered_json writes members in insertion order: the empty "data" reserves the first place,
    // and the cipher text assigned later keeps it.
    body["data"] = "";
    // The same instant as in the enciphered header; the clock is read once.
    body["timestamp"] = commonHeader["timestamp"];

    const QString& username = request.username;
    OrderedJson userConfig = OrderedJson::object();
    userConfig["usernameKey"] = username.toStdString();
    userConfig["passwordKey"] = request.password.toStdString();
    OrderedJson payload = OrderedJson::object();
    payload["commonHeader"] = commonHeader;
    payload["userConfig"] = std::move(userConfig);
    LoggerService::d(QStringLiteral("[ApiClient] 请求数据构建完成:"));
    LoggerService::d(QStringLiteral("  - username: ") + username);

    const QString payloadText = QString::fromStdString(payload.dump());
    LoggerService::d(QStringLiteral("[ApiClient] 数据序列化完成，长度: ") +
                     QString::number(payloadText.length()));

    LoggerService::d(QStringLiteral("[ApiClient] 开始AES加密..."));
    // getKey() and getIv() are member coroutines, so the object has to stay alive across the
    // awaits, as a local in this frame does.
    const AesKey aesKey;
    const QString key = co_await aesKey.getKey();
    const QString iv = co_await aesKey.getIv();
    const QString encrypted = AesHelper().encryptString(payloadText, key, iv);
    LoggerService::d(QStringLiteral("[ApiClient] AES加密完成，密文长度: ") +
                     QString::number(encrypted.length()));
    body["data"] = encrypted.toStdString();

    // Joined as they are: the path starts with "/", so the base address should end without one.
    const QString address = request.apiUrl + QLatin1String(kUserInfoPath);
    LoggerService::i(QStringLiteral("[ApiClient] 发送HTTP请求到: ") + address);
    HttpJsonResponse response = co_await postJson(address, QByteArray::fromStdString(body.dump()));

    const CommonResponse common = co_await CommonDao::parseResponse(std::move(response));
    LoggerService::i(QStringLiteral("[ApiClient] 响应解析成功"));

    LoggerService::d(QStringLiteral("[ApiClient] 开始AES解密响应数据..."));
    const QString responseKey = co_await aesKey.getKey();
    const QString responseIv = co_await aesKey.getIv();
    // Missing data goes on as the text "null". Its four letters are valid Base64 for three bytes,
    // so decryptString raises over the block length and no separate case is needed here.
    const QString cipherText = common.data ? jsonText(*common.data) : QStringLiteral("null");
    const QString plainText = AesHelper().decryptString(cipherText, responseKey, responseIv);
    LoggerService::d(QStringLiteral("[ApiClient] AES解密完成，明文长度: ") +
                     QString::number(plainText.length()));

    OrderedJson answer = parseJsonText(plainText.toStdString(), QStringLiteral("解密后的响应数据"));
    // traceAnswer looks members up by name, which arrays, texts and numbers do not offer; valid
    // JSON such as [] is refused here.
    if (!answer.is_object()) {
        throw AppException(QString::fromStdString(std::string("解密后的响应数据不是JSON对象（实际类型: ") +
                                                  answer.type_name() + "）"),
                           AppException::Form::Report);
    }
    LoggerService::i(QStringLiteral("[ApiClient] 响应数据解析成功"));
    traceAnswer(answer);
    co_return answer;
}

OrderedJson ApiClient::parseJson(const std::string& text, const QString& what) {
    return parseJsonText(text, what);
}

HttpJsonResponse ApiClient::decodeBody(int statusCode, const QString& contentType, const QByteArray& bytes) {
    HttpJsonResponse response;
    response.statusCode = statusCode;
    if (isJsonContentType(contentType)) {
        response.body = parseJsonText(bytes.toStdString(), QStringLiteral("HTTP响应体"));
    } else {
        // The way through QString replaces malformed UTF-8 with U+FFFD; left as received, such
        // bytes would make a later dump() throw.
        response.body = QString::fromUtf8(bytes).toStdString();
    }
    return response;
}

OrderedJson ApiClient::withoutPreSharedKeys(OrderedJson value) {
    return withoutPsk(std::move(value));
}
