/*
 * Listens to several pause sources and reduces their last values to one paused flag, calling back
 * only when that flag flips. Each stream value goes through the listener into lastValues_ and then
 * update. dispose cancels the subscriptions before it disposes the owned providers, and the
 * destructor calls it because the listeners hold a raw pointer to the controller.
 */
#include "app/core/view_model/pause_aware_controller.h"

#include "app/core/view_model/pause_provider.h"
#include "app/core/view_model/view_model_config.h"

#include <algorithm>

namespace tl {

// Owning a provider does not subscribe to it: it must also be in providers or be added later.
// Owned ones are disposed here, not deleted.
PauseAwareController::PauseAwareController(std::function<void()> pauseCallback, std::function<void()> resumeCallback,
                                           std::vector<PauseProvider*> ownedProviders,
                                           std::vector<PauseProvider*> providers)
    : pauseCallback_(std::move(pauseCallback)), resumeCallback_(std::move(resumeCallback)),
      ownedProviders_(std::move(ownedProviders)) {
    for (PauseProvider* provider : providers) {
        providers_.push_back(provider);
        subscribe(*provider);
    }
}

PauseAwareController::~PauseAwareController() { dispose(); }

void PauseAwareController::addProvider(PauseProvider& provider) {
    if (disposed_ || std::find(providers_.begin(), providers_.end(), &provider) != providers_.end()) return;
    providers_.push_back(&provider);
    subscribe(provider);
}

void PauseAwareController::subscribe(PauseProvider& provider) {
    if (subscriptions_.contains(&provider)) return;
    subscriptions_[&provider] = provider.stream().listen(
        [this, source = &provider](const bool& paused) {
            // A source has no entry until its first value, so a silent one does not count as
            // paused.
            lastValues_[source] = paused;
            update();
        },
        [](std::exception_ptr error, const QString& stackTrace) {
            reportViewModelError(error, stackTrace, ErrorType::pauseResume,
                                 QStringLiteral("PauseProvider stream error"));
        });
}

void PauseAwareController::update() {
    if (disposed_) return;
    const bool paused =
        std::any_of(lastValues_.begin(), lastValues_.end(), [](const auto& entry) { return entry.second; });
    // If A and then B report true, only A triggers the pause callback; when A reports false
    // nothing happens, and B's false then triggers resume.
    if (paused == isPaused_) return;
    isPaused_ = paused;
    // A copy: the callback may end this controller's owner.
    const std::function<void()> callback = paused ? pauseCallback_ : resumeCallback_;
    // No member may be used after this call, since the callback may destroy the controller.
    guardViewModelStep(ErrorType::pauseResume, QStringLiteral("PauseAwareController callback error"), [&] {
        if (callback) callback();
    });
}

void PauseAwareController::dispose() {
    if (disposed_) return;
    // Set first, so an update or dispose that comes back during the steps below does nothing.
    disposed_ = true;
    for (const auto& [provider, subscription] : subscriptions_.snapshot()) {
        StreamSubscription cancelled = subscription;
        cancelled.cancel();
    }
    subscriptions_.clear();
    for (PauseProvider* provider : ownedProviders_)
        guardViewModelStep(ErrorType::dispose, QStringLiteral("PauseAwareController provider dispose error"),
                           [provider] { provider->dispose(); });
    lastValues_.clear();
}

}  // namespace tl
