#pragma once

#include "app/core/view_model/callback_handle.h"
#include "app/core/view_model/pause_provider.h"

#include <optional>

namespace tl {

// Whether a place in the view tree is switched on: off for a subtree that the view keeps offstage (a
// branch that is not shown), on where nothing switches it off. It can be listened to.
class SubtreeSignal {
public:
    virtual ~SubtreeSignal() = default;
    // The current value; none while the place has none yet.
    virtual std::optional<bool> value() const = 0;
    // Calls `listener` on each change of the value until the remover runs.
    virtual Remover listen(std::function<void()> listener) = 0;
};

// Reports paused while the followed subtree signal is off.
class SubtreeGatePauseProvider : public PauseProvider {
public:
    SubtreeGatePauseProvider() = default;
    ~SubtreeGatePauseProvider() override;

    // Follows `signal` instead of the signal followed so far and posts its value; following the same
    // signal again changes nothing.
    void follow(SubtreeSignal& signal);
    void dispose() override;

    SubtreeSignal* followedSignal() const { return followedSignal_; }

private:
    void stopFollowing();
    void evaluate();

    SubtreeSignal* followedSignal_ = nullptr;
    Remover stopListening_;
};

}  // namespace tl
