#include "app/services/preferences_store.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QVariantMap>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/store_test_environment.h"
#include "tests/support/wait_task.h"

namespace {

// The file's inode: a replacement of the file gets a new one.
#ifndef _WIN32
ino_t inodeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}
#endif

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(PreferencesStore, OneStoreWrittenThroughToDisk) {
    StoreTestEnvironment env;
    PreferencesStore* first = waitTask(env.services().preferences().open());
    EXPECT_EQ(waitTask(env.services().preferences().open()), first);
    EXPECT_EQ(first->location(), env.iniFile());

    first->setValue("username", "alice");
    EXPECT_TRUE(fileBytes(env.iniFile()).contains("username=alice"));
#ifndef _WIN32  // Windows keeps the preferences in the user's registry, guarded by its ACL
    EXPECT_EQ(QFile::permissions(env.iniFile()) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
              0);
#endif
    first->remove("username");
    EXPECT_FALSE(fileBytes(env.iniFile()).contains("username"));
    EXPECT_FALSE(first->contains("username"));
}

TEST(PreferencesStore, RecoversAfterAFailedWrite) {
    StoreTestEnvironment env;
    PreferencesStore* store = waitTask(env.services().preferences().open());
    // A file where the store's folder should be: nothing can be written.
    const QString folder = env.configDir() + "/Norvi";
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(store->setValue("a", "1"), PreferencesError);

    ASSERT_TRUE(QFile::remove(folder));
    EXPECT_NO_THROW(store->setValue("b", "2"));
    EXPECT_TRUE(fileBytes(env.iniFile()).contains("b=2"));
}

#ifndef _WIN32  // the file's identity is its inode
// The identity is set at every start: a value already stored is not written again (each write
// replaces the file with a new, flushed one), while a changed one is, also after another
// process changed it.
TEST(PreferencesStore, RewritesTheFileOnlyForAChange) {
    StoreTestEnvironment env;
    PreferencesStore* store = waitTask(env.services().preferences().open());
    store->setValue("platform", "linux");
    const ino_t written = inodeOf(env.iniFile());
    ASSERT_NE(written, 0u);

    store->setValue("platform", "linux");
    EXPECT_EQ(inodeOf(env.iniFile()), written) << "an unchanged value was written again";

    PreferencesStore other(env.configDir());
    other.setValue("platform", "windows");
    store->setValue("platform", "linux");
    EXPECT_TRUE(fileBytes(env.iniFile()).contains("platform=linux"));
    EXPECT_EQ(PreferencesStore(env.configDir()).value("platform").toString(), "linux");
}
#endif

// The window and norvictl may both save: each keeps the keys the other one wrote meanwhile.
TEST(PreferencesStore, KeepsWhatAnotherProcessSaved) {
    StoreTestEnvironment env;
    PreferencesStore window(env.configDir());
    PreferencesStore tool(env.configDir());
    EXPECT_FALSE(window.contains("username"));
    EXPECT_FALSE(tool.contains("servers"));
    window.setValue("username", "alice");
    tool.setValue("servers", "[]");
    window.setValue("enable_ipv6", true);

    PreferencesStore fresh(env.configDir());
    EXPECT_EQ(fresh.value("username").toString(), "alice");
    EXPECT_EQ(fresh.value("servers").toString(), "[]");
    EXPECT_EQ(fresh.value("enable_ipv6").toString(), "true");
}

// The file stays in QSettings' own INI form, so that files of earlier versions and of this one
// read alike: the same values give the same bytes, and a file QSettings wrote reads back whole.
TEST(PreferencesStore, KeepsQSettingsIniForm) {
    StoreTestEnvironment env;
    const QVariantMap values = {
        {"api_url", "https://api.example.com/v1?a=1;b=2"},
        {"username", QStringLiteral(" 用户 名 ")},
        {"password", "protected:v1:AAEC+/8=\\x"},
        {"enable_ipv6", true},
        {"servers", R"([{"address":"hk1.example.com","port":443,"sni":"a, \"b\""}])"},
        {"userFlow", ""},
    };
    PreferencesStore* store = waitTask(env.services().preferences().open());
    for (auto it = values.cbegin(); it != values.cend(); ++it) store->setValue(it.key(), it.value());

    const QString reference = env.root() + "/reference.ini";
    {
        QSettings settings(reference, QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it) settings.setValue(it.key(), it.value());
    }
    EXPECT_EQ(fileBytes(env.iniFile()).toStdString(), fileBytes(reference).toStdString());

    ASSERT_TRUE(QFile::remove(env.iniFile()));
    ASSERT_TRUE(QFile::copy(reference, env.iniFile()));
    env.restart();
    store = waitTask(env.services().preferences().open());
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        EXPECT_EQ(store->value(it.key()).toString(), it.value().toString()) << it.key().toStdString();
    }
}

}  // namespace
