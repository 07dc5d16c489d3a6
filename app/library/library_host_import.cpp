// The library host's imports: one run under the operation gate, and the queue of single imports.

#include "app/core/app_log.h"
#include "app/database/store/library_store_resources.h"
#include "app/database/store/library_store_uploads.h"
#include "app/library/library_host.h"
#include "engine/threads/thread_affinity.h"

#include <QCoro/QCoroFuture>
#include <QElapsedTimer>
#include <QPromise>
#include <QScopeGuard>

#include <exception>

using namespace Qt::StringLiterals;

namespace tl {
namespace {

// What one import run gives back to the host.
struct ImportRun {
    ImportReport report;
    int pushed = 0;
    qint64 ms = 0;
};

}  // namespace

QCoro::Task<std::optional<ImportReport>> LibraryHost::importFolders(QStringList sources, QList<PairedDevice> phones) {
    TL_ASSERT_THREAD(this);
    const std::shared_ptr<LibrarySession> session = readySession();
    if (!session || importProgress_ || session->importRunning() || sources.isEmpty()) co_return std::nullopt;
    const QPointer<LibraryHost> self(this);
    LibrarySession::ImportMark mark = session->markImport();
    setImportProgress(std::pair(0, 0));

    std::optional<ImportRun> run;
    std::exception_ptr failure;
    try {
        const CaptureDateSource captureDate = platform_.captureDate;
        QCoro::Task<ImportRun> importing = session->run<ImportRun>(
            SessionWork::operations, [self, session, sources, phones, captureDate]() -> QCoro::Task<ImportRun> {
                const OperationHold hold = co_await session->enterGate(GateWait::operations);
                // The library was closed while the import waited: there is nothing to import into.
                session->checkOpen();
                QElapsedTimer watch;
                watch.start();
                LibraryStore& store = *session->store();
                QStringList folders, targets;
                for (const PairedDevice& phone : phones) {
                    folders << co_await store.resources().deviceFolderFor(phone.deviceId, phone.model);
                    targets << phone.deviceId;
                }
                LibraryImporter importer(session->store(), folders, captureDate, session->token());
                const ImportProgress progress = [self](int done, int total) {
                    if (self) self->setImportProgress(std::pair(done, total));
                };
                ImportRun done;
                done.report = co_await importer.run(sources, progress);
                done.pushed = co_await store.uploads().queuePushes(targets, done.report.items);
                done.ms = watch.elapsed();
                co_return done;
            });
        run = co_await std::move(importing);
    } catch (const LibraryClosed&) {
        // Closed before or while it ran: the import has nobody to report to.
    } catch (...) {
        failure = std::current_exception();
        AppLog::error(u"library"_s, u"import failed"_s, {}, tl::errorText(failure), stackTrace());
    }
    if (run)
        AppLog::info(u"library"_s, u"imported"_s,
                     {{u"imported"_s, run->report.imported},
                      {u"duplicates"_s, run->report.duplicates},
                      {u"failed"_s, run->report.failed},
                      {u"pushed"_s, run->pushed},
                      {u"ms"_s, run->ms}});
    mark = {};
    if (self) setImportProgress(std::nullopt);
    if (run && self) co_await refreshStats();
    if (failure) std::rethrow_exception(failure);
    if (!run) co_return std::nullopt;
    co_return run->report;
}

QCoro::Task<std::optional<ImportReport>> LibraryHost::importFolder(QString path) {
    TL_ASSERT_THREAD(this);
    const QPointer<LibraryHost> self(this);
    // The import goes into the library open now, or nowhere.
    const std::shared_ptr<LibrarySession> session = session_;
    // Jobs run one after the other; one that fails lets the next one run all the same.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const QFuture<void> previous = std::exchange(importQueue_, promise->future());
    const auto end = qScopeGuard([promise] { promise->finish(); });
    co_await previous;
    if (!session) co_return std::nullopt;
    // A run started from the import screen does not queue: wait for it to end.
    while (session->importRunning()) {
        QCoro::Task<bool> waiting = session->untilNoImport();
        if (!co_await std::move(waiting)) co_return std::nullopt;
    }
    if (!self || !session->isOpen()) co_return std::nullopt;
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
