// The route, subtree and lifecycle pause sources, and the screen mixin that registers them with a binding.
#include "tests/core/view_model/test_view_models.h"

#include "app/core/view_model/app_lifecycle.h"
#include "app/core/view_model/pause_aware_controller.h"
#include "app/core/view_model/route_pause_provider.h"
#include "app/core/view_model/subtree_gate_pause_provider.h"
#include "app/core/view_model/view_model_state_mixin.h"

#include <vector>

namespace tl::test {
namespace {

class PauseSources : public ViewModelTest {
protected:
    // Lifecycle states reach a screen's source from the event loop, and the source's value reaches the binding
    // one delivery later.
    static void deliverAll() {
        deliverQueued();
        deliverQueued();
    }
};

// A subtree signal whose value the test sets.
class TestSignal : public SubtreeSignal {
public:
    explicit TestSignal(std::optional<bool> initial) : value_(initial) {}
    std::optional<bool> value() const override { return value_; }
    Remover listen(std::function<void()> listener) override {
        ++listeners;
        listener_ = std::move(listener);
        return [this] {
            --listeners;
            listener_ = {};
        };
    }
    void set(bool value) {
        value_ = value;
        if (listener_) listener_();
    }
    int listeners = 0;

private:
    std::optional<bool> value_;
    std::function<void()> listener_;
};

// A screen in a view tree that the test describes: its route, its subtree signal, whether it is mounted
// and whether a frame is being made. Rebuilds and post-frame callbacks are counted and kept.
class TestScreen : public ViewModelStateMixin {
public:
    TestScreen(Route* route, TestSignal& signal) : route_(route), signal_(signal) {
        registerPauseProviders();
        onDependenciesChanged();
    }
    ~TestScreen() override {
        if (!binding().isDisposed()) disposeBinding();
    }
    void dependenciesChanged(Route* route) {
        route_ = route;
        onDependenciesChanged();
    }
    void dispose() { disposeBinding(); }
    void runPostFrameCallbacks() {
        for (auto& callback : std::exchange(postFrame, {})) callback();
    }

