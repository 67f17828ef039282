/*
 * Exercises the task that push returns: it completes when its page is popped, with the value given
 * to the pop, or with an empty value after Escape or the mouse's back button. Pages come off in
 * the reverse order of pushing, and the root page set by the fixture stays when nothing is left to
 * pop.
 */
#include "app/components/page_stack.h"

#include <QLabel>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>

#include "tests/support/wait_task.h"

namespace {

struct PageStackTest : ::testing::Test {
    PageStack stack;
    QPointer<QLabel> root = new QLabel(QStringLiteral("root"));
    PageStackTest() {
        stack.setRootPage(root);
        stack.resize(200, 200);
        stack.show();
    }
};

TEST_F(PageStackTest, PushCompletesWithThePoppedValue) {
    auto* page = new QLabel(QStringLiteral("page"));
    auto pushed = stack.push(page);
    EXPECT_EQ(stack.currentWidget(), page);
    EXPECT_EQ(stack.depth(), 1);
    // The pop is left to the event loop, so it happens once the task is being waited for, not
    // before.
    QTimer::singleShot(0, &stack, [this, page] { stack.popPage(page, true); });
    EXPECT_EQ(waitTask(std::move(pushed)), QVariant(true));
    EXPECT_EQ(stack.currentWidget(), root);
    EXPECT_EQ(stack.depth(), 0);
}

TEST_F(PageStackTest, BackActionsPopOnlyPushedPages) {
    for (const auto& back :
         {std::function<void()>([this] { QTest::keyClick(&stack, Qt::Key_Escape); }),
          std::function<void()>([this] { QTest::mouseClick(&stack, Qt::BackButton, {}, QPoint(5, 5)); })}) {
        QPointer<QLabel> page = new QLabel(QStringLiteral("page"));
        auto pushed = stack.push(page);
        back();
        EXPECT_EQ(waitTask(std::move(pushed)), QVariant()) << "a back action closes with no result";
        // Runs deletions that were put off with deleteLater, which would otherwise wait for a
        // return to the event loop and leave page non-null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(page.isNull());
        back();  // the main screen refuses
        EXPECT_EQ(stack.currentWidget(), root);
        EXPECT_FALSE(root.isNull());
    }
}

TEST_F(PageStackTest, PagesStackAndPopInOrder) {
    auto* settings = new QLabel(QStringLiteral("settings"));
    auto* logs = new QLabel(QStringLiteral("logs"));
    auto first = stack.push(settings);
    auto second = stack.push(logs);
    EXPECT_EQ(PageStack::of(logs), &stack);
    EXPECT_TRUE(stack.pop(1));
    EXPECT_EQ(waitTask(std::move(second)), QVariant(1));
    EXPECT_EQ(stack.currentWidget(), settings);
    EXPECT_TRUE(stack.pop(2));
    EXPECT_EQ(waitTask(std::move(first)), QVariant(2));
    EXPECT_FALSE(stack.pop());
}

}  // namespace
