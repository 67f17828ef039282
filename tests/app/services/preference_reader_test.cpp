/*
 * Plants values of an unexpected type in the preferences file with a plain QSettings, restarts the
 * environment, and reads them back through three services and through PreferenceReader itself. A
 * table pairs each key with the accessor that reads it and with the outcome expected: a
 * PreferencesTypeError or a fixed default. The second test puts the two wrong-type policies side
 * by side on one store. Values have to be planted before a store is opened, because every planting
 * ends in a restart.
 */
#include "app/services/preference_reader.h"

#include <QSettings>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/app_info_service.h"
#include "app/services/preferences_store.h"
#include "tests/support/store_test_environment.h"
#include "tests/support/wait_task.h"

namespace {

class WrongStoredType : public ::testing::Test {
protected:
    // Leaves `value` under `key` the way a hand edit of the file would, then reopens the store.
    void writeRaw(const QString& key, const QVariant& value) {
        // `raw` is still alive when the environment restarts, so its destructor would write too
        // late; sync() puts the value on disk first.
        QSettings raw(env_.iniFile(), QSettings::IniFormat);
        raw.setValue(key, value);
        raw.sync();
        env_.restart();  // a new start reads the file afresh
    }

    StoreTestEnvironment env_;
};

// Each store as its contract says: the settings store fails with a type error, the client
// identity and the proxy profile read the default.
TEST_F(WrongStoredType, EachStoreFollowsItsContract) {
    struct StoreCase {
        const char* name;
        const char* key;
        std::function<QString()> read;    // opens a fresh store and reads the key through it
        std::optional<QString> fallback;  // nullopt: the getter throws PreferencesTypeError
    };
    // Looks up env_.services() on every call, because writeRaw restarts the environment between
    // reads. The returned pointer keeps the service alive until the getter chained to it has
    // returned.
    const auto config = [this] {
        auto service = std::make_shared<AppConfigService>(env_.services().preferences());
        waitTask(service->init());
        return service;
    };
    const auto info = [this] {
        auto service = std::make_shared<AppInfoService>(env_.services().preferences());
        waitTask(service->init());
        return service;
    };
    const auto profile = [this] {
        auto service = std::make_shared<ApiSingboxService>(env_.services().preferences());
        waitTask(service->init());
        return service;
    };
    // Each reader returns a QString so that one column type fits all keys; an empty list is
    // counted and compared as "0".
    const StoreCase cases[] = {
        {"config_username", "username", [&] { return config()->username(); }, std::nullopt},
        {"config_api_url", "api_url", [&] { return config()->apiUrl(); }, std::nullopt},
        {"config_password", "password", [&] { return config()->password(); }, std::nullopt},
        {"config_ipv6", "enable_ipv6", [&] { return QString::number(config()->enableIpv6()); }, std::nullopt},
        {"info_imei", "imei", [&] { return info()->imei(); }, ""},
        {"info_channel", "channel", [&] { return info()->channel(); }, "GW"},
        {"info_platform", "platform", [&] { return info()->platform(); }, ""},
        {"profile_user_id", "userId", [&] { return profile()->userId(); }, ""},
        {"profile_expiry", "expirationTime", [&] { return profile()->expirationTime(); }, ""},
        {"profile_servers", "servers", [&] { return QString::number(profile()->servers().size()); }, "0"},
        {"profile_dns", "dns", [&] { return QString::number(profile()->dns().size()); }, "0"},
    };
    // In the INI form a list of two strings and a byte array both read back as their own types,
    // not as plain text.
    const std::pair<const char*, QVariant> wrongValues[] = {
        {"list", QStringList{"a", "b"}},
        {"bytes", QByteArray("raw")},
    };
    for (const auto& c : cases) {
        // Each of the 11 keys meets both wrong values, so 22 combinations run, and the label names
        // the one that failed.
        for (const auto& [kind, value] : wrongValues) {
            writeRaw(c.key, value);
            const std::string label = std::string(c.name) + "/" + kind;
            if (c.fallback) {
                EXPECT_EQ(c.read(), *c.fallback) << label;
            } else {
                EXPECT_THROW((void)c.read(), PreferencesTypeError) << label;
            }
        }
    }
}

TEST_F(WrongStoredType, ReaderPolicies) {
    writeRaw("text", QStringList{"a", "b"});
    // "maybe" is text but no boolean, while the text "true" must read as a boolean under either
    // policy.
    writeRaw("flag", "maybe");
    writeRaw("yes", "true");
    // Opened after the last writeRaw, since each of them restarts the environment.
    const PreferencesStore* store = waitTask(env_.services().preferences().open());
    const PreferenceReader strict(store, WrongTypePolicy::kTypeError);
    const PreferenceReader lenient(store, WrongTypePolicy::kDefault);
    EXPECT_THROW((void)strict.text("text", "d"), PreferencesTypeError);
    EXPECT_THROW((void)strict.flag("flag", true), PreferencesTypeError);
    EXPECT_EQ(lenient.text("text", "d"), "d");
    EXPECT_TRUE(lenient.flag("flag", true));
    for (const PreferenceReader* reader : {&strict, &lenient}) {
        // A missing key is not a wrong type: even the strict reader gives the default.
        EXPECT_EQ(reader->text("absent", "d"), "d");
        // The default is false here, so a true result can only come from the stored text.
        EXPECT_TRUE(reader->flag("yes", false));
    }
    // Without a store there is no type to reject, so the strict policy gives the default too.
    const PreferenceReader closed(nullptr, WrongTypePolicy::kTypeError);
    EXPECT_EQ(closed.text("text", "d"), "d");
    EXPECT_FALSE(closed.flag("flag", false));
}

}  // namespace
