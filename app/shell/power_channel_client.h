#pragma once

#include "engine/channel_messenger.h"
#include "engine/method_channel.h"

#include <QCoro/QCoroTask>

namespace tl {

// The application's side of the host's "tavo.tessa_line/power" channel.
class PowerChannelClient {
public:
    explicit PowerChannelClient(ChannelMessenger& messenger);

    // Asks the host to keep the system awake ("hold") or to let it sleep again ("release"), and logs it.
    // A host without the method is no failure, nor a call cut short because the channel closed (the program's
    // own shutdown); any other failure reaches the caller.
    QCoro::Task<void> setKeepAwake(bool hold);

private:
    MethodChannel channel_;
};

}  // namespace tl
