#include "cli/norvictl.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <optional>

#include "app/models/api_singbox_config_model.h"
#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/logger_service.h"
#include "app/services/singbox_config_service.h"
#include "app/services/traffic_service.h"
#include "app/utils/account_setup.h"
#include "app/services/app_info_service.h"
#include "app/services/device_service.h"
#include "app/utils/error_text.h"
#include "app/utils/service_startup.h"
#include "app/utils/traffic_format.h"
#include "cli/cli_output.h"
#include "cli/connect_session.h"
#include "cli/secret_input.h"
#include "host/log_writer/native_logger.h"
#include "host/vpn_manager/vpn_manager.h"

namespace {

struct CommandInfo {
    QString name;
    QString synopsis;
    QString description;
    QSet<QString> valueOptions;  // --name VALUE or --name=VALUE
    QSet<QString> flags;
    int maxPositional = 0;
};

const QList<CommandInfo>& commands() {
    static const QList<CommandInfo> infos = {
        {"import", "norvictl import [STRING|-] [--ipv6 on|off]",
         "Imports an account from an sdwan:// string and fetches its profile.\n"
         "Without STRING, or with -, the string is read from standard input, which keeps the\n"
         "password out of the process list. --ipv6 sets the IPv6 choice stored with it\n"
         "(default: keep the stored choice).",
         {"--ipv6"}, {}, 1},
        {"login", "norvictl login --username NAME [--ipv6 on|off]",
         "Saves user name, password and the IPv6 choice, then fetches the profile.\n"
         "The password is read from standard input (a prompt without echo on a terminal).\n"
         "The stored API address is not changed.",
         {"--username", "--ipv6"}, {}, 0},
        {"refresh", "norvictl refresh", "Fetches the profile from the account API again and stores it.", {}, {}, 0},
        {"status", "norvictl status [--json]",
         "Shows the account, the stored profile (servers, user ID, expiry) and whether a tunnel runs.",
         {}, {"--json"}, 0},
        {"config", "norvictl config [--print]",
         "Writes data/config.json as a connect would and prints its path, or the document with --print.",
         {}, {"--print"}, 0},
        {"connect", "norvictl connect",
         "Connects and stays in the foreground, printing state changes and, every 2 s, the upload\n"
         "and download totals. SIGINT or SIGTERM (Ctrl-C) disconnects and exits 0. Only one\n"
         "client drives the tunnel at a time.",
         {}, {}, 0},
        {"traffic", "norvictl traffic", "Prints one traffic sample of the running tunnel as JSON.", {}, {}, 0},
        {"logs", "norvictl logs", "Prints the merged log reading.", {}, {}, 0},
    };
    return infos;
}

const CommandInfo* findCommand(const QString& name) {
    for (const auto& info : commands()) {
        if (info.name == name) return &info;
    }
    return nullptr;
}

QString commandHelp(const CommandInfo& info) {
    return QStringLiteral("Usage: %1\n\n%2\n\nOptions:\n  --help     show this help\n  --verbose  "
                          "copy the services' log lines to standard error\n")
        .arg(info.synopsis, info.description);
}

struct Parsed {
    QStringList positional;
    QMap<QString, QString> values;
    QSet<QString> flags;
    bool help = false;
    QString error;
};

Parsed parseArguments(const CommandInfo& info, const QStringList& arguments) {
    Parsed parsed;
    bool onlyPositional = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (onlyPositional || a == QLatin1String("-") || !a.startsWith(QLatin1String("-"))) {
            parsed.positional << a;
            continue;
        }
        if (a == QLatin1String("--")) {
            onlyPositional = true;
            continue;
        }
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            parsed.help = true;
            continue;
        }
        const qsizetype eq = a.indexOf('=');
        const QString name = eq < 0 ? a : a.left(eq);
        if (info.flags.contains(name) && eq < 0) {
            parsed.flags.insert(name);
        } else if (info.valueOptions.contains(name)) {
            if (eq >= 0) {
                parsed.values[name] = a.mid(eq + 1);
            } else if (i + 1 < arguments.size()) {
                parsed.values[name] = arguments[++i];
            } else {
                parsed.error = QStringLiteral("option %1 needs a value").arg(name);
                return parsed;
            }
        } else {
            parsed.error = QStringLiteral("unknown option %1").arg(a);
            return parsed;
        }
    }
    if (parsed.positional.size() > info.maxPositional) {
        parsed.error = QStringLiteral("unexpected argument %1").arg(parsed.positional.value(info.maxPositional));
    }
    return parsed;
}

// "on"/"off" (also true/false, 1/0); nothing when absent; error text when malformed.
std::optional<bool> ipv6Choice(const Parsed& parsed, QString* error) {
    if (!parsed.values.contains(QStringLiteral("--ipv6"))) return std::nullopt;
    const QString v = parsed.values.value(QStringLiteral("--ipv6")).toLower();
    if (v == QLatin1String("on") || v == QLatin1String("true") || v == QLatin1String("1")) return true;
    if (v == QLatin1String("off") || v == QLatin1String("false") || v == QLatin1String("0")) return false;
    *error = QStringLiteral("--ipv6 takes on or off, not %1").arg(parsed.values.value(QStringLiteral("--ipv6")));
    return std::nullopt;
}

