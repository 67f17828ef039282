/*
 * Pins how the device identifier is made: the machine facts are joined with underscores and
 * hashed, or a text built from the current time is hashed when the facts cannot be read. The first
 * three tests work on sample or absent facts, so the expected results do not depend on the
 * machine. The last one uses the default source and compares the service with the live facts and
 * the system's own name.
 */
#include "app/services/device_service.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include "tests/app/support/sample_machine_facts.h"
#include "tests/support/wait_task.h"

using norvi::platform::MachineFacts;

namespace {

using norvi::test::sampleMachineFacts;

TEST(DeviceService, JoinsTheFactsAndDropsEmptyOnes) {
    MachineFacts noName = sampleMachineFacts();
    noName.computerName.clear();
    MachineFacts noNames = noName;
    noNames.userName.clear();
    // An empty part takes its separator with it: without "PC-1" the text goes from "8_PC-1_u" to
    // "8_u", not "8__u".
    const std::pair<MachineFacts, QString> cases[] = {
        {sampleMachineFacts(), "16384_8_PC-1_u_10_0_19045"},
        {noName, "16384_8_u_10_0_19045"},
        {noNames, "16384_8_10_0_19045"},
    };
    for (const auto& [facts, text] : cases) {
        EXPECT_EQ(DeviceService::factsText(facts), text);
        EXPECT_FALSE(DeviceService::factsText(facts).contains("__"));
    }
}

TEST(DeviceService, IdentifierIsTheDigestOfTheFacts) {
    // Digests from coreutils' sha256sum of the joined texts.
    DeviceService device([] { return sampleMachineFacts(); });
    EXPECT_EQ(waitTask(device.getDeviceId()),
              "03dd5d94d9bca56bbf77205ce9ce2409e82659c8fa70a7812058b6e99e156d11");
    // The shortened text "16384_8_u_10_0_19045" is what gets hashed here, so losing one fact
    // changes the whole identifier.
    DeviceService unnamed([] {
        MachineFacts facts = sampleMachineFacts();
        facts.computerName.clear();
        return facts;
    });
    EXPECT_EQ(waitTask(unnamed.getDeviceId()),
              "18369b8cd109f208b0b4ed9724cc3b9c642dab15e7b35bfa52dd0b26155e0ef4");
}

TEST(DeviceService, UnreadableFactsGiveATimeBasedIdentifier) {
    DeviceService device([] { return std::optional<MachineFacts>(); });
    // The service reads the clock somewhere between these two readings, so the identifier must
    // match the hash of one millisecond in that closed range.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QString first = waitTask(device.getDeviceId());
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    bool matched = false;
    for (qint64 ms = before; ms <= after; ++ms) {
        matched = matched || first == DeviceService::_generateHashId("fallback_" + QString::number(ms));
    }
    EXPECT_TRUE(matched) << first.toStdString();
    // Lets the clock move on; two calls within the same millisecond would hash the same text and
    // give equal identifiers.
    QThread::msleep(3);
    EXPECT_NE(waitTask(device.getDeviceId()), first);
}

TEST(DeviceService, ThisMachine) {
    DeviceService device;
    const QString id = waitTask(device.getDeviceId());
    // A SHA-256 digest is 32 bytes, hence 64 hex digits.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(waitTask(device.getDeviceId()), id) << "stable while the machine stays the same";
    const auto facts = norvi::platform::QueryMachineFacts();
    ASSERT_TRUE(facts);
    // The fallback identifier has the same 64-digit form, so only this comparison shows that the
    // real facts were used.
    EXPECT_EQ(id, DeviceService::_generateHashId(DeviceService::factsText(*facts)));

#ifdef _WIN32
    EXPECT_EQ(waitTask(device.getPlatform()), "windows");
    EXPECT_TRUE(waitTask(device.getSystemVersion()).startsWith("Windows "))
        << waitTask(device.getSystemVersion()).toStdString();
#else
    EXPECT_EQ(waitTask(device.getPlatform()), "linux");
    QFile osRelease("/etc/os-release");
    ASSERT_TRUE(osRelease.open(QIODevice::ReadOnly)) << "this test reads the OS name from /etc/os-release";
    // The opening quote is optional and the capture ends at a closing quote or the line's end:
    // PRETTY_NAME="Some OS 1" gives Some OS 1. The multiline option lets ^ match at a line inside
    // the file.
    const auto pretty = QRegularExpression("^PRETTY_NAME=\"?([^\"\\n]*)", QRegularExpression::MultilineOption)
                            .match(QString::fromUtf8(osRelease.readAll()));
    ASSERT_TRUE(pretty.hasMatch());
    EXPECT_EQ(waitTask(device.getSystemVersion()), pretty.captured(1));
#endif
}

}  // namespace
