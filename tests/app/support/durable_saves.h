#pragma once

// The three saves whose files must survive a killed writer or a full disk whole: the sing-box
// configuration file, a preferences value (the stored servers) and the stored password. Each
// kind writes one of two versions (0 = old, 1 = new); readBack tells which one the product's
// own reader finds. Shared by the durable_writer fixture and durable_files_test.
#include <QDir>
#include <QFile>
#include <QString>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/logging/logger_service.h"
#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/app_services.h"
#include "app/singbox_config/singbox.h"
#include "app/utils/app_paths.h"
#include "host/platform/data_protection.h"
#include "tests/app/singbox_config/singbox_test_support.h"
#include "tests/support/wait_task.h"

namespace durable_test {

// The program's services on files under `root`, as a start of the program would build them.
class ServicesAt {
public:
    explicit ServicesAt(const QString& root) {
        norvi::platform::SetDataProtectionKeyFile((root + "/keys/data_protection.key").toStdString());
        QDir().mkpath(root + "/install");
        services_ = std::make_unique<AppServices>(AppServices::Options{
            .installDirectory = root + "/install", .preferencesDirectory = root + "/config"});
        waitTask(LoggerService::init());
        waitTask(services_->appConfig().init());
        waitTask(services_->apiSingbox().init());
    }
    AppServices& operator*() { return *services_; }
    ~ServicesAt() {
        services_.reset();
        norvi::platform::SetDataProtectionKeyFile({});
    }

private:
    std::unique_ptr<AppServices> services_;
};

inline std::vector<ServerModel> servers(int version, int count) {
    std::vector<ServerModel> list;
    for (int i = 0; i < count; ++i) {
        list.push_back(singbox_test::reality(
            (version == 0 ? "old-" : "new-") + std::to_string(i) + ".example.com", 443 + i));
    }
    return list;
}

inline int versionOf(const std::vector<ServerModel>& list, int oldCount, int newCount) {
    if (list.empty()) return -1;
    const std::string first = list.front().address.value_or("");
    if (first == "old-0.example.com" && static_cast<int>(list.size()) == oldCount) return 0;
    if (first == "new-0.example.com" && static_cast<int>(list.size()) == newCount) return 1;
    return -1;
}

inline constexpr int kOldServers = 6;
inline constexpr int kNewServers = 9;

inline const QString kOldPassword = QStringLiteral("old-password-1");
inline const QString kNewPassword = QStringLiteral("新密码-second-2");

struct Kind {
    const char* name;
    // The file the save replaces, under the root.
    QString (*file)(const QString& root);
    // Whether the same version always gives the same bytes (the password is sealed afresh).
    bool sameBytesEachTime;
    // One save of `version`; throws when it fails. Needs ServicesAt.
    void (*save)(AppServices& services, int version);
    // 0 or 1 for the version found, -1 for neither. Needs fresh ServicesAt.
    int (*readBack)(AppServices& services);
};

inline QString preferencesFile(const QString& root) {
    return root + "/config/Norvi/NorviAssistant.ini";
}

inline const std::vector<Kind>& kinds() {
    static const std::vector<Kind> table = {
        {
            .name = "config",
            .file = [](const QString& root) { return root + "/install/data/config.json"; },
            .sameBytesEachTime = true,
            .save =
                [](AppServices& services, int version) {
                    ApiSingboxConfigModel profile{
                        .userId = singbox_test::kUserId,
                        .servers = servers(version, version == 0 ? kOldServers : kNewServers)};
                    waitTask(buildSingboxJsonFile(SingboxSectionBuilders::forProfile(profile, version == 1),
                                                  services.paths()));
                },
            .readBack =
                [](AppServices& services) {
                    QFile file(services.paths().dataDirectory() + "/config.json");
                    if (!file.open(QIODevice::ReadOnly)) return -1;
                    const auto document = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
                    if (!document.is_object() || !document.contains("outbounds")) return -1;
                    int oldTags = 0;
                    int newTags = 0;
                    for (const auto& outbound : document["outbounds"]) {
                        const std::string server = outbound.value("server", "");
                        oldTags += server.starts_with("old-") ? 1 : 0;
                        newTags += server.starts_with("new-") ? 1 : 0;
                    }
                    if (oldTags == kOldServers && newTags == 0) return 0;
                    if (newTags == kNewServers && oldTags == 0) return 1;
                    return -1;
                },
        },
        {
            .name = "preferences",
            .file = preferencesFile,
            .sameBytesEachTime = true,
            .save =
                [](AppServices& services, int version) {
                    waitTask(services.apiSingbox().setServers(
                        servers(version, version == 0 ? kOldServers : kNewServers)));
                },
            .readBack =
                [](AppServices& services) {
                    return versionOf(services.apiSingbox().servers(), kOldServers, kNewServers);
                },
        },
        {
            .name = "password",
            .file = preferencesFile,
            .sameBytesEachTime = false,
            .save =
                [](AppServices& services, int version) {
                    waitTask(services.appConfig().setPassword(version == 0 ? kOldPassword : kNewPassword));
                },
            .readBack =
                [](AppServices& services) {
                    const QString password = services.appConfig().password();
                    if (services.appConfig().username() != QStringLiteral("durable-user")) return -1;
                    return password == kOldPassword ? 0 : password == kNewPassword ? 1 : -1;
                },
        },
    };
    return table;
}

inline const Kind& kind(const QString& name) {
    for (const Kind& entry : kinds()) {
        if (name == QLatin1String(entry.name)) return entry;
    }
    throw std::invalid_argument("no such save: " + name.toStdString());
}

// What every kind finds before its first save: a user, a profile and the old version.
inline void prepare(AppServices& services, const Kind& entry) {
    waitTask(services.appConfig().saveConfig(QStringLiteral("durable-user"), kOldPassword, false));
    waitTask(services.apiSingbox().saveSingboxConfig(singbox_test::minimalProfile()));
    entry.save(services, 0);
}

}  // namespace durable_test
