// A save cut short by SIGKILL, or refused by a full disk, leaves every file whole: the old
// version or the new one, readable by the stores of the next start; a failed save reaches its
// caller as an error.
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <signal.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statfs.h>

#include "app/flows/account_setup.h"
#include "app/services/singbox_config_service.h"
#include "tests/app/support/durable_saves.h"
#include "tests/app/support/private_namespaces.h"
#include "tests/support/needs.h"

namespace {

using durable_test::Kind;
using durable_test::ServicesAt;

// Own mount namespace for the small tmpfs of the full-disk case; own PID namespace so that the
// killed writers end with the test. Anyone but root first becomes root in a user namespace of
// its own, where the kernel allows that.
const std::vector<std::string>& namespaces() {
    static const std::vector<std::string> options =
        ::geteuid() == 0 ? std::vector<std::string>{"--mount", "--pid"}
                         : std::vector<std::string>{"--user", "--map-root-user", "--mount", "--pid"};
    return options;
}

bool namespacesAvailable() {
    std::string probe = "unshare";
    for (const auto& option : namespaces()) probe += " " + option;
    return std::system((probe + " --fork true >/dev/null 2>&1").c_str()) == 0;
}

constexpr int kKillRounds = 50;
constexpr int kMaxKillDelayMs = 30;
constexpr long kTmpfsMagic = 0x01021994;

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

std::uint32_t killSeed() {
    static const std::uint32_t seed = [] {
        const QByteArray given = qgetenv("NORVI_KILL_SEED");
        return given.isEmpty() ? std::random_device()() : static_cast<std::uint32_t>(given.toULong());
    }();
    return seed;
}

// The writer's log lines go to stdout (dropped); "ready" comes on stderr.
bool waitForReady(QProcess& writer) {
    while (!writer.canReadLine()) {
        if (!writer.waitForReadyRead(10000)) return false;
    }
    return writer.readLine().trimmed() == "ready";
}

}  // namespace

namespace durable_test {
void PrintTo(const Kind& kind, std::ostream* out) {
    *out << kind.name;
}
}  // namespace durable_test

