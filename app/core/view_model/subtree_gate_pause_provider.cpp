/*
 * Turns the followed signal's value into resume or pause posts, once on following and again on
 * each change.
 */
#include "app/core/view_model/subtree_gate_pause_provider.h"

namespace tl {

SubtreeGatePauseProvider::~SubtreeGatePauseProvider() { stopFollowing(); }

void SubtreeGatePauseProvider::follow(SubtreeSignal& signal) {
    if (&signal == followedSignal_) return;
    stopFollowing();
    followedSignal_ = &signal;
    stopListening_ = signal.listen([this] { evaluate(); });
    evaluate();
}

void SubtreeGatePauseProvider::evaluate() {
    const std::optional<bool> enabled = followedSignal_ ? followedSignal_->value() : std::nullopt;
    // Without a value nothing is posted, so the last posted state stands.
    if (!enabled) return;
    *enabled ? resume() : pause();
}

void SubtreeGatePauseProvider::stopFollowing() {
    // Empties the member before running the remover, so it runs once even when disposal is
    // followed by destruction.
    if (stopListening_) std::exchange(stopListening_, {})();
    followedSignal_ = nullptr;
}

void SubtreeGatePauseProvider::dispose() {
    stopFollowing();
    close();
}

}  // namespace tl
