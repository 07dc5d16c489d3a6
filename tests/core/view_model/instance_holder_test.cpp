// Instance holders and owner tracking.
#include "tests/core/view_model/test_view_models.h"

#include "app/core/view_model/auto_dispose_instance_controller.h"
#include "app/core/view_model/instance_handle.h"

#include <stdexcept>
#include <tuple>

namespace tl::test {
namespace {

using InstanceHolder = ViewModelTest;
using OwnerTracking = ViewModelTest;

// A screen binding whose bind follow-up lets go of the handle it is binding.
class ReleasingBinding : public ViewModelBinding {
public:
    ReleasingBinding() : ViewModelBinding(nullptr) {}

protected:
    std::function<void()> onInstanceBound(const std::shared_ptr<InstanceHandle>& handle, ViewModel&) override {
        // The unbind sits in the returned function, so it happens when the follow-up runs and not
        // while onInstanceBound is called. The captured pointer keeps the handle object alive
        // until then.
        return [this, handle] { handle->unbind(*this); };
    }
};

TEST_F(InstanceHolder, HoldsAHandleOnce) {
    ViewModelBinding screen(nullptr);
    AutoDisposeInstanceController holder(screen);
    const auto handle = holder.getHandle(factoryFor(spec<Alpha>("once")));
    auto* alpha = static_cast<Alpha*>(handle->instance());
    // Building Alpha may already have written entries; clearing them lets the check below see only
    // what the repeated requests cause.
    journal().clear();

    // A handle that is already held gives nullopt. The next call passes a freshly made spec and
    // still finds the same handle, so the lookup does not depend on which spec object is used.
    EXPECT_EQ(holder.bind(handle), std::nullopt);
    EXPECT_EQ(holder.getHandle(factoryFor(spec<Alpha>("once"))), handle);
    EXPECT_TRUE(journal().isEmpty());  // no hook ran again
    EXPECT_EQ(handle->bindingIds(), QStringList({screen.id()}));
    EXPECT_EQ(alpha->refHandler().liveBindings(), std::vector<ViewModelBinding*>({&screen}));

    // Holds are not counted: the handle was requested three times, yet one release disposes Alpha.
    // The local pointer to the handle does not prevent that, because disposal follows the
    // bindings.
    holder.release(handle);
    EXPECT_TRUE(alpha->isDisposed());
}

TEST_F(InstanceHolder, DisposalReleasesInBindOrderAndGoesOnAfterAFailure) {
    ViewModelBinding screen(nullptr);
    AutoDisposeInstanceController holder(screen);
    holder.getHandle(factoryFor(spec<Alpha>("a")));
    const auto b = holder.getHandle(factoryFor(spec<Beta>("b")));
    // Gamma is bound after the handle that will fail, so its disposal shows that the loop carried
    // on.
    holder.getHandle(factoryFor(spec<Gamma>("c")));
    // A listener of B's handle that throws when the handle goes away.
    b->addListener([] { throw std::runtime_error("release broke"); });
    journal().clear();

    holder.dispose();
    // The filter leaves out the entries of other hooks. The order is that of binding, not the
    // reverse.
    EXPECT_EQ(journal().filter(QStringLiteral("dispose")),
              QStringList({"Alpha dispose", "Beta dispose", "Gamma dispose"}));
    EXPECT_TRUE(b->isDisposed());  // torn down although its notification failed
    // The exception does not leave dispose(); it becomes exactly one report.
    EXPECT_EQ(contexts(), QStringList({"AutoDisposeInstanceController dispose error"}));
    EXPECT_EQ(reports()[0].type, ErrorType::dispose);
    EXPECT_EQ(reports()[0].error, "release broke");

    // The disposed holder refuses even a key that it held before.
    EXPECT_EQ(viewModelErrorOf([&] { holder.getHandle(factoryFor(spec<Alpha>("a"))); }),
              "AutoDisposeInstanceController.getHandle() called after dispose.");
}

TEST_F(InstanceHolder, AHeldHandleThatGoesAwayAsksTheBindingOnce) {
    CountingBinding screen;
    AutoDisposeInstanceController holder(screen.binding);
    const auto handle = holder.getHandle(factoryFor(spec<Alpha>("going")));
    // Recycling ends the handle while the holder still has it. The holder passes this on to its
    // binding, which counts it as one rebuild request.
    handle->recycle();
    EXPECT_EQ(screen.rebuilds, 1);
    // The holder let go of it: nothing is left to release.
    holder.dispose();
    // An empty list means that the later dispose() did not stumble over the handle that was
    // already gone.
    EXPECT_TRUE(contexts().isEmpty());
}

TEST_F(InstanceHolder, MisuseThrowsTheFixedMessages) {
    ViewModelBinding screen(nullptr);
    AutoDisposeInstanceController holder(screen);
    InstanceFactory untyped = factoryFor(spec<Alpha>("untyped"));
    // Only the type is replaced; the builder would still make an Alpha. The refusal therefore
    // rests on the declared type.
    untyped.type = &ViewModelType::of<ViewModel>();
    EXPECT_EQ(viewModelErrorOf([&] { holder.getHandle(untyped); }), "T must extends ViewModel");

    InstanceFactory lookup = factoryFor(spec<Alpha>("never-built"));
    // Without a builder a factory can only find an existing instance, and nothing was built under
    // this key.
    lookup.builder = nullptr;
    EXPECT_EQ(viewModelErrorOf([&] { holder.getHandle(lookup); }), "Alpha factory == null and cache is null");

    const auto handle = holder.getHandle(factoryFor(spec<Alpha>("recycled")));
    // The local pointer keeps the handle object reachable after the recycle, so that binding it
    // again can be tried.
    handle->recycle();
    EXPECT_EQ(viewModelErrorOf([&] { holder.bind(handle); }),
              "Cannot resolve an instance for a disposed binding or while the instance is being recycled.");

    // Another binding keeps the handle alive while the releasing one loses its own hold during the bind.
    const auto shared = holder.getHandle(factoryFor(spec<Alpha>("shared")));
    ReleasingBinding releasing;
    AutoDisposeInstanceController releasingHolder(releasing);
    // The second holder finds the shared handle and binds it, then the follow-up takes that hold
    // away. The holder notices and throws instead of returning a handle it no longer owns.
    EXPECT_EQ(viewModelErrorOf([&] { releasingHolder.getHandle(factoryFor(spec<Alpha>("shared"))); }),
              "Ownership was released while binding an instance.");
    // The failed bind left the handle as it was.
    EXPECT_EQ(shared->bindingIds(), QStringList({screen.id()}));
    EXPECT_FALSE(shared->isDisposed());
    releasingHolder.dispose();
    holder.dispose();
}

TEST_F(OwnerTracking, NoticesComeOnlyForAFirstAndALastOwnerObject) {
    // The model is made directly, not through a binding, so it starts without owners and its first
    // notice has version 1.
    Alpha model;
    ViewModelBinding binding(nullptr);
    std::vector<std::tuple<int, ViewModelBinding*, bool>> notices;
    model.refHandler().addListener(
        [&](int version, ViewModelBinding* who, bool bound) { notices.emplace_back(version, who, bound); });
    RefHandler& refs = model.refHandler();

    // Adding or removing an owner only returns the notice; listeners hear of it when the caller
    // runs it. An empty notice means there is nothing to tell, and the returned bool records which
    // case it was.
    const auto deliver = [](const RefHandler::Notice& notice) {
        if (notice) notice();
        return static_cast<bool>(notice);
    };
    EXPECT_TRUE(deliver(refs.addOwner(binding)));
    EXPECT_FALSE(deliver(refs.addOwner(binding)));      // the same owner object again
    // The second argument tells owner objects of one binding apart. The binding already counts as
    // an owner, so one more object under it changes nothing for listeners, and neither does
    // removing it.
    EXPECT_FALSE(deliver(refs.addOwner(binding, 42)));  // a second owner object
    EXPECT_FALSE(deliver(refs.removeOwner(binding, 42)));
    EXPECT_FALSE(deliver(refs.removeOwner(binding, 7)));  // never an owner
    // One removal is enough although the same owner was added twice, since the repeat was not
    // counted.
    EXPECT_TRUE(deliver(refs.removeOwner(binding)));
    // Calls without a notice use up no version: six calls leave just versions 1 and 2.
    EXPECT_EQ(notices,
              (std::vector<std::tuple<int, ViewModelBinding*, bool>>{{1, &binding, true}, {2, &binding, false}}));
}

TEST_F(OwnerTracking, AnOvertakenNoticeIsDropped) {
    Alpha model;
    ViewModelBinding first(nullptr);
    ViewModelBinding second(nullptr);
    std::vector<int> versions;
    model.refHandler().addListener([&](int version, ViewModelBinding*, bool) { versions.push_back(version); });

    // Both owners are recorded at once, as versions 1 and 2, before any notice runs.
    const RefHandler::Notice older = model.refHandler().addOwner(first);
    const RefHandler::Notice newer = model.refHandler().addOwner(second);
    // Version 2 already exists, so the notice for version 1 is dropped. A listener therefore sees
    // a gap and has to read the live bindings to learn about the first owner.
    older();
    EXPECT_TRUE(versions.empty());
    newer();
    EXPECT_EQ(versions, std::vector<int>({2}));
    EXPECT_EQ(model.refHandler().liveBindings(), std::vector<ViewModelBinding*>({&first, &second}));
    // Disposing the binding takes it off the live list without a removeOwner call here.
    second.dispose();
    EXPECT_EQ(model.refHandler().liveBindings(), std::vector<ViewModelBinding*>({&first}));
}

TEST_F(OwnerTracking, DuringConstructionTheCreatingBindingIsTheInitialOwner) {
    ViewModelBinding screen(nullptr);
    std::vector<ViewModelBinding*> initial;
    std::function<void()> later;
    screen.read(spec<Alpha>("constructed", [&](Probe& self) {
        initial = self.refHandler().initialOwners();
        // The wrapper remembers the binding that is current now and puts it back while the
        // function runs. Unwrapped, the later call would record null, as the check after the read
        // shows.
        later = captureCreatingBinding([&] { initial.push_back(ViewModelBinding::creatingBinding()); });
    }));
    EXPECT_EQ(initial, std::vector<ViewModelBinding*>({&screen}));
    EXPECT_EQ(ViewModelBinding::creatingBinding(), nullptr);
    // Work scheduled during the request still sees the binding that made it.
    later();
    EXPECT_EQ(initial, std::vector<ViewModelBinding*>({&screen, &screen}));
    // The wrapper also restores the previous state, so the binding does not leak into later work.
    EXPECT_EQ(ViewModelBinding::creatingBinding(), nullptr);
}

}  // namespace
}  // namespace tl::test
