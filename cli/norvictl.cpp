/*
 * Parses a norvictl command line, runs one command on the shared services and turns its result
 * into an exit code. Norvictl::run() looks the command up in the table, checks its arguments
 * against that row, and only then starts logging, clears tunnel leftovers and opens the services.
 * The row's handler gets the Context and the parsed line. Results go to standard output and errors
 * to standard error. An exception that a handler does not catch itself ends in run() as a message
 * and kFailure.
 */
#include "cli/norvictl.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <optional>

#include "app/flows/account_setup.h"
#include "app/flows/service_startup.h"
#include "app/logging/logger_service.h"
#include "app/models/api_singbox_config_model.h"
#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/app_info_service.h"
#include "app/services/app_services.h"
#include "app/services/device_service.h"
#include "app/services/singbox_config_service.h"
#include "app/services/traffic_service.h"
#include "app/services/vpn_process_service.h"
#include "app/utils/errors.h"
#include "app/utils/traffic_format.h"
#include "cli/cli_output.h"
#include "cli/connect_session.h"
#include "cli/secret_input.h"
#include "host/log_writer/native_logger.h"
#include "host/vpn_manager/vpn_manager.h"

namespace {

// What every command works on: the program's services and the account flows over them.
struct Context {
    explicit Context(AppServices& s)
        : services(s), account(s.appConfig(), s.appInfo(), s.apiSingbox(), s.singboxConfig()) {}
    AppServices& services;
    AccountSetup account;
};

const QCommandLineOption kHelpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")});

// "on"/"off" (also true/false, 1/0); nothing when absent; error text when malformed.
std::optional<bool> ipv6Choice(const QCommandLineParser& line, QString* error) {
    // Both an absent option and a malformed one return nothing, so callers must look at the error
    // text before they use the result.
    if (!line.isSet(QStringLiteral("ipv6"))) return std::nullopt;
    // Lower-casing lets "ON" pass as on. The error below quotes the option as it was typed.
    const QString v = line.value(QStringLiteral("ipv6")).toLower();
    if (v == QLatin1String("on") || v == QLatin1String("true") || v == QLatin1String("1")) return true;
    if (v == QLatin1String("off") || v == QLatin1String("false") || v == QLatin1String("0")) return false;
    *error = QStringLiteral("--ipv6 takes on or off, not %1").arg(line.value(QStringLiteral("ipv6")));
    return std::nullopt;
}

// Returns the exit code as well, so that a handler can report and leave in one statement:
// co_return fail(...).
int fail(const QString& message) {
    CliOutput::errLine(message);
    return Norvictl::kFailure;
}

// The outcome's message is shown either way: on standard error with kFailure when it is not ok,
// otherwise on standard output with kOk.
int printOutcome(const AccountSetup::Outcome& outcome) {
    if (!outcome.ok) return fail(outcome.message);
    CliOutput::outLine(outcome.message);
    return Norvictl::kOk;
}

QCoro::Task<int> importCommand(Context& c, const QCommandLineParser& line) {
    QString error;
    // Stays optional, so that importAccount can tell "not given" from an explicit off.
    // loginCommand instead fills the gap itself from the stored choice.
    const auto ipv6 = ipv6Choice(line, &error);
    if (!error.isEmpty()) {
        CliOutput::errLine(error);
        co_return Norvictl::kUsage;
    }
    // A missing argument counts as "-", so `norvictl import` and `norvictl import -` both read
    // standard input.
    QString text = line.positionalArguments().value(0, QStringLiteral("-"));
    if (text == QLatin1String("-")) {
        // Inside this block `line` is the text that was read and hides the parser of the same
        // name.
        const auto line = SecretInput::readLine(QStringLiteral("导入字符串: "));
        // Input that is closed at once becomes an empty string, and the outcome of importAccount
        // decides the exit code.
        text = line.value_or(QString());
    }
    co_return printOutcome(co_await c.account.importAccount(text, ipv6));
}

QCoro::Task<int> loginCommand(Context& c, const QCommandLineParser& line) {
    QString error;
    auto ipv6 = ipv6Choice(line, &error);
    // Checked before the password is read, so a usage error never prompts. If --ipv6 is malformed
    // and --username is missing too, the --ipv6 message is the one shown.
    if (!error.isEmpty() || !line.isSet(QStringLiteral("username"))) {
        CliOutput::errLine(error.isEmpty() ? QStringLiteral("login needs --username NAME") : error);
        co_return Norvictl::kUsage;
    }
    const auto password = SecretInput::readLine(QStringLiteral("密码: "));
    // The form starts from the stored choice; --ipv6 changes it.
    const bool enableIpv6 = ipv6.value_or(c.services.appConfig().enableIpv6());
    co_return printOutcome(co_await c.account.save(line.value(QStringLiteral("username")),
                                                   password.value_or(QString()), enableIpv6));
}

QCoro::Task<int> refreshCommand(Context& c, const QCommandLineParser&) {
    auto& config = c.services.appConfig();
    // Without complete settings no request is made; the user is told to enter the user name and
    // password.
    if (!config.isConfigComplete()) co_return fail(QStringLiteral("请配置用户名和密码"));
    try {
        co_await c.account.refreshProfile();
    } catch (const std::exception& e) {
        // Caught here rather than in run() so that a hint about the network comes before the
        // cause, which follows as an indented second line.
        CliOutput::errLine(QStringLiteral("获取用户信息失败，请检查网络连接"));
        CliOutput::errLine(QStringLiteral("  - ") + errorText(e));
        co_return Norvictl::kFailure;
    }
    CliOutput::outLine(QStringLiteral("用户信息更新成功"));
    // Read after the refresh has been awaited, so that the line reports on the profile as it
    // stands then.
    const auto expiry =
        TrafficFormat::expiry(c.services.apiSingbox().expirationTime(), QDateTime::currentDateTime());
    CliOutput::outLine(QStringLiteral("到期时间: ") + expiry.text);
    co_return Norvictl::kOk;
}

// Whether our sing-box runs, as the process manager tells it (its record of the sing-box it
// started, then the processes that run our sing-box file), never whether something answers on
// the control port: any program may listen there, and it would be sent the API's secret.
QCoro::Task<bool> singBoxRuns(AppServices& services) {
    services.startProcessManager();
    // The answer is held in a local so that the process manager, started just for this question,
    // is stopped again before the result goes back.
    const bool runs = co_await services.vpnProcess().getVpnStatus();
    services.stopProcessManager();
    co_return runs;
}

QCoro::Task<int> statusCommand(Context& c, const QCommandLineParser& line) {
    auto& config = c.services.appConfig();
    auto& profile = c.services.apiSingbox();
    const auto expiry = TrafficFormat::expiry(profile.expirationTime(), QDateTime::currentDateTime());
    const bool running = co_await singBoxRuns(c.services);
    // The cast gives QJsonValue an integer type it accepts, whatever type the container uses for
    // its size.
    const auto serverCount = static_cast<qint64>(profile.servers().size());
    // Both output forms tell only whether a user ID is present; the ID itself is not printed.
    const bool userIdSet = !profile.userId().isEmpty();

    if (line.isSet(QStringLiteral("json"))) {
        QJsonObject account{{"username", config.username()},
                            {"apiUrl", config.apiUrl()},
                            {"enableIpv6", config.enableIpv6()},
                            {"complete", config.isConfigComplete()}};
        // daysLeft is JSON null when there is no number of days, so the key is present in every
        // reading and scripts need not test for it.
        QJsonObject prof{{"servers", serverCount},
                         {"userIdSet", userIdSet},
                         {"complete", profile.isSingboxConfigComplete()},
                         {"expirationTime", profile.expirationTime()},
                         {"expiryText", expiry.text},
                         {"daysLeft", expiry.daysLeft ? QJsonValue(*expiry.daysLeft) : QJsonValue()},
                         {"expired", profile.isConfigExpired()}};
        QJsonObject tunnel{{"running", running}};
        const QJsonObject all{{"account", account}, {"profile", prof}, {"tunnel", tunnel}};
        // Indented JSON from Qt already ends with a newline, hence out() and not outLine().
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
    CliOutput::outLine(QStringLiteral("用户ID: ") +
                       (userIdSet ? QStringLiteral("已设置") : QStringLiteral("未设置")));
    CliOutput::outLine(QStringLiteral("到期时间: ") + expiry.text);
    CliOutput::outLine(QStringLiteral("VPN: ") +
                       (running ? QStringLiteral("已连接") : QStringLiteral("未连接")));
    co_return Norvictl::kOk;
}

QCoro::Task<int> configCommand(Context& c, const QCommandLineParser& line) {
    QString path;
    try {
        // The file is rewritten with or without --print; the option only chooses between showing
        // its path and showing its content.
        path = co_await c.services.singboxConfig().refreshConfigFile();
    } catch (const std::exception& e) {
        co_return fail(QStringLiteral("配置构建失败: ") + errorText(e));
    }
    if (!line.isSet(QStringLiteral("print"))) {
        CliOutput::outLine(path);
        co_return Norvictl::kOk;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) co_return fail(path + QStringLiteral(": ") + file.errorString());
    QString document = QString::fromUtf8(file.readAll());
    // Ends the output with exactly one added newline if the file has none, so that a shell prompt
    // does not land on the last line.
    if (!document.endsWith('\n')) document += '\n';
    CliOutput::out(document);
    co_return Norvictl::kOk;
}

QCoro::Task<int> trafficCommand(Context& c, const QCommandLineParser&) {
    // The secret goes to the control port only while our own sing-box is the one behind it.
    if (!co_await singBoxRuns(c.services)) co_return fail(QStringLiteral("获取流量数据失败: VPN未连接"));
    std::optional<TrafficData> sample;
    try {
        sample = co_await c.services.traffic().getCurrentTrafficData();
    } catch (const std::exception& e) {
        co_return fail(QStringLiteral("获取流量数据失败: ") + errorText(e));
    }
    // An empty sample is a failure of its own: the call returned without throwing but gave no
    // data.
    if (!sample) co_return fail(QStringLiteral("获取流量数据失败: 流量数据无法解析"));
    // The totals appear twice: as plain numbers for scripts, and formatted under "upload" and
    // "download" for people.
    const QJsonObject json{{"uploadTotal", qint64(sample->uploadTotal)},
                           {"downloadTotal", qint64(sample->downloadTotal)},
                           {"upload", TrafficFormat::formatBytes(sample->uploadTotal)},
                           {"download", TrafficFormat::formatBytes(sample->downloadTotal)},
                           {"connectionCount", qint64(sample->connectionCount)},
                           {"timestamp", sample->timestamp.toString(Qt::ISODateWithMs)}};
    // Compact JSON has no trailing newline, unlike the indented form in statusCommand, so one is
    // added.
    CliOutput::out(QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)) + '\n');
    co_return Norvictl::kOk;
}

