#pragma once

#include "app/core/view_model/binding_ref.h"
#include "app/core/view_model/callback_handle.h"
#include "app/core/view_model/instance_arg.h"
#include "app/core/view_model/ordered_map.h"
#include "app/core/view_model/view_model.h"
#include "app/core/view_model/view_model_spec.h"
#include "app/core/view_model/view_model_type.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <typeindex>
#include <vector>

namespace tl {

class AutoDisposeInstanceController;
class InstanceHandle;
class PauseAwareController;
class PauseProvider;
class ViewModelBinding;

// A callback added to a view model with watchProvider, ended when its binding lets go of the view model.
struct ListenSubscription {
    ViewModel* viewModel = nullptr;
    Remover remover;
    bool ended = false;
};

// Reads the view model of `spec` through `binding` without watching it, and calls `callback` on each of its
// notifications until the binding lets go of it.
template <typename T>
T* watchProvider(ViewModelBinding& binding, const ViewModelSpec<T>& spec, Listener callback);

// The handle through which a screen (or, as DependencyBinding, a view model) reads view models. It holds
// every view model it read until it is disposed. A screen binding asks its owner to rebuild when a watched
// view model notifies: at most once per notify batch, never while paused, and once on resume when an
// update was missed. Runs on the UI thread only.
class ViewModelBinding {
public:
    // `rebuildCallback` asks the owner to rebuild.
    explicit ViewModelBinding(std::function<void()> rebuildCallback);
    virtual ~ViewModelBinding();
    ViewModelBinding(const ViewModelBinding&) = delete;
    ViewModelBinding& operator=(const ViewModelBinding&) = delete;

    // The view model that `spec` describes, without watching it.
    template <typename T>
    T* read(const ViewModelSpec<T>& spec) {
        return static_cast<T*>(get(ViewModelType::of<T>(), spec.viewModelBuilder(), spec.key(), false));
    }
    // The view model that `spec` describes, watched: its notifications ask the owner to rebuild.
    template <typename T>
    T* watch(const ViewModelSpec<T>& spec) {
        return static_cast<T*>(get(ViewModelType::of<T>(), spec.viewModelBuilder(), spec.key(), true));
    }
    // Watches a view model; watching it again changes nothing.
    void listenTo(ViewModel& viewModel);
    void addPauseProvider(PauseProvider& provider);
    virtual void dispose();
    virtual bool isDisposed() const { return disposed_; }

    // "<type name>#<number>": how handles name this binding.
    const QString& id() const;
    quint64 number() const { return number_; }
    BindingRef ref() const { return BindingRef(number_, alive_); }
    virtual QString typeName() const { return QStringLiteral("ViewModelBinding"); }

    // The binding on whose behalf an instance is being made at this moment (see captureCreatingBinding).
    static ViewModelBinding* creatingBinding();

protected:
    friend class AutoDisposeInstanceController;
    template <typename T>
    friend T* watchProvider(ViewModelBinding&, const ViewModelSpec<T>&, Listener);

    ViewModel* get(const ViewModelType& type, const ViewModelBuilder& builder, const std::optional<QString>& key,
                   bool listen);

    // Hooks of the instance holder.
    virtual void onInstanceResolved(const std::shared_ptr<InstanceHandle>& handle, ViewModel& viewModel);
    virtual std::function<void()> onInstanceBound(const std::shared_ptr<InstanceHandle>& handle, ViewModel& viewModel);
    virtual std::function<void()> onInstanceReleased(const std::shared_ptr<InstanceHandle>& handle,
                                                     ViewModel& viewModel);
    virtual void onInstanceChanged();
    // Callbacks of the pause controller.
    virtual void onPause();
    virtual void onResume();

    // Stops watching the view model, forgets its cache entries and ends its listen subscriptions.
    void forget(const std::shared_ptr<InstanceHandle>& handle, ViewModel& viewModel);
    void clearMissedUpdate() { missedUpdate_ = false; }

private:
    struct CacheKey {
        std::type_index type;
        InstanceKey key;
        bool operator==(const CacheKey&) const = default;
    };

    void onViewModelNotified();
    bool isCachedHandleValid(const InstanceHandle& handle) const;
    void addListenSubscription(ViewModel& viewModel, Listener callback);
    PauseAwareController& pauseController();
    AutoDisposeInstanceController& instanceController();
    void rebuild();

    const quint64 number_;
    const std::shared_ptr<ViewModelBinding* const> alive_;
    mutable QString id_;
    bool disposed_ = false;
    std::unique_ptr<PauseAwareController> pauseController_;
    std::unique_ptr<AutoDisposeInstanceController> instanceController_;
    OrderedMap<ViewModel*, Remover> watchRemovers_;
    const UnkeyedKey unkeyedKey_;
    std::vector<std::shared_ptr<ListenSubscription>> listenSubscriptions_;
    OrderedMap<CacheKey, std::shared_ptr<InstanceHandle>> cache_;
    bool missedUpdate_ = false;
    std::function<void()> rebuildCallback_;
};

template <typename T>
T* watchProvider(ViewModelBinding& binding, const ViewModelSpec<T>& spec, Listener callback) {
    T* viewModel = binding.read(spec);
    binding.addListenSubscription(*viewModel, std::move(callback));
    return viewModel;
}

// Wraps work that runs later (posted to the event loop, a timer, a continuation) so that it sees the
// creating binding that is current now.
std::function<void()> captureCreatingBinding(std::function<void()> work);

}  // namespace tl
