/*
 * Connects a screen to its binding and to the three sources that can pause it, each made on first
 * use. A change reported by the binding becomes a rebuild request, at once or after the current
 * frame.
 */
#include "app/core/view_model/view_model_state_mixin.h"

namespace tl {

ViewModelStateMixin::ViewModelStateMixin() : self_(std::make_shared<ViewModelStateMixin*>(this)) {}

ViewModelStateMixin::~ViewModelStateMixin() = default;

ViewModelBinding& ViewModelStateMixin::binding() {
    if (!binding_) binding_ = std::make_unique<ViewModelBinding>([this] { onViewModelChanged(); });
    return *binding_;
}

AppLifecyclePauseProvider& ViewModelStateMixin::appLifecyclePauseProvider() {
    if (!appLifecyclePauseProvider_) appLifecyclePauseProvider_ = std::make_unique<AppLifecyclePauseProvider>();
    return *appLifecyclePauseProvider_;
}

RoutePauseProvider& ViewModelStateMixin::routePauseProvider() {
    if (!routePauseProvider_) routePauseProvider_ = std::make_unique<RoutePauseProvider>();
    return *routePauseProvider_;
}

SubtreeGatePauseProvider& ViewModelStateMixin::subtreeGatePauseProvider() {
    if (!subtreeGatePauseProvider_) subtreeGatePauseProvider_ = std::make_unique<SubtreeGatePauseProvider>();
    return *subtreeGatePauseProvider_;
}

void ViewModelStateMixin::registerPauseProviders() {
    ViewModelBinding& screenBinding = binding();
    screenBinding.addPauseProvider(appLifecyclePauseProvider());
    screenBinding.addPauseProvider(routePauseProvider());
    screenBinding.addPauseProvider(subtreeGatePauseProvider());
}

void ViewModelStateMixin::onDependenciesChanged() {
    // Safe to repeat on each move in the view tree. Without an enclosing page route, the route
    // provider is left as it was.
    subtreeGatePauseProvider().follow(subtreeSignal());
    Route* route = enclosingRoute();
    if (route && route->isPageRoute()) routePauseProvider().watchRoute(*route);
}

void ViewModelStateMixin::onViewModelChanged() {
    if (binding().isDisposed()) return;
    // An unmounted screen also takes the delayed path, since it may be mounted by the end of the
    // frame.
    if (isMounted() && !isInFramePhase()) {
        requestRebuild();
        return;
    }
    addPostFrameCallback([weakSelf = std::weak_ptr<ViewModelStateMixin*>(self_)] {
        const std::shared_ptr<ViewModelStateMixin*> alive = weakSelf.lock();
        if (!alive) return;
        ViewModelStateMixin& state = **alive;
        // Checked again because the screen may have been disposed or unmounted since the callback
        // was queued.
        if (state.binding().isDisposed() || !state.isMounted()) return;
        state.requestRebuild();
    });
}

void ViewModelStateMixin::disposeBinding() {
    // The binding goes first, while its pause sources are still undisposed. It stays in binding_
    // afterwards, so a late read throws instead of quietly getting a new binding.
    binding().dispose();
    appLifecyclePauseProvider().dispose();
    routePauseProvider().dispose();
    subtreeGatePauseProvider().dispose();
}

}  // namespace tl
