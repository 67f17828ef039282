// The test-only widget dump: shown, named widgets with their places and texts; a password only
// as shown (masked) and a multi-line field (an import string carries the password) only by length.
#include "window/widget_dump.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Gives the first object with that name, or an empty object when there is none. An absent widget
// therefore shows as isEmpty(), and a missing field reads as an empty string, 0 or false.
QJsonObject entry(const QJsonArray& list, const QString& name) {
    for (const QJsonValue& value : list) {
        if (value.toObject().value(QStringLiteral("name")).toString() == name) return value.toObject();
    }
    return {};
}

TEST(WidgetDump, ShownNamedWidgetsWithPlacesAndTextsButNoSecrets) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel(QStringLiteral("已连接"));
    label->setObjectName(QStringLiteral("status"));
    auto* password = new QLineEdit(QStringLiteral("s3cret-pw"));
    password->setObjectName(QStringLiteral("password"));
    password->setEchoMode(QLineEdit::Password);
    // 16 characters: 8 up to the second slash and 8 after it. That count is the "16" expected as
    // this field's text below.
    auto* import = new QPlainTextEdit(QStringLiteral("sdwan://czNjcmV0"));
    import->setObjectName(QStringLiteral("import"));
    auto* box = new QCheckBox(QStringLiteral("IPv6"));
    box->setObjectName(QStringLiteral("ipv6"));
    box->setChecked(true);
    auto* painted = new QWidget;
    painted->setObjectName(QStringLiteral("painted"));
    // A plain QWidget has no text property, so the accessible name is what the dump is expected to
    // give as its text.
    painted->setAccessibleName(QStringLiteral("连接中..."));
    auto* hidden = new QLabel(QStringLiteral("hidden"));
    hidden->setObjectName(QStringLiteral("hidden"));
    // Gets no object name: it is visible, yet must stay out of the dump.
    auto* unnamed = new QLabel(QStringLiteral("unnamed"));
    for (QWidget* w :
         {static_cast<QWidget*>(label), static_cast<QWidget*>(password), static_cast<QWidget*>(import),
          static_cast<QWidget*>(box), painted, static_cast<QWidget*>(hidden), static_cast<QWidget*>(unnamed)})
        layout->addWidget(w);
    // A child hidden explicitly stays hidden when its parent is shown, so this must come before
    // show().
    hidden->hide();
    window.move(30, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const QByteArray dump = WidgetDump::snapshot();
    const QJsonArray list = QJsonDocument::fromJson(dump).array();
    EXPECT_EQ(entry(list, QStringLiteral("status")).value(QStringLiteral("text")).toString(),
              QStringLiteral("已连接"));
    // The dump's places are global: they include the window's position and the label's offset in
    // the layout.
    const QPoint origin = label->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(entry(list, QStringLiteral("status")).value(QStringLiteral("x")).toInt(), origin.x());
    EXPECT_EQ(entry(list, QStringLiteral("status")).value(QStringLiteral("y")).toInt(), origin.y());
    EXPECT_EQ(entry(list, QStringLiteral("status")).value(QStringLiteral("w")).toInt(), label->width());
    // displayText() is what the field paints, mask characters under the Password echo mode, so the
    // test need not know which character the style uses.
    EXPECT_EQ(entry(list, QStringLiteral("password")).value(QStringLiteral("text")).toString(),
              password->displayText());
    EXPECT_EQ(entry(list, QStringLiteral("import")).value(QStringLiteral("text")).toString(),
              QStringLiteral("16"));
    EXPECT_TRUE(entry(list, QStringLiteral("ipv6")).value(QStringLiteral("checked")).toBool());
    EXPECT_EQ(entry(list, QStringLiteral("painted")).value(QStringLiteral("text")).toString(),
              QStringLiteral("连接中..."));
    EXPECT_TRUE(entry(list, QStringLiteral("hidden")).isEmpty());
    EXPECT_FALSE(dump.contains("unnamed"));
    // Searches the raw bytes rather than one field, so a leak under another key or widget is
    // caught too.
    EXPECT_FALSE(dump.contains("s3cret")) << "the password reached the dump";
    EXPECT_FALSE(dump.contains("czNjcmV0")) << "the import string reached the dump";
}

TEST(WidgetDump, WritesNothingWithoutTheVariable) {
    // A value inherited from the caller's environment would make the first check fail.
    qunsetenv("NORVI_TEST_WIDGET_DUMP");
    EXPECT_FALSE(WidgetDump::startFromEnvironment());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("widgets.json"));
    qputenv("NORVI_TEST_WIDGET_DUMP", path.toUtf8());
    QLabel label(QStringLiteral("x"));
    label.setObjectName(QStringLiteral("only"));
    label.show();
    ASSERT_TRUE(WidgetDump::startFromEnvironment());
    // Cleared at once so that nothing later in this process sees it; the dump already started must
    // not need it any more.
    qunsetenv("NORVI_TEST_WIDGET_DUMP");
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(path); }, 5000));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(entry(QJsonDocument::fromJson(file.readAll()).array(), QStringLiteral("only")).isEmpty());
}

}  // namespace