QCoro::Task<int> logsCommand(Context&, const QCommandLineParser&) {
    QString content = co_await LoggerService::getAllLogContent();
    // An empty log prints nothing at all, not a blank line, and still counts as success.
    if (!content.isEmpty() && !content.endsWith('\n')) content += '\n';
    CliOutput::out(content);
    co_return Norvictl::kOk;
}

// A plain function, not a coroutine: it hands on the session's own task, which already has the
// type the table's handler needs.
QCoro::Task<int> connectCommand(Context& c, const QCommandLineParser&) {
    return ConnectSession::run(c.services);
}

// One row per command: what the usage list and `--help` show, what its command line may hold and
// what runs it, so that the three cannot drift apart.
struct Command {
    QString name;
    // Shown twice: as this command's line in usage() and after "Usage:" in help().
    QString synopsis;
    QString description;
    QList<QCommandLineOption> options;  // one with a value name takes a value
    // How many arguments that are not options run() accepts. One more than this is a usage error.
    int maxPositional = 0;
    QCoro::Task<int> (*handler)(Context&, const QCommandLineParser&) = nullptr;

    // The option spelled `--name`, or null.
    const QCommandLineOption* option(const QString& spelled) const {
        for (const auto& o : options) {
            // Only an option's first name is compared, with two dashes in front: "json" matches
            // "--json", but neither "-json" nor "json".
            if (QStringLiteral("--") + o.names().constFirst() == spelled) return &o;
        }
        return nullptr;
    }

