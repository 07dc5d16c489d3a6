#include "app/core/coalesced_reload.h"

#include <utility>

namespace tl {

struct CoalescedReload::State {
    std::function<QCoro::Task<void>()> reload;
    bool running = false;
    bool pending = false;
    bool alive = true;
};

CoalescedReload::CoalescedReload(std::function<QCoro::Task<void>()> reload)
    : state_(std::make_shared<State>(State{std::move(reload)})) {}

CoalescedReload::~CoalescedReload() { state_->alive = false; }

void CoalescedReload::request() {
    if (state_->running) {
        state_->pending = true;
        return;
    }
    state_->running = true;
    // The task runs on by itself; the shared state outlives this object while it does.
    runWhileRequested(state_);
}

bool CoalescedReload::isRunning() const { return state_->running; }

QCoro::Task<void> CoalescedReload::runWhileRequested(std::shared_ptr<State> state) {
    do {
        state->pending = false;
        try {
            co_await state->reload();
        } catch (...) {
            // A failed run is over like any other; the requests made meanwhile still get their run.
        }
    } while (state->pending && state->alive);
    state->running = false;
}

}  // namespace tl
