#include "engine/engine_view.h"
#include "tests/support/run_task.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QSGRendererInterface>
#include <QSignalSpy>

#include <gmock/gmock.h>

namespace tl {
namespace {

using test::processEventsUntil;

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
    int calls = 0;
    view.setNextFrameCallback([&] { ++calls; });
    view.forceRedraw();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);

    auto* root = new QQuickItem;
    view.setRootItem(root);
    EXPECT_EQ(calls, 0);  // runs from the event loop
    ASSERT_TRUE(processEventsUntil([&] { return calls == 1; }));
    view.forceRedraw();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);  // once per request
    EXPECT_EQ(root->parentItem(), view.contentItem());
}

TEST_F(EngineViewTest, aShownViewRunsTheCallbackAfterItsNextFrame) {
    EngineView view;
    view.resize(120, 80);
    view.setRootItem(new QQuickItem);
    view.show();
    ASSERT_TRUE(processEventsUntil([&] { return view.isExposed(); }));
    QSignalSpy swapped(&view, &QQuickWindow::frameSwapped);
    bool ran = false;
    view.setNextFrameCallback([&] {
        ran = true;
        EXPECT_GE(swapped.count(), 1);
    });
    ASSERT_TRUE(processEventsUntil([&] { return ran; }));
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
