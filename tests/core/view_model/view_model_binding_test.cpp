// Screen bindings: reads and watches, the per-binding cache, rebuilds per batch and across pauses,
// watchProvider subscriptions and the ordered disposal.
#include "tests/core/view_model/test_view_models.h"

#include "app/core/view_model/auto_dispose_instance_controller.h"
#include "app/core/view_model/instance_handle.h"
#include "app/core/view_model/notify_batch.h"
#include "app/core/view_model/pause_provider.h"

#include <stdexcept>

namespace tl::test {
namespace {

using ScreenBinding = ViewModelTest;

TEST_F(ScreenBinding, WatchingInEveryBuildAddsOneListener) {
    CountingBinding screen;
    Alpha* alpha = nullptr;
    // Stands for three builds of one screen. If each watch added a listener, the first increment
    // would ask for three rebuilds instead of one.
    for (int build = 0; build < 3; ++build) alpha = screen.binding.watch(spec<Alpha>("watched"));
    alpha->increment();
    EXPECT_EQ(screen.rebuilds, 1);
    alpha->increment();
    EXPECT_EQ(screen.rebuilds, 2);

    // Reading without watching asks for nothing.
    Beta* beta = screen.binding.read(spec<Beta>("read"));
    beta->increment();
    EXPECT_EQ(screen.rebuilds, 2);
}

// Notifications inside a batch are held back until it ends, and a binding reached by several of
// them is asked to rebuild once.
TEST_F(ScreenBinding, TwoWatchedViewModelsInOneBatchRebuildOnce) {
    CountingBinding screen;
    Alpha* alpha = screen.binding.watch(spec<Alpha>("a"));
    Beta* beta = screen.binding.watch(spec<Beta>("b"));
    runInNotifyBatch([&] {
        alpha->increment();
        beta->increment();
    });
    EXPECT_EQ(screen.rebuilds, 1);
}

// Pausing and resuming reach the binding through queued events, so each change takes effect at the
// next deliverQueued().
TEST_F(ScreenBinding, APausedScreenCatchesUpOnceOnResume) {
    CountingBinding screen;
    PauseProvider cover;
    screen.binding.addPauseProvider(cover);
    Alpha* alpha = screen.binding.watch(spec<Alpha>("paused"));

    cover.pause();
    alpha->increment();  // the pause arrives one task later: this one still rebuilds
    EXPECT_EQ(screen.rebuilds, 1);
    deliverQueued();
    // The three missed notifications leave one rebuild owing, not three, so the count goes from 1
    // to 2 on resume.
    for (int i = 0; i < 3; ++i) alpha->increment();
    EXPECT_EQ(screen.rebuilds, 1);
    cover.resume();
    deliverQueued();
    EXPECT_EQ(screen.rebuilds, 2);

    // Nothing missed: resuming rebuilds nothing.
    cover.pause();
    // Delivered before the resume, so that the screen really enters the pause and leaves it with
    // nothing missed.
    deliverQueued();
    cover.resume();
    deliverQueued();
    EXPECT_EQ(screen.rebuilds, 2);
}

TEST_F(ScreenBinding, MisuseThrowsTheFixedMessages) {
    ViewModelBinding screen(nullptr);
    // The spec names ViewModel itself as its type, although its builder would return an Alpha. The
    // declared type is what gets refused.
    const ViewModelSpec<ViewModel> untyped([] { return std::unique_ptr<ViewModel>(std::make_unique<Alpha>()); },
                                           QStringLiteral("untyped"));
    EXPECT_EQ(viewModelErrorOf([&] { screen.read(untyped); }), "VM must extends ViewModel");
    EXPECT_EQ(viewModelErrorOf([&] { screen.watch(untyped); }), "VM must extends ViewModel");

    // From here on the binding refuses both ways of asking, and the message names the type that
    // was asked for.
    screen.dispose();
    EXPECT_EQ(viewModelErrorOf([&] { screen.read(spec<Alpha>("late")); }),
              "Cannot get Alpha: ViewModelBinding(ViewModelBinding) is already disposed.");
    EXPECT_EQ(viewModelErrorOf([&] { screen.watch(spec<Alpha>("late")); }),
              "Cannot get Alpha: ViewModelBinding(ViewModelBinding) is already disposed.");
}

// The order of release follows the first read or watch of each view model. The second read of "g"
// does not move it to the end.
TEST_F(ScreenBinding, ReleasesItsViewModelsInTheOrderFirstBound) {
    {
        ViewModelBinding screen(nullptr);
        screen.read(spec<Gamma>("g"));
        screen.watch(spec<Alpha>("a"));
        screen.read(spec<Beta>("b"));
        screen.read(spec<Gamma>("g"));
        // Leaves just the steps of the teardown, which starts when the block ends.
        journal().clear();
    }
    EXPECT_EQ(journal().filter(QStringLiteral("dispose")),
              QStringList({"Gamma dispose", "Alpha dispose", "Beta dispose"}));
}

TEST_F(ScreenBinding, NotificationsAfterDisposalAreIgnored) {
    // A second holder keeps the shared Alpha alive, so that it can still notify after `screen` is
    // disposed.
    CountingBinding other;
    Alpha* alpha = other.binding.watch(spec<Alpha>("shared"));
    CountingBinding screen;
    screen.binding.watch(spec<Alpha>("shared"));
    screen.binding.dispose();
    alpha->increment();
    EXPECT_EQ(screen.rebuilds, 0);
    EXPECT_EQ(other.rebuilds, 1);
}

TEST_F(ScreenBinding, AWatchProviderSubscriptionEndsWithItsBinding) {
    int calls = 0;
    // One Listener object is used for both registrations, so the test can tell that ending one
    // subscription does not remove the other.
    const Listener callback([&] { ++calls; });
    ViewModelBinding keeper(nullptr);
    // `keeper` outlives the subscriber, so the Alpha is still alive for the last increment.
    Alpha* alpha = watchProvider(keeper, spec<Alpha>("source"), callback);
    {
        ViewModelBinding subscriber(nullptr);
        EXPECT_EQ(watchProvider(subscriber, spec<Alpha>("source"), callback), alpha);
        // One change gives two calls, one per registration. After the subscriber is gone the next
        // change adds one more, which makes three.
        alpha->increment();
        EXPECT_EQ(calls, 2);
    }
    // The subscriber's one registration is gone; the keeper's registration of the same callback stays.
    alpha->increment();
    EXPECT_EQ(calls, 3);
}

// Recycling disposes an instance that bindings still hold. They must forget it, so that their next
// read builds a new one.
TEST_F(ScreenBinding, ARecycledInstanceIsDroppedAndTheScreenAsksToRebuild) {
    int builds = 0;
    const ViewModelSpec<Alpha> recycled(
        [&] {
            ++builds;
            return std::make_unique<Alpha>();
        },
        QStringLiteral("recycled"));
    CountingBinding screen;
    PauseProvider cover;
    screen.binding.addPauseProvider(cover);
    Alpha* first = screen.binding.watch(recycled);
    cover.pause();
    // The pause must have arrived before the recycle, or the rebuild below would not show that
    // recycling reaches a paused screen.
    deliverQueued();

    ViewModelBinding other(nullptr);
    AutoDisposeInstanceController holder(other);
    // The key is the same, so this handle leads to the Alpha that `screen` watches. recycle()
    // disposes it although both bindings hold it.
    holder.getHandle(factoryFor(recycled))->recycle();
    EXPECT_TRUE(first->isDisposed());
    EXPECT_EQ(screen.rebuilds, 1);  // even while paused, so that the next build reads a fresh instance

    // The binding no longer returns the recycled instance from its cache, so the builder runs a
    // second time.
    Alpha* second = screen.binding.read(recycled);
    EXPECT_NE(second, first);
    EXPECT_EQ(builds, 2);
    holder.dispose();
}

}  // namespace
}  // namespace tl::test