int fail(const QString& message) {
    CliOutput::errLine(message);
    return Norvictl::kFailure;
}

int printOutcome(const AccountSetup::Outcome& outcome) {
    if (!outcome.ok) return fail(outcome.message);
    CliOutput::outLine(outcome.message);
    return Norvictl::kOk;
}

QCoro::Task<int> importCommand(const Parsed& parsed) {
    QString error;
    const auto ipv6 = ipv6Choice(parsed, &error);
    if (!error.isEmpty()) {
        CliOutput::errLine(error);
        co_return Norvictl::kUsage;
    }
    QString text = parsed.positional.value(0, QStringLiteral("-"));
    if (text == QLatin1String("-")) {
        const auto line = SecretInput::readLine(QStringLiteral("导入字符串: "));
        text = line.value_or(QString());
    }
    co_return printOutcome(co_await AccountSetup::importAccount(text, ipv6));
}

QCoro::Task<int> loginCommand(const Parsed& parsed) {
    QString error;
    auto ipv6 = ipv6Choice(parsed, &error);
    if (!error.isEmpty() || !parsed.values.contains(QStringLiteral("--username"))) {
        CliOutput::errLine(error.isEmpty() ? QStringLiteral("login needs --username NAME") : error);
        co_return Norvictl::kUsage;
    }
    const auto password = SecretInput::readLine(QStringLiteral("密码: "));
    // The form starts from the stored choice; --ipv6 changes it.
    const bool enableIpv6 = ipv6.value_or(AppConfigService::instance().enableIpv6());
    co_return printOutcome(co_await AccountSetup::save(parsed.values.value(QStringLiteral("--username")),
                                                       password.value_or(QString()), enableIpv6));
}

QCoro::Task<int> refreshCommand() {
    auto& config = AppConfigService::instance();
    if (!config.isConfigComplete()) co_return fail(QStringLiteral("请配置用户名和密码"));
    try {
        co_await ApiSingboxService::instance().requestUserInfo();
    } catch (const std::exception& e) {
        CliOutput::errLine(QStringLiteral("获取用户信息失败，请检查网络连接"));
        CliOutput::errLine(QStringLiteral("  - ") + errorText(e));
        co_return Norvictl::kFailure;
    }
    CliOutput::outLine(QStringLiteral("用户信息更新成功"));
    const auto expiry = TrafficFormat::expiry(ApiSingboxService::instance().expirationTime(),
                                              QDateTime::currentDateTime());
    CliOutput::outLine(QStringLiteral("到期时间: ") + expiry.text);
    co_return Norvictl::kOk;
}

QCoro::Task<bool> tunnelAnswers() {
    try {
        co_return (co_await TrafficService::instance().getCurrentTrafficData()).has_value();
    } catch (const std::exception&) {
        co_return false;
    }
}

QCoro::Task<int> statusCommand(const Parsed& parsed) {
    auto& config = AppConfigService::instance();
    auto& profile = ApiSingboxService::instance();
    const auto expiry = TrafficFormat::expiry(profile.expirationTime(), QDateTime::currentDateTime());
    const bool running = co_await tunnelAnswers();
    const auto serverCount = static_cast<qint64>(profile.servers().size());
    const bool userIdSet = !profile.userId().isEmpty();

    if (parsed.flags.contains(QStringLiteral("--json"))) {
        QJsonObject account{{"username", config.username()},
                            {"apiUrl", config.apiUrl()},
                            {"enableIpv6", config.enableIpv6()},
                            {"complete", config.isConfigComplete()}};
        QJsonObject prof{{"servers", serverCount},
                         {"userIdSet", userIdSet},
                         {"complete", profile.isSingboxConfigComplete()},
                         {"expirationTime", profile.expirationTime()},
                         {"expiryText", expiry.text},
                         {"daysLeft", expiry.daysLeft ? QJsonValue(*expiry.daysLeft) : QJsonValue()},
                         {"expired", profile.isConfigExpired()}};
        QJsonObject tunnel{{"running", running}};
        const QJsonObject all{{"account", account}, {"profile", prof}, {"tunnel", tunnel}};
        CliOutput::out(QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Indented)));
        co_return Norvictl::kOk;
    }
    const auto yesNo = [](bool v) { return v ? QStringLiteral("是") : QStringLiteral("否"); };
    const QString name = config.username().isEmpty() ? QStringLiteral("未登录") : config.username();
    CliOutput::outLine(QStringLiteral("用户账号: ") + name);
    CliOutput::outLine(QStringLiteral("API地址: ") + config.apiUrl());
    CliOutput::outLine(QStringLiteral("开启 IPv6: ") + yesNo(config.enableIpv6()));
    CliOutput::outLine(QStringLiteral("基础设置完整: ") + yesNo(config.isConfigComplete()));
    CliOutput::outLine(QStringLiteral("服务器数量: ") + QString::number(serverCount));
    CliOutput::outLine(QStringLiteral("用户ID: ") + (userIdSet ? QStringLiteral("已设置") : QStringLiteral("未设置")));
    CliOutput::outLine(QStringLiteral("到期时间: ") + expiry.text);
    CliOutput::outLine(QStringLiteral("VPN: ") + (running ? QStringLiteral("已连接") : QStringLiteral("未连接")));
    co_return Norvictl::kOk;
}

