/*
 * Keeps the proxy profile in the preferences store as separate texts and judges whether it is
 * complete or expired. Structured parts are turned into compact JSON on writing and parsed again
 * by every reader, so no decoded copy is held that could grow stale. All writes end in write(),
 * which needs the store pointer set by init(); setSingboxConfig calls init() itself when that has
 * not happened. Expiry texts are parsed by hand into a moment and compared with the current time.
 */
#include "app/services/api_singbox_service.h"

#include <QRegularExpression>
#include <QTimeZone>

#include "app/logging/logger_service.h"
#include "app/services/preference_reader.h"
#include "app/services/preferences_store.h"
#include "app/utils/errors.h"

namespace {

constexpr auto kServersKey = "servers";
constexpr auto kRulesKey = "rules";
constexpr auto kDnsKey = "dns";
constexpr auto kUserIdKey = "userId";
constexpr auto kUserFlowKey = "userFlow";
constexpr auto kExpirationTimeKey = "expirationTime";
constexpr auto kSingboxConfigKey = "singboxConfig";

// The stored JSON text under a key, parsed; discarded (not an exception) when it is no JSON.
OrderedJson storedJson(const QString& text) {
    // A discarded value is neither an array nor an object, so the type checks in the readers treat
    // an empty text just like malformed JSON.
    if (text.isEmpty()) return OrderedJson(OrderedJson::value_t::discarded);
    return OrderedJson::parse(text.toStdString(), nullptr, /*allow_exceptions=*/false);
}

QString compact(const OrderedJson& json) {
    return QString::fromStdString(json.dump());
}

// A local time in a daylight-saving gap names no moment; the clock reads the gap's end next, so
// that is the moment taken (otherwise the expiry would be unreadable and never expire).
std::optional<QDateTime> firstLocalTimeAfterGap(const QDate& date, const QTime& time) {
    // Searches the zone changes within two days on either side, wide enough to cover any UTC
    // offset, for a forward jump that skipped this reading. If clocks go from +1 to +2 hours at
    // 01:00 UTC, the readings from 02:00 up to but not including 03:00 are skipped; 02:30 then
    // yields 01:00 UTC, which is 03:00 local time.
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const QDateTime wallClock(date, time, Qt::UTC);  // the local reading, compared as plain numbers
    for (const auto& transition : zone.transitions(wallClock.addDays(-2), wallClock.addDays(2))) {
        // The offset one second before the change is the old one, as the transition itself carries
        // only the new one.
        const int before = zone.offsetFromUtc(transition.atUtc.addSecs(-1));
        const int after = transition.offsetFromUtc;
        if (after > before && wallClock >= transition.atUtc.addSecs(before) &&
            wallClock < transition.atUtc.addSecs(after)) {
            return transition.atUtc.toLocalTime();
        }
    }
    return std::nullopt;
}

// An absent text logs as null and a present but empty one as nothing, which keeps the two apart in
// the log.
QString orNull(const std::optional<std::string>& text) {
    return text ? QString::fromStdString(*text) : QStringLiteral("null");
}

}  // namespace

// Until this has completed, store_ is null and write() drops what it is given.
QCoro::Task<void> ApiSingboxService::init() {
    store_ = co_await preferences_.open();
}

// The five parts listed are set even when their readers return empty results. Passing this profile
// to setSingboxConfig would therefore write those empty values too.
ApiSingboxConfigModel ApiSingboxService::storedProfile() const {
    return ApiSingboxConfigModel{
        .dns = dns(),
        .userId = userId().toStdString(),
        .userFlow = userFlow().toStdString(),
        .rules = rules(),
        .servers = servers(),
    };
}

QString ApiSingboxService::text(const char* key) const {
    return PreferenceReader(store_, kWrongStoredType).text(key, QString());
}

// An exception while converting discards the whole list, so callers never get part of it.
std::vector<ServerModel> ApiSingboxService::servers() const {
    const OrderedJson json = storedJson(text(kServersKey));
    if (!json.is_array()) return {};
    try {
        return serversFromJson(json);
    } catch (const std::exception&) {
        return {};
    }
}

RulesModel ApiSingboxService::rules() const {
    const OrderedJson json = storedJson(text(kRulesKey));
    if (!json.is_object()) return {};
    try {
        return RulesModel::fromJson(json);
    } catch (const std::exception&) {
        return {};
    }
}

