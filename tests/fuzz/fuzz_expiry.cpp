// The account's expiry text as the server sends it, read by the expiry rule and the panel.
#include <QDateTime>
#include <cstddef>
#include <cstdint>

#include "app/services/api_singbox_service.h"
#include "app/utils/traffic_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000);
    const auto parsed = ApiSingboxService::parseExpirationTime(text);
    if (parsed && !parsed->isValid()) __builtin_trap();
    (void)ApiSingboxService::isExpiredAt(text, now);
    (void)TrafficFormat::expiry(text, now);
    return 0;
}