namespace {

class DurableSaveTest : public testing::TestWithParam<Kind> {};

TEST_P(DurableSaveTest, KilledWriterLeavesTheOldOrTheNewFile) {
    const Kind& kind = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    const QString path = kind.file(root);
    QByteArray expected[2];
    {
        ServicesAt services(root);
        durable_test::prepare(*services, kind);
        expected[0] = fileBytes(path);
        kind.save(*services, 1);
        expected[1] = fileBytes(path);
        kind.save(*services, 0);
    }

    const std::uint32_t seed = killSeed();
    std::printf("[%s] kill seed %u (NORVI_KILL_SEED=%u repeats it)\n", kind.name, seed, seed);
    RecordProperty("kill_seed", std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMs(0, kMaxKillDelayMs);
    const QString writerProgram = QCoreApplication::applicationDirPath() + "/durable_writer";
    int found[2] = {0, 0};
    for (int round = 0; round < kKillRounds; ++round) {
        QProcess writer;
        writer.setStandardOutputFile(QProcess::nullDevice());
        writer.setReadChannel(QProcess::StandardError);
        writer.start(writerProgram, {QString::fromLatin1(kind.name), root});
        ASSERT_TRUE(writer.waitForStarted()) << writer.errorString().toStdString();
        ASSERT_TRUE(waitForReady(writer)) << writer.readAllStandardError().toStdString();
        QThread::msleep(static_cast<unsigned long>(delayMs(random)));
        ASSERT_EQ(writer.state(), QProcess::Running)
            << "the writer ended by itself: " << writer.readAllStandardError().toStdString();
        ASSERT_EQ(::kill(static_cast<pid_t>(writer.processId()), SIGKILL), 0);
        ASSERT_TRUE(writer.waitForFinished());

        const QByteArray now = fileBytes(path);
        if (kind.sameBytesEachTime) {
            ASSERT_TRUE(now == expected[0] || now == expected[1])
                << "round " << round << ": " << path.toStdString() << " is neither version (" << now.size()
                << " bytes; old " << expected[0].size() << ", new " << expected[1].size() << ")";
        }
        ServicesAt services(root);
        const int version = kind.readBack(*services);
        ASSERT_NE(version, -1) << "round " << round << ": the next start reads neither version of "
                               << path.toStdString() << "\n"
                               << now.left(400).toStdString();
        ++found[version];
    }
    std::printf("[%s] %d kills (file of %lld/%lld bytes): old version %d times, new version %d times\n",
                kind.name, kKillRounds, static_cast<long long>(expected[0].size()),
                static_cast<long long>(expected[1].size()), found[0], found[1]);
    // Both outcomes seen: the kills landed among the saves, not before or after them.
    EXPECT_GT(found[0], 0);
    EXPECT_GT(found[1], 0);
}

// Fills the file system of `folder`, which must be a tmpfs (never a real disk), up to `room`
// bytes (whole pages) left free.
void fill(const QString& folder, qint64 room) {
    struct statfs info {};
    ASSERT_EQ(::statfs(folder.toLocal8Bit().constData(), &info), 0);
    ASSERT_EQ(static_cast<long>(info.f_type), kTmpfsMagic)
        << "refusing to fill a file system that is not tmpfs";
    QFile filler(folder + "/filler");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(4096, 'f');
    for (int i = 0; i < 4096 && filler.write(block) == block.size(); ++i) {
    }
    ASSERT_EQ(filler.error(), QFileDevice::ResourceError) << filler.errorString().toStdString();
    ASSERT_TRUE(filler.resize(std::max<qint64>(0, filler.size() / 4096 * 4096 - room)));
}

// A tmpfs of a few hundred KiB over a temporary folder, in the test's own mount namespace.
struct SmallDisk {
    SmallDisk() {
        mounted = dir.isValid() && ::mount("tmpfs", dir.path().toLocal8Bit().constData(), "tmpfs", 0,
                                           "size=384k,mode=0700") == 0;
        if (!mounted) failure = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted) ::umount2(dir.path().toLocal8Bit().constData(), MNT_DETACH);
    }
    QString root() const { return dir.path(); }

    QTemporaryDir dir;
    bool mounted = false;
    std::string failure;
};

TEST_P(DurableSaveTest, FullDiskKeepsTheOldFileAndReportsTheFailure) {
    NORVI_NEEDS(
        norvi_test::InsidePrivateNamespaces(namespaces()),
        "needs a mount namespace (root, or unprivileged user namespaces) for the small tmpfs of a full disk");
    const Kind& kind = GetParam();
    SmallDisk disk;
    ASSERT_TRUE(disk.mounted) << disk.failure;
    const QString root = disk.root();
    const QString path = kind.file(root);
    {
        ServicesAt services(root);
        durable_test::prepare(*services, kind);
    }
    const QByteArray before = fileBytes(path);

    // A disk with no room at all, and one with a page left (enough for a lock or a temporary
    // file's first page, not for the whole file).
    for (const qint64 room : {0, 4096}) {
        SCOPED_TRACE("room left: " + std::to_string(room));
        {
            ServicesAt services(root);
            fill(root, room);
            EXPECT_THROW(kind.save(*services, 1), std::exception) << "a save on a full disk reported success";
        }
        EXPECT_EQ(fileBytes(path), before);
        {
            ServicesAt services(root);  // the next start, still on the full disk
            EXPECT_EQ(kind.readBack(*services), 0);
        }
        ASSERT_TRUE(QFile::remove(root + "/filler"));
    }

    // With room again the same save goes through.
    {
        ServicesAt services(root);
        EXPECT_NO_THROW(kind.save(*services, 1));
    }
    ServicesAt services(root);
    EXPECT_EQ(kind.readBack(*services), 1);
}

// What the user sees of a full disk: the settings form's save and a connection attempt fail
// with the reason.
TEST(DurableSaves, FullDiskFailureReachesTheUser) {
    NORVI_NEEDS(
        norvi_test::InsidePrivateNamespaces(namespaces()),
        "needs a mount namespace (root, or unprivileged user namespaces) for the small tmpfs of a full disk");
    SmallDisk disk;
    ASSERT_TRUE(disk.mounted) << disk.failure;
    const QString root = disk.root();
    ServicesAt services(root);
    durable_test::prepare(*services, durable_test::kind("config"));
    fill(root, 0);

    const AccountSetup::Outcome saved =
        waitTask(AccountSetup((*services).appConfig(), (*services).appInfo(), (*services).apiSingbox(),
                              (*services).singboxConfig())
                     .save("durable-user", "another-password", false));
    EXPECT_FALSE(saved.ok);
    EXPECT_TRUE(saved.message.startsWith(QStringLiteral("保存设置失败: "))) << saved.message.toStdString();
    EXPECT_EQ((*services).appConfig().password(), durable_test::kOldPassword);

    try {
        waitTask((*services).singboxConfig().refreshConfigFile());
        ADD_FAILURE() << "writing config.json on a full disk reported success";
    } catch (const std::exception& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QStringLiteral("无法写入配置文件")))
            << error.what();
    }
    EXPECT_TRUE((*services).singboxConfig().cachedConfigPath().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Saves, DurableSaveTest, testing::ValuesIn(durable_test::kinds()),
                         [](const testing::TestParamInfo<Kind>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

int main(int argc, char** argv) {
    if (norvi_test::InsidePrivateNamespaces(namespaces()) || namespacesAvailable()) {
        norvi_test::ReexecInPrivateNamespaces(argc, argv, namespaces());
    }
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
