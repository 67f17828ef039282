#include "app/singbox_config/singbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/logging/logger_service.h"
#include "app/singbox_config/build_dns.h"
#include "app/singbox_config/build_inbounds.h"
#include "app/singbox_config/build_ntp.h"
#include "app/singbox_config/build_outbounds.h"
#include "app/singbox_config/build_route.h"
#include "app/singbox_config/singbox_tags.h"
#include "app/utils/app_paths.h"
#include "app/utils/control_api.h"
#include "app/utils/errors.h"
#include "host/platform/atomic_file.h"
#include "host/platform/private_directory.h"

using nlohmann::ordered_json;

namespace {

QCoro::Task<ordered_json> ready(ordered_json value) {
    co_return value;
}

// The control API hands out connection details and can close connections, so it is guarded by
// a secret: 32 random bytes, URL-safe Base64 (43 characters).
std::string freshControllerSecret() {
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray bytes(reinterpret_cast<const char*>(words.data()), sizeof(words));
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

// A running sing-box keeps the secret it was started with, so a rewrite keeps the one of the
// file it replaces; a fresh one when that file is missing, malformed or has none (and for every
// start, see SingboxSectionBuilders).
std::string controllerSecretFor(const QString& configPath) {
    QFile file(configPath);
    // A link at the file's place is not ours to read.
    if (!QFileInfo(configPath).isSymLink() && file.open(QIODevice::ReadOnly)) {
        const ordered_json earlier = ordered_json::parse(file.readAll().toStdString(), nullptr, false);
        const ordered_json* node = &earlier;
        for (const char* key : {"experimental", "clash_api", "secret"}) {
            if (!node->is_object() || !node->contains(key)) {
                node = nullptr;
                break;
            }
            node = &node->at(key);
        }
        static const QRegularExpression form(QStringLiteral("\\A[A-Za-z0-9_-]{32,128}\\z"));
        if (node != nullptr && node->is_string() &&
            form.match(QString::fromStdString(node->get<std::string>())).hasMatch()) {
            return node->get<std::string>();
        }
    }
    return freshControllerSecret();
}

bool hasProxyMember(const ordered_json& outbounds) {
    for (const auto& outbound : outbounds) {
        const auto tag = outbound.find("tag");
        if (tag != outbound.end() && *tag == singbox_tags::kProxyGroup) {
            const auto members = outbound.find("outbounds");
            return members != outbound.end() && members->is_array() && !members->empty();
        }
    }
    return false;
}

// The whole file or none of it: sing-box, or the next run, never finds a cut-off document, and
// a full disk leaves the previous file in place and fails the connection attempt. (QSaveFile
// reports success when the last buffered bytes cannot be written, leaving an empty file.)
// Owner-only: the file carries the tunnel credential. A link planted at its place is replaced,
// never followed.
void writeConfigFile(const QString& path, const QByteArray& content) {
    std::string error;
    const std::filesystem::path file(path.toStdU16String());
    std::error_code linkError;
    if (std::filesystem::is_symlink(file, linkError)) std::filesystem::remove(file, linkError);
    if (!norvi::platform::WriteFileAtomically(
            file, std::string_view(content.constData(), static_cast<std::size_t>(content.size())), error)) {
        throw AppException("无法写入配置文件 " + path + ": " + QString::fromStdString(error));
    }
}

}  // namespace

SingboxSectionBuilders SingboxSectionBuilders::forProfile(const ApiSingboxConfigModel& profile,
                                                          bool enableIpv6) {
    return reading([profile] { return profile; }, [enableIpv6] { return enableIpv6; });
}

SingboxSectionBuilders SingboxSectionBuilders::reading(std::function<ApiSingboxConfigModel()> profile,
                                                       std::function<bool()> enableIpv6) {
    return {
        .dns = [profile] { return ready(buildDnsConfig(profile())); },
        .ntp = [] { return buildNtpConfig(); },
        .inbounds = [enableIpv6] { return ready(buildInboundsConfig(enableIpv6())); },
        .outbounds = [profile] { return ready(buildOutboundsConfig(profile())); },
        .route = [profile] { return ready(buildRouteConfig(profile())); },
    };
}

QCoro::Task<QString> buildSingboxJsonFile(SingboxSectionBuilders builders, AppPaths paths) {
    const QString installDirectory = paths.installDirectory();
    LoggerService::i("Windows配置：使用安装目录 " + installDirectory);

    const QString dataDirectory = paths.dataDirectory();
    const QString configPath = dataDirectory + "/config.json";
    const QString cachePath = dataDirectory + "/cache.db";
    // The install directory's own data/ also holds sing-box for whoever runs it, so only the
    // user's own folder is made private.
    const bool shared = QDir::cleanPath(dataDirectory) == QDir::cleanPath(paths.installDataDirectory());
    if (std::string problem; !norvi::platform::EnsurePrivateDirectory(
            std::filesystem::path(dataDirectory.toStdU16String()), !shared, problem)) {
        throw AppException(QString::fromStdString(problem));
    }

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
        // sing-box refuses a proxy group without members, so such a profile is refused here,
        // before anything is written.
        if (!hasProxyMember(outbounds)) {
            throw AppException(QStringLiteral("配置中没有可用的VLESS服务器，请先在设置页面获取有效的配置"));
        }
        ordered_json route = co_await builders.route();
        LoggerService::i("Route配置构建成功");

        ordered_json document = ordered_json::object();
        document["log"] = ordered_json::object();
        document["dns"] = std::move(dns);
        document["ntp"] = std::move(ntp);
        document["inbounds"] = std::move(inbounds);
        document["outbounds"] = std::move(outbounds);
        document["route"] = std::move(route);
        document["experimental"] = {{"cache_file", {{"enabled", false}, {"path", cachePath.toStdString()}}}};
        const ControlApi controlApi = ControlApi::written(QString::fromStdString(
            builders.freshControllerSecret ? freshControllerSecret() : controllerSecretFor(configPath)));
        document["experimental"]["clash_api"] = {
            {"external_controller", controlApi.controller().toStdString()},
            {"secret", controlApi.secret().toStdString()}};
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
