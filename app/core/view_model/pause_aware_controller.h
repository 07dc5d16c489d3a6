#pragma once

#include "app/core/view_model/broadcast_stream.h"
#include "app/core/view_model/ordered_map.h"

#include <functional>
#include <vector>

namespace tl {

class PauseProvider;

// Combines pause sources: paused while at least one source's last value is true. Calls the pause callback
// when it becomes paused and the resume callback when it stops being paused.
class PauseAwareController {
public:
    // `ownedProviders` are disposed with the controller; `providers` are registered at once.
    PauseAwareController(std::function<void()> pauseCallback, std::function<void()> resumeCallback,
                         std::vector<PauseProvider*> ownedProviders = {}, std::vector<PauseProvider*> providers = {});
    ~PauseAwareController();
    PauseAwareController(const PauseAwareController&) = delete;
    PauseAwareController& operator=(const PauseAwareController&) = delete;

    // Registers a source; ignored once disposed or when it is registered already.
    void addProvider(PauseProvider& provider);
    bool isPaused() const { return isPaused_; }
    // Stops listening to every source and disposes the owned ones; the others belong to their owner.
    void dispose();

private:
    void subscribe(PauseProvider& provider);
    void update();

    std::function<void()> pauseCallback_;
    std::function<void()> resumeCallback_;
    bool disposed_ = false;
    std::vector<PauseProvider*> providers_;
    std::vector<PauseProvider*> ownedProviders_;
    OrderedMap<PauseProvider*, StreamSubscription> subscriptions_;
    bool isPaused_ = false;
    OrderedMap<PauseProvider*, bool> lastValues_;
};

}  // namespace tl
