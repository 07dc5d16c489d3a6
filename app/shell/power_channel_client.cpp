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
    } catch (const MethodCallException& error) {
        // The channel closed under the call: the program is shutting down, and the host lets go of any hold
        // as its window goes.
        if (error.code() != QLatin1String("closed")) throw;
    }
}

}  // namespace tl
