#include "app/services/preferences_store.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "tests/support/store_test_environment.h"
#include "tests/support/wait_task.h"

namespace {

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(PreferencesStore, OneStoreWrittenThroughToDisk) {
    StoreTestEnvironment env;
    PreferencesStore* first = waitTask(PreferencesStore::open());
    EXPECT_EQ(waitTask(PreferencesStore::open()), first);
    EXPECT_EQ(first->location(), env.iniFile());

    first->setValue("username", "alice");
    EXPECT_TRUE(fileBytes(env.iniFile()).contains("username=alice"));
    EXPECT_EQ(QFile::permissions(env.iniFile()) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
              0);
    first->remove("username");
    EXPECT_FALSE(fileBytes(env.iniFile()).contains("username"));
    EXPECT_FALSE(first->contains("username"));
}

TEST(PreferencesStore, RecoversAfterAFailedWrite) {
    StoreTestEnvironment env;
    PreferencesStore* store = waitTask(PreferencesStore::open());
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

}  // namespace
