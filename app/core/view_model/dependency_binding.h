#pragma once

#include "app/core/view_model/view_model_binding.h"

#include <QSet>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tl {

class RefHandler;

// The owner object under which one dependency is held for the bindings that own the reading view model.
struct DependencyToken {
    ViewModel* viewModel = nullptr;
    quint64 number = 0;  // the owner key
};

// The binding through which a view model reads other view models (ViewModel::dependencyBinding). It holds
// what it read until its owner is torn down, passes ownership on (every binding that owns the owner also
// owns the owner's dependencies) and refuses a read that would close a cycle. It only reads: to follow a
// dependency's changes, use watchProvider through it.
class DependencyBinding final : public ViewModelBinding {
public:
    // `ownerNotify` notifies the owner's listeners (after a dependency went away).
    DependencyBinding(ViewModel& owner, std::function<void(ViewModel&)> ownerNotify, RefHandler& ownerRefHandler);
    ~DependencyBinding() override;

    template <typename T>
    T* watch(const ViewModelSpec<T>& spec) = delete;

    void dispose() override;
    bool isDisposed() const override { return ownDisposed_ || ViewModelBinding::isDisposed(); }
    QString typeName() const override { return QStringLiteral("DependencyBinding"); }

    // True when `target` is among the view models read through this binding, directly or further down.
    bool reaches(const ViewModel& target, QSet<quint64>& visited) const;

protected:
    void onInstanceResolved(const std::shared_ptr<InstanceHandle>& handle, ViewModel& viewModel) override;
    std::function<void()> onInstanceBound(const std::shared_ptr<InstanceHandle>& handle, ViewModel& viewModel) override;
    std::function<void()> onInstanceReleased(const std::shared_ptr<InstanceHandle>& handle,
                                             ViewModel& viewModel) override;
    void onInstanceChanged() override;
    void onPause() override {}
    void onResume() override { clearMissedUpdate(); }

private:
    using Dependencies = OrderedMap<std::shared_ptr<InstanceHandle>, std::shared_ptr<DependencyToken>>;

    void onOwnerChange(int version, ViewModelBinding* binding, bool bound);
    void addOwnerBinding(ViewModelBinding& binding);
    void removeOwnerBinding(ViewModelBinding& binding);
    void passOwnership(const std::shared_ptr<InstanceHandle>& handle, const std::shared_ptr<DependencyToken>& token,
                       ViewModelBinding& binding);
    void resyncOwners(const std::vector<ViewModelBinding*>& bindings);
    bool isOwnerBinding(const ViewModelBinding& binding) const;

    ViewModel& owner_;
    std::function<void(ViewModel&)> ownerNotify_;
    std::vector<BindingRef> ownerBindings_;
    std::optional<int> lastOwnerVersion_;
    Dependencies dependencies_;
    bool ownDisposed_ = false;
    Remover ownerListenerRemover_;
};

}  // namespace tl
