#pragma once

#include "engine/channel_messenger.h"
#include "engine/method_channel.h"
#include "runner/sleep_inhibitor.h"

#include <memory>

namespace tl {

// The host's "tavo.tessa_line/power" channel: "hold" keeps the system from suspending until "release";
// holds do not nest. Closing lets go of a hold.
class PowerChannel {
public:
    PowerChannel(ChannelMessenger& messenger, std::unique_ptr<SleepInhibitor> inhibitor);
    ~PowerChannel();
    PowerChannel(const PowerChannel&) = delete;
    PowerChannel& operator=(const PowerChannel&) = delete;

    // Removes the handler and lets go of a hold.
    void close();
    bool isHeld() const { return held_; }

private:
    void dispatch(const MethodCall& call, std::unique_ptr<CallResult> result);

    std::unique_ptr<MethodChannel> channel_;
    std::unique_ptr<SleepInhibitor> inhibitor_;
    bool held_ = false;
};

}  // namespace tl
