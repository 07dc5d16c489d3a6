#include "app/shell/power_channel_client.h"

#include "app/core/app_log.h"

namespace tl {

PowerChannelClient::PowerChannelClient(ChannelMessenger& messenger)
    : channel_(messenger, QStringLiteral("tavo.tessa_line/power")) {}

QCoro::Task<void> PowerChannelClient::setKeepAwake(bool hold) {
    AppLog::info(QStringLiteral("power"),
                 hold ? QStringLiteral("holding off sleep") : QStringLiteral("sleep allowed again"));
    try {
        co_await channel_.call(hold ? QStringLiteral("hold") : QStringLiteral("release"));
    } catch (const MethodNotImplemented&) {
        // A host that cannot keep the system awake: nothing to do.
    }
}

}  // namespace tl
