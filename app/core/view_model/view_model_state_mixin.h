#pragma once

#include "app/core/view_model/app_lifecycle.h"
#include "app/core/view_model/route_pause_provider.h"
#include "app/core/view_model/subtree_gate_pause_provider.h"
#include "app/core/view_model/view_model_binding.h"

#include <functional>
#include <memory>

namespace tl {

// The screen side of the view-model framework: gives a screen one binding through which it reads and
// watches view models, pauses that binding while the screen is covered by another page, kept offstage or
// hidden with the window, and turns the binding's change callback into a rebuild that is never asked for
// in the middle of a frame.
//
// A screen's view calls the three steps from its own hooks: registerPauseProviders when it is set up
// (before its own set-up steps), onDependenciesChanged after the whole set-up and again whenever its place
// in the view tree changes (before its own steps), and disposeBinding when it goes (after its own dispose
// steps, which may still use the binding). The view supplies what the mixin needs to know of the view tree.
class ViewModelStateMixin {
public:
    ViewModelStateMixin();
    virtual ~ViewModelStateMixin();
    ViewModelStateMixin(const ViewModelStateMixin&) = delete;
    ViewModelStateMixin& operator=(const ViewModelStateMixin&) = delete;

    // The screen's binding, made on first use with onViewModelChanged as its rebuild callback.
    ViewModelBinding& binding();

protected:
    // Makes the binding and registers the pause sources with it: app lifecycle, route, subtree gate.
    void registerPauseProviders();
    // Follows the subtree signal of the screen's place, then watches its enclosing page route, if any.
    void onDependenciesChanged();
    // Disposes the binding, then each pause source once.
    void disposeBinding();
    // The binding's rebuild callback: a rebuild now, or after the frame while one is being made.
    void onViewModelChanged();

    // What the view tree tells the mixin.
    // The subtree-enabled signal of the screen's place.
    virtual SubtreeSignal& subtreeSignal() = 0;
    // The route that encloses the screen, or none.
    virtual Route* enclosingRoute() = 0;
    // Whether the screen is still in the view tree.
    virtual bool isMounted() const = 0;
    // Whether a frame is being built, laid out or painted at this moment.
    virtual bool isInFramePhase() const = 0;
    // Runs `callback` once after the current frame.
    virtual void addPostFrameCallback(std::function<void()> callback) = 0;
    // Asks the view to show its view models again.
    virtual void requestRebuild() = 0;

private:
    AppLifecyclePauseProvider& appLifecyclePauseProvider();
    RoutePauseProvider& routePauseProvider();
    SubtreeGatePauseProvider& subtreeGatePauseProvider();

    std::unique_ptr<ViewModelBinding> binding_;
    std::unique_ptr<RoutePauseProvider> routePauseProvider_;
    std::unique_ptr<SubtreeGatePauseProvider> subtreeGatePauseProvider_;
    std::unique_ptr<AppLifecyclePauseProvider> appLifecyclePauseProvider_;
    // Expires with the mixin, so that a post-frame callback never reaches a screen that is gone.
    std::shared_ptr<ViewModelStateMixin*> self_;
};

}  // namespace tl