    int rebuilds = 0;
    bool mounted = true;
    bool inFrame = false;
    std::vector<std::function<void()>> postFrame;

protected:
    SubtreeSignal& subtreeSignal() override { return signal_; }
    Route* enclosingRoute() override { return route_; }
    bool isMounted() const override { return mounted; }
    bool isInFramePhase() const override { return inFrame; }
    void addPostFrameCallback(std::function<void()> callback) override { postFrame.push_back(std::move(callback)); }
    void requestRebuild() override { ++rebuilds; }

private:
    Route* route_;
    TestSignal& signal_;
};

// One shared view model that a screen watches.
struct Watched {
    ViewModelSpec<Alpha> alpha = spec<Alpha>(QStringLiteral("watched"));
};

TEST_F(PauseSources, ACoveredPageCatchesUpOnceWhenUncovered) {
    Watched watched;
    Route pageA;
    Route pageB;
    Route dialog(false);
    TestSignal on(true);
    TestScreen screen(&pageA, on);
    Alpha* model = screen.binding().watch(watched.alpha);
    deliverAll();

    // A dialog over the page pauses nothing.
    globalRouteObserver().didPush(dialog, &pageA);
    deliverAll();
    model->increment();
    EXPECT_EQ(screen.rebuilds, 1);
    globalRouteObserver().didPop(dialog, &pageA);

    globalRouteObserver().didPush(pageB, &pageA);
    deliverAll();
    model->increment();
    model->increment();
    EXPECT_EQ(screen.rebuilds, 1);
    globalRouteObserver().didPop(pageB, &pageA);
    deliverAll();
    EXPECT_EQ(screen.rebuilds, 2);  // one rebuild for both missed changes

    // Covered and uncovered without a change in between: no rebuild.
    globalRouteObserver().didPush(pageB, &pageA);
    deliverAll();
    globalRouteObserver().didPop(pageB, &pageA);
    deliverAll();
    EXPECT_EQ(screen.rebuilds, 2);
}

TEST_F(PauseSources, ScreensPauseWhileTheWindowIsHiddenAndResumeOnlyWhenItIsBack) {
    Watched watched;
    TestSignal on(true);
    TestScreen first(nullptr, on);
    TestScreen second(nullptr, on);
    Alpha* model = first.binding().watch(watched.alpha);
    second.binding().watch(watched.alpha);
    AppLifecycleWatcher& lifecycle = AppLifecycleWatcher::instance();

    lifecycle.didChangeAppLifecycleState(AppLifecycleState::inactive);
    deliverAll();
    model->increment();
    EXPECT_EQ(first.rebuilds, 1);

    lifecycle.didChangeAppLifecycleState(AppLifecycleState::hidden);
    deliverAll();
    model->increment();
    lifecycle.didChangeAppLifecycleState(AppLifecycleState::inactive);  // restoring: not back yet
    deliverAll();
    EXPECT_EQ(first.rebuilds, 1);
    EXPECT_EQ(second.rebuilds, 1);
    lifecycle.didChangeAppLifecycleState(AppLifecycleState::resumed);
    deliverAll();
    EXPECT_EQ(first.rebuilds, 2);
    EXPECT_EQ(second.rebuilds, 2);
}

TEST_F(PauseSources, TheScreenStaysPausedUntilEverySourceLetsGo) {
    Watched watched;
    Route page;
    Route cover;
    TestSignal on(true);
    TestScreen screen(&page, on);
    Alpha* model = screen.binding().watch(watched.alpha);
    AppLifecycleWatcher& lifecycle = AppLifecycleWatcher::instance();

    globalRouteObserver().didPush(cover, &page);
    lifecycle.didChangeAppLifecycleState(AppLifecycleState::hidden);
    deliverAll();
    model->increment();
    globalRouteObserver().didPop(cover, &page);
    deliverAll();
    EXPECT_EQ(screen.rebuilds, 0);
    lifecycle.didChangeAppLifecycleState(AppLifecycleState::resumed);
    deliverAll();
    EXPECT_EQ(screen.rebuilds, 1);
}

TEST_F(PauseSources, RoutesAreWatchedOnceAndMovedWhenTheScreenMoves) {
    Route first;
    Route second;
    TestSignal on(true);
    TestScreen screen(&first, on);
    screen.dependenciesChanged(&first);
    EXPECT_EQ(globalRouteObserver().subscriberCount(first), 1);

    screen.dependenciesChanged(&second);
    EXPECT_EQ(globalRouteObserver().subscriberCount(first), 0);
    EXPECT_EQ(globalRouteObserver().subscriberCount(second), 1);

    // No route, or one that is not a page: the screen keeps what it watches and is never paused by routes.
    Route popup(false);
    screen.dependenciesChanged(&popup);
    screen.dependenciesChanged(nullptr);
    EXPECT_EQ(globalRouteObserver().subscriberCount(second), 1);
    EXPECT_EQ(globalRouteObserver().subscriberCount(popup), 0);

    screen.dispose();
    EXPECT_EQ(globalRouteObserver().subscriberCount(second), 0);
}

TEST_F(PauseSources, TheSubtreeGateFollowsOneSignalAndPostsItsValue) {
    Watched watched;
    TestSignal shown(true);
    TestSignal offstage(false);
    TestSignal unset(std::nullopt);
    TestScreen screen(nullptr, shown);
    Alpha* model = screen.binding().watch(watched.alpha);
    deliverAll();

    screen.dependenciesChanged(nullptr);  // the same signal: still one listener, nothing posted
    EXPECT_EQ(shown.listeners, 1);
    shown.set(false);
    deliverAll();
    model->increment();
    EXPECT_EQ(screen.rebuilds, 0);
    shown.set(true);
    deliverAll();
    EXPECT_EQ(screen.rebuilds, 1);

    SubtreeGatePauseProvider gate;
    PauseAwareController controller([] {}, [] {});
    controller.addProvider(gate);
    gate.follow(offstage);
    deliverAll();
    EXPECT_TRUE(controller.isPaused());
    gate.follow(unset);  // moves the listener; no value, so nothing is posted
    deliverAll();
    EXPECT_EQ(offstage.listeners, 0);
    EXPECT_EQ(unset.listeners, 1);
    EXPECT_TRUE(controller.isPaused());
    gate.follow(shown);
    deliverAll();
    EXPECT_FALSE(controller.isPaused());
    gate.dispose();
    gate.dispose();
    EXPECT_EQ(shown.listeners, 1);  // the screen's own gate still follows it
}

TEST_F(PauseSources, RebuildsAreNeverAskedForInsideAFrameNorAfterDisposal) {
    Watched watched;
    TestSignal on(true);
    TestScreen screen(nullptr, on);
    Alpha* model = screen.binding().watch(watched.alpha);

    // Two notify batches inside one frame: two post-frame callbacks, each asking for a rebuild after it.
    screen.inFrame = true;
    model->increment();
    model->increment();
    EXPECT_EQ(screen.rebuilds, 0);
    ASSERT_EQ(screen.postFrame.size(), 2u);
    screen.inFrame = false;
    screen.runPostFrameCallbacks();
    EXPECT_EQ(screen.rebuilds, 2);

    // Unmounted before the frame ends: the callback does nothing.
    screen.mounted = false;
    model->increment();
    screen.runPostFrameCallbacks();
    EXPECT_EQ(screen.rebuilds, 2);

    // Disposed between a deferred call and its callback, and notified after disposal.
    screen.mounted = true;
    screen.inFrame = true;
    model->increment();
    ASSERT_EQ(screen.postFrame.size(), 1u);
    Alpha* stillShared = nullptr;
    {
        CountingBinding keeper;  // keeps the view model alive past the screen's binding
        stillShared = keeper.binding.watch(watched.alpha);
        screen.dispose();
        screen.runPostFrameCallbacks();
        stillShared->increment();
        EXPECT_TRUE(screen.postFrame.empty());
        keeper.binding.dispose();
    }
    EXPECT_EQ(screen.rebuilds, 2);
    EXPECT_TRUE(contexts().isEmpty());
}

TEST_F(PauseSources, DisposalReleasesEachSourceOnceAfterTheBindingStoppedListening) {
    Route page;
    Route cover;
    TestSignal on(true);
    auto screen = std::make_unique<TestScreen>(&page, on);
    // A screen's own dispose step still reads through the binding; after disposal the binding refuses.
    Watched watched;
    EXPECT_NE(screen->binding().read(watched.alpha), nullptr);
    screen->dispose();
    EXPECT_EQ(on.listeners, 0);
    EXPECT_EQ(globalRouteObserver().subscriberCount(page), 0);
    EXPECT_FALSE(viewModelErrorOf([&] { screen->binding().read(watched.alpha); }).isEmpty());
    // Sources that are gone post nothing; a later cover changes nothing and the screen can go.
    globalRouteObserver().didPush(cover, &page);
    AppLifecycleWatcher::instance().didChangeAppLifecycleState(AppLifecycleState::hidden);
    deliverAll();
    AppLifecycleWatcher::instance().didChangeAppLifecycleState(AppLifecycleState::resumed);
    screen.reset();
    deliverAll();
    EXPECT_TRUE(contexts().isEmpty());
}

}  // namespace
}  // namespace tl::test
