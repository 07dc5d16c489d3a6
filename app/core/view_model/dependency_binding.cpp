/*
 * Holds the instances a view model reads and passes ownership of them on to the bindings that own
 * that view model. Each hold gets a token, and the bind and unbind of a passed-on ownership carry
 * the same token number. Changes of owners arrive through onOwnerChange, changes of dependencies
 * through the instance hooks. Binding and unbinding can run code that alters both lists, so the
 * loops walk copies and check again before they act.
 */
#include "app/core/view_model/dependency_binding.h"

#include "app/core/view_model/construction_scope.h"
#include "app/core/view_model/instance_handle.h"
#include "app/core/view_model/notify_batch.h"
#include "app/core/view_model/ref_handler.h"

#include <algorithm>

namespace tl {

// The owners known at the start are copied in, and later changes come through the listener. The
// cleanup holds a BindingRef and not this, since the binding may be gone by the time a failed
// construction runs it.
DependencyBinding::DependencyBinding(ViewModel& owner, std::function<void(ViewModel&)> ownerNotify,
                                     RefHandler& ownerRefHandler)
    : ViewModelBinding(nullptr), owner_(owner), ownerNotify_(std::move(ownerNotify)) {
    // A construction that fails releases what the new view model had read.
    ConstructionScope::registerCleanup([binding = ref()] {
        if (ViewModelBinding* alive = binding.get()) alive->dispose();
    });
    for (ViewModelBinding* binding : ownerRefHandler.initialOwners())
        if (!isOwnerBinding(*binding)) ownerBindings_.push_back(binding->ref());
    ownerListenerRemover_ = ownerRefHandler.addListener(
        [this](int version, ViewModelBinding* binding, bool bound) { onOwnerChange(version, binding, bound); });
}

DependencyBinding::~DependencyBinding() { DependencyBinding::dispose(); }

bool DependencyBinding::isOwnerBinding(const ViewModelBinding& binding) const {
    return std::find(ownerBindings_.begin(), ownerBindings_.end(), binding.ref()) != ownerBindings_.end();
}

void DependencyBinding::onInstanceResolved(const std::shared_ptr<InstanceHandle>&, ViewModel& viewModel) {
    bool cycle = &viewModel == &owner_;
    if (!cycle) {
        // If A already holds B and B now resolves A, the search from A's dependency binding finds
        // B, and the read is refused before it is recorded.
        if (const DependencyBinding* further = viewModel.existingDependencyBinding()) {
            QSet<quint64> visited;
            cycle = further->reaches(owner_, visited);
        }
    }
    if (cycle)
        throw ViewModelError(QStringLiteral("Circular ViewModel dependency detected: ") + owner_.typeName() +
                             QStringLiteral(" -> ") + viewModel.typeName() + QLatin1Char('.'));
}

bool DependencyBinding::reaches(const ViewModel& target, QSet<quint64>& visited) const {
    // visited holds binding numbers, so a binding reached by several paths is searched once and
    // the recursion ends.
    if (visited.contains(number())) return false;
    visited.insert(number());
    for (const auto& [handle, token] : dependencies_) {
        if (token->viewModel == &target) return true;
        const DependencyBinding* further = token->viewModel->existingDependencyBinding();
        if (further && further->reaches(target, visited)) return true;
    }
    return false;
}

std::function<void()> DependencyBinding::onInstanceBound(const std::shared_ptr<InstanceHandle>& handle,
                                                         ViewModel& viewModel) {
    const auto token = std::make_shared<DependencyToken>(DependencyToken{&viewModel, nextObjectNumber()});
    dependencies_[handle] = token;
    // Returned instead of run here: the controller calls it after this binding itself has been
    // bound to the handle.
    return [this, handle, token] {
        for (const BindingRef& ref : std::vector(ownerBindings_))
            if (ViewModelBinding* binding = ref.get()) passOwnership(handle, token, *binding);
    };
}

std::function<void()> DependencyBinding::onInstanceReleased(const std::shared_ptr<InstanceHandle>& handle,
                                                            ViewModel& viewModel) {
    // Taking the token out now makes passOwnership refuse it from here on. The owners are unbound
    // later, in the follow-up, after this binding's own unbind; they are copied because
    // ownerBindings_ may change before then.
    const std::optional<std::shared_ptr<DependencyToken>> token = dependencies_.take(handle);
    const std::vector<BindingRef> owners = ownerBindings_;
    forget(handle, viewModel);
    return [this, handle, token, owners, released = &viewModel] {
        if (token)
            for (const BindingRef& ref : owners)
                if (ViewModelBinding* binding = ref.get()) handle->unbind(*binding, (*token)->number);
        if (!isDisposed()) ownerNotify_(*released);
    };
}

void DependencyBinding::onInstanceChanged() { NotifyBatch::markRebuilt(*this); }

void DependencyBinding::onOwnerChange(int version, ViewModelBinding* binding, bool bound) {
    if (isDisposed()) return;
    const std::optional<int> previous = std::exchange(lastOwnerVersion_, version);
    // A single step is applied only when its version directly follows the last one seen: after 4,
    // version 5 is applied alone, while 7 means steps were missed and the full list is compared.
    if (binding && previous && *previous == version - 1) {
        // A binding lets go of the owner while it is disposed: its passed-on ownership is withdrawn
        // then too, or the dependencies would keep naming (and be held by) a binding that is gone.
        if (!bound)
            removeOwnerBinding(*binding);
        else if (!binding->isDisposed())
            addOwnerBinding(*binding);
        return;
    }
    resyncOwners(owner_.refHandler().liveBindings());
}

void DependencyBinding::addOwnerBinding(ViewModelBinding& binding) {
    if (isOwnerBinding(binding)) return;
    // The binding is listed before ownership is passed, because passOwnership refuses one that is
    // not in ownerBindings_.
    ownerBindings_.push_back(binding.ref());
    for (const auto& [handle, token] : dependencies_.snapshot()) passOwnership(handle, token, binding);
}

void DependencyBinding::removeOwnerBinding(ViewModelBinding& binding) {
    if (!isOwnerBinding(binding)) return;
    std::erase(ownerBindings_, binding.ref());
    for (const auto& [handle, token] : dependencies_.snapshot()) {
        // An unbind may lead to the binding becoming an owner again; going on would withdraw
        // ownership just passed to it.
        if (isOwnerBinding(binding)) return;
        handle->unbind(binding, token->number);
    }
}

void DependencyBinding::passOwnership(const std::shared_ptr<InstanceHandle>& handle,
                                      const std::shared_ptr<DependencyToken>& token, ViewModelBinding& binding) {
    if (isDisposed() || handle->isDisposed() || handle->isDisposing() || token->viewModel->isDisposed() ||
        binding.isDisposed())
        return;
    // A token that is no longer current belongs to a hold already released, perhaps replaced by a
    // newer one. Passing it on would add an ownership that the newer hold's release, with its own
    // number, does not name.
    const std::shared_ptr<DependencyToken>* current = dependencies_.find(handle);
    if (!current || *current != token || !isOwnerBinding(binding)) return;
    handle->bind(binding, token->number);
}

void DependencyBinding::resyncOwners(const std::vector<ViewModelBinding*>& bindings) {
    if (isDisposed()) return;
    std::vector<BindingRef> listed;
    for (ViewModelBinding* binding : bindings) listed.push_back(binding->ref());
    std::vector<BindingRef> removed;
    // With owners 1 and 2 and a list of 2 and 3, binding 1 is removed, 3 is added and 2 keeps what
    // it has. Both differences are taken before ownerBindings_ is replaced, since they compare
    // against the old list.
    for (const BindingRef& ref : ownerBindings_)
        if (std::find(listed.begin(), listed.end(), ref) == listed.end()) removed.push_back(ref);
    std::vector<ViewModelBinding*> added;
    for (ViewModelBinding* binding : bindings)
        if (!isOwnerBinding(*binding)) added.push_back(binding);
    ownerBindings_ = listed;

    for (const BindingRef& ref : removed) {
        ViewModelBinding* binding = ref.get();
        if (!binding) continue;
        for (const auto& [handle, token] : dependencies_.snapshot()) {
            if (isOwnerBinding(*binding)) break;
            handle->unbind(*binding, token->number);
        }
    }
    for (ViewModelBinding* binding : added)
        for (const auto& [handle, token] : dependencies_.snapshot()) passOwnership(handle, token, *binding);
}

void DependencyBinding::dispose() {
    if (ownDisposed_) return;
    ownDisposed_ = true;
    // The listener goes first, so that owner changes set off by the unbinding below are not
    // handled halfway through.
    if (ownerListenerRemover_) ownerListenerRemover_();
    const auto dependencies = dependencies_.snapshot();
    for (const BindingRef& ref : std::vector(ownerBindings_))
        if (ViewModelBinding* binding = ref.get())
            for (const auto& [handle, token] : dependencies) handle->unbind(*binding, token->number);
    // The passed-on ownerships were withdrawn above, so a release that runs from here on copies an
    // empty owner list and does not unbind them a second time.
    ownerBindings_.clear();
    ViewModelBinding::dispose();
    dependencies_.clear();
}

}  // namespace tl
