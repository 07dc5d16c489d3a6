// Dependency bindings: holding, passing ownership on, and refusing cycles.
#include "tests/core/view_model/test_view_models.h"

#include "app/core/view_model/auto_dispose_instance_controller.h"
#include "app/core/view_model/instance_handle.h"

#include <QPointer>

#include <stdexcept>

namespace tl::test {
namespace {

using DependencyBindings = ViewModelTest;

// Alpha "a" reads Beta "b" while it is built.
struct ServiceChain {
    int betaBuilds = 0;
    ViewModelSpec<Beta> beta{[this] {
                                 ++betaBuilds;
                                 return std::make_unique<Beta>();
                             },
                             QStringLiteral("b")};
    ViewModelSpec<Alpha> alpha{
        [this] { return std::make_unique<Alpha>([this](Probe& self) { self.dependencyBinding().read(beta); }); },
        QStringLiteral("a")};
};

// The handle of a keyed spec, as one more holder sees it.
template <typename T>
std::shared_ptr<InstanceHandle> handleOf(AutoDisposeInstanceController& holder, const ViewModelSpec<T>& viewModelSpec) {
    return holder.getHandle(factoryFor(viewModelSpec));
}

TEST_F(DependencyBindings, OwnershipPassesThroughAndIsWithdrawnInOrder) {
    ServiceChain chain;
    auto screen = std::make_unique<ViewModelBinding>(nullptr);
    Alpha* alpha = screen->read(chain.alpha);
    const QString screenId = screen->id();
    const QString alphaBindingId = alpha->dependencyBinding().id();
    EXPECT_TRUE(alphaBindingId.startsWith(QStringLiteral("DependencyBinding#")));

    ViewModelBinding observer(nullptr);
    AutoDisposeInstanceController peek(observer);
    const auto betaHandle = handleOf(peek, chain.beta);
    auto* beta = static_cast<Beta*>(betaHandle->instance());
    EXPECT_EQ(betaHandle->bindingIds(), QStringList({alphaBindingId, screenId, observer.id()}));

    // A second screen reads Alpha: Beta gains its id without being built again.
    auto second = std::make_unique<ViewModelBinding>(nullptr);
    second->read(chain.alpha);
    EXPECT_EQ(betaHandle->bindingIds(), QStringList({alphaBindingId, screenId, observer.id(), second->id()}));
    EXPECT_EQ(chain.betaBuilds, 1);

    // The second screen goes while Alpha stays: Beta no longer names it.
    second.reset();
    EXPECT_EQ(betaHandle->bindingIds(), QStringList({alphaBindingId, screenId, observer.id()}));
    peek.dispose();
    beta->unboundIds.clear();
    screen.reset();  // Alpha goes, then Beta; Beta loses the screen's id before Alpha's binding id
    EXPECT_TRUE(alpha->isDisposed());
    EXPECT_TRUE(beta->isDisposed());
    EXPECT_EQ(beta->unboundIds, QStringList({screenId, alphaBindingId}));
}

TEST_F(DependencyBindings, ARecycledDependencyNotifiesItsReader) {
    ServiceChain chain;
    CountingBinding screen;
    Alpha* alpha = screen.binding.watch(chain.alpha);
    ViewModelBinding observer(nullptr);
    AutoDisposeInstanceController peek(observer);
    handleOf(peek, chain.beta)->recycle();
    EXPECT_EQ(screen.rebuilds, 1);  // through Alpha's notification
    EXPECT_FALSE(alpha->isDisposed());
    // Alpha let go of it: reading it again builds a new one.
    alpha->dependencyBinding().read(chain.beta);
    EXPECT_EQ(chain.betaBuilds, 2);
}

TEST_F(DependencyBindings, ReadingItselfIsACycle) {
    ViewModelBinding screen(nullptr);
    const auto selfSpec = spec<Alpha>("self");
    Alpha* alpha = screen.read(selfSpec);
    EXPECT_EQ(viewModelErrorOf([&] { alpha->dependencyBinding().read(selfSpec); }),
              "Circular ViewModel dependency detected: Alpha -> Alpha.");
    EXPECT_FALSE(alpha->isDisposed());
}

TEST_F(DependencyBindings, ReadingAViewModelThatDependsOnTheReaderIsACycle) {
    ViewModelBinding screen(nullptr);
    const auto alphaSpec = spec<Alpha>("a");
    const auto betaSpec = spec<Beta>("b", [alphaSpec](Probe& self) { self.dependencyBinding().read(alphaSpec); });
    Alpha* alpha = screen.read(alphaSpec);
    Beta* beta = screen.read(betaSpec);  // B already read A
    EXPECT_EQ(viewModelErrorOf([&] { alpha->dependencyBinding().read(betaSpec); }),
              "Circular ViewModel dependency detected: Alpha -> Beta.");
    EXPECT_FALSE(beta->isDisposed());
    EXPECT_EQ(screen.read(betaSpec), beta);

    // Built by the refused read itself (it read A while it was built): it is torn down again.
    const auto gammaSpec = spec<Gamma>("c", [alphaSpec](Probe& self) { self.dependencyBinding().read(alphaSpec); });
    journal().clear();
    EXPECT_EQ(viewModelErrorOf([&] { alpha->dependencyBinding().read(gammaSpec); }),
              "Circular ViewModel dependency detected: Alpha -> Gamma.");
    EXPECT_TRUE(journal().contains("Gamma dispose"));
    EXPECT_FALSE(alpha->isDisposed());
}

TEST_F(DependencyBindings, ADiamondIsNoCycle) {
    ViewModelBinding screen(nullptr);
    const auto d = spec<Delta>("d");
    const auto b = spec<Beta>("b", [d](Probe& self) { self.dependencyBinding().read(d); });
    const auto c = spec<Gamma>("c", [d](Probe& self) { self.dependencyBinding().read(d); });
    Alpha* a = screen.read(spec<Alpha>("a", [&](Probe& self) {
        self.dependencyBinding().read(b);
        self.dependencyBinding().read(c);
    }));
    EXPECT_NE(a->dependencyBinding().read(d), nullptr);
}

TEST_F(DependencyBindings, AFailedBuildReleasesWhatItRead) {
    ServiceChain chain;
    const ViewModelSpec<Alpha> failing(
        [&] {
            auto alpha = std::make_unique<Alpha>([&](Probe& self) { self.dependencyBinding().read(chain.beta); });
            throw std::runtime_error("builder broke after reading");
            return alpha;
        },
        QStringLiteral("failing"));
    ViewModelBinding screen(nullptr);
    EXPECT_THROW(screen.read(failing), std::runtime_error);
    EXPECT_TRUE(journal().contains("Beta dispose"));
    // Beta is gone with it: a new read builds it again.
    screen.read(chain.beta);
    EXPECT_EQ(chain.betaBuilds, 2);
}

TEST_F(DependencyBindings, AGapInOwnerNoticesResynchronises) {
    ServiceChain chain;
    ViewModelBinding screen(nullptr);
    Alpha* alpha = screen.read(chain.alpha);
    ViewModelBinding observer(nullptr);
    AutoDisposeInstanceController peek(observer);
    const auto betaHandle = handleOf(peek, chain.beta);

    // A change whose notice is never delivered, then one that is: the dependency binding sees a gap.
    ViewModelBinding unnoticed(nullptr);
    const RefHandler::Notice dropped = alpha->refHandler().addOwner(unnoticed);
    ViewModelBinding later(nullptr);
    AutoDisposeInstanceController laterHolder(later);
    handleOf(laterHolder, chain.alpha);
    EXPECT_TRUE(betaHandle->bindingIds().contains(unnoticed.id()));
    EXPECT_TRUE(betaHandle->bindingIds().contains(later.id()));

    if (const RefHandler::Notice notice = alpha->refHandler().removeOwner(unnoticed)) notice();
    EXPECT_FALSE(betaHandle->bindingIds().contains(unnoticed.id()));
    laterHolder.dispose();
    EXPECT_FALSE(betaHandle->bindingIds().contains(later.id()));
    peek.dispose();
}

}  // namespace
}  // namespace tl::test