    QString help() const {
        // Both texts go in through a single arg() call, so a "%1" inside a synopsis or description
        // would stay as it is and not be replaced.
        return QStringLiteral(
                   "Usage: %1\n\n%2\n\nOptions:\n  --help     show this help\n  --verbose  "
                   "copy the services' log lines to standard error\n")
            .arg(synopsis, description);
    }
};

// No value name means that the option takes no value; firstBadArgument tells the two kinds apart
// by this.
QCommandLineOption flag(const char* name) {
    return QCommandLineOption(QString::fromLatin1(name));
}
// The empty middle argument is Qt's description, unused because help() prints the command's own
// text. The value name makes the parser expect a value.
QCommandLineOption valued(const char* name, const char* valueName) {
    return QCommandLineOption(QString::fromLatin1(name), QString(), QString::fromLatin1(valueName));
}

const QList<Command>& commands() {
    // Built on the first call and kept until the program ends, so the pointers from findCommand
    // stay valid. The rows appear in usage() in this order, and each fills the fields of Command
    // in their declared order.
    static const QList<Command> table = {
        {"import",
         "norvictl import [STRING|-] [--ipv6 on|off]",
         "Imports an account from an sdwan:// string and fetches its profile.\n"
         "Without STRING, or with -, the string is read from standard input, which keeps the\n"
         "password out of the process list. --ipv6 sets the IPv6 choice stored with it\n"
         "(default: keep the stored choice).",
         {valued("ipv6", "on|off")},
         1,
         importCommand},
        {"login",
         "norvictl login --username NAME [--ipv6 on|off]",
         "Saves user name, password and the IPv6 choice, then fetches the profile.\n"
         "The password is read from standard input (a prompt without echo on a terminal).\n"
         "The stored API address is not changed.",
         {valued("username", "NAME"), valued("ipv6", "on|off")},
         0,
         loginCommand},
        {"refresh",
         "norvictl refresh",
         "Fetches the profile from the account API again and stores it.",
         {},
         0,
         refreshCommand},
        {"status",
         "norvictl status [--json]",
         "Shows the account, the stored profile (servers, user ID, expiry) and whether a tunnel runs.",
         {flag("json")},
         0,
         statusCommand},
        {"config",
         "norvictl config [--print]",
         "Writes data/config.json as a connect would and prints its path, or the document with --print.",
         {flag("print")},
         0,
         configCommand},
        {"connect",
         "norvictl connect",
         "Connects and stays in the foreground, printing state changes and, every 2 s, the upload\n"
         "and download totals. SIGINT or SIGTERM (Ctrl-C) disconnects and exits 0. Only one\n"
         "client drives the tunnel at a time.",
         {},
         0,
         connectCommand},
        {"traffic",
         "norvictl traffic",
         "Prints one traffic sample of the running tunnel as JSON.",
         {},
         0,
         trafficCommand},
        {"logs", "norvictl logs", "Prints the merged log reading.", {}, 0, logsCommand},
    };
    return table;
}