QCoro::Task<int> configCommand(const Parsed& parsed) {
    QString path;
    try {
        path = co_await SingboxConfigService::instance().refreshConfigFile();
    } catch (const std::exception& e) {
        co_return fail(QStringLiteral("配置构建失败: ") + errorText(e));
    }
    if (!parsed.flags.contains(QStringLiteral("--print"))) {
        CliOutput::outLine(path);
        co_return Norvictl::kOk;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) co_return fail(path + QStringLiteral(": ") + file.errorString());
    QString document = QString::fromUtf8(file.readAll());
    if (!document.endsWith('\n')) document += '\n';
    CliOutput::out(document);
    co_return Norvictl::kOk;
}

QCoro::Task<int> trafficCommand() {
    std::optional<TrafficData> sample;
    try {
        sample = co_await TrafficService::instance().getCurrentTrafficData();
    } catch (const std::exception& e) {
        co_return fail(QStringLiteral("获取流量数据失败: ") + errorText(e));
    }
    if (!sample) co_return fail(QStringLiteral("获取流量数据失败: 流量数据无法解析"));
    const QJsonObject json{{"uploadTotal", qint64(sample->uploadTotal)},
                           {"downloadTotal", qint64(sample->downloadTotal)},
                           {"upload", TrafficFormat::formatBytes(sample->uploadTotal)},
                           {"download", TrafficFormat::formatBytes(sample->downloadTotal)},
                           {"connectionCount", qint64(sample->connectionCount)},
                           {"timestamp", sample->timestamp.toString(Qt::ISODateWithMs)}};
    CliOutput::out(QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)) + '\n');
    co_return Norvictl::kOk;
}

QCoro::Task<int> logsCommand() {
    QString content = co_await LoggerService::getAllLogContent();
    if (!content.isEmpty() && !content.endsWith('\n')) content += '\n';
    CliOutput::out(content);
    co_return Norvictl::kOk;
}

}  // namespace

QString Norvictl::usage() {
    QString text = QStringLiteral("Usage: norvictl COMMAND [OPTIONS]\n\nThe Norvi Assistant client without windows.\n\n"
                                  "Commands:\n");
    for (const auto& info : commands()) text += QStringLiteral("  %1\n").arg(info.synopsis);
    text += QStringLiteral("\nnorvictl COMMAND --help describes a command. Exit codes: 0 success, 1 failure, 2 usage.\n");
    return text;
}

QCoro::Task<int> Norvictl::run(QStringList arguments) {
    if (arguments.isEmpty()) {
        CliOutput::err(usage());
        co_return kUsage;
    }
    const QString name = arguments.takeFirst();
    if (name == QLatin1String("--help") || name == QLatin1String("-h") || name == QLatin1String("help")) {
        CliOutput::out(usage());
        co_return kOk;
    }
    const CommandInfo* info = findCommand(name);
    if (!info) {
        CliOutput::errLine(QStringLiteral("norvictl: unknown command %1").arg(name));
        CliOutput::err(usage());
        co_return kUsage;
    }
    const Parsed parsed = parseArguments(*info, arguments);
    if (parsed.help) {
        CliOutput::out(commandHelp(*info));
        co_return kOk;
    }
    if (!parsed.error.isEmpty()) {
        CliOutput::errLine(QStringLiteral("norvictl %1: %2").arg(name, parsed.error));
        CliOutput::err(commandHelp(*info));
        co_return kUsage;
    }

    // The host side's writer first, as the client's entry does: the process manager and
    // sing-box's own output log through it into the same daily file.
    NativeLogger::Instance().Initialize();
    // A tunnel of an earlier run may have ended without its own clean-up (killed with its host).
    VpnManager::ClearTunnelLeftovers({});
    try {
        co_await ServiceStartup::openServices();
    } catch (const std::exception& e) {
        co_return fail(QStringLiteral("无法打开日志: ") + errorText(e));
    }
    // Requests carry the client identity, so it is in place before any command runs.
    co_await AppInfoService::instance().fillClientIdentity(DeviceService::instance());

    try {
        if (name == QLatin1String("import")) co_return co_await importCommand(parsed);
        if (name == QLatin1String("login")) co_return co_await loginCommand(parsed);
        if (name == QLatin1String("refresh")) co_return co_await refreshCommand();
        if (name == QLatin1String("status")) co_return co_await statusCommand(parsed);
        if (name == QLatin1String("config")) co_return co_await configCommand(parsed);
        if (name == QLatin1String("connect")) co_return co_await ConnectSession::run();
        if (name == QLatin1String("traffic")) co_return co_await trafficCommand();
        if (name == QLatin1String("logs")) co_return co_await logsCommand();
    } catch (const std::exception& e) {
        co_return fail(errorText(e));
    }
    co_return kUsage;
}
