// The library host's reconcile passes: one at a time under the session's operation gate.

#include "app/core/app_log.h"
#include "app/library/library_host.h"
#include "app/library/library_reconciler.h"
#include "engine/threads/thread_affinity.h"

#include <exception>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tl {

QCoro::Task<void> LibraryHost::reconcile(std::shared_ptr<LibrarySession> session, std::optional<QStringList> scopes) {
    TL_ASSERT_THREAD(this);
    if (hooks_.reconcile) {
        QCoro::Task<void> reconciling = hooks_.reconcile(std::move(session), std::move(scopes));
        co_await std::move(reconciling);
        co_return;
    }
    const QPointer<LibraryHost> self(this);
    const auto warn = [&] {
        AppLog::warning(u"library"_s, u"reconcile failed"_s, {}, tl::errorText(std::current_exception()), stackTrace());
    };
    const bool full = !scopes;
    const std::shared_ptr<TimeSource> time = options_.time;
    std::optional<ReconcileResult> result;
    try {
        QCoro::Task<ReconcileResult> passing = session->run<ReconcileResult>(
            SessionWork::operations, [self, session, scopes, full, time]() -> QCoro::Task<ReconcileResult> {
                const OperationHold hold = co_await session->enterGate(GateWait::operations);
                // A library closed while the pass waited has nothing to reconcile.
                session->checkOpen();
                if (full && self) self->notifyListeners();
                LibraryReconciler reconciler(
                    session->store(), full ? 0ms : kSettleTime, time, session->token());
                co_return co_await reconciler.pass(scopes);
            });
        result = co_await std::move(passing);
    } catch (const LibraryClosed&) {
        co_return;
    } catch (...) {
        warn();
    }
    // The gate was left when the pass ended, which re-armed the scopes whose timer fired while it ran; the files
    // not settled yet are given their own wait only now, so that the re-arm cannot shorten it.
    if (result) {
        if (full || result->indexed > 0)
            AppLog::info(u"library"_s, full ? u"reconciled"_s : u"folder changed"_s,
                         {{u"indexed"_s, result->indexed}, {u"missing"_s, result->missingTotal}});
        if (!result->unsettled.isEmpty())
            session->scheduleReconcile(QStringList(result->unsettled.begin(), result->unsettled.end()), kSettleTime);
    }
    if (!self || !session->isOpen()) co_return;
    try {
        co_await refreshStats();
    } catch (...) {
        warn();
    }
}

}  // namespace tl
