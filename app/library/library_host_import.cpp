// The library host's imports: one run under the operation gate, and the queue of single imports.

#include "app/core/app_log.h"
#include "app/database/store/library_store_resources.h"
#include "app/database/store/library_store_uploads.h"
#include "app/library/library_host.h"
#include "engine/threads/thread_affinity.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QPromise>
#include <QScopeGuard>

#include <exception>

using namespace Qt::StringLiterals;

namespace tl {

QCoro::Task<std::optional<ImportReport>> LibraryHost::importFolders(QStringList sources, QList<PairedDevice> phones) {
    TL_ASSERT_THREAD(this);
    if (status_ != LibraryStatus::ready || !store_ || importProgress_ || sources.isEmpty()) co_return std::nullopt;
    const QPointer<LibraryHost> self(this);
    const std::shared_ptr<LibraryStore> store = store_;
    const auto current = [&] { return self && !self->isDisposed() && self->store_ == store; };
    setImportProgress(std::pair(0, 0));
    OperationHold hold = co_await enterGate(GateWait::operations);
    if (!current()) {
        // The library was closed or replaced while the import waited: there is nothing to import into.
        hold.release();
        if (self) setImportProgress(std::nullopt);
        co_return std::nullopt;
    }

    std::optional<ImportReport> report;
    std::exception_ptr failure;
    QString stack;
    try {
        QElapsedTimer watch;
        watch.start();
        QStringList folders, targets;
        for (const PairedDevice& phone : phones) {
            folders << co_await store->resources().deviceFolderFor(phone.deviceId, phone.model);
            targets << phone.deviceId;
        }
        LibraryImporter importer(store, folders, platform_.captureDate);
        const ImportProgress progress = [self](int done, int total) {
            if (self) self->setImportProgress(std::pair(done, total));
        };
        report = co_await importer.run(sources, progress);
        const int pushed = co_await store->uploads().queuePushes(targets, report->items);
        AppLog::info(u"library"_s, u"imported"_s,
                     {{u"imported"_s, report->imported},
                      {u"duplicates"_s, report->duplicates},
                      {u"failed"_s, report->failed},
                      {u"pushed"_s, pushed},
                      {u"ms"_s, watch.elapsed()}});
    } catch (...) {
        failure = std::current_exception();
        stack = stackTrace();
        AppLog::error(u"library"_s, u"import failed"_s, {}, tl::errorText(failure), stack);
    }
    // Leaving the gate re-arms the reconcile of changes noticed meanwhile.
    hold.release();
    if (self) setImportProgress(std::nullopt);
    if (current()) co_await refreshStats();
    if (failure) std::rethrow_exception(failure);
    co_return report;
}

QCoro::Task<std::optional<ImportReport>> LibraryHost::importFolder(QString path) {
    TL_ASSERT_THREAD(this);
    const QPointer<LibraryHost> self(this);
    // Jobs run one after the other; one that fails lets the next one run all the same.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const QFuture<void> previous = std::exchange(importQueue_, promise->future());
    const auto end = qScopeGuard([promise] { promise->finish(); });
    co_await previous;
    // A run started from the import screen does not queue: wait for it to end.
    while (self && self->importProgress_) co_await QCoro::sleepFor(options_.yieldPoll);
    if (!self) co_return std::nullopt;
    // Named, not braced into the awaited call: GCC 12 may destroy such temporaries twice.
    const QStringList sources{path};
    const QList<PairedDevice> noPhones;
    co_return co_await importFolders(sources, noPhones);
}

QCoro::Task<QStringList> LibraryHost::pickImportSources(ImportPick pick) {
    TL_ASSERT_THREAD(this);
    const auto& picker = pick == ImportPick::folders ? platform_.pickFolders : platform_.pickFiles;
    if (!picker) co_return QStringList();
    co_return co_await picker();
}

}  // namespace tl
