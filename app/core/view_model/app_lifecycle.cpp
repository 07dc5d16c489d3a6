/*
 * Turns the lifecycle states posted to one process-wide watcher into pause and resume calls; the
 * states travel through a BroadcastStream and so arrive later, from the event loop.
 */
#include "app/core/view_model/app_lifecycle.h"

#include <memory>

namespace tl {
namespace {

std::unique_ptr<AppLifecycleWatcher>& watcherSlot() {
    static std::unique_ptr<AppLifecycleWatcher> watcher;
    return watcher;
}

}  // namespace

AppLifecycleWatcher& AppLifecycleWatcher::instance() {
    // Plain new, because std::make_unique cannot reach the private constructor.
    if (!watcherSlot()) watcherSlot().reset(new AppLifecycleWatcher);
    return *watcherSlot();
}

bool AppLifecycleWatcher::exists() { return bool(watcherSlot()); }

void AppLifecycleWatcher::didChangeAppLifecycleState(AppLifecycleState state) { states_.add(state); }

AppLifecyclePauseProvider::AppLifecyclePauseProvider() {
    lifecycleSubscription_ = AppLifecycleWatcher::instance().states().listen([this](const AppLifecycleState& state) {
        if (state == AppLifecycleState::hidden) {
            pause();
        } else if (state == AppLifecycleState::resumed) {
            resume();
        }
    });
}

AppLifecyclePauseProvider::~AppLifecyclePauseProvider() { dispose(); }

void AppLifecyclePauseProvider::dispose() {
    // The listener captures this, so it must be cancelled before the object goes; that also stops
    // states already queued.
    if (lifecycleSubscription_) lifecycleSubscription_->cancel();
    lifecycleSubscription_.reset();
    close();
}

}  // namespace tl
