#pragma once

// A test CA and server certificate made in `dir`, trusted by the account client from then on.
#include <QSslCertificate>
#include <QString>

#include "app/account_api/api_client.h"
#include "tests/support/demo_account_server.h"

namespace norvi::test {

inline bool makeTrustedTestPki(const QString& dir) {
    if (!makeTestPki(dir)) return false;
    ApiClient::addCaCertificates(QSslCertificate::fromPath(dir + QStringLiteral("/ca.pem")));
    return true;
}

}  // namespace norvi::test
