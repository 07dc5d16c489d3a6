/*
 * Finds or builds the handle for a key and binds it to whoever asked. A new instance goes through
 * the builder, gets a handle, is recorded and only then bound; a listener on the handle later
 * takes its entry out and reports when the store is empty. Builders and bind callbacks run outside
 * code that may dispose the store midway, so disposed_ is checked again after each stage of
 * construction.
 */
#include "app/core/view_model/store.h"

#include "app/core/view_model/construction_scope.h"
#include "app/core/view_model/instance_handle.h"
#include "app/core/view_model/view_model.h"
#include "app/core/view_model/view_model_type.h"

namespace tl {

Store::Store(const ViewModelType& type, std::function<void()> onEmpty) : type_(type), onEmpty_(std::move(onEmpty)) {}

std::shared_ptr<InstanceHandle> Store::create(const InstanceFactory& factory, const BindCallback& bind) {
    // Holds the store until the call returns, even if the builder or bind drops the last other
    // reference to it.
    const auto keepAlive = shared_from_this();
    if (disposed_) throw ViewModelError(QStringLiteral("Store<") + type_.name + QStringLiteral("> has been disposed."));
    const InstanceKey key = factory.arg.key ? *factory.arg.key : InstanceKey(UnkeyedKey());
    const InstanceArg arg = factory.arg.copyWith(key);

    // An existing handle is only bound: the builder does not run, and the request's argument is
    // not used.
    if (const auto it = handles_.find(key); it != handles_.end()) {
        const std::shared_ptr<InstanceHandle> handle = it->second.handle;
        bind(handle);
        return handle;
    }
    if (!factory.builder) throw ViewModelError(type_.name + QStringLiteral(" factory == null and cache is null"));

    const std::shared_ptr<InstanceHandle> handle =
        constructViewModel(type_, key, std::holds_alternative<UnkeyedKey>(key), [&] { return build(factory, arg); });

    // The handle is not in handles_ yet, so the store's own disposal could not reach it and it has
    // to be disposed here.
    if (disposed_) {
        handle->dispose();
        throw ViewModelError(QStringLiteral("Cannot create ") + type_.name +
                             QStringLiteral(" because its Store was disposed while instance creation was in progress "
                                            "(for example by ViewModel.reset()). The new instance was disposed and was "
                                            "not cached."));
    }
    // Recorded before binding, so that a handle that goes away during bind is already listened to
    // and its entry gets removed.
    record(key, handle);
    try {
        bind(handle);
    } catch (...) {
        // A failed bind may still have left a holder on the handle; it is recycled only when no
        // binding id remains.
        if (!handle->isDisposed() && handle->bindingIds().isEmpty()) handle->recycle();
        throw;
    }
    return handle;
}

std::shared_ptr<InstanceHandle> Store::build(const InstanceFactory& factory, const InstanceArg& arg) {
    std::unique_ptr<ViewModel> viewModel = factory.builder();
    Q_ASSERT(viewModel);
    if (disposed_) {
        // No handle exists to tear the view model down, so the store does it. Ownership is
        // released first because teardown ends in deleteLater, and the unique_ptr would delete the
        // object a second time.
        ViewModel* untracked = viewModel.release();
        guardViewModelStep(
            ErrorType::dispose,
            QStringLiteral("Untracked ") + untracked->typeName() + QStringLiteral(" instance dispose error"),
            [&] { untracked->teardown(arg); });
        throw ViewModelError(QStringLiteral("Cannot create ") + type_.name +
                             QStringLiteral(" because its Store was disposed while the factory builder was running "
                                            "(for example by ViewModel.reset()). The new instance was disposed and was "
                                            "not cached."));
    }
    return InstanceHandle::create(type_, arg, nextIndex_++, viewModel.release());
}

void Store::record(const InstanceKey& key, const std::shared_ptr<InstanceHandle>& handle) {
    // The listener captures weak pointers: the store owns the handle, so strong ones would form a
    // cycle that keeps both alive.
    Remover stopListening =
        handle->addListener([weakStore = weak_from_this(), key, weakHandle = std::weak_ptr<InstanceHandle>(handle)] {
            if (const auto store = weakStore.lock()) store->onHandleGone(key, weakHandle.lock());
        });
    handles_[key] = Entry{handle, std::move(stopListening)};
}

void Store::onHandleGone(const InstanceKey& key, const std::shared_ptr<InstanceHandle>& handle) {
    const auto keepAlive = shared_from_this();
    // The handle is compared as well as the key, so a late call from an old handle leaves a newer
    // entry under the same key alone.
    if (const auto it = handles_.find(key); it != handles_.end() && it->second.handle == handle) {
        // Moved out first, because erasing the entry destroys the remover stored in it.
        const Remover stopListening = std::move(it->second.stopListening);
        handles_.erase(it);
        stopListening();
    }
    if (handles_.empty()) onEmpty_();
}

void Store::dispose() {
    if (disposed_) return;
    // Set before any handle is disposed, so that a create call made during disposal throws instead
    // of adding an entry.
    disposed_ = true;
    std::vector<std::shared_ptr<InstanceHandle>> snapshot;
    // Disposes from a copy, since onHandleGone can erase from handles_ during the loop.
    for (const auto& [key, entry] : handles_) snapshot.push_back(entry.handle);
    for (const auto& handle : snapshot)
        guardViewModelStep(ErrorType::dispose,
                           QStringLiteral("Store<") + type_.name + QStringLiteral("> handle dispose error"),
                           [&] { handle->dispose(); });
    handles_.clear();
}

}  // namespace tl
