// `--quit` against a first instance standing in for the client: it returns only once that
// process has ended, not when its lock is let go, since an uninstaller removes the program's
// files next and Windows keeps them in use until the process is gone.
#include "window/second_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include <gtest/gtest.h>

#include "host/platform/local_peer_process.h"
#include "host/platform/single_instance.h"
#include "window/instance_channel.h"

namespace {

using namespace std::chrono_literals;

class QuitRunningTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef _WIN32
        // The lock and the channel live in the runtime directory: keep them from a real client's.
        ASSERT_TRUE(runtime_dir_.isValid());
        QFile::setPermissions(runtime_dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ::setenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_dir_.path()).constData(), 1);
#endif
        endpoint_ = QString::fromStdString(norvi::platform::SingleInstanceEndpoint());
    }
    void TearDown() override {
        if (first_.state() != QProcess::NotRunning) {
            first_.kill();
            first_.waitForFinished(10000);
        }
    }

    // Starts the stand-in and waits until it holds the lock and listens.
    void startFirst(const QString& mode) {
        // Built beside the test.
        first_.setProgram(
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("first_instance_stand_in")));
        first_.setArguments({mode});
        first_.start();
        ASSERT_TRUE(first_.waitForStarted(30000)) << first_.errorString().toStdString();
        while (!first_.canReadLine()) {
            ASSERT_TRUE(first_.waitForReadyRead(60000)) << "the stand-in never said it was ready";
        }
        ASSERT_EQ(first_.readLine().trimmed(), "ready");
    }

    bool firstHasEnded() {
        return first_.state() == QProcess::NotRunning || first_.waitForFinished(0);
    }

    QTemporaryDir runtime_dir_;
    QString endpoint_;
    QProcess first_;
};

TEST_F(QuitRunningTest, AnswersAtOnceWhenNothingRuns) {
    EXPECT_EQ(SecondInstance::quitRunning(endpoint_, 2s), 0);
}

TEST_F(QuitRunningTest, ReturnsOnlyOnceTheFirstProcessHasEnded) {
    // The stand-in lets go of its lock at once but ends only 1.5 s later.
    ASSERT_NO_FATAL_FAILURE(startFirst(QStringLiteral("1500")));
    EXPECT_EQ(SecondInstance::quitRunning(endpoint_, 20s), 0);
    EXPECT_TRUE(firstHasEnded()) << "--quit returned while the first instance still ran";
    EXPECT_EQ(first_.exitCode(), 0);
}

TEST_F(QuitRunningTest, AnInstanceThatDoesNotEndIsReportedWith1) {
    ASSERT_NO_FATAL_FAILURE(startFirst(QStringLiteral("ignore")));
    EXPECT_EQ(SecondInstance::quitRunning(endpoint_, 500ms), 1);
    EXPECT_FALSE(firstHasEnded());
}

TEST_F(QuitRunningTest, TheChannelNamesTheFirstInstancesProcess) {
    ASSERT_NO_FATAL_FAILURE(startFirst(QStringLiteral("ignore")));
    norvi::platform::LocalPeerProcess first;
    ASSERT_TRUE(InstanceChannel::requestQuit(endpoint_, first));
    ASSERT_TRUE(first.valid());
    EXPECT_EQ(first.id(), static_cast<std::uint32_t>(first_.processId()));
    EXPECT_FALSE(first.WaitForExit(200ms));
    first_.kill();
    EXPECT_TRUE(first.WaitForExit(10s));
}

}  // namespace
