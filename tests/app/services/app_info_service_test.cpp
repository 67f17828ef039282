/*
 * Checks when the client identity kept in the preferences is filled from the device and when it is
 * left alone. Tests open an AppInfoService over the environment's ini file, run fillClientIdentity
 * against a device whose facts are fixed and whose fact queries are counted, then look at the
 * outcome through a service or in the file itself. A service has to finish init before its setters
 * and the fill reach the file.
 */
#include "app/services/app_info_service.h"

#include <QSettings>

#include <gtest/gtest.h>

#include "app/services/device_service.h"
#include "tests/app/support/sample_machine_facts.h"
#include "tests/support/store_test_environment.h"
#include "tests/support/wait_task.h"

namespace {

#ifdef _WIN32
const QString kPlatform = QStringLiteral("windows");
#else
const QString kPlatform = QStringLiteral("linux");
#endif

class AppInfoServiceTest : public ::testing::Test {
protected:
    AppInfoService opened() {
        AppInfoService service{env_.services().preferences()};
        waitTask(service.init());
        return service;
    }
    QSettings raw() { return QSettings(env_.iniFile(), QSettings::IniFormat); }

    StoreTestEnvironment env_;
    int queries_ = 0;
    // The count shows whether a fill went as far as reading the machine facts, which the stored
    // values alone would not reveal.
    DeviceService device_{[this] {
        ++queries_;
        return norvi::test::sampleMachineFacts();
    }};
    // SHA-256 of the joined sample facts, "16384_8_PC-1_u_10_0_19045", in lowercase hex.
    const QString sampleId_ = "03dd5d94d9bca56bbf77205ce9ce2409e82659c8fa70a7812058b6e99e156d11";
};

TEST_F(AppInfoServiceTest, BeforeInit) {
    AppInfoService service{env_.services().preferences()};
    EXPECT_EQ(service.channel(), "GW");
    EXPECT_EQ(service.imei(), "");
    EXPECT_EQ(service.platform(), "");
    EXPECT_EQ(service.systemVersion(), "");
    waitTask(service.setImei("x"));
    waitTask(service.fillClientIdentity(device_));
    EXPECT_FALSE(QSettings(env_.iniFile(), QSettings::IniFormat).contains("imei"));
}

TEST_F(AppInfoServiceTest, FillStoresAllFourKeys) {
    AppInfoService service = opened();
    waitTask(service.fillClientIdentity(device_));
    const AppInfoService reread = opened();
    EXPECT_EQ(reread.imei(), sampleId_);
    EXPECT_EQ(reread.platform(), kPlatform);
    EXPECT_EQ(reread.systemVersion(), waitTask(device_.getSystemVersion()));
    EXPECT_FALSE(reread.systemVersion().isEmpty());
    EXPECT_EQ(raw().value("channel"), "GW");
    // Still one, although getSystemVersion was also called above: the version costs no further
    // facts query.
    EXPECT_EQ(queries_, 1);
}

TEST_F(AppInfoServiceTest, NothingHappensWhenAllThreeAreStored) {
    AppInfoService service = opened();
    waitTask(service.setImei("stored-id"));
    waitTask(service.setSystemVersion("stored version"));
    waitTask(service.setPlatform("stored platform"));
    const auto contents = [this] {
        QFile ini(env_.iniFile());
        return ini.open(QIODevice::ReadOnly) ? ini.readAll() : QByteArray();
    };
    const QByteArray before = contents();
    // A failed read also gives empty bytes, so without this check two failed reads would pass as
    // an unchanged file.
    ASSERT_FALSE(before.isEmpty());

    waitTask(opened().fillClientIdentity(device_));
    EXPECT_EQ(queries_, 0);
    EXPECT_EQ(contents(), before);
    // The three setters do not write the channel but a fill does, so its absence is further proof
    // that the fill was skipped.
    EXPECT_FALSE(raw().contains("channel"));
}

// One missing value is enough: the stored id, version and channel are replaced too, not kept
// beside a new platform.
TEST_F(AppInfoServiceTest, MissingPlatformRewritesAllFour) {
    {
        QSettings stale = raw();
        stale.setValue("imei", "old-id");
        stale.setValue("systemVersion", "old version");
        stale.setValue("channel", "OLD");
        stale.sync();
    }
    env_.restart();  // a new start reads the file afresh
    AppInfoService service = opened();
    waitTask(service.fillClientIdentity(device_));
    EXPECT_EQ(queries_, 1);
    EXPECT_EQ(service.imei(), sampleId_);
    EXPECT_EQ(service.channel(), "GW");
    EXPECT_EQ(service.platform(), kPlatform);
    EXPECT_NE(service.systemVersion(), "old version");
}

}  // namespace
