// The library host's reconcile passes: one at a time under the operation gate.

#include "app/core/app_log.h"
#include "app/library/library_host.h"
#include "app/library/library_reconciler.h"
#include "engine/threads/thread_affinity.h"

#include <exception>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tl {

QCoro::Task<void> LibraryHost::reconcile(std::shared_ptr<LibraryStore> store, std::optional<QStringList> scopes) {
    TL_ASSERT_THREAD(this);
    if (hooks_.reconcile) {
        co_await hooks_.reconcile(std::move(store), std::move(scopes));
        co_return;
    }
    const QPointer<LibraryHost> self(this);
    const auto current = [&] { return self && !self->isDisposed() && self->store_ == store; };
    const auto warn = [&] {
        if (current())
            AppLog::warning(u"library"_s, u"reconcile failed"_s, {}, tl::errorText(std::current_exception()),
                            stackTrace());
    };
    OperationHold hold = co_await enterGate(GateWait::operations);
    // A library closed or replaced while the pass waited has nothing to reconcile.
    if (!current()) co_return;
    const bool full = !scopes;
    if (full) notifyListeners();

    LibraryReconciler reconciler(store, full ? 0ms : kSettleTime, timeReadingClock(options_.clock), stopCheck(store));
    runningPassStop_ = reconciler.cancelFlag();
    QSet<QString> unsettled;
    try {
        const ReconcileResult result = co_await reconciler.pass(scopes);
        if (full || result.indexed > 0)
            AppLog::info(u"library"_s, full ? u"reconciled"_s : u"folder changed"_s,
                         {{u"indexed"_s, result.indexed}, {u"missing"_s, result.missingTotal}});
        unsettled = result.unsettled;
    } catch (...) {
        warn();
    }
    // Leaving the gate re-arms the scopes whose timer fired while the pass ran; the files not settled yet
    // are given their own wait only then, so that the re-arm cannot shorten it.
    hold.release();
    if (!current()) co_return;
    if (!unsettled.isEmpty()) scheduleReconcile(QStringList(unsettled.begin(), unsettled.end()), kSettleTime);
    try {
        co_await refreshStats();
    } catch (...) {
        warn();
    }
}

}  // namespace tl
