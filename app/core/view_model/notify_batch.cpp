/*
 * Keeps one optional batch for the process; the outermost run opens it and nested runs only call
 * their body.
 */
#include "app/core/view_model/notify_batch.h"

#include "app/core/view_model/view_model_binding.h"

#include <optional>

namespace tl {
namespace {

std::optional<NotifyBatch>& openBatch() {
    static std::optional<NotifyBatch> batch;
    return batch;
}

}  // namespace

bool NotifyBatch::markRebuilt(const ViewModelBinding& binding) {
    std::optional<NotifyBatch>& batch = openBatch();
    if (!batch) return true;
    const qsizetype before = batch->bindings_.size();
    batch->bindings_.insert(binding.number());
    // A set ignores duplicates, so the first mark grows it and returns true, a repeat false.
    return batch->bindings_.size() != before;
}

void runInNotifyBatch(const std::function<void()>& body) {
    std::optional<NotifyBatch>& batch = openBatch();
    if (batch) {
        body();
        return;
    }
    batch.emplace();
    struct Close {
        // Closes the batch on a throw too; otherwise later runs would count as nested.
        ~Close() { openBatch().reset(); }
    } close;
    body();
}

}  // namespace tl
