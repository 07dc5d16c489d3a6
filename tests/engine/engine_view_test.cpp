#include "engine/engine_view.h"
#include "tests/support/patience.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QTest>

#include <gmock/gmock.h>

namespace tl {
namespace {

// The software renderer draws on the offscreen platform without a GPU; it has to be chosen before
// the first window of the program exists.
class SoftwareRendering : public testing::Environment {
public:
    void SetUp() override { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }
};
const testing::Environment* const softwareRendering = testing::AddGlobalTestEnvironment(new SoftwareRendering);

using EngineViewTest = testing::Test;

bool sendClose(QWindow& window) {
    QCloseEvent close;
    QCoreApplication::sendEvent(&window, &close);
    return close.isAccepted();
}

TEST_F(EngineViewTest, holdsTheCloseBackWhileAsked) {
    EngineView view;
    view.resize(200, 100);
    view.show();
    QSignalSpy requested(&view, &EngineView::closeRequested);
    QSignalSpy closed(&view, &EngineView::closed);

    view.setPreventClose(true);
    EXPECT_FALSE(sendClose(view));
    EXPECT_FALSE(sendClose(view));
    EXPECT_EQ(requested.count(), 2);
    EXPECT_EQ(closed.count(), 0);
    EXPECT_TRUE(view.isVisible());

    view.setPreventClose(false);
    EXPECT_TRUE(view.close());
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(requested.count(), 2);
    EXPECT_FALSE(view.isVisible());
}

TEST_F(EngineViewTest, aHiddenViewDrawsItsFirstFrameOnceItHasARootView) {
    EngineView view;
    view.resize(120, 80);
    QSignalSpy synced(&view, &QQuickWindow::afterSynchronizing);
    int calls = 0;
    int syncedAtCall = -1;
    view.setNextFrameCallback([&] {
        ++calls;
        syncedAtCall = static_cast<int>(synced.count());
    });
    view.forceRedraw();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);  // nothing to draw yet

    auto* root = new QQuickItem;
    view.setRootItem(root);
    EXPECT_EQ(calls, 0);  // drawn from the event loop
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls == 1; }, tl::test::kPatienceMs));
    EXPECT_GE(syncedAtCall, 1);  // the scene was really synchronised and drawn, off screen
    EXPECT_FALSE(view.isVisible());
    view.forceRedraw();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);  // once per request
    EXPECT_EQ(root->parentItem(), view.contentItem());
}

TEST_F(EngineViewTest, aShownViewRunsTheCallbackAfterAFrameSynchronisedAfterTheRequest) {
    EngineView view;
    view.resize(120, 80);
    view.setRootItem(new QQuickItem);
    QSignalSpy synced(&view, &QQuickWindow::beforeSynchronizing);
    QSignalSpy swapped(&view, &QQuickWindow::frameSwapped);
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return swapped.count() >= 1; }, tl::test::kPatienceMs));

    const qsizetype syncedBefore = synced.count();
    std::vector<std::pair<qsizetype, qsizetype>> calls;  // synced and swapped frames when it ran
    view.setNextFrameCallback([&] { calls.emplace_back(synced.count(), swapped.count()); });
    // The swap of a frame synchronised before the request, reported after it, is not its next frame.
    Q_EMIT view.frameSwapped();
    const qsizetype swappedAtRequest = swapped.count();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !calls.empty(); }, tl::test::kPatienceMs));
    EXPECT_GT(calls.front().first, syncedBefore);
    EXPECT_GT(calls.front().second, swappedAtRequest);

    // Each request waits for a frame of its own.
    view.setNextFrameCallback([&] { calls.emplace_back(synced.count(), swapped.count()); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.size() == 2; }, tl::test::kPatienceMs));
    EXPECT_GT(calls.back().first, calls.front().first);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(EngineViewTest, theRootViewFillsTheWindowAndIsReplaced) {
    EngineView view;
    view.resize(300, 200);
    QPointer<QQuickItem> first = new QQuickItem;
    view.setRootItem(first);
    EXPECT_EQ(first->size(), QSizeF(300, 200));
    view.resize(400, 250);
    EXPECT_EQ(first->size(), QSizeF(400, 250));
    auto* second = new QQuickItem;
    view.setRootItem(second);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(view.rootItem(), second);
    EXPECT_EQ(second->size(), QSizeF(400, 250));
}

}  // namespace
}  // namespace tl
