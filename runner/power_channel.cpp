/*
 * Turns the channel's calls into switching one sleep inhibitor on and off. dispatch passes on only
 * changes of held_, so a repeated hold or release is answered with success but does not reach the
 * inhibitor again.
 */
#include "runner/power_channel.h"

#include "runner/runner_log.h"

namespace tl {

PowerChannel::PowerChannel(ChannelMessenger& messenger, std::unique_ptr<SleepInhibitor> inhibitor)
    : channel_(std::make_unique<MethodChannel>(messenger, QStringLiteral("tavo.tessa_line/power"))),
      inhibitor_(std::move(inhibitor)) {
    channel_->setMethodCallHandler(
        [this](const MethodCall& call, std::unique_ptr<CallResult> result) { dispatch(call, std::move(result)); });
}

PowerChannel::~PowerChannel() { close(); }

void PowerChannel::close() {
    // A null channel_ means already closed, so the destructor can follow an explicit close(). The
    // handler goes first because it captures this and uses the inhibitor.
    if (!channel_) return;
    channel_->setMethodCallHandler({});
    if (held_) inhibitor_->setInhibited(false);
    held_ = false;
    inhibitor_.reset();
    channel_.reset();
}

void PowerChannel::dispatch(const MethodCall& call, std::unique_ptr<CallResult> result) {
    if (call.method == QLatin1String("hold")) {
        if (!held_) {
            held_ = true;
            inhibitor_->setInhibited(true);
            qCDebug(lcRunner) << "holding off sleep";
        }
    } else if (call.method == QLatin1String("release")) {
        if (held_) {
            held_ = false;
            inhibitor_->setInhibited(false);
            qCDebug(lcRunner) << "sleep allowed again";
        }
    } else {
        result->notImplemented();
        return;
    }
    result->success();
}

}  // namespace tl
