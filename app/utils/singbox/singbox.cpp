/*
 * Builds the sing-box configuration and writes it to config.json in the data directory. A set of
 * section builders, reading either the stores or a given profile, supplies five sections; they are
 * awaited one after another, joined with the log and experimental sections, serialised and only
 * then written. A failure at any step throws, so the file is replaced only by a complete document.
 */
#include "app/utils/singbox/singbox.h"

#include <array>

#include <QDir>
#include <QRandomGenerator>
#include <QSaveFile>

#include "app/services/logger_service.h"
#include "app/utils/app_paths.h"
#include "app/utils/errors.h"
#include "app/utils/singbox/build_dns.h"
#include "app/utils/singbox/build_inbounds.h"
#include "app/utils/singbox/build_ntp.h"
#include "app/utils/singbox/build_outbounds.h"
#include "app/utils/singbox/build_route.h"

using nlohmann::ordered_json;

namespace {

// Wraps a value that is already computed, so the synchronous builders fit the same task type as
// the asynchronous ones.
QCoro::Task<ordered_json> ready(ordered_json value) { co_return value; }

// The control API hands out connection details and can close connections, so every written
// file gets its own secret: 32 random bytes, URL-safe Base64 (43 characters).
std::string freshControllerSecret() {
    std::array<quint32, 8> words{};
    // system() draws on the operating system's secure random source, unlike a seeded generator.
    // Eight words of 4 bytes give the 32 bytes.
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray bytes(reinterpret_cast<const char*>(words.data()), sizeof(words));
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

void writeConfigFile(const QString& path, const QByteArray& content) {
    // QSaveFile writes to a temporary file and renames it over the target in commit(), so a failed
    // write leaves the previous configuration intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw AppException("无法写入配置文件 " + path + ": " + file.errorString());
    }
#ifndef _WIN32
    // The file carries the tunnel credential; a replaced file must not keep looser permissions.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        // Drops the temporary file, so that content is never committed with permissions that could
        // not be narrowed.
        file.cancelWriting();
        throw AppException("无法设置配置文件权限 " + path + ": " + file.errorString());
    }
#endif
    if (file.write(content) != content.size() || !file.commit()) {
        // Read before cancelWriting(), so the message carries the error of the failed write or
        // commit.
        const QString reason = file.errorString();
        file.cancelWriting();
        throw AppException("无法写入配置文件 " + path + ": " + reason);
    }
}

}  // namespace

// Nothing is built here: each lambda calls its builder when buildSingboxJsonFile() reaches that
// section.
SingboxSectionBuilders SingboxSectionBuilders::fromStores() {
    return {
        .dns = [] { return buildDnsConfig(); },
        .ntp = [] { return buildNtpConfig(); },
        .inbounds = [] { return buildInboundsConfig(); },
        .outbounds = [] { return buildOutboundsConfig(); },
        .route = [] { return buildRouteConfig(); },
    };
}

// The lambdas hold their own copies of the profile, so the caller's object may be gone by the time
// they run.
SingboxSectionBuilders SingboxSectionBuilders::forProfile(const ApiSingboxConfigModel& profile, bool enableIpv6) {
    return {
        .dns = [profile] { return ready(buildDnsConfig(profile)); },
        .ntp = [] { return buildNtpConfig(); },
        .inbounds = [enableIpv6] { return ready(buildInboundsConfig(enableIpv6)); },
        .outbounds = [profile] { return ready(buildOutboundsConfig(profile)); },
        .route = [profile] { return ready(buildRouteConfig(profile)); },
    };
}

QCoro::Task<QString> buildSingboxJsonFile() { return buildSingboxJsonFile(SingboxSectionBuilders::fromStores()); }

// The builders are taken by value: the coroutine frame then keeps the lambdas and their captures
// alive across each co_await. The result is the path of the written file.
QCoro::Task<QString> buildSingboxJsonFile(SingboxSectionBuilders builders) {
    const QString installDirectory = AppPaths::installDirectory();
    LoggerService::i("Windows配置：使用安装目录 " + installDirectory);

    const QString dataDirectory = AppPaths::dataDirectory();
    const QString configPath = dataDirectory + "/config.json";
    const QString cachePath = dataDirectory + "/cache.db";
    if (!QDir(dataDirectory).exists() && !QDir().mkpath(dataDirectory)) {
        throw AppException("无法创建数据目录 " + dataDirectory);
    }

    // Declared outside the try block so that the write happens after it: only build and
    // serialisation errors are logged as build failures. Strict dumping throws on invalid UTF-8,
    // which counts as one.
    std::string text;
    try {
        ordered_json dns = co_await builders.dns();
        LoggerService::i("DNS配置构建成功");
        ordered_json ntp = co_await builders.ntp();
        LoggerService::i("NTP配置构建成功");
        ordered_json inbounds = co_await builders.inbounds();
        LoggerService::i("Inbounds配置构建成功");
        ordered_json outbounds = co_await builders.outbounds();
        LoggerService::i("Outbounds配置构建成功");
        ordered_json route = co_await builders.route();
        LoggerService::i("Route配置构建成功");

        // ordered_json keeps insertion order, so the sections appear in the file in the order
        // assigned here.
        ordered_json document = ordered_json::object();
        document["log"] = ordered_json::object();
        document["dns"] = std::move(dns);
        document["ntp"] = std::move(ntp);
        document["inbounds"] = std::move(inbounds);
        document["outbounds"] = std::move(outbounds);
        document["route"] = std::move(route);
        // Nested pairs that begin with a string become JSON objects, not arrays.
        document["experimental"] = {{"cache_file", {{"enabled", false}, {"path", cachePath.toStdString()}}}};
        // Listens on loopback only. The secret changes with each build, so a client of the control
        // API needs the one from the latest file.
        document["experimental"]["clash_api"] = {{"external_controller", "127.0.0.1:9095"},
                                                 {"secret", freshControllerSecret()}};
        LoggerService::i("所有配置构建完成");

        // Compact, with the Chinese tags as UTF-8 rather than \u escapes.
        text = document.dump(-1, ' ', false, ordered_json::error_handler_t::strict);
    } catch (const std::exception& error) {
        LoggerService::i("配置构建失败: " + errorMessage(error));
        throw;
    }

    writeConfigFile(configPath, QByteArray::fromStdString(text));
    LoggerService::i("singbox-config.json 文件已写入: " + configPath);
    co_return configPath;
}