// One entry that is not a string empties the result: ["a", 5] gives no servers at all, not just
// "a".
std::vector<std::string> ApiSingboxService::dns() const {
    const OrderedJson json = storedJson(text(kDnsKey));
    if (!json.is_array()) return {};
    std::vector<std::string> list;
    for (const auto& entry : json) {
        if (!entry.is_string()) return {};
        list.push_back(entry.get<std::string>());
    }
    return list;
}

QString ApiSingboxService::userId() const {
    return text(kUserIdKey);
}

QString ApiSingboxService::userFlow() const {
    return text(kUserFlowKey);
}

QString ApiSingboxService::expirationTime() const {
    return text(kExpirationTimeKey);
}

// Servers that are stored but cannot be decoded count as none, so such a profile is incomplete.
bool ApiSingboxService::isSingboxConfigComplete() const {
    return !userId().isEmpty() && !servers().empty();
}

bool ApiSingboxService::isConfigExpired() const {
    return isExpiredAt(expirationTime(), QDateTime::currentDateTimeUtc());
}

// Groups 1 to 3 are the date, 4 to 7 the time and its fraction, 8 the whole zone, and 9 to 11 the
// offset's sign, hours and minutes. The pattern checks only the shape; the ranges are checked
// afterwards.
std::optional<QDateTime> ApiSingboxService::parseExpirationTime(const QString& text) {
    // \z rather than $: $ also matches before a final newline.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2}))"                                // date
                       R"((?:[T ](\d{2})(?::(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)?)"  // time of day
                       R"((Z|z|([+-])(\d{2})(?::?(\d{2}))?)?)?\z)"));               // zone, only after a time
    const auto match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    // Optional groups that did not take part are empty and count as 0, so a date alone means
    // midnight.
    const auto number = [&](int group) {
        return match.captured(group).isEmpty() ? 0 : match.captured(group).toInt();
    };

    const QDate date(number(1), number(2), number(3));
    if (!date.isValid()) return std::nullopt;
    int millis = 0;
    if (const QString fraction = match.captured(7); !fraction.isEmpty()) {
        // Pads and cuts the fraction to three digits: "5" becomes 500 and "12" becomes 120, while
        // "123456" is cut to 123 without rounding.
        millis = (fraction + QStringLiteral("00")).left(3).toInt();
    }
    const QTime time(number(4), number(5), number(6), millis);
    // Rejects values the pattern lets through, such as hour 24 or second 60.
    if (!time.isValid()) return std::nullopt;

    if (match.captured(8).isEmpty()) {
        const QDateTime local(date, time, Qt::LocalTime);
        if (local.isValid()) return local;
        return firstLocalTimeAfterGap(date, time);
    }
    int offsetSeconds = 0;
    // "Z" leaves the sign group empty, so the offset stays 0.
    if (!match.captured(9).isEmpty()) {
        const int hours = number(10);
        const int minutes = number(11);
        if (hours > 23 || minutes > 59) return std::nullopt;
        offsetSeconds = (hours * 3600 + minutes * 60) * (match.captured(9) == QLatin1String("-") ? -1 : 1);
    }
    // The written time is ahead of UTC by the offset, so the offset is subtracted: 10:00+02:30 has
    // 9000 seconds and becomes 07:30 UTC.
    return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}

bool ApiSingboxService::isExpiredAt(const QString& expirationTime, const QDateTime& now) {
    if (expirationTime.isEmpty()) return false;
    const auto moment = parseExpirationTime(expirationTime);
    // An unreadable date never locks the user out.
    if (!moment) return false;
    // Comparing milliseconds since the epoch makes the time zones of both values irrelevant. At
    // exactly the expiry moment the result is still false.
    return now.toMSecsSinceEpoch() > moment->toMSecsSinceEpoch();
}

// As a coroutine, it keeps an exception from setValue in the task and throws it at the co_await.
// The key is held only as a pointer, so it must be a constant like those above.
QCoro::Task<void> ApiSingboxService::write(const char* key, QString value) {
    if (store_ != nullptr) store_->setValue(key, value);
    co_return;
}

// This setter, like the ones below, is no coroutine itself: the argument is turned into text
// before the task is returned, so the reference need not outlive the call.
QCoro::Task<void> ApiSingboxService::setServers(const std::vector<ServerModel>& servers) {
    return write(kServersKey, compact(serversToJson(servers)));
}

