/*
 * Ties a binding to the instances it uses. getHandle asks the store of the factory's type for a
 * handle and passes bind along as a callback; bind records the hold, adds a listener and takes
 * ownership, and release undoes all three. Hooks and handle calls can re-enter this class, so bind
 * rechecks its records along the way and release drops its records first.
 */
#include "app/core/view_model/auto_dispose_instance_controller.h"

#include "app/core/view_model/instance_handle.h"
#include "app/core/view_model/instance_manager.h"
#include "app/core/view_model/store.h"
#include "app/core/view_model/view_model_binding.h"

#include <algorithm>

namespace tl {

AutoDisposeInstanceController::AutoDisposeInstanceController(ViewModelBinding& binding) : binding_(binding) {}

std::shared_ptr<InstanceHandle> AutoDisposeInstanceController::getHandle(const InstanceFactory& factory) {
    if (disposed_)
        throw ViewModelError(QStringLiteral("AutoDisposeInstanceController.getHandle() called after dispose."));
    if (!factory.type || factory.type->id == std::type_index(typeid(ViewModel)))
        throw ViewModelError(QStringLiteral("T must extends ViewModel"));
    const InstanceFactory request = factory.copyWith(factory.arg.copyWith(std::nullopt, binding_.id()));
    return InstanceManager::instance()
        .storeFor(*factory.type)
        ->create(request, [this](const std::shared_ptr<InstanceHandle>& handle) { bind(handle); });
}

void AutoDisposeInstanceController::checkUsable(const InstanceHandle& handle) const {
    if (disposed_ || binding_.isDisposed() || handle.isDisposed() || handle.isDisposing())
        throw ViewModelError(QStringLiteral(
            "Cannot resolve an instance for a disposed binding or while the instance is being recycled."));
}

bool AutoDisposeInstanceController::isCurrentListener(const InstanceHandle* handle, const Listener& listener) const {
    const Held* held = handleListeners_.find(handle);
    return held && held->listener == listener;
}

std::optional<Listener> AutoDisposeInstanceController::bind(std::shared_ptr<InstanceHandle> handle) {
    checkUsable(*handle);
    const bool held = handleListeners_.contains(handle.get());
    if (held) return std::nullopt;
    // This hook may throw to refuse the instance, as DependencyBinding does on a cycle; nothing is
    // recorded yet, so there is nothing to undo.
    binding_.onInstanceResolved(handle, *handle->instance());
    // The hook may have led to the same handle being bound already; going on would record it
    // twice.
    if (handleListeners_.contains(handle.get())) return std::nullopt;
    const std::function<void()> followUp = binding_.onInstanceBound(handle, *handle->instance());

    heldHandles_.push_back(handle);
    // The listener refers to the handle weakly, so it does not keep it alive. After the release
    // the binding reference is tested first: when the binding is gone, the && stops before
    // disposed_ is read through this.
    const Listener listener([this, binding = binding_.ref(), weakHandle = std::weak_ptr<InstanceHandle>(handle)] {
        guardViewModelStep(ErrorType::listener, QStringLiteral("AutoDisposeInstanceController handle listener error"),
                           [&] {
                               if (const auto gone = weakHandle.lock()) release(gone);
                               // Releasing can run owner code; the binding may have gone meanwhile.
                               if (binding.get() && !disposed_) binding_.onInstanceChanged();
                           });
    });
    handleListeners_[handle.get()] = Held{listener, handle->addListener(listener)};

    try {
        handle->bind(binding_);
        // A handle released and bound again during handle->bind() carries a newer listener with
        // another identity; this call then neither runs its follow-up nor, on failure, releases
        // the newer hold.
        if (isCurrentListener(handle.get(), listener) && followUp) followUp();
        checkUsable(*handle);
        if (!handle->hasDefaultOwner(binding_.id()))
            throw ViewModelError(QStringLiteral("Ownership was released while binding an instance."));
        return listener;
    } catch (...) {
        if (isCurrentListener(handle.get(), listener)) release(handle);
        throw;
    }
}

// The handle comes by value so that it outlives its removal from heldHandles_. Removing it first
// makes a nested release of the same handle return at once. The hook sees the view model before
// ownership ends; its follow-up runs afterwards.
void AutoDisposeInstanceController::release(std::shared_ptr<InstanceHandle> handle) {
    const auto it = std::find(heldHandles_.begin(), heldHandles_.end(), handle);
    if (it == heldHandles_.end()) return;
    heldHandles_.erase(it);
    if (std::optional<Held> held = handleListeners_.take(handle.get())) held->remover();

    std::function<void()> followUp;
    if (!handle->isDisposed())
        if (ViewModel* viewModel = handle->instanceOrNull()) followUp = binding_.onInstanceReleased(handle, *viewModel);
    handle->unbind(binding_);
    if (followUp) followUp();
}

void AutoDisposeInstanceController::dispose() {
    if (disposed_) return;
    disposed_ = true;
    // release() erases from heldHandles_, so the loop walks a copy. disposed_ is already set, so
    // code run by a release cannot bind a new handle here.
    for (const auto& handle : std::vector(heldHandles_))
        guardViewModelStep(ErrorType::dispose, QStringLiteral("AutoDisposeInstanceController dispose error"),
                           [&] { release(handle); });
    handleListeners_.clear();
    heldHandles_.clear();
}

}  // namespace tl
