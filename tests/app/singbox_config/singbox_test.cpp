/*
 * Exercises buildSingboxJsonFile from end to end: section builders made from a profile go in, and
 * config.json below the install directory comes out. The fixture gives each test a fresh temporary
 * directory and its own services, whose paths decide where the file lands. The tests then read the
 * file, the captured stdout or the thrown error. Between them they fix the document's exact form,
 * the life of the control API secret across rewrites, the file and folder permissions, and the
 * rule that a failed build leaves the previous file as it was.
 */
#include "app/singbox_config/singbox.h"

#include <stdexcept>

#ifndef _WIN32
#include <unistd.h>

#include <sys/stat.h>
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <optional>

#include <gmock/gmock.h>

#include "app/services/app_services.h"
#include "app/utils/errors.h"
#include "tests/app/singbox_config/singbox_test_support.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/wait_task.h"

using nlohmann::ordered_json;

namespace {

// The program's services with their files below `directory`.
AppServices::Options installedIn(const QString& directory) {
    AppServices::Options options;
    options.installDirectory = directory;
    return options;
}

// Returns empty bytes after recording a failure, so the calling test goes on and its own
// comparison usually fails too.
QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    return file.readAll();
}

// Returns void because ASSERT_TRUE needs that. A fatal failure here ends just this helper, not the
// test that called it. The content is on disk once `file` is closed by its destructor.
void writeAll(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Throws when the text is not JSON or the secret is not a string, so it is meant for files the
// builder wrote, not for the damaged ones planted by the tests.
QString secretOf(const QByteArray& document) {
    return QString::fromStdString(
        ordered_json::parse(document.toStdString())["experimental"]["clash_api"]["secret"]);
}

class SingboxJsonFile : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.isValid());
        // A path below the temporary directory that is not created here, so the builder has to
        // make it. It must be set before the services are constructed from it.
        install_ = temp_.path() + "/install";
        services_.emplace(installedIn(install_));
    }
    void TearDown() override { services_.reset(); }

    QString build(const ApiSingboxConfigModel& profile, bool ipv6) {
        return waitTask(
            buildSingboxJsonFile(SingboxSectionBuilders::forProfile(profile, ipv6), services_->paths()));
    }
    QString configPath() const { return install_ + "/data/config.json"; }

    QTemporaryDir temp_;
    QString install_;
    std::optional<AppServices> services_;
};

TEST_F(SingboxJsonFile, FullProfileMatchesTheGoldenDocument) {
    StdoutCapture log;
    const QString path = build(singbox_test::fullProfile(), true);
    const QString lines = QString::fromStdString(log.text());
    EXPECT_EQ(path, configPath());

    // The install directory is a new temporary path on each run, so the written bytes go through
    // normalizedDocument, together with that path, before they are compared with the golden text.
    const QByteArray written = readAll(path);
    EXPECT_EQ(singbox_test::normalizedDocument(written, install_).toStdString(),
              singbox_test::goldenDocument().toStdString());

    // The secret and the credential never reach the log.
    EXPECT_FALSE(lines.contains(secretOf(written)));
    EXPECT_FALSE(lines.contains(QString::fromStdString(singbox_test::kUserId)));
    EXPECT_FALSE(lines.contains("c2VjcmV0LXBzaw"));
}

TEST_F(SingboxJsonFile, CreatesTheDataDirectoryAndLogsEachStep) {
    // Neither the install directory nor its data folder exists yet, so the build has to create
    // both levels.
    ASSERT_FALSE(QDir(install_).exists());
    StdoutCapture log;
    const QString path = build(singbox_test::minimalProfile(), false);
    const QString lines = QString::fromStdString(log.text());

    ASSERT_TRUE(QFile::exists(path));
    const QByteArray written = readAll(path);
    EXPECT_TRUE(written.startsWith(R"({"log":{},"dns":{)"));
    EXPECT_TRUE(written.contains(R"("experimental":{"cache_file":{"enabled":false,"path":")" +
                                 (install_ + "/data/cache.db").toUtf8() +
                                 R"("},"clash_api":{"external_controller":"127.0.0.1:9095","secret":")"));
    // The quote ends the secret and the three braces close clash_api, experimental and the
    // document, so the secret is the last value written.
    EXPECT_TRUE(written.endsWith("\"}}}"));
    EXPECT_TRUE(written.contains("\"tag\":\"直连\""));
    // The document holds raw UTF-8 on one line: no escaped characters, no line breaks and no blank
    // after a colon.
    EXPECT_FALSE(written.contains("\\u"));
    EXPECT_FALSE(written.contains('\n'));
    EXPECT_FALSE(written.contains(": "));

    const ordered_json document = ordered_json::parse(written.toStdString());
    // Collected in file order, since ordered_json keeps the order it parsed; a plain json object
    // would sort the keys and hide a change.
    std::vector<std::string> keys;
    for (const auto& item : document.items()) {
        keys.push_back(item.key());
    }
    EXPECT_THAT(keys,
                testing::ElementsAre("log", "dns", "ntp", "inbounds", "outbounds", "route", "experimental"));

    // Position of the last line found. Each search starts there, so a line logged too early counts
    // as missing. A miss gives -1, and std::max then keeps the old position, so the remaining
    // lines are still checked properly.
    qsizetype at = 0;
    for (const QString& line :
         {"Windows配置：使用安装目录 " + install_, QString("DNS配置构建成功"), QString("NTP配置构建成功"),
          QString("Inbounds配置构建成功"), QString("Outbounds配置构建成功"), QString("Route配置构建成功"),
          QString("所有配置构建完成"), "singbox-config.json 文件已写入: " + path}) {
        const qsizetype found = lines.indexOf(line, at);
        EXPECT_GE(found, 0) << "missing or out of order: " << line.toStdString();
        at = std::max(at, found);
    }
}

