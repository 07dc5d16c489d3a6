/*
 * Turns a chosen folder into an open library session and keeps it in step with what happens on
 * disk. Restoring, choosing or finding a folder again all lead through openSafely, which queues
 * the opens, to openFolder, which puts the old session away, and openSession, which runs the steps
 * that end in the status ready; an error goes to failOpen instead. Afterwards two timers, a table
 * subscription and a folder watch feed the statistics and the reconcile passes. These parts share
 * session_, status_ and folderPath_ on the host's thread. A coroutine can resume after the host is
 * deleted, so take a QPointer before waiting and check it before touching a member again.
 */
#include "app/library/library_host.h"

#include "app/core/app_log.h"
#include "app/core/diagnostics/uncaught_error_hooks.h"
#include "app/core/private_files.h"
#include "app/core/view_model/dependency_binding.h"
#include "app/database/library_read_only.h"
#include "app/database/open_databases.h"
#include "app/database/store/app_settings.h"
#include "app/database/store/library_store_listings.h"
#include "app/database/store/library_store_settings.h"
#include "app/library/folder_watch.h"
#include "app/library/lock_and_private_steps.h"
#include "app/library/motion_photo_service.h"
#include "app/library_layout/library_folder.h"
#include "engine/threads/thread_affinity.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QPromise>

#include <algorithm>
#include <system_error>

