#pragma once

#include "app/core/time_source.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace tl {

// Keeps the computer awake while phone and browser transfers run: the first transfer event holds, and the
// hold is let go once `idle` has passed without another, or at `release`.
class TransferKeepAwake {
public:
    using SetKeepAwake = std::function<QCoro::Task<void>(bool hold)>;

    static constexpr std::chrono::seconds kIdle{600};

    explicit TransferKeepAwake(SetKeepAwake setKeepAwake, std::shared_ptr<TimeSource> time = systemTime());

    // A transfer event of any state: holds when not holding, and starts the idle time anew.
    void touch();
    // Cancels the idle time and lets go of a hold.
    void release();
    bool holding() const { return holding_; }

private:
    SetKeepAwake setKeepAwake_;
    std::shared_ptr<TimeSource> time_;
    std::shared_ptr<void> timer_;
    bool holding_ = false;
};

}  // namespace tl