// The match is exact and case-sensitive. The result points into the static table and must not be
// deleted.
const Command* findCommand(const QString& name) {
    for (const auto& command : commands()) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

// Where norvictl stops reading a command line. QCommandLineParser takes spellings norvictl never
// took ("--h", "-json", "--json=1") and reads on past a bad argument; norvictl stops at the first
// one, and a --help counts only before it. Only the spellings below pass.
struct BadArgument {
    // Counts from the first argument after the command name, since run() has taken the name off
    // the list by then.
    qsizetype index = -1;  // -1: none
    QString error;
};

BadArgument firstBadArgument(const Command& command, const QStringList& arguments) {
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        // After "--" everything is positional, so nothing behind it can be a bad option. Too many
        // positionals are caught later, in run().
        if (a == QLatin1String("--")) break;
        // A lone "-" is a positional argument (standard input for import), not an option.
        if (a == QLatin1String("-") || !a.startsWith(QLatin1Char('-'))) continue;
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) continue;
        // Cuts off an attached value: "--ipv6=on" gives "--ipv6", and an argument without "="
        // stays whole.
        const QString name = a.section(QLatin1Char('='), 0, 0);
        const QCommandLineOption* option = command.option(name);
        // A flag passes only when nothing is attached. For "--json=1" the name is "--json", which
        // differs from the argument, so it falls through to the unknown option error.
        if (option != nullptr && option->valueName().isEmpty() && name == a) continue;
        if (option != nullptr && !option->valueName().isEmpty()) {
            // With "=" the value is part of this argument, so the next one must not be skipped.
            if (name != a) continue;
            if (i + 1 < arguments.size()) {
                // In `login --username --help` the user name is therefore "--help", and no help is
                // shown.
                ++i;  // the value, whatever it looks like
                continue;
            }
            return {i, QStringLiteral("option %1 needs a value").arg(name)};
        }
        // Reached by names the command does not have, by single-dash spellings other than -h, and
        // by flags with a value attached.
        return {i, QStringLiteral("unknown option %1").arg(a)};
    }
    return {};
}

}  // namespace

