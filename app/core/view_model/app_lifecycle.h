#pragma once

#include "app/core/view_model/broadcast_stream.h"
#include "app/core/view_model/pause_provider.h"

#include <QString>

#include <optional>

namespace tl {

// The application's lifecycle as its window goes: shown and active, shown without focus, not shown, and the
// two states of a process that is stopped or has no view.
enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

// The one process-wide source of lifecycle states, made on first use and never disposed. The window side
// calls didChangeAppLifecycleState with each new state.
class AppLifecycleWatcher {
public:
    static AppLifecycleWatcher& instance();
    // Whether instance() has made the watcher yet.
    static bool exists();

    BroadcastStream<AppLifecycleState>& states() { return states_; }
    void didChangeAppLifecycleState(AppLifecycleState state);

private:
    AppLifecycleWatcher() = default;
    BroadcastStream<AppLifecycleState> states_;
};

// Reports paused from the moment the application is hidden until it is resumed; the steps in between
// (inactive) post nothing.
class AppLifecyclePauseProvider : public PauseProvider {
public:
    // Subscribes to the process's lifecycle watcher, making it when there is none yet.
    AppLifecyclePauseProvider();
    ~AppLifecyclePauseProvider() override;
    void dispose() override;

private:
    std::optional<StreamSubscription> lifecycleSubscription_;
};

}  // namespace tl