TEST_F(SingboxJsonFile, IsOwnerOnlyAndKeepsTheSecretOfTheFileItReplaces) {
    // Plants a file that is readable by group and others (0644) and is not JSON. The build must
    // tighten the mode and, finding no secret to keep, make a new one.
    ASSERT_TRUE(QDir().mkpath(install_ + "/data"));
    writeAll(configPath(), "old");
    ASSERT_TRUE(QFile::setPermissions(configPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                        QFileDevice::ReadGroup | QFileDevice::ReadOther));

    build(singbox_test::fullProfile(), false);
    const QString first = secretOf(readAll(configPath()));
#ifndef _WIN32
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(configPath()).constData(), &status), 0);
    // The mask 07777 drops the file type bits but keeps setuid, setgid and sticky, so exactly read
    // and write for the owner must remain.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
#endif
    // A running sing-box keeps the secret it was started with: a rewrite must not change it.
    build(singbox_test::minimalProfile(), true);
    EXPECT_EQ(secretOf(readAll(configPath())).toStdString(), first.toStdString());
    // Hidden entries are listed too, so a temporary file with a leading dot would also be noticed.
    EXPECT_TRUE(QDir(install_ + "/data").entryList(QDir::Files | QDir::Hidden) == QStringList{"config.json"})
        << "no temporary file is left behind";

    // 43 letters K fit the pattern expected of a generated secret below, so this value counts as
    // well formed and has to survive the rewrite.
    const QString kept(43, QLatin1Char('K'));
    struct Case {
        const char* name;
        QByteArray earlier;
        bool keeps;
    };
    // Just the first case keeps its secret. A text of 5 characters, a number, an array in place of
    // the object and cut-off JSON must each lead to a new secret, not to an error.
    for (const Case& c :
         {Case{"well-formed file", R"({"experimental":{"clash_api":{"secret":")" + kept.toUtf8() + R"("}}})",
               true},
          Case{"short secret", R"({"experimental":{"clash_api":{"secret":"short"}}})", false},
          Case{"secret not a text", R"({"experimental":{"clash_api":{"secret":5}}})", false},
          Case{"no control API", R"({"experimental":[1]})", false},
          Case{"not JSON", "{\"experimental\":", false}}) {
        writeAll(configPath(), c.earlier);
        build(singbox_test::minimalProfile(), false);
        const QString secret = secretOf(readAll(configPath()));
        if (c.keeps) {
            EXPECT_EQ(secret.toStdString(), kept.toStdString()) << c.name;
        } else {
            EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9_-]{43}$").match(secret).hasMatch()) << c.name;
            // Had the program remembered the first secret in memory, it would come back here; a
            // damaged file must lead to a new one.
            EXPECT_NE(secret, first) << c.name;
        }
    }
    // The same services are still alive, so a different secret after the removal shows that it is
    // carried over through the file alone.
    QFile::remove(configPath());
    build(singbox_test::minimalProfile(), false);
    EXPECT_NE(secretOf(readAll(configPath())), first);
}

