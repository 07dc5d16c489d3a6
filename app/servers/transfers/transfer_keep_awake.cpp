#include "app/servers/transfers/transfer_keep_awake.h"

#include "app/core/diagnostics/uncaught_error_hooks.h"

namespace tl {

TransferKeepAwake::TransferKeepAwake(SetKeepAwake setKeepAwake, std::shared_ptr<TimeSource> time)
    : setKeepAwake_(std::move(setKeepAwake)), time_(std::move(time)) {}

void TransferKeepAwake::touch() {
    timer_.reset();
    timer_ = time_->startTimer(kIdle, [this] { release(); });
    if (holding_) return;
    holding_ = true;
    // Not waited for: a failure is reported as uncaught, and the state has changed all the same.
    runDetached(setKeepAwake_(true));
}

void TransferKeepAwake::release() {
    timer_.reset();
    if (!holding_) return;
    holding_ = false;
    runDetached(setKeepAwake_(false));
}

}  // namespace tl