QString Norvictl::usage() {
    QString text = QStringLiteral(
        "Usage: norvictl COMMAND [OPTIONS]\n\nThe Norvi Assistant client without windows.\n\n"
        "Commands:\n");
    for (const auto& command : commands()) text += QStringLiteral("  %1\n").arg(command.synopsis);
    text += QStringLiteral(
        "\nnorvictl COMMAND --help describes a command. Exit codes: 0 success, 1 failure, 2 usage.\n");
    return text;
}

QCoro::Task<int> Norvictl::run(AppServices& services, QStringList arguments) {
    // A missing command is a usage error, so the list goes to standard error with code 2. When
    // asked for by name, the same text goes to standard output with code 0.
    if (arguments.isEmpty()) {
        CliOutput::err(usage());
        co_return kUsage;
    }
    const QString name = arguments.takeFirst();
    if (name == QLatin1String("--help") || name == QLatin1String("-h") || name == QLatin1String("help")) {
        CliOutput::out(usage());
        co_return kOk;
    }
    const Command* command = findCommand(name);
    if (!command) {
        CliOutput::errLine(QStringLiteral("norvictl: unknown command %1").arg(name));
        CliOutput::err(usage());
        co_return kUsage;
    }
    // From here to the end of the argument checks no service is touched, so help and usage errors
    // leave logs, tunnel and stored settings alone.
    BadArgument bad = firstBadArgument(*command, arguments);
    QCommandLineParser line;
    line.addOption(kHelpOption);
    line.addOptions(command->options);
    // Only what comes before the first bad argument counts; the parser wants a program name first.
    if (!line.parse(QStringList{name} + arguments.mid(0, bad.index < 0 ? arguments.size() : bad.index)) &&
        bad.index < 0) {
        // The parser's complaint is used only if the scan above found nothing; otherwise the first
        // bad argument keeps its own message.
        bad.error = line.errorText();
    }
    // Help wins over errors that come after it. `status --help --bogus` is cut before --bogus and
    // prints help with code 0, while `status --bogus --help` is cut before both and reports
    // --bogus.
    if (line.isSet(kHelpOption)) {
        CliOutput::out(command->help());
        co_return kOk;
    }
    // For `import a b` the limit is 1 and the parser holds 2, so the message names the argument at
    // index 1, "b".
    if (bad.error.isEmpty() && line.positionalArguments().size() > command->maxPositional) {
        bad.error = QStringLiteral("unexpected argument %1")
                        .arg(line.positionalArguments().value(command->maxPositional));
    }
    if (!bad.error.isEmpty()) {
        CliOutput::errLine(QStringLiteral("norvictl %1: %2").arg(name, bad.error));
        CliOutput::err(command->help());
        co_return kUsage;
    }

    // The host side's writer first, as the client's entry does: the process manager and
    // sing-box's own output log through it into the same daily file.
    NativeLogger::Instance().Initialize();
    // A tunnel of an earlier run may have ended without its own clean-up (killed with its host).
    VpnManager::ClearTunnelLeftovers({});
    try {
        // Awaited before anything else uses the services; if it throws, no command runs and the
        // exit code is 1.
        co_await ServiceStartup::openServices(services);
    } catch (const std::exception& e) {
        co_return fail(QStringLiteral("无法打开日志: ") + errorText(e));
    }
    // Requests carry the client identity, so it is in place before any command runs.
    co_await services.appInfo().fillClientIdentity(services.device());

    // The context and the parsed line live in this coroutine's frame, so the references given to
    // the handler hold for as long as its task is awaited here.
    Context context(services);
    try {
        // The task has to be awaited inside the try block, because a handler's exception surfaces
        // at the co_await.
        co_return co_await command->handler(context, line);
    } catch (const std::exception& e) {
        co_return fail(errorText(e));
    }
}