QCoro::Task<void> ApiSingboxService::setRules(const RulesModel& rules) {
    return write(kRulesKey, compact(rules.toJson()));
}

QCoro::Task<void> ApiSingboxService::setDns(const std::vector<std::string>& dns) {
    return write(kDnsKey, compact(OrderedJson(dns)));
}

QCoro::Task<void> ApiSingboxService::setUserId(const QString& userId) {
    return write(kUserIdKey, userId);
}

QCoro::Task<void> ApiSingboxService::setUserFlow(const QString& userFlow) {
    return write(kUserFlowKey, userFlow);
}

QCoro::Task<void> ApiSingboxService::setExpirationTime(const QString& expirationTime) {
    return write(kExpirationTimeKey, expirationTime);
}

// The profile is taken by value so that it stays alive in the coroutine while init() is suspended.
QCoro::Task<void> ApiSingboxService::setSingboxConfig(ApiSingboxConfigModel profile) {
    LoggerService::i("[ApiSingboxService] 开始设置SingBox配置...");
    if (store_ == nullptr) {
        LoggerService::i("[ApiSingboxService] 偏好存储尚未初始化，正在初始化...");
        co_await init();
    }
    try {
        // Only the parts the profile carries are written; the others keep what was stored.
        std::vector<QCoro::Task<void>> writes;
        if (profile.singboxConfig)
            writes.push_back(write(kSingboxConfigKey, compact(profile.singboxConfig->toJson())));
        if (profile.dns) writes.push_back(setDns(*profile.dns));
        // Presence decides, not content: an empty user ID that is present replaces the stored one.
        if (profile.userId) writes.push_back(setUserId(QString::fromStdString(*profile.userId)));
        if (profile.userFlow) writes.push_back(setUserFlow(QString::fromStdString(*profile.userFlow)));
        if (profile.rules) writes.push_back(setRules(*profile.rules));
        if (profile.servers) writes.push_back(setServers(*profile.servers));
        if (profile.expirationTime)
            writes.push_back(setExpirationTime(QString::fromStdString(*profile.expirationTime)));
        // QCoro tasks start when they are created, so the writes have already begun. This loop
        // waits for them and raises the first failure, which does not undo the others.
        for (auto& pending : writes) co_await std::move(pending);
    } catch (const std::exception& error) {
        LoggerService::e("[ApiSingboxService] setSingboxConfig保存失败:", error);
        throw;
    }
}

QCoro::Task<void> ApiSingboxService::saveSingboxConfig(ApiSingboxConfigModel profile) {
    try {
        LoggerService::i("[ApiSingboxService] 开始批量保存SingBox配置...");
        LoggerService::i("  - 传入参数:");
        LoggerService::i(QStringLiteral("    - singboxConfig: ") +
                         (profile.singboxConfig ? "已提供" : "未提供"));
        LoggerService::i(
            QStringLiteral("    - dns: %1 个DNS服务器").arg(profile.dns ? profile.dns->size() : 0));
        // Present but empty is logged as not provided, although setSingboxConfig still writes it.
        LoggerService::i(QStringLiteral("    - userId: ") +
                         (profile.userId && !profile.userId->empty() ? "已提供" : "未提供"));
        LoggerService::i("    - userFlow: " + orNull(profile.userFlow));
        LoggerService::i("    - rules: " +
                         (profile.rules ? compact(profile.rules->toJson()) : QStringLiteral("null")));
        LoggerService::i(
            QStringLiteral("    - servers: %1 个服务器").arg(profile.servers ? profile.servers->size() : 0));
        LoggerService::i("    - expirationTime: " + orNull(profile.expirationTime));

        const ApiSingboxConfigModel model = profile;
        LoggerService::i("[ApiSingboxService] ApiSingboxConfigModel创建成功，开始调用setSingboxConfig...");
        co_await setSingboxConfig(model);
        LoggerService::i("[ApiSingboxService] SingBox配置批量保存完成");
    } catch (const std::exception& error) {
        LoggerService::e("[ApiSingboxService] 保存SingBox配置失败:");
        LoggerService::e("  - 错误类型: " + errorTypeName(error));
        LoggerService::e("  - 错误信息: " + errorMessage(error));
        throw;
    }
}