namespace tl {
namespace {

const QString kLibraryHostComponent = QStringLiteral("library");
// The folder and its bookmark are stored under these two keys. With a key renamed, restoreFolder
// would no longer find what an earlier run saved.
const QString kPathSetting = QStringLiteral("library_path");
const QString kBookmarkSetting = QStringLiteral("library_bookmark");

QVariant pathValue(const std::optional<QString>& path) { return path ? QVariant(*path) : QVariant(); }

// Runs an opening step as a job of the session; LibraryClosed once the session closed.
QCoro::Task<void> runStep(const LibraryHostHooks::SessionStep& step, const std::shared_ptr<LibrarySession>& session) {
    if (!step) co_return;
    // The lambda copies the step, because the reference points into the host's hooks and the host
    // may go away while the job still runs.
    QCoro::Task<void> running = session->run<void>(SessionWork::operations, [step, session] { return step(session); });
    co_await std::move(running);
}

// Closes a session that the host let go of and logs a failure to close its database.
QCoro::Task<void> closeDetached(std::shared_ptr<LibrarySession> session) {
    // Nobody awaits this task, so every exception ends here. The session is taken by value, which
    // keeps it alive until its close has finished.
    try {
        co_await session->close();
    } catch (...) {
        AppLog::warning(kLibraryHostComponent, QStringLiteral("close failed"), {},
                        tl::errorText(std::current_exception()));
    }
}

QCoro::Task<void> recoverMotionPhotos(std::shared_ptr<LibrarySession> session) {
    // The service lives in this coroutine's frame and so outlasts the whole recovery.
    MotionPhotoService service(session->store());
    co_await service.recover();
}

// The metadata folder holds the index with the private space's password record: it is open to its owner only. An
// existing one is narrowed where the file system keeps modes; one that cannot be (a read-only library) stays as it
// is, and the index's own open tells what can be done with it.
void makeMetadataFolder(const QString& metadata) {
    if (QFileInfo(metadata).isDir()) {
        // A folder that its owner alone can use has none of these bits and is not touched. The
        // result of setPermissions is ignored on purpose of the rule above: a folder that cannot
        // be narrowed does not stop the open.
        if ((QFileInfo(metadata).permissions() & kGroupAndOtherPermissions) != 0)
            QFile::setPermissions(metadata, kPrivateFolderPermissions);
        return;
    }
    // mkdir also fails when something else made the folder since the check above, so a folder that
    // is there now counts as success. Otherwise the exception leaves openFolder and the open ends
    // as failed.
    if (!QDir().mkdir(metadata, kPrivateFolderPermissions) && !QFileInfo(metadata).isDir())
        throw std::system_error(std::make_error_code(std::errc::io_error),
                                (QStringLiteral("cannot create ") + metadata).toStdString());
}

// Finishes the promise of an open when the open ends, whichever way it ends.
struct OpenEnd {
    std::shared_ptr<QPromise<void>> promise;
    // Runs when the frame of openSafely lets go of its locals, so early ends and exceptions
    // release the next open in the queue too.
    ~OpenEnd() { promise->finish(); }
};

}  // namespace

QString name(LibraryStatus status) {
    switch (status) {
        case LibraryStatus::unconfigured:
            return QStringLiteral("unconfigured");
        case LibraryStatus::loading:
            return QStringLiteral("loading");
        case LibraryStatus::offline:
            return QStringLiteral("offline");
        case LibraryStatus::ready:
            return QStringLiteral("ready");
        case LibraryStatus::failed:
            return QStringLiteral("failed");
    }
    // Reached for a value that is no enumerator. The switch has no default, so a compiler can warn
    // when a new status lacks its name here.
    return QString();
}

// ---- LibraryHost ----

const QString LibraryHost::kServiceKey = QStringLiteral("library-host");

ViewModelSpec<LibraryHost> LibraryHost::spec(std::function<std::unique_ptr<LibraryHost>()> builder) {
    return ViewModelSpec<LibraryHost>(std::move(builder), kServiceKey);
}

ViewModelSpec<LibraryHost> LibraryHost::spec() {
    return spec([] {
        // The steps read the two services through the host once it exists, and not after it is disposed.
        auto self = std::make_shared<QPointer<LibraryHost>>();
        // Gives null in three cases: before the host is built, after it is deleted, and after
        // dispose() while the object still exists. The two readers below pass that null on instead
        // of a service.
        const auto live = [self]() -> LibraryHost* { return *self && !(*self)->isDisposed() ? self->data() : nullptr; };
        LibraryHostHooks hooks;
        addLockAndPrivateSpaceSteps(
            hooks,
            [live]() -> AppLockService* {
                LibraryHost* host = live();
                return host ? host->dependencyBinding().read(AppLockService::spec()) : nullptr;
            },
            [live]() -> PrivateSpaceService* {
                LibraryHost* host = live();
                return host ? host->dependencyBinding().read(PrivateSpaceService::spec()) : nullptr;
            });
        // The hooks must exist before the host that they refer to, which is why the shared pointer
        // is filled after construction. The empty platform selects the default one.
        auto host = std::make_unique<LibraryHost>(sharedAppDatabase(), std::nullopt, std::move(hooks));
        *self = host.get();
        return host;
    });
}

// Both queues start with a finished future, so the first open and the first import wait for
// nothing. Hooks that the caller supplied are kept; the body fills in empty ones.
LibraryHost::LibraryHost(std::shared_ptr<AppDatabase> appDatabase, std::optional<LibraryPlatform> platform,
                         LibraryHostHooks hooks, LibraryHostOptions options)
    : appDatabase_(std::move(appDatabase)), platform_(platform ? std::move(*platform) : defaultLibraryPlatform()),
      hooks_(std::move(hooks)), options_(std::move(options)), openChain_(QtFuture::makeReadyFuture()),
      importQueue_(QtFuture::makeReadyFuture()) {
    if (!options_.time) options_.time = systemTime();
    if (!hooks_.recoverMotionPhotos) hooks_.recoverMotionPhotos = recoverMotionPhotos;
    // Capturing the bare host is enough here: the hook is stored in the host itself, and
    // runFullReconcile checks that the host is still there before it calls it.
    if (!hooks_.splitMotionPhotos)
        hooks_.splitMotionPhotos = [this](std::shared_ptr<LibrarySession> session) {
            return splitMotionPhotos(std::move(session));
        };
    fillOperationSteps();
}

LibraryHost::~LibraryHost() {
    // The registry holds a bare database pointer, entered by openFolder. After dispose() session_
    // is null and this does nothing.
    TL_ASSERT_THREAD(this);
    // A host deleted without its teardown leaves no dangling entry in the registry.
    if (session_ && session_->store()) OpenDatabases::unregister(&session_->store()->database());
}

// Timers, subscription and watch go first, so that they start no new work on a library being let
// go. The session is taken out of the host before its close begins, and the close runs detached
// because this method cannot wait.
void LibraryHost::dispose() {
    TL_ASSERT_THREAD(this);
    presenceTimer_.reset();
    expiryTimer_.reset();
    unsubscribeFromTables();
    stopWatching();
    if (std::shared_ptr<LibrarySession> session = std::exchange(session_, nullptr))
        runDetached(closeDetached(std::move(session)));
    ViewModel::dispose();
}

std::shared_ptr<LibraryStore> LibraryHost::store() const { return session_ ? session_->store() : nullptr; }

// session_ is already set while the opening steps run. Operations that need a finished open ask
// here and get null until the status is ready.
std::shared_ptr<LibrarySession> LibraryHost::readySession() const {
    return status_ == LibraryStatus::ready ? session_ : nullptr;
}

int LibraryHost::runningOperations() const { return session_ ? session_->runningOperations() : 0; }

QSet<QString> LibraryHost::pendingScopes() const { return session_ ? session_->pendingScopes() : QSet<QString>(); }

std::optional<DateTime> LibraryHost::reconcileDueAt() const {
    return session_ ? session_->reconcileDueAt() : std::nullopt;
}

QCoro::Task<void> LibraryHost::closeSession() {
    // The exchange comes before the wait, so a second caller meanwhile finds null and does not
    // close the same session again.
    if (std::shared_ptr<LibrarySession> session = std::exchange(session_, nullptr)) co_await session->close();
}

// A status other than failed clears the error and the read-only mark, so failOpen sets both just
// before it calls this. Listeners are notified even when the status stays the same, for example
// when another folder opens while the library is ready; the log records changes alone.
void LibraryHost::setStatus(LibraryStatus status) {
    if (status != LibraryStatus::failed) {
        errorText_.reset();
        readOnly_ = false;
    }
    if (status != status_)
        AppLog::info(kLibraryHostComponent, name(status), {{QStringLiteral("path"), pathValue(folderPath_)}});
    status_ = status;
    notifyListeners();
}

QCoro::Task<void> LibraryHost::restoreFolder() {
    TL_ASSERT_THREAD(this);
    const QPointer<LibraryHost> self(this);
    // co_await is not allowed inside a catch handler. The exception and its stack are therefore
    // kept here, and failOpen is awaited after the block.
    std::exception_ptr failure;
    QString stack;
    try {
        const std::optional<QString> saved = co_await readSetting(*appDatabase_, kPathSetting);
        if (!self) co_return;
        if (!saved) {
            std::optional<QString> suggested = co_await platform_.defaultFolder();
            if (!self) co_return;
            suggestedFolder_ = std::move(suggested);
            setStatus(LibraryStatus::unconfigured);
            co_return;
        }
        QString path = *saved;
        const std::optional<QString> bookmark = co_await readSetting(*appDatabase_, kBookmarkSetting);
        // A bookmark can lead to the folder's present place when the saved path is out of date. If
        // resolving it gives nothing or fails, the saved path stands.
        if (bookmark && self && platform_.resolveBookmark) {
            try {
                if (const std::optional<QString> resolved = co_await platform_.resolveBookmark(*bookmark))
                    path = *resolved;
            } catch (const std::exception& error) {
                AppLog::warning(kLibraryHostComponent, QStringLiteral("folder grant restore failed"), {},
                                tl::errorText(error));
            }
        }
        if (!self) co_return;
        // With /a/Photos saved and a bookmark that resolves to /b/Photos, the new path is written
        // back before the open, together with a fresh bookmark where the platform makes one.
        if (path != *saved) co_await storeFolderGrant(path);
        if (!self) co_return;
        folderPath_ = path;
        co_await openSafely(path, std::nullopt);
    } catch (...) {
        failure = std::current_exception();
        stack = stackTrace();
    }
    if (failure && self) co_await failOpen(failure, stack);
}

// The result tells whether a folder was picked, not whether it opened: a failed open still gives
// true and shows in the status. That is also why a host deleted after the pick gives true.
QCoro::Task<bool> LibraryHost::chooseFolder(std::optional<LibraryLayout> layout) {
    TL_ASSERT_THREAD(this);
    const QPointer<LibraryHost> self(this);
    if (!platform_.pickFolder) co_return false;
    const std::optional<QString> picked = co_await platform_.pickFolder();
    if (!picked) co_return false;
    if (!self) co_return true;
    AppLog::info(kLibraryHostComponent, QStringLiteral("folder chosen"),
                 {{QStringLiteral("path"), *picked}, {QStringLiteral("layout"), layout ? name(*layout) : QVariant()}});
    co_await storeFolderGrant(*picked);
    if (!self) co_return true;
    folderPath_ = *picked;
    co_await openSafely(*picked, layout);
    co_return true;
}

QCoro::Task<void> LibraryHost::useDefaultFolder(LibraryLayout layout) {
    TL_ASSERT_THREAD(this);
    const QPointer<LibraryHost> self(this);
    if (!suggestedFolder_) {
        std::optional<QString> suggested = co_await platform_.defaultFolder();
        if (!self) co_return;
        suggestedFolder_ = std::move(suggested);
    }
    if (!suggestedFolder_) co_return;
    const QString path = *suggestedFolder_;
    AppLog::info(kLibraryHostComponent, QStringLiteral("default folder taken"),
                 {{QStringLiteral("path"), path}, {QStringLiteral("layout"), name(layout)}});
    // mkpath succeeds when the folder is there already. After a failure the open still goes on;
    // openFolder then finds no folder and sets the status offline, and the presence check can look
    // for the path later.
    if (!QDir().mkpath(path))
        AppLog::warning(kLibraryHostComponent, QStringLiteral("default folder failed"), {},
                        QStringLiteral("cannot create the folder ") + path);
    co_await storeFolderGrant(path);
    if (!self) co_return;
    folderPath_ = path;
    co_await openSafely(path, layout);
}

QCoro::Task<void> LibraryHost::retry() {
    TL_ASSERT_THREAD(this);
    // Leaving failed at once makes a second call during the restore return here, and it clears the
    // old error from view.
    if (status_ != LibraryStatus::failed) co_return;
    setStatus(LibraryStatus::loading);
    co_await restoreFolder();
}

QCoro::Task<void> LibraryHost::changeLayout(LibraryLayout layout) {
    TL_ASSERT_THREAD(this);
    const std::shared_ptr<LibrarySession> session = readySession();
    if (!session) co_return;
    const QPointer<LibraryHost> self(this);
    const LibraryLayout old = layout_;
    try {
        // The job holds the session, and through it the store, until the write ends. layout_
        // changes after the write succeeded, so a library closed in between leaves it as it was.
        QCoro::Task<void> writing = session->run<void>(
            SessionWork::operations, [session, layout] { return session->store()->settings().writeLayout(layout); });
        co_await std::move(writing);
    } catch (const LibraryClosed&) {
        co_return;
    }
    if (!self) co_return;
    AppLog::info(kLibraryHostComponent, QStringLiteral("layout changed"),
                 {{QStringLiteral("from"), name(old)}, {QStringLiteral("to"), name(layout)}});
    layout_ = layout;
    notifyListeners();
}

QCoro::Task<void> LibraryHost::refreshStats() {
    TL_ASSERT_THREAD(this);
    const std::shared_ptr<LibrarySession> session = readySession();
    if (!session) co_return;
    const QPointer<LibraryHost> self(this);
    // The three results are collected here and moved into the members together after the last
    // wait, so listeners do not see new totals beside old counts per phone.
    struct Stats {
        QMap<QString, LibraryTotals> byPhone;
        LibraryTotals totals;
        QMap<QString, qint64> pushes;
    };
    std::optional<Stats> stats;
    try {
        QCoro::Task<Stats> reading = session->run<Stats>(SessionWork::operations, [session]() -> QCoro::Task<Stats> {
            StoreListings& listings = session->store()->listings();
            Stats read;
            read.byPhone = co_await listings.totalsByPhone();
            read.totals = co_await listings.totals();
            read.pushes = co_await listings.pendingPushCounts();
            co_return read;
        });
        stats = co_await std::move(reading);
    } catch (const LibraryClosed&) {
        // A library closed meanwhile, or a host that went away, has nobody to tell.
        co_return;
    }
    if (!self || isDisposed()) co_return;
    totalsByPhone_ = std::move(stats->byPhone);
    totals_ = stats->totals;
    pendingPushesByPhone_ = std::move(stats->pushes);
    notifyListeners();
}

QCoro::Task<void> LibraryHost::storeFolderGrant(QString path) {
    // A failure to save the path goes to the caller, whereas a failure to make or save the
    // bookmark is logged and the open continues with the path alone.
    co_await writeSetting(*appDatabase_, kPathSetting, path);
    try {
        if (platform_.makeBookmark) {
            if (const std::optional<QString> grant = co_await platform_.makeBookmark(path))
                co_await writeSetting(*appDatabase_, kBookmarkSetting, *grant);
        }
    } catch (const std::exception& error) {
        AppLog::warning(kLibraryHostComponent, QStringLiteral("grant failed"), {}, tl::errorText(error));
    }
}

QCoro::Task<std::optional<QString>> LibraryHost::resolveSavedBookmark() {
    // Any failure counts as having no bookmark. The caller, checkPresence, then falls back to the
    // folder path it knows, and a lasting fault does not fill the log at every check.
    try {
        const std::optional<QString> bookmark = co_await readSetting(*appDatabase_, kBookmarkSetting);
        if (!bookmark || !platform_.resolveBookmark) co_return std::nullopt;
        co_return co_await platform_.resolveBookmark(*bookmark);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<void> LibraryHost::openSafely(QString path, std::optional<LibraryLayout> layout) {
    const QPointer<LibraryHost> self(this);
    // Opens run one after the other, so a failing open never tears down the session of another.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // Each open leaves its own future as the end of the queue and takes the one before it. With
    // opens A, B and C started in a row, A gets a finished future, B waits for A and C waits for
    // B.
    const QFuture<void> previous = std::exchange(openChain_, promise->future());
    const OpenEnd end{promise};
    // Counted before the wait, so that opens still in the queue also hold off checkPresence.
    ++openingCount_;
    co_await previous;
    std::exception_ptr failure;
    QString stack;
    if (self && !isDisposed()) {
        try {
            co_await openFolder(path, layout);
        } catch (const LibraryClosed&) {
            // The host went away during the open and closed the session: nothing failed.
        } catch (...) {
            failure = std::current_exception();
            stack = stackTrace();
        }
    }
    // The failure is dealt with before this open's promise finishes. The next open therefore
    // starts after failOpen has closed the session and detached the library, and cannot have its
    // own session taken away.
    if (failure && self) co_await failOpen(failure, stack);
    if (self) --openingCount_;
}

QCoro::Task<void> LibraryHost::openFolder(QString path, std::optional<LibraryLayout> chosen) {
    const QPointer<LibraryHost> self(this);
    const auto gone = [&] { return !self || self->isDisposed(); };

    // The old library is put away completely before the new path is looked at. The presence timer
    // is started first because a path that turns out to be missing needs it to be noticed when it
    // returns.
    startPresenceTimer();
    unsubscribeFromTables();
    stopWatching();
    expiryTimer_.reset();
    co_await closeSession();
    if (gone()) co_return;
    co_await detachLibrary();
    if (gone()) co_return;

    // A missing folder is not an error: folderPath_ keeps the path, and checkPresence opens it
    // once an index is found there.
    if (!QFileInfo(path).isDir()) {
        setStatus(LibraryStatus::offline);
        co_return;
    }
    const QString metadata = QDir(path).filePath(kMetadataFolderName);
    makeMetadataFolder(metadata);
    writeLibraryReadme(path);

    auto database = std::make_shared<LibraryDatabase>(LibraryDatabase::databaseFile(path));
    OpenDatabases::registerDatabase(database.get());
    const std::shared_ptr<LibrarySession> session = LibrarySession::create(
        std::make_shared<LibraryStore>(path, database), {.time = options_.time,
                                                         .reconcileDelay = options_.reconcileDelay,
                                                         .reconcileLatest = options_.reconcileLatest});
    // The session stores this function, so a strong pointer to the session inside it would be a
    // cycle that keeps both alive. False tells the session that no pass was started, as during the
    // opening steps, when the status is not ready yet.
    session->setReconcileRunner([self, weak = std::weak_ptr<LibrarySession>(session)](QStringList scopes) {
        const std::shared_ptr<LibrarySession> held = weak.lock();
        if (!self || self->isDisposed() || !held || self->status_ != LibraryStatus::ready) return false;
        runDetached(self->reconcile(held, std::move(scopes)));
        return true;
    });
    // Set before the steps run, so that dispose() and failOpen find the session and close it when
    // the open is cut short.
    session_ = session;
    // The opening steps are one job of the session: a host disposed meanwhile closes the session after them.
    QCoro::Task<void> opening =
        session->run<void>(SessionWork::operations, [this, session, chosen] { return openSession(session, chosen); });
    co_await std::move(opening);
}

QCoro::Task<void> LibraryHost::openSession(std::shared_ptr<LibrarySession> session,
                                           std::optional<LibraryLayout> chosen) {
    const QPointer<LibraryHost> self(this);
    // Also true when the session was closed while the host lives on; the remaining steps must not
    // run on it then.
    const auto lost = [&] { return !self || self->isDisposed() || !session->isOpen(); };
    LibraryStore& store = *session->store();

    co_await store.probeWritable();
    if (lost()) co_return;
    if (!co_await store.hasLayout()) {
        const bool empty = co_await store.isEmpty();
        // The caller's choice counts for an empty library without a stored layout, with albums
        // when none was given. A library that holds items but no layout gets byDate whatever was
        // chosen, and one with a stored layout keeps it, since the value is read back below.
        co_await store.settings().writeLayout(empty ? chosen.value_or(LibraryLayout::albums) : LibraryLayout::byDate);
        const LibraryLayout stored = co_await store.settings().readLayout();
        AppLog::info(kLibraryHostComponent, QStringLiteral("layout set"),
                     {{QStringLiteral("layout"), name(stored)}, {QStringLiteral("empty"), empty}});
    }
    const LibraryLayout layout = co_await store.settings().readLayout();
    if (lost()) co_return;
    layout_ = layout;

    co_await runStep(hooks_.expireTrash, session);
    if (lost()) co_return;
    // The timer may fire before the remaining steps are done; runHourly then returns, because the
    // status is not ready.
    startExpiryTimer(session);
    // These pointers lead into the host's hooks. The check after each step keeps the loop from
    // following the next one once the host is gone.
    for (const LibraryHostHooks::SessionStep* step :
         {&hooks_.recoverMotionPhotos, &hooks_.recoverPendingMoves, &hooks_.sweepIncoming, &hooks_.syncAppLock,
          &hooks_.loadPrivateSpace}) {
        co_await runStep(*step, session);
        if (lost()) co_return;
    }

    // The status must be ready before the statistics are loaded, because refreshStats does nothing
    // otherwise. Subscribing before that load means a table change during it starts another one.
    setStatus(LibraryStatus::ready);
    subscribeToTables(session->store());
    co_await refreshStats();
    if (lost()) co_return;
    watchFolder(session->store());
    // Detached, so that the open can end while the pass runs. The pass picks up what changed
    // before the folder was watched.
    runDetached(runFullReconcile(session));
}

QCoro::Task<void> LibraryHost::failOpen(std::exception_ptr error, QString stack) {
    const QPointer<LibraryHost> self(this);
    AppLog::error(kLibraryHostComponent, QStringLiteral("open failed"), {}, tl::errorText(error), stack);
    expiryTimer_.reset();
    unsubscribeFromTables();
    stopWatching();
    const std::shared_ptr<LibrarySession> session = std::exchange(session_, nullptr);
    if (session) {
        // A close that fails as well is logged and goes no further, so the status still becomes
        // failed with the error that stopped the open.
        try {
            co_await session->close();
        } catch (const std::exception& closeError) {
            AppLog::warning(kLibraryHostComponent, QStringLiteral("close failed"), {}, tl::errorText(closeError));
        }
    }
    if (!self) co_return;
    co_await detachLibrary();
    if (!self || isDisposed()) co_return;
    errorText_ = tl::errorText(error);
    readOnly_ = isReadOnlyError(error);
    setStatus(LibraryStatus::failed);
}

QCoro::Task<void> LibraryHost::detachLibrary() {
    if (hooks_.detachLibrary) co_await hooks_.detachLibrary();
}

void LibraryHost::startPresenceTimer() {
    if (presenceTimer_) return;
    armPresenceTimer();
}

void LibraryHost::armPresenceTimer() {
    presenceTimer_ = options_.time->startTimer(options_.presencePeriod, [self = QPointer<LibraryHost>(this)] {
        if (!self || self->isDisposed()) return;
        // The next period is armed before the check starts, so a check that throws or takes long
        // does not stop the timer. Checks do not overlap: with the default 3 s period, one that
        // takes 7 s makes the ticks at 3 s and 6 s return at once.
        self->armPresenceTimer();
        runDetached(self->checkPresence());
    });
}

QCoro::Task<void> LibraryHost::checkPresence() {
    if (presenceCheckRunning_ || isDisposed() || !folderPath_ || openingCount_ > 0) co_return;
    if (status_ == LibraryStatus::ready && libraryDbExists(*folderPath_)) co_return;
    // Unconfigured, loading and failed are left alone. A failed library is opened again by retry()
    // or by choosing a folder, not by this timer.
    if (status_ != LibraryStatus::ready && status_ != LibraryStatus::offline) co_return;

    const QPointer<LibraryHost> self(this);
    presenceCheckRunning_ = true;
    // Clears the mark on every way out, exceptions included. Left set, it would end all later
    // checks.
    struct Running {
        QPointer<LibraryHost> host;
        ~Running() {
            if (host) host->presenceCheckRunning_ = false;
        }
    } const running{self};

    std::optional<QString> candidate = co_await resolveSavedBookmark();
    if (!self || isDisposed() || !folderPath_) co_return;
    // The place the bookmark names comes first, so a moved library is followed. If no index is
    // there, the known path is tried, and without an index at either place there is no candidate.
    if (!candidate || !libraryDbExists(*candidate))
        candidate = libraryDbExists(*folderPath_) ? folderPath_ : std::nullopt;
    if (candidate) {
        if (*candidate != *folderPath_) co_await storeFolderGrant(*candidate);
        if (!self) co_return;
        folderPath_ = candidate;
        co_await openSafely(*candidate, std::nullopt);
        co_return;
    }
    // Already put away by an earlier check or by openFolder, so there is nothing to close or
    // announce.
    if (status_ == LibraryStatus::offline) co_return;

    // The index has gone: the library is put away until it comes back.
    unsubscribeFromTables();
    stopWatching();
    expiryTimer_.reset();
    co_await closeSession();
    if (!self) co_return;
    co_await detachLibrary();
    if (self && !isDisposed()) setStatus(LibraryStatus::offline);
}

void LibraryHost::startExpiryTimer(const std::shared_ptr<LibrarySession>& session) {
    expiryTimer_ = options_.time->startTimer(
        options_.expiryPeriod, [self = QPointer<LibraryHost>(this), weak = std::weak_ptr<LibrarySession>(session)] {
            // The weak pointer lets a closed session be freed before the period ends. Once it is
            // closed or gone, the timer is not armed again and the chain stops; the next open
            // starts its own.
            const std::shared_ptr<LibrarySession> held = weak.lock();
            if (!self || !held || !held->isOpen()) return;
            self->startExpiryTimer(held);
            runDetached(self->runHourly(held));
        });
}

QCoro::Task<void> LibraryHost::runHourly(std::shared_ptr<LibrarySession> session) {
    if (isDisposed() || status_ != LibraryStatus::ready || !session->isOpen()) co_return;
    const QPointer<LibraryHost> self(this);
    try {
        co_await runStep(hooks_.expireTrash, session);
    } catch (const LibraryClosed&) {
        co_return;
    }
    if (!self || isDisposed()) co_return;
    // The empty scope stands for the whole library. It finds changes that the folder watch missed
    // or could not report.
    session->scheduleReconcile({QString()});
    co_await refreshStats();
}

void LibraryHost::subscribeToTables(const std::shared_ptr<LibraryStore>& store) {
    // Dropping the old connection first keeps one change from starting two refreshes, and keeps
    // the host from listening to a previous library's database.
    unsubscribeFromTables();
    tableSubscription_ =
        connect(&store->database(), &Database::tablesChanged, this, [this](const QSet<QString>& tables) {
            if (tables.contains(QStringLiteral("origins")) || tables.contains(QStringLiteral("pending_pushes")))
                runDetached(refreshStats());
        });
}

void LibraryHost::unsubscribeFromTables() { disconnect(std::exchange(tableSubscription_, {})); }

void LibraryHost::watchFolder(const std::shared_ptr<LibraryStore>& store) {
    try {
        // A library that cannot be watched stays open. Its changes are then found by the hourly
        // pass over the whole library.
        watch_ = std::make_unique<FolderWatch>(store->root());
    } catch (const std::exception& error) {
        AppLog::warning(kLibraryHostComponent, QStringLiteral("folder watch failed"), {}, tl::errorText(error));
        return;
    }
    // Both signals are connected before the folders below are watched, so that nothing reported
    // during that step is lost.
    connect(watch_.get(), &FolderWatch::changed, this, &LibraryHost::onFolderChanged);
    connect(watch_.get(), &FolderWatch::failed, this, [](const QString& error) {
        AppLog::warning(kLibraryHostComponent, QStringLiteral("folder watch failed"), {}, error);
    });
    watch_->watchFoldersBelow();
}

void LibraryHost::onFolderChanged(const QStringList& paths) {
    if (!watch_) return;
    const QString& root = watch_->root();
    QStringList scopes;
    for (const QString& path : paths) {
        // With the root /lib, the path /lib/2024/a.jpg becomes the scope 2024/a.jpg, while /lib
        // itself or a path outside it becomes the whole library. The added slash keeps /lib2/a.jpg
        // from passing as a path inside /lib.
        if (path == root || !path.startsWith(root + QLatin1Char('/'))) {
            scopes << QString();
            continue;
        }
        const QStringList segments = path.mid(root.size() + 1).split(QLatin1Char('/'));
        // A dot at the start of any segment drops the path, so /lib/2024/.tmp/a.jpg asks for no
        // scope of its own.
        const bool hidden = std::any_of(segments.begin(), segments.end(),
                                        [](const QString& segment) { return segment.startsWith(QLatin1Char('.')); });
        if (!hidden) scopes << segments.join(QLatin1Char('/'));
    }
    scheduleReconcile(scopes);
}

void LibraryHost::stopWatching() { watch_.reset(); }

void LibraryHost::scheduleReconcile(const QStringList& scopes, std::optional<std::chrono::milliseconds> delay) {
    TL_ASSERT_THREAD(this);
    // A request without a session is dropped. Nothing is lost for a later open, which ends with a
    // pass over the whole library.
    if (isDisposed() || !session_) return;
    session_->scheduleReconcile(scopes, delay);
}

QCoro::Task<void> LibraryHost::runFullReconcile(std::shared_ptr<LibrarySession> session) {
    const QPointer<LibraryHost> self(this);
    co_await reconcile(session, std::nullopt);
    // The session may have closed during the pass, and the split is not started on it then.
    if (!self || !hooks_.splitMotionPhotos || !session->isOpen()) co_return;
    co_await hooks_.splitMotionPhotos(session);
}

QCoro::Task<void> LibraryHost::splitMotionPhotos(std::shared_ptr<LibrarySession> session) {
    const QPointer<LibraryHost> self(this);
    // The split pass can outlive the host, so its callback holds a QPointer and does nothing once
    // the host is gone.
    std::function<QCoro::Task<void>()> refresh = [self]() -> QCoro::Task<void> {
        if (self) co_await self->refreshStats();
    };
    co_await MotionPhotoService::splitPass(std::move(session), std::move(refresh));
}

QCoro::Task<OperationHold> LibraryHost::enterGate(GateWait wait) {
    TL_ASSERT_THREAD(this);
    // The local copy keeps this session alive through the wait, even when the host closes it or
    // opens another library meanwhile.
    const std::shared_ptr<LibrarySession> session = session_;
    if (!session) co_return OperationHold();
    co_return co_await session->enterGate(wait);
}

void LibraryHost::setImportProgress(std::optional<std::pair<int, int>> progress) {
    TL_ASSERT_THREAD(this);
    importProgress_ = progress;
    notifyListeners();
}

}  // namespace tl
