// Specs, stores, instance handles and the construction of view models.
#include "tests/core/view_model/test_view_models.h"

#include "app/core/view_model/auto_dispose_instance_controller.h"
#include "app/core/view_model/instance_handle.h"

#include <QPointer>

#include <stdexcept>

namespace tl::test {
namespace {

using ViewModelStore = ViewModelTest;

// A spec whose builder counts how often it runs.
struct CountedSpec {
    int builds = 0;
    ViewModelSpec<Alpha> spec;
    // The builder captures `this` and counts into this very object, so a CountedSpec must stay
    // where it was built and outlive each read that may run its builder.
    explicit CountedSpec(std::optional<QString> key)
        : spec(
              [this] {
                  ++builds;
                  return std::make_unique<Alpha>();
              },
              std::move(key)) {}
};

// Two bindings ask for one key and get one instance from one build. Releasing the first holder
// leaves the instance alive, and releasing the second disposes it.
TEST_F(ViewModelStore, AKeyedSpecIsSharedAndTornDownWithItsLastHolder) {
    CountedSpec host(QStringLiteral("library-host"));
    auto first = std::make_unique<ViewModelBinding>(nullptr);
    auto second = std::make_unique<ViewModelBinding>(nullptr);
    Alpha* shared = first->read(host.spec);
    EXPECT_EQ(second->read(host.spec), shared);
    EXPECT_EQ(host.builds, 1);

    // `shared` may still be dereferenced after its disposal below, because a torn-down view model
    // is deleted by a deferred delete that TearDown sends.
    first.reset();
    EXPECT_FALSE(shared->isDisposed());
    second->dispose();
    EXPECT_TRUE(shared->isDisposed());  // inside the release of the last holder, not later

    // The emptied store was dropped: a new read builds again, and its handle starts at index 0.
    ViewModelBinding third(nullptr);
    AutoDisposeInstanceController holder(third);
    // Asking through a controller rather than read() gives access to the handle, and with it the
    // index. The request builds again, which takes `builds` from 1 to 2.
    const auto handle = holder.getHandle(factoryFor(host.spec));
    EXPECT_EQ(host.builds, 2);
    // The old Alpha is disposed but not yet deleted, so the new one cannot sit at its address and
    // the pointers are sure to differ.
    EXPECT_NE(handle->instance(), shared);
    EXPECT_EQ(handle->index(), 0);
    holder.dispose();
}

// Without a key, sharing stops at the binding: a repeated read in one binding returns the same
// instance, while another binding gets its own.
TEST_F(ViewModelStore, AnUnkeyedSpecGivesEachBindingItsOwnInstance) {
    CountedSpec form(std::nullopt);
    ViewModelBinding first(nullptr);
    ViewModelBinding second(nullptr);
    Alpha* mine = first.read(form.spec);
    EXPECT_EQ(first.read(form.spec), mine);
    EXPECT_NE(second.read(form.spec), mine);
    // Three reads but two builds: the second read through `first` found the instance that this
    // binding already held.
    EXPECT_EQ(form.builds, 2);
    first.dispose();
    EXPECT_TRUE(mine->isDisposed());
}

TEST_F(ViewModelStore, HandleTextShowsItsRequestAndHolders) {
    ViewModelBinding screen(nullptr);
    AutoDisposeInstanceController holder(screen);
    const auto handle = holder.getHandle(factoryFor(spec<Alpha>(QStringLiteral("app-log"))));
    // The id is made at run time, so the expected text takes it through %1. QString::arg fills
    // both places, the request's bindingId and the list of holders.
    const QString id = screen.id();
    EXPECT_TRUE(id.startsWith(QStringLiteral("ViewModelBinding#")));
    // factoryFor leaves bindingId unset. The handle's text shows the id of the screen, so it was
    // filled in on the way through the controller.
    EXPECT_EQ(handle->toString(), QStringLiteral("InstanceHandle<Alpha>(index=0, InstanceArg( key: app-log, tag: null, "
                                                 "bindingId: %1, aliveForever: false), bindingIds=[%1])")
                                      .arg(id));
    // The same request before any binding has made it: bindingId is still null.
    EXPECT_EQ(
        factoryFor(spec<Alpha>(QStringLiteral("app-log"))).toString(),
        "Alpha InstanceFactory{arg: InstanceArg( key: app-log, tag: null, bindingId: null, aliveForever: false)}");
    holder.dispose();
}

// A constructor that throws after reading a dependency must give that dependency back, run the
// callbacks registered so far and leave the key free for another try.
TEST_F(ViewModelStore, ABuilderThatThrowsLeavesNothingBehind) {
    int attempts = 0;
    bool callbackRan = false;
    const ViewModelSpec<Alpha> failing(
        [&] {
            ++attempts;
            // The throw comes from inside Alpha's constructor, so Alpha never gets as far as its
            // own hooks. That is why the journal below names Beta alone.
            return std::make_unique<Alpha>([&](Probe& self) {
                self.dependencyBinding().read(spec<Beta>(QStringLiteral("read-first")));
                // Registered before the throw, so that `callbackRan` shows whether the cleanup of
                // a half-built view model runs its callbacks.
                self.onDispose([&] { callbackRan = true; });
                throw std::runtime_error("builder broke");
            });
        },
        QStringLiteral("failing"));
    ViewModelBinding screen(nullptr);
    EXPECT_THROW(screen.read(failing), std::runtime_error);
    EXPECT_TRUE(callbackRan);
    // Beta was held by the half-built Alpha (and, passed on, by the screen that asked for Alpha), and is
    // gone with it.
    EXPECT_EQ(journal(), QStringList({"Beta onCreate", "Beta onBind", "Beta onBind", "Beta onUnbind", "Beta onUnbind",
                                      "Beta dispose"}));
    EXPECT_THROW(screen.read(failing), std::runtime_error);
    EXPECT_EQ(attempts, 2);  // nothing was cached
}

TEST_F(ViewModelStore, CircularConstructionNamesTheChain) {
    // The inner spec has no init and would finish if it were built. The error therefore comes from
    // meeting the same type and key again, not from endless recursion.
    const auto selfReading = spec<Alpha>(
        QStringLiteral("a"), [](Probe& self) { self.dependencyBinding().read(spec<Alpha>(QStringLiteral("a"))); });
    // The repeat is one step removed: Alpha(a) builds an unkeyed Beta, and Beta asks for Alpha(a).
    // The message has to show the link in between as well.
    const auto throughBeta = spec<Alpha>(QStringLiteral("a"), [](Probe& self) {
        self.dependencyBinding().read(spec<Beta>(
            std::nullopt, [](Probe& beta) { beta.dependencyBinding().read(spec<Alpha>(QStringLiteral("a"))); }));
    });
    // Unkeyed view models of one type are compared by type, whatever their binding's key.
    const auto unkeyedNesting =
        spec<Alpha>(std::nullopt, [](Probe& self) { self.dependencyBinding().read(spec<Alpha>(std::nullopt)); });
    const QString tail = QStringLiteral(
        ". Unkeyed ViewModels are compared by type within the current construction lineage; use explicit distinct keys "
        "only for intentional nesting.");
    const struct {
        ViewModelSpec<Alpha> spec;
        QString chain;
    } cases[] = {
        {selfReading, "Alpha(a) -> Alpha(a)"},
        {throughBeta, "Alpha(a) -> Beta(unkeyed) -> Alpha(a)"},
        {unkeyedNesting, "Alpha(unkeyed) -> Alpha(unkeyed)"},
    };
    // A binding of its own for each case keeps a failed construction from affecting the next one.
    for (const auto& c : cases) {
        ViewModelBinding screen(nullptr);
        EXPECT_EQ(viewModelErrorOf([&] { screen.read(c.spec); }),
                  QStringLiteral("Circular ViewModel construction detected: ") + c.chain + tail);
    }

    // Distinct keys nest on purpose.
    ViewModelBinding screen(nullptr);
    // The same type at both levels passes here because "outer" and "inner" are different keys.
    Alpha* outer = screen.read(spec<Alpha>(QStringLiteral("outer"), [](Probe& self) {
        self.dependencyBinding().read(spec<Alpha>(QStringLiteral("inner")));
    }));
    EXPECT_FALSE(outer->isDisposed());
}

// A handle counts a binding's holds by owner. The binding stays listed, and onUnbind waits, until
// the last of its owners has let go.
TEST_F(ViewModelStore, ABindingWithTwoOwnersLetsGoAfterTheSecond) {
    ViewModelBinding screen(nullptr);
    AutoDisposeInstanceController holder(screen);
    const auto handle = holder.getHandle(factoryFor(spec<Alpha>(QStringLiteral("owned"))));
    // Taken while the handle is live, because instance() throws once the handle is disposed and
    // the checks after the release still need the view model.
    auto* alpha = static_cast<Alpha*>(handle->instance());
    constexpr quint64 kExtraOwner = 0xfeed;
    // The controller's getHandle already bound `screen`, so this adds a second hold by the same
    // binding, not a second binding.
    handle->bind(screen, kExtraOwner);

    handle->unbind(screen, kExtraOwner);
    // One of two holds is gone: no onUnbind ran, and the screen is still listed, once.
    EXPECT_TRUE(alpha->unboundIds.isEmpty());
    EXPECT_FALSE(handle->isDisposed());
    EXPECT_EQ(handle->bindingIds(), QStringList({screen.id()}));

    // This drops the controller's hold, the last one, so onUnbind runs once for the screen and the
    // handle is disposed.
    holder.release(handle);
    EXPECT_EQ(alpha->unboundIds, QStringList({screen.id()}));
    EXPECT_TRUE(handle->isDisposed());
    EXPECT_EQ(viewModelErrorOf([&] { handle->instance(); }), "Cannot access Alpha instance after disposal.");
    // Here the binding is live and the handle is disposed. ADisposedBindingCannotBind checks the
    // reverse, and both give the same message.
    EXPECT_EQ(viewModelErrorOf([&] { handle->bind(screen); }), "Cannot bind a disposed owner or instance.");
}

// The handle stays live through the hold of `screen`, so the refusal can come from the disposed
// binding alone.
TEST_F(ViewModelStore, ADisposedBindingCannotBind) {
    ViewModelBinding screen(nullptr);
    AutoDisposeInstanceController holder(screen);
    const auto handle = holder.getHandle(factoryFor(spec<Alpha>(QStringLiteral("held"))));
    ViewModelBinding gone(nullptr);
    gone.dispose();
    EXPECT_EQ(viewModelErrorOf([&] { handle->bind(gone); }), "Cannot bind a disposed owner or instance.");
    holder.dispose();
}

TEST_F(ViewModelStore, AStoreEmptiedWhileBuildingRefusesTheNewInstance) {
    // Reading and releasing another instance of the same type empties the store, which is then dropped.
    const auto emptyTheStore = [](Probe&) {
        // `passing` is the sole holder of its Alpha and goes out of scope when this function
        // returns. That empties the Alpha store while the outer Alpha is still being made. Its own
        // key keeps this from counting as circular construction.
        ViewModelBinding passing(nullptr);
        passing.read(spec<Alpha>(QStringLiteral("passing")));
    };
    const QString tail =
        QStringLiteral(" (for example by ViewModel.reset()). The new instance was disposed and was not cached.");

    ViewModelBinding screen(nullptr);
    // The function runs as Alpha's init, so the store is lost while the builder is still running,
    // and the message names that phase.
    EXPECT_EQ(
        viewModelErrorOf([&] { screen.read(spec<Alpha>(QStringLiteral("late"), emptyTheStore)); }),
        QStringLiteral("Cannot create Alpha because its Store was disposed while the factory builder was running") +
            tail);
    // One disposal is the "passing" Alpha, the other is the new instance that was refused.
    EXPECT_EQ(journal().filter(QStringLiteral("dispose")), QStringList({"Alpha dispose", "Alpha dispose"}));

    // Cleared so that the count below covers the second attempt alone.
    journal().clear();
    const ViewModelSpec<Alpha> emptiedOnCreate(
        [&] {
            auto alpha = std::make_unique<Alpha>();
            // Set after the constructor has finished, so it runs from onCreate. The builder has
            // returned by then, which gives the second message, about instance creation.
            alpha->whenCreated = emptyTheStore;
            return alpha;
        },
        QStringLiteral("later"));
    EXPECT_EQ(viewModelErrorOf([&] { screen.read(emptiedOnCreate); }),
              QStringLiteral("Cannot create Alpha because its Store was disposed while instance creation was in "
                             "progress") +
                  tail);
    EXPECT_EQ(journal().filter(QStringLiteral("dispose")), QStringList({"Alpha dispose", "Alpha dispose"}));

    // Nothing of either attempt is left: the next read builds normally.
    EXPECT_FALSE(screen.read(spec<Alpha>(QStringLiteral("late")))->isDisposed());
}

// In each round the observer and the view model both throw in the same step. The read must still
// succeed and the teardown must still run, with each failure reported on its own.
TEST_F(ViewModelStore, HookFailuresAreReportedAndChangeNothingElse) {
    // The observer returns at once while this is off, so without it neither its failures nor its
    // onDispose entries would appear.
    observerJournaling = true;
    for (const QString& step : {QStringLiteral("onCreate"), QStringLiteral("onBind"), QStringLiteral("onUnbind")}) {
        SCOPED_TRACE(step.toStdString());
        observerFailIn = {step};
        // Calling reports() also marks the failures as looked at, without which TearDown would
        // fail the test for them.
        reports().clear();
        {
            // The block ends the screen's life before the reports are counted, because onUnbind
            // fails during that release. It also frees the key "hooks", so the next round builds a
            // new Alpha with its own failing step.
            ViewModelBinding screen(nullptr);
            const ViewModelSpec<Alpha> failing(
                [&] {
                    auto alpha = std::make_unique<Alpha>();
                    alpha->failIn = {step};
                    return alpha;
                },
                QStringLiteral("hooks"));
            EXPECT_FALSE(screen.read(failing)->isDisposed());
        }
        // An assertion that stops the test, since the lines below index both entries.
        ASSERT_EQ(reports().size(), 2u);
        // The order is fixed: the observer's failure is reported before the view model's own. For
        // "onBind" the contexts are "Lifecycle observer onBind error" and then "Alpha onBind
        // error".
        EXPECT_EQ(reports()[0].context, QStringLiteral("Lifecycle observer ") + step + QStringLiteral(" error"));
        EXPECT_EQ(reports()[1].context, QStringLiteral("Alpha ") + step + QStringLiteral(" error"));
        EXPECT_EQ(reports()[0].type, ErrorType::lifecycle);
        EXPECT_EQ(reports()[1].type, ErrorType::lifecycle);
    }
    // Each view model was still torn down in full.
    EXPECT_EQ(journal().filter(QStringLiteral("observer onDispose")).size(), 3);
}

}  // namespace
}  // namespace tl::test
