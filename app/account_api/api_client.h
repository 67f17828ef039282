#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <chrono>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/account_api/common_dao.h"

class QNetworkAccessManager;

// Who asks the account API: the account's address and credentials, and the client's identity.
struct AccountRequest {
    QString apiUrl;  // the base address; the endpoint's path is added here
    QString username;
    QString password;
    CommonClientIdentity identity;
};

// The account API client: posts the enciphered request envelope and returns the deciphered
// answer. Static members only; one HTTP client for the process, created on first use, with
// certificate verification always on. UI thread only.
class ApiClient {
public:
    // Fetches the user's profile with the request's credentials. Raises every failure (HTTP,
    // status outside 200-299, refusal, cipher, JSON) as an AppException for the caller to log
    // where it handles it (a fault in the client's own code stays what it is). A body over 16 MB is
    // cut off while it arrives, and JSON nested deeper than 64 levels is refused. The password,
    // the user ID and the servers' pre-shared keys never reach the log.
    static QCoro::Task<nlohmann::ordered_json> requestUserInfo(AccountRequest request);

    // A copy of an answer's value with every pre-shared key ("psk", at any depth) removed,
    // fit for a log line.
    static nlohmann::ordered_json withoutPreSharedKeys(nlohmann::ordered_json value);

    // No answer within this time fails the request. Qt's default transfer time-out (30 s);
    // tests shorten it.
    static std::chrono::milliseconds transferTimeout();
    static void setTransferTimeout(std::chrono::milliseconds timeout);

    // CA certificates trusted in addition to the system's (a test CA, the demo server's).
    static void addCaCertificates(const QList<QSslCertificate>& certificates);

    // JSON nested deeper than this is refused; a body longer than this is never buffered.
    static constexpr int kMaxJsonDepth = 64;
    static constexpr qint64 kMaxResponseBytes = 16 * 1024 * 1024;

    // Parses JSON text from the server (a response body, a deciphered answer). Syntax errors and
    // nesting deeper than kMaxJsonDepth raise std::runtime_error naming `what` and the failing
    // byte, never quoting the text (it may hold credentials).
    static nlohmann::ordered_json parseJson(const std::string& text, const QString& what);
    // The received body as parseResponse takes it: parsed JSON when `contentType` is JSON
    // (application/json or *+json), otherwise the body's text as a JSON string.
    static HttpJsonResponse decodeBody(int statusCode, const QString& contentType, const QByteArray& bytes);

private:
    static QNetworkAccessManager& httpClient();
    static QCoro::Task<HttpJsonResponse> postJson(QString address, QByteArray body);
};