TEST_F(SingboxJsonFile, FailingSectionKeepsThePreviousFile) {
    // The earlier file comes from the full profile and the failing build uses the minimal one, so
    // even a partial rewrite would change the bytes.
    const QString path = build(singbox_test::fullProfile(), true);
    const QByteArray before = readAll(path);

    SingboxSectionBuilders builders =
        SingboxSectionBuilders::forProfile(singbox_test::minimalProfile(), false);
    // The co_return that is never reached makes this lambda a coroutine. Without it the throw
    // would leave the plain call and not travel through the awaited task, as a failing section
    // does.
    builders.route = []() -> QCoro::Task<ordered_json> {
        throw std::runtime_error("route store broken");
        co_return ordered_json();
    };
    StdoutCapture log;
    // EXPECT_THROW checks just the type, so the inner handler compares the message and throws
    // again to let the outer check see the exception.
    EXPECT_THROW(
        {
            try {
                waitTask(buildSingboxJsonFile(builders, services_->paths()));
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "route store broken");
                throw;
            }
        },
        std::runtime_error);
    const QString lines = QString::fromStdString(log.text());
    EXPECT_TRUE(lines.contains("配置构建失败: route store broken")) << lines.toStdString();
    // The line that announces completion must be absent, or the log would claim success for a
    // build that failed.
    EXPECT_FALSE(lines.contains("所有配置构建完成"));
    EXPECT_EQ(readAll(path), before);
}

TEST_F(SingboxJsonFile, UncreatableDataDirectoryIsAnError) {
    ASSERT_TRUE(QDir().mkpath(temp_.path()));
    // A regular file now occupies the install path, so the data folder below it cannot be made.
    // The error has to name that folder for the user to find the cause.
    writeAll(install_, "a file where the install directory should be");
    try {
        build(singbox_test::minimalProfile(), false);
        FAIL() << "expected an error";
    } catch (const std::exception& error) {
        EXPECT_THAT(error.what(), testing::HasSubstr(install_.toStdString() + "/data"));
    }
}

#ifndef _WIN32
// config.json carries the tunnel credential: its folder is the user's own (0700 when made here),
// a folder of another user is refused with its name, and a link planted at the file's place is
// replaced rather than written through (or read for its secret).
TEST_F(SingboxJsonFile, DataFolderIsTheUsersOwnAndALinkAtTheFileIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
    const QString data = install_ + "/data";
    build(singbox_test::minimalProfile(), false);
    // Compares the whole flag set, so a permission for group or others fails the check. Qt reports
    // the Owner flags and also the User flags, which describe the current user; both appear since
    // this user owns the folder.
    EXPECT_EQ(QFileInfo(data).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner | QFileDevice::ReadUser |
                                                 QFileDevice::WriteUser | QFileDevice::ExeUser);

    const QString elsewhere = temp_.path() + "/elsewhere.json";
    // The planted secret has 43 characters and would be kept if it stood in a regular config.json.
    // Its absence after the build therefore shows that the link was not read.
    const QByteArray planted =
        R"({"experimental":{"clash_api":{"secret":")" + QByteArray(43, 'P') + R"("}}})";
    writeAll(elsewhere, planted);
    // QFile::link does not replace an existing file, so the real config.json has to go first.
    QFile::remove(configPath());
    ASSERT_TRUE(QFile::link(elsewhere, configPath()));
    build(singbox_test::minimalProfile(), false);
    // Unchanged bytes show that the build did not write through the link; the next check shows
    // that a regular file took the link's place.
    EXPECT_EQ(readAll(elsewhere), planted);
    EXPECT_FALSE(QFileInfo(configPath()).isSymLink());
    EXPECT_NE(secretOf(readAll(configPath())), QString(43, QLatin1Char('P')));

    // The test runs as root here, so a non-zero owner makes the folder another user's. Root could
    // still write to it, so the refusal must come from an ownership check and not from a failed
    // write.
    ASSERT_EQ(::chown(QFile::encodeName(data).constData(), 65534, 65534), 0);
    try {
        build(singbox_test::minimalProfile(), false);
        FAIL() << "a folder of another user was used";
    } catch (const AppException& error) {
        EXPECT_THAT(error.what(), testing::HasSubstr(data.toStdString() + " 属于其他用户"));
    }
}
#endif

TEST_F(SingboxJsonFile, UnwritableConfigPathIsAnError) {
    ASSERT_TRUE(QDir().mkpath(configPath()));  // a directory in the file's place
    // The data folder itself is usable, so the failure comes from the file's place, and it has to
    // reach the caller as an AppException.
    EXPECT_THROW(build(singbox_test::minimalProfile(), false), AppException);
}

#ifndef _WIN32  // a backslash is part of a name here; on Windows it separates, and paths use '/'
TEST_F(SingboxJsonFile, PathKeepsTheInstallDirectoryAsGiven) {
    // The backslash is joined to the temporary path as an ordinary character, so it belongs to the
    // directory's name.
    const QString backslashed = temp_.path() + "\\inst";
    services_.reset();
    services_.emplace(installedIn(backslashed));
    // The returned path must be the given directory plus the fixed suffix, with the backslash not
    // turned into a slash; otherwise the file would land in a different directory.
    EXPECT_EQ(build(singbox_test::minimalProfile(), false), backslashed + "/data/config.json");
}
#endif

}  // namespace
